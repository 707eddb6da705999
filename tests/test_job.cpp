// The study library's Job: its rows against the window's own run loop
// (StartRun) done here, advancing in pieces, several jobs in one process,
// its state saved and restored, --until, and a face stopping it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CoreState.h"
#include "Job.h"
#include "Rows.h"
#include "Values.h"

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
std::vector<std::string> RowsOfTheRunLoop(const JobSpec& planned, int sweeps)
{
    static std::vector<std::string> rows;
    static JobSpec job;
    static int last;
    rows.clear();
    job = planned;
    last = sweeps;
    ResetCoreState();
    SizeLattice(planned.side);
    std::vector<std::uint8_t> pattern;
    PrepareStart(*planned.start, planned.side, nullptr, pattern, InitialStart);
    Parameters = planned.parameters;
    Host.PumpMessages = [] {
        const int done = Iteration - 1;
        std::vector<std::uint8_t> strategies(static_cast<std::size_t>(SiteCount));
        CopyStrategies(strategies.data());
        rows.push_back(Show(ObserveRow(strategies.data(), job, done, nullptr)));
        if (done == last)
            RequestExit();
    };
    StartRun();
    ResetCoreState();
    return rows;
}

RowPlan Every(int step, Until until = {}) { return RowPlan{{Schedule::Every, step}, {Schedule::Every, step}, until}; }

JobControl Freely;

class JobTest : public ::testing::Test {
protected:
    void SetUp() override { ResetCoreState(); }
    void TearDown() override { ResetCoreState(); }
    StartSpec random;
    StartSpec droplet = ParseStart("init", "droplet:5");
};

TEST_F(JobTest, RowsAreThoseOfTheWindowsRunLoop)
{
    for (const JobSpec& planned : {JobSpec{DefaultParameters, 600, &random}, JobSpec{{7, 0.35, 0.37, -0.91}, 97, &random},
                                JobSpec{{3, 0.5, 0.1, -0.3}, 24, &droplet}}) {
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
    const JobSpec planned{{11, 0.3, 0.5, -0.5}, 40, &random};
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
    const JobSpec a{{5, 0.2, 0.5, -0.5}, 32, &random};
    const JobSpec b{{6, 0.9, 0.3, -0.1}, 48, &droplet};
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
        if (sweep == 3)
            jobB.Deactivate();  // and taken up again from its own copy
    }
    EXPECT_EQ(Shown(rowsA.rows), aloneA);
    EXPECT_EQ(Shown(rowsB.rows), aloneB);
}

TEST_F(JobTest, ARestoredStateGoesOnAsTheJobWould)
{
    const JobSpec planned{{21, 0.25, 0.5, -0.5}, 64, &random};
    Job job(planned);
    job.Start();
    RowCollector ignored(planned, false);
    job.Advance(4, Every(4), ignored, Freely);
    const std::vector<std::uint8_t> state = job.State();
    RowCollector straight(planned, true);
    job.Advance(10, Every(3), straight, Freely);

    Job copy(planned);
    ASSERT_TRUE(copy.Restore(state.data(), state.size(), true));
    EXPECT_EQ(copy.Sweep(), 4);
    RowCollector resumed(planned, true);
    copy.Advance(10, Every(3), resumed, Freely);
    EXPECT_EQ(Shown(resumed.rows), Shown(straight.rows));

    // Rows not yet given at the sweep restored come first.
    Job again(planned);
    ASSERT_TRUE(again.Restore(state.data(), state.size(), false));
    RowCollector withFirst(planned, true);
    again.Advance(4, Every(3), withFirst, Freely);
    ASSERT_EQ(withFirst.rows.size(), 1u);
    EXPECT_EQ(withFirst.rows[0].sweep, 4);

    // Bytes that are not a state of a job on this side are refused.
    Job other(JobSpec{planned.parameters, 65, &random});
    EXPECT_FALSE(other.Restore(state.data(), state.size(), false));
    EXPECT_FALSE(other.Started());
    std::vector<std::uint8_t> damaged = state;
    damaged[damaged.size() / 2] ^= 1;
    EXPECT_FALSE(copy.Restore(damaged.data(), damaged.size(), false));
    EXPECT_FALSE(copy.Restore(state.data(), state.size() - 1, false));
}

TEST_F(JobTest, UntilEndsAPieceAndTheNextGoesOn)
{
    // A lattice of 1s stays uniform for a few sweeps at low noise; at sweep
    // 0 the condition is not looked at.
    StartSpec all = ParseStart("init", "density:1");
    const JobSpec planned{{3, 0.2, 0.5, -0.5}, 8, &all};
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
    const JobSpec planned{{13, 0.3, 0.5, -0.5}, 40, &droplet, Engine::RejectionFree};
    const JobSpec other{{14, 0.6, 0.5, -0.5}, 24, &random};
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
    ASSERT_TRUE(restored.Restore(state.data(), state.size(), true));
    restored.Advance(200, Every(10), rows, Freely);
    EXPECT_EQ(Shown(rows.rows), Shown(aloneRows.rows));

    // The exact engine from the same start: the same sweep-0 row; its state
    // is not one of this job's.
    Job sameStart(JobSpec{planned.parameters, planned.side, &droplet});
    sameStart.Start();
    RowCollector exactRows(sameStart.Planned(), true);
    sameStart.Advance(0, Every(10), exactRows, Freely);
    ASSERT_EQ(exactRows.rows.size(), 1u);
    EXPECT_EQ(Show(exactRows.rows[0]), Show(aloneRows.rows[0]));
    const std::vector<std::uint8_t> exactState = sameStart.State();
    EXPECT_FALSE(restored.Restore(exactState.data(), exactState.size(), true));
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
    const JobSpec planned{{9, 0.2, 0.5, -0.5}, 16, &random};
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
