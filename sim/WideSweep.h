// The sweep on AVX-512: the draws of 16 updates generated and their updates
// decided at once.
//
// A group's 48 draws are generated in three registers, as NextRandom would
// make them, already split into lanes: x, y (reduced mod the side) and the
// acceptance draw of each update. They are kept in a ring of groups laid out
// that way (the simulation's Ring), filled from the generator's table as far
// back as its taps reach when the sweep starts, and the table is written
// back from it when the sweep ends (or a switch throws). Short sweeps, for which that copying
// would cost more than it saves, generate their draws in RandomTable itself
// and split them with permutes. Lanes are first settled from
// the hot marks where that is enough (an acceptance draw of at least
// ColdCount at an x, a y or a 32 x 32 block with no hot site cannot
// switch), in sweeps that test the marks (testMarks). The lanes left open
// gather their records, or where the records are not kept their words from
// the bands and work their records out from them, and look their acceptance
// counts up in registers. The first lane that switches is switched, then the
// later lanes of the group are decided again on the state the switch
// changed, so the order stays that of single updates. Only on x86-64;
// SweepPathAvailable says whether the processor has AVX-512F.
#pragma once

#include <cstdint>

#include "GroupSwitch.h"
#include "Simulation.h"

// The ring of a sweep's draws: 2 * WideRingGroups groups of 48 words.
constexpr int WideRingGroups = 512;
constexpr int WideRingGroupWords = 48;
struct WideRing {
    alignas(64) std::int32_t groups[2 * WideRingGroups][WideRingGroupWords];
};

// The updates whose draws follow draw `after`, updates a multiple of 16:
// switchAt(sim, x, y, position) is called for each update that switches,
// with the position after its draws. The generator's position is not moved.
// testMarks: whether the marks, which must be current, settle lanes in this
// sweep. Returns the groups of 16 that the marks left open (all of them when
// they are not tested).
int SweepWide(Simulation& sim, std::uint32_t after, int updates, bool testMarks, SwitchAt switchAt);

// The draws of `updates` updates after draw `after` generated as the sweep
// makes them, with x and y reduced mod the side when `reduce`, and nothing
// decided: the floor under the sweep's cost. The table is left as the sweep
// leaves it; returns a digest of the draws, so that none of the work can be
// left out.
std::int32_t GenerateWideDraws(Simulation& sim, std::uint32_t after, int updates, bool reduce);

// out[i] = draws[i] mod the side for draws in 0..2^31 - 1, by the reduction
// the sweep uses; count: a multiple of 16.
void ReduceModLattice(const Lattice& lattice, const std::int32_t* draws, int count, std::int32_t* out);
