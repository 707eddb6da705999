// The study library's Job: its rows against the window's own run loop
// (StartRun) done here, advancing in pieces, several jobs in one process and
// on several threads, its state saved and restored (and refused when it is
// another job's, or when putting it back fails half way), --until, and a
// face stopping it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Checkpoint.h"
#include "CoreState.h"
#include "Job.h"
#include "Rows.h"
#include "Values.h"

// Allocations can be made to fail: the next AllocationsLeft succeed, the one
// after throws std::bad_alloc; -1, the default, lets all succeed.
namespace {
std::atomic<long> AllocationsLeft{-1};

void* Allocate(std::size_t size, std::size_t alignment)
{
    if (AllocationsLeft.load() >= 0 && AllocationsLeft.fetch_sub(1) == 0)
        throw std::bad_alloc();
    size = size == 0 ? 1 : size;
    void* block = alignment <= alignof(std::max_align_t)
                      ? std::malloc(size)
                      : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return Allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

namespace {

// A row as the tests compare it: the sweep and the row's values.
std::string Show(const RowValues& row)
{
    char text[200];
    const int n = FormatRow(text, sizeof text, "", row);
    return std::string(text, static_cast<std::size_t>(n));
}

std::vector<std::string> Shown(const std::vector<RowValues>& rows)
{
    std::vector<std::string> shown;
    for (const RowValues& row : rows)
        shown.push_back(Show(row));
    return shown;
}

// The rows after every sweep from 0 to `sweeps` of the first run of a fresh
// process, made by the window's run loop with a host that looks at the
// lattice before every iteration.
std::vector<std::string> RowsOfTheRunLoop(const JobSetup& definition, int sweeps)
{
    static std::vector<std::string> rows;
    static JobSetup job;
    static int last;
    static Simulation* run;
    rows.clear();
    job = definition;
    last = sweeps;
    auto sim = std::make_unique<Simulation>();
    run = sim.get();
    SizeSimulation(*sim, definition.side);
    std::vector<std::uint8_t> pattern;
    PrepareStart(*definition.start, definition.side, nullptr, pattern, sim->InitialStart);
    sim->Parameters = definition.parameters;
    sim->Host.PumpMessages = [] {
        const int done = run->Iteration - 1;
        std::vector<std::uint8_t> strategies(static_cast<std::size_t>(run->Lattice.SiteCount));
        CopyStrategies(run->Lattice, strategies.data());
        rows.push_back(Show(ObserveRow(strategies.data(), job, done, nullptr)));
        if (done == last)
            RequestExit(*run);
    };
    StartRun(*sim);
    return rows;
}

RowPlan Every(int step, Until until = {}) { return RowPlan{{Schedule::Every, step}, {Schedule::Every, step}, until}; }

JobControl Freely;

class JobTest : public ::testing::Test {
protected:
    StartSetup random;
    StartSetup droplet = ParseStart("init", "droplet:5");
};

TEST_F(JobTest, RowsAreThoseOfTheWindowsRunLoop)
{
    for (const JobSetup& planned : {JobSetup{DefaultParameters, 600, &random}, JobSetup{{7, 0.35, 0.37, -0.91}, 97, &random},
                                JobSetup{{3, 0.5, 0.1, -0.3}, 24, &droplet}}) {
        SCOPED_TRACE(JobName(planned));
        const std::vector<std::string> expected = RowsOfTheRunLoop(planned, 5);
        Job job(planned);
        job.Start();
        RowCollector rows(planned, false);
        EXPECT_EQ(job.Advance(5, Every(2), rows, Freely), Job::End::Reached);
        EXPECT_EQ(Shown(rows.rows), (std::vector<std::string>{expected[0], expected[2], expected[4], expected[5]}));
        EXPECT_EQ(job.Sweep(), 5);
    }
}

TEST_F(JobTest, AdvancingInPiecesGivesTheRowsOfOneRunAndARowWhereEachPieceEnds)
{
    const JobSetup planned{{11, 0.3, 0.5, -0.5}, 40, &random};
    const std::vector<std::string> all = RowsOfTheRunLoop(planned, 9);
    Job job(planned);
    job.Start();
    RowCollector rows(planned, false);
    // The sweep a piece ends on gives a row once, however often it is asked
    // for; the schedule counts from sweep 0 whatever the pieces.
    const struct {
        int last;
        std::size_t newRows;
    } pieces[] = {{0, 1}, {0, 0}, {3, 1}, {3, 0}, {7, 2}, {9, 2}};
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece.last);
        const std::size_t before = rows.rows.size();
        EXPECT_EQ(job.Advance(piece.last, Every(4), rows, Freely), Job::End::Reached);
        EXPECT_EQ(rows.rows.size() - before, piece.newRows);
    }
    EXPECT_EQ(Shown(rows.rows), (std::vector<std::string>{all[0], all[3], all[4], all[7], all[8], all[9]}));
}

TEST_F(JobTest, JobsTakenInTurnGiveTheRowsEachGivesAlone)
{
    const JobSetup a{{5, 0.2, 0.5, -0.5}, 32, &random};
    const JobSetup b{{6, 0.9, 0.3, -0.1}, 48, &droplet};
    const std::vector<std::string> aloneA = RowsOfTheRunLoop(a, 6);
    const std::vector<std::string> aloneB = RowsOfTheRunLoop(b, 6);
    Job jobA(a);
    Job jobB(b);
    RowCollector rowsA(a, false);
    RowCollector rowsB(b, false);
    jobA.Start();
    jobB.Start();
    for (int sweep = 0; sweep <= 6; ++sweep) {
        jobA.Advance(sweep, Every(1), rowsA, Freely);
        jobB.Advance(sweep, Every(1), rowsB, Freely);
    }
    EXPECT_EQ(Shown(rowsA.rows), aloneA);
    EXPECT_EQ(Shown(rowsB.rows), aloneB);
}

// Each job owns its state: two advance at the same time on two threads, one
// of each engine, and each gives the rows it gives alone.
TEST_F(JobTest, JobsOnTwoThreadsAtOnceGiveTheRowsEachGivesAlone)
{
    const JobSetup a{{5, 0.2, 0.5, -0.5}, 96, &random};
    const JobSetup b{{6, 0.9, 0.3, -0.1}, 80, &droplet, EngineKind::RejectionFree};
    const auto rowsOf = [](const JobSetup& definition) {
        Job job(definition);
        job.Start();
        RowCollector rows(definition, true);
        job.Advance(60, Every(3), rows, Freely);
        return Shown(rows.rows);
    };
    const std::vector<std::string> aloneA = rowsOf(a);
    const std::vector<std::string> aloneB = rowsOf(b);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> atOnceA, atOnceB;
        std::thread first([&] { atOnceA = rowsOf(a); });
        std::thread second([&] { atOnceB = rowsOf(b); });
        first.join();
        second.join();
        EXPECT_EQ(atOnceA, aloneA);
        EXPECT_EQ(atOnceB, aloneB);
    }
}

