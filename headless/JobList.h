// The jobs of a run: the cartesian product of the parameter lists, each
// job's description, its name and where it writes.
//
// Jobs are numbered as nested loops with --L outermost, then --init, --K,
// --T, --S, and --seed innermost, each list in the order given. --shard I/N
// keeps the I-th of N contiguous slices of that numbering.
#pragma once

#include <cstddef>
#include <string>

#include "Options.h"
#include "Starts.h"

struct JobSpec {
    GameParameters parameters;
    int side = WindowLatticeSize;
    const StartSpec* start = nullptr;  // an item of Options::starts
};

// Jobs in the whole product, and job `index` of it.
std::size_t JobCount(const Options& options);
JobSpec JobAt(const Options& options, std::size_t index);

// Whether more than one job is asked for: then frames and images are kept
// per job, under names carrying the job's parameters, even in a shard that
// holds a single job.
inline bool IsScan(const Options& options) { return JobCount(options) > 1; }

// The jobs of this shard: [first, last) of the whole product.
struct JobRange {
    std::size_t first;
    std::size_t last;
};
JobRange ShardJobs(const Options& options);

// "seed2593_K0.2_T0.5_S-0.5": the job's parameters, fit for a file name;
// "_L64" and "_initdroplet:40" follow for a side other than the window's or
// a start other than the random one (a picture by its file's name without
// directory and extension).
std::string JobName(const JobSpec& job);

// Where the job writes its final image and its snapshots.
std::string JobImagePath(const Options& options, const JobSpec& job);
std::string JobFramesDir(const Options& options, const JobSpec& job);
