// Stopping the runner: SIGINT and SIGTERM on single runs and scans, a
// full pipe, an image being written, a second signal, write errors.

#include "HeadlessRun.h"

namespace {

TEST_F(Headless, InterruptEndsEveryWorker)
{
    // Four long jobs on two workers, so both workers are busy and two jobs are still waiting when
    // the signal comes.
    const pid_t scan = Start({"--sweeps", "500000", "--seed", "1-4", "--jobs", "2"});
    const std::vector<pid_t> workers = WaitForChildren(scan, 2);
    ASSERT_EQ(workers.size(), 2u);
    // Only the parent is signalled; it must end its workers itself.
    kill(scan, SIGINT);
    const Result run = Wait(scan);
    // The runner dies by SIGINT, raising it again after winding down, rather than exiting with a
    // status.
    EXPECT_EQ(run.signal, SIGINT) << "status " << run.status << "\n" << run.err;
    // No job has finished, so stdout holds the header alone.
    EXPECT_EQ(run.out, Header + "\n");
    EXPECT_NE(run.err.find("interrupted; 0 of 4 jobs have all their rows out\n"), std::string::npos) << run.err;
    // kill with signal 0 sends nothing and only checks that the pid exists; it must fail for every
    // worker.
    for (const pid_t worker : workers)
        EXPECT_NE(kill(worker, 0), 0) << "worker " << worker << " is still there";
}

// A scan stopped once its first job has ended says that job's rows are out,
// and they are.
TEST_F(Headless, AnInterruptedScanSaysWhoseRowsAreOut)
{
    // One worker runs the L 8 job and then the L 600 job. Rows at sweeps 0, 50000 and 100000 give
    // three rows per job.
    const std::vector<std::string> args = {"--sweeps", "100000", "--every", "50000", "--L", "8,600", "--jobs", "1"};
    const pid_t scan = Start(args);
    const auto deadline = std::chrono::steady_clock::now() + Promptly;
    // Four lines, the header and the three rows of the L 8 job, mean the first job has all its
    // rows out.
    while (Lines(ReadFile(dir / "stdout0")).size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(scan, SIGINT);
    const Result run = Wait(scan, 0, Promptly);
    EXPECT_EQ(run.signal, SIGINT) << run.err;
    // Stdout is exactly the L 8 job's table, so none of the second job's rows came out.
    EXPECT_EQ(run.out, Table({"--sweeps", "100000", "--every", "50000", "--L", "8"}));
    EXPECT_NE(run.err.find("interrupted; 1 of 2 jobs has all their rows out\n"), std::string::npos) << run.err;
}

// The rows of `run` are whole and the same as the first ones of `table`.
void ExpectWholeRowsOf(const std::string& out, const std::string& table)
{
    // If out has no newline, rfind gives npos and npos + 1 wraps to 0, so the whole of out is
    // shown.
    EXPECT_TRUE(out.empty() || out.ends_with("\n")) << "a row is cut: " << out.substr(out.rfind('\n') + 1);
    // The rows must be a prefix of the single run's table, header included.
    EXPECT_TRUE(table.starts_with(out)) << "the rows differ from the run's";
}

TEST_F(Headless, StopSignalEndsASingleRunAndIsRaisedAgain)
{
    // A row every sweep and a frame every seventh sweep, with an end image, so the signal comes
    // while rows and frames are being written.
    const pid_t pid = Start({"--sweeps", "500000", "--every", "1", "--image", (work / "end.png").string(),
                             "--frames", (work / "frames").string(), "--frame-every", "7"});
    const auto deadline = std::chrono::steady_clock::now() + Promptly;
    // Waits for 2000 bytes of output so that several rows are out before the signal.
    while (SizeOf(dir / "stdout0") < 2000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGTERM);
    const Result run = Wait(pid, 0, Promptly);
    EXPECT_FALSE(run.timedOut);
    // SIGTERM is raised again after the runner winds down, so it dies by that signal.
    EXPECT_EQ(run.signal, SIGTERM) << "status " << run.status << "\n" << run.err;
    EXPECT_NE(run.err.find("interrupted after"), std::string::npos) << run.err;
    const auto rows = Lines(run.out).size();
    ASSERT_GT(rows, 2u);
    // Lines counts the header, so a run of rows - 1 sweeps has one row more than out, and out must
    // be a prefix of that run's table.
    ExpectWholeRowsOf(run.out, Table({"--sweeps", std::to_string(rows - 1), "--every", "1"}));
    // An interrupted run writes no end image.
    EXPECT_FALSE(fs::exists(work / "end.png"));
    EXPECT_EQ(Leftovers(work), std::vector<std::string>{});
}

TEST_F(Headless, StopSignalEndsTheRunWhileStdoutIsAFullPipe)
{
    // A single run and a one-worker scan of three jobs (201 rows each) are both stopped while
    // blocked on stdout.
    const std::vector<std::string> single = {"--sweeps", "500000", "--every", "1"};
    const std::vector<std::string> scan = {"--sweeps", "200", "--every", "1", "--seed", "1-3", "--jobs", "1"};
    for (const auto& args : {single, scan}) {
        SCOPED_TRACE(Joined(args));
        Pipe pipe;
        ASSERT_GE(pipe.write, 0);
        // Two pages: the header and one piece of rows fill it.
        ASSERT_GT(fcntl(pipe.write, F_SETPIPE_SZ, 8192), 0);
        const int out = pipe.write;
        // The runner's stdout becomes the pipe's write end.
        const pid_t pid = Start(args, 0, [out] { dup2(out, STDOUT_FILENO); });
        // The test's own copy of the write end is closed, so only the runner holds it and ReadAll
        // later sees the pipe end.
        Pipe::Close(pipe.write);
        int held = 0;
        const auto deadline = std::chrono::steady_clock::now() + Promptly;
        // FIONREAD gives the bytes waiting in the pipe. The loop waits until more than the header
        // is there, or the deadline passes.
        while ((ioctl(pipe.read, FIONREAD, &held) != 0 || held <= static_cast<int>(Header.size() + 1)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(held, static_cast<int>(Header.size() + 1)) << "no rows";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the runner is waiting on it
        // Nothing reads the pipe until the runner has ended, so the runner must notice the signal
        // while its write is blocked.
        kill(pid, SIGINT);
        const Result run = Wait(pid, 0, Promptly);
        EXPECT_FALSE(run.timedOut) << "still waiting on the pipe";
        EXPECT_EQ(run.signal, SIGINT) << "status " << run.status << "\n" << run.err;
        // Only now is the pipe drained; everything the runner wrote is in it.
        const std::string rows = ReadAll(pipe.read);
        std::vector<std::string> whole = args;
        // A single run's lines number one more than its rows, so a run with that many sweeps has a
        // row beyond those that came out.
        if (args == single)
            whole = {"--sweeps", std::to_string(Lines(rows).size()), "--every", "1"};
        ExpectWholeRowsOf(rows, Table(whole));
        if (args == scan) {
            // The message counts the jobs whose rows came out whole (201
            // each) and those of which only some did.
            std::map<std::string, int> perJob;
            // Counts rows per job by the first column, the seed.
            for (const std::string& row : Lines(rows))
                if (row != Header)
                    ++perJob[row.substr(0, row.find(','))];
            int complete = 0;
            int some = 0;
            for (const auto& [seed, count] : perJob)
                (count == 201 ? complete : some) += 1;
            // The expected wording uses "has" for one job and "have" otherwise. It leaves out the
            // second part when no job is partial.
            std::string said = "interrupted; " + std::to_string(complete) + " of 3 jobs " +
                               (complete == 1 ? "has" : "have") + " all their rows out";
            if (some > 0)
                said += ", " + std::to_string(some) + " more " + (some == 1 ? "has" : "have") + " some";
            EXPECT_NE(run.err.find(said + "\n"), std::string::npos) << said << "\n" << run.err;
        }
    }
}

TEST_F(Headless, StopSignalWhileTheImageIsWrittenCommitsNoImage)
{
    // The runner is held at its first write into the image's temporary file
    // and then stopped; a hold that came too late (the image is there
    // already) is tried again.
    const fs::path png = work / "end.png";
    int caught = 0;
    // Up to 20 tries. The loop ends at the first try that held the runner before the image was in
    // place.
    for (int attempt = 0; attempt < 20 && caught == 0; ++attempt) {
        // Each try starts from an empty work folder, so neither the event nor the check on png
        // sees an earlier run's file.
        fs::remove_all(work);
        fs::create_directory(work);
        // IN_MODIFY on the folder reports the first write into any file in it, here the image's
        // temporary file.
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, work.c_str(), IN_MODIFY), 0);
        // With 0 sweeps, the runner goes straight to writing the image.
        const pid_t pid = Start({"--sweeps", "0", "--image", png.string()});
        pollfd event{watch, POLLIN, 0};
        // Waits up to Promptly for that first write.
        const bool written =
            poll(&event, 1, static_cast<int>(std::chrono::milliseconds(Promptly).count())) == 1;
        // Freezes the runner as soon as the write is seen.
        kill(pid, SIGSTOP);
        close(watch);
        ASSERT_TRUE(written) << "the image was never written";
        // If the image is already under its name, the runner got past the write before it was
        // stopped. It is let finish, and the try repeats.
        if (fs::exists(png)) {
            kill(pid, SIGCONT);
            Wait(pid);
            continue;
        }
        ++caught;
        // SIGINT stays pending while the runner is stopped and is delivered once SIGCONT lets it
        // go on, in the middle of the image write.
        kill(pid, SIGINT);
        kill(pid, SIGCONT);
        const Result run = Wait(pid, 0, Promptly);
        EXPECT_EQ(run.signal, SIGINT) << "status " << run.status << "\n" << run.err;
        // The interrupted write must not leave end.png behind.
        EXPECT_FALSE(fs::exists(png));
        EXPECT_EQ(Leftovers(work), std::vector<std::string>{});
    }
    EXPECT_EQ(caught, 1) << "never held while the image was written";
}

TEST_F(Headless, SecondSignalEndsTheProcessAtOnce)
{
    // Both signals wait while the runner is held; the first one handled
    // must leave the second nothing to do but end the process.
    for (const bool scan : {false, true}) {
        // Rows come every 100000 of 500000 sweeps, so the run is far from its end when stopped.
        std::vector<std::string> args = {"--sweeps", "500000", "--every", "100000"};
        if (scan)
            args.insert(args.end(), {"--seed", "1-2", "--jobs", "2"});
        SCOPED_TRACE(Joined(args));
        const pid_t pid = Start(args);
        // A scan waits for its two workers so they can be checked afterwards; a single run has
        // none.
        const std::vector<pid_t> workers = WaitForChildren(pid, scan ? 2 : 0);
        const auto deadline = std::chrono::steady_clock::now() + Promptly;
        // Waits until the runner has written something, so it is past starting.
        while (SizeOf(dir / "stdout0") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // While the runner is stopped, both signals stay pending and reach it together when
        // SIGCONT comes.
        kill(pid, SIGSTOP);
        kill(pid, SIGINT);
        kill(pid, SIGTERM);
        kill(pid, SIGCONT);
        const Result run = Wait(pid, 0, Promptly);
        EXPECT_FALSE(run.timedOut);
        // A single run may take the two in either order on its two threads.
        EXPECT_TRUE(run.signal == SIGTERM || (!scan && run.signal == SIGINT))
            << "status " << run.status << "\n" << run.err;
        // What the runner says once it has wound down (the workers may
        // have said theirs).
        const char* woundDown = scan ? "all their rows out" : "interrupted after";
        // The message printed after winding down must not appear, because the second signal ended
        // the process first.
        EXPECT_EQ(run.err.find(woundDown), std::string::npos) << "it wound down first: " << run.err;
        // The workers end too, by the signal their parent's death sends.
        for (const pid_t worker : workers) {
            // In /proc/<pid>/stat, the state letter follows the closing parenthesis of the command
            // name; Z marks a process that has ended but has not been reaped.
            const std::string stat = "/proc/" + std::to_string(worker) + "/stat";
            const auto end = std::chrono::steady_clock::now() + Promptly;
            // Waits until the worker is gone or a zombie, or the deadline passes.
            while (fs::exists(stat) && ReadFile(stat).find(") Z") == std::string::npos &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(!fs::exists(stat) || ReadFile(stat).find(") Z") != std::string::npos)
                << "worker " << worker << " still runs";
        }
    }
}

TEST_F(Headless, AWriteErrorOnStdoutEndsTheRunAtOnce)
{
    // Character device 1, 7 is the full device on Linux, whose writes fail with "No space left on
    // device".
    ASSERT_EQ(mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    enum class Stdout { Full, ClosedPipe, PipeClosedAfterHeader };
    struct Case {
        Stdout out;
        bool scan;
        const char* reason;
    };
    // Each kind of stdout is tried on a single run and on a two-worker scan.
    for (const Case& c : {Case{Stdout::Full, false, "No space left on device"},
                          Case{Stdout::Full, true, "No space left on device"},
                          Case{Stdout::ClosedPipe, false, "Broken pipe"},
                          Case{Stdout::ClosedPipe, true, "Broken pipe"},
                          Case{Stdout::PipeClosedAfterHeader, false, "Broken pipe"},
                          Case{Stdout::PipeClosedAfterHeader, true, "Broken pipe"}}) {
        // Rows are rare, so a reader that goes away must be noticed
        // without waiting for the next one.
        std::vector<std::string> args = {"--sweeps", "500000", "--every", "100000", "--image",
                                         (work / "end.png").string()};
        if (c.scan)
            args.insert(args.end(), {"--seed", "1-2", "--jobs", "2"});
        SCOPED_TRACE(Joined(args) + "to " + (c.out == Stdout::Full ? "a full device" : "a closed pipe"));
        Pipe pipe;
        // By default stdout is the pipe. The full case opens the device instead, and the
        // closed-pipe case closes the read end before the runner starts, so its first write fails.
        int out = pipe.write;
        if (c.out == Stdout::Full)
            out = open((dir / "full").c_str(), O_WRONLY | O_CLOEXEC);
        else if (c.out == Stdout::ClosedPipe)
            Pipe::Close(pipe.read);
        const pid_t pid = Start(args, 0, [out] {
            dup2(out, STDOUT_FILENO);
            // SIGPIPE is ignored in the runner, so a write to a pipe with no reader fails with
            // "Broken pipe" instead of killing it, and the runner must exit with status 1.
            signal(SIGPIPE, SIG_IGN);
        });
        // The test closes its copies so that only the runner holds the device and the pipe's write
        // end.
        if (c.out == Stdout::Full)
            close(out);
        Pipe::Close(pipe.write);
        // The test reads exactly the header and its newline, then closes the read end, so only
        // later writes fail.
        if (c.out == Stdout::PipeClosedAfterHeader) {
            std::string header(Header.size() + 1, '\0');
            EXPECT_EQ(read(pipe.read, header.data(), header.size()), static_cast<ssize_t>(header.size()));
            Pipe::Close(pipe.read);
        }
        const Result run = Wait(pid, 0, Promptly);
        // The run would take 500000 sweeps, so ending promptly means the lost reader or full
        // device was noticed.
        EXPECT_FALSE(run.timedOut) << "the run went on";
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // A run that ends on a write error writes no image.
        EXPECT_EQ(Files(work), std::vector<std::string>{});
    }
}

}  // namespace
