// Checkpoints: runs and scans killed at random moments and resumed to the
// same bytes, signals that checkpoint, failed jobs continued, folders
// cleared in part, rows gone, another run's checkpoints refused, locking.

#include "HeadlessRun.h"

namespace {

// Checkpoint files of a run: job number -> (sweep, finished).
std::map<int, std::pair<int, bool>> CheckpointStates(const fs::path& folder)
{
    std::map<int, std::pair<int, bool>> states;
    std::error_code absent;
    for (const auto& entry : fs::directory_iterator(folder, absent)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("job-") || !name.ends_with(".state"))
            continue;
        const std::string bytes = ReadFile(entry.path());
        if (bytes.size() < 64)
            continue;
        const auto word = [&bytes](std::size_t at) {
            std::uint32_t value = 0;
            for (int i = 3; i >= 0; --i)
                value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
            return value;
        };
        states[std::stoi(name.substr(4))] = {static_cast<int>(word(40)), word(12) == 1};
    }
    return states;
}

// The updates a scan reports on its last line.
long long UpdatesSaid(const std::string& err)
{
    const std::size_t at = err.rfind(" updates in ");
    const std::size_t from = err.rfind(", ", at);
    return at == std::string::npos || from == std::string::npos ? -1 : std::stoll(err.substr(from + 2, at - from - 2));
}

std::vector<SweepPath> AvailablePaths()
{
    std::vector<SweepPath> paths;
    for (const SweepPath path : {SweepPath::Portable, SweepPath::Avx2, SweepPath::Avx512})
        if (SweepPathAvailable(path))
            paths.push_back(path);
    return paths;
}

// Runs and scans with checkpoints, killed with SIGKILL at random moments
// (the whole run, or one of its workers) on randomly chosen sweep paths and
// resumed each time, end in the bytes of the run never interrupted, images
// included; the checkpoints then go. The first kill waits for a checkpoint.
TEST_F(Headless, RunsKilledAtRandomMomentsResumeToTheSameBytes)
{
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("random seed " + std::to_string(seed));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool image;
    };
    const std::vector<Case> cases = {
        {"scan", {"--sweeps", "1500", "--every", "log:7", "--L", "64", "--seed", "1-4", "--T", "0.45", "--clusters",
                  "--jobs", "2", "--checkpoint-every", "97"}, true},
        {"one job", {"--sweeps", "400", "--every", "25", "--L", "160", "--K", "0.35", "--checkpoint-every", "30"}, false},
        {"rejection-free scan", {"--sweeps", "20000", "--every", "log:5", "--L", "96", "--seed", "1-2", "--engine",
                                 "exact,rejection-free", "--clusters", "--jobs", "2", "--checkpoint-every", "397"},
         true},
    };
    const std::vector<SweepPath> paths = AvailablePaths();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directory(work);
        // The run never interrupted, with no checkpoints.
        std::vector<std::string> plain(c.args.begin(), c.args.end() - 2);
        if (c.image)
            plain.insert(plain.end(), {"--image", (dir / "ref.png").string()});
        const auto started = std::chrono::steady_clock::now();
        const std::string expected = Table(plain);
        const auto took = std::chrono::steady_clock::now() - started;

        const fs::path table = work / "t.csv";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", table.string(), "--resume"});
        if (c.image)
            args.insert(args.end(), {"--image", (work / "end.png").string()});
        int status = -1;
        int kills = 0;
        for (int attempt = 0; attempt < 8 && status != 0; ++attempt) {
            const char* path = SweepPathName(paths[random() % paths.size()]);
            SCOPED_TRACE(std::string("attempt ") + std::to_string(attempt) + " on " + path);
            const pid_t pid = Start(args, 0, [path] { setenv("COORDGAME_SIMD", path, 1); });
            if (attempt == 0) {
                // Killed as soon as a checkpoint is there: the run is never
                // over before.
                WaitUntil([&] { return !CheckpointStates(table.string() + ".checkpoint").empty(); });
            } else {
                std::this_thread::sleep_for(std::uniform_real_distribution<double>(0.0, 1.0)(random) * took);
            }
            const std::vector<pid_t> workers = Children(pid);
            const bool worker = !workers.empty() && random() % 3 == 0;
            kill(worker ? workers[random() % workers.size()] : pid, SIGKILL);
            const Result run = Wait(pid, 0, Promptly);
            status = run.status;
            kills += status != 0;
            EXPECT_TRUE(status == 0 || status == 1 || status == 128 + SIGKILL) << run.status << "\n" << run.err;
        }
        if (status != 0) {
            EXPECT_EQ(RunHeadless(args).status, 0);
        }
        EXPECT_GT(kills, 0);
        EXPECT_TRUE(ReadFile(table) == expected) << ReadFile(table) << "\nnot\n" << expected;
        EXPECT_FALSE(fs::exists(table.string() + ".checkpoint"));
        if (c.image) {
            int images = 0;
            for (const std::string& name : Files(dir)) {
                if (!name.starts_with("ref-"))
                    continue;
                ++images;
                EXPECT_EQ(ReadFile(work / ("end-" + name.substr(4))), ReadFile(dir / name)) << name;
                fs::remove(dir / name);
            }
            EXPECT_EQ(images, 4);  // four jobs in either scan
        }
    }
}

