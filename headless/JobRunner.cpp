/*
 * Runs one job to its end in this process. RunJob opens the image's temporary file, reads a given
 * start, and builds the Job, a TableWriter and a Runner. With checkpoints it opens their folder
 * and may restore a saved state. It then passes the Runner to Job::Advance twice, as sink and as
 * control, so the job reaches the command only through BeforeRows, Due and AfterRows. After
 * Advance returns, RunJob stops the writer, commits the image, saves a finished checkpoint and
 * picks the exit status. Runner and RunJob share the writer's failure text: SaveCheckpoint and
 * AfterRows record faults there, and RunJob reports them.
 */
#include "JobRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Checkpoint.h"
#include "Job.h"
#include "JobFiles.h"
#include "Messages.h"
#include "PngFile.h"
#include "Signals.h"
#include "TableWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// AfterRows checks for failures and redraws progress at most once per 250 ms, so a fast job spends
// little of its time on the terminal.
constexpr auto ProgressInterval = std::chrono::milliseconds(250);
// snprintf into a buffer of this width plus one cuts the text at 72 characters, and the padding
// and ClearProgress's blanks use the same width, so a short line fully covers a longer earlier
// one.
constexpr int ProgressWidth = 72;

void SayJobFailure(const std::string& what, const std::string& job, const std::string& error)
{
    Say("job " + job + ": " + what + ": " + error);
}

// The command's side of a job's sweep boundaries: its rows and snapshots to
// the writer, checkpoints, progress, and stopping on a signal or a failure
// to write.
class Runner : public JobSink, public JobControl {
public:
    // Holds references only, so the options, settings, job and writer must outlive the Runner, as
    // RunJob's locals do.
    Runner(const Options& options, const JobSettings& settings, Job& job, TableWriter& writer)
        : Options_(options), Settings_(settings), Job_(job), Writer_(writer)
    {
    }

    // Where checkpoints go; false with `error` set when the folder cannot be
    // opened.
    bool OpenCheckpoints(std::string& error)
    {
        const JobCheckpoints& plan = *Settings_.checkpoints;
        // One buffer serves both reading in Resume and writing in SaveCheckpoint, sized once
        // before the run; Resume accepts no file longer than this.
        Checkpoint_.assign(Job_.SavedSize(false), 0);
        // The temporary sits beside the state file in the same folder, so the rename that replaces
        // the state stays within one file system.
        Temporary_ = plan.state + ".new";
        // The folder stays open so that fsync after each rename makes the new directory entry
        // durable.
        DirFd_ = open(plan.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DirFd_ < 0)
            error = std::strerror(errno);
        return DirFd_ >= 0;
    }
    ~Runner()
    {
        if (DirFd_ >= 0)
            close(DirFd_);
    }

    // Reads the checkpoint the job continues from and puts the job there;
    // false with `error` set.
    bool Resume(std::string& error);

    // A checkpoint of the job at the sweep it stands at, before that sweep's
    // rows; false with the writer's failure set when it cannot be saved.
    bool SaveCheckpoint(bool finished);

    bool BeforeRows(int done) override;
    void Due(int sweep, bool row, bool frame, const Lattice& lattice) override;
    bool AfterRows(int done) override;

    int Base() const { return Base_; }
    Clock::time_point Started() const { return Start_; }
    void ClearProgress()
    {
        std::fprintf(stderr, "\r%*s\r", ProgressWidth, "");
        ProgressShown_ = false;
    }
    bool ProgressShown() const { return ProgressShown_; }

private:
    void ShowProgress(int done, Clock::time_point now);

    const Options& Options_;
    const JobSettings& Settings_;
    Job& Job_;
    TableWriter& Writer_;
    int Base_ = 0;         // the sweep the run began from: 0, or that of a checkpoint
    bool ProgressShown_ = false;
    Clock::time_point Start_ = Clock::now();  // when the first sweep began
    // The earliest time of AfterRows' next check. BeforeRows sets it to now at the first boundary,
    // so the first check happens at once.
    Clock::time_point NextTick_;
    // Checkpoints: their bytes, and the folder for syncing renames.
    std::vector<std::uint8_t> Checkpoint_;
    std::string Temporary_;  // the checkpoint's name while written
    int DirFd_ = -1;
};

// The rate counts only sweeps since Base_ over time since Start_. Example: Base_ 0, done 500 after
// 10 s gives 50 sweeps/s; with 10000 sweeps, 9500 / 50 = 190 s prints "0:03:10 left".
void Runner::ShowProgress(int done, Clock::time_point now)
{
    const int sweeps = Options_.sweeps;
    const double seconds = std::chrono::duration<double>(now - Start_).count();
    char line[ProgressWidth + 1];
    // No rate is shown at the first boundary or with no elapsed time, which avoids dividing by
    // zero.
    if (done == Base_ || seconds <= 0.0) {
        std::snprintf(line, sizeof line, "sweep %d of %d", done, sweeps);
    } else {
        const double rate = (done - Base_) / seconds;
        // Adding 0.5 before truncating rounds to the nearest second.
        const auto left = static_cast<long>((sweeps - done) / rate + 0.5);
        std::snprintf(line, sizeof line, "sweep %d of %d, %.1f sweeps/s, %ld:%02ld:%02ld left", done, sweeps, rate,
                      left / 3600, left / 60 % 60, left % 60);
    }
    std::fprintf(stderr, "\r%-*s", ProgressWidth, line);
    ProgressShown_ = true;
}