TEST_F(JobTest, ARestoredStateGoesOnAsTheJobWould)
{
    const JobSetup planned{{21, 0.25, 0.5, -0.5}, 64, &random};
    Job job(planned);
    job.Start();
    RowCollector ignored(planned, false);
    job.Advance(4, Every(4), ignored, Freely);
    const std::vector<std::uint8_t> state = job.State();
    RowCollector straight(planned, true);
    job.Advance(10, Every(3), straight, Freely);

    Job copy(planned);
    ASSERT_EQ(copy.Restore(state.data(), state.size(), true), "");
    EXPECT_EQ(copy.Sweep(), 4);
    RowCollector resumed(planned, true);
    copy.Advance(10, Every(3), resumed, Freely);
    EXPECT_EQ(Shown(resumed.rows), Shown(straight.rows));

    // Rows not yet given at the sweep restored come first.
    Job again(planned);
    ASSERT_EQ(again.Restore(state.data(), state.size(), false), "");
    RowCollector withFirst(planned, true);
    again.Advance(4, Every(3), withFirst, Freely);
    ASSERT_EQ(withFirst.rows.size(), 1u);
    EXPECT_EQ(withFirst.rows[0].sweep, 4);

    // Bytes that are not a state of a job on this side are refused.
    Job other(JobSetup{planned.parameters, 65, &random});
    EXPECT_EQ(other.Restore(state.data(), state.size(), false), "L is 65 here but 64 in the saved state");
    EXPECT_FALSE(other.Started());
    std::vector<std::uint8_t> damaged = state;
    damaged[damaged.size() / 2] ^= 1;
    EXPECT_EQ(copy.Restore(damaged.data(), damaged.size(), false), "the saved state is damaged");
    EXPECT_EQ(copy.Restore(state.data(), state.size() - 1, false), "the saved state is damaged");
}