// SIGTERM or SIGINT saves a checkpoint of every running job (the periodic
// ones would come only after the last sweep), and the run resumes from them.
TEST_F(Headless, StopSignalsCheckpointEveryRunningJob)
{
    const std::vector<std::string> options = {"--sweeps", "6000", "--every", "1", "--L", "128", "--seed", "1,2",
                                              "--jobs", "2"};
    const std::string expected = Table(options);
    const fs::path table = work / "t.csv";
    const fs::path folder = table.string() + ".checkpoint";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--checkpoint-every", "10000", "--output", table.string(), "--resume"});
    std::map<int, std::pair<int, bool>> before;  // none yet
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        // Signalled once both jobs have written rows, a bufferful a time,
        // beyond those they had: both have made sweeps in this run.
        const std::uintmax_t rows[2] = {SizeOf(folder / "job-0.rows"), SizeOf(folder / "job-1.rows")};
        const pid_t pid = Start(args);
        WaitUntil([&] { return SizeOf(folder / "job-0.rows") > rows[0] && SizeOf(folder / "job-1.rows") > rows[1]; });
        kill(pid, signal);
        const Result run = Wait(pid, 0, Promptly);
        ASSERT_EQ(run.signal, signal) << run.err;
        // Each job's checkpoint is of a sweep past the last one's, and no job
        // finished: these checkpoints were written on the signal.
        const auto states = CheckpointStates(folder);
        ASSERT_EQ(states.size(), 2u);
        for (const auto& [job, state] : states) {
            EXPECT_FALSE(state.second) << "job " << job;
            EXPECT_GT(state.first, before.count(job) != 0 ? before.at(job).first : 0) << "job " << job;
        }
        before = states;
    }
    EXPECT_EQ(RunHeadless(args).status, 0);
    EXPECT_EQ(ReadFile(table), expected);
}

// A job whose worker was killed continues from its last checkpoint, and
// jobs that finished are not run again: the resumed scan makes exactly the
// updates left.
TEST_F(Headless, AFailedJobContinuesFromItsLastCheckpoint)
{
    const std::vector<std::string> options = {"--sweeps", "3000", "--every", "100", "--L", "64", "--seed", "1-3",
                                              "--jobs", "1"};
    const fs::path table = work / "t.csv";
    const fs::path folder = table.string() + ".checkpoint";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--checkpoint-every", "100", "--output", table.string(), "--resume"});
    const pid_t pid = Start(args);
    WaitUntil([&] { return CheckpointStates(folder).count(1) != 0; });
    const std::vector<pid_t> workers = Children(pid);
    ASSERT_EQ(workers.size(), 1u);
    kill(workers[0], SIGKILL);  // job 1's, the only one running
    const Result failed = Wait(pid, 0, Promptly);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("job 1 (seed2_K0.2_T0.5_S-0.5_L64) was killed by signal 9"), std::string::npos)
        << failed.err;
    const auto states = CheckpointStates(folder);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states.at(0).second);
    EXPECT_FALSE(states.at(1).second);
    EXPECT_TRUE(states.at(2).second);
    const Result resumed = RunHeadless(args);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(UpdatesSaid(resumed.err), (3000 - states.at(1).first) * 64LL * 64) << resumed.err;
    EXPECT_EQ(ReadFile(table), Table(options));
}

