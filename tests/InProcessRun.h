// The runs of the runner done again here, in this process, with the core:
// the rows due after every sweep, worked out directly from the
// neighbourhoods (the domains by a flood fill), and pictures checked against
// the lattice.
#pragma once

#include "CoreState.h"
#include "Dynamics.h"
#include "HeadlessRun.h"
#include "Lattice.h"
#include "Random.h"

// The lattice in the core now, read through CopyStrategies: at(x, y).
struct LatticeCopy {
    std::vector<std::uint8_t> sites;
    LatticeCopy() : sites(static_cast<std::size_t>(SiteCount)) { CopyStrategies(sites.data()); }
    int operator()(int x, int y) const { return sites[static_cast<std::size_t>(x * LatticeSize + y)]; }
};

// The domains of the lattice as it is now in this process, by a flood fill
// from every site not yet reached: their number and the largest.
inline std::pair<int, int> DomainsByFloodFill()
{
    const LatticeCopy at;
    const int side = LatticeSize;
    std::vector<char> reached(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
    int count = 0;
    int largest = 0;
    std::vector<std::pair<int, int>> stack;
    for (int x0 = 0; x0 < side; ++x0) {
        for (int y0 = 0; y0 < side; ++y0) {
            if (reached[static_cast<std::size_t>(x0 * side + y0)])
                continue;
            ++count;
            int size = 0;
            stack.assign(1, {x0, y0});
            reached[static_cast<std::size_t>(x0 * side + y0)] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                ++size;
                const std::pair<int, int> around[4] = {{(x + 1) % side, y}, {(x + side - 1) % side, y},
                                                       {x, (y + 1) % side}, {x, (y + side - 1) % side}};
                for (const auto& [nx, ny] : around) {
                    char& seen = reached[static_cast<std::size_t>(nx * side + ny)];
                    if (!seen && at(nx, ny) == at(x, y)) {
                        seen = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            largest = std::max(largest, size);
        }
    }
    return {count, largest};
}

// A double in the shortest form that reads back as the same double.
inline std::string Shortest(double value)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The observables of the lattice as it is now in this process, counted
// directly from the neighbourhoods; the mean payoff from the ordered pairs
// of neighbours (1 and 1 paying R = 1, 0 and 1 paying T, 1 and 0 paying S),
// with Parameters' T and S.
inline std::string ExpectedRow(const std::string& prefix, int sweep, bool clusters = false)
{
    const LatticeCopy at;
    int ones = 0;
    int visibleOnes = 0;
    int interfaces = 0;
    long long pairs[2][2] = {};  // [own][neighbour], ordered
    std::uint64_t hash = 14695981039346656037u;  // 0xcbf29ce484222325
    for (int x = 0; x < LatticeSize; ++x) {
        for (int y = 0; y < LatticeSize; ++y) {
            const int s = at(x, y);
            ones += s;
            if (x < 200 && y < 200)
                visibleOnes += s;
            interfaces += (s != at((x + 1) % LatticeSize, y)) + (s != at(x, (y + 1) % LatticeSize));
            for (const int n : {at((x + 1) % LatticeSize, y), at((x + LatticeSize - 1) % LatticeSize, y),
                                at(x, (y + 1) % LatticeSize), at(x, (y + LatticeSize - 1) % LatticeSize)})
                ++pairs[s][n];
            hash ^= static_cast<std::uint64_t>(s);
            hash *= 1099511628211u;  // 0x100000001b3
        }
    }
    EXPECT_EQ(pairs[0][1], interfaces);
    EXPECT_EQ(pairs[1][0], interfaces);
    const double payoff = (static_cast<double>(pairs[1][1]) + static_cast<double>(pairs[0][1]) * (Parameters.T + Parameters.S)) /
                          (static_cast<double>(LatticeSize) * LatticeSize);
    // That is the payoff summed site by site, up to rounding.
    double summed = 0.0;
    for (int own = 0; own < 2; ++own)
        for (int other = 0; other < 2; ++other)
            summed += static_cast<double>(pairs[own][other]) * (own == 1 ? (other == 1 ? 1.0 : Parameters.S)
                                                                       : (other == 1 ? Parameters.T : 0.0));
    EXPECT_NEAR(payoff, summed / (static_cast<double>(LatticeSize) * LatticeSize), 1e-12 * (1.0 + std::abs(payoff)));
    std::string domains;
    if (clusters) {
        const auto [count, largest] = DomainsByFloodFill();
        domains = std::to_string(count) + "," + std::to_string(largest) + ",";
    }
    char row[160];
    std::snprintf(row, sizeof row, "%d,%d,%d,%d,%s,%s%016" PRIx64, sweep, ones, visibleOnes, interfaces,
                  Shortest(payoff).c_str(), domains.c_str(), hash);
    return prefix + row;
}

// Runs the first run of a fresh process with `parameters` here, and returns
// the rows due after sweeps 0..sweeps (every one of them).
inline std::vector<std::string> RowsInProcess(const GameParameters& parameters, const std::string& prefix,
                                       int sweeps, int side = WindowLatticeSize, const StartRule& start = {},
                                       bool clusters = false)
{
    static std::vector<std::string> rows;
    static int last;
    static std::string rowPrefix;
    static bool withClusters;
    rows.clear();
    last = sweeps;
    rowPrefix = prefix;
    withClusters = clusters;
    ResetCoreState();
    SizeLattice(side);
    InitialStart = start;
    Parameters = parameters;
    Host.PumpMessages = [] {
        const int done = Iteration - 1;
        rows.push_back(ExpectedRow(rowPrefix, done, withClusters));
        if (done == last)
            RequestExit();
    };
    StartRun();
    return rows;
}

// A PNG as one byte a pixel, 0 or 255, row by row; empty when unreadable.
inline std::vector<std::uint8_t> ReadGreyPng(const fs::path& path, int& width, int& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

// Every pixel is pure black or white and matches the lattice in this process.
inline void ExpectImageMatchesLattice(const fs::path& path)
{
    const LatticeCopy at;
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> pixels = ReadGreyPng(path, width, height);
    ASSERT_FALSE(pixels.empty()) << "cannot load " << path;
    ASSERT_EQ(width, LatticeSize);
    ASSERT_EQ(height, LatticeSize);
    int mismatches = 0;
    for (int x = 0; x < LatticeSize; ++x)
        for (int y = 0; y < LatticeSize; ++y)
            mismatches += pixels[static_cast<std::size_t>(y * LatticeSize + x)] != (at(x, y) == 1 ? 255 : 0);
    EXPECT_EQ(mismatches, 0) << path;
}
