// The runs of the runner done again here, in this process, with the core:
// the rows due after every sweep, worked out directly from the
// neighbourhoods (the domains by a flood fill), and pictures checked against
// the lattice.
#pragma once

#include <memory>

#include "CoreState.h"
#include "Dynamics.h"
#include "HeadlessRun.h"
#include "Lattice.h"
#include "Random.h"

// The simulation of the last run made here (RowsInProcess), kept for the
// checks after it.
inline std::unique_ptr<Simulation>& InProcessRun()
{
    static std::unique_ptr<Simulation> sim;
    return sim;
}

// A lattice read through CopyStrategies: at(x, y).
struct LatticeCopy {
    int side;
    std::vector<std::uint8_t> sites;
    explicit LatticeCopy(const Lattice& lattice)
        : side(lattice.Size), sites(static_cast<std::size_t>(lattice.SiteCount))
    {
        CopyStrategies(lattice, sites.data());
    }
    int operator()(int x, int y) const { return sites[static_cast<std::size_t>(x * side + y)]; }
};

// The domains of a lattice, by a flood fill from every site not yet
// reached: their number and the largest.
inline std::pair<int, int> DomainsByFloodFill(const Lattice& lattice)
{
    const LatticeCopy at(lattice);
    const int side = at.side;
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

// The observables of a lattice, counted directly from the neighbourhoods;
// the mean payoff from the ordered pairs of neighbours (1 and 1 paying
// R = 1, 0 and 1 paying T, 1 and 0 paying S), with the parameters' T and S.
inline std::string ExpectedRow(const Lattice& lattice, const GameParameters& parameters, const std::string& prefix,
                               int sweep, bool clusters = false)
{
    const LatticeCopy at(lattice);
    const int side = at.side;
    int ones = 0;
    int visibleOnes = 0;
    int interfaces = 0;
    long long pairs[2][2] = {};  // [own][neighbour], ordered
    std::uint64_t hash = 14695981039346656037u;  // 0xcbf29ce484222325
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            const int s = at(x, y);
            ones += s;
            if (x < 200 && y < 200)
                visibleOnes += s;
            interfaces += (s != at((x + 1) % side, y)) + (s != at(x, (y + 1) % side));
            for (const int n : {at((x + 1) % side, y), at((x + side - 1) % side, y),
                                at(x, (y + 1) % side), at(x, (y + side - 1) % side)})
                ++pairs[s][n];
            hash ^= static_cast<std::uint64_t>(s);
            hash *= 1099511628211u;  // 0x100000001b3
        }
    }
    EXPECT_EQ(pairs[0][1], interfaces);
    EXPECT_EQ(pairs[1][0], interfaces);
    const double payoff = (static_cast<double>(pairs[1][1]) + static_cast<double>(pairs[0][1]) * (parameters.T + parameters.S)) /
                          (static_cast<double>(side) * side);
    // That is the payoff summed site by site, up to rounding.
    double summed = 0.0;
    for (int own = 0; own < 2; ++own)
        for (int other = 0; other < 2; ++other)
            summed += static_cast<double>(pairs[own][other]) * (own == 1 ? (other == 1 ? 1.0 : parameters.S)
                                                                       : (other == 1 ? parameters.T : 0.0));
    EXPECT_NEAR(payoff, summed / (static_cast<double>(side) * side), 1e-12 * (1.0 + std::abs(payoff)));
    std::string domains;
    if (clusters) {
        const auto [count, largest] = DomainsByFloodFill(lattice);
        domains = std::to_string(count) + "," + std::to_string(largest) + ",";
    }
    char row[160];
    std::snprintf(row, sizeof row, "%d,%d,%d,%d,%s,%s%016" PRIx64, sweep, ones, visibleOnes, interfaces,
                  Shortest(payoff).c_str(), domains.c_str(), hash);
    return prefix + row;
}

// Runs the first run of a fresh process with `parameters` here, and returns
// the rows due after sweeps 0..sweeps (every one of them); the simulation
// stays in InProcessRun.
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
    InProcessRun() = std::make_unique<Simulation>();
    Simulation& sim = *InProcessRun();
    SizeSimulation(sim, side);
    sim.InitialStart = start;
    sim.Parameters = parameters;
    sim.Host.PumpMessages = [] {
        Simulation& run = *InProcessRun();
        const int done = run.Iteration - 1;
        rows.push_back(ExpectedRow(run.Lattice, run.Parameters, rowPrefix, done, withClusters));
        if (done == last)
            RequestExit(run);
    };
    StartRun(sim);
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

// Every pixel is pure black or white and matches the lattice (by default
// that of the last run made here).
inline void ExpectImageMatchesLattice(const fs::path& path, const Lattice& lattice = InProcessRun()->Lattice)
{
    const LatticeCopy at(lattice);
    const int side = at.side;
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> pixels = ReadGreyPng(path, width, height);
    ASSERT_FALSE(pixels.empty()) << "cannot load " << path;
    ASSERT_EQ(width, side);
    ASSERT_EQ(height, side);
    int mismatches = 0;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            mismatches += pixels[static_cast<std::size_t>(y * side + x)] != (at(x, y) == 1 ? 255 : 0);
    EXPECT_EQ(mismatches, 0) << path;
}
