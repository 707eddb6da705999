// The rejection-free engine against the exact sweep, in CPU time of this
// process, the engines in the order exact, rejection-free, rejection-free,
// exact within one call, so that a machine whose speed drifts weighs on
// both alike. Each engine follows its own realisation from the same start.
//
//   coordgame_rf_bench continue [SWEEPS [PICTURE]]
//       the window's game from the window's lattice at sweep 100000 (made by
//       the exact sweep from the window's start, or read from PICTURE, one
//       byte a site, which is written when it does not exist): the next
//       SWEEPS sweeps (100000);
//   coordgame_rf_bench first [SWEEPS [ROUNDS]]
//       the window's game from the random start: the first SWEEPS (300)
//       sweeps, ROUNDS (3) times each engine;
//   coordgame_rf_bench frozen [SIDE]
//       a lattice of all 1s at K = 0.1, side SIDE (600): seconds per sweep;
//   coordgame_rf_bench full [SWEEPS [SEED]]
//       the window's run from the random start, SWEEPS (500000) sweeps, with
//       the window's seed or SEED (the rejection-free engine ends the
//       window's seed's run on a stripe, that of seed 3 uniform);
//   coordgame_rf_bench memory exact|rejection-free [SIDE [SWEEPS]]
//       the process's peak resident memory after SWEEPS (3) sweeps from the
//       random start at side SIDE (4096), with a buffer for the engine's
//       saved state (the rejection-free engine) as a checkpoint needs.
//
// Each engine is made through MakeEngine, as a job makes it, and timed from
// its Start (the start's draws, one a site, and the structures it builds)
// to its last sweep; both are advanced one sweep a call, as a run that
// writes a row after every sweep would.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Engine.h"
#include "Lattice.h"
#include "RejectionFreeEngine.h"

namespace {

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::unique_ptr<Engine> MakeJobEngine(EngineKind kind, const GameParameters& parameters, int side,
                                      RuleKind rule = RuleKind::Glauber)
{
    EngineSetup setup;
    setup.engine = kind;
    setup.rule = rule;
    setup.side = side;
    setup.parameters = parameters;
    return MakeEngine(setup);
}

// A run to time: the game, the rule, the side and the start, and the sweeps
// made before the timing starts (0: the start is timed too).
struct Job {
    GameParameters parameters;
    int side;
    StartRule start;
    RuleKind rule = RuleKind::Glauber;
    std::int64_t untimed = 0;
};

struct Timing {
    double seconds;
    std::uint64_t switches;  // of the rejection-free engine
    int ones;
};

std::uint64_t SwitchesOf(const Engine& engine)
{
    if (const auto* glauber = dynamic_cast<const RejectionFreeEngine*>(&engine))
        return glauber->Chain().Switches;
    if (const auto* fermi = dynamic_cast<const FermiRejectionFreeEngine*>(&engine))
        return fermi->Chain().Switches;
    return 0;
}

// `sweeps` sweeps of the engine after the job's untimed ones; the engine is
// kept in `engine`, for what is measured after.
Timing Run(std::unique_ptr<Engine>& engine, EngineKind kind, const Job& job, std::int64_t sweeps)
{
    engine = MakeJobEngine(kind, job.parameters, job.side, job.rule);
    double begin = CpuSeconds();
    engine->Start(job.start);
    for (std::int64_t t = 0; t < job.untimed; ++t)
        engine->Advance(1);
    const std::uint64_t before = SwitchesOf(*engine);
    if (job.untimed > 0)
        begin = CpuSeconds();
    for (std::int64_t t = 0; t < sweeps; ++t)
        engine->Advance(1);
    const double seconds = CpuSeconds() - begin;
    return {seconds, SwitchesOf(*engine) - before, engine->Ones()};
}

Timing Run(EngineKind kind, const Job& job, std::int64_t sweeps)
{
    std::unique_ptr<Engine> engine;
    return Run(engine, kind, job, sweeps);
}

// Exact, rejection-free, rejection-free, exact; prints each and the ratio
// of the sums.
void Compare(const char* what, const Job& job, std::int64_t exactSweeps, std::int64_t rfSweeps, int rounds = 1)
{
    double exact = 0, rf = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 4; ++k) {
            const bool isExact = k == 0 || k == 3;
            const Timing t = isExact ? Run(EngineKind::Exact, job, exactSweeps)
                                     : Run(EngineKind::RejectionFree, job, rfSweeps);
            const double perSweep = t.seconds / static_cast<double>(isExact ? exactSweeps : rfSweeps);
            if (isExact) {
                exact += perSweep;
                std::printf("%s: exact %lld sweeps %.3f s (%.3g s a sweep), %d ones\n", what,
                            static_cast<long long>(exactSweeps), t.seconds, perSweep, t.ones);
            } else {
                rf += perSweep;
                std::printf("%s: rejection-free %lld sweeps %.3f s (%.3g s a sweep), %llu switches (%.1f a "
                            "sweep), %d ones\n",
                            what, static_cast<long long>(rfSweeps), t.seconds, perSweep,
                            static_cast<unsigned long long>(t.switches),
                            static_cast<double>(t.switches) / static_cast<double>(rfSweeps), t.ones);
            }
            std::fflush(stdout);
        }
    }
    std::printf("%s: rejection-free / exact CPU time per sweep = %.4g (exact %.4g times the rejection-free)\n",
                what, rf / exact, exact / rf);
}