TEST_F(JobTest, UntilEndsAPieceAndTheNextGoesOn)
{
    // A lattice of 1s stays uniform for a few sweeps at low noise; at sweep
    // 0 the condition is not looked at.
    StartSetup all = ParseStart("init", "density:1");
    const JobSetup planned{{3, 0.2, 0.5, -0.5}, 8, &all};
    Job job(planned);
    job.Start();
    RowCollector rows(planned, false);
    EXPECT_EQ(job.Advance(100, Every(50, Until{Until::Consensus}), rows, Freely), Job::End::Until);
    EXPECT_EQ(job.Sweep(), 1);
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[1].sweep, 1);
    EXPECT_EQ(rows.rows[1].summary.ones, 64);
    // The next piece does not stop at once where the last one ended.
    EXPECT_EQ(job.Advance(3, Every(50, Until{Until::Consensus}), rows, Freely), Job::End::Until);
    EXPECT_EQ(job.Sweep(), 2);
    EXPECT_EQ(job.Advance(3, Every(50), rows, Freely), Job::End::Reached);
    EXPECT_EQ(job.Sweep(), 3);
}

// A rejection-free job taken in turn with an exact one, saved out of the
// core and back, and restored from its state, gives the rows it gives alone.
TEST_F(JobTest, ARejectionFreeJobSwappedAndRestoredGivesItsOwnRows)
{
    const JobSetup planned{{13, 0.3, 0.5, -0.5}, 40, &droplet, EngineKind::RejectionFree};
    const JobSetup other{{14, 0.6, 0.5, -0.5}, 24, &random};
    Job alone(planned);
    alone.Start();
    RowCollector aloneRows(planned, true);
    alone.Advance(200, Every(10), aloneRows, Freely);

    Job job(planned);
    Job exact(other);
    job.Start();
    exact.Start();
    RowCollector rows(planned, true);
    RowCollector ignored(other, false);
    for (int last = 10; last <= 100; last += 10) {
        job.Advance(last, Every(10), rows, Freely);
        exact.Advance(last, Every(10), ignored, Freely);
    }
    const std::vector<std::uint8_t> state = job.State();
    Job restored(planned);
    ASSERT_EQ(restored.Restore(state.data(), state.size(), true), "");
    restored.Advance(200, Every(10), rows, Freely);
    EXPECT_EQ(Shown(rows.rows), Shown(aloneRows.rows));

    // The exact engine from the same start: the same sweep-0 row; its state
    // is not one of this job's.
    Job sameStart(JobSetup{planned.parameters, planned.side, &droplet});
    sameStart.Start();
    RowCollector exactRows(sameStart.Definition(), true);
    sameStart.Advance(0, Every(10), exactRows, Freely);
    ASSERT_EQ(exactRows.rows.size(), 1u);
    EXPECT_EQ(Show(exactRows.rows[0]), Show(aloneRows.rows[0]));
    const std::vector<std::uint8_t> exactState = sameStart.State();
    EXPECT_EQ(restored.Restore(exactState.data(), exactState.size(), true),
              "engine is rejection-free here but exact in the saved state");
}

