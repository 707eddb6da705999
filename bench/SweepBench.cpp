// Time per elementary update of the core's sweep against the literal update,
// in three phases of the first run: after 300 sweeps (domains formed, as a
// user watches them), after 3000 (coarsening, about one update in a hundred
// switches) and after 100000 (nearly uniform, almost nothing switches; most
// of a full run looks like this), and the ratio of the two in each phase;
// and the first 300 sweeps of runs on lattices of other sides; the same,
// where the dynamics keep per-site records, with the records left out and
// every update read from the lattice's bands, which measured slower. The sweep
// takes the path COORDGAME_SIMD names, as the programs do (the best the
// processor has when it is unset), and the report names it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Avx2Sweep.h"
#include "Dynamics.h"
#include "LiteralUpdate.h"
#include "Random.h"
#include "Simulation.h"
#include "SweepPath.h"
#include "WideSweep.h"

namespace {

constexpr int PhaseSweeps[] = {300, 3000, 100000};
constexpr int WindowSites = WindowLatticeSize * WindowLatticeSize;

struct Snapshot {
    std::vector<std::uint8_t> lattice;
    std::vector<std::int32_t> table;
    std::uint32_t position = 0;
    double switchShare = 0;  // of the updates at visible sites in one sweep
};
std::map<int, Snapshot> phases;

void NoPaint(int, int, int) {}
long visibleSwitches;
void CountPaint(int, int, int) { ++visibleSwitches; }

// The settings of the benchmarks' simulations: the path chosen, records kept
// unless FromBands.
SweepSettings Settings(bool fromBands)
{
    return SweepSettings{ActiveSweepPath, fromBands ? 0 : DefaultRecordSideLimit};
}

// The first run of a fresh process on the window's lattice, just started.
std::unique_ptr<Simulation> FirstRun(bool fromBands)
{
    auto sim = std::make_unique<Simulation>(Settings(fromBands));
    sim->Host.DrawCell = NoPaint;
    MakeStart(*sim);
    PrepareRule(*sim);
    return sim;
}

void RestoreSnapshot(Simulation& sim, const Snapshot& s)
{
    LoadStrategies(sim.Lattice, s.lattice.data());
    LatticeWritten(sim);
    std::copy(s.table.begin(), s.table.end(), sim.Random.RandomTable);
    sim.Random.RandomPosition = s.position;
}

// The first run's state after each phase's sweeps, made with the core when
// a benchmark first asks for one of them, and kept.
void PreparePhases()
{
    if (!phases.empty())
        return;
    const auto sim = FirstRun(false);
    int done = 0;
    for (const int sweeps : PhaseSweeps) {
        for (; done < sweeps; ++done)
            SweepLattice(*sim);
        Snapshot& s = phases[sweeps];
        s.lattice.resize(static_cast<std::size_t>(sim->Lattice.SiteCount));
        CopyStrategies(sim->Lattice, s.lattice.data());
        s.table.assign(std::begin(sim->Random.RandomTable), std::end(sim->Random.RandomTable));
        s.position = sim->Random.RandomPosition;
        sim->Host.DrawCell = CountPaint;
        visibleSwitches = 0;
        SweepLattice(*sim);
        sim->Host.DrawCell = NoPaint;
        s.switchShare = static_cast<double>(visibleSwitches) / (sim->SweepLength / 9.0);
        RestoreSnapshot(*sim, s);
    }
}

// A simulation in a phase's state and the literal update's lattice beside it.
struct PhaseRun {
    std::unique_ptr<Simulation> sim;
    LiteralLattice literal;
};

void CorePhaseSweep(PhaseRun& run) { SweepLattice(*run.sim); }
void LiteralPhaseSweep(PhaseRun& run) { LiteralSweep(run.literal, *run.sim); }

// The sweeps of the phase state.range(0) on the bands alone when FromBands.
template <void (*SweepFn)(PhaseRun&), bool FromBands = false>
void BM_Sweep(benchmark::State& state)
{
    PreparePhases();
    PhaseRun run{FirstRun(FromBands), {}};
    RestoreSnapshot(*run.sim, phases.at(static_cast<int>(state.range(0))));
    LoadLiteralLattice(run.literal, *run.sim);
    RebuildSiteRecords(*run.sim);
    for (auto _ : state)
        SweepFn(run);
    state.SetItemsProcessed(state.iterations() * run.sim->SweepLength);
}
// The floor under the sweep of the path in use (AVX-512 or AVX2): a sweep's
// draws generated as it makes them, alone (0) and with x and y reduced mod
// the side (1), nothing decided.
void BM_GeneratorFloor(benchmark::State& state)
{
#if defined(__x86_64__)
    if (ActiveSweepPath == SweepPath::Portable) {
        state.SkipWithError("the portable path has no separate floor");
        return;
    }
    const auto sim = std::make_unique<Simulation>(Settings(false));
    SeedRandom(sim->Random, RunSeed);
    std::uint32_t& position = sim->Random.RandomPosition;
    const bool wide = ActiveSweepPath == SweepPath::Avx512;
    const int updates = sim->SweepLength - sim->SweepLength % 16;
    const bool reduce = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(wide ? GenerateWideDraws(*sim, position, updates, reduce)
                                      : GenerateNarrowDraws(*sim, position, updates, reduce));
        position += 3u * static_cast<std::uint32_t>(updates);
    }
    state.SetItemsProcessed(state.iterations() * updates);
#else
    state.SkipWithError("the wide paths are x86-64's");
#endif
}
BENCHMARK(BM_GeneratorFloor)
    ->Name("GeneratorFloor")
    ->ArgName("reduced")
    ->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The median of several repetitions keeps a busy machine's outliers out of
