// The rejection-free engine simulates the exact sweep's chain: over a few
// hundred fixed seeds, the two engines' means of the 1s and of the unlike
// neighbour pairs at sweeps 1, 10, 100 and 1000, and of the first sweep at
// which a tiny lattice is uniform, from the same starts, must agree within
// ChainBound standard errors of their difference; and the engine's equilibrium density of
// unlike pairs above the critical noise must be Onsager's. Engines with a
// wrong rate (the uniform sites' count doubled, the count of the sites with
// one unlike neighbour doubled, every skip to the next switch doubled) fail
// the same comparison. Each engine follows its own stream; the seeds are
// fixed, so every figure here is the same at every run (those of the cases
// that draw skips changed, and stayed inside the bounds, when the skip came
// to be drawn with full relative precision).
//
// Under the pairwise comparison rule the grouped chain is held to the exact
// engine's Fermi sweep the same way, over the weak prisoner's dilemma, the
// window's game, high noise and zero noise; wrong chains (W counted for a
// site's like neighbours too, the site's own neighbours taken for the
// chosen neighbour's when its payoff is summed, the sites at distance two
// left with their kinds when a site switches, every skip doubled) fail it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "CoreState.h"
#include "Dynamics.h"
#include "Engine.h"
#include "ExactEngine.h"
#include "FermiRule.h"
#include "FermiSites.h"
#include "Lattice.h"
#include "RejectionFree.h"
#include "RejectionFreeEngine.h"
#include "RejectionFreeGrouped.h"

namespace {

// Difference of the means in standard errors of the difference that the
// engines may not reach: a correct engine stays well inside (the largest
// seen is reported by each test), and a wrong rate goes far beyond.
constexpr double ChainBound = 5.0;

constexpr int Checkpoints[] = {1, 10, 100, 1000};

constexpr int DefaultShift = RejectionFreeSettings{}.attemptModeShift;

struct ChainCase {
    const char* name;
    double k, t, s;
    int side;
    int seeds;
    int attemptModeShift;  // of the rejection-free engine
};

const ChainCase Cases[] = {
    {"low noise", 0.3, 0.5, -0.5, 16, 400, DefaultShift},
    {"high noise", 0.9, 0.5, -0.5, 12, 300, DefaultShift},
    {"high noise, Events mode only", 0.9, 0.5, -0.5, 12, 300, -1},
    {"payoffs favouring 1", 0.3, 0.1, -0.3, 16, 400, DefaultShift},
};

// The exact sweep's generator makes the same draws for seeds that differ by
// a factor 2 (its table is then rotated by a bit), so the seeds are odd and
// small.
std::int32_t SeedOf(int i) { return 2 * i + 1; }

int Ones(const Lattice& lattice)
{
    int n = 0;
    for (int i = 0; i < lattice.SiteCount; ++i)
        n += StrategyAt(lattice, i / lattice.Size, i % lattice.Size);
    return n;
}

int UnlikePairs(const Lattice& lattice)
{
    int n = 0;
    for (int x = 0; x < lattice.Size; ++x)
        for (int y = 0; y < lattice.Size; ++y) {
            const int own = StrategyAt(lattice, x, y);
            n += (own != StrategyAt(lattice, lattice.RightOf[static_cast<std::size_t>(x)], y)) +
                 (own != StrategyAt(lattice, x, lattice.RightOf[static_cast<std::size_t>(y)]));
        }
    return n;
}

// A wrong rate for the rejection-free engine: a change of its counts made
// before it starts, and a factor on its skips.
struct Mutation {
    const char* name;
    std::function<void(std::uint32_t* counts)> counts;
    std::int64_t skipFactor;
};

void DoubleCount(std::uint32_t* counts, int record) { counts[record] = std::min(counts[record] * 2, 1u << 31); }

int UnlikeNeighbours(int record)
{
    const int own = record >> RecordOwnBit & 1;
    return __builtin_popcount(static_cast<unsigned>((record & 15) ^ (own ? 15 : 0)));
}

const Mutation Correct = {"correct", [](std::uint32_t*) {}, 1};
const Mutation Mutations[] = {
    {"uniform classes' count doubled",
     [](std::uint32_t* counts) {
         for (int record = 0; record < RecordKinds; ++record)
             if (UnlikeNeighbours(record) == 0)
                 DoubleCount(counts, record);
     },
     1},
    {"one-unlike-neighbour class's count doubled",
     [](std::uint32_t* counts) {
         for (int record = 0; record < RecordKinds; ++record)
             if (UnlikeNeighbours(record) == 1)
                 DoubleCount(counts, record);
     },
     1},
    {"every skip doubled", [](std::uint32_t*) {}, 2},
};

// The start of a job as the exact engine makes it: the first run of a
// process with this seed.
std::unique_ptr<Simulation> ExactStart(std::int32_t seed, double k, double t, double s, int side)
{
    return FirstRunInitialState({seed, k, t, s}, side);
}

// The rejection-free engine's chain on the lattice of `start`, with the
// counts of its rule as `mutation` changes them, and an attempt-mode shift.
struct MutatedRun {
    Lattice lattice;
    RejectionFreeChain chain;

