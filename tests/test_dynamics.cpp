#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChunkDraws.h"
#include "CoreState.h"
#include "Dynamics.h"
#include "LiteralUpdate.h"
#include "SweepPathEnvironment.h"

namespace {

using Sweep = PathTest;

// The strategies of every site, one byte each in storage order.
std::vector<std::uint8_t> Strategies(const Simulation& sim)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(sim.Lattice.SiteCount));
    CopyStrategies(sim.Lattice, out.data());
    return out;
}

// The generator's table.
std::vector<std::int32_t> Table(const ShiftRegisterRandom& random)
{
    return std::vector<std::int32_t>(std::begin(random.RandomTable), std::end(random.RandomTable));
}

// Puts `table` back into the generator and moves it to `position`.
void RestoreTable(ShiftRegisterRandom& random, const std::vector<std::int32_t>& table, std::uint32_t position)
{
    std::copy(table.begin(), table.end(), random.RandomTable);
    random.RandomPosition = position;
}

// The settings of a simulation on the path chosen for this run of the tests,
// keeping records on sides up to `recordSideLimit`.
SweepSettings Settings(int recordSideLimit) { return SweepSettings{ActiveSweepPath, recordSideLimit}; }

// The two ways the dynamics keep their per-site state: records beside the
// bands (up to the default side limit), and the bands alone (every side,
// with the limit at 0). Runs `body(limit)` for each, traced; `body` makes
// its simulations with Settings(limit).
template <typename Body>
void InEachLayout(Body body)
{
    for (const int limit : {DefaultRecordSideLimit, 0}) {
        SCOPED_TRACE(limit == 0 ? "from the bands alone" : "with records up to the default side");
        body(limit);
    }
}

// ---------------------------------------------------------------------------
// Acceptance rule

// dU for a site holding `own` with `ones` neighbours holding 1, in the
// window's game.
int Gain(int own, int ones) { return own == 0 ? ones - 2 : 2 - ones; }

TEST(Acceptance, ProbabilitiesAndThresholdsPerGain)
{
    GlauberRule rule;
    WritePayoffTable(rule, DefaultParameters);
    DeriveAcceptCounts(rule);
    EXPECT_EQ(rule.InverseNoise, 5.0);
    struct Row {
        int gain;
        double w;
        std::uint32_t largestSwitching;
    };
    const Row rows[] = {{-2, 4.5397868702434395e-05, 97491},
                        {-1, 0.0066928509242848554, 14372787},
                        {0, 0.5, 1073741823},
                        {1, 0.9933071490757152, 2133110860},
                        {2, 0.9999546021312976, 2147386156}};
    for (int parity = 0; parity < 2; ++parity) {
        for (int own = 0; own < 2; ++own) {
            for (int pattern = 0; pattern < 16; ++pattern) {
                const Row& row = rows[Gain(own, __builtin_popcount(pattern)) + 2];
                const int c[4] = {pattern & 1, pattern >> 1 & 1, pattern >> 2 & 1, pattern >> 3 & 1};
                EXPECT_EQ(SwitchProbability(rule, parity, own, c), row.w);
                const std::uint32_t count =
                    rule.AcceptCount[parity << RecordParityBit | own << RecordOwnBit | pattern];
                EXPECT_EQ(count - 1, row.largestSwitching)
                    << "parity " << parity << " own " << own << " pattern " << pattern;
            }
        }
    }
}

// Parameter sets the fast update is held to the literal one with.
struct ParameterSet {
    const char* name;
    GameParameters parameters;
};
const ParameterSet ParameterSets[] = {
    {"the window's", DefaultParameters},
    // Sums of the same four payoffs in another order round differently here,
    // and it shows in the acceptance counts (see the test below).
    {"T 0.1, S -0.3", {RunSeed, 0.2, 0.1, -0.3}},
    {"T 0.37, S -0.91, K 0.35", {17, 0.35, 0.37, -0.91}},
    {"high noise, S above T", {5, 7.5, 0.2, 1.3}},
    {"1/K infinite", {RunSeed, 5e-324, 0.5, -0.5}},
    {"payoff sums overflow", {99, 1.0, 1e308, -1e308}},
};

TEST(Acceptance, CountsDependOnWhereTheNeighboursSit)
{
    GlauberRule rule;
    WritePayoffTable(rule, ParameterSets[1].parameters);
    DeriveAcceptCounts(rule);
    int differing = 0;
    for (int a = 0; a < RecordKinds; ++a)
        for (int b = a + 1; b < RecordKinds; ++b)
            if (a >> RecordOwnBit == b >> RecordOwnBit &&
                __builtin_popcount(a & 15) == __builtin_popcount(b & 15) &&
                rule.AcceptCount[a] != rule.AcceptCount[b])
                ++differing;
    EXPECT_GT(differing, 0);
}

