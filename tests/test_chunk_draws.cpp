#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ChunkDraws.h"
#include "CoreState.h"

namespace {

const bool HasWidePath = __builtin_cpu_supports("avx512f");

// Runs `body` once with each path this processor has.
template <typename Body>
void ForEachPath(Body body)
{
    const bool saved = WideChunkDraws;
    for (const bool wide : {false, true}) {
        if (wide && !HasWidePath)
            continue;
        WideChunkDraws = wide;
        body(wide);
    }
    WideChunkDraws = saved;
}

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

        ForEachPath([&](bool wide) {
            SeedRandom(RunSeed);
            RandomPosition = start;
            const Chunk got = DrawWithChunks(start, Updates);
            EXPECT_EQ(got.sites, expected.sites) << "start " << start << " wide " << wide;
            EXPECT_EQ(got.accept, expected.accept) << "start " << start << " wide " << wide;
            EXPECT_TRUE(std::vector<std::int32_t>(std::begin(RandomTable), std::end(RandomTable)) ==
                        table);
            EXPECT_EQ(RandomPosition, start);
        });
    }
}

// Arranges the table so that the 48 draws after `after` are exactly `values`:
// every tap but the nearest reads zero.
void ForceDraws(std::uint32_t after, const std::vector<std::int32_t>& values)
{
    std::fill(std::begin(RandomTable), std::end(RandomTable), 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        RandomTable[(after + 1 + static_cast<std::uint32_t>(i) - RandomLags[0]) & RandomMask] =
            values[i];
}

TEST(ChunkDraws, SitesAreExactForEveryKindOfDraw)
{
    // Multiples of 600 and their neighbours, the ends of the range, and
    // random draws, as both x and y.
    std::vector<std::int32_t> special = {0,          1,          599,        600,       601,
                                         1199,       1200,       2147483400, 2147483399,
                                         2147483401, 2147483646, 2147483647, 3579139 * 600 - 1,
                                         600 * 1000000, 600 * 1000000 - 1};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> any(0, 2147483647);
    std::vector<std::int32_t> values = special;
    for (int i = 0; i < 200000; ++i)
        values.push_back(any(random));

    ForEachPath([&](bool wide) {
        for (std::size_t from = 0; from + 16 <= values.size(); from += 16) {
            std::vector<std::int32_t> draws;
            for (std::size_t k = 0; k < 16; ++k) {
                const std::int32_t v = values[from + k];
                draws.insert(draws.end(), {v, values[from + (k + 5) % 16], v});
            }
            ForceDraws(1000, draws);
            int sites[16];
            std::uint32_t accept[16];
            DrawChunk(1000, 16, sites, accept);
            for (int k = 0; k < 16; ++k) {
                const auto x = static_cast<std::uint32_t>(draws[static_cast<std::size_t>(3 * k)]);
                const auto y = static_cast<std::uint32_t>(draws[static_cast<std::size_t>(3 * k + 1)]);
                ASSERT_EQ(sites[k], static_cast<int>(x % 600 * 600 + y % 600))
                    << "draws " << x << ", " << y << " wide " << wide;
                ASSERT_EQ(accept[k], x);
            }
        }
    });
}

}  // namespace
