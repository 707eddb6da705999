// The runner's command line: what to run (sweeps, rows, images, when a job
// ends, checkpoints, records) and the parameters of the jobs.
//
// Each parameter option takes one value or a comma-separated list, the seed
// also ranges such as 1-20, and the real numbers (K, T, S and densities)
// ranges FIRST:STEP:LAST and FIRST:*RATIO:LAST (Ranges.h); the jobs are the
// cartesian product of the lists (JobList.h). Everything is checked here,
// before any job starts; a fault is a UsageError with a one-line message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Dynamics.h"
#include "Schedule.h"
#include "Starts.h"

struct UsageError {
    std::string message;
};

constexpr std::size_t MaxJobs = 100000;
// Workers at once, at most; with the finished jobs' rows waiting for an
// earlier job, this keeps a scan well within the usual limit of open files.
constexpr int MaxWorkers = 256;

// --until: a job ends at the first sweep (after sweep 0) where every site
// holds one strategy, or where the more common one holds at least
// `fraction` of the sites.
struct Until {
    enum Kind { Never, Consensus, Majority } kind = Never;
    double fraction = 1.0;  // Majority: 0.5 < fraction <= 1
};

struct Options {
    int sweeps = -1;         // required, up to 2^31 - 1
    Schedule every;          // when rows are written
    std::string image;       // final lattice as PNG, "" for none
    std::string frames;      // directory of snapshots, "" for none
    Schedule frameEvery;     // when snapshots are written
    std::string output;      // the table's file, "" for standard output
    bool clusters = false;   // the columns clusters and largest_cluster
    Until until;
    std::string metadata;    // where the run's record goes too, "" for nowhere
    int checkpointEvery = 0; // sweeps between checkpoints, 0 for none
    bool resume = false;     // continue from the checkpoints
    int jobs = 0;            // parallel workers
    std::size_t shardIndex = 0;
    std::size_t shardCount = 1;
    std::vector<int> sides;           // lattice sides, --L
    std::vector<StartSpec> starts;    // --init
    std::vector<std::int32_t> seeds;
    std::vector<double> ks, ts, ss;
    std::vector<std::string> command;  // the arguments, program name first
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