// The counts are those the x87's 64-bit mantissa and glibc's expl gave
// before they were computed in MPFR: for the parameter sets above and for
// random ones (K log-uniform in [0.01, 100], T and S in [-3, 3]).
// bench/CountCheck.cpp makes the same comparison over many more sets.
TEST(Acceptance, CountsAreThoseOfTheExtendedPrecisionComputation)
{
#if defined(__x86_64__)
    std::vector<GameParameters> sets;
    for (const ParameterSet& set : ParameterSets)
        sets.push_back(set.parameters);
    std::mt19937_64 random(2593);
    std::uniform_real_distribution<double> exponent(-2.0, 2.0), payoff(-3.0, 3.0);
    for (int i = 0; i < 2000; ++i) {
        const double k = std::pow(10.0, exponent(random));
        const double t = payoff(random);
        sets.push_back({RunSeed, k, t, payoff(random)});
    }
    for (const GameParameters& set : sets) {
        GlauberRule rule;
        WritePayoffTable(rule, set);
        DeriveAcceptCounts(rule);
        for (int kind = 0; kind < RecordKinds; ++kind) {
            const int own = kind >> RecordOwnBit & 1;
            double keep = 0.0, change = 0.0;
            for (int n = 0; n < 4; ++n) {
                keep += rule.PayoffTable[kind >> RecordParityBit & 1][own][kind >> n & 1];
                change += rule.PayoffTable[kind >> RecordParityBit & 1][1 - own][kind >> n & 1];
            }
            const long double e = std::exp(-static_cast<long double>(rule.InverseNoise) * (change - keep));
            const auto w = static_cast<double>(1.0L / (e + 1.0L));
            const double count = w > 0.0 ? std::ceil(w * 2147483648.0) : 0.0;
            ASSERT_EQ(rule.AcceptCount[kind], static_cast<std::uint32_t>(count))
                << "K " << set.K << " T " << set.T << " S " << set.S << " kind " << kind;
        }
    }
#else
    GTEST_SKIP() << "no x87 extended precision on this processor";
#endif
}

// Writes the table words that the next draws XOR together so that they give
// `draws`, in order. Every lag is longer than the run of draws, so no draw
// reads a word that another one here writes.
void SteerNextDraws(ShiftRegisterRandom& random, std::initializer_list<std::int32_t> draws)
{
    std::int32_t* table = random.RandomTable;
    std::uint32_t n = random.RandomPosition;
    for (const std::int32_t d : draws) {
        ++n;
        const std::int32_t others = table[(n - RandomLags[1]) & RandomMask] ^ table[(n - RandomLags[2]) & RandomMask] ^
                                    table[(n - RandomLags[3]) & RandomMask];
        table[(n - RandomLags[0]) & RandomMask] = d ^ others;
    }
}

TEST(Acceptance, EveryRecordKindDecidesAsTheLiteralUpdateAtItsBoundaryDraws)
{
    InEachLayout([](int limit) {
    for (const ParameterSet& set : ParameterSets) {
        // The window's lattice of 0s, seeded and the tables built.
        const auto sim = std::make_unique<Simulation>(Settings(limit));
        sim->Parameters = set.parameters;
        SeedRandom(sim->Random, set.parameters.Seed);
        BuildNeighbourTables(sim->Lattice);
        PrepareRule(*sim);
        sim->Random.RandomPosition = 360000;
        const std::vector<std::int32_t> table = Table(sim->Random);
        for (int kind = 0; kind < RecordKinds; ++kind) {
            // A site of the kind's parity, out of view, with its neighbourhood.
            const int x = 382;
            const int y = 430 + (kind >> RecordParityBit & 1);
            const int n[4][2] = {{x + 1, y}, {x, y + 1}, {x - 1, y}, {x, y - 1}};
            const auto place = [&] {
                SetStrategy(sim->Lattice, x, y, kind >> RecordOwnBit & 1);
                for (int k = 0; k < 4; ++k)
                    SetStrategy(sim->Lattice, n[k][0], n[k][1], kind >> k & 1);
                RestoreTable(sim->Random, table, 360000);
                LatticeWritten(*sim);
            };
            const std::int64_t count = sim->Rule.AcceptCount[kind];
            for (const std::int64_t r : {count - 1, count}) {
                if (r < 0 || r > 2147483647)
                    continue;
                SCOPED_TRACE(std::string(set.name) + ", kind " + std::to_string(kind) +
                             ", draw " + std::to_string(r));
                place();
                SteerNextDraws(sim->Random, {x, y, static_cast<std::int32_t>(r)});
                LiteralLattice literalLattice;
                LoadLiteralLattice(literalLattice, *sim);
                LiteralUpdateSite(literalLattice, *sim);
                const int literal = literalLattice.Sites[static_cast<std::size_t>(x * sim->Lattice.Size + y)];
                EXPECT_EQ(literal != (kind >> RecordOwnBit & 1), r < count);

                place();
                SteerNextDraws(sim->Random, {x, y, static_cast<std::int32_t>(r)});
                UpdateSite(*sim);
                EXPECT_EQ(StrategyAt(sim->Lattice, x, y), literal);
            }
        }
    }
    });
}

