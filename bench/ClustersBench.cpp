// What the columns of --clusters cost a row, against a sweep: the domains
// of the window's first run on lattices of side 600 and 2048, counted at
// sweep 0 and after coarsening, timed against the sweeps that follow there.
// Medians of repeated timings; the ratio is the figure to read, since the
// machine's speed varies.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "Clusters.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "Simulation.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    struct Side {
        int side;
        std::vector<int> phases;  // sweeps after which to measure
    };
    for (const Side& s : {Side{600, {0, 300, 3000, 30000}}, Side{2048, {0, 300, 3000}}}) {
        // The window's first run on this side.
        const auto sim = std::make_unique<Simulation>();
        SizeSimulation(*sim, s.side);
        MakeStart(*sim);
        PrepareRule(*sim);
        ClusterCounter counter;
        counter.Size(s.side);
        std::vector<std::uint8_t> strategies(static_cast<std::size_t>(sim->Lattice.SiteCount));
        int done = 0;
        for (const int phase : s.phases) {
            for (; done < phase; ++done)
                SweepLattice(*sim);
            std::vector<double> counts, sweeps;
            ClusterStats stats;
            for (int round = 0; round < 15; ++round) {
                CopyStrategies(sim->Lattice, strategies.data());
                const auto t0 = Clock::now();
                stats = counter.Count(strategies.data());
                const auto t1 = Clock::now();
                SweepLattice(*sim);
                ++done;
                const auto t2 = Clock::now();
                counts.push_back(std::chrono::duration<double>(t1 - t0).count());
                sweeps.push_back(std::chrono::duration<double>(t2 - t1).count());
            }
            const double count = Median(counts), sweep = Median(sweeps);
            std::printf("L %4d after %5d sweeps (%7d domains, largest %8d): domains %8.3f ms, sweep %8.3f ms, "
                        "a row's domains cost %.2f sweeps\n",
                        s.side, phase, stats.clusters, stats.largest, count * 1e3, sweep * 1e3, count / sweep);
            std::fflush(stdout);
        }
    }
    return 0;
}
