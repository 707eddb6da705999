#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreState.h"
#include "ModBoundaries.h"
#include "WideSweep.h"

namespace {

const bool HasWidePath = __builtin_cpu_supports("avx512f");

// The sweep's vector reduction against the remainder, for a table of sides,
// at every draw where the quotient steps (ModBoundaries.h: that covers every
// draw) and at the ends of the draw range.
TEST(WideSweep, ReductionModLatticeIsExactForEveryDraw)
{
    if (!HasWidePath) {
        // Without AVX-512F the sweep must never take the wide path.
        EXPECT_FALSE(WideSweep);
        return;
    }
    for (const int side : {97, 256, 599, 600, 601, 1000, 1024, 4093, 4096}) {
        SCOPED_TRACE("side " + std::to_string(side));
        ResetCoreState();
        SizeLattice(side);
        std::vector<std::int32_t> out;
        ForEachBoundaryBatch(side, 1 << 16, [&](const std::vector<std::int32_t>& draws) {
            out.resize(draws.size());
            ReduceModLattice(draws.data(), static_cast<int>(draws.size()), out.data());
            for (std::size_t i = 0; i < draws.size(); ++i)
                ASSERT_EQ(out[i], draws[i] % side) << "draw " << draws[i];
        });
    }
    ResetCoreState();
}

}  // namespace
