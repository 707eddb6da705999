#include "Scan.h"

#include <signal.h>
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

#include "Dynamics.h"
#include "Job.h"

namespace {

constexpr std::size_t FinishedAhead = 256;  // finished jobs waiting for an earlier one, at most

volatile std::sig_atomic_t Interrupted = 0;

// The running workers, for the signal handler to pass SIGTERM on to; 0 for
// a free place. Lock-free atomics may be used in a signal handler.
std::atomic<pid_t> Workers[MaxWorkers];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void OnInterrupt(int signal)
{
    Interrupted = signal;
    for (auto& worker : Workers) {
        const pid_t pid = worker.load();
        if (pid > 0)
            kill(pid, SIGTERM);
    }
}

// An unnamed file for a job's rows, in $TMPDIR or /tmp.
std::FILE* TemporaryRows(std::string& error)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/coordgame-rows-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        error = "cannot create a temporary file in " + path.substr(0, path.rfind('/')) + ": " +
                std::strerror(errno);
        return nullptr;
    }
    unlink(path.c_str());
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(fd);
    }
    return file;
}

bool CopyRows(std::FILE* from, std::FILE* to)
{
    std::rewind(from);
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        if (std::fwrite(buffer, 1, n, to) != n)
            return false;
    return std::ferror(from) == 0;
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
[[noreturn]] void WorkerMain(const Options& options, const GameParameters& parameters,
                             std::FILE* rows, pid_t scan, const sigset_t& mask)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != scan)
        _exit(128 + SIGTERM);  // the scan ended while this worker was being made
    CatchInterrupts();
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    const JobSettings settings{parameters, rows, false, false, false};
    const int status = RunJob(options, settings);
    std::fflush(rows);
    _exit(status);
}

}  // namespace

int RunScan(const Options& options, JobRange range, std::FILE* out)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const std::size_t jobs = range.last - range.first;
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(options.jobs), jobs);
    const bool progress = isatty(STDERR_FILENO) == 1;

    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;  // a second signal ends the scan at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);

    enum class End { Pending, Done, Failed };
    std::vector<End> ends(jobs, End::Pending);
    std::vector<std::FILE*> rows(jobs, nullptr);
    std::vector<std::size_t> jobOfWorker(workers);  // by place in Workers
    std::size_t head = 0;  // the first job whose rows are not yet out
    std::size_t next = 0;  // the next job to start
    std::size_t running = 0;
    std::size_t failed = 0;
    bool writeFailed = false;
    const pid_t scan = getpid();

    const auto clearProgress = [&] {
        if (progress)
            std::fprintf(stderr, "\r%*s\r", 72, "");
    };
    const auto fail = [&](std::size_t job, const std::string& why) {
        clearProgress();
        std::fprintf(stderr, "coordgame-headless: job %zu (%s) %s\n", range.first + job,
                     JobName(JobParameters(options, range.first + job)).c_str(), why.c_str());
        ends[job] = End::Failed;
        ++failed;
    };

    for (;;) {
        while (Interrupted == 0 && running < workers && next < jobs && next < head + FinishedAhead) {
            const std::size_t job = next++;
            std::string error;
            rows[job] = TemporaryRows(error);
            if (rows[job] == nullptr) {
                fail(job, "could not start: " + error);
                continue;
            }
            const auto place = static_cast<std::size_t>(
                std::find_if(Workers, Workers + workers, [](const auto& w) { return w.load() == 0; }) -
                Workers);
            std::fflush(nullptr);  // nothing buffered here is written twice
            sigset_t mask;
            sigprocmask(SIG_BLOCK, &interrupts, &mask);
            const pid_t pid = fork();
            if (pid == 0)
                WorkerMain(options, JobParameters(options, range.first + job), rows[job], scan, mask);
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
        if (running == 0 && (next == jobs || Interrupted != 0))
            break;

        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid < 0) {
            std::fprintf(stderr, "coordgame-headless: lost track of the workers: %s\n",
                         std::strerror(errno));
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
        else if (Interrupted != 0)
            ends[job] = End::Failed;  // stopped on request, said once below
        else
            fail(job, DescribeEnd(status));

        // Out go the rows of every job up to the first one still running.
        for (; head < next && ends[head] != End::Pending; ++head) {
            if (ends[head] == End::Done && !writeFailed)
                writeFailed = !CopyRows(rows[head], out) || std::fflush(out) != 0;
            if (rows[head] != nullptr)
                std::fclose(rows[head]);
            rows[head] = nullptr;
        }
        if (progress)
            std::fprintf(stderr, "\r%-72s", ("jobs done: " + std::to_string(head) + " of " +
                                             std::to_string(jobs) + ", " + std::to_string(running) +
                                             " running").c_str());
    }
    for (std::FILE* file : rows)
        if (file != nullptr)
            std::fclose(file);
    clearProgress();

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (Interrupted != 0) {
        std::fprintf(stderr, "coordgame-headless: interrupted; the rows of %zu of %zu jobs are out\n",
                     head, jobs);
        return 128 + Interrupted;
    }
    int status = 0;
    if (writeFailed) {
        std::fprintf(stderr, "coordgame-headless: cannot write the rows\n");
        status = 1;
    }
    if (failed > 0) {
        std::fprintf(stderr, "coordgame-headless: %zu of %zu jobs failed; their rows are left out\n",
                     failed, jobs);
        status = 1;
    }
    const long long updates =
        static_cast<long long>(jobs - failed) * options.sweeps * SweepLength;
    std::fprintf(stderr, "%zu jobs of %d sweeps on %zu workers, %lld updates in %.3f s: %.0f updates per second\n",
                 jobs - failed, options.sweeps, workers, updates, seconds,
                 seconds > 0.0 ? static_cast<double>(updates) / seconds : 0.0);
    return status;
}