TEST(Acceptance, ThresholdDecidesExactlyAtTheBoundaryDraw)
{
    // A site with two neighbours of each kind (dU = 0) and one with three
    // neighbours of the other kind (dU = 1), driven with a chosen third draw.
    struct Case {
        int ones;
        std::int32_t draw;
        bool switches;
    };
    for (const Case c : {Case{2, 1073741823, true}, Case{2, 1073741824, false},
                         Case{3, 2133110860, true}, Case{3, 2133110861, false}}) {
        const auto sim = FirstRunInitialState();
        // Update 1 of the first run picks (382, 430); set its neighbourhood.
        const int x = 382, y = 430;
        SetStrategy(sim->Lattice, x, y, 0);
        const int n[4][2] = {{x + 1, y}, {x, y + 1}, {x - 1, y}, {x, y - 1}};
        for (int k = 0; k < 4; ++k)
            SetStrategy(sim->Lattice, n[k][0], n[k][1], k < c.ones);
        LatticeWritten(*sim);
        // The third draw is computed from the table, so steer it: write the
        // words that draw 360003 XORs together so that it yields c.draw.
        std::int32_t* table = sim->Random.RandomTable;
        const std::uint32_t n3 = sim->Random.RandomPosition + 3;
        const std::int32_t others =
            table[(n3 - 1586) & RandomMask] ^ table[(n3 - 6988) & RandomMask] ^ table[(n3 - 9689) & RandomMask];
        table[(n3 - 471) & RandomMask] = c.draw ^ others;
        UpdateSite(*sim);
        EXPECT_EQ(table[n3 & RandomMask], c.draw);
        EXPECT_EQ(StrategyAt(sim->Lattice, x, y), c.switches ? 1 : 0) << "ones " << c.ones << " draw " << c.draw;
    }
}

// ---------------------------------------------------------------------------
// Updates and sweeps against the literal update

// A painting, with the updates of the sweep done before the painted one.
struct Paint {
    int x, y, strategy, update;
    bool operator==(const Paint&) const = default;
};
std::vector<Paint> paints;
const Simulation* painted = nullptr;  // the simulation whose host RecordPaint serves
void RecordPaint(int x, int y, int s) { paints.push_back({x, y, s, painted->SweepUpdate}); }

// Records the paintings of `sim` in `paints`, from none.
void RecordPaintsOf(Simulation& sim)
{
    painted = &sim;
    sim.Host.DrawCell = RecordPaint;
    paints.clear();
}

TEST(Update, FirstFiveUpdatesOfTheFirstRun)
{
    const auto sim = FirstRunInitialState();
    RecordPaintsOf(*sim);
    struct Expect {
        int x, y, before, after;
    };
    const Expect expected[] = {{382, 430, 0, 0}, {589, 550, 0, 0}, {282, 87, 1, 0},
                               {526, 426, 0, 1}, {137, 546, 0, 1}};
    for (const Expect& e : expected) {
        EXPECT_EQ(StrategyAt(sim->Lattice, e.x, e.y), e.before);
        UpdateSite(*sim);
        EXPECT_EQ(StrategyAt(sim->Lattice, e.x, e.y), e.after) << "site " << e.x << "," << e.y;
    }
    for (int i = 0; i < 5; ++i)
        UpdateSite(*sim);
    EXPECT_EQ(sim->Random.RandomPosition, 360030u);
    EXPECT_TRUE(paints.empty());
}

// Runs `sweeps` sweeps with the core and, from the same start, with the
// literal update; both must leave the same lattice, generator and paintings.
// The start is the first run's initial state with the generator reseeded
// and moved to `position`, then whatever `arrange` makes of lattice, rule
// and table. The dynamics keep records on sides up to `recordSideLimit`.
void ExpectSweepsMatchLiteral(int recordSideLimit, std::uint32_t position, int sweeps,
                              const GameParameters& parameters = DefaultParameters,
                              const std::function<void(Simulation&)>& arrange = {},
                              int side = WindowLatticeSize, const StartRule& startRule = {})
{
    const auto sim = FirstRunInitialState(parameters, side, startRule, Settings(recordSideLimit));
    SeedRandom(sim->Random, parameters.Seed);
    sim->Random.RandomPosition = position;
    if (arrange)
        arrange(*sim);
    RecordPaintsOf(*sim);

    const std::vector<std::uint8_t> start = Strategies(*sim);
    const std::vector<std::int32_t> startTable = Table(sim->Random);

    LiteralLattice literal;
    LoadLiteralLattice(literal, *sim);
    for (int i = 0; i < sweeps; ++i)
        LiteralSweep(literal, *sim);
    const std::vector<std::int32_t> literalTable = Table(sim->Random);
    const std::vector<Paint> literalPaints = paints;

    LoadStrategies(sim->Lattice, start.data());
    LatticeWritten(*sim);
    RestoreTable(sim->Random, startTable, position);
    paints.clear();
    const auto length = static_cast<std::uint32_t>(sim->SweepLength);
    for (int i = 0; i < sweeps; ++i) {
        SweepLattice(*sim);
        ASSERT_EQ(sim->SweepUpdate, sim->SweepLength);
    }
    EXPECT_EQ(sim->SweepLength, side * side);
    EXPECT_EQ(sim->Records.Kept, side <= recordSideLimit);
    EXPECT_EQ(sim->Random.RandomPosition, position + 3u * length * static_cast<std::uint32_t>(sweeps));
    EXPECT_TRUE(Strategies(*sim) == literal.Sites);
    EXPECT_TRUE(Table(sim->Random) == literalTable);
    EXPECT_EQ(paints.size(), literalPaints.size());
    EXPECT_TRUE(paints == literalPaints);
}

