#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "CoreState.h"
#include "Lattice.h"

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

}  // namespace
