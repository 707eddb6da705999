#include "Job.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <iterator>

#include "Dynamics.h"
#include "FreshCore.h"
#include "Lattice.h"
#include "Random.h"
#include "RejectionFree.h"

namespace {

// The job whose state is in the core, or null. A face that uses jobs from
// several threads lets one at a time run; a job may still be destroyed on
// another thread meanwhile, so its test and clear are one atomic step.
std::atomic<Job*> Active = nullptr;

void NoPump() {}
void NoSleep(int) {}
void NoDraw(int, int, int) {}

// A job's sweeps paint nothing and are never paused.
void QuietHost() { Host = HostServices{NoPump, NoSleep, NoDraw}; }

}  // namespace

Job::Job(const JobSpec& job) : Planned_(job) {}

Job::~Job()
{
    Job* self = this;
    Active.compare_exchange_strong(self, nullptr);
}

void Job::SaveOut()
{
    Table_.assign(std::begin(RandomTable), std::end(RandomTable));
    Position_ = RandomPosition;
    Strategies_.resize(static_cast<std::size_t>(SiteCount));
    CopyStrategies(Strategies_.data());
    if (Planned_.engine == Engine::RejectionFree) {
        EngineState_.resize(RejectionFreeStateSize());
        SaveRejectionFree(EngineState_.data());
    }
}

void Job::LoadIn()
{
    SizeLattice(Planned_.side);
    std::copy(Table_.begin(), Table_.end(), RandomTable);
    RandomPosition = Position_;
    BuildNeighbourTables();
    LoadStrategies(Strategies_.data());
    Parameters = Planned_.parameters;
    WritePayoffTable();
    DeriveAcceptCounts();
    if (Planned_.engine == Engine::RejectionFree) {
        [[maybe_unused]] const bool restored = RestoreRejectionFree(EngineState_.data(), EngineState_.size());
        assert(restored);
    }
    QuietHost();
}

void Job::Activate()
{
    assert(Started_);
    if (Active == this)
        return;
    if (Job* other = Active.load(); other != nullptr)
        other->SaveOut();
    LoadIn();
    Active = this;
}

void Job::Deactivate()
{
    if (Active != this)
        return;
    SaveOut();
    Active = nullptr;
}

void Job::Start(const std::uint8_t* given)
{
    if (Job* other = Active.load(); other != nullptr && other != this)
        other->SaveOut();
    Active = this;
    ResetCoreState();
    SizeLattice(Planned_.side);
    Parameters = Planned_.parameters;
    std::vector<std::uint8_t> pattern;
    PrepareStart(*Planned_.start, Planned_.side, given, pattern, InitialStart);
    SeedRandom(Parameters.Seed);
    BuildNeighbourTables();
    InitialConfiguration(NoDraw);
    InitialStart = StartRule{};  // the pattern goes with this call
    WritePayoffTable();
    DeriveAcceptCounts();
    if (Planned_.engine == Engine::RejectionFree)
        StartRejectionFree(Parameters.Seed);
    QuietHost();
    Sweep_ = 0;
    RowsGiven_ = false;
    Started_ = true;
}

bool Job::UntilHolds(const Until& until) const
{
    const int count = SiteCount;
    if (Planned_.engine == Engine::RejectionFree) {
        // The engine counts the 1s at every switch.
        const int ones = RejectionFreeOnes();
        if (until.kind == Until::Consensus)
            return ones == 0 || ones == count;
        return ones >= Majority_ || count - ones >= Majority_;
    }
    constexpr int Block = 4096;
    std::uint8_t sites[Block];
    if (until.kind == Until::Consensus) {
        std::uint8_t first = 0;
        for (int seen = 0; seen < count; seen += Block) {
            const int n = std::min(Block, count - seen);
            CopyStrategies(sites, seen, n);
            if (seen == 0)
                first = sites[0];
            for (int i = 0; i < n; ++i)
                if (sites[i] != first)
                    return false;
        }
        return true;
    }
    // Counted a block at a time, stopping once neither strategy can reach
    // the majority.
    const int need = Majority_;
    int ones = 0;
    for (int seen = 0; seen < count;) {
        const int n = std::min(Block, count - seen);
        CopyStrategies(sites, seen, n);
        int block = 0;
        for (int i = 0; i < n; ++i)
            block += sites[i];
        ones += block;
        seen += n;
        const int left = count - seen;
        if (ones + left < need && seen - ones + left < need)
            return false;
    }
    return ones >= need || count - ones >= need;
}