// A frozen lattice (S = 0) of the rejection-free engine taken to the last
// sweep a run may reach in one call, its start included.
void ToTheLastSweep(const char* what, const Job& job)
{
    std::unique_ptr<Engine> engine = MakeJobEngine(EngineKind::RejectionFree, job.parameters, job.side, job.rule);
    const double begin = CpuSeconds();
    engine->Start(job.start);
    const double started = CpuSeconds();
    engine->Advance(2147483647);
    const double end = CpuSeconds();
    std::printf("%s: start %.4f s, sweeps 1 to 2147483647 %.6f s, %llu switches, %d ones\n", what, started - begin,
                end - started, static_cast<unsigned long long>(SwitchesOf(*engine)), engine->Ones());
    std::fflush(stdout);
}

std::vector<std::uint8_t> PictureAt100000(const char* path)
{
    std::vector<std::uint8_t> picture(WindowLatticeSize * WindowLatticeSize);
    if (path != nullptr) {
        if (FILE* in = std::fopen(path, "rb")) {
            const std::size_t got = std::fread(picture.data(), 1, picture.size(), in);
            std::fclose(in);
            if (got == picture.size()) {
                std::printf("picture of sweep 100000 read from %s\n", path);
                return picture;
            }
        }
    }
    std::printf("making the window's lattice at sweep 100000 with the exact sweep\n");
    std::fflush(stdout);
    const std::unique_ptr<Engine> exact = MakeJobEngine(EngineKind::Exact, DefaultParameters, WindowLatticeSize);
    exact->Start({});
    exact->Advance(100000);
    CopyStrategies(exact->Sites(), picture.data());
    if (path != nullptr) {
        if (FILE* out = std::fopen(path, "wb")) {
            std::fwrite(picture.data(), 1, picture.size(), out);
            std::fclose(out);
        }
    }
    return picture;
}

