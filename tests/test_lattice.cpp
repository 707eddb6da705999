#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CoreState.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"

namespace {

// A lattice of side `side`, every site 0, with its neighbour tables.
Lattice SizedLattice(int side)
{
    Lattice lattice;
    SizeLattice(lattice, side);
    BuildNeighbourTables(lattice);
    return lattice;
}

TEST(Lattice, NeighbourTablesWrapAround)
{
    const Lattice lattice = SizedLattice(WindowLatticeSize);
    const std::vector<std::int32_t>& right = lattice.RightOf;
    const std::vector<std::int32_t>& left = lattice.LeftOf;
    EXPECT_EQ(right[599], 0);
    EXPECT_EQ(left[0], 599);
    EXPECT_EQ(right[0], 1);
    EXPECT_EQ(left[599], 598);
    for (std::size_t i = 1; i < 599; ++i) {
        ASSERT_EQ(right[i], static_cast<int>(i) + 1);
        ASSERT_EQ(left[i], static_cast<int>(i) - 1);
    }
    // Neighbours of (0, 0) in update order.
    const std::vector<std::pair<int, int>> neighbours = {
        {right[0], 0}, {0, right[0]}, {left[0], 0}, {0, left[0]}};
    EXPECT_EQ(neighbours, (std::vector<std::pair<int, int>>{{1, 0}, {0, 1}, {599, 0}, {0, 599}}));
}

struct Paint {
    int x, y, strategy;
};
std::vector<Paint> painted;

TEST(Lattice, InitialConfigurationOfTheFirstRun)
{
    // The start of the first run of a process: seeded with the window's seed,
    // the tables built, the random start painted through the host.
    const auto sim = std::make_unique<Simulation>();
    RebuildSiteRecords(*sim);  // the records current, so that the start must mark them stale
    sim->Host.DrawCell = [](int x, int y, int s) { painted.push_back({x, y, s}); };
    painted.clear();
    MakeStart(*sim);
    const Lattice& lattice = sim->Lattice;

    EXPECT_EQ(sim->Random.RandomPosition, 360000u);
    EXPECT_EQ((std::vector<int>{StrategyAt(lattice, 0, 0), StrategyAt(lattice, 0, 1), StrategyAt(lattice, 0, 2),
                                StrategyAt(lattice, 0, 3), StrategyAt(lattice, 0, 4)}),
              (std::vector<int>{0, 0, 0, 1, 1}));
    int ones = 0;
    int visibleOnes = 0;
    for (int x = 0; x < lattice.Size; ++x) {
        for (int y = 0; y < lattice.Size; ++y) {
            ones += StrategyAt(lattice, x, y);
            if (x < ViewSize && y < ViewSize)
                visibleOnes += StrategyAt(lattice, x, y);
        }
    }
    EXPECT_EQ(ones, 180202);
    EXPECT_EQ(visibleOnes, 20126);

    // Exactly the visible sites are painted, once each, x outer and y inner,
    // each with the strategy it was given.
    ASSERT_EQ(painted.size(), 40000u);
    for (std::size_t i = 0; i < painted.size(); ++i) {
        const Paint& p = painted[i];
        ASSERT_EQ(p.x, static_cast<int>(i) / ViewSize);
        ASSERT_EQ(p.y, static_cast<int>(i) % ViewSize);
        ASSERT_EQ(p.strategy, StrategyAt(lattice, p.x, p.y));
    }
    EXPECT_TRUE(sim->Records.Stale);
}

TEST(Lattice, EveryStartMakesTheSameDrawsOnAnySide)
{
    for (const int side : {8, 13, 600}) {
        SCOPED_TRACE("side " + std::to_string(side));
        // The draws of a random start, replayed here one per site.
        const auto random = std::make_unique<ShiftRegisterRandom>();
        SeedRandom(*random, 2593);
        random->RandomPosition = 77;
        std::vector<std::int32_t> draws;
        for (int i = 0; i < side * side; ++i)
            draws.push_back(NextRandom(*random));
        const std::vector<std::int32_t> tableAfter(std::begin(random->RandomTable), std::end(random->RandomTable));

        std::vector<std::uint8_t> pattern(static_cast<std::size_t>(side * side));
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>(i % 7 == 0);
        const StartRule rules[] = {{}, {StartKind::Density, 0.3, nullptr}, {StartKind::Density, 1.0, nullptr},
                                   {StartKind::Pattern, 0.5, pattern.data()}};
        for (const StartRule& rule : rules) {
            SeedRandom(*random, 2593);
            random->RandomPosition = 77;
            Lattice lattice = SizedLattice(side);
            painted.clear();
            InitialConfiguration(lattice, *random, rule, [](int x, int y, int s) { painted.push_back({x, y, s}); });
            EXPECT_EQ(random->RandomPosition, 77u + static_cast<std::uint32_t>(side * side));
            EXPECT_TRUE(std::vector<std::int32_t>(std::begin(random->RandomTable), std::end(random->RandomTable)) ==
                        tableAfter);
            int wrong = 0;
            for (int x = 0; x < side; ++x) {
                for (int y = 0; y < side; ++y) {
                    const std::size_t i = static_cast<std::size_t>(x * side + y);
                    const int expected = rule.kind == StartKind::Random    ? draws[i] % 2
                                         : rule.kind == StartKind::Pattern ? pattern[i]
                                                                           : draws[i] * 0x1p-31 < rule.density;
                    wrong += StrategyAt(lattice, x, y) != expected;
                }
            }
            EXPECT_EQ(wrong, 0);
            const int view = std::min(side, ViewSize);
            EXPECT_EQ(painted.size(), static_cast<std::size_t>(view * view));
        }
    }
}

TEST(Lattice, NeighbourTablesWrapOnEverySide)
{
    for (const int side : {MinLatticeSize, 8, 97, MaxLatticeSize}) {
        const Lattice lattice = SizedLattice(side);
        EXPECT_EQ(lattice.Size, side);
        EXPECT_EQ(lattice.SiteCount, side * side);
        ASSERT_EQ(lattice.RightOf.size(), static_cast<std::size_t>(side));
        ASSERT_EQ(lattice.LeftOf.size(), static_cast<std::size_t>(side));
        for (int i = 0; i < side; ++i) {
            ASSERT_EQ(lattice.RightOf[static_cast<std::size_t>(i)], (i + 1) % side);
            ASSERT_EQ(lattice.LeftOf[static_cast<std::size_t>(i)], (i + side - 1) % side);
        }
    }
}

// The record of site (x, y) as its neighbours' strategies make it, taken
// from one byte a site.
int LiteralRecord(const std::vector<std::uint8_t>& s, int side, int x, int y)
{
    const auto at = [&](int i, int j) { return s[static_cast<std::size_t>((i + side) % side * side + (j + side) % side)]; };
    return at(x + 1, y) | at(x, y + 1) << 1 | at(x - 1, y) << 2 | at(x, y - 1) << 3 | at(x, y) << RecordOwnBit |
           (x + y) % 2 << RecordParityBit;
}

// Sides of every kind for the bands of six rows: one band (with rows
// repeated in it), a last band of one row, of five, whole bands, odd and
// larger sides.
constexpr int BandSides[] = {2, 3, 5, 6, 7, 8, 11, 12, 13, 17, 18, 97, 600};

TEST(Lattice, StrategiesLoadedAreCopiedOutAgain)
{
    std::mt19937 random(7);
    for (const int side : BandSides) {
        SCOPED_TRACE("side " + std::to_string(side));
        Lattice lattice = SizedLattice(side);
        std::vector<std::uint8_t> in(static_cast<std::size_t>(side * side));
        for (auto& s : in)
            s = static_cast<std::uint8_t>(random() & 0xff);  // only bit 0 counts
        LoadStrategies(lattice, in.data());
        std::vector<std::uint8_t> out(in.size(), 9);
        CopyStrategies(lattice, out.data());
        int wrong = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            wrong += out[i] != (in[i] & 1) ||
                     StrategyAt(lattice, static_cast<int>(i) / side, static_cast<int>(i) % side) != out[i];
        EXPECT_EQ(wrong, 0);
        // Any stretch of sites, across rows, and none.
        for (const auto& [first, count] : {std::pair{0, 0}, {side - 1, 2}, {1, side * side - 2}, {side * side - 3, 3}}) {
            std::vector<std::uint8_t> part(static_cast<std::size_t>(count) + 1, 9);
            CopyStrategies(lattice, part.data(), first, count);
            EXPECT_TRUE(std::equal(part.begin(), part.end() - 1, out.begin() + first)) << first << " " << count;
            EXPECT_EQ(part.back(), 9);
        }
    }
}

// The 1s and the unlike pairs counted from the bands are those of the
// sites, on every side of bands whole and cut short, for lattices of a few
// densities and as single sites change (a count that took a copy for a
// primary bit, or missed the pair across a band's last row or the wrap,
// would part from the recount).
TEST(Lattice, OnesAndUnlikePairsAreCountedFromTheBands)
{
    std::mt19937 random(11);
    for (const int side : BandSides) {
        SCOPED_TRACE("side " + std::to_string(side));
        Lattice lattice = SizedLattice(side);
        std::vector<std::uint8_t> sites(static_cast<std::size_t>(side * side));
        const auto recount = [&] {
            int ones = 0, pairs = 0;
            for (int x = 0; x < side; ++x)
                for (int y = 0; y < side; ++y) {
                    const int own = sites[static_cast<std::size_t>(x * side + y)];
                    ones += own;
                    pairs += (own != sites[static_cast<std::size_t>((x + 1) % side * side + y)]) +
                             (own != sites[static_cast<std::size_t>(x * side + (y + 1) % side)]);
                }
            EXPECT_EQ(CountOnes(lattice), ones);
            EXPECT_EQ(CountUnlikePairs(lattice), pairs);
        };
        for (const unsigned density : {0u, 1u, 50u, 99u, 100u}) {
            for (auto& s : sites)
                s = random() % 100 < density;
            LoadStrategies(lattice, sites.data());
            recount();
            for (int i = 0; i < 8; ++i) {
                const int x = static_cast<int>(random() % static_cast<unsigned>(side));
                const int y = static_cast<int>(random() % static_cast<unsigned>(side));
                sites[static_cast<std::size_t>(x * side + y)] ^= 1;
                FlipStrategy(lattice, x, y);
                recount();
            }
        }
    }
}

// Every site's record read from the bands (its band kind) is the one its
// neighbours make, after the copies are completed and after every change
// of a site, on the edges of the lattice and of the bands and inside.
TEST(Lattice, TheBandsGiveEverySiteItsRecordAsSitesChange)
{
    std::mt19937 random(2593);
    for (const int side : BandSides) {
        SCOPED_TRACE("side " + std::to_string(side));
        Lattice lattice = SizedLattice(side);
        std::vector<std::uint8_t> s(static_cast<std::size_t>(side * side));
        for (auto& v : s)
            v = static_cast<std::uint8_t>(random() & 1);
        LoadStrategies(lattice, s.data());
        CompleteBandCopies(lattice);
        const auto expectRecords = [&](const char* when) {
            int wrong = 0;
            for (int x = 0; x < side; ++x)
                for (int y = 0; y < side; ++y)
                    wrong += RecordKindOfBandKind(BandKind(lattice, x, y)) != LiteralRecord(s, side, x, y);
            EXPECT_EQ(wrong, 0) << when;
        };
        expectRecords("after the copies were completed");
        const int changes = std::min(4 * side * side, 2000);
        int edges = 0;
        for (int i = 0; i < changes; ++i) {
            // Half of the changes on the edges of the lattice.
            int x = static_cast<int>(random() % static_cast<unsigned>(side));
            int y = static_cast<int>(random() % static_cast<unsigned>(side));
            if (i % 2 == 0)
                (i % 4 == 0 ? x : y) = i % 8 < 4 ? 0 : side - 1;
            edges += x == 0 || y == 0 || x == side - 1 || y == side - 1;
            const std::size_t at = static_cast<std::size_t>(x * side + y);
            if (i % 3 == 0) {
                FlipStrategy(lattice, x, y);
                s[at] ^= 1;
            } else {
                s[at] = static_cast<std::uint8_t>(random() & 1);
                SetStrategy(lattice, x, y, s[at]);
            }
            ASSERT_EQ(StrategyAt(lattice, x, y), s[at]);
            if (i % 97 == 0 || i == changes - 1)
                expectRecords("after changes");
        }
        EXPECT_GT(edges, changes / 2 - 1);
    }
}

}  // namespace
