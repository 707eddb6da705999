/*
 * Checks that drawing update sites and acceptance draws in chunks with DrawChunk gives the same
 * values as drawing them one update at a time with NextRandom. For each start, the generator is
 * seeded, drawn singly to get the expected sites, draws and final table, then reseeded and drawn
 * in chunks. The chunked run must match both sequences and leave the same table, while
 * RandomPosition stays at the start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "ChunkDraws.h"
#include "GlauberRule.h"
#include "Lattice.h"
#include "Random.h"

namespace {

struct Chunk {
    std::vector<int> sites;
    std::vector<std::uint32_t> accept;
};

// The window's side.
const SideDivisor Divisor = MakeSideDivisor(WindowLatticeSize);

// `after` is the position that the chunk's draws follow. It is advanced here by hand, since the
// test expects the generator's position to stay put.
Chunk DrawWithChunks(ShiftRegisterRandom& random, std::uint32_t after, int updates)
{
    Chunk c{std::vector<int>(static_cast<std::size_t>(updates)),
            std::vector<std::uint32_t>(static_cast<std::size_t>(updates))};
    for (int done = 0; done < updates;) {
        // The last chunk takes whatever remains, so a chunk shorter than ChunkUpdates is exercised
        // too.
        const int n = std::min(ChunkUpdates, updates - done);
        DrawChunk(random, Divisor, after, n, c.sites.data() + done, c.accept.data() + done);
        // Each update uses three draws (x, y, acceptance), so a chunk of n updates moves the next
        // chunk's start on by 3n.
        after += 3u * static_cast<std::uint32_t>(n);
        done += n;
    }
    return c;
}

Chunk DrawSingly(ShiftRegisterRandom& random, int updates)
{
    Chunk c;
    for (int k = 0; k < updates; ++k) {
        // The order x, then y, then acceptance must match the order DrawChunk reads the table in.
        const auto x = static_cast<std::uint32_t>(NextRandom(random));
        const auto y = static_cast<std::uint32_t>(NextRandom(random));
        c.sites.push_back(SiteOf(Divisor, x, y));
        c.accept.push_back(static_cast<std::uint32_t>(NextRandom(random)));
    }
    return c;
}

TEST(ChunkDraws, MatchSingleDrawsAcrossTableWraps)
{
    // Starting points where the written slots or one of the taps wrap inside
    // a chunk, and one across the wrap of the position itself.
    constexpr int Updates = 3 * ChunkUpdates + 16;
    for (const std::uint32_t start : {360000u, 16384u - 100u, 16384u + 471u - 50u,
                                      16384u + 9689u - 20u, 4294967295u - 700u}) {
        const auto random = std::make_unique<ShiftRegisterRandom>();
        SeedRandom(*random, RunSeed);
        random->RandomPosition = start;
        const Chunk expected = DrawSingly(*random, Updates);
        // The table after single draws is kept, so the chunked run can be held to the same writes.
        const std::vector<std::int32_t> table(std::begin(random->RandomTable), std::end(random->RandomTable));

        SeedRandom(*random, RunSeed);
        random->RandomPosition = start;
        const Chunk got = DrawWithChunks(*random, start, Updates);
        EXPECT_EQ(got.sites, expected.sites) << "start " << start;
        EXPECT_EQ(got.accept, expected.accept) << "start " << start;
        EXPECT_TRUE(std::vector<std::int32_t>(std::begin(random->RandomTable), std::end(random->RandomTable)) ==
                    table);
        EXPECT_EQ(random->RandomPosition, start);
    }
}

}  // namespace
