#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ChunkDraws.h"
#include "CoreState.h"

namespace {

struct Chunk {
    std::vector<int> sites;
    std::vector<std::uint32_t> accept;
};

Chunk DrawWithChunks(std::uint32_t after, int updates)
{
    Chunk c{std::vector<int>(static_cast<std::size_t>(updates)),
            std::vector<std::uint32_t>(static_cast<std::size_t>(updates))};
    for (int done = 0; done < updates;) {
        const int n = std::min(ChunkUpdates, updates - done);
        DrawChunk(after, n, c.sites.data() + done, c.accept.data() + done);
        after += 3u * static_cast<std::uint32_t>(n);
        done += n;
    }
    return c;
}

Chunk DrawSingly(int updates)
{
    Chunk c;
    for (int k = 0; k < updates; ++k) {
        const auto x = static_cast<std::uint32_t>(NextRandom());
        const auto y = static_cast<std::uint32_t>(NextRandom());
        c.sites.push_back(SiteOf(x, y));
        c.accept.push_back(static_cast<std::uint32_t>(NextRandom()));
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
        ResetCoreState();
        SeedRandom(RunSeed);
        RandomPosition = start;
        const Chunk expected = DrawSingly(Updates);
        const std::vector<std::int32_t> table(std::begin(RandomTable), std::end(RandomTable));

        SeedRandom(RunSeed);
        RandomPosition = start;
        const Chunk got = DrawWithChunks(start, Updates);
        EXPECT_EQ(got.sites, expected.sites) << "start " << start;
        EXPECT_EQ(got.accept, expected.accept) << "start " << start;
        EXPECT_TRUE(std::vector<std::int32_t>(std::begin(RandomTable), std::end(RandomTable)) ==
                    table);
        EXPECT_EQ(RandomPosition, start);
    }
}

}  // namespace