// Runs `body(limit)` on the way of sweeping chosen for this run of the tests
// (the tests of the sweep run once for each path: SweepPathEnvironment.h)
// in each layout of the dynamics' per-site state, traced.
template <typename Body>
void OnTheChosenPath(Body body)
{
    SCOPED_TRACE(std::string(SweepPathName(ActiveSweepPath)) + " sweep");
    InEachLayout(body);
}

// Loads the lattice of `sim` with strategy 1 where `one(x, y)` and 0
// elsewhere.
template <typename One>
void LoadPattern(Simulation& sim, One one)
{
    const int side = sim.Lattice.Size;
    std::vector<std::uint8_t> pattern(static_cast<std::size_t>(sim.Lattice.SiteCount));
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            pattern[static_cast<std::size_t>(x * side + y)] = static_cast<std::uint8_t>(one(x, y));
    LoadStrategies(sim.Lattice, pattern.data());
    LatticeWritten(sim);
}

TEST_F(Sweep, MatchesTheLiteralUpdateFromTheFirstRun)
{
    OnTheChosenPath([](int limit) {
        ExpectSweepsMatchLiteral(limit, 360000, 4);
        EXPECT_GT(paints.size(), 100u);
    });
}

TEST_F(Sweep, MatchesTheLiteralUpdateForEveryParameterSet)
{
    OnTheChosenPath([](int limit) {
        for (const ParameterSet& set : ParameterSets) {
            SCOPED_TRACE(set.name);
            ExpectSweepsMatchLiteral(limit, 360000, 2, set.parameters);
        }
    });
}

// Lattices of every kind of side: tiny, odd, prime, powers of two, the
// window's and its odd neighbour, and the largest, from each kind of start,
// with payoffs whose sums round. Sides whose site count is not a multiple of
// 16 end each sweep with updates outside a whole group.
TEST_F(Sweep, MatchesTheLiteralUpdateOnEveryLatticeSize)
{
    std::vector<std::uint8_t> droplet;
    const auto makeDroplet = [&](int side) {
        droplet.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                droplet[static_cast<std::size_t>(x * side + y)] =
                    (x - side / 2) * (x - side / 2) + (y - side / 2) * (y - side / 2) <= side * side / 9;
        return StartRule{StartKind::Pattern, 0.5, droplet.data()};
    };
    struct SizeCase {
        int side;
        int sweeps;
        const char* start;  // "random", "density" or "droplet"
    };
    const SizeCase cases[] = {{8, 40, "random"},    {13, 30, "density"}, {97, 6, "droplet"},
                              {256, 3, "random"},   {600, 2, "density"}, {601, 2, "random"},
                              {1000, 1, "droplet"}, {1024, 1, "density"}, {MaxLatticeSize, 1, "random"}};
    const GameParameters rounding = {31, 0.35, 0.37, -0.91};
    OnTheChosenPath([&](int limit) {
        for (const SizeCase& c : cases) {
            if (limit == 0 && c.side > DefaultRecordSideLimit)
                continue;  // swept from the bands alone in the other layout already
            SCOPED_TRACE("side " + std::to_string(c.side) + ", " + c.start + " start");
            const std::string start = c.start;
            const StartRule rule = start == "random"    ? StartRule{}
                                   : start == "density" ? StartRule{StartKind::Density, 0.3, nullptr}
                                                        : makeDroplet(c.side);
            for (const GameParameters& parameters : {DefaultParameters, rounding}) {
                if (c.side == MaxLatticeSize && parameters.Seed != DefaultParameters.Seed)
                    continue;  // one set is enough where a sweep is 16.8 million updates
                ExpectSweepsMatchLiteral(limit, 4294967295u - 1000000u, c.sweeps, parameters, {}, c.side, rule);
            }
        }
    });
}

TEST_F(Sweep, MatchesTheLiteralUpdateAcrossThePositionWrap)
{
    // 3 * 360000 draws per sweep: starting here the second sweep crosses 2^32.
    OnTheChosenPath([](int limit) { ExpectSweepsMatchLiteral(limit, 4294967295u - 1500000u, 2); });
}

// A lattice of 0s with a few 1s scattered, as late in a run: most updates
// are settled by the hot marks alone, and every switch moves them.
void NearlyUniformLattice(Simulation& sim)
{
    LoadPattern(sim, [](int, int) { return 0; });
    Lattice& lattice = sim.Lattice;
    const int side = lattice.Size;
    for (int i = 0; i < 40; ++i)
        SetStrategy(lattice, (i * 7919) % side, (i * 104729) % side, 1);
    SetStrategy(lattice, 0, 0, 1);
    SetStrategy(lattice, side - 1, 0, 1);
    SetStrategy(lattice, 0, side - 1, 1);
}

