#include "Dynamics.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "ChunkDraws.h"
#include "Random.h"
#include "SwitchWeight.h"
#include "SweepPath.h"
#include "WideSweep.h"
#include "Avx2Sweep.h"

namespace {

void NoPump() {}
void NoSleep(int) {}
void NoDraw(int, int, int) {}

}  // namespace

HostServices Host = {NoPump, NoSleep, NoDraw};

GameParameters Parameters = DefaultParameters;
double PayoffTable[2][2][2];
double InverseNoise;
std::int32_t RunLength = RunIterations;
int SweepLength = WindowLatticeSize * WindowLatticeSize;
std::int32_t RunFlag = 0;
std::int32_t ExitFlag = 0;
std::int32_t Iteration = 0;
std::int32_t SweepUpdate = 0;
namespace {

std::vector<std::uint8_t> RecordStorage(WindowLatticeSize * WindowLatticeSize + SiteRecordPadding);
std::vector<std::uint16_t> HotAtXStorage(WindowLatticeSize);
std::vector<std::uint16_t> HotAtYStorage(WindowLatticeSize);

}  // namespace

int RecordSideLimit = DefaultRecordSideLimit;
bool RecordsKept = true;
std::uint8_t* SiteRecord = RecordStorage.data();
std::uint32_t AcceptCount[RecordKinds];
std::uint32_t BandAcceptCount[RecordKinds];
std::uint32_t ColdCount;
bool HotKind[RecordKinds];
std::uint16_t* HotAtX = HotAtXStorage.data();
std::uint16_t* HotAtY = HotAtYStorage.data();
std::uint16_t HotAtBlock[HotBitWords][HotBitWords];
alignas(64) std::uint32_t HotXBits[HotBitWords];
alignas(64) std::uint32_t HotYBits[HotBitWords];
alignas(64) std::uint32_t HotBlockBits[HotBitWords];
bool MarksLive = false;

// The per-site state of the dynamics, for SizeLattice.
void SizeSiteRecords()
{
    RecordsKept = LatticeSize <= RecordSideLimit;
    const auto sites = RecordsKept ? static_cast<std::size_t>(SiteCount) : 0;
    if (RecordStorage.size() != sites + SiteRecordPadding) {
        // Given back to the system when the records are not kept.
        std::vector<std::uint8_t>(sites + SiteRecordPadding, 0).swap(RecordStorage);
        SiteRecord = RecordStorage.data();
    }
    if (HotAtXStorage.size() != static_cast<std::size_t>(LatticeSize)) {
        HotAtXStorage.assign(static_cast<std::size_t>(LatticeSize), 0);
        HotAtYStorage.assign(static_cast<std::size_t>(LatticeSize), 0);
        HotAtX = HotAtXStorage.data();
        HotAtY = HotAtYStorage.data();
    }
    SweepLength = SiteCount;
    MarksLive = false;
}

void WritePayoffTable()
{
    for (int parity = 0; parity < 2; ++parity) {
        PayoffTable[parity][0][0] = 0.0;           // P
        PayoffTable[parity][0][1] = Parameters.T;
        PayoffTable[parity][1][0] = Parameters.S;
        PayoffTable[parity][1][1] = 1.0;           // R
    }
    InverseNoise = 1.0 / Parameters.K;
}

double SwitchProbability(int parity, int own, const int c[4])
{
    const int other = 1 - own;
    double keep = 0.0;
    double change = 0.0;
    for (int k = 0; k < 4; ++k) {
        keep += PayoffTable[parity][own][c[k]];
        change += PayoffTable[parity][other][c[k]];
    }
    return SwitchWeight(InverseNoise, change - keep);
}

