// The runner's command line: what to run (sweeps, rows, images) and the
// parameters of the jobs.
//
// Each parameter option takes one value or a comma-separated list, and the
// seed also ranges such as 1-20; the jobs are the cartesian product of the
// lists, numbered as nested loops with --K outermost, then --T, then --S,
// and --seed innermost, each list in the order given. --shard I/N keeps the
// I-th of N contiguous slices of that numbering. Everything is checked here,
// before any job starts; a fault is a UsageError with a one-line message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Dynamics.h"

struct UsageError {
    std::string message;
};

constexpr std::size_t MaxJobs = 100000;
// Workers at once, at most; with the finished jobs' rows waiting for an
// earlier job, this keeps a scan well within the usual limit of open files.
constexpr int MaxWorkers = 256;

struct Options {
    int sweeps = -1;         // required
    int every = 0;           // rows after every `every`-th sweep
    std::string image;       // final lattice as PNG, "" for none
    std::string frames;      // directory of snapshots, "" for none
    int frameEvery = 0;      // snapshot after every `frameEvery`-th sweep
    std::string output;      // the table's file, "" for standard output
    int jobs = 0;            // parallel workers
    std::size_t shardIndex = 0;
    std::size_t shardCount = 1;
    std::vector<std::int32_t> seeds;
    std::vector<double> ks, ts, ss;
    bool help = false;
    bool version = false;
};

// Parses and checks the command line; the defaults are the window's run.
Options ParseOptions(int argc, char** argv);

// Jobs in the whole product, and the parameters of job `index` of it.
std::size_t JobCount(const Options& options);
GameParameters JobParameters(const Options& options, std::size_t index);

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

// A number in the shortest form that reads back as the same double.
std::string FormatNumber(double value);

// "seed2593_K0.2_T0.5_S-0.5": the job's parameters, fit for a file name.
std::string JobName(const GameParameters& parameters);

// Where job `parameters` writes its final image and its snapshots.
std::string JobImagePath(const Options& options, const GameParameters& parameters);
std::string JobFramesDir(const Options& options, const GameParameters& parameters);

// The number of processors this process may run on.
int AvailableProcessors();