TEST_F(Sweep, MatchesTheLiteralUpdateOnANearlyUniformLattice)
{
    OnTheChosenPath([](int limit) {
        for (const ParameterSet& set : ParameterSets) {
            SCOPED_TRACE(set.name);
            ExpectSweepsMatchLiteral(limit, 360000, 3, set.parameters, NearlyUniformLattice);
        }
    });
}

// A nearly uniform lattice of another size, where the marks decide most
// groups (up to the largest side they cover) and a switch moves them.
TEST_F(Sweep, MatchesTheLiteralUpdateOnNearlyUniformLatticesOfOtherSizes)
{
    for (const int side : {64, 97, MarkedSizeLimit, MarkedSizeLimit + 8}) {
        SCOPED_TRACE("side " + std::to_string(side));
        OnTheChosenPath([&](int limit) {
            ExpectSweepsMatchLiteral(limit, 360000, 3, DefaultParameters, NearlyUniformLattice, side);
        });
    }
}

// A square of mixed strategies in a sea of 0s: its hot sites make the marks
// worth keeping, yet they leave most groups open, so that sweeps keep them
// without testing them for a while and then try them again.
void MixedSquareLattice(Simulation& sim)
{
    LoadPattern(sim, [](int x, int y) { return x < 400 && y < 400 && (x * 7 + y * 13 + x * y) % 3 == 0; });
}

TEST_F(Sweep, MatchesTheLiteralUpdateWhileTheMarksAreKeptButNotTested)
{
    OnTheChosenPath(
        [](int limit) { ExpectSweepsMatchLiteral(limit, 360000, 18, DefaultParameters, MixedSquareLattice); });
}

TEST_F(Sweep, MatchesTheLiteralUpdateWhenTheParitiesPayDifferently)
{
    // Odd sites earn another T, so each record kind's count depends on its
    // parity bit too.
    const auto arrange = [](Simulation& sim) {
        sim.Rule.PayoffTable[1][0][1] = 0.3;
        DeriveAcceptCounts(sim.Rule);
        DeriveSweepTables(sim);
        ASSERT_NE(sim.Rule.AcceptCount[1 << RecordOwnBit | 1],
                  sim.Rule.AcceptCount[1 << RecordParityBit | 1 << RecordOwnBit | 1]);
    };
    OnTheChosenPath([&](int limit) { ExpectSweepsMatchLiteral(limit, 360000, 2, DefaultParameters, arrange); });
}

