// The runner's command line: what to run (sweeps, rows, images) and the
// parameters of the jobs.
//
// Each parameter option takes one value or a comma-separated list, and the
// seed also ranges such as 1-20; the jobs are the cartesian product of the
// lists (JobList.h). Everything is checked here, before any job starts; a
// fault is a UsageError with a one-line message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Dynamics.h"
#include "Starts.h"

struct UsageError {
    std::string message;
};

constexpr std::size_t MaxJobs = 100000;
// Workers at once, at most; with the finished jobs' rows waiting for an
// earlier job, this keeps a scan well within the usual limit of open files.
constexpr int MaxWorkers = 256;

struct Options {
    int sweeps = -1;         // required, up to 2^31 - 1
    int every = 0;           // rows after every `every`-th sweep
    std::string image;       // final lattice as PNG, "" for none
    std::string frames;      // directory of snapshots, "" for none
    int frameEvery = 0;      // snapshot after every `frameEvery`-th sweep
    std::string output;      // the table's file, "" for standard output
    int jobs = 0;            // parallel workers
    std::size_t shardIndex = 0;
    std::size_t shardCount = 1;
    std::vector<int> sides;           // lattice sides, --L
    std::vector<StartSpec> starts;    // --init
    std::vector<std::int32_t> seeds;
    std::vector<double> ks, ts, ss;
    bool help = false;
    bool version = false;
};

// Parses and checks the command line; the defaults are the window's run.
Options ParseOptions(int argc, char** argv);

// The sides --L takes.
constexpr int LowestSide = 8;
constexpr int HighestSide = MaxLatticeSize;

// A number in the shortest form that reads back as the same double.
std::string FormatNumber(double value);

// The number of processors this process may run on.
int AvailableProcessors();
