// The runner's command line: what to run (sweeps, rows, images, when a job
// ends, checkpoints, records) and the parameters of the jobs.
//
// Each parameter option takes a list of values (Values.h); the jobs are the
// cartesian product of the lists (JobList.h). Everything is checked here,
// before any job starts; a fault is a UsageError with a one-line message
// that names the option.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "JobList.h"
#include "Schedule.h"
#include "Values.h"

// Input the runner refuses, found before any job starts.
using UsageError = ValueError;

// The axes of the scan (--engine, --L, --init, --seed, --K, --T, --S) and
// the rest.
struct Options : JobAxes {
    int sweeps = -1;         // required, up to 2^31 - 1
    Schedule every;          // when rows are written
    std::string image;       // final lattice as PNG, "" for none
    std::string frames;      // directory of snapshots, "" for none
    Schedule frameEvery;     // when snapshots are written
    std::string output;      // the table's file, "" for standard output
    bool clusters = false;   // the columns clusters and largest_cluster
    Until until;             // when a job ends before --sweeps
    std::string metadata;    // where the run's record goes too, "" for nowhere
    int checkpointEvery = 0; // sweeps between checkpoints, 0 for none
    bool resume = false;     // continue from the checkpoints
    int jobs = 0;            // parallel workers
    std::size_t shardIndex = 0;
    std::size_t shardCount = 1;
    std::vector<std::string> command;  // the arguments, program name first
    bool help = false;
    bool version = false;
};

// Parses and checks the command line; the defaults are the window's run.
Options ParseOptions(int argc, char** argv);

// The jobs of this run's shard.
inline JobRange ShardJobs(const Options& options)
{
    return ShardJobs(options, options.shardIndex, options.shardCount);
}

// The number of processors this process may run on.
int AvailableProcessors();