// Arranges the table so that the draws after `after` are exactly `values`:
// every tap but the nearest reads zero.
void ForceDraws(ShiftRegisterRandom& random, std::uint32_t after, const std::vector<std::int32_t>& values)
{
    std::fill(std::begin(random.RandomTable), std::end(random.RandomTable), 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        random.RandomTable[(after + 1 + static_cast<std::uint32_t>(i) - RandomLags[0]) & RandomMask] = values[i];
}

TEST_F(Sweep, ASwitchChangesTheDecisionOfALaterUpdateOfTheSameGroup)
{
    // On a lattice of 0s, update 0 switches (10, 10) with a zero acceptance
    // draw. Update 1, in the same group of 16, draws its right x neighbour
    // (11, 10) with a draw that switches a site with one neighbour holding 1
    // but not a site among 0s only, as (11, 10) was when the group began.
    // The rest of the group draws (599, 599) with a draw that never switches.
    const std::uint32_t start = 360000;
    const auto arrange = [&](Simulation& sim) {
        LoadPattern(sim, [](int, int) { return 0; });
        const std::uint32_t between = sim.Rule.AcceptCount[1 << 2] - 1;  // own 0, left x neighbour 1
        ASSERT_GE(between, sim.Rule.AcceptCount[0]);
        std::vector<std::int32_t> draws = {10, 10, 0, 11, 10, static_cast<std::int32_t>(between)};
        draws.resize(48, 599);  // updates 2..15 at (599, 599), never switching
        for (std::size_t k = 2; k < 16; ++k)
            draws[3 * k + 2] = 2147483647;
        ForceDraws(sim.Random, start, draws);
    };
    OnTheChosenPath([&](int limit) {
        ExpectSweepsMatchLiteral(limit, start, 1, DefaultParameters, arrange);
        // The literal update painted both switches, in this order, first.
        ASSERT_GE(paints.size(), 2u);
        EXPECT_EQ(paints[0], (Paint{10, 10, 1, 0}));
        EXPECT_EQ(paints[1], (Paint{11, 10, 1, 1}));
    });
}

TEST_F(Sweep, SitesThatChangeAreUpdatedInLatticeBeforeTheyArePainted)
{
    const auto sim = FirstRunInitialState();
    RecordPaintsOf(*sim);
    sim->Host.DrawCell = [](int x, int y, int s) {
        ASSERT_EQ(StrategyAt(painted->Lattice, x, y), s);
        ASSERT_TRUE(x < ViewSize && y < ViewSize);
        RecordPaint(x, y, s);
    };
    SweepLattice(*sim);
    EXPECT_GT(paints.size(), 100u);
}

// A paint that throws in the middle of a sweep leaves lattice and generator
// exactly where single updates would have left them.
int paintsUntilThrow;
void ThrowingPaint(int x, int y, int s)
{
    RecordPaint(x, y, s);
    if (--paintsUntilThrow == 0)
        throw std::runtime_error("paint failed");
}

TEST_F(Sweep, PaintThatThrowsLeavesStateAsSingleUpdatesWould)
{
    OnTheChosenPath([](int limit) {
        const auto sim = FirstRunInitialState(DefaultParameters, WindowLatticeSize, {}, Settings(limit));
        RecordPaintsOf(*sim);
        sim->Host.DrawCell = ThrowingPaint;
        const std::vector<std::uint8_t> start = Strategies(*sim);
        const std::vector<std::int32_t> startTable = Table(sim->Random);

        paintsUntilThrow = 37;
        LiteralLattice literalLattice;
        LoadLiteralLattice(literalLattice, *sim);
        EXPECT_THROW(LiteralSweep(literalLattice, *sim), std::runtime_error);
        const std::uint32_t literalPosition = sim->Random.RandomPosition;
        const std::vector<std::uint8_t> literal = literalLattice.Sites;
        std::vector<std::int32_t> literalDraws;
        for (int i = 0; i < 20000; ++i)
            literalDraws.push_back(NextRandom(sim->Random));

        LoadStrategies(sim->Lattice, start.data());
        LatticeWritten(*sim);
        RestoreTable(sim->Random, startTable, 360000);
        paintsUntilThrow = 37;
        EXPECT_THROW(SweepLattice(*sim), std::runtime_error);
        EXPECT_EQ(sim->Random.RandomPosition, literalPosition);
        EXPECT_TRUE(Strategies(*sim) == literal);

        const std::vector<std::int32_t> tableAfterThrow = Table(sim->Random);
        std::vector<std::int32_t> draws;
        for (int i = 0; i < 20000; ++i)
            draws.push_back(NextRandom(sim->Random));
        EXPECT_TRUE(draws == literalDraws);

        // The sweep's own state (copies in the bands, records) stayed in step
        // with the strategies: a further sweep from here, with nothing
        // rebuilt, still agrees with the literal one.
        sim->Host.DrawCell = [](int, int, int) {};
        ASSERT_FALSE(sim->Records.Stale);
        RestoreTable(sim->Random, tableAfterThrow, literalPosition);
        SweepLattice(*sim);
        literalLattice.Sites = literal;
        RestoreTable(sim->Random, tableAfterThrow, literalPosition);
        LiteralSweep(literalLattice, *sim);
        EXPECT_TRUE(Strategies(*sim) == literalLattice.Sites);
    });
}

// ---------------------------------------------------------------------------
// Simulations side by side

// What a simulation holds after a sweep, each part hashed: the lattice, the
// generator's table and its position, and the sites holding 1.
struct SweepMark {
    std::uint64_t lattice, table;
    std::uint32_t position;
    int ones;
    bool operator==(const SweepMark&) const = default;
};

// FNV-1a over `count` bytes.
std::uint64_t Hash(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t h = 14695981039346656037u;
    for (std::size_t i = 0; i < count; ++i)
        h = (h ^ bytes[i]) * 1099511628211u;
    return h;
}

SweepMark MarkOf(const Simulation& sim)
{
    const std::vector<std::uint8_t> sites = Strategies(sim);
    return {Hash(sites.data(), sites.size()),
            Hash(reinterpret_cast<const std::uint8_t*>(sim.Random.RandomTable), sizeof sim.Random.RandomTable),
            sim.Random.RandomPosition, CountOnes(sim.Lattice)};
}

// A run of its own: its game, side, start and way of keeping records.
struct SideBySideRun {
    const char* name;
    GameParameters parameters;
    int side;
    StartRule start;
    int recordSideLimit;
};

std::unique_ptr<Simulation> StartSideBySide(const SideBySideRun& r)
{
    return FirstRunInitialState(r.parameters, r.side, r.start, Settings(r.recordSideLimit));
}

// Sweeps `sim` `sweeps` times, marking each sweep.
std::vector<SweepMark> SweepAndMark(Simulation& sim, int sweeps)
{
    std::vector<SweepMark> marks;
    for (int i = 0; i < sweeps; ++i) {
        SweepLattice(sim);
        marks.push_back(MarkOf(sim));
    }
    return marks;
}

// Two simulations of different games, sides and layouts, swept a sweep of
// one then a sweep of the other, and then on two threads at once: each
// gives, sweep by sweep, exactly what it gives alone. Nothing of one run
// (generator, lattice, records, hot marks, the wide sweep's ring) is shared
// with the other.
TEST_F(Sweep, SimulationsSideBySideGiveWhatEachGivesAlone)
{
    SCOPED_TRACE(std::string(SweepPathName(ActiveSweepPath)) + " sweep");
    const SideBySideRun runs[2] = {
        {"the window's game on side 256 with records", DefaultParameters, 256, {}, DefaultRecordSideLimit},
        {"another game on side 601 from the bands alone", {17, 0.35, 0.37, -0.91}, 601,
         {StartKind::Density, 0.3, nullptr}, 0},
    };
    constexpr int Sweeps = 24;
    std::vector<SweepMark> alone[2];
    for (int k = 0; k < 2; ++k)
        alone[k] = SweepAndMark(*StartSideBySide(runs[k]), Sweeps);
    ASSERT_NE(alone[0].back(), alone[1].back());

    std::unique_ptr<Simulation> alternate[2] = {StartSideBySide(runs[0]), StartSideBySide(runs[1])};
    std::vector<SweepMark> alternately[2];
    for (int i = 0; i < Sweeps; ++i) {
        for (int k = 0; k < 2; ++k) {
            SweepLattice(*alternate[k]);
            alternately[k].push_back(MarkOf(*alternate[k]));
        }
    }

    std::unique_ptr<Simulation> threaded[2] = {StartSideBySide(runs[0]), StartSideBySide(runs[1])};
    std::vector<SweepMark> onThreads[2];
    std::latch ready(2);  // both threads sweep from the same moment on
    std::thread threads[2];
    for (int k = 0; k < 2; ++k) {
        threads[k] = std::thread([&, k] {
            ready.arrive_and_wait();
            onThreads[k] = SweepAndMark(*threaded[k], Sweeps);
        });
    }
    for (std::thread& t : threads)
        t.join();

    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(runs[k].name);
        EXPECT_TRUE(alternately[k] == alone[k]);
        EXPECT_TRUE(onThreads[k] == alone[k]);
    }
}