// The checkpoints of a finished run go with `run` first: a run whose
// clearing stopped partway (here on a folder that will not go; a kill does
// the same) leaves nothing a later --resume would trust, and that resume
// starts afresh instead of refusing states whose rows are gone.
TEST_F(Headless, CheckpointsClearedOnlyInPartAreNotResumed)
{
    const std::vector<std::string> options = {"--sweeps", "3000", "--every", "100", "--L", "64", "--seed", "1-4",
                                              "--jobs", "1"};
    const std::string expected = Table(options);
    const fs::path table = work / "t.csv";
    const fs::path folder = table.string() + ".checkpoint";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--checkpoint-every", "100", "--output", table.string(), "--resume"});
    const pid_t pid = Start(args);
    WaitUntil([&] { return CheckpointStates(folder).count(1) != 0; });
    kill(pid, SIGTERM);
    ASSERT_EQ(Wait(pid, 0, Promptly).signal, SIGTERM);
    ASSERT_GE(CheckpointStates(folder).size(), 2u);

    fs::create_directory(folder / "job-9.rows");  // not a job of this run; unlink refuses it
    const Result finished = RunHeadless(args);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.err.find("cannot remove the checkpoint"), std::string::npos) << finished.err;
    EXPECT_EQ(ReadFile(table), expected);
    EXPECT_FALSE(fs::exists(folder / "run"));

    fs::remove(folder / "job-9.rows");
    const Result again = RunHeadless(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(UpdatesSaid(again.err), 4 * 3000 * 64LL * 64) << again.err;  // all of it, afresh
    EXPECT_EQ(ReadFile(table), expected);
    EXPECT_FALSE(fs::exists(folder));
}

// Rows that a job's checkpoint counts on and that go once a resumed scan has
// read its checkpoints (by another hand, or another run clearing the folder)
// fail that job when it starts: they are never made anew and padded out
// into the table.
TEST_F(Headless, RowsGoneWhileAScanResumesFailTheirJob)
{
    const std::vector<std::string> options = {"--sweeps", "40000", "--every", "10000", "--L", "16", "--seed", "1-3"};
    const fs::path table = work / "t.csv";
    const fs::path folder = table.string() + ".checkpoint";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--checkpoint-every", "1000", "--output", table.string(), "--resume"});
    // Each job gets a checkpoint of its own, on three workers side by side.
    std::vector<std::string> side = args;
    side.insert(side.end(), {"--jobs", "3"});
    const pid_t pid = Start(side);
    WaitUntil([&] { return CheckpointStates(folder).size() >= 3; });
    kill(pid, SIGTERM);
    ASSERT_EQ(Wait(pid, 0, Promptly).signal, SIGTERM);
    ASSERT_EQ(CheckpointStates(folder).size(), 3u);
    ASSERT_GT(SizeOf(folder / "job-2.rows"), 0u);

    // One worker: job 2 starts once jobs 0 and 1 are done, long after the
    // checkpoints were read (job 0's worker runs by then).
    std::vector<std::string> one = args;
    one.insert(one.end(), {"--jobs", "1"});
    const pid_t again = Start(one);
    ASSERT_EQ(WaitForChildren(again, 1).size(), 1u);
    fs::remove(folder / "job-2.rows");
    const Result resumed = Wait(again, 0, Promptly);
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_NE(resumed.err.find("job 2 (seed3_K0.2_T0.5_S-0.5_L16) could not start"), std::string::npos)
        << resumed.err;
    EXPECT_FALSE(fs::exists(table));
    EXPECT_FALSE(fs::exists(folder / "job-2.rows"));
}

// Every file in `folder` and its bytes.
std::map<std::string, std::string> Contents(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().string()] = ReadFile(entry.path());
    return files;
}

