// The rejection-free engine simulates the exact sweep's chain: over a few
// hundred fixed seeds, the two engines' means of the 1s and of the unlike
// neighbour pairs at sweeps 1, 10, 100 and 1000, and of the first sweep at
// which a tiny lattice is uniform, from the same starts, must agree within
// ChainBound standard errors of their difference; and the engine's equilibrium density of
// unlike pairs above the critical noise must be Onsager's. Engines with a
// wrong rate (the uniform sites' count doubled, the count of the sites with
// one unlike neighbour doubled, every skip to the next switch doubled) fail
// the same comparison. Each engine follows its own stream; the seeds are
// fixed, so every figure here is the same at every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "CoreState.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"
#include "RejectionFree.h"

namespace {

// Difference of the means in standard errors of the difference that the
// engines may not reach: a correct engine stays well inside (the largest
// seen is reported by each test), and a wrong rate goes far beyond.
constexpr double ChainBound = 5.0;

constexpr int Checkpoints[] = {1, 10, 100, 1000};

struct ChainCase {
    const char* name;
    double k, t, s;
    int side;
    int seeds;
    int oneByOneShift;  // of the rejection-free engine
};

const ChainCase Cases[] = {
    {"low noise", 0.3, 0.5, -0.5, 16, 400, RfDefaultOneByOneShift},
    {"high noise", 0.9, 0.5, -0.5, 12, 300, RfDefaultOneByOneShift},
    {"high noise, rejection-free way only", 0.9, 0.5, -0.5, 12, 300, -1},
    {"payoffs favouring 1", 0.3, 0.1, -0.3, 16, 400, RfDefaultOneByOneShift},
};

// The start of a job on a fresh core: the first run of a process with this
// seed. The exact sweep's generator makes the same draws for seeds that
// differ by a factor 2 (its table is then rotated by a bit), so the seeds
// are odd and small.
void MakeStart(std::int32_t seed, double k, double t, double s, int side)
{
    SizeLattice(side);
    InitialStart = {};
    Parameters = {seed, k, t, s};
    RandomPosition = 0;
    SeedRandom(seed);
    BuildNeighbourTables();
    InitialConfiguration([](int, int, int) {});
    WritePayoffTable();
    DeriveAcceptCounts();
}

std::int32_t SeedOf(int i) { return 2 * i + 1; }

int Ones()
{
    int n = 0;
    for (int i = 0; i < SiteCount; ++i)
        n += StrategyAt(i / LatticeSize, i % LatticeSize);
    return n;
}

int UnlikePairs()
{
    int n = 0;
    for (int x = 0; x < LatticeSize; ++x)
        for (int y = 0; y < LatticeSize; ++y)
            n += (StrategyAt(x, y) != StrategyAt(RightOf[x], y)) + (StrategyAt(x, y) != StrategyAt(x, RightOf[y]));
    return n;
}

// A wrong rate for the rejection-free engine: a change of its counts made
// before it starts, and a factor on its skips.
struct Mutation {
    const char* name;
    std::function<void()> counts;
    std::int64_t skipFactor;
};

void DoubleCount(int record) { AcceptCount[record] = std::min(AcceptCount[record] * 2, 1u << 31); }

int UnlikeNeighbours(int record)
{
    const int own = record >> RecordOwnBit & 1;
    return __builtin_popcount(static_cast<unsigned>((record & 15) ^ (own ? 15 : 0)));
}

const Mutation Correct = {"correct", [] {}, 1};
const Mutation Mutations[] = {
    {"uniform classes' count doubled",
     [] {
         for (int record = 0; record < RecordKinds; ++record)
             if (UnlikeNeighbours(record) == 0)
                 DoubleCount(record);
     },
     1},
    {"one-unlike-neighbour class's count doubled",
     [] {
         for (int record = 0; record < RecordKinds; ++record)
             if (UnlikeNeighbours(record) == 1)
                 DoubleCount(record);
     },
     1},
    {"every skip doubled", [] {}, 2},
};

// samples[observable][checkpoint][seed]; observables 1s and unlike pairs.
using Samples = std::vector<std::vector<std::vector<double>>>;

Samples Sample(const ChainCase& c, const Mutation* mutation)
{
    ResetCoreState();
    Samples samples(2, std::vector<std::vector<double>>(std::size(Checkpoints)));
    for (int i = 0; i < c.seeds; ++i) {
        MakeStart(SeedOf(i), c.k, c.t, c.s, c.side);
        if (mutation != nullptr) {
            mutation->counts();
            RfSkipFactor = mutation->skipFactor;
            RfOneByOneShift = c.oneByOneShift;
            StartRejectionFree(SeedOf(i));
        }
        int done = 0;
        for (std::size_t j = 0; j < std::size(Checkpoints); ++j) {
            if (mutation != nullptr) {
                AdvanceRejectionFree(Checkpoints[j] - done);
            } else {
                for (; done < Checkpoints[j]; ++done)
                    SweepLattice();
            }
            done = Checkpoints[j];
            samples[0][j].push_back(Ones());
            samples[1][j].push_back(UnlikePairs());
        }
    }
    RfSkipFactor = 1;
    return samples;
}

struct Moments {
    double mean, variance;
};

Moments MomentsOf(const std::vector<double>& v)
{
    double sum = 0;
    for (const double x : v)
        sum += x;
    const double mean = sum / static_cast<double>(v.size());
    double squares = 0;
    for (const double x : v)
        squares += (x - mean) * (x - mean);
    return {mean, squares / static_cast<double>(v.size() - 1)};
}

// The difference of the means in standard errors of the difference. The
// two engines start each seed from the same lattice, so the samples are
// taken in pairs, seed by seed, and the start's share of the spread drops
// out. 0 when every pair is equal, infinite when the differences are all
// one and the same other value.
double Separation(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> difference(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        difference[i] = a[i] - b[i];
    const Moments m = MomentsOf(difference);
    const double se = std::sqrt(m.variance / static_cast<double>(a.size()));
    if (se == 0)
        return m.mean == 0 ? 0.0 : INFINITY;
    return std::fabs(m.mean) / se;
}

const Samples& ExactSamples(const ChainCase& c)
{
    static std::map<std::string, Samples> made;
    auto it = made.find(c.name);
    if (it == made.end())
        it = made.emplace(c.name, Sample(c, nullptr)).first;
    return it->second;
}

// The largest separation over the observables and checkpoints of a case,
// each printed.
double LargestSeparation(const ChainCase& c, const Mutation& mutation)
{
    const Samples& exact = ExactSamples(c);
    const Samples rf = Sample(c, &mutation);
    double largest = 0;
    std::string line = std::string(c.name) + ", " + mutation.name + ":";
    for (std::size_t o = 0; o < 2; ++o)
        for (std::size_t j = 0; j < std::size(Checkpoints); ++j) {
            const double z = Separation(exact[o][j], rf[o][j]);
            largest = std::max(largest, z);
            char cell[96];
            std::snprintf(cell, sizeof cell, " %s@%d %.2f (%.2f vs %.2f)", o == 0 ? "ones" : "unlike",
                          Checkpoints[j], z, MomentsOf(exact[o][j]).mean, MomentsOf(rf[o][j]).mean);
            line += cell;
        }
    std::printf("%s\n  largest %.2f\n", line.c_str(), largest);
    return largest;
}

TEST(Chain, SameMeansAsTheExactSweep)
{
    for (const ChainCase& c : Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(LargestSeparation(c, Correct), ChainBound);
    }
}

TEST(Chain, AWrongRateIsCaught)
{
    for (const Mutation& m : Mutations) {
        SCOPED_TRACE(m.name);
        double largest = 0;
        for (const ChainCase& c : Cases)
            largest = std::max(largest, LargestSeparation(c, m));
        EXPECT_GT(largest, ChainBound);
    }
}

// The first sweep at which a 6 x 6 lattice is uniform, from the random
// start, at K = 0.5 (T = 0.5, S = -0.5), where it takes some 16 sweeps and
// the sites among their like and those with one unlike neighbour both switch
// often enough on the way to weigh on it.
std::vector<double> ConsensusTimes(bool rejectionFree, const Mutation& mutation)
{
    ResetCoreState();
    std::vector<double> times;
    for (int i = 0; i < 3000; ++i) {
        MakeStart(SeedOf(i), 0.5, 0.5, -0.5, 6);
        if (rejectionFree) {
            mutation.counts();
            RfSkipFactor = mutation.skipFactor;
            StartRejectionFree(SeedOf(i));
        }
        int t = 0;
        for (int ones = Ones(); ones != 0 && ones != SiteCount && t < 1000000;) {
            ++t;
            if (rejectionFree) {
                AdvanceRejectionFree(1);
                ones = RejectionFreeOnes();
            } else {
                SweepLattice();
                ones = Ones();
            }
        }
        times.push_back(t);
    }
    RfSkipFactor = 1;
    return times;
}

TEST(Chain, SameFirstConsensusTimesAsTheExactSweep)
{
    const std::vector<double> exact = ConsensusTimes(false, Correct);
    const auto separation = [&](const Mutation& m) {
        const std::vector<double> rf = ConsensusTimes(true, m);
        const double z = Separation(exact, rf);
        std::printf("first consensus on 6 x 6, %s: %.2f (mean %.2f vs %.2f sweeps)\n", m.name, z,
                    MomentsOf(exact).mean, MomentsOf(rf).mean);
        return z;
    };
    EXPECT_LT(separation(Correct), ChainBound);
    for (const Mutation& m : Mutations)
        EXPECT_GT(separation(m), ChainBound) << m.name;
}

// The game at T = 0.5, S = -0.5 is the Ising model with coupling 1/4 at
// temperature K; above the critical noise (K = 0.567) the density of
// unlike neighbour pairs is Onsager's, (1 - <s s'>) / 2 with
// <s s'> = coth(2b) (1 + (2 / pi) (2 tanh^2(2b) - 1) K(k)) / 2,
// b = 1 / (4 K), k = 2 sinh(2b) / cosh^2(2b). The standard error of the
// engine's long-run mean is taken from the means of batches of sweeps.
TEST(Chain, OnsagersDensityOfUnlikePairs)
{
    constexpr double K = 0.7;
    const double b = 1.0 / (4.0 * K);
    const double modulus = 2.0 * std::sinh(2 * b) / (std::cosh(2 * b) * std::cosh(2 * b));
    const double correlation = (std::cosh(2 * b) / std::sinh(2 * b)) *
                               (1.0 + 2.0 / std::numbers::pi * (2.0 * std::pow(std::tanh(2 * b), 2) - 1.0) *
                                          std::comp_ellint_1(modulus)) /
                               2.0;
    const double onsager = (1.0 - correlation) / 2.0;
    EXPECT_NEAR(onsager, 0.2730, 0.0005);

    ResetCoreState();
    MakeStart(4321, K, 0.5, -0.5, 64);
    StartRejectionFree(4321);
    AdvanceRejectionFree(500);
    constexpr int Batches = 40, BatchSweeps = 500;
    std::vector<double> batchMeans;
    for (int batch = 0; batch < Batches; ++batch) {
        double sum = 0;
        for (int t = 0; t < BatchSweeps; ++t) {
            AdvanceRejectionFree(1);
            sum += UnlikePairs();
        }
        batchMeans.push_back(sum / BatchSweeps / (2.0 * SiteCount));
    }
    const Moments m = MomentsOf(batchMeans);
    const double se = std::sqrt(m.variance / Batches);
    const double z = std::fabs(m.mean - onsager) / se;
    std::printf("unlike pairs at K = %.1f: %.5f against Onsager's %.5f, %.2f standard errors of %.2g\n", K, m.mean,
                onsager, z, se);
    EXPECT_LT(z, ChainBound);
    EXPECT_NEAR(m.mean, onsager, 0.002);
}

}  // namespace
