/*
 * Resets the core's global state one assignment at a time, with no inputs; the lattice is sized
 * first, before the band and neighbour-table fills that follow it.
 */
#include "FreshCore.h"

#include <algorithm>
#include <iterator>

#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"
#include "RejectionFree.h"

void ResetCoreState()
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
    // The eight doubles are the whole 2 x 2 x 2 table, [parity][own][neighbour].
    std::fill(&PayoffTable[0][0][0], &PayoffTable[0][0][0] + 8, 0.0);
    InverseNoise = 0.0;
    std::fill(std::begin(AcceptCount), std::end(AcceptCount), 0u);
    // The padding past the last site is cleared with the records.
    std::fill(SiteRecord, SiteRecord + SiteCount + SiteRecordPadding, std::uint8_t{0});
    RunFlag = 0;
    ExitFlag = 0;
    Iteration = 0;
    SweepUpdate = 0;
    // Callbacks that ignore their arguments and do nothing.
    Host = HostServices{[] {}, [](int) {}, [](int, int, int) {}};
    std::fill(std::begin(RfGenerator), std::end(RfGenerator), std::uint64_t{0});
    RfWeight = 0;
    RfOnesCount = 0;
    RfSkip = 0;
    RfOneByOne = false;
    RfSwitches = 0;
    RfOneByOneShift = RfDefaultOneByOneShift;
    RfSkipFactor = 1;
}
