// The rejection-free engine's pieces and bookkeeping: its generator, the
// bounded and geometric draws, the logarithm they rest on, its classes
// against a recount, a trajectory that does not depend on how the sweeps
// are cut into calls or on a save and restore in between, and fixed values
// that pin its bytes on every processor. That it simulates the exact
// sweep's chain is tested in test_rejection_free_chain.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "CoreState.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "RejectionFree.h"

namespace {

// ---------------------------------------------------------------------------
// Generator

TEST(RfGenerator, SeedsFromSplitmix64)
{
    // splitmix64 counted from 0 gives these four outputs first.
    SeedRfGenerator(0);
    EXPECT_EQ(RfGenerator[0], 0xE220A8397B1DCDAFu);
    EXPECT_EQ(RfGenerator[1], 0x6E789E6AA1B965F4u);
    EXPECT_EQ(RfGenerator[2], 0x06C45D188009454Fu);
    EXPECT_EQ(RfGenerator[3], 0xF88BB8A8724C81ECu);
}

TEST(RfGenerator, IsXoshiro256StarStar)
{
    // From the state (1, 2, 3, 4), xoshiro256** gives these outputs first.
    const std::uint64_t start[4] = {1, 2, 3, 4};
    std::copy(start, start + 4, RfGenerator);
    EXPECT_EQ(RfNext(), 11520u);
    EXPECT_EQ(RfNext(), 0u);
    EXPECT_EQ(RfNext(), 1509978240u);
    EXPECT_EQ(RfNext(), 1215971899390074240u);
}

// ---------------------------------------------------------------------------
// Bounded draw

// Every first word for every bound of 8-bit words: each value in [0, bound)
// comes from exactly floor(256 / bound) accepted words, and exactly
// 256 mod bound words are rejected. The engine's 64- and 32-bit draws are
// the same template on wider words.
TEST(RfBounded, LemireIsExactlyUniformOnEveryBoundOfByteWords)
{
    for (int bound = 1; bound < 256; ++bound) {
        std::vector<int> hits(static_cast<std::size_t>(bound), 0);
        int rejected = 0;
        for (int word = 0; word < 256; ++word) {
            int calls = 0;
            // Word 255 is accepted for every bound: its low byte 256 - bound
            // is at least (256 - bound) mod bound.
            const auto next = [&] { return static_cast<std::uint8_t>(calls++ == 0 ? word : 255); };
            const std::uint8_t v = LemireBounded<std::uint8_t, std::uint16_t>(static_cast<std::uint8_t>(bound), next);
            ASSERT_LT(v, bound);
            if (calls == 1)
                ++hits[v];
            else
                ++rejected;
        }
        ASSERT_EQ(rejected, 256 % bound) << "bound " << bound;
        for (int v = 0; v < bound; ++v)
            ASSERT_EQ(hits[static_cast<std::size_t>(v)], 256 / bound) << "bound " << bound << " value " << v;
    }
}

TEST(RfBounded, LemireIsExactlyUniformForSixteenBitWords)
{
    for (const int bound : {3, 1000, 32769, 65535}) {
        std::vector<int> hits(static_cast<std::size_t>(bound), 0);
        for (int word = 0; word < 65536; ++word) {
            int calls = 0;
            const auto next = [&] { return static_cast<std::uint16_t>(calls++ == 0 ? word : 65535); };
            const auto v = LemireBounded<std::uint16_t, std::uint32_t>(static_cast<std::uint16_t>(bound), next);
            if (calls == 1)
                ++hits[v];
        }
        for (int v = 0; v < bound; ++v)
            ASSERT_EQ(hits[static_cast<std::size_t>(v)], 65536 / bound) << "bound " << bound;
    }
}

// Fixed values for a fixed seed, the same on every processor; a bound just
// above 2^63 rejects almost half of all words, so its three draws take more
// than three words.
TEST(RfBounded, KnownValuesAndRedrawsForLargeBounds)
{
    SeedRfGenerator(12345);
    std::vector<std::uint64_t> values;
    std::uint64_t before[4] = {};
    for (const std::uint64_t bound : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{1} << 55,
                                      (std::uint64_t{1} << 55) - 1, (std::uint64_t{1} << 63) + 1}) {
        std::copy(RfGenerator, RfGenerator + 4, before);
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t v = RfBounded(bound);
            ASSERT_LT(v, bound);
            values.push_back(v);
        }
        std::uint64_t after[4];
        std::copy(RfGenerator, RfGenerator + 4, after);
        std::copy(before, before + 4, RfGenerator);
        int words = 0;
        while (!std::equal(RfGenerator, RfGenerator + 4, after) && words < 100) {
            RfNext();
            ++words;
        }
        if (bound == (std::uint64_t{1} << 63) + 1)
            EXPECT_GT(words, 3);
        else
            EXPECT_EQ(words, 3) << bound;
    }
    const std::vector<std::uint64_t> expected = {
        0, 0, 0, 0, 3, 0, 5756583991984763, 10657479870148335, 13905881399195742, 32808293661830985,
        28168906070325841, 19354539285451575, 1253947585956485584u, 7918739093173155738u, 3985304427439004013u};
    EXPECT_EQ(values, expected);
}