    MutatedRun(const Simulation& start, const Mutation& mutation, int attemptModeShift) : lattice(start.Lattice)
    {
        std::uint32_t counts[RecordKinds];
        std::copy(start.Rule.AcceptCount, start.Rule.AcceptCount + RecordKinds, counts);
        mutation.counts(counts);
        CompleteBandCopies(lattice);
        chain.Settings = {attemptModeShift, mutation.skipFactor};
        StartRejectionFree(chain, lattice, counts, start.Parameters.Seed);
    }
    void Advance(std::int64_t sweeps) { AdvanceRejectionFree(chain, lattice, sweeps); }
};

// samples[observable][checkpoint][seed]; observables 1s and unlike pairs.
using Samples = std::vector<std::vector<std::vector<double>>>;

Samples Sample(const ChainCase& c, const Mutation* mutation)
{
    Samples samples(2, std::vector<std::vector<double>>(std::size(Checkpoints)));
    for (int i = 0; i < c.seeds; ++i) {
        const auto sim = ExactStart(SeedOf(i), c.k, c.t, c.s, c.side);
        std::unique_ptr<MutatedRun> rf;
        if (mutation != nullptr)
            rf = std::make_unique<MutatedRun>(*sim, *mutation, c.attemptModeShift);
        const Lattice& lattice = rf != nullptr ? rf->lattice : sim->Lattice;
        int done = 0;
        for (std::size_t j = 0; j < std::size(Checkpoints); ++j) {
            if (rf != nullptr) {
                rf->Advance(Checkpoints[j] - done);
            } else {
                for (; done < Checkpoints[j]; ++done)
                    SweepLattice(*sim);
            }
            done = Checkpoints[j];
            samples[0][j].push_back(Ones(lattice));
            samples[1][j].push_back(UnlikePairs(lattice));
        }
    }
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
double LargestSeparation(const char* name, const char* mutation, const Samples& exact, const Samples& rf)
{
    double largest = 0;
    std::string line = std::string(name) + ", " + mutation + ":";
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

double LargestSeparation(const ChainCase& c, const Mutation& mutation)
{
    return LargestSeparation(c.name, mutation.name, ExactSamples(c), Sample(c, &mutation));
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
    std::vector<double> times;
    for (int i = 0; i < 3000; ++i) {
        const auto sim = ExactStart(SeedOf(i), 0.5, 0.5, -0.5, 6);
        std::unique_ptr<MutatedRun> rf;
        if (rejectionFree)
            rf = std::make_unique<MutatedRun>(*sim, mutation, DefaultShift);
        const int sites = sim->Lattice.SiteCount;
        int t = 0;
        for (int ones = Ones(sim->Lattice); ones != 0 && ones != sites && t < 1000000;) {
            ++t;
            if (rf != nullptr) {
                rf->Advance(1);
                ones = rf->chain.OnesCount;
            } else {
                SweepLattice(*sim);
                ones = Ones(sim->Lattice);
            }
        }
        times.push_back(t);
    }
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

// ---------------------------------------------------------------------------
// The pairwise comparison rule

// The rejection-free engine's grouped chain against the exact engine's Fermi
// sweep, each made through its own stream from the same start, in regimes
// where the rates take many values: the weak prisoner's dilemma (T = b,
// S = 0) at K = 0.1, the window's game (which 1 takes over), high noise,
// and zero noise, where the rates are 0, 2^30 or 2^31 a neighbour.
struct FermiChainCase {
    const char* name;
    double k, t, s;
    int side;
    int seeds;
    int attemptModeShift;
};

constexpr int FermiShift = RejectionFreeSettings{}.fermiAttemptModeShift;

const FermiChainCase FermiCases[] = {
    {"fermi, weak prisoner's dilemma", 0.1, 1.02, 0.0, 16, 400, FermiShift},
    {"fermi, window's game", 0.2, 0.5, -0.5, 16, 400, FermiShift},
    {"fermi, window's game, Events mode only", 0.2, 0.5, -0.5, 16, 400, -1},
    {"fermi, high noise", 1.5, 0.5, -0.5, 12, 300, FermiShift},
    {"fermi, zero noise", 0.0, 0.5, -0.5, 16, 400, FermiShift},
};

// The model without the second shell in its stencil: a switch changes the
// kinds of the site and its four neighbours only, so the eight sites at
// distance two keep rates for a neighbour's neighbours that are gone.
struct NearOnlyFermiSites : FermiSites {
    static constexpr int StencilBits = 5;
};

// A wrong chain of the pairwise comparison rule: its rates made otherwise
// (none: the rule's), its stencil without the second shell, or a factor on
// its skips. Each must be caught in some regime, in Events mode, where the
// rates are drawn from (on these small lattices the chain makes whole
// sweeps in Attempts mode at its own shift until they are nearly uniform).
struct FermiMutation {
    const char* name;
    std::function<std::uint64_t(const FermiRule& rule, int kind)> rate;
    bool nearOnly;
    std::int64_t skipFactor;
};

const FermiMutation FermiCorrect = {"correct", nullptr, false, 1};
const FermiMutation FermiMutations[] = {
    {"W counted for like neighbours too",
     [](const FermiRule& rule, int kind) {
         std::uint64_t rate = 0;
         for (int n = 0; n < 4; ++n)
             rate += rule.Count[kind & 31][FermiNeighbourNeighbours(kind, n)];
         return rate;
     },
     false, 1},
    {"the site's own neighbours taken for the neighbour's",
     [](const FermiRule& rule, int kind) {
         const int own = kind >> 4 & 1;
         std::uint64_t rate = 0;
         for (int n = 0; n < 4; ++n)
             if ((kind >> n & 1) != own)
                 rate += rule.Count[kind & 31][kind & 15];
         return rate;
     },
     false, 1},
    {"the sites at distance two left as they were", nullptr, true, 1},
    {"every skip doubled", nullptr, false, 2},
};

// A run of either engine, seen as its lattice.
struct ChainRun {
    virtual ~ChainRun() = default;
    virtual void Advance(std::int64_t sweeps) = 0;
    virtual const Lattice& Sites() const = 0;
};

struct EngineRun : ChainRun {
    std::unique_ptr<Engine> engine;
    explicit EngineRun(std::unique_ptr<Engine> e) : engine(std::move(e)) {}
    void Advance(std::int64_t sweeps) override { engine->Advance(sweeps); }
    const Lattice& Sites() const override { return engine->Sites(); }
};

template <class Model>
struct GroupedRun : ChainRun {
    ExactEngine sweeps;  // the lattice and the whole sweeps, as the engine has them
    RfGroupedChain<Model> chain;

    GroupedRun(const EngineSetup& setup, const FermiRule& rule, const FermiMutation& mutation, int attemptModeShift)
        : sweeps(setup)
    {
        sweeps.Start({});
        SeedRandom(sweeps.Core().Random, WholeSweepSeed(setup.parameters.Seed));
        DeriveFermiSites(chain.Rule, rule);
        if (mutation.rate)
            for (int kind = 0; kind < 1 << FermiSites::KindBits; ++kind)
                chain.Rule.Rate[static_cast<std::size_t>(kind)] = mutation.rate(rule, kind);
        chain.AttemptModeShift = attemptModeShift;
        chain.SkipFactor = mutation.skipFactor;
        chain.Start(sweeps.Core().Lattice, setup.parameters.Seed);
    }
    void Advance(std::int64_t n) override
    {
        chain.Advance(sweeps.Core().Lattice, n, [&](bool fresh) {
            if (fresh)
                LatticeWritten(sweeps.Core());
            sweeps.Advance(1);
        });
    }
    const Lattice& Sites() const override { return sweeps.Sites(); }
};

// The exact engine's Fermi sweep from the job's start, or (with a mutation)
// the grouped chain from the same start, its Attempts mode in whole sweeps
// of the exact sweep on a generator of its own, as the rejection-free
// engine makes them.
std::unique_ptr<ChainRun> FermiRun(const FermiChainCase& c, const FermiRule& rule, const FermiMutation* mutation,
                                   std::int32_t seed)
{
    EngineSetup setup;
    setup.rule = RuleKind::Fermi;
    setup.side = c.side;
    setup.parameters = {seed, c.k, c.t, c.s};
    if (mutation == nullptr) {
        auto exact = std::make_unique<EngineRun>(MakeEngine(setup));
        exact->engine->Start({});
        return exact;
    }
    if (mutation->nearOnly)
        return std::make_unique<GroupedRun<NearOnlyFermiSites>>(setup, rule, *mutation, c.attemptModeShift);
    return std::make_unique<GroupedRun<FermiSites>>(setup, rule, *mutation, c.attemptModeShift);
}

Samples SampleFermi(const FermiChainCase& c, const FermiMutation* mutation)
{
    FermiRule rule;
    DeriveFermiRule(rule, {1, c.k, c.t, c.s});
    Samples samples(2, std::vector<std::vector<double>>(std::size(Checkpoints)));
    for (int i = 0; i < c.seeds; ++i) {
        const std::unique_ptr<ChainRun> run = FermiRun(c, rule, mutation, SeedOf(i));
        int done = 0;
        for (std::size_t j = 0; j < std::size(Checkpoints); ++j) {
            run->Advance(Checkpoints[j] - done);
            done = Checkpoints[j];
            samples[0][j].push_back(Ones(run->Sites()));
            samples[1][j].push_back(UnlikePairs(run->Sites()));
        }
    }
    return samples;
}

double LargestFermiSeparation(const FermiChainCase& c, const FermiMutation& mutation)
{
    static std::map<std::string, Samples> exactSamples;
    auto it = exactSamples.find(c.name);
    if (it == exactSamples.end())
        it = exactSamples.emplace(c.name, SampleFermi(c, nullptr)).first;
    return LargestSeparation(c.name, mutation.name, it->second, SampleFermi(c, &mutation));
}

TEST(FermiChain, SameMeansAsTheExactSweep)
{
    for (const FermiChainCase& c : FermiCases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(LargestFermiSeparation(c, FermiCorrect), ChainBound);
    }
}

TEST(FermiChain, AWrongChainIsCaught)
{
    for (const FermiMutation& m : FermiMutations) {
        SCOPED_TRACE(m.name);
        double largest = 0;
        for (const FermiChainCase& c : FermiCases)
            largest = std::max(largest, LargestFermiSeparation(c, m));
        EXPECT_GT(largest, ChainBound);
    }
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

    EngineSetup setup;
    setup.engine = EngineKind::RejectionFree;
    setup.side = 64;
    setup.parameters = {4321, K, 0.5, -0.5};
    const std::unique_ptr<Engine> engine = MakeEngine(setup);
    engine->Start({});
    engine->Advance(500);
    constexpr int Batches = 40, BatchSweeps = 500;
    std::vector<double> batchMeans;
    for (int batch = 0; batch < Batches; ++batch) {
        double sum = 0;
        for (int t = 0; t < BatchSweeps; ++t) {
            engine->Advance(1);
            sum += UnlikePairs(engine->Sites());
        }
        batchMeans.push_back(sum / BatchSweeps / (2.0 * engine->Sites().SiteCount));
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
