// Time per elementary update of the core's sweep against the literal update,
// on the first run's lattice after a few hundred sweeps (domains formed, as a
// user watches them), and the ratio of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Dynamics.h"
#include "LiteralUpdate.h"
#include "Random.h"

namespace {

constexpr int WarmSweeps = 300;

struct Snapshot {
    std::vector<std::int16_t> lattice;
    std::vector<std::int32_t> table;
    std::uint32_t position = 0;
};
Snapshot warm;

void NoPaint(int, int, int) {}

void PrepareWarmLattice()
{
    Host.DrawCell = NoPaint;
    SeedRandom(RunSeed);
    BuildNeighbourTables();
    InitialConfiguration(NoPaint);
    WritePayoffTable();
    DeriveAcceptCounts();
    for (int i = 0; i < WarmSweeps; ++i)
        SweepLattice();
    warm.lattice.assign(&Lattice[0][0], &Lattice[0][0] + SiteCount);
    warm.table.assign(std::begin(RandomTable), std::end(RandomTable));
    warm.position = RandomPosition;
}

void RestoreWarmLattice()
{
    std::copy(warm.lattice.begin(), warm.lattice.end(), &Lattice[0][0]);
    std::copy(warm.table.begin(), warm.table.end(), RandomTable);
    RandomPosition = warm.position;
    LatticeRewritten = true;
}

template <void (*SweepFn)()>
void BM_Sweep(benchmark::State& state)
{
    RestoreWarmLattice();
    RebuildSiteRecords();
    for (auto _ : state)
        SweepFn();
    state.SetItemsProcessed(state.iterations() * SweepLength);
}
// The median of several repetitions keeps a busy machine's outliers out of
// the ratio.
BENCHMARK_TEMPLATE(BM_Sweep, LiteralSweep)
    ->Name("LiteralUpdate")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Sweep, SweepLattice)
    ->Name("CoreSweep")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The first run of a fresh process for FirstRunSweeps sweeps, as the headless
// runner does it (StartRun with host services that paint nothing, do not
// sleep and end the run), but without starting a process or writing rows.
constexpr int FirstRunSweeps = 400;

void EndAfterFirstRunSweeps()
{
    if (Iteration - 1 == FirstRunSweeps)
        RequestExit();
}
void NoSleep(int) {}

void BM_FirstRun(benchmark::State& state)
{
    for (auto _ : state) {
        RandomPosition = 0;
        Host = HostServices{EndAfterFirstRunSweeps, NoSleep, NoPaint};
        StartRun();
    }
    state.SetItemsProcessed(state.iterations() * SweepLength * FirstRunSweeps);
}
BENCHMARK(BM_FirstRun)->Name("FirstRun400")->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Keeps the median CPU nanoseconds per update of every benchmark it reports
// (CPU time, so that time the process spends descheduled does not count).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerUpdate;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                nsPerUpdate[run.run_name.function_name] =
                    run.cpu_accumulated_time * 1e9 / static_cast<double>(run.iterations) /
                    SweepLength /
                    (run.run_name.function_name == "FirstRun400" ? FirstRunSweeps : 1);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    PrepareWarmLattice();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto literal = reporter.nsPerUpdate.find("LiteralUpdate");
    const auto core = reporter.nsPerUpdate.find("CoreSweep");
    if (literal != reporter.nsPerUpdate.end() && core != reporter.nsPerUpdate.end()) {
        std::printf("\nliteral update: %.2f ns, core sweep: %.3f ns per update; core is %.1f times faster\n",
                    literal->second, core->second, literal->second / core->second);
        std::printf("a full run of %d sweeps at this speed: %.1f minutes\n", RunIterations,
                    core->second * 1e-9 * SweepLength * RunIterations / 60.0);
    }
    if (const auto first = reporter.nsPerUpdate.find("FirstRun400"); first != reporter.nsPerUpdate.end())
        std::printf("first %d sweeps of a run, from the Start sequence on: %.3f ns per update\n",
                    FirstRunSweeps, first->second);
    benchmark::Shutdown();
}