// ---------------------------------------------------------------------------
// Logarithm and geometric draw

// Units in the last place between two doubles of the same sign.
std::int64_t UlpDistance(double a, double b)
{
    const auto ia = std::bit_cast<std::int64_t>(a);
    const auto ib = std::bit_cast<std::int64_t>(b);
    return ia > ib ? ia - ib : ib - ia;
}

TEST(RfLogarithm, WithinOneUnitInTheLastPlaceOfTheLibrarysLog)
{
    SeedRfGenerator(7);
    std::int64_t worst = 0;
    for (int i = 0; i < 200000; ++i) {
        // x = m 2^-e, m in [1/2, 1) and e in 0..59, and x just below 1.
        const double mantissa = 0.5 + static_cast<double>(RfNext() >> 12) * 0x1p-53;
        const double x = i % 2 == 0 ? std::ldexp(mantissa, -static_cast<int>(RfNext() % 60))
                                    : 1.0 - static_cast<double>(RfNext() >> 40) * 0x1p-53;
        if (x == 1.0)
            continue;
        worst = std::max(worst, UlpDistance(RfLog(x), std::log(x)));
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(RfLog(1.0), 0.0);
    EXPECT_EQ(RfLog(0.5), -std::log(2.0));
    EXPECT_LE(UlpDistance(RfLog(0x1p-55), std::log(0x1p-55)), 1);
}

TEST(RfLogarithm, Log1pOfMinusPWithinTwoUnitsDownToTwoToTheMinus55)
{
    SeedRfGenerator(8);
    std::int64_t worst = 0;
    for (int i = 0; i < 200000; ++i) {
        // p = m 2^-e, m in [1/2, 1), e in 1..54.
        const double mantissa = 0.5 + static_cast<double>(RfNext() >> 12) * 0x1p-53;
        const double p = std::ldexp(mantissa, -1 - static_cast<int>(RfNext() % 54));
        ASSERT_LE(p, 0.5);
        worst = std::max(worst, UlpDistance(RfLog1pNeg(p), std::log1p(-p)));
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(RfLog1pNeg(0x1p-55), -0x1p-55);
}

// The logarithms' bits over many arguments, hashed: the same on every
// processor only if no step is fused or kept wider than a double.
TEST(RfLogarithm, SameBitsOnEveryProcessor)
{
    SeedRfGenerator(2024);
    std::uint64_t logHash = 0xCBF29CE484222325u, log1pHash = 0xCBF29CE484222325u;
    const auto mix = [](std::uint64_t& h, double v) {
        h ^= std::bit_cast<std::uint64_t>(v);
        h *= 0x100000001B3u;
    };
    for (int i = 0; i < 100000; ++i) {
        mix(logHash, RfLog(static_cast<double>((RfNext() >> 11) + 1) * 0x1p-53));
        // The draws in sequence: the order in which a call's arguments are
        // worked out differs between compilers.
        const double mantissa = 0.5 + static_cast<double>(RfNext() >> 12) * 0x1p-53;
        const int exponent = -1 - static_cast<int>(RfNext() % 54);
        mix(log1pHash, RfLog1pNeg(std::ldexp(mantissa, exponent)));
    }
    EXPECT_EQ(logHash, 0x4dac6cec1c27e84du);
    EXPECT_EQ(log1pHash, 0xa8cf40c51b8f3fc1u);
}

// The geometric draw's bits for fixed seeds and weights: the same on every
// processor (the arm64 stage runs this too).
TEST(RfGeometric, KnownValues)
{
    ResetCoreState();
    SizeLattice(64);
    const std::uint64_t scale = std::uint64_t{4096} << 31;
    SeedRfGenerator(2593);
    std::vector<std::int64_t> draws;
    for (const std::uint64_t weight : {std::uint64_t{1}, std::uint64_t{97492} * 4096, scale / 3, scale / 2,
                                       scale / 2 + 1, scale - 1, scale})
        for (int i = 0; i < 3; ++i)
            draws.push_back(RfGeometric(weight));
    const std::vector<std::int64_t> expected = {
        23290081660720, 16085907178876, 1170386768608, 34205, 62572, 7290, 1, 3, 4, 1, 0,
        1, 2, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(draws, expected);
    EXPECT_EQ(draws.back(), 0);  // p = 1: every attempt switches
}

// The same weight is a different p on a lattice of another side: a draw
// must not reuse what a draw for the other side worked out.
TEST(RfGeometric, SameWeightOnAnotherSideIsAnotherLaw)
{
    ResetCoreState();
    const std::uint64_t weight = std::uint64_t{400} << 30;  // p = 1/2 at side 20, 1/8 at side 40
    std::vector<std::int64_t> draws;
    for (const int side : {40, 20, 40}) {
        SizeLattice(side);
        std::int64_t sum = 0;
        SeedRfGenerator(5);
        for (int i = 0; i < 1000; ++i)
            sum += RfGeometric(weight);
        draws.push_back(sum);
    }
    EXPECT_EQ(draws[0], draws[2]);
    EXPECT_NEAR(static_cast<double>(draws[0]) / 1000, 7.0, 0.5);  // (1 - p) / p
    EXPECT_NEAR(static_cast<double>(draws[1]) / 1000, 1.0, 0.2);
}

struct GeometricCase {
    std::uint64_t weight;  // on a 64 x 64 lattice
    int draws;
};

// The mean, the share of draws at 0 (which is p) and the share at or beyond
// the median (at or beyond 1 where the median is 0) within 4.5 standard
// errors of the geometric law's, for p from 1 / (4096 * 2^31) to nearly 1.
TEST(RfGeometric, FollowsTheGeometricLaw)
{
    ResetCoreState();
    SizeLattice(64);
    const double scale = 4096.0 * 2147483648.0;
    const GeometricCase cases[] = {
        {1, 20000},
        {4096u * 97492u, 20000},
        {std::uint64_t{4096} << 20, 100000},
        {std::uint64_t{4096} << 29, 100000},
        {std::uint64_t{4096} << 30, 100000},
        {(std::uint64_t{4096} << 31) - (std::uint64_t{4096} << 20), 100000},
    };
    SeedRfGenerator(99);
    for (const GeometricCase& c : cases) {
        SCOPED_TRACE(c.weight);
        const double p = static_cast<double>(c.weight) / scale;
        const double q = 1.0 - p;
        const double median = std::max(1.0, std::floor(std::log(0.5) / std::log1p(-p)));
        const double beyondMedian = std::pow(q, median);  // P(X >= median)
        double sum = 0;
        int zeros = 0, beyond = 0;
        for (int i = 0; i < c.draws; ++i) {
            const auto x = static_cast<double>(RfGeometric(c.weight));
            sum += x;
            zeros += x == 0;
            beyond += x >= median;
        }
        const double n = c.draws;
        const double mean = sum / n;
        const double lawMean = q / p;
        const double lawSd = std::sqrt(q) / p;
        EXPECT_LT(std::fabs(mean - lawMean) / (lawSd / std::sqrt(n)), 4.5);
        EXPECT_LT(std::fabs(zeros / n - p) / std::sqrt(p * q / n + 1e-300), 4.5);
        EXPECT_LT(std::fabs(beyond / n - beyondMedian) / std::sqrt(beyondMedian * (1 - beyondMedian) / n), 4.5);
    }
}

// ---------------------------------------------------------------------------
// Runs of the engine

// The start of a job as the runner makes it, and the engine started on it.
void StartJob(const GameParameters& parameters, int side, const StartRule& start = {})
{
    FirstRunInitialState(parameters, side, start);
    StartRejectionFree(parameters.Seed);
}

// The record the exact sweep would give the site.
int RecordFromLattice(int x, int y)
{
    return SiteParity(x, y) << RecordParityBit | StrategyAt(x, y) << RecordOwnBit | StrategyAt(RightOf[x], y) |
           StrategyAt(x, RightOf[y]) << 1 | StrategyAt(LeftOf[x], y) << 2 | StrategyAt(x, LeftOf[y]) << 3;
}

// The engine's structures against a recount from Lattice and AcceptCount.
void ExpectStructuresMatchARecount()
{
    std::uint64_t weight = 0;
    int ones = 0;
    std::vector<int> classSize(static_cast<std::size_t>(RfClasses), 0);
    for (int x = 0; x < LatticeSize; ++x)
        for (int y = 0; y < LatticeSize; ++y) {
            const int site = x * LatticeSize + y;
            const int record = RecordFromLattice(x, y);
            ASSERT_EQ(RfRecord[site], record) << x << ", " << y;
            ASSERT_EQ(RfClassCount[RfClassOfRecord[record]], AcceptCount[record]);
            weight += AcceptCount[record];
            ones += StrategyAt(x, y);
            ++classSize[RfClassOfRecord[record]];
        }
    EXPECT_EQ(RfWeight, weight);
    EXPECT_EQ(RfOnesCount, ones);
    EXPECT_EQ(RejectionFreeOnes(), ones);
    for (int k = 0; k < RfClasses; ++k) {
        ASSERT_EQ(RfClassSize[k], static_cast<std::uint32_t>(classSize[static_cast<std::size_t>(k)]));
        if (k > 0) {
            ASSERT_LT(RfClassCount[k - 1], RfClassCount[k]);
        }
    }
    const std::uint64_t scale = static_cast<std::uint64_t>(SiteCount) << 31;
    if (RfOneByOne) {
        // Entered at p >= 2^-shift, left below half that.
        EXPECT_GE(RfOneByOneShift, 0);
        EXPECT_TRUE(weight > 0 && weight >= scale >> (RfOneByOneShift + 1));
        EXPECT_EQ(RfSkip, 0);
        EXPECT_EQ(RfNextSite, 0u);
        return;
    }
    EXPECT_TRUE(RfOneByOneShift < 0 || weight == 0 || weight < scale >> RfOneByOneShift);
    if (weight == 0) {
        EXPECT_EQ(RfSkip, RfNever);
    } else {
        EXPECT_TRUE(RfSkip >= 0 && RfSkip <= RfSkipCap);
        EXPECT_GT(AcceptCount[RfRecord[RfNextSite]], 0u);
    }
    ASSERT_EQ(RfClassStart[0], 0u);
    for (int k = 0; k < RfClasses; ++k) {
        ASSERT_EQ(RfClassStart[k + 1] - RfClassStart[k], RfClassSize[k]);
        for (std::uint32_t i = RfClassStart[k]; i < RfClassStart[k + 1]; ++i) {
            ASSERT_EQ(RfPlace[RfSites[i]], i);
            ASSERT_EQ(RfClassOfRecord[RfRecord[RfSites[i]]], k);
        }
    }
}

struct RunCase {
    const char* name;
    GameParameters parameters;
    int side;
    StartRule start;
    int oneByOneShift;
};

const std::uint8_t* Checkerboard(int side)
{
    static std::vector<std::uint8_t> pattern;
    pattern.assign(static_cast<std::size_t>(side * side), 0);
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            pattern[static_cast<std::size_t>(x * side + y)] = static_cast<std::uint8_t>((x + y) % 2);
    return pattern.data();
}

std::vector<RunCase> RunCases()
{
    return {
        {"window's game", DefaultParameters, 40, {}, RfDefaultOneByOneShift},
        {"window's game, never one by one", DefaultParameters, 40, {}, -1},
        {"window's game, always one by one", DefaultParameters, 40, {}, 54},
        {"high noise on an odd side", {77, 0.9, 0.5, -0.5}, 23, {}, RfDefaultOneByOneShift},
        {"payoffs favouring 1, summed in neighbour order", {5, 0.3, 0.1, -0.3}, 32, {}, RfDefaultOneByOneShift},
        {"side 2, each neighbour twice", {11, 0.4, 0.5, -0.5}, 2, {}, RfDefaultOneByOneShift},
        {"side 3", {12, 0.4, 0.5, -0.5}, 3, {}, -1},
        {"checkerboard, p near 1, never one by one", {13, 0.2, 0.5, -0.5}, 16,
         {StartKind::Pattern, 0.5, nullptr}, -1},
    };
}

void StartCase(const RunCase& c)
{
    StartRule start = c.start;
    if (start.kind == StartKind::Pattern)
        start.pattern = Checkerboard(c.side);
    FirstRunInitialState(c.parameters, c.side, start);
    RfOneByOneShift = c.oneByOneShift;
    StartRejectionFree(c.parameters.Seed);
}

TEST(RfStructures, MatchARecountAfterEveryFewSweeps)
{
    for (const RunCase& c : RunCases()) {
        SCOPED_TRACE(c.name);
        StartCase(c);
        ExpectStructuresMatchARecount();
        for (int i = 0; i < 40; ++i) {
            AdvanceRejectionFree(i < 20 ? 1 : 7);
            ExpectStructuresMatchARecount();
            if (HasFatalFailure())
                return;
        }
        EXPECT_GT(RfSwitches, static_cast<std::uint64_t>(SiteCount / 2));
    }
}

// Everything that decides the engine's future: the lattice and the saved
// state.
struct EngineState {
    std::vector<std::uint8_t> lattice;
    std::vector<std::uint8_t> saved;
    bool operator==(const EngineState&) const = default;
};

EngineState Capture()
{
    EngineState s;
    s.lattice.resize(static_cast<std::size_t>(SiteCount));
    CopyStrategies(s.lattice.data());
    s.saved.resize(RejectionFreeStateSize());
    SaveRejectionFree(s.saved.data());
    return s;
}

// The state at every sweep boundary the calls pass, whatever the calls.
TEST(RfTrajectory, DoesNotDependOnHowTheSweepsAreCut)
{
    const std::vector<std::vector<std::int64_t>> cuts = {{60}, {1, 1, 1, 57}, {2, 3, 0, 55}, {59, 1}, {7, 7, 7, 39}};
    for (const RunCase& c : RunCases()) {
        SCOPED_TRACE(c.name);
        // Sweep by sweep, as the reference.
        StartCase(c);
        std::vector<EngineState> bySweep = {Capture()};
        for (int t = 1; t <= 60; ++t) {
            AdvanceRejectionFree(1);
            bySweep.push_back(Capture());
        }
        EXPECT_NE(bySweep[0].lattice, bySweep[60].lattice);
        for (const auto& cut : cuts) {
            StartCase(c);
            int t = 0;
            for (const std::int64_t sweeps : cut) {
                AdvanceRejectionFree(sweeps);
                t += static_cast<int>(sweeps);
                ASSERT_TRUE(Capture() == bySweep[static_cast<std::size_t>(t)]) << "sweep " << t;
            }
        }
    }
}

// A job's trajectory is its own: the same after other jobs, of other sides
// and games, ran in the same process.
TEST(RfTrajectory, DoesNotDependOnTheJobsBefore)
{
    const std::vector<RunCase> cases = RunCases();
    std::vector<EngineState> alone;
    for (const RunCase& c : cases) {
        StartCase(c);
        AdvanceRejectionFree(200);
        alone.push_back(Capture());
    }
    for (std::size_t i = cases.size(); i-- > 0;) {
        SCOPED_TRACE(cases[i].name);
        StartCase(cases[i]);
        AdvanceRejectionFree(200);
        EXPECT_TRUE(Capture() == alone[i]);
    }
}

// Saved at a sweep, restored into a core set up afresh from the saved
// lattice (as a resumed run does), the engine goes on exactly as one never
// interrupted.
TEST(RfTrajectory, RestoredEngineContinuesExactly)
{
    for (const RunCase& c : RunCases()) {
        SCOPED_TRACE(c.name);
        for (const int at : {0, 1, 3, 25}) {
            StartCase(c);
            AdvanceRejectionFree(at);
            const EngineState saved = Capture();
            AdvanceRejectionFree(40 - at);
            const EngineState uninterrupted = Capture();

            ResetCoreState();
            SizeLattice(c.side);
            Parameters = c.parameters;
            RfOneByOneShift = c.oneByOneShift;
            BuildNeighbourTables();
            LoadStrategies(saved.lattice.data());
            WritePayoffTable();
            DeriveAcceptCounts();
            ASSERT_TRUE(RestoreRejectionFree(saved.saved.data(), saved.saved.size())) << "at " << at;
            EXPECT_TRUE(Capture() == saved);
            ExpectStructuresMatchARecount();
            AdvanceRejectionFree(40 - at);
            EXPECT_TRUE(Capture() == uninterrupted) << "saved at " << at;
        }
    }
}

TEST(RfTrajectory, RestoreRefusesAStateThatIsNotOfThisLattice)
{
    StartJob(DefaultParameters, 20);
    AdvanceRejectionFree(10);
    ASSERT_FALSE(RfOneByOne);  // a next switch drawn and saved
    const EngineState good = Capture();
    const auto refused = [&](std::vector<std::uint8_t> bytes) {
        LoadStrategies(good.lattice.data());
        return !RestoreRejectionFree(bytes.data(), bytes.size());
    };
    EXPECT_FALSE(refused(good.saved));

    std::vector<std::uint8_t> shorter(good.saved.begin(), good.saved.end() - 1);
    EXPECT_TRUE(refused(shorter));

    // The first two listed sites swapped: a site of the lowest class is put
    // where one of another class must be, or listed twice.
    std::vector<std::uint8_t> twice = good.saved;
    std::copy_n(twice.begin() + RfStateHeaderBytes, RfSiteBytes, twice.begin() + RfStateHeaderBytes + RfSiteBytes);
    EXPECT_TRUE(refused(twice));

    // A site out of range.
    std::vector<std::uint8_t> outside = good.saved;
    outside[RfStateHeaderBytes + 2] = 0xFF;
    EXPECT_TRUE(refused(outside));

    // The lowest class's first site moved into the last class.
    std::vector<std::uint8_t> wrongClass = good.saved;
    std::swap_ranges(wrongClass.begin() + RfStateHeaderBytes, wrongClass.begin() + RfStateHeaderBytes + RfSiteBytes,
                     wrongClass.end() - RfSiteBytes);
    EXPECT_TRUE(refused(wrongClass));

    // A way that is neither, and the one-by-one way in a state where
    // attempts are not taken one by one.
    std::vector<std::uint8_t> noWay = good.saved;
    noWay[44] = 2;
    EXPECT_TRUE(refused(noWay));
    std::vector<std::uint8_t> wrongWay = good.saved;
    wrongWay[44] = 1;
    std::fill(wrongWay.begin() + 32, wrongWay.begin() + 44, 0);
    std::fill(wrongWay.begin() + RfStateHeaderBytes, wrongWay.end(), 0);
    EXPECT_TRUE(refused(wrongWay));

    // The next switch at a site beyond the lattice.
    std::vector<std::uint8_t> nextOutside = good.saved;
    nextOutside[42] = 0x01;
    EXPECT_TRUE(refused(nextOutside));

    // A negative skip, and a generator of all zeros.
    std::vector<std::uint8_t> negative = good.saved;
    negative[39] = 0x80;
    EXPECT_TRUE(refused(negative));
    std::vector<std::uint8_t> zeros = good.saved;
    std::fill(zeros.begin(), zeros.begin() + 32, 0);
    EXPECT_TRUE(refused(zeros));

    EXPECT_FALSE(refused(good.saved));
    EXPECT_TRUE(Capture() == good);
}

// At a noise so low that even W of a site among its like underflows to 0,
// a uniform lattice has S = 0: nothing ever switches, and any number of
// sweeps costs nothing.
TEST(RfTrajectory, NothingEverSwitchesWhenEveryCountIsZero)
{
    StartJob({3, 0.001, 0.5, -0.5}, 30, {StartKind::Density, 1.0, nullptr});
    ASSERT_EQ(RfWeight, 0u);
    EXPECT_EQ(RfSkip, RfNever);
    AdvanceRejectionFree(std::int64_t{1} << 30);
    EXPECT_EQ(RfSwitches, 0u);
    EXPECT_EQ(RejectionFreeOnes(), 900);
    EXPECT_EQ(RfSkip, RfNever);
}

// A lattice of all 1s at K = 0.1: a site among its like switches with
// count 5 of 2^31, so about one switch in 1200 sweeps at side 600; 10^6
// sweeps must take a few thousand switches, not 10^6 sweeps' work.
TEST(RfTrajectory, NearlyFrozenLatticeCrossesManySweepsBySwitches)
{
    StartJob({3, 0.1, 0.5, -0.5}, 600, {StartKind::Density, 1.0, nullptr});
    ASSERT_EQ(AcceptCount[1 << RecordOwnBit | 15], 5u);
    for (int i = 0; i < 1000; ++i)
        AdvanceRejectionFree(1000);
    EXPECT_GT(RfSwitches, 500u);
    EXPECT_LT(RfSwitches, 5000u);
    ExpectStructuresMatchARecount();
}

// ---------------------------------------------------------------------------
// Fixed values

// FNV-1a over the lattice's strategies, one byte a site in storage order.
std::uint64_t LatticeHash()
{
    std::vector<std::uint8_t> strategies(static_cast<std::size_t>(SiteCount));
    CopyStrategies(strategies.data());
    std::uint64_t h = 0xCBF29CE484222325u;
    for (const std::uint8_t b : strategies) {
        h ^= b;
        h *= 0x100000001B3u;
    }
    return h;
}

// The lattice, the 1s, the switches and the generator after 300 sweeps of
// each case: the same bits on every processor the tests run on.
struct FixedRun {
    const char* name;
    std::uint64_t latticeHash;
    int ones;
    std::uint64_t switches;
    std::uint64_t firstGeneratorWord;
};

TEST(RfFixedValues, RunsEndOnTheseBytes)
{
    const FixedRun expected[] = {
        {"window's game", 0x960ea30b247455f8u, 797, 9688, 0xef8383a5f9810789u},
        {"window's game, never one by one", 0x47ec3687433bfad4u, 637, 9460, 0x0509c89a98fa092du},
        {"window's game, always one by one", 0x257f5e30ad4e0887u, 182, 9721, 0x67a96458280e467bu},
        {"high noise on an odd side", 0x8b77bb98b9d8f85cu, 261, 56960, 0xa60c9c82b080de81u},
        {"payoffs favouring 1, summed in neighbour order", 0xf2929686b07ef725u, 1024, 559, 0x329cbc3dc6e1742fu},
        {"side 2, each neighbour twice", 0xb5d0e0774c7d7499u, 4, 17, 0xe11254717b56e60fu},
        {"side 3", 0xe604823a249029bfu, 0, 35, 0x84c9cc3dc068478cu},
        {"checkerboard, p near 1, never one by one", 0xd80ac658736bb725u, 0, 772, 0x9cf3e1137ccdf17eu},
    };
    const std::vector<RunCase> cases = RunCases();
    ASSERT_EQ(cases.size(), std::size(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const RunCase& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_STREQ(c.name, expected[i].name);
        StartCase(c);
        AdvanceRejectionFree(300);
        EXPECT_EQ(LatticeHash(), expected[i].latticeHash);
        EXPECT_EQ(RejectionFreeOnes(), expected[i].ones);
        EXPECT_EQ(RfSwitches, expected[i].switches);
        EXPECT_EQ(RfGenerator[0], expected[i].firstGeneratorWord);
    }
}

}  // namespace
