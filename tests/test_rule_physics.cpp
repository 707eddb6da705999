// What the rules do, as the field knows them, on small lattices with fixed
// seeds: the weak prisoner's dilemma under pairwise comparison, cooperators
// surviving below the critical temptation and dying out above it; the
// zero-noise quench of the coordination game under Glauber, ending in a
// straight stripe in about a third of the runs, on both engines; pairwise
// comparison selecting the payoff-dominant strategy, which Glauber does not;
// and a uniform lattice that pairwise comparison never changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine.h"

namespace {

std::unique_ptr<Engine> Started(EngineKind engine, RuleKind rule, int side, const GameParameters& game,
                                const StartRule& start = {})
{
    EngineSetup setup;
    setup.engine = engine;
    setup.rule = rule;
    setup.side = side;
    setup.parameters = game;
    std::unique_ptr<Engine> made = MakeEngine(setup);
    made->Start(start);
    return made;
}

std::vector<std::uint8_t> Copy(const Engine& engine)
{
    std::vector<std::uint8_t> sites(static_cast<std::size_t>(engine.Sites().SiteCount));
    CopyStrategies(engine.Sites(), sites.data());
    return sites;
}

// The weak prisoner's dilemma (T = b, S = 0; strategy 1 cooperates) under
// pairwise comparison at K = 0.1, whose critical temptation is about 1.036:
// at b = 1.02 cooperators hold a third or more of a 32 x 32 lattice after
// 1000 sweeps in every seed, at b = 1.05 they have died out in every seed
// (by sweep 600 at the latest here). A rule that imitated without comparing
// payoffs, or compared them the wrong way round, keeps cooperators at 1.05
// or loses them at 1.02.
TEST(RulePhysics, CooperatorsSurviveBelowTheCriticalTemptationAndDieOutAbove)
{
    for (const int seed : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto below = Started(EngineKind::Exact, RuleKind::Fermi, 32, {seed, 0.1, 1.02, 0.0});
        below->Advance(1000);
        EXPECT_GT(below->Ones(), 1024 / 4);
        const auto above = Started(EngineKind::Exact, RuleKind::Fermi, 32, {seed, 0.1, 1.05, 0.0});
        above->Advance(1000);
        EXPECT_EQ(above->Ones(), 0);
    }
}

// Whether a lattice is a straight stripe: not uniform, and each site the
// same as all others of its row, or all others of its column.
bool StraightStripe(const std::vector<std::uint8_t>& sites, int side)
{
    bool rows = true, columns = true, uniform = true;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y) {
            const std::uint8_t s = sites[static_cast<std::size_t>(x * side + y)];
            rows = rows && s == sites[static_cast<std::size_t>(x * side)];
            columns = columns && s == sites[static_cast<std::size_t>(y)];
            uniform = uniform && s == sites[0];
        }
    return !uniform && (rows || columns);
}

// The zero-noise Glauber quench of the window's coordination game (the
// kinetic Ising model at zero temperature) from the random start on a
// 16 x 16 torus: every run freezes by sweep 1000, in consensus or in a
// straight stripe, which no site gains by leaving; stripes come in about a
// third of the runs (31.8% with a standard error of 4.7 over 100 seeds).
// The rejection-free engine reaches the last sweep at once from a stripe.
// A zero-noise limit that never takes a change of no gain (W(0) = 0 instead
// of 1/2) shows here: runs freeze early in rough domains, neither consensus
// nor a straight stripe.
TEST(RulePhysics, TheZeroNoiseQuenchEndsInAStraightStripeInAboutAThirdOfTheRuns)
{
    for (const EngineKind kind : {EngineKind::Exact, EngineKind::RejectionFree}) {
        SCOPED_TRACE(EngineName(kind));
        int stripes = 0, consensus = 0;
        for (int seed = 1; seed <= 100; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            const auto engine = Started(kind, RuleKind::Glauber, 16, {seed, 0.0, 0.5, -0.5});
            engine->Advance(1000);
            const std::vector<std::uint8_t> settled = Copy(*engine);
            const int ones = engine->Ones();
            if (ones == 0 || ones == 256) {
                ++consensus;
                continue;
            }
            ASSERT_TRUE(StraightStripe(settled, 16));
            ++stripes;
            engine->Advance(kind == EngineKind::RejectionFree ? 2147483647 - 1000 : 100);
            ASSERT_EQ(Copy(*engine), settled) << "a stripe moved";
        }
        EXPECT_EQ(stripes + consensus, 100);
        EXPECT_GE(stripes, 20);
        EXPECT_LE(stripes, 45);
    }
}

// In the window's coordination game (R = 1 > P = 0, T = 0.5, S = -0.5, no
// strategy risk-dominant) pairwise comparison selects the payoff-dominant
// strategy 1: from the random start it takes the whole 32 x 32 lattice
// within 300 sweeps in every seed (by sweep 80 at the latest here). Glauber
// coarsens from the same starts without that preference: by sweep 300 some
// runs have gone to 0, and fewer than half to 1.
TEST(RulePhysics, PairwiseComparisonSelectsThePayoffDominantStrategy)
{
    int toZero = 0, toOne = 0;
    for (int seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto fermi = Started(EngineKind::Exact, RuleKind::Fermi, 32, {seed, 0.2, 0.5, -0.5});
        fermi->Advance(300);
        EXPECT_EQ(fermi->Ones(), 1024);
        const auto glauber = Started(EngineKind::Exact, RuleKind::Glauber, 32, {seed, 0.2, 0.5, -0.5});
        glauber->Advance(300);
        toZero += glauber->Ones() == 0;
        toOne += glauber->Ones() == 1024;
    }
    EXPECT_GE(toZero, 1);
    EXPECT_LT(toOne, 5);
}

// Under pairwise comparison a site only ever takes a neighbour's strategy,
// so a uniform lattice never changes, at any noise.
TEST(RulePhysics, PairwiseComparisonNeverChangesAUniformLattice)
{
    for (const double k : {0.0, 0.05, 1.0, 100.0}) {
        for (const double density : {0.0, 1.0}) {
            SCOPED_TRACE("K " + std::to_string(k) + " density " + std::to_string(density));
            const auto engine = Started(EngineKind::Exact, RuleKind::Fermi, 24, {7, k, 1.3, -0.7},
                                        {StartKind::Density, density, nullptr});
            const std::vector<std::uint8_t> start = Copy(*engine);
            engine->Advance(200);
            EXPECT_EQ(Copy(*engine), start);
        }
    }
}

}  // namespace
