#include "Scan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JobRunner.h"
#include "Messages.h"
#include "Signals.h"

namespace {

using Counter = std::atomic<std::int32_t>;
static_assert(Counter::is_always_lock_free);

constexpr std::size_t FinishedAhead = 256;  // finished jobs waiting for an earlier one, at most
constexpr int ProgressWidth = 72;

// The running workers, for the signal handler to pass SIGTERM on to; 0 for
// a free place. Lock-free atomics may be used in a signal handler.
std::atomic<pid_t> Workers[MaxWorkers];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void StopWorkers()
{
    for (auto& worker : Workers) {
        const pid_t pid = worker.load();
        if (pid > 0)
            kill(pid, SIGTERM);
    }
}

void OnChildEnded(int) {}

// An unnamed file for a job's rows, in $TMPDIR or /tmp; -1 with `error` set.
int TemporaryRows(std::string& error)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/coordgame-rows-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a temporary file in " + path.substr(0, path.rfind('/')) + ": " +
                std::strerror(errno);
        return -1;
    }
    unlink(path.c_str());
    return fd;
}

// False when `from` cannot be read or `to` takes no more.
bool CopyRows(int from, RowStream& to)
{
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t n = pread(from, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!to.Put(buffer, static_cast<std::size_t>(n)))
            return false;
        offset += n;
    }
}

std::string DescribeEnd(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("was killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               sigabbrev_np(WTERMSIG(status)) + ")";
    return "ended abnormally";
}

// Runs one job in the forked worker and never returns.
[[noreturn]] void WorkerMain(const Options& options, const JobSetup& job, int rowsFile, pid_t scan,
                             const sigset_t& mask, const JobCheckpoints* checkpoints,
                             std::atomic<std::int32_t>* sweepsDone)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != scan)
        _exit(128 + SIGTERM);  // the scan ended while this worker was being made
    SetStopHook(nullptr);  // the other workers are the scan's to stop
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    RowStream rows(rowsFile);
    const JobSettings settings{job, &rows, false, false, false, checkpoints, sweepsDone};
    const int status = RunJob(options, settings);
    if (StopRequested() != 0)
        RaiseStopSignal();
    _exit(status);
}

// The sweeps each job has done, in memory the workers share with the scan.
class SharedSweeps {
public:
    explicit SharedSweeps(std::size_t jobs) : Size_(std::max<std::size_t>(jobs, 1) * sizeof(Counter))
    {
        void* memory = mmap(nullptr, Size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED)
            Counters_ = new (memory) Counter[std::max<std::size_t>(jobs, 1)]();
    }
    ~SharedSweeps()
    {
        if (Counters_ != nullptr)
            munmap(Counters_, Size_);
    }
    SharedSweeps(const SharedSweeps&) = delete;
    SharedSweeps& operator=(const SharedSweeps&) = delete;

    // Null when the memory could not be had: then the workers report nothing.
    Counter* Of(std::size_t job) { return Counters_ != nullptr ? Counters_ + job : nullptr; }
    std::int32_t Get(std::size_t job) const
    {
        return Counters_ != nullptr ? Counters_[job].load(std::memory_order_relaxed) : 0;
    }

private:
    std::size_t Size_;
    Counter* Counters_ = nullptr;
};

}  // namespace

