#include "Job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Checkpoint.h"
#include "Dynamics.h"
#include "Messages.h"
#include "PngFile.h"
#include "Rows.h"
#include "Schedule.h"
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
    int base = 0;         // the sweep the run began from: 0, or that of a checkpoint
    ScheduleCursor rows;  // when rows are due
    ScheduleCursor frames;
    int majority = 0;     // sites the more common strategy needs for --until majority:F
    int stoppedAt = -1;   // sweeps done when the job ended the run itself
    bool failed = false;  // the writer or a checkpoint could not write
    bool progressShown = false;
    Clock::time_point start;  // when the first sweep began
    Clock::time_point nextTick;
    // Checkpoints: their bytes, and the folder for syncing renames.
    std::vector<std::uint8_t> checkpoint;
    std::string temporary;  // the checkpoint's name while written
    int dirFd = -1;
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
}

void ShowProgress(int done, Clock::time_point now)
{
    const int sweeps = Job.options->sweeps;
    const double seconds = std::chrono::duration<double>(now - Job.start).count();
    char line[ProgressWidth + 1];
    if (done == Job.base || seconds <= 0.0) {
        std::snprintf(line, sizeof line, "sweep %d of %d", done, sweeps);
    } else {
        const double rate = (done - Job.base) / seconds;
        const auto left = static_cast<long>((sweeps - done) / rate + 0.5);
        std::snprintf(line, sizeof line, "sweep %d of %d, %.1f sweeps/s, %ld:%02ld:%02ld left",
                      done, sweeps, rate, left / 3600, left / 60 % 60, left % 60);
    }
    std::fprintf(stderr, "\r%-*s", ProgressWidth, line);
    Job.progressShown = true;
}

// The fewest sites that make at least `fraction` of `sites`, exactly: the
// sign of fma(-fraction, sites, c), that of c - fraction x sites, is exact.
int MajorityCount(double fraction, int sites)
{
    const double n = sites;
    double c = std::ceil(fraction * n);
    while (c > 0.0 && std::fma(-fraction, n, c - 1.0) >= 0.0)
        c -= 1.0;
    while (std::fma(-fraction, n, c) < 0.0)
        c += 1.0;
    return static_cast<int>(c);
}

// Whether the lattice meets the condition of --until.
bool UntilReached()
{
    const std::int16_t* sites = &Lattice[0][0];
    const int count = SiteCount;
    if (Job.options->until.kind == Until::Consensus) {
        for (int i = 1; i < count; ++i)
            if (sites[i] != sites[0])
                return false;
        return true;
    }
    // Counted a block at a time, stopping once neither strategy can reach
    // the majority.
    constexpr int Block = 4096;
    const int need = Job.majority;
    int ones = 0;
    for (int seen = 0; seen < count;) {
        const int end = std::min(count, seen + Block);
        int block = 0;
        for (int i = seen; i < end; ++i)
            block += sites[i];
        ones += block;
        seen = end;
        const int left = count - seen;
        if (ones + left < need && seen - ones + left < need)
            return false;
    }
    return ones >= need || count - ones >= need;
}

