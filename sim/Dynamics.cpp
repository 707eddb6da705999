#include "Dynamics.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>

#include "Avx2Sweep.h"
#include "ChunkDraws.h"
#include "Random.h"
#include "SiteRecords.h"
#include "WideSweep.h"

namespace {

void NoPump() {}
void NoSleep(int) {}
void NoDraw(int, int, int) {}

}  // namespace

HostServices QuietHost() { return HostServices{NoPump, NoSleep, NoDraw}; }

Simulation::Simulation() : Simulation(SweepSettings{}) {}

Simulation::Simulation(const SweepSettings& settings) : Settings(settings) { SizeSimulation(*this, WindowLatticeSize); }

Simulation::~Simulation() = default;
Simulation::Simulation(Simulation&&) noexcept = default;
Simulation& Simulation::operator=(Simulation&&) noexcept = default;

void SizeSimulation(Simulation& sim, int side)
{
    assert(side >= MinLatticeSize && side <= MaxLatticeSize);
    // Everything is made before anything is given up, so that a failed
    // allocation leaves the simulation as it was.
    const bool kept = side <= sim.Settings.recordSideLimit;
    const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::vector<std::uint8_t> records(kept ? sites + SiteRecordPadding : SiteRecordPadding, 0);
    std::vector<std::uint16_t> hotX(static_cast<std::size_t>(side), 0);
    std::vector<std::uint16_t> hotY(static_cast<std::size_t>(side), 0);
    ::Lattice lattice;
    SizeLattice(lattice, side);
    sim.Lattice = std::move(lattice);
    sim.Records.SiteRecord.swap(records);
    sim.Records.HotAtX.swap(hotX);
    sim.Records.HotAtY.swap(hotY);
    sim.Records.Kept = kept;
    sim.Records.MarksLive = false;
    sim.Records.Stale = true;
    sim.SweepLength = sim.Lattice.SiteCount;
}

void DeriveSweepTables(Simulation& sim)
{
    SweepRecords& records = sim.Records;
    const std::uint32_t* counts = sim.Rule.AcceptCount;
    records.ColdCount = 0;
    for (int parity = 0; parity < 2; ++parity) {
        const int base = parity << RecordParityBit;
        const int uniform[2] = {base, base | 1 << RecordOwnBit | 15};
        for (const int kind : uniform)
            records.ColdCount = std::max(records.ColdCount, counts[kind]);
    }
    for (int kind = 0; kind < RecordKinds; ++kind)
        records.HotKind[kind] = counts[kind] > records.ColdCount;
    records.Stale = true;
}

void PrepareRule(Simulation& sim)
{
    WritePayoffTable(sim.Rule, sim.Parameters);
    DeriveAcceptCounts(sim.Rule);
    DeriveSweepTables(sim);
}