void DeriveAcceptCounts()
{
    // A draw r switches when r * 2^-31 < W, that is when r < W * 2^31 (exact,
    // a power-of-two scaling), that is when r < ceil(W * 2^31). W is NaN when
    // the gain is (inf - inf, or 0 times an infinite 1 / K); then no draw
    // switches. Each record holds the whole neighbour pattern, so W is
    // computed with the sums in neighbour order, exactly as the update does.
    for (int kind = 0; kind < RecordKinds; ++kind) {
        const int c[4] = {kind & 1, kind >> 1 & 1, kind >> 2 & 1, kind >> 3 & 1};
        const double w = SwitchProbability(kind >> RecordParityBit & 1, kind >> RecordOwnBit & 1, c);
        const double count = w > 0.0 ? std::ceil(w * 2147483648.0) : 0.0;
        assert(count >= 0.0 && count <= 2147483648.0);
        AcceptCount[kind] = static_cast<std::uint32_t>(count);
    }
    for (int kind = 0; kind < RecordKinds; ++kind)
        BandAcceptCount[kind] = AcceptCount[RecordKindOfBandKind(kind)];
    ColdCount = 0;
    for (int parity = 0; parity < 2; ++parity) {
        const int base = parity << RecordParityBit;
        const int uniform[2] = {base, base | 1 << RecordOwnBit | 15};
        for (const int kind : uniform)
            ColdCount = std::max(ColdCount, AcceptCount[kind]);
    }
    for (int kind = 0; kind < RecordKinds; ++kind)
        HotKind[kind] = AcceptCount[kind] > ColdCount;
    LatticeRewritten = true;
}

namespace {

// Sweeps between recounts of the marks while they are not kept.
constexpr int MarksRecountSweeps = 64;
int SweepsWithoutMarks;

// Kept marks are tested only while they settle enough: after a sweep in
// which they left more than half of its groups open (as they do while
// domains still coarsen), the next MarksRetestSweeps - 1 sweeps keep them
// without testing them, and the one after that tries them again. Only on
// lattices whose records fit well within a core's second-level cache: on
// larger ones a gather costs so much more that the marks pay even while
// they settle few groups (a 1024 x 1024 run measured slower without them).
constexpr int MarksRetestSweeps = 16;
constexpr int UntestedMarksSiteLimit = 1 << 19;
int UntestedSweepsLeft;

// Adds delta (-1, 0 or 1) to the hot sites counted at (x, y) and keeps the
// marks; without branches, since in a coarsening lattice which way a switch
// goes is anyone's guess.
inline void CountHot(int x, int y, int delta)
{
    const auto count = [delta](std::uint16_t& n, std::uint32_t& word, int k) {
        const bool was = n != 0;
        n = static_cast<std::uint16_t>(n + delta);
        word ^= static_cast<std::uint32_t>(was != (n != 0)) * MarkBit(k);
    };
    count(HotAtX[x], HotXBits[x & 31], x >> 5);
    count(HotAtY[y], HotYBits[y & 31], y >> 5);
    count(HotAtBlock[x >> 5][y >> 5], HotBlockBits[x >> 5], y >> 5);
}

// Flips bits of the record of (x, y), keeping the hot marks.
inline void FlipRecord(int x, int y, unsigned bits)
{
    std::uint8_t& rec = SiteRecord[x * LatticeSize + y];
    const int was = HotKind[rec];
    rec = static_cast<std::uint8_t>(rec ^ bits);
    CountHot(x, y, HotKind[rec] - was);
}

}  // namespace

void RebuildSiteRecords()
{
    CompleteBandCopies();
    if (RecordsKept) {
        for (int x = 0; x < LatticeSize; ++x)
            for (int y = 0; y < LatticeSize; ++y)
                SiteRecord[x * LatticeSize + y] = static_cast<std::uint8_t>(RecordKindOfBandKind(BandKind(x, y)));
    }
    MarksLive = false;
    SweepsWithoutMarks = MarksRecountSweeps;
    LatticeRewritten = false;
}

