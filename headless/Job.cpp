#include "Job.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Dynamics.h"
#include "Messages.h"
#include "PngFile.h"
#include "Rows.h"
#include "Signals.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto ProgressInterval = std::chrono::milliseconds(250);
constexpr int ProgressWidth = 72;

// What the host services need to know about the job in progress.
struct JobState {
    const Options* options = nullptr;
    const JobSettings* settings = nullptr;
    SnapshotWriter* writer = nullptr;
    int lastRow = -1;  // sweep of the last row
    int stoppedAt = -1;  // sweeps done when the job ended the run itself
    bool failed = false;  // the writer could not write
    bool progressShown = false;
    Clock::time_point start;  // when the first sweep began
    Clock::time_point nextTick;
};
JobState Job;

void ClearProgress()
{
    std::fprintf(stderr, "\r%*s\r", ProgressWidth, "");
    Job.progressShown = false;
}

void Submit(int sweep, bool row, bool frame)
{
    if (Job.progressShown && Job.settings->rowsOnTerminal)
        ClearProgress();
    Job.writer->Submit(sweep, row, frame);
    if (Job.settings->rowsOnTerminal)
        Job.writer->Drain();  // the row is on screen before the progress line is again
    if (row)
        Job.lastRow = sweep;
}

void ShowProgress(int done, Clock::time_point now)
{
    const int sweeps = Job.options->sweeps;
    const double seconds = std::chrono::duration<double>(now - Job.start).count();
    char line[ProgressWidth + 1];
    if (done == 0 || seconds <= 0.0) {
        std::snprintf(line, sizeof line, "sweep %d of %d", done, sweeps);
    } else {
        const double rate = done / seconds;
        const auto left = static_cast<long>((sweeps - done) / rate + 0.5);
        std::snprintf(line, sizeof line, "sweep %d of %d, %.1f sweeps/s, %ld:%02ld:%02ld left",
                      done, sweeps, rate, left / 3600, left / 60 % 60, left % 60);
    }
    std::fprintf(stderr, "\r%-*s", ProgressWidth, line);
    Job.progressShown = true;
}

// Called by the run loop before every iteration; Iteration - 1 sweeps are done.
void PumpMessages()
{
    const int done = Iteration - 1;
    if (StopRequested() != 0) {
        Job.stoppedAt = done;
        RequestExit();
        return;
    }
    if (done == 0)
        Job.start = Job.nextTick = Clock::now();
    const bool row = done % Job.options->every == 0;
    const bool frame = done % Job.options->frameEvery == 0;
    if (row || frame)
        Submit(done, row, frame);
    if (done == Job.options->sweeps) {
        Job.stoppedAt = done;
        RequestExit();
        return;
    }
    const auto now = Clock::now();
    if (now >= Job.nextTick) {
        Job.nextTick = now + ProgressInterval;
        if (Job.settings->rows->Gone())
            Job.writer->Fail("cannot write the rows: " + std::string(std::strerror(EPIPE)));
        if (!Job.writer->Failure().empty()) {
            Job.failed = true;
            Job.stoppedAt = done;
            RequestExit();
            return;
        }
        if (Job.settings->progress)
            ShowProgress(done, now);
    }
}

void DoNotSleep(int) {}
void DoNotDraw(int, int, int) {}

void SayJobFailure(const std::string& what, const std::string& job, const std::string& error)
{
    Say("job " + job + ": " + what + ": " + error);
}

}  // namespace

int RunJob(const Options& options, const JobSettings& settings)
{
    const std::string name = JobName(settings.job);
    // The image goes to a temporary file that replaces its name only once
    // written, so a failed or interrupted job leaves no partial image.
    AtomicFile image;
    const std::string imagePath = JobImagePath(options, settings.job);
    const std::string cannotWriteImage = "cannot write image '" + imagePath + "'";
    std::string error;
    if (!imagePath.empty() && !image.Open(imagePath, error)) {
        SayJobFailure(cannotWriteImage, name, error);
        return 1;
    }

    // Everything the run needs is sized before it starts.
    SizeLattice(settings.job.side);
    std::vector<std::uint8_t> pattern;
    if (!PrepareStart(*settings.job.start, settings.job.side, pattern, InitialStart, error)) {
        SayJobFailure("cannot make the start", name, error);
        return 1;
    }
    std::vector<std::uint8_t> strategies(imagePath.empty() ? 0 : static_cast<std::size_t>(SiteCount));

    SnapshotWriter writer;
    Job = JobState{};
    Job.options = &options;
    Job.settings = &settings;
    Job.writer = &writer;
    Job.start = Clock::now();
    Parameters = settings.job.parameters;
    // The PumpMessages after sweep N ends the run; with N = 2^31 - 1 the loop
    // ends by itself after that sweep, the counter going no further.
    RunLength = options.sweeps < INT32_MAX ? options.sweeps + 1 : INT32_MAX;
    Host = HostServices{PumpMessages, DoNotSleep, DoNotDraw};
    writer.Start(settings.rows, RowPrefix(settings.job), JobFramesDir(options, settings.job),
                 FrameDigits(options.sweeps), settings.rowsOnTerminal);
    StartRun();
    const int done = Job.stoppedAt >= 0 ? Job.stoppedAt : options.sweeps;
    // The row after the last sweep, unless it was due anyway, and the last
    // snapshot when the loop ended by itself before its PumpMessages.
    if (StopRequested() == 0 && !Job.failed) {
        const bool frame = Job.stoppedAt < 0 && done % options.frameEvery == 0;
        if (Job.lastRow != done || frame)
            Submit(done, Job.lastRow != done, frame);
    }
    writer.Stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - Job.start).count();
    if (Job.progressShown)
        ClearProgress();

    int status = 0;
    bool committed = false;
    if (StopRequested() == 0 && !writer.Failure().empty()) {
        SayJobFailure("stopped", name, writer.Failure());
        status = 1;
    }
    if (status == 0 && StopRequested() == 0 && !imagePath.empty()) {
        CopyStrategies(strategies.data());
        const bool written = WriteLatticePng(image.Descriptor(), strategies.data(), error);
        // A signal while the picture was written still keeps it from its name.
        if (StopRequested() == 0) {
            committed = written && image.Commit(error);
            if (!committed) {
                SayJobFailure(cannotWriteImage, name, error);
                status = 1;
            }
        }
    }
    if (StopRequested() != 0) {
        image.Discard();
        Say("job " + name + " interrupted after " + std::to_string(done) + " of " +
            std::to_string(options.sweeps) + " sweeps" + (imagePath.empty() || committed ? "" : ", no image written"));
        return 128 + StopRequested();
    }
    if (settings.summary) {
        const long long updates = static_cast<long long>(done) * SweepLength;
        const double rate = seconds > 0.0 ? static_cast<double>(updates) / seconds : 0.0;
        std::fprintf(stderr, "%d sweeps, %lld updates in %.3f s: %.0f updates per second\n", done,
                     updates, seconds, rate);
    }
    return status;
}
