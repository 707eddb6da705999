// The pairwise comparison rule on the exact engine: its sweep against the
// update written plainly (bench/LiteralFermi), lattice and generator after
// every sweep, for several games, noises (zero included) and sides, from the
// records and from the bands alone, on each sweep path; and its counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ExactEngine.h"
#include "FermiRule.h"
#include "LiteralFermi.h"
#include "SweepPathEnvironment.h"

namespace {

using FermiSweep = PathTest;

struct Case {
    const char* name;
    int side;
    GameParameters game;
    StartRule start;
    int sweeps;
    int recordSideLimit;
};

TEST_F(FermiSweep, MatchesTheLiteralUpdate)
{
    const Case cases[] = {
        {"the window's game", 32, {2593, 0.2, 0.5, -0.5}, {}, 30, DefaultRecordSideLimit},
        {"weak prisoner's dilemma", 97, {7, 0.1, 1.02, 0.0}, {}, 12, DefaultRecordSideLimit},
        {"sums that round by order", 24, {3, 0.35, 0.37, -0.91}, {StartKind::Density, 0.3, nullptr}, 20,
         DefaultRecordSideLimit},
        {"zero noise", 16, {11, 0.0, 0.5, -0.5}, {}, 40, DefaultRecordSideLimit},
        {"zero noise, g = 0 never", 40, {5, 0.0, 1.05, 0.0}, {}, 15, DefaultRecordSideLimit},
        {"high noise", 21, {9, 50.0, 0.2, 1.3}, {}, 10, DefaultRecordSideLimit},
        {"from the bands alone", 33, {13, 0.25, 0.6, -0.4}, {}, 15, 0},
        {"a side whose records are not kept", 1030, {17, 0.3, 0.5, -0.5}, {}, 2, DefaultRecordSideLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSetup setup;
        setup.rule = RuleKind::Fermi;
        setup.side = c.side;
        setup.parameters = c.game;
        setup.settings.sweep.recordSideLimit = c.recordSideLimit;
        ExactEngine engine(setup);
        engine.Start(c.start);
        LiteralFermi literal;
        StartLiteralFermi(literal, c.side, c.game, c.start, LiteralFermi::Exact);
        const auto sites = static_cast<std::size_t>(c.side) * static_cast<std::size_t>(c.side);
        std::vector<std::uint8_t> lattice(sites);
        const std::vector<std::uint8_t> start = literal.sites;
        for (int sweep = 0; sweep <= c.sweeps; ++sweep) {
            if (sweep > 0) {
                engine.Advance(1);
                LiteralFermiSweep(literal);
            }
            CopyStrategies(engine.Sites(), lattice.data());
            ASSERT_EQ(lattice, literal.sites) << "sweep " << sweep;
            // Four draws an update, every update.
            ASSERT_EQ(engine.Core().Random.RandomPosition, static_cast<std::uint32_t>(sites * (1 + 4 * sweep)));
        }
        // The lattice moved, so the comparison compared a run.
        EXPECT_NE(lattice, start);
    }
}

// Each count is that of the payoff difference, and the two directions of an
// unlike pair accept in all: W(g) + W(-g) = 1 up to the rounding of each up
// to a whole count (exactly at zero noise, where W(0) = 1/2).
TEST(FermiRuleCounts, AreThoseOfTheDifferenceAndComplementEachOther)
{
    for (const GameParameters game : {GameParameters{1, 0.2, 0.5, -0.5}, GameParameters{1, 0.1, 1.04, 0.0},
                                      GameParameters{1, 0.0, 0.5, -0.5}, GameParameters{1, 0.0, 1.05, 0.0}}) {
        SCOPED_TRACE("K " + std::to_string(game.K) + " T " + std::to_string(game.T));
        FermiRule rule;
        DeriveFermiRule(rule, game);
        for (int own = 0; own < 2; ++own) {
            for (int mine = 0; mine < 16; ++mine) {
                for (int theirs = 0; theirs < 16; ++theirs) {
                    const double g = FermiPayoff(rule, 1 - own, theirs) - FermiPayoff(rule, own, mine);
                    const std::uint32_t count = rule.Count[own << 4 | mine][theirs];
                    ASSERT_EQ(count, AcceptCountFor(rule.InverseNoise, rule.ZeroNoise, g));
                    // The same pair seen from the other site: its own
                    // neighbours are `theirs`, the other's `mine`.
                    const std::uint64_t back = rule.Count[(1 - own) << 4 | theirs][mine];
                    if (game.K == 0.0)
                        ASSERT_EQ(count + back, 2147483648u);
                    else
                        ASSERT_TRUE(count + back == 2147483648u || count + back == 2147483649u) << count + back;
                }
            }
        }
    }
}

}  // namespace
