/*
 * Lays out a study's jobs as a mixed-radix numbering over its axes, where seeds change fastest and
 * engines slowest. FillDefaultAxes must run before the other calls, because JobCount is a product
 * of sizes and an empty axis makes it zero. JobAt decodes one index into a JobSetup, and ShardJobs
 * splits the range of indices. JobName, FrameDigits and FrameName build the file names used for
 * each job and its snapshots.
 */
#include "JobList.h"

#include <cstdio>

#include "Values.h"

void FillDefaultAxes(JobAxes& axes)
{
    if (axes.engines.empty())
        axes.engines = {EngineKind::Exact};
    if (axes.rules.empty())
        axes.rules = {RuleKind::Glauber};
    if (axes.sides.empty())
        axes.sides = {WindowLatticeSize};
    if (axes.starts.empty())
        axes.starts = {StartSetup{}};
    if (axes.seeds.empty())
        axes.seeds = {DefaultParameters.Seed};
    if (axes.ks.empty())
        axes.ks = {DefaultParameters.K};
    if (axes.ts.empty())
        axes.ts = {DefaultParameters.T};
    if (axes.ss.empty())
        axes.ss = {DefaultParameters.S};
}

std::size_t JobCount(const JobAxes& axes)
{
    return axes.engines.size() * axes.rules.size() * axes.sides.size() * axes.starts.size() * axes.seeds.size() * axes.ks.size() *
           axes.ts.size() * axes.ss.size();
}

// Each pick takes the remainder for one axis and then divides the index by that axis's size.
// Example: with 2 seeds and 3 values of S, index 5 gives seed 1, and the remaining 2 gives S index
// 2. The returned start points into `axes`, so it is valid only as long as `axes` is.
JobSetup JobAt(const JobAxes& axes, std::size_t index)
{
    const auto pick = [&index](std::size_t count) {
        const std::size_t i = index % count;
        index /= count;
        return i;
    };
    const std::size_t seed = pick(axes.seeds.size());
    const std::size_t s = pick(axes.ss.size());
    const std::size_t t = pick(axes.ts.size());
    const std::size_t k = pick(axes.ks.size());
    const std::size_t start = pick(axes.starts.size());
    const std::size_t side = pick(axes.sides.size());
    const std::size_t rule = pick(axes.rules.size());
    const std::size_t engine = pick(axes.engines.size());
    return {{axes.seeds[seed], axes.ks[k], axes.ts[t], axes.ss[s]}, axes.sides[side], &axes.starts[start],
            axes.engines[engine], axes.rules[rule]};
}

// Shard i begins at floor(jobs * i / count). Example: 10 jobs in 3 shards gives [0,3), [3,6) and
// [6,10). `count` must be non-zero.
JobRange ShardJobs(const JobAxes& axes, std::size_t index, std::size_t count)
{
    // jobs * index takes up to 81 bits for the largest shard counts.
    using Wide = unsigned __int128;
    const auto start = [&](std::size_t i) { return static_cast<std::size_t>(Wide{JobCount(axes)} * i / count); };
    return {start(index), start(index + 1)};
}

std::string JobName(const JobSetup& job)
{
    const GameParameters& p = job.parameters;
    std::string name = "seed" + std::to_string(p.Seed) + "_K" + FormatNumber(p.K) + "_T" + FormatNumber(p.T) +
                       "_S" + FormatNumber(p.S);
    if (job.side != WindowLatticeSize)
        name += "_L" + std::to_string(job.side);
    if (!IsRandomStart(*job.start)) {
        std::string start = job.start->text;
        if (job.start->kind == StartSetup::Picture) {
            const std::size_t slash = start.rfind('/');
            if (slash != std::string::npos)
                start.erase(0, slash + 1);
            start.erase(start.size() - 4);  // ".png"
        }
        name += "_init" + start;
    }
    if (job.rule != RuleKind::Glauber)
        name += std::string("_") + RuleName(job.rule);
    if (job.engine != EngineKind::Exact)
        name += std::string("_") + EngineName(job.engine);
    return name;
}

// Example: 1234567 sweeps give 7 digits, while 300 sweeps give 3, which is raised to 6.
int FrameDigits(int sweeps)
{
    int digits = 1;
    for (int rest = sweeps; rest >= 10; rest /= 10)
        ++digits;
    return digits < 6 ? 6 : digits;
}

// The width given to %0*d is a minimum, so a sweep with more digits is written in full.
std::string FrameName(int sweep, int digits)
{
    char name[32];
    std::snprintf(name, sizeof name, "sweep-%0*d.png", digits, sweep);
    return name;
}
