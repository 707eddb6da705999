/*
 * These tests check a table-driven generator whose state is a table of draws plus a 32-bit
 * RandomPosition. SeedRandom fills the table from a seed by the Park–Miller step. NextRandom makes
 * each draw by xoring four table entries, writes the draw back into the table and advances the
 * position. GenerateRandomDraws makes a block from a position the caller holds, without touching
 * RandomPosition. The tests set RandomPosition by hand after seeding, so runs can start from any
 * point. Only the position's low bits, masked by RandomMask, pick table slots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Random.h"

namespace {

// A generator as a fresh process has it; on the heap, for its 64 KiB table.
std::unique_ptr<ShiftRegisterRandom> FreshRandom() { return std::make_unique<ShiftRegisterRandom>(); }

// Takes `count` successive single draws, each one advancing RandomPosition by 1.
std::vector<std::int32_t> Draws(ShiftRegisterRandom& random, int count)
{
    std::vector<std::int32_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(NextRandom(random));
    return out;
}

// Copies the whole table, so that one state can be compared with another after the table has been
// rewritten.
std::vector<std::int32_t> Table(const ShiftRegisterRandom& random)
{
    return std::vector<std::int32_t>(std::begin(random.RandomTable), std::end(random.RandomTable));
}

TEST(Random, SeedingFillsTableByParkMiller)
{
    const auto random = FreshRandom();
    SeedRandom(*random, 2593);
    const std::int32_t* table = random->RandomTable;
    EXPECT_EQ(table[0], 43580551);
    EXPECT_EQ(table[1], 166397030);
    for (int i = 1; i < RandomTableSize; ++i)
        ASSERT_EQ(table[i], static_cast<std::int64_t>(table[i - 1]) * 16807 % 2147483647);
    EXPECT_EQ(random->RandomPosition, 0u);
}

TEST(Random, FirstDrawsOfAProcess)
{
    const auto random = FreshRandom();
    SeedRandom(*random, 2593);
    const std::int32_t* table = random->RandomTable;
    const std::int32_t t15914 = table[15914], t14799 = table[14799];
    const std::int32_t t9397 = table[9397], t6696 = table[6696];
    const auto draws = Draws(*random, 5);
    EXPECT_EQ(draws, (std::vector<std::int32_t>{1410465904, 119687804, 1223888154, 683885211,
                                                1330009053}));
    EXPECT_EQ(draws[0], t15914 ^ t14799 ^ t9397 ^ t6696);
    EXPECT_EQ(random->RandomPosition, 5u);
    // The first draw from position 0 is stored in slot 1. So draw i from position p overwrites
    // slot (p + i) & RandomMask, and later taps read it back.
    EXPECT_EQ(table[1], draws[0]);
}

TEST(Random, ReseedingKeepsThePosition)
{
    const auto random = FreshRandom();
    SeedRandom(*random, 2593);
    const auto first = Draws(*random, 100);

    struct Case {
        std::uint32_t position;
        bool repeatsFirstRun;
    };
    // Only positions that agree with 0 in their low 14 bits repeat the first run. 16384 and
    // 3·16384 do. 360000 leaves 15936 and 16385 leaves 1, so both start from other slots.
    for (const Case c : {Case{16384, true}, Case{360000, false}, Case{3 * 16384, true},
                         Case{16385, false}}) {
        SeedRandom(*random, 2593);
        random->RandomPosition = c.position;
        const auto again = Draws(*random, 100);
        EXPECT_EQ(random->RandomPosition, c.position + 100);
        EXPECT_EQ(again == first, c.repeatsFirstRun) << "position " << c.position;
    }
}

TEST(Random, PositionWrapsThrough2To31And2To32WithoutAJump)
{
    // Only the low 14 bits of the position matter, and 2^32 is a multiple of
    // the table size, so a stream crossing 2^31 or 2^32 continues unbroken.
    for (const std::uint32_t start : {2147483647u - 40u, 4294967295u - 40u}) {
        const auto random = FreshRandom();
        SeedRandom(*random, 2593);
        // For the first start, 2^31 − 1 − 40, the masked position is 16343. Both runs must then
        // read and write the same slots for all 100 draws.
        random->RandomPosition = start & RandomMask;
        const auto expected = Draws(*random, 100);

        SeedRandom(*random, 2593);
        random->RandomPosition = start;
        EXPECT_EQ(Draws(*random, 100), expected) << "start " << start;
        EXPECT_EQ(random->RandomPosition, start + 100u);
    }
}

TEST(Random, BlocksGiveTheSameDrawsAsSingleDraws)
{
    // Starting points near the slot boundaries of the output and of each tap,
    // and across the wrap of the position.
    for (const std::uint32_t start : {0u, 1000u, 16384u - 300u, 16384u - 1u, 471u - 200u,
                                      9689u + 16383u, 4294967295u - 100u}) {
        const auto random = FreshRandom();
        SeedRandom(*random, 2593);
        random->RandomPosition = start;
        const auto singles = Draws(*random, 5000);
        const std::vector<std::int32_t> tableAfterSingles = Table(*random);

        SeedRandom(*random, 2593);
        random->RandomPosition = start;
        std::uint32_t generated = start;
        std::vector<std::int32_t> blocks;
        // Block sizes cycle through 1..RandomMaxBlock in steps of 97, so blocks of many lengths
        // end at many different offsets. The last block is cut so that the total matches the 5000
        // single draws.
        for (int size = 1; blocks.size() < singles.size(); size = (size + 97) % RandomMaxBlock + 1) {
            const int count = std::min<int>(size, static_cast<int>(singles.size() - blocks.size()));
            std::vector<std::int32_t> out(static_cast<std::size_t>(count));
            GenerateRandomDraws(*random, generated, count, out.data());
            // Each block must also write its draws into the table at the slots that single draws
            // would use. This is why the table after the blocks must equal the table after the
            // singles.
            for (int i = 1; i <= count; ++i)
                ASSERT_EQ(out[static_cast<std::size_t>(i - 1)],
                          random->RandomTable[(generated + static_cast<std::uint32_t>(i)) & RandomMask]);
            blocks.insert(blocks.end(), out.begin(), out.end());
            generated += static_cast<std::uint32_t>(count);
        }
        EXPECT_EQ(blocks, singles) << "start " << start;
        EXPECT_EQ(Table(*random), tableAfterSingles);
        EXPECT_EQ(random->RandomPosition, start) << "blocks must not move the position";
    }
}

}  // namespace