// --resume refuses checkpoints another run made (other options, another
// version of the program, another picture as the start) with status 2 and
// one line, touching nothing; --jobs may differ. A damaged checkpoint is
// refused too.
TEST_F(Headless, ResumeRefusesTheCheckpointsOfAnotherRun)
{
    const fs::path picture = dir / "start.png";
    const auto pixels = [](int x, int y) { return (x * 7 + y * 3) % 5 < 2 ? 1 : 0; };
    WriteTestPng(picture, 16, PNG_COLOR_TYPE_GRAY, 1, false, pixels);
    // Runs that last far longer than the test: each is stopped by a signal.
    const std::vector<std::string> options = {"--sweeps", "2000000000", "--every", "100000", "--L", "16", "--init",
                                              picture.string(), "--seed", "1,2"};
    const fs::path table = work / "t.csv";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--checkpoint-every", "50", "--output", table.string()});
    const pid_t pid = Start(args);
    // Job 0's checkpoint is the one damaged below: a job stopped before its
    // first one would simply start afresh.
    WaitUntil([&] { return CheckpointStates(table.string() + ".checkpoint").count(0) != 0; });
    kill(pid, SIGTERM);
    ASSERT_EQ(Wait(pid, 0, Promptly).signal, SIGTERM);
    args.push_back("--resume");
    const auto left = Contents(work);

    const fs::path run = table.string() + ".checkpoint/run";
    const std::string description = ReadFile(run);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> change, undo;
        const char* said;
    };
    std::vector<std::string> otherK = args;
    otherK.insert(otherK.end(), {"--K", "0.3"});
    std::vector<std::string> otherEvery = args;
    otherEvery[3] = "50000";
    const std::string pictureBytes = ReadFile(picture);
    const std::vector<Case> cases = {
        {"another K", otherK, {}, {}, "--K"},
        {"another --every", otherEvery, {}, {}, "--every"},
        {"another version",
         args,
         [&] { std::ofstream(run) << "coordgame-headless 0.0.1\n" << description.substr(description.find('\n') + 1); },
         [&] { std::ofstream(run) << description; },
         "0.0.1"},
        {"another picture",
         args,
         [&] { WriteTestPng(picture, 16, PNG_COLOR_TYPE_GRAY, 1, false, [&](int x, int y) { return 1 - pixels(x, y); }); },
         [&] { std::ofstream(picture, std::ios::binary) << pictureBytes; },
         "picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change)
            c.change();
        const Result refused = RunHeadless(c.args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        if (c.undo)
            c.undo();
        EXPECT_TRUE(Contents(work) == left) << "the checkpoints or the table changed";
    }

    // A checkpoint damaged on disk.
    const fs::path state = table.string() + ".checkpoint/job-0.state";
    std::string bytes = ReadFile(state);
    ASSERT_GT(bytes.size(), 100u);
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    std::ofstream(state, std::ios::binary) << bytes;
    const Result damaged = RunHeadless(args);
    EXPECT_EQ(damaged.status, 2);
    EXPECT_EQ(Lines(damaged.err).size(), 1u) << damaged.err;
    EXPECT_NE(damaged.err.find("job-0.state"), std::string::npos) << damaged.err;
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    std::ofstream(state, std::ios::binary) << bytes;

    // Whole checkpoints (their hash made again) that are not job 0's state:
    // one that says it is of another seed, and one whose generator holds a
    // word no seeded generator can (a draw reduced from it would fall
    // outside the lattice). Each is refused before any job starts.
    const auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
        return value;
    };
    const std::size_t definition = word(44);
    const std::size_t words = 48 + definition + 8 + 4;  // after the engine state's length and the position
    const struct {
        const char* name;
        std::function<void(std::string&)> edit;
        const char* said;
    } wrong[] = {
        {"another seed",
         [&](std::string& b) {
             const std::size_t at = b.find(";seed=1;", 48);
             ASSERT_LT(at, 48 + definition);
             b[at + 6] = '3';
         },
         "seed is 1 here but 3 in the saved state"},
        {"a word of 2^31",
         [&](std::string& b) { b[words + 4 * ((word(words - 4) - 100) & 16383) + 3] |= static_cast<char>(0x80); },
         "2^31"},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.name);
        std::string edited = bytes;
        c.edit(edited);
        std::uint64_t hash = 14695981039346656037u;
        for (std::size_t i = 0; i + 8 < edited.size(); ++i)
            hash = (hash ^ static_cast<std::uint8_t>(edited[i])) * 1099511628211u;
        for (int i = 0; i < 8; ++i)
            edited[edited.size() - 8 + static_cast<std::size_t>(i)] = static_cast<char>(hash >> (8 * i));
        std::ofstream(state, std::ios::binary) << edited;
        const Result refused = RunHeadless(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("job-0.state"), std::string::npos) << refused.err;
    }
    std::ofstream(state, std::ios::binary) << bytes;

    // Another number of workers is the same run; it is stopped again at
    // once, from where it was.
    std::vector<std::string> oneWorker = args;
    oneWorker.insert(oneWorker.end(), {"--jobs", "1"});
    const pid_t again = Start(oneWorker);
    ASSERT_EQ(WaitForChildren(again, 1).size(), 1u);
    kill(again, SIGTERM);
    const Result continued = Wait(again, 0, Promptly);
    EXPECT_EQ(continued.signal, SIGTERM) << continued.err;
    EXPECT_EQ(Lines(continued.err).size(), 3u) << continued.err;  // interrupted, not refused
}

