// Workers for a scan: every job runs in a process of its own, forked from
// this one before it has run anything, so each job is exactly the first run
// of a fresh process with its parameters. Up to `--jobs` of them run at
// once. A job's rows go to an unnamed temporary file and are copied to the
// output in job order, each job's as soon as it and every job before it
// have ended.
//
// With checkpoints (CheckpointStore), a job's rows go to its file among
// the checkpoints instead; a job that finished in an earlier run is not run
// again, its rows are taken from there, and one with a checkpoint continues
// from it.
//
// On a terminal, a line on standard error shows the sweeps done of all the
// scan's sweeps, the rate and the time left (reckoned in updates, so that
// jobs on larger lattices weigh more); the workers report their sweeps
// through memory shared with the scan.
//
// A job that fails or is killed is named on standard error and its rows are
// left out; the other jobs go on, and the scan's exit status is then 1.
// SIGINT or SIGTERM stops the scan: no further job starts, the running ones
// are sent SIGTERM and end at their next sweep, and the exit status is 128 +
// the signal. A failure to write the rows, or an output that is gone (see
// RowStream::Gone), stops it the same way within a second, with exit status
// 1. Every worker also ends should this process die.
#pragma once

#include "CheckpointStore.h"
#include "JobList.h"
#include "Options.h"
#include "RowStream.h"

// Runs jobs [range.first, range.last) and writes their rows to `out`;
// returns the exit status. `checkpoints` is null when the run keeps none,
// else prepared. StopSignal must be caught already.
int RunScan(const Options& options, JobRange range, RowStream& out, const CheckpointStore* checkpoints);