// ---------------------------------------------------------------------------
// Run loop with a scripted host

// The fake host keeps a queue of the user's clicks, which PumpMessages
// dispatches to the core as the window's handlers would, and a log of what the
// run did, one letter an event: I initial configuration, W sweep, S one-second
// sleep, P PumpMessages. A script can queue clicks at each pump (counted from
// 1 for each Start pressed from idle, nested runs included), and once at the
// first paint or in the one-second pause of the Start sequence.
enum Click { StartClick, StopContinueClick, ExitClick };

struct Script {
    std::function<void(int pump)> onPump;
    std::vector<Click> atFirstPaint;
    std::vector<Click> inStartPause;
};

Simulation* run = nullptr;  // the simulation the fake host serves
Script script;
std::vector<Click> queue;
std::string log;
std::uint32_t loggedPosition;
int pumps, sleeps;

void NoteDraws()
{
    const std::uint32_t delta = run->Random.RandomPosition - loggedPosition;
    loggedPosition = run->Random.RandomPosition;
    const auto sweepDraws = 3u * static_cast<std::uint32_t>(run->SweepLength);
    if (delta == static_cast<std::uint32_t>(run->Lattice.SiteCount))
        log += 'I';
    else if (delta % sweepDraws == 0)
        log.append(delta / sweepDraws, 'W');
    else
        log += "<" + std::to_string(delta) + ">";
}

void FakePump()
{
    NoteDraws();
    log += 'P';
    ++pumps;
    if (script.onPump)
        script.onPump(pumps);
    while (!queue.empty()) {
        const Click click = queue.front();
        queue.erase(queue.begin());
        if (click == StartClick)
            StartRun(*run);
        else if (click == StopContinueClick)
            ToggleRun(*run);
        else
            RequestExit(*run);
    }
}

void FakeSleep(int ms)
{
    ASSERT_EQ(ms, 1000);
    NoteDraws();
    if (!log.empty() && log.back() == 'I') {
        queue.insert(queue.end(), script.inStartPause.begin(), script.inStartPause.end());
        script.inStartPause.clear();
    }
    log += 'S';
    ++sleeps;
}

void FakePaint(int, int, int)
{
    queue.insert(queue.end(), script.atFirstPaint.begin(), script.atFirstPaint.end());
    script.atFirstPaint.clear();
}

class RunLoop : public ::testing::Test {
protected:
    // A fresh simulation served by the fake host.
    void SetUp() override
    {
        simulation = std::make_unique<Simulation>();
        run = simulation.get();
        run->Host = HostServices{FakePump, FakeSleep, FakePaint};
        script = Script{};
        queue.clear();
        log.clear();
        loggedPosition = run->Random.RandomPosition;
        pumps = sleeps = 0;
    }

    void TearDown() override { run = nullptr; }

    // Presses Start, as the idle window's event loop would, and returns the log.
    static std::string Start(Script s)
    {
        script = std::move(s);
        log.clear();
        pumps = 0;
        StartRun(*run);
        NoteDraws();
        return log;
    }

    std::unique_ptr<Simulation> simulation;
};

