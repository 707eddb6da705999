// Compares the acceptance counts of SwitchWeight (every step correctly
// rounded to a 64-bit mantissa, in MPFR) with those of the x87's long double
// and glibc's expl, the way the counts were computed before, over random
// parameter sets: K log-uniform in [0.01, 100], T and S uniform in [-3, 3],
// all 64 record kinds of each. Prints every set where the two differ.
//
//   coordgame_count_check [SETS [SEED]]     (default 10000000 sets, seed 1)
#include <algorithm>
#include <cinttypes>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "SwitchWeight.h"

namespace {

#if defined(__x86_64__)
std::uint32_t CountOf(double w) { return w > 0.0 ? static_cast<std::uint32_t>(std::ceil(w * 2147483648.0)) : 0u; }

double LongDoubleWeight(double inverseNoise, double gain)
{
    const long double e = std::exp(-static_cast<long double>(inverseNoise) * gain);
    return static_cast<double>(1.0L / (e + 1.0L));
}
#endif

struct Tally {
    long long sets = 0, kinds = 0, weightDiffers = 0, countDiffers = 0;
};
std::mutex printing;

void CheckSets(long long first, long long last, std::uint64_t seed, Tally& tally)
{
    for (long long set = first; set < last; ++set) {
        std::mt19937_64 random(seed * 0x9e3779b97f4a7c15u + static_cast<std::uint64_t>(set));
        std::uniform_real_distribution<double> exponent(-2.0, 2.0), payoff(-3.0, 3.0);
        const double k = std::pow(10.0, exponent(random));
        const double t = payoff(random), s = payoff(random);
        const double inverseNoise = 1.0 / k;
        const double table[2][2] = {{0.0, t}, {s, 1.0}};  // [own][neighbour]; both parities alike
        // Gains already seen in this set, and their weights.
        std::vector<std::pair<double, double>> seen;
        for (int kind = 0; kind < 64; ++kind) {
            const int own = kind >> 4 & 1, other = 1 - own;
            double keep = 0.0, change = 0.0;
            for (int n = 0; n < 4; ++n) {
                keep += table[own][kind >> n & 1];
                change += table[other][kind >> n & 1];
            }
            const double gain = change - keep;
            double w = -1.0;
            for (const auto& [g, known] : seen)
                if (g == gain)
                    w = known;
            if (w < 0.0) {
                w = SwitchWeight(inverseNoise, gain);
                seen.emplace_back(gain, w);
            }
            ++tally.kinds;
#if defined(__x86_64__)
            const double old = LongDoubleWeight(inverseNoise, gain);
            tally.weightDiffers += old != w;
            if (CountOf(old) != CountOf(w)) {
                ++tally.countDiffers;
                std::lock_guard lock(printing);
                std::printf("set %lld: K %.17g T %.17g S %.17g kind %d gain %.17g: MPFR W %.17g count %" PRIu32
                            ", long double W %.17g count %" PRIu32 "\n",
                            set, k, t, s, kind, gain, w, CountOf(w), old, CountOf(old));
            }
#endif
        }
        ++tally.sets;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const long long sets = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
#if !defined(__x86_64__)
    std::printf("no x87 long double here: only the MPFR weights are computed\n");
#endif
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back(CheckSets, sets * i / threads, sets * (i + 1) / threads, seed, std::ref(tallies[i]));
    for (auto& w : workers)
        w.join();
    Tally total;
    for (const Tally& t : tallies) {
        total.sets += t.sets;
        total.kinds += t.kinds;
        total.weightDiffers += t.weightDiffers;
        total.countDiffers += t.countDiffers;
    }
    std::printf("%lld parameter sets, %lld counts: %lld weights and %lld counts differ from the long double ones\n",
                total.sets, total.kinds, total.weightDiffers, total.countDiffers);
    return total.countDiffers == 0 ? 0 : 1;
}
