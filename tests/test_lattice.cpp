#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "CoreState.h"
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
    EXPECT_EQ((std::vector<int>{Lattice[0][0], Lattice[0][1], Lattice[0][2], Lattice[0][3],
                                Lattice[0][4]}),
              (std::vector<int>{0, 0, 0, 1, 1}));
    int ones = 0;
    int visibleOnes = 0;
    for (int x = 0; x < LatticeSize; ++x) {
        for (int y = 0; y < LatticeSize; ++y) {
            ASSERT_TRUE(Lattice[x][y] == 0 || Lattice[x][y] == 1);
            ones += Lattice[x][y];
            if (x < ViewSize && y < ViewSize)
                visibleOnes += Lattice[x][y];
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
        ASSERT_EQ(p.strategy, Lattice[p.x][p.y]);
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
                    wrong += Lattice[x][y] != expected;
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

}  // namespace