namespace {

void RecountMarks()
{
    std::fill(HotAtX, HotAtX + LatticeSize, std::uint16_t{0});
    std::fill(HotAtY, HotAtY + LatticeSize, std::uint16_t{0});
    std::fill(&HotAtBlock[0][0], &HotAtBlock[0][0] + HotBitWords * HotBitWords, std::uint16_t{0});
    std::fill(std::begin(HotBlockBits), std::end(HotBlockBits), 0u);
    std::fill(std::begin(HotXBits), std::end(HotXBits), 0u);
    std::fill(std::begin(HotYBits), std::end(HotYBits), 0u);
    for (int x = 0; x < LatticeSize; ++x) {
        for (int y = 0; y < LatticeSize; ++y) {
            if (HotKind[SiteRecord[x * LatticeSize + y]])
                CountHot(x, y, 1);
        }
    }
}

bool MarksWorthTesting()
{
    int xs = 0, ys = 0;
    for (int i = 0; i < HotBitWords; ++i) {
        xs += __builtin_popcount(HotXBits[i]);
        ys += __builtin_popcount(HotYBits[i]);
    }
    return xs * ys < SiteCount / 2;
}

std::uint32_t SweepStart;  // RandomPosition when the current sweep began

// Switches site (x, y) to the other strategy in the bands and in the
// records.
template <bool KeepMarks>
inline void SwitchRecords(int x, int y)
{
    const auto flip = [](int fx, int fy, unsigned bits) {
        if (KeepMarks)
            FlipRecord(fx, fy, bits);
        else
            SiteRecord[fx * LatticeSize + fy] ^= static_cast<std::uint8_t>(bits);
    };
    flip(x, y, 1u << RecordOwnBit);
    // (x, y) is the left x neighbour (bit 2) of its right x neighbour, and
    // so on round the four.
    flip(RightOf[x], y, 1u << 2);
    flip(x, RightOf[y], 1u << 3);
    flip(LeftOf[x], y, 1u << 0);
    flip(x, LeftOf[y], 1u << 1);
}

// Switches site (x, y) to the other strategy; returns the new strategy.
inline int SwitchSite(int x, int y)
{
    const int now = FlipStrategy(x, y);
    if (MarksLive)
        SwitchRecords<true>(x, y);
    else if (RecordsKept)
        SwitchRecords<false>(x, y);
    return now;
}

// Decides, before a sweep, whether the marks are kept in it: while they
// are, as long as they are worth testing; while they are not, they are
// recounted every MarksRecountSweeps sweeps to see whether they would be.
void ChooseMarks()
{
    if (!MarksLive)
        UntestedSweepsLeft = 0;  // marks kept from now on are tested at once
    if (ActiveSweepPath != SweepPath::Avx512 || LatticeSize > MarkedSizeLimit || !RecordsKept) {
        MarksLive = false;
    } else if (MarksLive) {
        MarksLive = MarksWorthTesting();
    } else if (++SweepsWithoutMarks >= MarksRecountSweeps) {
        SweepsWithoutMarks = 0;
        RecountMarks();
        MarksLive = MarksWorthTesting();
    }
}

// Switches site (x, y) and, when it is visible, publishes the generator's
// position (`position`, the draws consumed so far, this update's included)
// and the number of the sweep's updates before this one, and paints it.
[[gnu::noinline]] void SwitchAndPaint(int x, int y, std::uint32_t position)
{
    const int now = SwitchSite(x, y);
    if (IsVisible(x, y)) {
        RandomPosition = position;
        SweepUpdate = static_cast<std::int32_t>((position - SweepStart) / 3 - 1);
        Host.DrawCell(x, y, now);
    }
}

}  // namespace

void UpdateSite()
{
    if (LatticeRewritten)
        RebuildSiteRecords();
    const auto drawX = static_cast<std::uint32_t>(NextRandom());
    const auto drawY = static_cast<std::uint32_t>(NextRandom());
    const auto drawAccept = static_cast<std::uint32_t>(NextRandom());
    const auto x = static_cast<int>(ModSide(LatticeDivisor, drawX));
    const auto y = static_cast<int>(ModSide(LatticeDivisor, drawY));
    const std::uint32_t count =
        RecordsKept ? AcceptCount[SiteRecord[x * LatticeSize + y]] : BandAcceptCount[BandKind(x, y)];
    if (drawAccept < count)
        SwitchAndPaint(x, y, RandomPosition);
}