// the ratio.
BENCHMARK_TEMPLATE(BM_Sweep, LiteralPhaseSweep)
    ->Name("LiteralUpdate")
    ->ArgName("after")
    ->Arg(300)->Arg(3000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Sweep, CorePhaseSweep)
    ->Name("CoreSweep")
    ->ArgName("after")
    ->Arg(300)->Arg(3000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Sweep, CorePhaseSweep, true)
    ->Name("CoreSweepFromBands")
    ->ArgName("after")
    ->Arg(300)->Arg(3000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The first run of a fresh process for FirstRunSweeps sweeps, as the headless
// runner does it (StartRun with host services that paint nothing, do not
// sleep and end the run), but without starting a process or writing rows.
constexpr int FirstRunSweeps = 400;

Simulation* timedRun = nullptr;  // the run the host services below end

void EndAfterFirstRunSweeps()
{
    if (timedRun->Iteration - 1 == FirstRunSweeps)
        RequestExit(*timedRun);
}
void NoSleep(int) {}

void BM_FirstRun(benchmark::State& state)
{
    const auto sim = std::make_unique<Simulation>(Settings(false));
    timedRun = sim.get();
    sim->Host = HostServices{EndAfterFirstRunSweeps, NoSleep, NoPaint};
    for (auto _ : state) {
        sim->Random.RandomPosition = 0;
        StartRun(*sim);
    }
    state.SetItemsProcessed(state.iterations() * sim->SweepLength * FirstRunSweeps);
    timedRun = nullptr;
}
BENCHMARK(BM_FirstRun)->Name("FirstRun400")->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The first SideRunSweeps sweeps of a run from the random start on a lattice
// of the side given, as the headless runner makes them; time per update, to
// set against the window's side.
constexpr int SideRunSweeps = 300;

void EndAfterSideRunSweeps()
{
    if (timedRun->Iteration - 1 == SideRunSweeps)
        RequestExit(*timedRun);
}

// FromBands: with the records left out, where they would be kept.
template <bool FromBands>
void BM_FirstRunOfSide(benchmark::State& state)
{
    const auto sim = std::make_unique<Simulation>(Settings(FromBands));
    SizeSimulation(*sim, static_cast<int>(state.range(0)));
    timedRun = sim.get();
    sim->Host = HostServices{EndAfterSideRunSweeps, NoSleep, NoPaint};
    for (auto _ : state) {
        sim->Random.RandomPosition = 0;
        StartRun(*sim);
    }
    state.SetItemsProcessed(state.iterations() * sim->SweepLength * SideRunSweeps);
    timedRun = nullptr;
}
BENCHMARK_TEMPLATE(BM_FirstRunOfSide, false)
    ->Name("FirstRun300")
    ->ArgName("L")
    ->Arg(64)->Arg(97)->Arg(256)->Arg(600)->Arg(1000)->Arg(1024)->Arg(2048)->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_FirstRunOfSide, true)
    ->Name("FirstRun300FromBands")
    ->ArgName("L")
    ->Arg(600)->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Updates in one iteration of a benchmark.
