// One job: the first run of a fresh process with the job's parameters,
// through the core's own StartRun(), driven by host services that paint
// nothing and never sleep.
//
// PumpMessages, called by the run loop before every iteration, is where the
// job looks at the lattice: it hands rows and snapshots to the
// SnapshotWriter when due, shows progress on a terminal, and ends the run
// through RequestExit() once the requested number of sweeps is done.
//
// SIGINT or SIGTERM ends the run at the next sweep boundary: the rows
// written so far are kept, no image is written.
#pragma once

#include <cstdio>

#include "Options.h"

struct JobSettings {
    GameParameters parameters;
    std::FILE* rows;     // where the job's rows go
    bool progress;       // show progress on standard error (a terminal)
    bool rowsOnTerminal; // rows and progress share one screen
    bool summary;        // end with a line of the speed on standard error
};

// Runs the job; the core must be as a fresh process has it. Returns the
// exit status: 0 done, 1 an output could not be written (said on standard
// error, naming the job), 128 + signal when interrupted.
int RunJob(const Options& options, const JobSettings& settings);

// Catches SIGINT and SIGTERM for RunJob; a second signal is not caught and
// ends the process at once.
void CatchInterrupts();