namespace {

// Sweeps between recounts of the marks while they are not kept.
constexpr int MarksRecountSweeps = 64;

// Kept marks are tested only while they settle enough: after a sweep in
// which they left more than half of its groups open (as they do while
// domains still coarsen), the next MarksRetestSweeps - 1 sweeps keep them
// without testing them, and the one after that tries them again. Only on
// lattices whose records fit well within a core's second-level cache: on
// larger ones a gather costs so much more that the marks pay even while
// they settle few groups (a 1024 x 1024 run measured slower without them).
constexpr int MarksRetestSweeps = 16;
constexpr int UntestedMarksSiteLimit = 1 << 19;

// Adds delta (-1, 0 or 1) to the hot sites counted at (x, y) and keeps the
// marks; without branches, since in a coarsening lattice which way a switch
// goes is anyone's guess.
inline void CountHot(SweepRecords& r, int x, int y, int delta)
{
    const auto count = [delta](std::uint16_t& n, std::uint32_t& word, int k) {
        const bool was = n != 0;
        n = static_cast<std::uint16_t>(n + delta);
        word ^= static_cast<std::uint32_t>(was != (n != 0)) * MarkBit(k);
    };
    count(r.HotAtX[static_cast<std::size_t>(x)], r.HotXBits[x & 31], x >> 5);
    count(r.HotAtY[static_cast<std::size_t>(y)], r.HotYBits[y & 31], y >> 5);
    count(r.HotAtBlock[x >> 5][y >> 5], r.HotBlockBits[x >> 5], y >> 5);
}

// Flips bits of the record of (x, y), keeping the hot marks.
inline void FlipRecord(SweepRecords& r, std::uint8_t* records, int side, int x, int y, unsigned bits)
{
    std::uint8_t& rec = records[x * side + y];
    const int was = r.HotKind[rec];
    rec = static_cast<std::uint8_t>(rec ^ bits);
    CountHot(r, x, y, r.HotKind[rec] - was);
}

void RecountMarks(Simulation& sim)
{
    SweepRecords& r = sim.Records;
    const int side = sim.Lattice.Size;
    std::fill(r.HotAtX.begin(), r.HotAtX.end(), std::uint16_t{0});
    std::fill(r.HotAtY.begin(), r.HotAtY.end(), std::uint16_t{0});
    std::fill(&r.HotAtBlock[0][0], &r.HotAtBlock[0][0] + HotBitWords * HotBitWords, std::uint16_t{0});
    std::fill(std::begin(r.HotBlockBits), std::end(r.HotBlockBits), 0u);
    std::fill(std::begin(r.HotXBits), std::end(r.HotXBits), 0u);
    std::fill(std::begin(r.HotYBits), std::end(r.HotYBits), 0u);
    const std::uint8_t* records = r.SiteRecord.data();
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            if (r.HotKind[records[x * side + y]])
                CountHot(r, x, y, 1);
        }
    }
}

bool MarksWorthTesting(const Simulation& sim)
{
    int xs = 0, ys = 0;
    for (int i = 0; i < HotBitWords; ++i) {
        xs += __builtin_popcount(sim.Records.HotXBits[i]);
        ys += __builtin_popcount(sim.Records.HotYBits[i]);
    }
    return xs * ys < sim.Lattice.SiteCount / 2;
}

// Switches site (x, y) to the other strategy in the records, keeping the
// hot marks.
inline void SwitchRecordsKeepingMarks(Simulation& sim, int x, int y)
{
    SweepRecords& r = sim.Records;
    std::uint8_t* records = r.SiteRecord.data();
    const int side = sim.Lattice.Size;
    const std::int32_t* right = sim.Lattice.RightOf.data();
    const std::int32_t* left = sim.Lattice.LeftOf.data();
    for (const StencilSite& site : GlauberStencil) {
        const int sx = site.dx > 0 ? right[x] : site.dx < 0 ? left[x] : x;
        const int sy = site.dy > 0 ? right[y] : site.dy < 0 ? left[y] : y;
        FlipRecord(r, records, side, sx, sy, site.bits);
    }
}

// Switches site (x, y) to the other strategy; returns the new strategy.
inline int SwitchSite(Simulation& sim, int x, int y)
{
    const int now = FlipStrategy(sim.Lattice, x, y);
    if (sim.Records.MarksLive)
        SwitchRecordsKeepingMarks(sim, x, y);
    else if (sim.Records.Kept)
        FlipRecordBits(sim.Records.SiteRecord.data(), sim.Lattice.Size, sim.Lattice.RightOf.data(),
                       sim.Lattice.LeftOf.data(), x, y);
    return now;
}

