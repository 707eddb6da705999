// The sweep on AVX2: updates decided eight at a time.
//
// A group's 24 draws are generated in three registers, as NextRandom would
// make them, stored into the generator's table and split into lanes (x, y,
// acceptance draw), x and y reduced mod the side by the multiply and shift
// of ModLattice.h. The lanes gather their records (where the records are not
// kept, their words from the bands, and work their records out from them),
// look their acceptance counts up in registers, and one compare decides
// them. The hot marks are
// not tested: with eight lanes to a register, looking up three marks a lane
// costs more than the gathers they save. The first
// lane that switches is switched, then the later lanes of the group are
// decided again on the state the switch changed, so the order stays that
// of single updates. Only on x86-64; SweepPathAvailable says whether the
// processor has AVX2.
#pragma once

#include <cstdint>

#include "GroupSwitch.h"
#include "Simulation.h"

// The updates whose draws follow draw `after`, updates a multiple of 8:
// switchAt(sim, x, y, position) for each that switches, with the position
// after its draws. The generator's position is not moved.
void SweepAvx2(Simulation& sim, std::uint32_t after, int updates, SwitchAt switchAt);

// The draws of `updates` updates after draw `after` generated as the sweep
// makes them and, when `reduce`, split into lanes with x and y reduced mod
// the side; nothing decided: the floor under the sweep's cost. Leaves the
// table as the sweep would; returns a digest of the draws, so that none of
// the work can be left out. updates: a multiple of 8.
std::int32_t GenerateNarrowDraws(Simulation& sim, std::uint32_t after, int updates, bool reduce);

// out[i] = draws[i] mod the side for draws in 0..2^31 - 1, by the reduction
// the sweep uses; count: a multiple of 8.
void ReduceModLattice8(const Lattice& lattice, const std::int32_t* draws, int count, std::int32_t* out);
