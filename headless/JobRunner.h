// One job of the command, run in this process: a study Job (Job.h) with the
// job's parameters, lattice side and start, its rows and snapshots handed
// to a TableWriter, an image at the end. The lattice and the job's buffers
// are sized once, before the run.
//
// At every sweep boundary the runner shows progress on a terminal, notices
// a failure to write, and stops on a signal; the job ends once the
// requested number of sweeps is done or the condition of --until holds.
//
// With checkpoints, the job's state is saved before the sweep's rows every
// --checkpoint-every sweeps (Checkpoint.h): its rows written so far are
// flushed and synced to disk first, then the checkpoint is written under a
// temporary name, synced and renamed. A job that continues from one restores
// the generator and the lattice instead of making its start, and goes on
// from that sweep exactly as the uninterrupted job would. A finished job
// leaves a checkpoint saying so, with the length of all its rows.
//
// SIGINT or SIGTERM (see Signals) ends the run at the next sweep boundary:
// the rows due so far are kept as far as the output takes them without
// waiting, no image is committed, and with checkpoints one is saved of the
// sweep reached. So does a failure to write the rows, found within
// FlushInterval and a progress tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "JobList.h"
#include "Options.h"
#include "RowStream.h"

struct JobCheckpoints {
    int every = 0;                // sweeps between checkpoints
    std::uint64_t runHash = 0;    // of the run's description
    std::uint64_t job = 0;        // the job's number in the whole scan
    std::string state;            // the checkpoint's file
    std::string dir;              // the folder it is in
    bool resume = false;          // continue from `state`
};

struct JobSettings {
    JobSetup job;
    RowStream* rows;     // where the job's rows go
    bool progress;       // show progress on standard error (a terminal)
    bool rowsOnTerminal; // rows and progress share one screen
    bool summary;        // end with a line of the speed on standard error
    const JobCheckpoints* checkpoints = nullptr;  // none when null
    std::atomic<std::int32_t>* sweepsDone = nullptr;  // kept current when not null
};

// Runs the job. Returns the
// exit status: 0 done, 1 an output could not be written or the start could
// not be made (said on standard error, naming the job), 128 + signal when
// stopped by one.
int RunJob(const Options& options, const JobSettings& settings);