// Decides, before a sweep, whether the marks are kept in it: while they
// are, as long as they are worth testing; while they are not, they are
// recounted every MarksRecountSweeps sweeps to see whether they would be.
void ChooseMarks(Simulation& sim)
{
    SweepRecords& r = sim.Records;
    if (!r.MarksLive)
        r.UntestedSweepsLeft = 0;  // marks kept from now on are tested at once
    if (sim.Settings.path != SweepPath::Avx512 || sim.Lattice.Size > MarkedSizeLimit || !r.Kept) {
        r.MarksLive = false;
    } else if (r.MarksLive) {
        r.MarksLive = MarksWorthTesting(sim);
    } else if (++r.SweepsWithoutMarks >= MarksRecountSweeps) {
        r.SweepsWithoutMarks = 0;
        RecountMarks(sim);
        r.MarksLive = MarksWorthTesting(sim);
    }
}

// Switches site (x, y) and, when it is visible, publishes the generator's
// position (`position`, the draws consumed so far, this update's included)
// and the number of the sweep's updates before this one, and paints it.
[[gnu::noinline]] void SwitchAndPaint(Simulation& sim, int x, int y, std::uint32_t position)
{
    const int now = SwitchSite(sim, x, y);
    if (IsVisible(x, y)) {
        sim.Random.RandomPosition = position;
        sim.SweepUpdate = static_cast<std::int32_t>((position - sim.Records.SweepStart) / 3 - 1);
        sim.Host.DrawCell(x, y, now);
    }
}

}  // namespace

void RebuildSiteRecords(Simulation& sim)
{
    CompleteBandCopies(sim.Lattice);
    SweepRecords& r = sim.Records;
    if (r.Kept) {
        const int side = sim.Lattice.Size;
        std::uint8_t* records = r.SiteRecord.data();
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                records[x * side + y] = static_cast<std::uint8_t>(RecordKindOfBandKind(BandKind(sim.Lattice, x, y)));
    }
    r.MarksLive = false;
    r.SweepsWithoutMarks = MarksRecountSweeps;
    r.Stale = false;
}

void UpdateSite(Simulation& sim)
{
    if (sim.Records.Stale)
        RebuildSiteRecords(sim);
    const auto drawX = static_cast<std::uint32_t>(NextRandom(sim.Random));
    const auto drawY = static_cast<std::uint32_t>(NextRandom(sim.Random));
    const auto drawAccept = static_cast<std::uint32_t>(NextRandom(sim.Random));
    const SideDivisor& divisor = sim.Lattice.Divisor;
    const auto x = static_cast<int>(ModSide(divisor, drawX));
    const auto y = static_cast<int>(ModSide(divisor, drawY));
    const std::uint32_t count = sim.Records.Kept
                                    ? sim.Rule.AcceptCount[sim.Records.SiteRecord[static_cast<std::size_t>(
                                          x * sim.Lattice.Size + y)]]
                                    : sim.Rule.BandAcceptCount[BandKind(sim.Lattice, x, y)];
    if (drawAccept < count)
        SwitchAndPaint(sim, x, y, sim.Random.RandomPosition);
}

namespace {

// The updates of a sweep left to the portable way, from update `done` on, a
// chunk of draws at a time.
void SweepChunks(Simulation& sim, std::uint32_t& position, int done)
{
    const int length = sim.SweepLength;
    const int side = sim.Lattice.Size;
    const SideDivisor divisor = sim.Lattice.Divisor;
    const std::uint32_t* counts = sim.Rule.AcceptCount;
    const std::uint32_t* bandCounts = sim.Rule.BandAcceptCount;
    while (done < length) {
        const int chunk = std::min(ChunkUpdates, length - done);
        alignas(64) int sites[ChunkUpdates];
        alignas(64) std::uint32_t accept[ChunkUpdates];
        DrawChunk(sim.Random, divisor, position, chunk, sites, accept);
        const auto switchAt = [&](int k) {
            const auto x = static_cast<int>(QuotientBySide(divisor, static_cast<std::uint32_t>(sites[k])));
            SwitchAndPaint(sim, x, sites[k] - x * side, position + 3u * static_cast<std::uint32_t>(k + 1));
        };
        if (sim.Records.Kept) {
            // A switch changes records, never moves them.
            const std::uint8_t* records = sim.Records.SiteRecord.data();
            for (int k = 0; k < chunk; ++k)
                if (accept[k] < counts[records[sites[k]]])
                    switchAt(k);
        } else {
            const std::uint8_t* bands = sim.Lattice.Bands();
            const int stride = sim.Lattice.BandStride;
            for (int k = 0; k < chunk; ++k) {
                const auto x = static_cast<int>(QuotientBySide(divisor, static_cast<std::uint32_t>(sites[k])));
                if (accept[k] < bandCounts[BandKind(bands, stride, x, sites[k] - x * side)])
                    switchAt(k);
            }
        }
        position += 3u * static_cast<std::uint32_t>(chunk);
        done += chunk;
    }
}

}  // namespace

