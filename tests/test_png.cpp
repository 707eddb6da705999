// Pictures of a lattice to and from bytes: a lattice of any side reads back
// as written, and what cannot be a lattice says why.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Png.h"

namespace {

// Each site's strategy is bit 0 of a Mersenne Twister draw, so every site is 0 or 1. A fixed seed
// makes every run of the test see the same lattice.
std::vector<std::uint8_t> RandomLattice(int side, unsigned seed)
{
    std::mt19937 draw(seed);
    std::vector<std::uint8_t> sites(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (auto& site : sites)
        site = static_cast<std::uint8_t>(draw() & 1);
    return sites;
}

TEST(Png, ALatticeReadsBackAsWritten)
{
    for (const int side : {8, 13, 600}) {
        SCOPED_TRACE(side);
        const std::vector<std::uint8_t> lattice = RandomLattice(side, static_cast<unsigned>(side));
        std::vector<std::uint8_t> png;
        std::string error;
        ASSERT_TRUE(EncodeLatticePng(lattice.data(), side, png, error)) << error;
        // Filling with 7, which is neither strategy, makes any site the decoder leaves unwritten
        // show up as a mismatch.
        std::vector<std::uint8_t> back(lattice.size(), 7);
        PngBytes bytes(png.data(), png.size());
        PngProblem problem;
        ASSERT_TRUE(DecodeLatticePng(bytes, side, back.data(), problem)) << problem.detail;
        EXPECT_EQ(back, lattice);
        EXPECT_EQ(problem.kind, PngProblem::None);
    }
}

TEST(Png, WhatIsNotALatticeOfThatSideSaysWhy)
{
    const std::vector<std::uint8_t> lattice = RandomLattice(16, 1);
    std::vector<std::uint8_t> png;
    std::string error;
    ASSERT_TRUE(EncodeLatticePng(lattice.data(), 16, png, error));
    std::vector<std::uint8_t> back(32 * 32);
    PngProblem problem;
    // A picture of side 16 asked for as side 32 must be refused as OtherSize. The problem must
    // carry the picture's own width and height, 16 by 16, and not the side that was asked for.
    PngBytes other(png.data(), png.size());
    EXPECT_FALSE(DecodeLatticePng(other, 32, back.data(), problem));
    EXPECT_EQ(problem.kind, PngProblem::OtherSize);
    EXPECT_EQ(problem.width, 16u);
    EXPECT_EQ(problem.height, 16u);
    // The same problem object is reused, so each failing decode has to set its kind afresh. Half a
    // valid picture and bytes with no picture in them are both Unreadable, and the text case must
    // also leave a non-empty detail.
    PngBytes cut(png.data(), png.size() / 2);
    EXPECT_FALSE(DecodeLatticePng(cut, 16, back.data(), problem));
    EXPECT_EQ(problem.kind, PngProblem::Unreadable);
    const std::uint8_t text[] = "not a picture at all, just words";
    PngBytes words(text, sizeof text);
    EXPECT_FALSE(DecodeLatticePng(words, 16, back.data(), problem));
    EXPECT_EQ(problem.kind, PngProblem::Unreadable);
    EXPECT_FALSE(problem.detail.empty());
}

}  // namespace
