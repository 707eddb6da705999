// One job: the first run of a fresh process with the job's parameters,
// lattice side and start, through the core's own StartRun(), driven by host
// services that paint nothing and never sleep. The lattice and the job's
// buffers are sized once, before the run.
//
// PumpMessages, called by the run loop before every iteration, is where the
// job looks at the lattice: it hands rows and snapshots to the
// SnapshotWriter when due, shows progress on a terminal, and ends the run
// through RequestExit() once the requested number of sweeps is done.
//
// SIGINT or SIGTERM (see Signals) ends the run at the next sweep boundary:
// the rows due so far are kept as far as the output takes them without
// waiting, no image is committed. So does a failure to write the rows,
// found within FlushInterval and a progress tick.
#pragma once

#include "JobList.h"
#include "Options.h"
#include "RowStream.h"

struct JobSettings {
    JobSpec job;
    RowStream* rows;     // where the job's rows go
    bool progress;       // show progress on standard error (a terminal)
    bool rowsOnTerminal; // rows and progress share one screen
    bool summary;        // end with a line of the speed on standard error
};

// Runs the job; the core must be as a fresh process has it. Returns the
// exit status: 0 done, 1 an output could not be written or the start could
// not be made (said on standard error, naming the job), 128 + signal when
// stopped by one.
int RunJob(const Options& options, const JobSettings& settings);
