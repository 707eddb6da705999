#include <gtest/gtest.h>

#include <string>

#include "ModBoundaries.h"
#include "ModLattice.h"

namespace {

// Sides of every kind: tiny, odd, prime, powers of two and their
// neighbours, the window's, and the largest.
const int Sides[] = {2, 3, 8, 13, 97, 256, 599, 600, 601, 1000, 1023, 1024, 4093, 4096};

TEST(ModLattice, MultiplierFitsAndTheReductionIsExactAtEveryQuotientStep)
{
    for (const int side : Sides) {
        SCOPED_TRACE("side " + std::to_string(side));
        const SideDivisor divisor = MakeSideDivisor(side);
        // M * side exceeds 2^shift by less than the side: the bound the
        // argument needs.
        const unsigned __int128 product = static_cast<unsigned __int128>(divisor.multiplier) * side;
        const unsigned __int128 scale = static_cast<unsigned __int128>(1) << divisor.shift;
        ASSERT_GE(product, scale);
        ASSERT_LT(product - scale, static_cast<unsigned __int128>(side));
        if (side < 64)
            continue;  // billions of steps; the argument covers them
        std::int64_t checked = 0;
        ForEachBoundaryBatch(side, 1 << 16, [&](const std::vector<std::int32_t>& draws) {
            for (const std::int32_t d : draws) {
                const auto u = static_cast<std::uint32_t>(d);
                ASSERT_EQ(ModSide(divisor, u), u % static_cast<std::uint32_t>(side)) << "draw " << d;
            }
            checked += static_cast<std::int64_t>(draws.size());
        });
        EXPECT_GE(checked, 2 * (2147483647 / side));
    }
}

}  // namespace