int RunScan(const Options& options, JobRange range, RowStream& out, const CheckpointStore* checkpoints)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const std::size_t jobs = range.last - range.first;
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(options.jobs), jobs);
    const bool progress = isatty(STDERR_FILENO) == 1;

    SetStopHook(StopWorkers);
    // SIGCHLD stays blocked but for the waits for a worker, which it ends.
    struct sigaction onChild = {};
    onChild.sa_handler = OnChildEnded;
    sigaction(SIGCHLD, &onChild, nullptr);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &child, &waiting);
    sigdelset(&waiting, SIGCHLD);
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);

    enum class End { Pending, Done, Failed };
    std::vector<End> ends(jobs, End::Pending);
    std::vector<int> rows(jobs, -1);
    std::vector<std::size_t> jobOfWorker(workers);  // by place in Workers
    std::size_t head = 0;  // the first job whose rows are not yet out
    std::size_t next = 0;  // the next job to start
    std::size_t running = 0;
    std::size_t failed = 0;
    std::string writeError;  // why the rows cannot be written
    const pid_t scan = getpid();

    // Sweeps done and the updates they stand for, job by job; a job that
    // continues from a checkpoint starts from its sweep. The time left is
    // reckoned for each engine from its own rate: for the exact engine in
    // updates, so that larger lattices weigh more, for the rejection-free
    // engine in sweeps, whose cost follows the switches rather than the
    // lattice's size.
    SharedSweeps sweepsDone(jobs);
    std::vector<long long> sites(jobs);
    std::vector<bool> rejectionFree(jobs);
    std::vector<std::int32_t> firstSweep(jobs, 0);
    for (std::size_t job = 0; job < jobs; ++job) {
        const JobSetup definition = JobAt(options, range.first + job);
        sites[job] = static_cast<long long>(definition.side) * definition.side;
        rejectionFree[job] = definition.engine == EngineKind::RejectionFree;
        if (checkpoints != nullptr) {
            const CheckpointStore::JobState& state = checkpoints->StateOf(range.first + job);
            firstSweep[job] = state.kind == CheckpointStore::JobState::Finished ? options.sweeps : state.sweep;
        }
        if (Counter* counter = sweepsDone.Of(job))
            counter->store(firstSweep[job]);
    }
    struct Work {
        long long sweeps = 0;
        long long updates = 0;
        long long work[2] = {};  // by engine: updates of the exact engine, sweeps of the rejection-free one
    };
    // The work done: a job that ended counts as all its sweeps.
    const auto tally = [&](bool allOfEnded) {
        Work done;
        for (std::size_t job = 0; job < jobs; ++job) {
            const long long sweeps =
                ends[job] != End::Pending && allOfEnded ? options.sweeps : sweepsDone.Get(job);
            done.sweeps += sweeps;
            done.updates += sweeps * sites[job];
            done.work[rejectionFree[job]] += rejectionFree[job] ? sweeps : sweeps * sites[job];
        }
        return done;
    };
    const Work atStart = tally(false);
    Work all;
    for (std::size_t job = 0; job < jobs; ++job) {
        all.sweeps += options.sweeps;
        all.work[rejectionFree[job]] += rejectionFree[job] ? options.sweeps : sites[job] * options.sweeps;
    }

    const auto clearProgress = [&] {
        if (progress)
            std::fprintf(stderr, "\r%*s\r", ProgressWidth, "");
    };
    const auto showProgress = [&] {
        if (!progress)
            return;
        const Work now = tally(true);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        char line[ProgressWidth + 1];
        const int length = std::snprintf(line, sizeof line, "sweeps %lld of %lld", now.sweeps, all.sweeps);
        // Each engine with work left needs a rate of its own first.
        double left = 0.0;
        bool known = seconds > 0.0 && now.sweeps > atStart.sweeps;
        for (int engine = 0; engine < 2 && known; ++engine) {
            const long long rest = all.work[engine] - now.work[engine];
            const long long made = now.work[engine] - atStart.work[engine];
            if (rest > 0 && made <= 0)
                known = false;
            else if (rest > 0)
                left += static_cast<double>(rest) * seconds / static_cast<double>(made);
        }
        if (seconds > 0.0 && now.sweeps > atStart.sweeps) {
            const double rate = static_cast<double>(now.sweeps - atStart.sweeps) / seconds;
            const auto whole = static_cast<long long>(left + 0.5);
            if (known)
                std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                              ", %.1f sweeps/s, %lld:%02lld:%02lld left", rate, whole / 3600, whole / 60 % 60,
                              whole % 60);
            else
                std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), ", %.1f sweeps/s",
                              rate);
        }
        std::fprintf(stderr, "\r%-*s", ProgressWidth, line);
    };
    const auto fail = [&](std::size_t job, const std::string& why) {
        clearProgress();
        Say("job " + std::to_string(range.first + job) + " (" +
            JobName(JobAt(options, range.first + job)) + ") " + why);
        ends[job] = End::Failed;
        ++failed;
    };
    // No job starts once a signal asked to stop or the rows cannot be written.
    const auto ending = [&] { return StopRequested() != 0 || !writeError.empty(); };
    // Out go the rows of every job up to the first one still running; the
    // jobs whose rows went out whole are counted, and those cut short by a
    // stop after some of their rows went out.
    std::size_t rowsOut = 0;
    std::size_t rowsCut = 0;
    const auto writeRows = [&] {
        for (; head < next && ends[head] != End::Pending; ++head) {
            const std::uint64_t before = out.Written();
            if (ends[head] == End::Done && !ending()) {
                if (CopyRows(rows[head], out) && out.Flush()) {
                    ++rowsOut;
                } else {
                    rowsCut += out.Written() > before;
                    writeError = out.Error();
                    if (!writeError.empty())
                        StopWorkers();
                }
            }
            if (rows[head] >= 0)
                close(rows[head]);
            rows[head] = -1;
        }
    };

    // Checkpoints of each worker's job: made here, read by the worker.
    std::vector<JobCheckpoints> plans(checkpoints != nullptr ? workers : 0);

    for (;;) {
        while (!ending() && running < workers && next < jobs && next < head + FinishedAhead) {
            const std::size_t job = next++;
            const std::size_t number = range.first + job;
            std::string error;
            rows[job] = checkpoints != nullptr ? checkpoints->OpenRows(number, error) : TemporaryRows(error);
            if (rows[job] < 0) {
                fail(job, "could not start: " + error);
                continue;
            }
            if (checkpoints != nullptr && checkpoints->StateOf(number).kind == CheckpointStore::JobState::Finished) {
                ends[job] = End::Done;  // in an earlier run
                continue;
            }
            const auto place = static_cast<std::size_t>(
                std::find_if(Workers, Workers + workers, [](const auto& w) { return w.load() == 0; }) -
                Workers);
            JobCheckpoints* plan = nullptr;
            if (checkpoints != nullptr) {
                plan = &plans[place];
                plan->every = checkpoints->Every();
                plan->runHash = checkpoints->RunHash();
                plan->job = number;
                plan->state = checkpoints->StatePath(number);
                plan->dir = checkpoints->Dir();
                plan->resume = checkpoints->StateOf(number).kind == CheckpointStore::JobState::Continue;
            }
            std::fflush(nullptr);  // nothing buffered here is written twice
            sigset_t mask;
            sigprocmask(SIG_BLOCK, &interrupts, &mask);
            const pid_t pid = fork();
            if (pid == 0)
                WorkerMain(options, JobAt(options, number), rows[job], scan, mask, plan, sweepsDone.Of(job));
            if (pid > 0)
                Workers[place].store(pid);
            sigprocmask(SIG_SETMASK, &mask, nullptr);
            if (pid < 0) {
                fail(job, std::string("could not start: ") + std::strerror(errno));
                continue;
            }
            jobOfWorker[place] = job;
            ++running;
        }
        writeRows();
        if (running == 0 && (next == jobs || ending()))
            break;

        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid == 0 || (pid < 0 && errno == EINTR)) {
            // Until a worker ends (SIGCHLD, let through only here), a stop
            // signal or the next look at the output.
            const timespec tick{0, 250'000'000};
            ppoll(nullptr, 0, &tick, &waiting);
            if (writeError.empty() && out.Gone()) {
                writeError = std::strerror(EPIPE);
                StopWorkers();
            }
            showProgress();
            continue;
        }
        if (pid < 0) {
            Say(std::string("lost track of the workers: ") + std::strerror(errno));
            return 1;
        }
        const auto place = static_cast<std::size_t>(
            std::find_if(Workers, Workers + workers, [pid](const auto& w) { return w.load() == pid; }) -
            Workers);
        if (place == workers)
            continue;
        sigset_t mask;
        sigprocmask(SIG_BLOCK, &interrupts, &mask);
        Workers[place].store(0);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        --running;
        const std::size_t job = jobOfWorker[place];
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ends[job] = End::Done;
        else if (ending())
            ends[job] = End::Failed;  // stopped on request, said once below
        else
            fail(job, DescribeEnd(status));
        writeRows();
        showProgress();
    }
    for (const int file : rows)
        if (file >= 0)
            close(file);
    clearProgress();

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (StopRequested() != 0) {
        std::string said = "interrupted; " + std::to_string(rowsOut) + " of " + std::to_string(jobs) + " jobs " +
                           (rowsOut == 1 ? "has" : "have") + " all their rows out";
        if (rowsCut > 0)
            said += ", " + std::to_string(rowsCut) + " more " + (rowsCut == 1 ? "has" : "have") + " some";
        Say(said);
        return 128 + StopRequested();
    }
    if (!writeError.empty()) {
        Say("cannot write the rows: " + writeError + "; the scan is stopped");
        return 1;
    }
    int status = 0;
    if (failed > 0) {
        Say(std::to_string(failed) + " of " + std::to_string(jobs) + " jobs failed; their rows are left out");
        status = 1;
    }
    // The updates of the sweeps made here.
    const long long updates = tally(false).updates - atStart.updates;
    const std::size_t done = jobs - failed;
    std::fprintf(stderr, "%zu job%s of %d sweeps on %zu worker%s, %lld updates in %.3f s: %.0f updates per second\n",
                 done, done == 1 ? "" : "s", options.sweeps, workers, workers == 1 ? "" : "s", updates, seconds,
                 seconds > 0.0 ? static_cast<double>(updates) / seconds : 0.0);
    return status;
}
