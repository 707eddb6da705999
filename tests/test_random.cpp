#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CoreState.h"
#include "Random.h"

namespace {

std::vector<std::int32_t> Draws(int count)
{
    std::vector<std::int32_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(NextRandom());
    return out;
}

TEST(Random, SeedingFillsTableByParkMiller)
{
    ResetCoreState();
    SeedRandom(2593);
    EXPECT_EQ(RandomTable[0], 43580551);
    EXPECT_EQ(RandomTable[1], 166397030);
    for (int i = 1; i < RandomTableSize; ++i)
        ASSERT_EQ(RandomTable[i], static_cast<std::int64_t>(RandomTable[i - 1]) * 16807 % 2147483647);
    EXPECT_EQ(RandomPosition, 0u);
}

TEST(Random, FirstDrawsOfAProcess)
{
    ResetCoreState();
    SeedRandom(2593);
    const std::int32_t t15914 = RandomTable[15914], t14799 = RandomTable[14799];
    const std::int32_t t9397 = RandomTable[9397], t6696 = RandomTable[6696];
    const auto draws = Draws(5);
    EXPECT_EQ(draws, (std::vector<std::int32_t>{1410465904, 119687804, 1223888154, 683885211,
                                                1330009053}));
    EXPECT_EQ(draws[0], t15914 ^ t14799 ^ t9397 ^ t6696);
    EXPECT_EQ(RandomPosition, 5u);
    EXPECT_EQ(RandomTable[1], draws[0]);
}

TEST(Random, ReseedingKeepsThePosition)
{
    ResetCoreState();
    SeedRandom(2593);
    const auto first = Draws(100);

    struct Case {
        std::uint32_t position;
        bool repeatsFirstRun;
    };
    for (const Case c : {Case{16384, true}, Case{360000, false}, Case{3 * 16384, true},
                         Case{16385, false}}) {
        SeedRandom(2593);
        RandomPosition = c.position;
        const auto again = Draws(100);
        EXPECT_EQ(RandomPosition, c.position + 100);
        EXPECT_EQ(again == first, c.repeatsFirstRun) << "position " << c.position;
    }
}

TEST(Random, PositionWrapsThrough2To31And2To32WithoutAJump)
{
    // Only the low 14 bits of the position matter, and 2^32 is a multiple of
    // the table size, so a stream crossing 2^31 or 2^32 continues unbroken.
    for (const std::uint32_t start : {2147483647u - 40u, 4294967295u - 40u}) {
        ResetCoreState();
        SeedRandom(2593);
        RandomPosition = start & RandomMask;
        const auto expected = Draws(100);

        SeedRandom(2593);
        RandomPosition = start;
        EXPECT_EQ(Draws(100), expected) << "start " << start;
        EXPECT_EQ(RandomPosition, start + 100u);
    }
}

TEST(Random, BlocksGiveTheSameDrawsAsSingleDraws)
{
    // Starting points near the slot boundaries of the output and of each tap,
    // and across the wrap of the position.
    for (const std::uint32_t start : {0u, 1000u, 16384u - 300u, 16384u - 1u, 471u - 200u,
                                      9689u + 16383u, 4294967295u - 100u}) {
        ResetCoreState();
        SeedRandom(2593);
        RandomPosition = start;
        const auto singles = Draws(5000);
        std::vector<std::int32_t> tableAfterSingles(std::begin(RandomTable), std::end(RandomTable));

        SeedRandom(2593);
        RandomPosition = start;
        std::uint32_t generated = start;
        std::vector<std::int32_t> blocks;
        for (int size = 1; blocks.size() < singles.size(); size = (size + 97) % RandomMaxBlock + 1) {
            const int count = std::min<int>(size, static_cast<int>(singles.size() - blocks.size()));
            std::vector<std::int32_t> out(static_cast<std::size_t>(count));
            GenerateRandomDraws(generated, count, out.data());
            for (int i = 1; i <= count; ++i)
                ASSERT_EQ(out[static_cast<std::size_t>(i - 1)],
                          RandomTable[(generated + static_cast<std::uint32_t>(i)) & RandomMask]);
            blocks.insert(blocks.end(), out.begin(), out.end());
            generated += static_cast<std::uint32_t>(count);
        }
        EXPECT_EQ(blocks, singles) << "start " << start;
        EXPECT_EQ(std::vector<std::int32_t>(std::begin(RandomTable), std::end(RandomTable)),
                  tableAfterSingles);
        EXPECT_EQ(RandomPosition, start) << "blocks must not move the position";
    }
}

}  // namespace
