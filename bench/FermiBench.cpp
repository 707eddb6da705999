// The exact engine's pairwise comparison sweep against the update written
// plainly (LiteralFermi, W in long double), in CPU time of this process, in
// A B B A rounds within one call: the weak prisoner's dilemma at L = 600,
// K = 0.1, T = 1.02, S = 0, the first SWEEPS (300) sweeps from the random
// start, each engine from its own start. Prints the time of each and the
// engine's time over the literal's for each round and as their median, and
// whether the two end on the same lattice.
//
// usage: coordgame_fermi_bench [SWEEPS [ROUNDS [SIDE]]]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Engine.h"
#include "LiteralFermi.h"

namespace {

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

const GameParameters Game = {2593, 0.1, 1.02, 0.0};

double EngineSeconds(int side, int sweeps, std::vector<std::uint8_t>& end)
{
    EngineSetup setup;
    setup.rule = RuleKind::Fermi;
    setup.side = side;
    setup.parameters = Game;
    const double start = CpuSeconds();
    const std::unique_ptr<Engine> engine = MakeEngine(setup);
    engine->Start({});
    engine->Advance(sweeps);
    const double seconds = CpuSeconds() - start;
    end.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    CopyStrategies(engine->Sites(), end.data());
    return seconds;
}

double LiteralSeconds(int side, int sweeps, std::vector<std::uint8_t>& end)
{
    const double start = CpuSeconds();
    LiteralFermi literal;
    StartLiteralFermi(literal, side, Game, {}, LiteralFermi::LongDouble);
    for (int i = 0; i < sweeps; ++i)
        LiteralFermiSweep(literal);
    const double seconds = CpuSeconds() - start;
    end = literal.sites;
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const int sweeps = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int side = argc > 3 ? std::atoi(argv[3]) : 600;
    const double updates = static_cast<double>(sweeps) * side * side;
    std::vector<double> ratios;
    std::vector<std::uint8_t> byEngine, byLiteral;
    for (int round = 0; round < rounds; ++round) {
        const double a1 = EngineSeconds(side, sweeps, byEngine);
        const double b1 = LiteralSeconds(side, sweeps, byLiteral);
        const double b2 = LiteralSeconds(side, sweeps, byLiteral);
        const double a2 = EngineSeconds(side, sweeps, byEngine);
        ratios.push_back((a1 + a2) / (b1 + b2));
        std::printf("round %d: engine %.3f s and %.3f s (%.2f ns an update), literal %.3f s and %.3f s (%.2f ns): "
                    "%.4f\n",
                    round + 1, a1, a2, 1e9 * (a1 + a2) / (2 * updates), b1, b2, 1e9 * (b1 + b2) / (2 * updates),
                    ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("the engine against the literal update, median of %d rounds: %.4f (1/%.1f)\n", rounds,
                ratios[ratios.size() / 2], 1.0 / ratios[ratios.size() / 2]);
    std::printf("the same lattice at the end: %s\n", byEngine == byLiteral ? "yes" : "no");
}
