#include "Job.h"

#include <signal.h>

#include <chrono>
#include <csignal>
#include <string>

#include "Dynamics.h"
#include "PngFile.h"
#include "Rows.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto ProgressInterval = std::chrono::milliseconds(250);
constexpr int ProgressWidth = 72;

volatile std::sig_atomic_t Interrupted = 0;  // the signal that asked to stop

void OnInterrupt(int signal) { Interrupted = signal; }

// What the host services need to know about the job in progress.
struct JobState {
    const Options* options = nullptr;
    const JobSettings* settings = nullptr;
    SnapshotWriter* writer = nullptr;
    int lastRow = -1;  // sweep of the last row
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
    if (Interrupted != 0) {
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
        RequestExit();
        return;
    }
    const auto now = Clock::now();
    if (now >= Job.nextTick) {
        Job.nextTick = now + ProgressInterval;
        std::fflush(Job.settings->rows);  // rows reach a watched file or pipe without delay
        if (!Job.writer->Failure().empty()) {
            Job.failed = true;
            RequestExit();
            return;
        }
        if (Job.settings->progress)
            ShowProgress(done, now);
    }
}

void DoNotSleep(int) {}
void DoNotDraw(int, int, int) {}

void SayJobFailure(const char* what, const std::string& job, const std::string& error)
{
    std::fprintf(stderr, "coordgame-headless: job %s: %s: %s\n", job.c_str(), what, error.c_str());
}

}  // namespace

void CatchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int RunJob(const Options& options, const JobSettings& settings)
{
    const std::string name = JobName(settings.parameters);
    // The image goes to a temporary file that replaces its name only once
    // written, so a failed or interrupted job leaves no partial image.
    AtomicFile image;
    const std::string imagePath = JobImagePath(options, settings.parameters);
    std::string error;
    if (!imagePath.empty() && !image.Open(imagePath, error)) {
        SayJobFailure(("cannot write image '" + imagePath + "'").c_str(), name, error);
        return 1;
    }

    SnapshotWriter writer;
    Job = JobState{};
    Job.options = &options;
    Job.settings = &settings;
    Job.writer = &writer;
    Parameters = settings.parameters;
    Host = HostServices{PumpMessages, DoNotSleep, DoNotDraw};
    writer.Start(settings.rows, RowPrefix(settings.parameters),
                 JobFramesDir(options, settings.parameters));
    StartRun();
    // The row after the last sweep, unless it was due anyway. The run ends
    // either in the PumpMessages after sweep N or, for N = RunIterations, by
    // itself after that sweep without another PumpMessages.
    const int done = Iteration - 1;
    if (Job.lastRow != done && Interrupted == 0 && !Job.failed)
        Submit(done, true, false);
    writer.Stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - Job.start).count();
    if (Job.progressShown)
        ClearProgress();

    const bool written = std::fflush(settings.rows) == 0 && std::ferror(settings.rows) == 0;
    if (Interrupted != 0) {
        std::fprintf(stderr, "coordgame-headless: job %s interrupted after %d of %d sweeps%s\n",
                     name.c_str(), done, options.sweeps, imagePath.empty() ? "" : ", no image written");
        return 128 + Interrupted;
    }
    int status = 0;
    if (!writer.Failure().empty()) {
        SayJobFailure("stopped", name, writer.Failure());
        status = 1;
    } else if (!written) {
        SayJobFailure("stopped", name, "cannot write the rows");
        status = 1;
    }
    if (status == 0 && !imagePath.empty()) {
        std::uint8_t strategies[SiteCount];
        CopyStrategies(strategies);
        if (!WriteLatticePng(image.Stream(), strategies) || !image.Commit(error)) {
            SayJobFailure(("cannot write image '" + imagePath + "'").c_str(), name,
                       error.empty() ? "write error" : error);
            status = 1;
        }
    }
    if (settings.summary) {
        const long long updates = static_cast<long long>(done) * SweepLength;
        const double rate = seconds > 0.0 ? static_cast<double>(updates) / seconds : 0.0;
        std::fprintf(stderr, "%d sweeps, %lld updates in %.3f s: %.0f updates per second\n", done,
                     updates, seconds, rate);
    }
    return status;
}
