#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "WideSweep.h"

namespace {

const bool HasWidePath = __builtin_cpu_supports("avx512f");

void ExpectReducedExactly(const std::vector<std::int32_t>& draws)
{
    std::vector<std::int32_t> out(draws.size());
    ReduceModLattice(draws.data(), static_cast<int>(draws.size()), out.data());
    for (std::size_t i = 0; i < draws.size(); ++i)
        ASSERT_EQ(out[i], draws[i] % 600) << "draw " << draws[i];
}

// The reduction folds a draw 65536 h + l into 136 h + l before dividing; the
// division is checked here for every folded value there is, each reached
// from one draw, and the whole reduction for the edges of the draw range.
TEST(WideSweep, ReductionModLatticeIsExactForEveryFoldedValue)
{
    if (!HasWidePath) {
        // Without AVX-512F the sweep must never take the wide path.
        EXPECT_FALSE(WideSweep);
        return;
    }
    constexpr std::int32_t MaxFolded = 32767 * 136 + 65535;
    std::vector<std::int32_t> draws;
    draws.reserve(MaxFolded + 16);
    for (std::int32_t t = 0; t <= MaxFolded; ++t) {
        const std::int32_t h = std::min(t / 136, 32767);
        draws.push_back(h << 16 | (t - 136 * h));
    }
    const std::int32_t edges[] = {0, 1, 599, 600, 601, 65535, 65536, 2147483000, 2147483399,
                                  2147483400, 2147483401, 2147483646, 2147483647};
    draws.insert(draws.end(), std::begin(edges), std::end(edges));
    std::mt19937 random(7);
    while (draws.size() % 16 != 0)
        draws.push_back(static_cast<std::int32_t>(random() >> 1));
    ExpectReducedExactly(draws);
}

}  // namespace