void SweepLattice(Simulation& sim)
{
    if (sim.Records.Stale)
        RebuildSiteRecords(sim);
    ChooseMarks(sim);
    SweepRecords& r = sim.Records;
    r.SweepStart = sim.Random.RandomPosition;
    sim.SweepUpdate = 0;
    std::uint32_t position = sim.Random.RandomPosition;
    const int length = sim.SweepLength;
    int done = 0;
#if defined(__x86_64__)
    if (sim.Settings.path == SweepPath::Avx512) {
        // Whole groups of 16 (eight on AVX2) wide; the few updates left
        // over, when the lattice's site count is not a multiple of the
        // group, one by one below.
        const int wide = length - length % 16;
        const bool testMarks = r.MarksLive && r.UntestedSweepsLeft == 0;
        if (r.MarksLive && !testMarks)
            --r.UntestedSweepsLeft;
        const int open = SweepWide(sim, position, wide, testMarks, SwitchAndPaint);
        if (testMarks && 2 * open > wide / 16 && sim.Lattice.SiteCount <= UntestedMarksSiteLimit)
            r.UntestedSweepsLeft = MarksRetestSweeps - 1;
        position += 3u * static_cast<std::uint32_t>(wide);
        done = wide;
    } else if (sim.Settings.path == SweepPath::Avx2) {
        const int narrow = length - length % 8;
        SweepAvx2(sim, position, narrow, SwitchAndPaint);
        position += 3u * static_cast<std::uint32_t>(narrow);
        done = narrow;
    }
#endif
    SweepChunks(sim, position, done);
    sim.Random.RandomPosition = position;
    sim.SweepUpdate = length;
}

void RunDynamics(Simulation& sim)
{
    PrepareRule(sim);
    for (sim.Iteration = 1; sim.Iteration <= sim.RunLength; ++sim.Iteration) {
        sim.Host.PumpMessages();
        if (sim.ExitFlag == 1)
            return;
        if (sim.RunFlag == 1)
            SweepLattice(sim);
        else
            sim.Host.SleepMs(PauseMs);
        // The counter's largest value ends the loop without stepping past it.
        if (sim.Iteration == std::numeric_limits<std::int32_t>::max())
            return;
    }
}

void MakeStart(Simulation& sim)
{
    SeedRandom(sim.Random, sim.Parameters.Seed);
    BuildNeighbourTables(sim.Lattice);
    InitialConfiguration(sim.Lattice, sim.Random, sim.InitialStart, sim.Host.DrawCell);
    LatticeWritten(sim);
}

void StartRun(Simulation& sim)
{
    MakeStart(sim);
    sim.Host.SleepMs(PauseMs);
    // A new run starts afresh: an Exit from an earlier run, or one pressed
    // before this Start, must not end it. Clicks still queued are handled by
    // the first PumpMessages and so can still pause or end this run.
    sim.RunFlag = 1;
    sim.ExitFlag = 0;
    RunDynamics(sim);
}

void ToggleRun(Simulation& sim) { sim.RunFlag = 1 - sim.RunFlag; }

void RequestExit(Simulation& sim) { sim.ExitFlag = 1; }
