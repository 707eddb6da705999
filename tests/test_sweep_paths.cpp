/*
 * These tests check that the lattice sweep reduces random draws modulo the lattice side exactly,
 * on whichever sweep path is active, and that the COORDGAME_SIMD variable picks a path. Both run
 * in the PathTest fixture, named SweepPaths here. Reduce sends the draws to the AVX-512 or AVX2
 * batch routine on x86-64, or to the scalar ModSide, and the first test compares the result with %
 * over batches from ForEachBoundaryBatch. The second test changes the variable and
 * ActiveSweepPath, which other tests read, so it restores both at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Avx2Sweep.h"
#include "Lattice.h"
#include "ModBoundaries.h"
#include "SweepPath.h"
#include "SweepPathEnvironment.h"
#include "WideSweep.h"

namespace {

using SweepPaths = PathTest;

// The reduction mod the side of `lattice` of the chosen path, as its sweep
// makes it.
void Reduce(const Lattice& lattice, const std::vector<std::int32_t>& draws, std::vector<std::int32_t>& out)
{
    out.resize(draws.size());
    // The vector cases compile only on x86-64, so everywhere else each path reaches the scalar
    // loop under default.
    switch (ActiveSweepPath) {
#if defined(__x86_64__)
    case SweepPath::Avx512:
        ReduceModLattice(lattice, draws.data(), static_cast<int>(draws.size()), out.data());
        return;
    case SweepPath::Avx2:
        ReduceModLattice8(lattice, draws.data(), static_cast<int>(draws.size()), out.data());
        return;
#endif
    default:
        for (std::size_t i = 0; i < draws.size(); ++i)
            out[i] = static_cast<std::int32_t>(ModSide(lattice.Divisor, static_cast<std::uint32_t>(draws[i])));
    }
}

// The reduction against the remainder, for a table of sides, at every draw
// where the quotient steps (ModBoundaries.h: that covers every draw) and at
// the ends of the draw range.
TEST_F(SweepPaths, ReductionModLatticeIsExactForEveryDraw)
{
    SCOPED_TRACE(SweepPathName(ActiveSweepPath));
    // The sides mix powers of two with sides that are not, including 599, 600 and 601 side by
    // side.
    for (const int side : {97, 256, 599, 600, 601, 1000, 1024, 4093, 4096}) {
        SCOPED_TRACE("side " + std::to_string(side));
        Lattice lattice;
        SizeLattice(lattice, side);
        std::vector<std::int32_t> out;
        ForEachBoundaryBatch(side, 1 << 16, [&](const std::vector<std::int32_t>& draws) {
            Reduce(lattice, draws, out);
            for (std::size_t i = 0; i < draws.size(); ++i)
                ASSERT_EQ(out[i], draws[i] % side) << "draw " << draws[i];
        });
    }
}

TEST_F(SweepPaths, TheEnvironmentNamesAPathInLowerCaseOrNone)
{
    const SweepPath chosen = ActiveSweepPath;
    // An unset variable is saved as an empty string, and that empty value is what gets restored.
    const char* before = std::getenv("COORDGAME_SIMD");
    const std::string saved = before != nullptr ? before : "";
    struct Case {
        const char* value;
        bool accepted;
    };
    for (const Case c : {Case{"", true}, Case{"portable", true}, Case{"AVX2", false}, Case{"sse", false},
                         Case{"avx512 ", false}}) {
        SCOPED_TRACE(std::string("COORDGAME_SIMD='") + c.value + "'");
        setenv("COORDGAME_SIMD", c.value, 1);
        std::string error;
        EXPECT_EQ(ChooseSweepPathFromEnvironment(error), c.accepted) << error;
        EXPECT_EQ(error.empty(), c.accepted);
        // An empty value is accepted and falls back to the best path that BestSweepPath reports.
        if (c.accepted && *c.value == '\0') {
            EXPECT_EQ(ActiveSweepPath, BestSweepPath());
        }
    }
    // Naming a vector path is accepted only where the machine can run it, so the expected result
    // is SweepPathAvailable rather than true.
    for (const SweepPath path : {SweepPath::Avx512, SweepPath::Avx2}) {
        setenv("COORDGAME_SIMD", SweepPathName(path), 1);
        std::string error;
        EXPECT_EQ(ChooseSweepPathFromEnvironment(error), SweepPathAvailable(path)) << error;
    }
    setenv("COORDGAME_SIMD", saved.c_str(), 1);
    ActiveSweepPath = chosen;
}

}  // namespace