Job::End Job::Advance(int last, const RowPlan& plan, JobSink& sink, JobControl& control)
{
    Activate();
    // Sweeps whose rows were given are not due again.
    const int from = RowsGiven_ ? Sweep_ + 1 : Sweep_;
    ScheduleCursor rows(plan.rows, from);
    ScheduleCursor frames(plan.frames, from);
    if (plan.until.kind == Until::Majority)
        Majority_ = MajorityCount(plan.until.fraction, SiteCount);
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
                sink.Due(sweep, row, frame);
            RowsGiven_ = true;
            if (end)
                return until ? End::Until : End::Reached;
            if (!control.AfterRows(sweep))
                return End::Stopped;
        } else if (Sweep_ >= last) {
            return End::Reached;
        }
        if (Planned_.engine == Engine::RejectionFree)
            AdvanceRejectionFree(1);
        else
            SweepLattice();
        ++Sweep_;
        RowsGiven_ = false;
    }
}

void Job::CopyLattice(std::uint8_t* strategies)
{
    assert(Started_);
    if (Active == this)
        CopyStrategies(strategies);
    else
        std::memcpy(strategies, Strategies_.data(), Strategies_.size());
}

void Job::Save(CheckpointHeader header, std::uint8_t* out)
{
    Activate();
    header.side = Planned_.side;
    header.sweep = Sweep_;
    header.engine = Planned_.engine;
    EncodeCheckpoint(header, out);
}

std::vector<std::uint8_t> Job::State()
{
    std::vector<std::uint8_t> bytes(CheckpointSize(Planned_.side, false, Planned_.engine));
    Save(CheckpointHeader{}, bytes.data());
    return bytes;
}

bool Job::Restore(const std::uint8_t* data, std::size_t size, bool rowsGiven)
{
    CheckpointHeader header;
    if (!DecodeCheckpoint(data, size, header) || header.finished || header.side != Planned_.side ||
        header.engine != Planned_.engine)
        return false;
    if (Job* other = Active.load(); other != nullptr)
        other->SaveOut();
    Active = this;
    SizeLattice(Planned_.side);
    BuildNeighbourTables();
    RestoreCheckpoint(data);
    Parameters = Planned_.parameters;
    WritePayoffTable();
    DeriveAcceptCounts();
    if (Planned_.engine == Engine::RejectionFree &&
        !RestoreRejectionFree(EngineState(data, header), RejectionFreeStateSize())) {
        // The core holds nothing of this job now; its own state, if it had
        // one, is where SaveOut put it.
        Active = nullptr;
        return false;
    }
    QuietHost();
    Sweep_ = header.sweep;
    RowsGiven_ = rowsGiven;
    Started_ = true;
    return true;
}

RowCollector::RowCollector(const JobSpec& job, bool clusters) : Job_(job), Clusters_(clusters)
{
    Strategies_.resize(static_cast<std::size_t>(job.side) * static_cast<std::size_t>(job.side));
    if (clusters)
        Counter_.Size(job.side);
}

void RowCollector::Due(int sweep, bool row, bool)
{
    if (!row)
        return;
    CopyStrategies(Strategies_.data());
    rows.push_back(ObserveRow(Strategies_.data(), Job_, sweep, Clusters_ ? &Counter_ : nullptr));
}
