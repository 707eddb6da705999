// Where a job's image and snapshots go.
//
// A run of one job writes its image to --image and its snapshots to
// --frames DIR/sweep-NNNNNN.png. With more than one job (a scan, even in a
// shard that holds a single job), each job's go under names carrying the
// job's label (JobName): FILE-LABEL.png and DIR/LABEL/. The snapshots'
// own names (FrameName) are the study library's.
#pragma once

#include <string>

#include "JobList.h"
#include "Options.h"

// Whether more than one job is asked for.
inline bool IsScan(const Options& options) { return JobCount(options) > 1; }

std::string JobImagePath(const Options& options, const JobSetup& job);
std::string JobFramesDir(const Options& options, const JobSetup& job);
