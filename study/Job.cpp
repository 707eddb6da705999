#include "Job.h"

#include <algorithm>
#include <cassert>
#include <utility>

Job::Job(const JobSetup& job, const EngineSettings& settings) : Definition_(job), Settings_(settings) {}

Job::~Job() = default;

std::string Job::DefinitionText() const { return JobDefinition(Definition_, Settings_); }

EngineSetup Job::MakeSetup() const
{
    EngineSetup setup;
    setup.engine = Definition_.engine;
    setup.rule = Definition_.rule;
    setup.side = Definition_.side;
    setup.parameters = Definition_.parameters;
    setup.settings = Settings_;
    return setup;
}

void Job::Start(const std::uint8_t* given)
{
    // Made whole before it replaces anything.
    std::unique_ptr<Engine> engine = MakeEngine(MakeSetup());
    std::vector<std::uint8_t> pattern;
    StartRule rule;
    PrepareStart(*Definition_.start, Definition_.side, given, pattern, rule);
    engine->Start(rule);
    Engine_ = std::move(engine);
    Sweep_ = 0;
    RowsGiven_ = false;
}

const Lattice& Job::Sites() const
{
    assert(Engine_ != nullptr);
    return Engine_->Sites();
}

void Job::CopyLattice(std::uint8_t* strategies) const { CopyStrategies(Sites(), strategies); }

bool Job::UntilHolds(const Until& until) const
{
    const int count = Engine_->Sites().SiteCount;
    const int ones = Engine_->Ones();
    if (until.kind == Until::Consensus)
        return ones == 0 || ones == count;
    return ones >= Majority_ || count - ones >= Majority_;
}

Job::End Job::Advance(int last, const RowPlan& plan, JobSink& sink, JobControl& control)
{
    assert(Started());
    Engine& engine = *Engine_;
    // Sweeps whose rows were given are not due again.
    const int from = RowsGiven_ ? Sweep_ + 1 : Sweep_;
    ScheduleCursor rows(plan.rows, from);
    ScheduleCursor frames(plan.frames, from);
    if (plan.until.kind == Until::Majority)
        Majority_ = MajorityCount(plan.until.fraction, engine.Sites().SiteCount);
    for (;;) {
        if (!RowsGiven_) {
            const int sweep = Sweep_;
            if (!control.BeforeRows(sweep))
                return End::Stopped;
            bool row = rows.Take(sweep);
            const bool frame = frames.Take(sweep);
            const bool until = plan.until.kind != Until::Never && sweep > 0 && UntilHolds(plan.until);
            const bool end = sweep >= last || until;
            row = row || end;
            if (row || frame)
                sink.Due(sweep, row, frame, engine.Sites());
            RowsGiven_ = true;
            if (end)
                return until ? End::Until : End::Reached;
            if (!control.AfterRows(sweep))
                return End::Stopped;
        } else if (Sweep_ >= last) {
            return End::Reached;
        }
        // Once nothing can change, the sweeps up to the next one where
        // anything is due (rows, a snapshot, the last) leave the state as it
        // is: the engine makes them at once. A condition that did not hold at
        // this sweep cannot hold at any of them, once it has been looked at
        // (it is not at sweep 0).
        std::int64_t step = 1;
        if (engine.Frozen() && (plan.until.kind == Until::Never || Sweep_ > 0))
            step = std::max<std::int64_t>(1, std::min<std::int64_t>({last, rows.Next(), frames.Next()}) - Sweep_);
        engine.Advance(step);
        Sweep_ += static_cast<int>(step);
        RowsGiven_ = false;
    }
}

std::size_t Job::SavedSize(bool finished) const
{
    return CheckpointSize(DefinitionText(), finished ? 0 : EngineStateSize(MakeSetup()));
}

void Job::Save(CheckpointHeader header, std::uint8_t* out) const
{
    assert(header.finished || Started());
    header.sweep = Sweep_;
    EncodeCheckpoint(header, DefinitionText(), Engine_.get(), out);
}

std::vector<std::uint8_t> Job::State() const
{
    std::vector<std::uint8_t> bytes(SavedSize(false));
    Save(CheckpointHeader{}, bytes.data());
    return bytes;
}

std::string Job::Restore(const std::uint8_t* data, std::size_t size, bool rowsGiven)
{
    DecodedCheckpoint saved;
    if (std::string problem = DecodeCheckpoint(data, size, saved); !problem.empty())
        return problem;
    if (saved.header.finished)
        return "the saved state is of a job that has finished";
    if (std::string difference = DefinitionDifference(DefinitionText(), saved.definition); !difference.empty())
        return difference;
    // Put back into an engine of its own, which replaces the job's only once
    // it holds the whole state: whatever fails, the job is as it was.
    std::unique_ptr<Engine> engine = MakeEngine(MakeSetup());
    if (std::string problem = engine->RestoreState(saved.engineState, saved.engineStateSize); !problem.empty())
        return problem;
    Engine_ = std::move(engine);
    Sweep_ = saved.header.sweep;
    RowsGiven_ = rowsGiven;
    return "";
}

RowCollector::RowCollector(const JobSetup& job, bool clusters) : Job_(job), Clusters_(clusters)
{
    Strategies_.resize(static_cast<std::size_t>(job.side) * static_cast<std::size_t>(job.side));
    if (clusters)
        Counter_.Size(job.side);
}

void RowCollector::Due(int sweep, bool row, bool, const Lattice& lattice)
{
    if (!row)
        return;
    CopyStrategies(lattice, Strategies_.data());
    rows.push_back(ObserveRow(Strategies_.data(), Job_, sweep, Clusters_ ? &Counter_ : nullptr));
}
