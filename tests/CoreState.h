// Puts the simulation's global state back to that of a fresh process, so
// that each test starts from what it sets up itself (ResetCoreState).
#pragma once

#include "Dynamics.h"
#include "FreshCore.h"
#include "Lattice.h"
#include "Random.h"

// The state at the start of the first run of a process with these
// parameters, after the initial configuration: seeded, tables built, lattice
// set, nothing painted.
inline void FirstRunInitialState(const GameParameters& parameters = DefaultParameters,
                                 int side = WindowLatticeSize, const StartRule& start = {})
{
    ResetCoreState();
    SizeLattice(side);
    InitialStart = start;
    Parameters = parameters;
    SeedRandom(parameters.Seed);
    BuildNeighbourTables();
    InitialConfiguration([](int, int, int) {});
    WritePayoffTable();
    DeriveAcceptCounts();
}
