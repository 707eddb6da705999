#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CoreState.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"

namespace {

TEST(Lattice, NeighbourTablesWrapAround)
{
    ResetCoreState();
    BuildNeighbourTables();
    EXPECT_EQ(RightOf[599], 0);
    EXPECT_EQ(LeftOf[0], 599);
    EXPECT_EQ(RightOf[0], 1);
    EXPECT_EQ(LeftOf[599], 598);
    for (int i = 1; i < 599; ++i) {
        ASSERT_EQ(RightOf[i], i + 1);
        ASSERT_EQ(LeftOf[i], i - 1);
    }
    // Neighbours of (0, 0) in update order.
    const std::vector<std::pair<int, int>> neighbours = {
        {RightOf[0], 0}, {0, RightOf[0]}, {LeftOf[0], 0}, {0, LeftOf[0]}};
    EXPECT_EQ(neighbours, (std::vector<std::pair<int, int>>{{1, 0}, {0, 1}, {599, 0}, {0, 599}}));
}

struct Paint {
    int x, y, strategy;
};
std::vector<Paint> painted;

TEST(Lattice, InitialConfigurationOfTheFirstRun)
{
    ResetCoreState();
    SeedRandom(2593);
    BuildNeighbourTables();
    painted.clear();
    InitialConfiguration([](int x, int y, int s) { painted.push_back({x, y, s}); });

    EXPECT_EQ(RandomPosition, 360000u);
    EXPECT_EQ((std::vector<int>{StrategyAt(0, 0), StrategyAt(0, 1), StrategyAt(0, 2), StrategyAt(0, 3),
                                StrategyAt(0, 4)}),
              (std::vector<int>{0, 0, 0, 1, 1}));
    int ones = 0;
    int visibleOnes = 0;
    for (int x = 0; x < LatticeSize; ++x) {
        for (int y = 0; y < LatticeSize; ++y) {
            ones += StrategyAt(x, y);
            if (x < ViewSize && y < ViewSize)
                visibleOnes += StrategyAt(x, y);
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
        ASSERT_EQ(p.strategy, StrategyAt(p.x, p.y));
    }
    EXPECT_TRUE(LatticeRewritten);
}

TEST(Lattice, EveryStartMakesTheSameDrawsOnAnySide)
{
    for (const int side : {8, 13, 600}) {
        SCOPED_TRACE("side " + std::to_string(side));
        // The draws of a random start, replayed here one per site.
        ResetCoreState();
        SizeLattice(side);
        SeedRandom(2593);
        RandomPosition = 77;
        std::vector<std::int32_t> draws;
        for (int i = 0; i < side * side; ++i)
            draws.push_back(NextRandom());
        const std::vector<std::int32_t> tableAfter(std::begin(RandomTable), std::end(RandomTable));

        std::vector<std::uint8_t> pattern(static_cast<std::size_t>(side * side));
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>(i % 7 == 0);
        const StartRule rules[] = {{}, {StartKind::Density, 0.3, nullptr}, {StartKind::Density, 1.0, nullptr},
                                   {StartKind::Pattern, 0.5, pattern.data()}};
        for (const StartRule& rule : rules) {
            SeedRandom(2593);
            RandomPosition = 77;
            BuildNeighbourTables();
            InitialStart = rule;
            painted.clear();
            InitialConfiguration([](int x, int y, int s) { painted.push_back({x, y, s}); });
            EXPECT_EQ(RandomPosition, 77u + static_cast<std::uint32_t>(side * side));
            EXPECT_TRUE(std::vector<std::int32_t>(std::begin(RandomTable), std::end(RandomTable)) == tableAfter);
            int wrong = 0;
            for (int x = 0; x < side; ++x) {
                for (int y = 0; y < side; ++y) {
                    const std::size_t i = static_cast<std::size_t>(x * side + y);
                    const int expected = rule.kind == StartKind::Random    ? draws[i] % 2
                                         : rule.kind == StartKind::Pattern ? pattern[i]
                                                                           : draws[i] * 0x1p-31 < rule.density;
                    wrong += StrategyAt(x, y) != expected;
                }
            }
            EXPECT_EQ(wrong, 0);
            const int view = std::min(side, ViewSize);
            EXPECT_EQ(painted.size(), static_cast<std::size_t>(view * view));
        }
    }
    ResetCoreState();
}

TEST(Lattice, NeighbourTablesWrapOnEverySide)
{
    for (const int side : {MinLatticeSize, 8, 97, MaxLatticeSize}) {
        ResetCoreState();
        SizeLattice(side);
        BuildNeighbourTables();
        EXPECT_EQ(LatticeSize, side);
        EXPECT_EQ(SiteCount, side * side);
        for (int i = 0; i < side; ++i) {
            ASSERT_EQ(RightOf[i], (i + 1) % side);
            ASSERT_EQ(LeftOf[i], (i + side - 1) % side);
        }
    }
    ResetCoreState();
}

// The record of site (x, y) as its neighbours' strategies make it, taken
// from one byte a site.
int LiteralRecord(const std::vector<std::uint8_t>& s, int x, int y)
{
    const int side = LatticeSize;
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
        ResetCoreState();
        SizeLattice(side);
        std::vector<std::uint8_t> in(static_cast<std::size_t>(side * side));
        for (auto& s : in)
            s = static_cast<std::uint8_t>(random() & 0xff);  // only bit 0 counts
        LoadStrategies(in.data());
        EXPECT_TRUE(LatticeRewritten);
        std::vector<std::uint8_t> out(in.size(), 9);
        CopyStrategies(out.data());
        int wrong = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            wrong += out[i] != (in[i] & 1) || StrategyAt(static_cast<int>(i) / side, static_cast<int>(i) % side) != out[i];
        EXPECT_EQ(wrong, 0);
        // Any stretch of sites, across rows, and none.
        for (const auto& [first, count] : {std::pair{0, 0}, {side - 1, 2}, {1, side * side - 2}, {side * side - 3, 3}}) {
            std::vector<std::uint8_t> part(static_cast<std::size_t>(count) + 1, 9);
            CopyStrategies(part.data(), first, count);
            EXPECT_TRUE(std::equal(part.begin(), part.end() - 1, out.begin() + first)) << first << " " << count;
            EXPECT_EQ(part.back(), 9);
        }
    }
    ResetCoreState();
}

// Every site's record read from the bands (its band kind) is the one its
// neighbours make, after the copies are completed and after every change
// of a site, on the edges of the lattice and of the bands and inside.
TEST(Lattice, TheBandsGiveEverySiteItsRecordAsSitesChange)
{
    std::mt19937 random(2593);
    for (const int side : BandSides) {
        SCOPED_TRACE("side " + std::to_string(side));
        ResetCoreState();
        SizeLattice(side);
        std::vector<std::uint8_t> s(static_cast<std::size_t>(side * side));
        for (auto& v : s)
            v = static_cast<std::uint8_t>(random() & 1);
        LoadStrategies(s.data());
        CompleteBandCopies();
        const auto expectRecords = [&](const char* when) {
            int wrong = 0;
            for (int x = 0; x < side; ++x)
                for (int y = 0; y < side; ++y)
                    wrong += RecordKindOfBandKind(BandKind(x, y)) != LiteralRecord(s, x, y);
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
                FlipStrategy(x, y);
                s[at] ^= 1;
            } else {
                s[at] = static_cast<std::uint8_t>(random() & 1);
                SetStrategy(x, y, s[at]);
            }
            ASSERT_EQ(StrategyAt(x, y), s[at]);
            if (i % 97 == 0 || i == changes - 1)
                expectRecords("after changes");
        }
        EXPECT_GT(edges, changes / 2 - 1);
    }
    ResetCoreState();
}

}  // namespace
