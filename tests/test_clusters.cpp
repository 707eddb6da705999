// Domains counted by ClusterCounter against patterns drawn by hand, whose
// domains wrap round the torus in every way, and against a flood fill over
// random and coarsened lattices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Clusters.h"

namespace {

// A lattice from rows of '0' and '1', one string a row of constant x.
std::vector<std::uint8_t> Drawn(const std::vector<std::string>& rows)
{
    std::vector<std::uint8_t> sites;
    for (const std::string& row : rows)
        for (const char c : row)
            sites.push_back(c == '1');
    return sites;
}

// Flood fill from every site not yet reached, neighbours on the torus.
ClusterStats FloodFill(const std::vector<std::uint8_t>& sites, int side)
{
    std::vector<char> reached(sites.size(), 0);
    ClusterStats stats;
    std::vector<int> stack;
    for (int start = 0; start < side * side; ++start) {
        if (reached[static_cast<std::size_t>(start)])
            continue;
        ++stats.clusters;
        int size = 0;
        stack.assign(1, start);
        reached[static_cast<std::size_t>(start)] = 1;
        while (!stack.empty()) {
            const int site = stack.back();
            stack.pop_back();
            ++size;
            const int x = site / side, y = site % side;
            for (const int next : {(x + 1) % side * side + y, (x + side - 1) % side * side + y,
                                   x * side + (y + 1) % side, x * side + (y + side - 1) % side}) {
                const auto n = static_cast<std::size_t>(next);
                if (!reached[n] && sites[n] == sites[static_cast<std::size_t>(site)]) {
                    reached[n] = 1;
                    stack.push_back(next);
                }
            }
        }
        stats.largest = std::max(stats.largest, size);
    }
    return stats;
}

TEST(Clusters, DrawnPatternsWrapRoundTheTorus)
{
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int clusters;
        int largest;
    };
    const std::vector<Case> cases = {
        {"uniform", {"0000", "0000", "0000", "0000"}, 1, 16},
        {"all ones", {"1111", "1111", "1111", "1111"}, 1, 16},
        {"checkerboard", {"0101", "1010", "0101", "1010"}, 16, 1},
        // Ones in the four corners meet across both seams: one domain of 4.
        {"corners", {"1001", "0000", "0000", "1001"}, 2, 12},
        // A band across the seam in y, and one across the seam in x.
        {"band across y", {"1001", "1001", "1001", "1001"}, 2, 8},
        {"band across x", {"1111", "0000", "0000", "1111"}, 2, 8},
        // Two ones touching only at a corner are two domains.
        {"diagonal pair", {"1000", "0100", "0000", "0000"}, 3, 14},
        // Staircases joined only through the seams: one of ones, one of zeros.
        {"diagonal stripes", {"1100", "0110", "0011", "1001"}, 2, 8},
        // A ring of ones round the torus in y cuts the zeros into one band
        // that still joins across the seam in x.
        {"ring", {"0000", "1111", "0000", "0000"}, 2, 12},
        // A loop of ones closed across the seam in x encloses four zeros.
        {"loop across the seam",
         {"010010", "011110", "000000", "000000", "011110", "010010"},
         3,
         20},
        // On an odd side a checkerboard meets itself across the seams: the
        // four corners make one domain, each pair of facing edge sites one,
        // and the nine inner sites are alone.
        {"odd side", {"10101", "01010", "10101", "01010", "10101"}, 16, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int side = static_cast<int>(c.rows.size());
        const std::vector<std::uint8_t> sites = Drawn(c.rows);
        ClusterCounter counter;
        counter.Size(side);
        const ClusterStats stats = counter.Count(sites.data());
        EXPECT_EQ(stats.clusters, c.clusters);
        EXPECT_EQ(stats.largest, c.largest);
        // The reference agrees with the drawing too.
        const ClusterStats reference = FloodFill(sites, side);
        EXPECT_EQ(reference.clusters, c.clusters);
        EXPECT_EQ(reference.largest, c.largest);
    }
}

// Random lattices of several densities, and blocky ones like a coarsened
// run, counted again and again by one counter sized once.
TEST(Clusters, AgreeWithAFloodFill)
{
    std::mt19937 random(12345);
    for (const int side : {8, 9, 31, 64}) {
        ClusterCounter counter;
        counter.Size(side);
        for (int round = 0; round < 40; ++round) {
            std::vector<std::uint8_t> sites(static_cast<std::size_t>(side * side));
            const double density = (round % 10) / 9.0;
            const int block = 1 + round % 7;  // blocks of equal sites
            std::bernoulli_distribution one(density);
            for (int x = 0; x < side; ++x)
                for (int y = 0; y < side; ++y)
                    sites[static_cast<std::size_t>(x * side + y)] =
                        x % block == 0 && y % block == 0 ? one(random) : sites[static_cast<std::size_t>(
                                                                              x / block * block * side + y / block * block)];
            const ClusterStats expected = FloodFill(sites, side);
            const ClusterStats stats = counter.Count(sites.data());
            EXPECT_EQ(stats.clusters, expected.clusters) << "side " << side << " round " << round;
            EXPECT_EQ(stats.largest, expected.largest) << "side " << side << " round " << round;
        }
    }
}

}  // namespace
