/*
 * Treats a job number as one combination of the option lists, read as a mixed-radix number with
 * the seed varying fastest. It also cuts that numbering into shards and builds each job's name.
 * JobImagePath and JobFramesDir put that name into the output paths only when more than one job is
 * asked for.
 */
#include "JobList.h"

std::size_t JobCount(const Options& options)
{
    return options.sides.size() * options.starts.size() * options.seeds.size() * options.ks.size() *
           options.ts.size() * options.ss.size();
}

JobSpec JobAt(const Options& options, std::size_t index)
{
    // Each pick takes the next digit, base `count`, and consumes it. For example, with 2 seeds and
    // 3 S values, index 5 gives seed 5 % 2 = 1, then S 2 % 3 = 2.
    const auto pick = [&index](std::size_t count) {
        const std::size_t i = index % count;
        index /= count;
        return i;
    };
    const std::size_t seed = pick(options.seeds.size());
    const std::size_t s = pick(options.ss.size());
    const std::size_t t = pick(options.ts.size());
    const std::size_t k = pick(options.ks.size());
    const std::size_t start = pick(options.starts.size());
    const std::size_t side = pick(options.sides.size());
    return {{options.seeds[seed], options.ks[k], options.ts[t], options.ss[s]},
            options.sides[side],
            &options.starts[start]};
}

JobRange ShardJobs(const Options& options)
{
    // jobs * index takes up to 81 bits for the largest shard counts.
    using Wide = unsigned __int128;
    const auto start = [&options](std::size_t index) {
        // Shard i starts at floor(jobs * i / N), so the slices are contiguous and differ by at
        // most one job. For example, 10 jobs in 3 shards start at 0, 3, 6 and 10, so shard 1 is
        // [3, 6).
        return static_cast<std::size_t>(Wide{JobCount(options)} * index / options.shardCount);
    };
    return {start(options.shardIndex), start(options.shardIndex + 1)};
}

std::string JobName(const JobSpec& job)
{
    const GameParameters& p = job.parameters;
    std::string name = "seed" + std::to_string(p.Seed) + "_K" + FormatNumber(p.K) + "_T" + FormatNumber(p.T) +
                       "_S" + FormatNumber(p.S);
    if (job.side != WindowLatticeSize)
        name += "_L" + std::to_string(job.side);
    if (!IsRandomStart(*job.start)) {
        std::string start = job.start->text;
        if (job.start->kind == StartSpec::Picture) {
            const std::size_t slash = start.rfind('/');
            if (slash != std::string::npos)
                start.erase(0, slash + 1);
            // Drops the last four characters, taken to be the extension.
            start.erase(start.size() - 4);  // ".png"
        }
        name += "_init" + start;
    }
    return name;
}

std::string JobImagePath(const Options& options, const JobSpec& job)
{
    if (options.image.empty() || !IsScan(options))
        return options.image;
    const std::size_t stem = options.image.size() - 4;
    return options.image.substr(0, stem) + "-" + JobName(job) + options.image.substr(stem);
}

std::string JobFramesDir(const Options& options, const JobSpec& job)
{
    if (options.frames.empty() || !IsScan(options))
        return options.frames;
    return options.frames + "/" + JobName(job);
}
