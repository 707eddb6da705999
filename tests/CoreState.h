// Puts the simulation's global state back to that of a fresh process, so
// that each test starts from what it sets up itself.
#pragma once

#include <algorithm>
#include <iterator>

#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"

inline void ResetCoreState()
{
    std::fill(std::begin(RandomTable), std::end(RandomTable), 0);
    RandomPosition = 0;
    std::fill(&Lattice[0][0], &Lattice[0][0] + SiteCount, std::int16_t{0});
    std::fill(std::begin(RightOf), std::end(RightOf), 0);
    std::fill(std::begin(LeftOf), std::end(LeftOf), 0);
    LatticeRewritten = true;
    Parameters = DefaultParameters;
    std::fill(&PayoffTable[0][0][0], &PayoffTable[0][0][0] + 8, 0.0);
    InverseNoise = 0.0;
    std::fill(std::begin(AcceptCount), std::end(AcceptCount), 0u);
    std::fill(std::begin(SiteRecord), std::end(SiteRecord), std::uint8_t{0});
    RunFlag = 0;
    ExitFlag = 0;
    Iteration = 0;
    SweepUpdate = 0;
    Host = HostServices{[] {}, [](int) {}, [](int, int, int) {}};
}

// The state at the start of the first run of a process with these
// parameters, after the initial configuration: seeded, tables built, lattice
// set, nothing painted.
inline void FirstRunInitialState(const GameParameters& parameters = DefaultParameters)
{
    ResetCoreState();
    Parameters = parameters;
    SeedRandom(parameters.Seed);
    BuildNeighbourTables();
    InitialConfiguration([](int, int, int) {});
    WritePayoffTable();
    DeriveAcceptCounts();
}
