// Where a job's image and snapshots go.
//
// A run of one job writes its image to --image and its snapshots to
// --frames DIR/sweep-NNNNNN.png. With more than one job (a scan, even in a
// shard that holds a single job), each job's go under names carrying the
// job's label (JobName): FILE-LABEL.png and DIR/LABEL/.
#pragma once

#include <string>

#include "JobList.h"
#include "Options.h"

// Whether more than one job is asked for.
inline bool IsScan(const Options& options) { return JobCount(options) > 1; }

std::string JobImagePath(const Options& options, const JobSpec& job);
std::string JobFramesDir(const Options& options, const JobSpec& job);

// The digits of a snapshot's sweep for a job of `sweeps` sweeps: as many as
// the last sweep has, and at least six, so that the names sort.
int FrameDigits(int sweeps);
// "sweep-000300.png": the name of the snapshot after `sweep` sweeps.
std::string FrameName(int sweep, int digits = 6);
