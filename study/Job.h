// One job of a study: the first run of a fresh process with the job's
// parameters, lattice side and start, made a sweep at a time by its engine
// (Engine.h), the exact one exactly as the window's run is made.
//
// A job owns its engine, and with it the whole state of its simulation:
// jobs are independent of one another, and any number of them advance at
// once on different threads (one thread at a time for each job).
//
// A job stands at a sweep boundary. Advance goes on to a given sweep and at
// each boundary on the way, starting with the one it stands at unless that
// one's rows were given already, hands the rows and snapshots due to a
// JobSink: after the sweeps a RowPlan's schedules name, and after the last
// one. The plan's Until ends a job earlier, at the first boundary after
// sweep 0 where it holds. Before and after each boundary's rows the face's
// JobControl may stop it there. Once the engine is frozen (nothing can
// change) the job goes straight to the next boundary where anything is due,
// and the face sees only those.
//
// A job's whole state can be saved as bytes and restored (Checkpoint.h),
// bound to the job's definition, so that a restored job goes on to exactly
// the states and rows of one never interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Checkpoint.h"
#include "Engine.h"
#include "JobList.h"
#include "Rows.h"
#include "Schedule.h"

// Where a job's rows and snapshots go.
class JobSink {
public:
    virtual ~JobSink() = default;
    // The rows (`row`) or a snapshot (`frame`) of `lattice` after `sweep`
    // sweeps fall due; the lattice is the job's own, read during the call.
    virtual void Due(int sweep, bool row, bool frame, const Lattice& lattice) = 0;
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
    explicit Job(const JobSetup& job, const EngineSettings& settings = {});
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const JobSetup& Definition() const { return Definition_; }
    const EngineSettings& Settings() const { return Settings_; }
    // "engine=exact;rule=glauber;L=600;...": what a saved state of it says.
    std::string DefinitionText() const;
    bool Started() const { return Engine_ != nullptr; }
    int Sweep() const { return Sweep_; }
    // Whether the rows due at the sweep the job stands at were handed over.
    bool RowsGiven() const { return RowsGiven_; }

    // Makes the start: seeds the generator, builds the lattice and the
    // neighbour tables, and derives the rule's rates; the job then stands at
    // sweep 0. `given` holds the lattice of a given start (StartSetup::Picture
    // or Array), side x side bytes in storage order, and is not kept.
    void Start(const std::uint8_t* given = nullptr);

    // Goes on to sweep `last` at most (no further than 2^31 - 1), handing the
    // rows and snapshots due to `sink`; returns why it stopped: `last`
    // reached, the plan's Until holding, or `control` stopping it. The job
    // must have started.
    End Advance(int last, const RowPlan& plan, JobSink& sink, JobControl& control);

    // The lattice now; the job must have started.
    const Lattice& Sites() const;
    // The lattice now, side x side bytes in storage order.
    void CopyLattice(std::uint8_t* strategies) const;

    // The bytes of the job's saved state: finished (no engine state) or not;
    // known before the job starts.
    std::size_t SavedSize(bool finished) const;
    // The job's state as a saved state of `header` (whose sweep is the job's
    // own; SavedSize bytes at `out`). The job must have started unless
    // header.finished.
    void Save(CheckpointHeader header, std::uint8_t* out) const;
    std::vector<std::uint8_t> State() const;
    // Puts back a saved state of a job not finished, of this job's
    // definition: "" when it is put back; otherwise what is wrong with it,
    // and the job is as it was. The rows of the sweep it stands at are given
    // or not as `rowsGiven` says.
    std::string Restore(const std::uint8_t* data, std::size_t size, bool rowsGiven);

private:
    EngineSetup MakeSetup() const;
    bool UntilHolds(const Until& until) const;

    JobSetup Definition_;
    EngineSettings Settings_;
    std::unique_ptr<Engine> Engine_;  // null until the start is made or a state put back
    int Sweep_ = 0;
    bool RowsGiven_ = false;
    int Majority_ = 0;  // sites a Majority condition needs, for Until
};

// Rows worked out as they fall due and kept in memory.
class RowCollector : public JobSink {
public:
    // For `job`; the domains are counted when `clusters`.
    RowCollector(const JobSetup& job, bool clusters);
    void Due(int sweep, bool row, bool frame, const Lattice& lattice) override;

    std::vector<RowValues> rows;

private:
    JobSetup Job_;
    bool Clusters_;
    ClusterCounter Counter_;
    std::vector<std::uint8_t> Strategies_;
};