// A saved state holds its job's whole definition, and a job takes back only
// a state of its own: each field changed alone is refused, naming it.
TEST_F(JobTest, ASavedStateIsRefusedByAnotherJobNamingWhatDiffers)
{
    const JobSetup saved{{5, 0.2, 0.5, -0.5}, 24, &random, EngineKind::RejectionFree};
    Job job(saved);
    job.Start();
    const std::vector<std::uint8_t> state = job.State();
    StartSetup density = ParseStart("init", "density:0.5");
    RejectionFreeSettings shifted;
    shifted.attemptModeShift = 3;
    RejectionFreeSettings doubled;
    doubled.skipFactor = 2;
    const struct {
        JobSetup definition;
        RejectionFreeSettings settings;
        const char* message;
    } cases[] = {
        {{{5, 0.9, 0.5, -0.5}, 24, &random, EngineKind::RejectionFree}, {}, "K is 0.9 here but 0.2 in the saved state"},
        {{{6, 0.2, 0.5, -0.5}, 24, &random, EngineKind::RejectionFree}, {}, "seed is 6 here but 5 in the saved state"},
        {{{5, 0.2, 0.4, -0.5}, 24, &random, EngineKind::RejectionFree}, {}, "T is 0.4 here but 0.5 in the saved state"},
        {{{5, 0.2, 0.5, 0.5}, 24, &random, EngineKind::RejectionFree}, {}, "S is 0.5 here but -0.5 in the saved state"},
        {{{5, 0.2, 0.5, -0.5}, 24, &density, EngineKind::RejectionFree},
         {},
         "init is density:0.5 here but random in the saved state"},
        {{{5, 0.2, 0.5, -0.5}, 24, &random, EngineKind::Exact}, {}, "engine is exact here but rejection-free in the saved state"},
        {saved, shifted, "attempt-mode-shift is 3 here but 2 in the saved state"},
        {saved, doubled, "skip-factor is 2 here but 1 in the saved state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EngineSettings settings;
        settings.rejectionFree = c.settings;
        Job other(c.definition, settings);
        EXPECT_EQ(other.Restore(state.data(), state.size(), false), c.message);
        EXPECT_FALSE(other.Started());
    }
    Job same(saved);
    EXPECT_EQ(same.Restore(state.data(), state.size(), false), "");
}

// Draws are reduced mod L as numbers below 2^31; a saved generator word with
// bit 31 set would reduce to a site outside the lattice (at L = 97 one in a
// hundred such words gives x = -1), so a state holding one is refused.
TEST_F(JobTest, AGeneratorWordOf2To31OrMoreIsRefused)
{
    const JobSetup definition{{5, 0.2, 0.5, -0.5}, 97, &random};
    Job job(definition);
    job.Start();
    std::vector<std::uint8_t> state = job.State();
    // The engine's state follows the header, the definition and its length;
    // the generator's table follows the position. The hash is made again,
    // so that only the word is wrong.
    const std::size_t table = 48 + job.DefinitionText().size() + 8 + 4;
    const std::uint32_t position = static_cast<std::uint32_t>(state[table - 4]) |
                                   static_cast<std::uint32_t>(state[table - 3]) << 8 |
                                   static_cast<std::uint32_t>(state[table - 2]) << 16 |
                                   static_cast<std::uint32_t>(state[table - 1]) << 24;
    const std::size_t live = table + 4 * ((position - 100) & 16383);  // a word the next draws read
    state[live + 3] |= 0x80;
    const std::uint64_t hash = Fnv1a(state.data(), state.size() - 8);
    for (int i = 0; i < 8; ++i)
        state[state.size() - 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hash >> (8 * i));
    Job restored(definition);
    EXPECT_EQ(restored.Restore(state.data(), state.size(), false),
              "the generator's table holds a word of 2^31 or more, which no seeded generator can");
    EXPECT_FALSE(restored.Started());
}

// Whatever allocation fails while a state is put back, the job it was put
// into goes on exactly as before; one that had not started stays so.
TEST_F(JobTest, AFailedRestoreLeavesTheJobAsItWas)
{
    for (const EngineKind engine : {EngineKind::Exact, EngineKind::RejectionFree}) {
        SCOPED_TRACE(EngineName(engine));
        const JobSetup definition{{8, 0.3, 0.5, -0.5}, 40, &random, engine};
        Job earlier(definition);
        earlier.Start();
        RowCollector ignored(definition, false);
        earlier.Advance(3, Every(10), ignored, Freely);
        const std::vector<std::uint8_t> state = earlier.State();

        Job twin(definition);
        twin.Start();
        RowCollector expected(definition, false);
        twin.Advance(12, Every(1), expected, Freely);

        int failures = 0;
        for (long allowed = 0;; ++allowed) {
            Job job(definition);
            job.Start();
            RowCollector rows(definition, false);
            job.Advance(7, Every(1), rows, Freely);
            bool failed = false;
            AllocationsLeft = allowed;
            try {
                const std::string problem = job.Restore(state.data(), state.size(), false);
                EXPECT_EQ(problem, "");
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            AllocationsLeft = -1;
            if (!failed) {
                EXPECT_EQ(job.Sweep(), 3);
                break;
            }
            ++failures;
            EXPECT_EQ(job.Sweep(), 7);
            job.Advance(12, Every(1), rows, Freely);
            ASSERT_EQ(Shown(rows.rows), Shown(expected.rows)) << "after allocation " << allowed << " failed";
        }
        EXPECT_GE(failures, 2);  // making an engine and putting its state back both allocate

        Job fresh(definition);
        AllocationsLeft = 0;
        EXPECT_THROW(fresh.Restore(state.data(), state.size(), false), std::bad_alloc);
        AllocationsLeft = -1;
        EXPECT_FALSE(fresh.Started());
    }
}

// Boundaries a face was shown.
class CountingControl : public JobControl {
public:
    bool BeforeRows(int sweep) override
    {
        seen.push_back(sweep);
        return true;
    }
    std::vector<int> seen;
};

// A rejection-free job with nothing left to switch (a straight stripe at
// zero noise, which no site gains by leaving) goes from one due sweep to the
// next at once, to the last sweep there is: the face sees sweep 0, sweep 1
// (where the condition is first looked at) and the due sweeps, and every row
// is the start's.
TEST_F(JobTest, AFrozenJobGoesToTheNextDueSweepAtOnce)
{
    const StartSetup stripe = ParseStart("init", "stripe:5");
    const JobSetup definition{{3, 0.0, 0.5, -0.5}, 16, &stripe, EngineKind::RejectionFree};
    Job job(definition);
    job.Start();
    RowCollector rows(definition, false);
    CountingControl control;
    EXPECT_EQ(job.Advance(2147483647, Every(500000000, Until{Until::Consensus}), rows, control), Job::End::Reached);
    EXPECT_EQ(job.Sweep(), 2147483647);
    EXPECT_EQ(control.seen, (std::vector<int>{0, 1, 500000000, 1000000000, 1500000000, 2000000000, 2147483647}));
    ASSERT_EQ(rows.rows.size(), 6u);
    for (const RowValues& row : rows.rows) {
        EXPECT_EQ(row.summary.hash, rows.rows[0].summary.hash);
        EXPECT_EQ(row.summary.ones, 5 * 16);
    }
}

// A face that stops the job before the rows of one sweep.
class StopAt : public JobControl {
public:
    explicit StopAt(int sweep) : Sweep_(sweep) {}
    bool BeforeRows(int sweep) override { return sweep != Sweep_; }

private:
    int Sweep_;
};

TEST_F(JobTest, AFaceStopsTheJobBeforeASweepsRows)
{
    const JobSetup planned{{9, 0.2, 0.5, -0.5}, 16, &random};
    const std::vector<std::string> all = RowsOfTheRunLoop(planned, 5);
    Job job(planned);
    job.Start();
    RowCollector rows(planned, false);
    StopAt stop(3);
    EXPECT_EQ(job.Advance(5, Every(1), rows, stop), Job::End::Stopped);
    EXPECT_EQ(job.Sweep(), 3);
    EXPECT_FALSE(job.RowsGiven());
    EXPECT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(job.Advance(5, Every(1), rows, Freely), Job::End::Reached);
    EXPECT_EQ(Shown(rows.rows), all);
}

}  // namespace
