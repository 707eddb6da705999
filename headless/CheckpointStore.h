// The checkpoints of a run, in the folder FILE.checkpoint/ beside the
// table FILE:
//
//   run               what defines the table (DescribeRun), as the run
//                     that made the checkpoints was given it
//   job-N.state       the last checkpoint of job N of the whole scan
//                     (Checkpoint.h), replaced whole by a rename of
//                     job-N.state.new
//   job-N.rows        the job's rows; those past the length its checkpoint
//                     names are dropped when the job continues
//   lock              locked by the run that uses the folder (and its
//                     workers), from before it reads the folder until the
//                     folder is gone or the run ends
//
// A run started afresh empties the folder and writes `run`; one that
// resumes refuses a folder whose `run` differs from its own (other options,
// another version of the program, other pictures as starts), and then
// continues every job from its state: a finished job is not run again, one
// with a checkpoint continues from it, one without starts afresh. A folder
// without `run` is started afresh. The folder goes once the table is
// complete. Emptying it, either way, removes `run` before anything else, so
// that a folder left half emptied is never resumed. A run that finds the
// folder locked waits: a requeued run must not read, or start afresh in, a
// folder that the run before it is still removing or checkpointing into.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "JobList.h"
#include "Options.h"
#include "PngFile.h"

// Everything that defines the table: the program's version and the
// checkpoints' format, every option but --jobs and --resume with lists
// spelled out, and a hash of every picture start on every side it is paired
// with (`pictures`, as ReadPictureStarts gives them). One "name value"
// line each.
std::string DescribeRun(const Options& options, const std::vector<PictureStart>& pictures);

class CheckpointStore {
public:
    struct JobState {
        enum Kind { Fresh, Continue, Finished } kind = Fresh;
        int sweep = 0;                 // Continue: the sweep to continue from
        std::uint64_t rowsLength = 0;  // bytes of rows that go with it
    };

    // For the run of `options` (which has --checkpoint-every) over the jobs
    // in `range`; touches nothing.
    void Setup(const Options& options, JobRange range, const std::vector<PictureStart>& pictures);

    // Before the table is opened: with --resume, throws UsageError when the
    // folder is not one (a file, a link) or was made by another run.
    void CheckBeforeOpen() const;

    // While the table's lock is held: takes the folder's lock, then starts
    // afresh or reads the state of every job, checking each. Throws
    // UsageError naming a checkpoint that is damaged or does not belong to
    // this run, or when the folder cannot be made, locked or written.
    // Returns 0 when prepared, else the exit status after saying why: 1 when
    // another run still holds the folder after `wait`, 128 + N when signal N
    // asked to stop meanwhile. StopSignal must be caught already.
    int Prepare(std::chrono::seconds wait);

    const JobState& StateOf(std::size_t job) const { return States_[job - Range_.first]; }
    std::string StatePath(std::size_t job) const;
    std::string RowsPath(std::size_t job) const;
    const std::string& Dir() const { return Dir_; }
    std::uint64_t RunHash() const { return RunHash_; }
    int Every() const { return Every_; }

    // Opens the rows of `job` for its worker, cut to what its state holds
    // and positioned at their end; -1 with `error` set, also when rows its
    // checkpoint counts on have gone or been cut since Prepare.
    int OpenRows(std::size_t job, std::string& error) const;

    // Removes the checkpoints and the folder, then lets go of its lock; said
    // on standard error when they cannot be removed.
    void Remove();

private:
    void Clear() const;  // the folder's own files but `lock`
    int LockFolder(std::chrono::seconds wait);

    std::string Dir_;
    std::string Description_;
    std::uint64_t RunHash_ = 0;
    int Every_ = 0;
    bool Resume_ = false;
    JobRange Range_{};
    const Options* Options_ = nullptr;
    std::vector<JobState> States_;
    int LockFd_ = -1;  // the folder's lock, once held
};
