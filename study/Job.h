// One job of a study: the first run of a fresh process with the job's
// parameters, lattice side and start, made a sweep at a time by the core's
// own sweep, exactly as the window's run is made.
//
// The core is one simulation for the whole process, kept in its globals.
// Several jobs may exist at once; one is active at a time, its state in the
// core's globals while it runs. Activating another job first saves the
// active one's state out of the core into the job itself: the generator's
// table and position and the lattice, one byte a site in storage order.
//
// A job stands at a sweep boundary. Advance goes on to a given sweep and at
// each boundary on the way, starting with the one it stands at unless that
// one's rows were given already, hands the rows and snapshots due to a
// JobSink: after the sweeps a RowPlan's schedules name, and after the last
// one. The plan's Until ends a job earlier, at the first boundary after
// sweep 0 where it holds. A job's sweeps are the exact engine's
// (SweepLattice) or the rejection-free engine's (RejectionFree.h), as its
// JobSpec says; its start is the same either way. Before and after each boundary's rows the face's
// JobControl may stop it there.
//
// A job's whole state can be saved as bytes and restored, in the layout of
// a checkpoint (Checkpoint.h), so that a restored job goes on to exactly the
// states and rows of one never interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Checkpoint.h"
#include "JobList.h"
#include "Rows.h"
#include "Schedule.h"

// Where a job's rows and snapshots go.
class JobSink {
public:
    virtual ~JobSink() = default;
    // The rows (`row`) or a snapshot (`frame`) of the lattice after `sweep`
    // sweeps fall due; the core holds the job's lattice meanwhile
    // (CopyStrategies reads it).
    virtual void Due(int sweep, bool row, bool frame) = 0;
};

// The face's say at each boundary: false stops the job there.
class JobControl {
public:
    virtual ~JobControl() = default;
    // Before anything of `sweep`'s rows is handed over.
    virtual bool BeforeRows(int /*sweep*/) { return true; }
    // After `sweep`'s rows, if any, were handed over.
    virtual bool AfterRows(int /*sweep*/) { return true; }
};

// When rows and snapshots fall due, and when a job ends before its last
// sweep.
struct RowPlan {
    Schedule rows;
    Schedule frames;
    Until until;
};

class Job {
public:
    enum class End { Reached, Until, Stopped };

    // `job.start` must outlive the job.
    explicit Job(const JobSpec& job);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const JobSpec& Planned() const { return Planned_; }
    bool Started() const { return Started_; }
    int Sweep() const { return Sweep_; }
    // Whether the rows due at the sweep the job stands at were handed over.
    bool RowsGiven() const { return RowsGiven_; }

    // Makes the start from the core as a fresh process has it: seeds the
    // generator, builds the lattice and the neighbour tables, and derives
    // the acceptance counts; the job then stands at sweep 0. `given` holds
    // the lattice of a given start (StartSpec::Picture or Array), side x side
    // bytes in storage order, and is not kept.
    void Start(const std::uint8_t* given = nullptr);

    // Goes on to sweep `last` at most (no further than 2^31 - 1), handing the
    // rows and snapshots due to `sink`; returns why it stopped: `last`
    // reached, the plan's Until holding, or `control` stopping it. The job
    // must have started.
    End Advance(int last, const RowPlan& plan, JobSink& sink, JobControl& control);

    // Puts the job's state into the core, saving the active job's out first.
    void Activate();
    // Saves the job's state out of the core, if it is there; then no job is
    // active.
    void Deactivate();

    // The lattice now, side x side bytes in storage order.
    void CopyLattice(std::uint8_t* strategies);

    // The job's whole state as a checkpoint of `header` (whose side and sweep
    // are the job's own; CheckpointSize bytes at `out`).
    void Save(CheckpointHeader header, std::uint8_t* out);
    std::vector<std::uint8_t> State();
    // Puts back a state saved by Save or State: false, the job unchanged,
    // when the bytes are not a whole checkpoint of a job not finished on
    // this job's side. The rows of the sweep it stands at are given or not
    // as `rowsGiven` says.
    bool Restore(const std::uint8_t* data, std::size_t size, bool rowsGiven);

private:
    void SaveOut();
    void LoadIn();
    bool UntilHolds(const Until& until) const;

    JobSpec Planned_;
    bool Started_ = false;
    int Sweep_ = 0;
    bool RowsGiven_ = false;
    int Majority_ = 0;  // sites a Majority condition needs, for Until
    // The state while the job is not active.
    std::vector<std::int32_t> Table_;
    std::uint32_t Position_ = 0;
    std::vector<std::uint8_t> Strategies_;
    std::vector<std::uint8_t> EngineState_;  // the rejection-free engine's
};

// Rows worked out as they fall due and kept in memory.
class RowCollector : public JobSink {
public:
    // For `job`; the domains are counted when `clusters`.
    RowCollector(const JobSpec& job, bool clusters);
    void Due(int sweep, bool row, bool frame) override;

    std::vector<RowValues> rows;

private:
    JobSpec Job_;
    bool Clusters_;
    ClusterCounter Counter_;
    std::vector<std::uint8_t> Strategies_;
};
