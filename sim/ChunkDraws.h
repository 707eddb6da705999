// The draws of a chunk of consecutive updates, for the portable sweep.
//
// An update takes three consecutive draws: the first gives x, the second y
// (each mod the lattice's side), the third is the acceptance draw.
// DrawChunk generates the 3 * updates draws following a position into the
// generator's table, as NextRandom would, without moving its position, and
// hands back each update's site index (x * side + y) and acceptance draw.
// None of this depends on the lattice, so a whole chunk is done ahead of its
// updates.
#pragma once

#include <cstdint>

#include "ModLattice.h"
#include "Random.h"

// Updates per chunk: their draws fit one block (at most RandomMaxBlock) and
// come in whole groups of 16.
constexpr int ChunkUpdates = 144;
static_assert(3 * ChunkUpdates <= RandomMaxBlock && ChunkUpdates % 16 == 0);

inline int SiteOf(const SideDivisor& divisor, std::uint32_t drawX, std::uint32_t drawY)
{
    return static_cast<int>(ModSide(divisor, drawX) * divisor.side + ModSide(divisor, drawY));
}

// updates: 1..ChunkUpdates. sites and accept receive `updates` entries.
void DrawChunk(ShiftRegisterRandom& random, const SideDivisor& divisor, std::uint32_t after, int updates, int* sites,
               std::uint32_t* accept);
