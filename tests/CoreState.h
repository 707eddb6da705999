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
    RecordSideLimit = DefaultRecordSideLimit;
    SizeLattice(WindowLatticeSize);
    InitialStart = StartRule{};
    RunLength = RunIterations;
    std::fill(std::begin(RandomTable), std::end(RandomTable), 0);
    RandomPosition = 0;
    std::fill(Bands, Bands + BandCount * BandStride, std::uint8_t{0});
    std::fill(RightOf, RightOf + LatticeSize, 0);
    std::fill(LeftOf, LeftOf + LatticeSize, 0);
    LatticeRewritten = true;
    Parameters = DefaultParameters;
    std::fill(&PayoffTable[0][0][0], &PayoffTable[0][0][0] + 8, 0.0);
    InverseNoise = 0.0;
    std::fill(std::begin(AcceptCount), std::end(AcceptCount), 0u);
    std::fill(SiteRecord, SiteRecord + SiteCount + SiteRecordPadding, std::uint8_t{0});
    RunFlag = 0;
    ExitFlag = 0;
    Iteration = 0;
    SweepUpdate = 0;
    Host = HostServices{[] {}, [](int) {}, [](int, int, int) {}};
}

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