// The order matters: flush the writer, take the rows file's offset and fdatasync it, then write
// the state to the temporary, sync, close, rename and sync the folder. This way the recorded
// rowsLength never exceeds what is on disk, and the state name only ever holds a whole checkpoint.
bool Runner::SaveCheckpoint(bool finished)
{
    const JobCheckpoints& plan = *Settings_.checkpoints;
    const int rows = Settings_.rows->Descriptor();
    const char* failure = nullptr;
    int error = 0;
    off_t length = -1;
    // A finished job's writer has already been stopped by RunJob, so only an unfinished save
    // flushes it. A Sync failure leaves `error` at 0, which keeps the writer's own message.
    if (!finished && !Writer_.Sync()) {
        failure = "cannot write the rows";
    } else if ((length = lseek(rows, 0, SEEK_CUR)) < 0 || fdatasync(rows) != 0) {
        failure = "cannot write the rows";
        error = errno;
    } else {
        CheckpointHeader header;
        header.runHash = plan.runHash;
        header.job = plan.job;
        header.finished = finished;
        header.rowsLength = static_cast<std::uint64_t>(length);
        const std::size_t size = Job_.SavedSize(finished);
        Job_.Save(header, Checkpoint_.data());
        const int fd = open(Temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        std::size_t written = 0;
        // Partial writes are resumed and EINTR is retried; any other result ends the loop short,
        // which the check below catches.
        while (fd >= 0 && written < size) {
            const ssize_t n = write(fd, Checkpoint_.data() + written, size - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        if (fd < 0 || written < size || fdatasync(fd) != 0) {
            failure = "cannot write the checkpoint";
            error = errno;
        }
        // A failed close counts only when nothing failed before, so the first cause is the one
        // reported.
        if (fd >= 0 && close(fd) != 0 && failure == nullptr) {
            failure = "cannot write the checkpoint";
            error = errno;
        }
        // The rename happens only after the data is synced, and the folder's fsync makes it
        // survive a crash.
        if (failure == nullptr &&
            (std::rename(Temporary_.c_str(), plan.state.c_str()) != 0 || fsync(DirFd_) != 0)) {
            failure = "cannot write the checkpoint";
            error = errno;
        }
    }
    if (failure == nullptr)
        return true;
    if (error != 0)
        Writer_.Fail(std::string(failure) + " '" + plan.state + "': " + std::strerror(error));
    else if (Writer_.Failure().empty())
        Writer_.Fail(failure);
    return false;
}

// Reads at most the buffer's size and rejects a longer file. It then decodes the bytes, checks
// that the run hash and job number match this run, and restores the job. Base_ becomes the saved
// sweep only when all of this succeeds.
bool Runner::Resume(std::string& error)
{
    const JobCheckpoints& plan = *Settings_.checkpoints;
    const int fd = open(plan.state.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t size = 0;
    for (;;) {
        if (size == Checkpoint_.size())
            break;
        const ssize_t n = read(fd, Checkpoint_.data() + size, Checkpoint_.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    char more = 0;
    // A byte still readable after the buffer is full means the file is longer than any state this
    // job saves.
    const bool longer = read(fd, &more, 1) > 0;
    close(fd);
    DecodedCheckpoint saved;
    std::string problem = longer ? "it is longer than a saved state of this job"
                                 : DecodeCheckpoint(Checkpoint_.data(), size, saved);
    if (problem.empty() && (saved.header.runHash != plan.runHash || saved.header.job != plan.job))
        problem = "it was not made by this run";
    if (problem.empty())
        problem = Job_.Restore(Checkpoint_.data(), size, false);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    Base_ = saved.header.sweep;
    return true;
}

bool Runner::BeforeRows(int done)
{
    // Relaxed order is enough because the value is a counter that orders no other data.
    if (Settings_.sweepsDone != nullptr)
        Settings_.sweepsDone->store(done, std::memory_order_relaxed);
    const JobCheckpoints* checkpoints = Settings_.checkpoints;
    // The state after `done` sweeps is saved before anything of that sweep
    // is written: a job continued from it takes up that sweep's rows.
    const bool saving = checkpoints != nullptr && done > Base_ &&
                        (StopRequested() != 0 || (done % checkpoints->every == 0 && done < Options_.sweeps));
    if (saving && !SaveCheckpoint(false))
        return false;
    // Stopping after the save, and before this sweep's rows, keeps the rows on disk matching the
    // checkpoint.
    if (StopRequested() != 0)
        return false;
    // The clock restarts at the first boundary, so setup and restore time do not count toward the
    // rate or the summary.
    if (done == Base_)
        Start_ = NextTick_ = Clock::now();
    return true;
}

void Runner::Due(int sweep, bool row, bool frame, const Lattice& lattice)
{
    // When rows share the screen, the progress line is erased before a row, and Drain puts the row
    // out at once.
    if (ProgressShown_ && Settings_.rowsOnTerminal)
        ClearProgress();
    Writer_.Submit(sweep, row, frame, lattice);
    if (Settings_.rowsOnTerminal)
        Writer_.Drain();  // the row is on screen before the progress line is again
}

bool Runner::AfterRows(int done)
{
    const auto now = Clock::now();
    if (now < NextTick_)
        return true;
    NextTick_ = now + ProgressInterval;
    // When the rows stream reports Gone, it is recorded as a broken-pipe failure, and the check
    // below ends the job.
    if (Settings_.rows->Gone())
        Writer_.Fail("cannot write the rows: " + std::string(std::strerror(EPIPE)));
    if (!Writer_.Failure().empty())
        return false;
    if (Settings_.progress)
        ShowProgress(done, now);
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
    // An empty path means no image was asked for.
    if (!imagePath.empty() && !image.Open(imagePath, error)) {
        SayJobFailure(cannotWriteImage, name, error);
        return 1;
    }

    // Everything the run needs is sized before it starts.
    const int side = settings.job.side;
    // Multiplying in size_t keeps a large side from overflowing int.
    const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::vector<std::uint8_t> given;
    if (IsGivenStart(*settings.job.start)) {
        given.assign(sites, 0);
        if (!ReadLatticePng(settings.job.start->text, side, given.data(), error)) {
            SayJobFailure("cannot make the start", name, error);
            return 1;
        }
    }
    // Sized before the run and left empty when no image is written.
    std::vector<std::uint8_t> strategies(imagePath.empty() ? 0 : sites);

    Job job(settings.job);
    TableWriter writer;
    Runner runner(options, settings, job, writer);
    const JobCheckpoints* checkpoints = settings.checkpoints;
    if (checkpoints != nullptr) {
        if (!runner.OpenCheckpoints(error)) {
            SayJobFailure("cannot open the checkpoints' folder '" + checkpoints->dir + "'", name, error);
            return 1;
        }
        if (checkpoints->resume && !runner.Resume(error)) {
            SayJobFailure("cannot continue from '" + checkpoints->state + "'", name, error);
            return 1;
        }
    }
    writer.Start(settings.rows, RowSettings{settings.job, options.clusters, settings.rowsOnTerminal},
                 JobFramesDir(options, settings.job), FrameDigits(options.sweeps));
    // A restored job counts as started, so only a fresh job makes its start. Its buffer is empty
    // unless a start was given.
    if (!job.Started())
        job.Start(given.data());
    // Frees the start's bytes before the long run.
    given = {};
    job.Advance(options.sweeps, RowPlan{options.every, options.frameEvery, options.until}, runner, runner);
    // Can fall short of --sweeps after a stop, a write failure or --until.
    const int done = job.Sweep();
    writer.Stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - runner.Started()).count();
    if (runner.ProgressShown())
        runner.ClearProgress();

    int status = 0;
    bool committed = false;
    // Under a signal, the interrupted message below is said instead of the writer's failure.
    if (StopRequested() == 0 && !writer.Failure().empty()) {
        SayJobFailure("stopped", name, writer.Failure());
        status = 1;
    }
    if (status == 0 && StopRequested() == 0 && !imagePath.empty()) {
        job.CopyLattice(strategies.data());
        const bool written = WriteLatticePng(image.Descriptor(), strategies.data(), side, error);
        // A signal while the picture was written still keeps it from its name.
        if (StopRequested() == 0) {
            // Commit runs only when the PNG was written, so a failed write never reaches the
            // image's name.
            committed = written && image.Commit(error);
            if (!committed) {
                SayJobFailure(cannotWriteImage, name, error);
                status = 1;
            }
        }
    }
    // Comes last, after the image is committed, so a finished checkpoint records the full rows
    // length and implies the image exists.
    if (status == 0 && StopRequested() == 0 && checkpoints != nullptr && !runner.SaveCheckpoint(true)) {
        SayJobFailure("stopped", name, writer.Failure());
        status = 1;
    }
    if (StopRequested() != 0) {
        image.Discard();
        Say("job " + name + " interrupted after " + std::to_string(done) + " of " + std::to_string(options.sweeps) +
            " sweeps" + (imagePath.empty() || committed ? "" : ", no image written"));
        // Example: SIGINT, signal 2, gives 130.
        return 128 + StopRequested();
    }
    if (settings.summary) {
        // Only sweeps run in this process count. Example: resumed at 400, done 1000, side 64 gives
        // 600 × 4096 = 2457600 updates.
        const long long updates = static_cast<long long>(done - runner.Base()) * static_cast<long long>(sites);
        const double rate = seconds > 0.0 ? static_cast<double>(updates) / seconds : 0.0;
        std::fprintf(stderr, "%d sweeps, %lld updates in %.3f s: %.0f updates per second\n", done - runner.Base(),
                     updates, seconds, rate);
    }
    return status;
}