// A lock on `path` for this process, as a run takes it: the descriptor that
// holds it, or -1 when another open file holds it already.
int LockedFile(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return fd;
    close(fd);
    return -1;
}

// Whether process `pid` has `path` open.
bool HasOpen(pid_t pid, const fs::path& path)
{
    std::error_code gone;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
        std::error_code closed;
        if (fs::read_symlink(entry.path(), closed) == path)
            return true;
    }
    return false;
}

// A run holds the checkpoints' folder from before it reads it until it ends
// or the folder is gone. Another run with the same table (a requeued one,
// which must not read a folder its predecessor is still removing or
// checkpointing into) waits meanwhile, touching nothing, until the lock is
// free or a stop signal ends the wait.
TEST_F(Headless, ARunWaitsWhileAnotherHoldsTheCheckpoints)
{
    // Runs that last far longer than the test: each is stopped by a signal.
    const fs::path table = work / "t.csv";
    const fs::path folder = table.string() + ".checkpoint";
    const fs::path lock = fs::absolute(folder / "lock");
    const fs::path partial = fs::absolute(work / "t.csv.partial");
    const std::vector<std::string> args = {"--sweeps", "2000000000", "--every", "100000", "--L", "16",
                                           "--checkpoint-every", "50", "--output", table.string(), "--resume"};
    const pid_t first = Start(args);
    WaitUntil([&] { return CheckpointStates(folder).count(0) != 0; });
    EXPECT_EQ(LockedFile(lock), -1) << "the running run does not hold the folder";
    kill(first, SIGTERM);
    ASSERT_EQ(Wait(first, 0, Promptly).signal, SIGTERM);

    const int held = LockedFile(lock);  // as a run would hold it
    ASSERT_GE(held, 0);
    const auto before = Contents(folder);
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped while it waits" : "let go");
        const pid_t waiting = Start(args);
        // Waiting with the table's lock taken (a forked child that has not
        // yet started the runner holds no table).
        const auto atTheFolder = [&] { return HasOpen(waiting, partial) && HasOpen(waiting, lock); };
        WaitUntil(atTheFolder);
        ASSERT_TRUE(atTheFolder());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time to do harm, were it not waiting
        EXPECT_TRUE(Children(waiting).empty());
        EXPECT_EQ(Contents(folder), before);
        if (stopped) {
            kill(waiting, SIGTERM);
            const Result run = Wait(waiting, 0, Promptly);
            EXPECT_EQ(run.signal, SIGTERM) << run.err;
            EXPECT_EQ(Contents(folder), before);
            continue;
        }
        close(held);
        EXPECT_EQ(WaitForChildren(waiting, 1).size(), 1u);
        EXPECT_EQ(LockedFile(lock), -1) << "the resumed run does not hold the folder";
        kill(waiting, SIGTERM);
        EXPECT_EQ(Wait(waiting, 0, Promptly).signal, SIGTERM);
    }
}

}  // namespace
