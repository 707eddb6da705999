// The draws of a chunk of consecutive updates, for the portable sweep.
//
// An update takes three consecutive draws: the first gives x, the second y
// (each mod LatticeSize), the third is the acceptance draw. DrawChunk
// generates the 3 * updates draws following a position into RandomTable, as
// NextRandom would, without moving RandomPosition, and hands back each
// update's site index (x * LatticeSize + y) and acceptance draw. None of this
// depends on the lattice, so a whole chunk is done ahead of its updates.
#pragma once

#include <cstdint>

#include "Lattice.h"
#include "Random.h"

// Updates per chunk: their draws fit one block (at most RandomMaxBlock) and
// come in whole groups of 16.
constexpr int ChunkUpdates = 144;
static_assert(3 * ChunkUpdates <= RandomMaxBlock && ChunkUpdates % 16 == 0);

inline int SiteOf(std::uint32_t drawX, std::uint32_t drawY)
{
    return static_cast<int>(ModSide(LatticeDivisor, drawX) * LatticeDivisor.side + ModSide(LatticeDivisor, drawY));
}

// updates: 1..ChunkUpdates. sites and accept receive `updates` entries.
void DrawChunk(std::uint32_t after, int updates, int* sites, std::uint32_t* accept);