double Updates(const benchmark::BenchmarkReporter::Run& run)
{
    const std::string& name = run.run_name.function_name;
    if (name.starts_with("FirstRun300")) {
        const double side = std::stod(run.run_name.args.substr(run.run_name.args.find(':') + 1));
        return side * side * SideRunSweeps;
    }
    if (name == "GeneratorFloor")
        return WindowSites - WindowSites % 16;
    return static_cast<double>(WindowSites) * (name == "FirstRun400" ? FirstRunSweeps : 1);
}

// Keeps the median CPU nanoseconds per update of every benchmark it reports
// (CPU time, so that time the process spends descheduled does not count).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerUpdate;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                nsPerUpdate[run.run_name.function_name + "/" + run.run_name.args] =
                    run.cpu_accumulated_time * 1e9 / static_cast<double>(run.iterations) /
                    Updates(run);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::string unusable;
    if (!ChooseSweepPathFromEnvironment(unusable)) {
        std::fprintf(stderr, "%s\n", unusable.c_str());
        return 2;
    }
    std::printf("sweep path: %s\n", SweepPathName(ActiveSweepPath));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const int sweeps : PhaseSweeps) {
        const std::string phase = "after:" + std::to_string(sweeps);
        const auto literal = reporter.nsPerUpdate.find("LiteralUpdate/" + phase);
        const auto core = reporter.nsPerUpdate.find("CoreSweep/" + phase);
        const auto bands = reporter.nsPerUpdate.find("CoreSweepFromBands/" + phase);
        if (core != reporter.nsPerUpdate.end() && bands != reporter.nsPerUpdate.end())
            std::printf("after %6d sweeps: core sweep from the bands alone %.3f ns per update, %.2f of "
                        "the core sweep's\n",
                        sweeps, bands->second, bands->second / core->second);
        if (literal == reporter.nsPerUpdate.end() || core == reporter.nsPerUpdate.end())
            continue;
        std::printf("after %6d sweeps (%.4f%% of updates switch): literal update %.2f ns, core "
                    "sweep %.3f ns per update; core is %.1f times faster\n",
                    sweeps, 100 * phases.at(sweeps).switchShare, literal->second, core->second,
                    literal->second / core->second);
    }
    for (const char* reduced : {"0", "1"})
        if (const auto floor = reporter.nsPerUpdate.find(std::string("GeneratorFloor/reduced:") + reduced);
            floor != reporter.nsPerUpdate.end())
            std::printf("the sweep's draws alone%s: %.3f ns per update\n",
                        reduced[0] == '1' ? ", x and y reduced mod the side" : "", floor->second);
    if (const auto first = reporter.nsPerUpdate.find("FirstRun400/"); first != reporter.nsPerUpdate.end())
        std::printf("first %d sweeps of a run, from the Start sequence on: %.3f ns per update\n",
                    FirstRunSweeps, first->second);
    if (const auto window = reporter.nsPerUpdate.find("FirstRun300/L:600"); window != reporter.nsPerUpdate.end()) {
        for (const auto& [name, ns] : reporter.nsPerUpdate)
            if (name.starts_with("FirstRun300"))
                std::printf("first %d sweeps on side %s%s: %.3f ns per update, %.2f of side 600's\n", SideRunSweeps,
                            name.substr(name.find(':') + 1).c_str(),
                            name.starts_with("FirstRun300FromBands") ? " from the bands alone" : "", ns,
                            ns / window->second);
    }
    benchmark::Shutdown();
}