// 1 where x < width, one byte a site.
std::vector<std::uint8_t> Stripe(int side, int width)
{
    std::vector<std::uint8_t> pattern(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
    std::fill(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(width) * side, std::uint8_t{1});
    return pattern;
}

long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::int64_t Arg(int argc, char** argv, int i, std::int64_t fallback)
{
    return argc > i ? std::atoll(argv[i]) : fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "continue") {
        const std::int64_t sweeps = Arg(argc, argv, 2, 100000);
        const std::vector<std::uint8_t> picture = PictureAt100000(argc > 3 ? argv[3] : nullptr);
        const StartRule start{StartKind::Pattern, 0.5, picture.data()};
        Compare("after sweep 100000", {DefaultParameters, WindowLatticeSize, start}, sweeps, sweeps);
    } else if (mode == "first") {
        const std::int64_t sweeps = Arg(argc, argv, 2, 300);
        Compare("first sweeps", {DefaultParameters, WindowLatticeSize, {}}, sweeps, sweeps,
                static_cast<int>(Arg(argc, argv, 3, 3)));
    } else if (mode == "frozen") {
        const int side = static_cast<int>(Arg(argc, argv, 2, 600));
        const StartRule ones{StartKind::Density, 1.0, nullptr};
        Compare("all 1s at K = 0.1", {{DefaultParameters.Seed, 0.1, 0.5, -0.5}, side, ones}, 2000, 20000000);
    } else if (mode == "full") {
        const std::int64_t sweeps = Arg(argc, argv, 2, 500000);
        GameParameters parameters = DefaultParameters;
        parameters.Seed = static_cast<std::int32_t>(Arg(argc, argv, 3, RunSeed));
        Compare("full run", {parameters, WindowLatticeSize, {}}, sweeps, sweeps);
    } else if (mode == "fermi-fronts") {
        const std::int64_t from = Arg(argc, argv, 2, 100);
        const std::int64_t to = Arg(argc, argv, 3, 300);
        constexpr int Side = 1000;
        const std::vector<std::uint8_t> stripe = Stripe(Side, Side / 2);
        const Job job{DefaultParameters, Side, {StartKind::Pattern, 0.5, stripe.data()}, RuleKind::Fermi, from};
        Compare("fermi, two fronts", job, to - from, to - from, static_cast<int>(Arg(argc, argv, 4, 1)));
    } else if (mode == "fermi-first") {
        const std::int64_t sweeps = Arg(argc, argv, 2, 20);
        const Job job{DefaultParameters, 1000, {}, RuleKind::Fermi};
        Compare("fermi, first sweeps", job, sweeps, sweeps, static_cast<int>(Arg(argc, argv, 3, 1)));
    } else if (mode == "zero-noise") {
        const int side = static_cast<int>(Arg(argc, argv, 2, 1000));
        const std::vector<std::uint8_t> stripe = Stripe(side, side / 2);
        const GameParameters zero = {DefaultParameters.Seed, 0.0, 0.5, -0.5};
        const StartRule ones{StartKind::Density, 1.0, nullptr};
        ToTheLastSweep("glauber, K = 0, a straight stripe",
                       {zero, side, {StartKind::Pattern, 0.5, stripe.data()}, RuleKind::Glauber});
        ToTheLastSweep("fermi, K = 0, all 1s", {zero, side, ones, RuleKind::Fermi});
        ToTheLastSweep("fermi, K = 0.2, all 1s", {DefaultParameters, side, ones, RuleKind::Fermi});
    } else if (mode == "memory" && argc > 2) {
        const std::string engine = argv[2];
        const int side = static_cast<int>(Arg(argc, argv, 3, MaxLatticeSize));
        const std::int64_t sweeps = Arg(argc, argv, 4, 3);
        std::unique_ptr<Engine> kept;
        if (engine == "exact") {
            Run(kept, EngineKind::Exact, {DefaultParameters, side, {}}, sweeps);
            std::printf("exact, side %d, %lld sweeps: peak %ld kB\n", side, static_cast<long long>(sweeps),
                        PeakKilobytes());
        } else if (engine == "rejection-free") {
            Run(kept, EngineKind::RejectionFree, {DefaultParameters, side, {}}, sweeps);
            std::printf("rejection-free, side %d, %lld sweeps: peak %ld kB\n", side,
                        static_cast<long long>(sweeps), PeakKilobytes());
            std::vector<std::uint8_t> state(kept->StateSize());
            kept->SaveState(state.data());
            std::printf("rejection-free, with its saved state (%zu bytes): peak %ld kB\n", state.size(),
                        PeakKilobytes());
        } else {
            std::fprintf(stderr, "memory: exact or rejection-free\n");
            return 2;
        }
    } else {
        std::fprintf(stderr, "usage: %s continue|first|frozen|full|fermi-fronts|fermi-first|zero-noise|memory ...\n",
                     argv[0]);
        return 2;
    }
    return 0;
}