void SweepLattice()
{
    if (LatticeRewritten)
        RebuildSiteRecords();
    ChooseMarks();
    SweepStart = RandomPosition;
    SweepUpdate = 0;
    std::uint32_t position = RandomPosition;
    int done = 0;
#if defined(__x86_64__)
    if (ActiveSweepPath == SweepPath::Avx512) {
        // Whole groups of 16 (eight on AVX2) wide; the few updates left
        // over, when the lattice's site count is not a multiple of the
        // group, one by one below.
        const int wide = SweepLength - SweepLength % 16;
        const bool testMarks = MarksLive && UntestedSweepsLeft == 0;
        if (MarksLive && !testMarks)
            --UntestedSweepsLeft;
        const int open = SweepWide(position, wide, testMarks, SwitchAndPaint);
        if (testMarks && 2 * open > wide / 16 && SiteCount <= UntestedMarksSiteLimit)
            UntestedSweepsLeft = MarksRetestSweeps - 1;
        position += 3u * static_cast<std::uint32_t>(wide);
        done = wide;
    } else if (ActiveSweepPath == SweepPath::Avx2) {
        const int narrow = SweepLength - SweepLength % 8;
        SweepAvx2(position, narrow, SwitchAndPaint);
        position += 3u * static_cast<std::uint32_t>(narrow);
        done = narrow;
    }
#endif
    while (done < SweepLength) {
        const int chunk = std::min(ChunkUpdates, SweepLength - done);
        alignas(64) int sites[ChunkUpdates];
        alignas(64) std::uint32_t accept[ChunkUpdates];
        DrawChunk(position, chunk, sites, accept);
        const auto switchAt = [&](int k) {
            const auto x = static_cast<int>(QuotientBySide(LatticeDivisor, static_cast<std::uint32_t>(sites[k])));
            SwitchAndPaint(x, sites[k] - x * LatticeSize, position + 3u * static_cast<std::uint32_t>(k + 1));
        };
        if (RecordsKept) {
            for (int k = 0; k < chunk; ++k)
                if (accept[k] < AcceptCount[SiteRecord[sites[k]]])
                    switchAt(k);
        } else {
            for (int k = 0; k < chunk; ++k) {
                const auto x = static_cast<int>(QuotientBySide(LatticeDivisor, static_cast<std::uint32_t>(sites[k])));
                if (accept[k] < BandAcceptCount[BandKind(x, sites[k] - x * LatticeSize)])
                    switchAt(k);
            }
        }
        position += 3u * static_cast<std::uint32_t>(chunk);
        done += chunk;
    }
    RandomPosition = position;
    SweepUpdate = SweepLength;
}

void RunDynamics()
{
    WritePayoffTable();
    DeriveAcceptCounts();
    for (Iteration = 1; Iteration <= RunLength; ++Iteration) {
        Host.PumpMessages();
        if (ExitFlag == 1)
            return;
        if (RunFlag == 1)
            SweepLattice();
        else
            Host.SleepMs(PauseMs);
        // The counter's largest value ends the loop without stepping past it.
        if (Iteration == std::numeric_limits<std::int32_t>::max())
            return;
    }
}

void StartRun()
{
    SeedRandom(Parameters.Seed);
    BuildNeighbourTables();
    InitialConfiguration(Host.DrawCell);
    Host.SleepMs(PauseMs);
    // A new run starts afresh: an Exit from an earlier run, or one pressed
    // before this Start, must not end it. Clicks still queued are handled by
    // the first PumpMessages and so can still pause or end this run.
    RunFlag = 1;
    ExitFlag = 0;
    RunDynamics();
}

void ToggleRun() { RunFlag = 1 - RunFlag; }

void RequestExit() { ExitFlag = 1; }