// A checkpoint of the job after `done` sweeps, before that sweep's rows;
// false with the writer's failure set when it cannot be saved.
bool SaveCheckpoint(int done, bool finished)
{
    const JobCheckpoints& plan = *Job.settings->checkpoints;
    const int rows = Job.settings->rows->Descriptor();
    const char* failure = nullptr;
    int error = 0;
    off_t length = -1;
    if (!finished && !Job.writer->Sync()) {
        failure = "cannot write the rows";
    } else if ((length = lseek(rows, 0, SEEK_CUR)) < 0 || fdatasync(rows) != 0) {
        failure = "cannot write the rows";
        error = errno;
    } else {
        CheckpointHeader header;
        header.runHash = plan.runHash;
        header.job = plan.job;
        header.side = LatticeSize;
        header.sweep = done;
        header.finished = finished;
        header.rowsLength = static_cast<std::uint64_t>(length);
        const std::size_t size = CheckpointSize(LatticeSize, finished);
        EncodeCheckpoint(header, Job.checkpoint.data());
        const int fd = open(Job.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        std::size_t written = 0;
        while (fd >= 0 && written < size) {
            const ssize_t n = write(fd, Job.checkpoint.data() + written, size - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        if (fd < 0 || written < size || fdatasync(fd) != 0) {
            failure = "cannot write the checkpoint";
            error = errno;
        }
        if (fd >= 0 && close(fd) != 0 && failure == nullptr) {
            failure = "cannot write the checkpoint";
            error = errno;
        }
        if (failure == nullptr && (std::rename(Job.temporary.c_str(), plan.state.c_str()) != 0 ||
                                   fsync(Job.dirFd) != 0)) {
            failure = "cannot write the checkpoint";
            error = errno;
        }
    }
    if (failure == nullptr)
        return true;
    if (error != 0)
        Job.writer->Fail(std::string(failure) + " '" + plan.state + "': " + std::strerror(error));
    else if (Job.writer->Failure().empty())
        Job.writer->Fail(failure);
    Job.failed = true;
    return false;
}

// Called by the run loop before every iteration; Iteration - 1 sweeps of
// this run are done, after Job.base.
void PumpMessages()
{
    const int done = Job.base + Iteration - 1;
    if (Job.settings->sweepsDone != nullptr)
        Job.settings->sweepsDone->store(done, std::memory_order_relaxed);
    const JobCheckpoints* checkpoints = Job.settings->checkpoints;
    // The state after `done` sweeps is saved before anything of that sweep
    // is written: a job continued from it takes up that sweep's rows.
    const bool saving = checkpoints != nullptr && done > Job.base &&
                        (StopRequested() != 0 || (done % checkpoints->every == 0 && done < Job.options->sweeps));
    if (saving && !SaveCheckpoint(done, false)) {
        Job.stoppedAt = done;
        RequestExit();
        return;
    }
    if (StopRequested() != 0) {
        Job.stoppedAt = done;
        RequestExit();
        return;
    }
    if (done == Job.base)
        Job.start = Job.nextTick = Clock::now();
    bool row = Job.rows.Take(done);
    const bool frame = Job.frames.Take(done);
    bool end = done == Job.options->sweeps;
    if (Job.options->until.kind != Until::Never && done > 0 && UntilReached())
        end = true;
    row = row || end;
    if (row || frame)
        Submit(done, row, frame);
    if (end) {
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

// Reads the checkpoint the job continues from into Job.checkpoint; false
// with `error` set.
bool ReadCheckpoint(const JobCheckpoints& plan, const JobSpec& job, CheckpointHeader& header, std::string& error)
{
    const int fd = open(plan.state.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t size = 0;
    for (;;) {
        if (size == Job.checkpoint.size())
            break;
        const ssize_t n = read(fd, Job.checkpoint.data() + size, Job.checkpoint.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    char more = 0;
    const bool longer = read(fd, &more, 1) > 0;
    close(fd);
    if (longer || !DecodeCheckpoint(Job.checkpoint.data(), size, header) || header.finished ||
        header.runHash != plan.runHash || header.job != plan.job || header.side != job.side) {
        error = "damaged or not made by this run";
        return false;
    }
    return true;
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
    if (options.until.kind == Until::Majority)
        Job.majority = MajorityCount(options.until.fraction, SiteCount);
    const JobCheckpoints* checkpoints = settings.checkpoints;
    if (checkpoints != nullptr) {
        Job.checkpoint.assign(CheckpointSize(settings.job.side, false), 0);
        Job.temporary = checkpoints->state + ".new";
        Job.dirFd = open(checkpoints->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Job.dirFd < 0) {
            SayJobFailure("cannot open the checkpoints' folder '" + checkpoints->dir + "'", name,
                          std::strerror(errno));
            return 1;
        }
        CheckpointHeader header;
        if (checkpoints->resume) {
            if (!ReadCheckpoint(*checkpoints, settings.job, header, error)) {
                SayJobFailure("cannot continue from '" + checkpoints->state + "'", name, error);
                close(Job.dirFd);
                return 1;
            }
            Job.base = header.sweep;
        }
    }
    Job.rows = ScheduleCursor(options.every, Job.base);
    Job.frames = ScheduleCursor(options.frameEvery, Job.base);
    Parameters = settings.job.parameters;
    // The PumpMessages after sweep N ends the run; when the N - base sweeps
    // left are 2^31 - 1 the loop ends by itself after that sweep, the
    // counter going no further.
    const int left = options.sweeps - Job.base;
    RunLength = left < INT32_MAX ? left + 1 : INT32_MAX;
    Host = HostServices{PumpMessages, DoNotSleep, DoNotDraw};
    RowSettings rowSettings;
    rowSettings.prefix = RowPrefix(settings.job);
    rowSettings.t = settings.job.parameters.T;
    rowSettings.s = settings.job.parameters.S;
    rowSettings.clusters = options.clusters;
    rowSettings.rowAtOnce = settings.rowsOnTerminal;
    writer.Start(settings.rows, std::move(rowSettings), JobFramesDir(options, settings.job),
                 FrameDigits(options.sweeps));
    if (Job.base > 0) {
        // Where the checkpoint left the job, then its run loop.
        BuildNeighbourTables();
        RestoreCheckpoint(Job.checkpoint.data());
        RunFlag = 1;
        ExitFlag = 0;
        RunDynamics();
    } else {
        StartRun();
    }
    const int done = Job.stoppedAt >= 0 ? Job.stoppedAt : options.sweeps;
    // The loop ended by itself, before the PumpMessages of the last sweep.
    if (Job.stoppedAt < 0 && StopRequested() == 0)
        Submit(done, true, Job.frames.Take(done));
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
    if (status == 0 && StopRequested() == 0 && checkpoints != nullptr && !SaveCheckpoint(done, true)) {
        SayJobFailure("stopped", name, writer.Failure());
        status = 1;
    }
    if (Job.dirFd >= 0)
        close(Job.dirFd);
    if (StopRequested() != 0) {
        image.Discard();
        Say("job " + name + " interrupted after " + std::to_string(done) + " of " +
            std::to_string(options.sweeps) + " sweeps" + (imagePath.empty() || committed ? "" : ", no image written"));
        return 128 + StopRequested();
    }
    if (settings.summary) {
        const long long updates = static_cast<long long>(done - Job.base) * SweepLength;
        const double rate = seconds > 0.0 ? static_cast<double>(updates) / seconds : 0.0;
        std::fprintf(stderr, "%d sweeps, %lld updates in %.3f s: %.0f updates per second\n", done - Job.base,
                     updates, seconds, rate);
    }
    return status;
}
