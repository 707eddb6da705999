/*
 * Turns a chunk of updates into site indices and acceptance draws. DrawChunk generates the chunk's
 * 3 * updates draws into a local buffer, and LocateSites reduces each update's first two draws mod
 * the side.
 */
#include "ChunkDraws.h"

#include <cassert>

namespace {

// One block of draws, then the sites; this loop vectorises as far as the
// target allows.
COORDGAME_CLONES("avx2", "default")
void LocateSites(const std::int32_t* __restrict draws, int updates, SideDivisor divisor,
                 int* __restrict sites, std::uint32_t* __restrict accept)
{
    for (int k = 0; k < updates; ++k) {
        const std::uint32_t x = ModSide(divisor, static_cast<std::uint32_t>(draws[3 * k]));
        const std::uint32_t y = ModSide(divisor, static_cast<std::uint32_t>(draws[3 * k + 1]));
        // Row-major index: on side 10, x 3 and y 7 give site 37.
        sites[k] = static_cast<int>(x * divisor.side + y);
        accept[k] = static_cast<std::uint32_t>(draws[3 * k + 2]);
    }
}

}  // namespace

void DrawChunk(ShiftRegisterRandom& random, const SideDivisor& divisor, std::uint32_t after, int updates, int* sites,
               std::uint32_t* accept)
{
    assert(updates >= 1 && updates <= ChunkUpdates);
    // Sized for the largest chunk, so every allowed `updates` fits.
    alignas(64) std::int32_t draws[3 * ChunkUpdates];
    GenerateRandomDraws(random, after, 3 * updates, draws);
    LocateSites(draws, updates, divisor, sites, accept);
}