std::function<void(int)> ClickAt(std::vector<std::pair<int, Click>> plan)
{
    return [plan](int pump) {
        for (const auto& [at, click] : plan)
            if (at == pump)
                queue.push_back(click);
    };
}

TEST_F(RunLoop, StopContinuePausesAndResumesAndExitEnds)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, Click>> plan;
        std::string log;
    };
    const Case cases[] = {
        {"pause, resume, exit",
         {{2, StopContinueClick}, {3, StopContinueClick}, {4, ExitClick}},
         "ISPWPSPWP"},
        {"two clicks between sweeps keep it running",
         {{2, StopContinueClick}, {2, StopContinueClick}, {3, ExitClick}},
         "ISPWPWP"},
        {"exit while paused ends at the next iteration",
         {{2, StopContinueClick}, {4, ExitClick}},
         "ISPWPSPSP"},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(Start({ClickAt(c.plan), {}, {}}), c.log) << c.name;
        EXPECT_EQ(run->ExitFlag, 1);
    }
}

TEST_F(RunLoop, ClicksDuringTheStartSequenceWaitForTheFirstPump)
{
    struct Case {
        std::vector<Click> clicks;
        std::string log;
        int iteration;
    };
    // A Start click begins a nested run at once; the script ends that one.
    const Case cases[] = {
        {{StopContinueClick}, "ISPSP", 2},
        {{ExitClick}, "ISP", 1},
        {{StartClick}, "ISPISP", 1},
    };
    for (const bool inPause : {false, true}) {
        for (const Case& c : cases) {
            SetUp();
            Script s{ClickAt({{2, ExitClick}}), {}, {}};
            (inPause ? s.inStartPause : s.atFirstPaint) = c.clicks;
            EXPECT_EQ(Start(s), c.log) << (inPause ? "in the pause" : "while painting");
            EXPECT_EQ(run->Iteration, c.iteration);
        }
    }
}

TEST_F(RunLoop, RunPausedThroughoutMakesExactly500000Iterations)
{
    const std::string out = Start({ClickAt({{1, StopContinueClick}}), {}, {}});
    EXPECT_EQ(pumps, RunIterations);
    EXPECT_EQ(sleeps, RunIterations + 1);
    EXPECT_EQ(out.size(), 2u + 2u * RunIterations);
    EXPECT_EQ(out.substr(0, 6), "ISPSPS");
    EXPECT_EQ(out.find('W'), std::string::npos);
    EXPECT_EQ(run->Iteration, RunIterations + 1);
    EXPECT_EQ(run->Random.RandomPosition, 360000u);
}

TEST_F(RunLoop, NestedStartSharesTheIterationCounter)
{
    // The outer run sweeps once; at its second pump Start is clicked. The
    // nested run pauses at once and resumes in its last iteration, so it ends
    // after its 500000th iteration; the outer run then finishes its current
    // iteration with one more sweep and stops.
    const std::string out = Start({[](int pump) {
                                       if (pump == 2)
                                           queue.push_back(StartClick);
                                       if (pump == 3 || run->Iteration == RunIterations)
                                           queue.push_back(StopContinueClick);
                                   },
                                   {},
                                   {}});
    EXPECT_EQ(out.substr(0, 10), "ISPWPISPSP");
    EXPECT_EQ(out.substr(out.size() - 5), "PSPWW");
    EXPECT_EQ(pumps, 2 + RunIterations);
    EXPECT_EQ(run->Iteration, RunIterations + 2);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'W'), 3);
}

TEST_F(RunLoop, NestedRunEndedByExitEndsTheOuterRun)
{
    EXPECT_EQ(Start({ClickAt({{2, StartClick}, {4, ExitClick}}), {}, {}}), "ISPWPISPWP");
}

TEST_F(RunLoop, ClicksBeforeTheFirstStartHaveNoLastingEffect)
{
    for (const Click click : {StopContinueClick, ExitClick}) {
        SetUp();
        click == ExitClick ? RequestExit(*run) : ToggleRun(*run);
        EXPECT_EQ(Start({ClickAt({{3, ExitClick}}), {}, {}}), "ISPWPWP");
    }
}

TEST_F(RunLoop, StartAfterAnExitRunsAgain)
{
    EXPECT_EQ(Start({ClickAt({{2, ExitClick}}), {}, {}}), "ISPWP");
    EXPECT_EQ(run->ExitFlag, 1);
    EXPECT_EQ(Start({ClickAt({{3, ExitClick}}), {}, {}}), "ISPWPWP");
}

TEST_F(RunLoop, PaintThatThrowsEndsTheRun)
{
    run->Host.DrawCell = [](int, int, int) {
        if (run->RunFlag == 1)
            throw std::runtime_error("paint failed");
    };
    EXPECT_THROW(Start({}), std::runtime_error);
    EXPECT_EQ(run->Iteration, 1);
    EXPECT_EQ(run->RunFlag, 1);
    EXPECT_EQ(run->ExitFlag, 0);
    EXPECT_EQ(pumps, 1);
}

}  // namespace
