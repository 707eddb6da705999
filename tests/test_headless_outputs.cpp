// The files the runner writes and those it must not replace: images and
// snapshots, the table's file and its partial name, two runs on one table,
// failed runs, the record of how a table was made.

#include "HeadlessRun.h"

namespace {

// A name, or something at it, that an image or snapshot must not replace.
struct Hostile {
    // Used only in the trace that labels a failing case.
    const char* name;
    // Makes the node at `path`; `stdoutFile` is where the runner's standard
    // output will go.
    std::function<void(const fs::path& path, const fs::path& stdoutFile)> make;
};

// Inode and mode as lstat sees them. A new inode shows the path was replaced, a new mode that its
// type changed, and a link is judged by itself, not by its target.
struct NodeState {
    ino_t inode = 0;
    mode_t mode = 0;
    bool operator==(const NodeState&) const = default;
};

// GoogleTest finds PrintTo by argument type and uses it to show NodeState in failure messages. The
// octal mode shows the type and permission bits.
void PrintTo(const NodeState& state, std::ostream* os)
{
    *os << "inode " << state.inode << ", mode " << std::oct << state.mode << std::dec;
}

NodeState StateOf(const fs::path& path)
{
    struct stat node {};
    // When the path is missing, the result is all zero, so a missing node equals only another
    // missing one.
    if (lstat(path.c_str(), &node) != 0)
        return {};
    return {node.st_ino, node.st_mode};
}

TEST_F(Headless, ImagesAndSnapshotsReplaceOnlyRegularFiles)
{
    const fs::path nodes = dir / "nodes";
    fs::create_directory(nodes);
    // A character device node used below as the target of the link-to-a-device case.
    ASSERT_EQ(mknod((nodes / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    // Builds a `make` function that ignores the standard-output path.
    const auto symlinkTo = [](const std::string& target) {
        return [target](const fs::path& path, const fs::path&) { fs::create_symlink(target, path); };
    };
    // "/proc/self/fd/1" resolves in whichever process opens it. Written through, it would send the
    // runner's picture into its own standard output.
    const std::vector<Hostile> hostile = {
        {"fifo", [](const fs::path& path, const fs::path&) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
        {"copy of /dev/null",
         [](const fs::path& path, const fs::path&) {
             ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         }},
        {"copy of /dev/full",
         [](const fs::path& path, const fs::path&) {
             ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
         }},
        {"link to a device", symlinkTo((nodes / "null").string())},
        {"directory", [](const fs::path& path, const fs::path&) { fs::create_directory(path); }},
        {"link to standard output", symlinkTo("/proc/self/fd/1")},
        {"link to standard error", symlinkTo("/proc/self/fd/2")},
        {"hard link of standard output",
         [](const fs::path& path, const fs::path& stdoutFile) {
             // The 'x' marks the file that takes the runner's standard output. The hard link gives
             // it a second name at the target, with the same inode.
             std::ofstream(stdoutFile).put('x');
             fs::create_hard_link(stdoutFile, path);
         }},
    };
    struct Use {
        const char* name;
        std::vector<std::string> args;
        fs::path target;  // where the runner would write
    };
    // The suffix of the job for seed 6, with the K, T and S values shown in the name.
    const std::string job6 = "seed6_K0.2_T0.5_S-0.5";
    // With --sweeps 2 the last frame of a single run is sweep-000002.png. A scan puts a folder per
    // job under the frames folder, so the target there is its first frame.
    const std::vector<Use> uses = {
        {"image", {"--image", (work / "end.png").string()}, work / "end.png"},
        {"scan image", {"--seed", "5,6", "--image", (work / "end.png").string()}, work / ("end-" + job6 + ".png")},
        {"snapshot", {"--frames", (work / "f").string()}, work / "f" / "sweep-000002.png"},
        {"scan snapshot", {"--seed", "5,6", "--frames", (work / "f").string()}, work / "f" / job6 / "sweep-000000.png"},
    };
    for (const Use& use : uses) {
        for (const Hostile& node : hostile) {
            SCOPED_TRACE(std::string(use.name) + " at a " + node.name);
            fs::remove_all(work);
            fs::create_directories(use.target.parent_path());
            // Each case starts from an empty `work` holding only the parent folder of the target
            // and the node made there.
            node.make(use.target, dir / "stdout0");
            const NodeState before = StateOf(use.target);
            std::vector<std::string> args = {"--sweeps", "2"};
            args.insert(args.end(), use.args.begin(), use.args.end());
            // A FIFO with no reader would block a runner that opened it for writing. The bounded
            // wait keeps the test from hanging.
            const Result run = Wait(Start(args), 0, Promptly);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find(use.target.string()), std::string::npos) << run.err;
            // The only text allowed on standard output is the 'x' the hard-link case put in that
            // file.
            EXPECT_TRUE(run.out.empty() || run.out == "x") << run.out;
            // Same inode and mode: the node was neither replaced nor turned into a regular file.
            EXPECT_EQ(StateOf(use.target), before) << "replaced";
            EXPECT_EQ(Leftovers(work), std::vector<std::string>{});
        }
        // A regular file there is replaced.
        fs::remove_all(work);
        fs::create_directories(use.target.parent_path());
        // The contrast case: an ordinary file at the target must be overwritten.
        std::ofstream(use.target) << "old";
        std::vector<std::string> args = {"--sweeps", "2"};
        args.insert(args.end(), use.args.begin(), use.args.end());
        EXPECT_FALSE(Table(args).empty());
        EXPECT_NE(ReadFile(use.target), "old") << use.name;
    }
}

TEST_F(Headless, AnOutputThatIsNotARegularFileIsWrittenInPlaceOrRefused)
{
    const fs::path nodes = dir / "nodes";
    fs::create_directory(nodes);
    ASSERT_EQ(mknod((nodes / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    // The reference rows; a FIFO reader must receive exactly these.
    const std::string table = Table({"--sweeps", "2"});
    struct Case {
        const char* name;
        std::function<void(const fs::path& path)> make;
        int status;
        const char* said;  // what stderr must hold, "" for nothing
    };
    // Devices and FIFOs are written in place (status 0), and writing to /dev/full fails (status
    // 1). Directories, and links to anything but a device, are refused (status 2), so the runner
    // neither replaces a link nor writes through it to a file.
    const std::vector<Case> cases = {
        {"copy of /dev/null", [](const fs::path& path) { ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }, 0, ""},
        {"copy of /dev/full", [](const fs::path& path) { ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0); },
         1, "No space left on device"},
        {"fifo", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }, 0, ""},
        {"link to a device", [&nodes](const fs::path& path) { fs::create_symlink(nodes / "null", path); }, 0, ""},
        {"empty directory", [](const fs::path& path) { fs::create_directory(path); }, 2, "directory"},
        {"directory holding a file",
         [](const fs::path& path) {
             fs::create_directory(path);
             std::ofstream(path / "kept") << "kept";
         },
         2, "directory"},
        {"link to a directory", [&nodes](const fs::path& path) { fs::create_symlink(nodes, path); }, 2, "directory"},
        // The table would replace the link, or the file another user's link leads to.
        {"link to a file",
         [&nodes](const fs::path& path) {
             std::ofstream(nodes / "file") << "kept";
             fs::create_symlink(nodes / "file", path);
         },
         2, "symbolic link"},
        {"link to nothing", [&nodes](const fs::path& path) { fs::create_symlink(nodes / "absent", path); }, 2,
         "symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directory(work);
        const fs::path target = work / "t.csv";
        c.make(target);
        const NodeState before = StateOf(target);
        const bool fifo = S_ISFIFO(before.mode);
        // A nonblocking reader opened before the run lets the runner's open for writing succeed
        // instead of blocking. O_CLOEXEC keeps this descriptor out of the child.
        const int reader = fifo ? open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        const Result run = Wait(Start({"--sweeps", "2", "--output", target.string()}), 0, Promptly);
        // Not timing out shows the runner did not hang on the FIFO.
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The one-line rule is checked only for refusals.
        if (c.status == 2) {
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        }
        EXPECT_EQ(StateOf(target), before) << "replaced";
        // For a table that is not a regular file, no record and no partial file is made beside it.
        EXPECT_EQ(Files(work), std::vector<std::string>{"t.csv"}) << "a file was made beside it";
        if (fifo) {
            EXPECT_EQ(ReadAll(reader), table);
            close(reader);
        }
    }
    // The file behind the link keeps its text, and the dangling link's target is never created.
    EXPECT_EQ(ReadFile(nodes / "file"), "kept");
    EXPECT_FALSE(fs::exists(nodes / "absent"));
}

TEST_F(Headless, WhatLiesAtThePartialNameIsReplacedNeverFollowed)
{
    // The reference the finished table must match in every case.
    const std::string table = Table({"--sweeps", "2"});
    const fs::path victim = dir / "victim";
    const fs::path absent = dir / "absent";
    struct Case {
        const char* name;
        std::function<void(const fs::path& partial)> make;
    };
    const std::vector<Case> cases = {
        {"file left by a killed run", [](const fs::path& partial) { std::ofstream(partial) << Header << "\n2593,0.2,0.5"; }},
        {"link to a file", [&victim](const fs::path& partial) { fs::create_symlink(victim, partial); }},
        {"link to nothing", [&absent](const fs::path& partial) { fs::create_symlink(absent, partial); }},
        {"hard link of a file", [&victim](const fs::path& partial) { fs::create_hard_link(victim, partial); }},
        {"fifo", [](const fs::path& partial) { ASSERT_EQ(mkfifo(partial.c_str(), 0666), 0); }},
        {"copy of /dev/null",
         [](const fs::path& partial) { ASSERT_EQ(mknod(partial.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directory(work);
        std::ofstream(victim) << "precious";
        // t.csv.partial is the name the table is written under before it becomes t.csv, so
        // anything found there must be replaced, never written through.
        c.make(work / "t.csv.partial");
        const Result run = Wait(Start({"--sweeps", "2", "--output", (work / "t.csv").string()}), 0, Promptly);
        // Opening the FIFO at the partial name for writing would block. Finishing in time shows
        // the runner replaced it rather than opening it.
        EXPECT_FALSE(run.timedOut) << "it waited on the partial table";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Files(work), (std::vector<std::string>{"t.csv", "t.csv.json"}));
        // symlink_status does not follow links, so a link left at t.csv would fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / "t.csv")));
        EXPECT_EQ(ReadFile(work / "t.csv"), table);
        EXPECT_EQ(ReadFile(victim), "precious");
        EXPECT_FALSE(fs::exists(absent));
    }

    // A folder there is refused and left as it is.
    fs::remove_all(work);
    // A directory cannot be replaced by a file, so it is refused with status 2 and left in place.
    fs::create_directories(work / "t.csv.partial");
    const Result run = RunHeadless({"--sweeps", "2", "--output", (work / "t.csv").string()});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(fs::is_directory(work / "t.csv.partial"));
    EXPECT_EQ(Files(work), std::vector<std::string>{"t.csv.partial"});
}

// The complete lines of `text`.
std::vector<std::string> WholeLines(const std::string& text) { return Lines(text.substr(0, text.rfind('\n') + 1)); }

TEST_F(Headless, TwoRunsNeverWriteOneTable)
{
    const fs::path table = work / "t.csv";
    const fs::path partial = work / "t.csv.partial";
    const std::vector<std::string> shortRun = {"--sweeps", "3", "--seed", "7"};
    std::vector<std::string> second = shortRun;
    second.insert(second.end(), {"--output", table.string()});
    const std::string expected = Table(shortRun);
    // A long run of the window's seed, writing a row every sweep.
    const auto startLong = [&](int n) {
        // The long run writes a row every sweep, so its partial file grows steadily. n picks the
        // slot used again when waiting on this process.
        const pid_t pid = Start({"--sweeps", "500000", "--every", "1", "--output", table.string()}, n);
        const auto deadline = std::chrono::steady_clock::now() + Promptly;
        // Polls until 2000 bytes are in the partial file or Promptly passes, so the long run is
        // surely writing before the second run starts.
        while (SizeOf(partial) < 2000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pid;
    };
    const auto onlyTheLongRunsRows = [&] {
        // Only complete lines count, since the long run may be midway through a row.
        const std::vector<std::string> rows = WholeLines(ReadFile(partial));
        ASSERT_GT(rows.size(), 2u);
        EXPECT_EQ(rows[0], Header);
        for (std::size_t i = 1; i < rows.size(); ++i)
            ASSERT_TRUE(rows[i].starts_with("2593,")) << "row " << i << ": " << rows[i].substr(0, 80);
    };

    // The second run waits while the first writes, and once that one has
    // ended it writes the table alone.
    const pid_t first = startLong(1);
    const pid_t waiting = Start(second, 2);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // After two seconds the second run has still not ended, which shows it is waiting on the
    // partial file.
    EXPECT_TRUE(StillRuns(waiting)) << "it did not wait";
    onlyTheLongRunsRows();
    kill(first, SIGTERM);
    // The long run ends by SIGTERM itself, not by an exit status.
    EXPECT_EQ(Wait(first, 1, Promptly).signal, SIGTERM);
    const Result after = Wait(waiting, 2, Promptly);
    EXPECT_EQ(after.status, 0) << after.err;
    const std::string written = ReadFile(table);
    // Once the first run is gone, the second writes its table alone. Only sizes are printed on a
    // mismatch, to keep long tables out of the log.
    EXPECT_TRUE(written == expected) << "the table holds " << written.size() << " bytes, not " << expected.size();
    // The first run's partial file is gone: only the table and its record remain.
    EXPECT_EQ(Files(work), (std::vector<std::string>{"t.csv", "t.csv.json"}));

    // A run still writing after the wait is left alone: the second one gives
    // up with one line.
    const pid_t third = startLong(3);
    const auto started = std::chrono::steady_clock::now();
    const Result late = Wait(Start(second, 4), 4, Promptly);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(late.status, 1) << late.err;
    EXPECT_EQ(Lines(late.err).size(), 1u) << late.err;
    EXPECT_NE(late.err.find(partial.string()), std::string::npos) << late.err;
    // The second run waits at least 30 seconds before it gives up, with status 1 and one line
    // naming the partial path.
    EXPECT_GE(waited, std::chrono::seconds(30));
    EXPECT_TRUE(StillRuns(third));
    onlyTheLongRunsRows();
    kill(third, SIGTERM);
    EXPECT_EQ(Wait(third, 3, Promptly).signal, SIGTERM);
    // Neither run produced a table: the third was killed and the late run gave up.
    EXPECT_FALSE(fs::exists(table));
}

TEST_F(Headless, ARunThatFailsLeavesNoOlderTable)
{
    const fs::path table = work / "t.csv";
    // The same 8192-byte file limit as above; the run fails on its own once the table outgrows it.
    const ChildSetup smallFiles = [] {
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    };
    struct Case {
        const char* name;
        int signal;  // sent once rows are out, 0 for none
        ChildSetup setup;
        int status;
    };
    // The expected status is 128 plus the signal number for the two signals, and 1 for the full
    // disk.
    for (const Case& c : {Case{"stopped", SIGTERM, {}, 128 + SIGTERM}, Case{"killed", SIGKILL, {}, 128 + SIGKILL},
                          Case{"a full disk", 0, smallFiles, 1}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directory(work);
        // An older table, its record and a metadata file exist before the run, and a failed run
        // must leave none of them.
        std::ofstream(table) << Header << "\n";
        std::ofstream(table.string() + ".json") << "{}\n";
        std::ofstream(work / "m.json") << "{}\n";
        const pid_t pid = Start({"--sweeps", "500000", "--every", "1", "--output", table.string(), "--metadata",
                                 (work / "m.json").string()},
                                0, c.setup);
        const auto deadline = std::chrono::steady_clock::now() + Promptly;
        // Only the signal cases wait for rows; the full-disk case ends by itself.
        while (c.signal != 0 && SizeOf(table.string() + ".partial") < 2000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (c.signal != 0)
            kill(pid, c.signal);
        const Result run = Wait(pid, 0, Promptly);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_FALSE(fs::exists(table));
        EXPECT_FALSE(fs::exists(table.string() + ".json"));
        // SIGKILL cannot be caught, so the --metadata file is checked only when the run could
        // still act.
        if (c.signal != SIGKILL) {
            EXPECT_FALSE(fs::exists(work / "m.json")) << "a record of a failed run";
        }
    }
}

// The output of a program run here with /bin/sh, and its exit status.
std::string Output(const std::string& command, int* status = nullptr)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    // When the shell cannot be started, the text is empty and *status keeps the caller's value.
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int ended = pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return text;
}

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Python's JSON reader checks the record and lists its fields, strings as
// JSON with only ASCII in them, times as seconds since 1970.
std::vector<std::string> RecordFields(const fs::path& record)
{
    // Asserts the keys and their order, then prints exactly 12 lines. json.dumps escapes every
    // non-ASCII character, and the timestamps are read as UTC and printed as whole seconds.
    const std::string script =
        "import json, sys, datetime\n"
        "r = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "assert list(r) == ['program', 'version', 'source', 'command', 'started', 'finished', 'host', 'jobs', "
        "'engines', 'shard', 'columns'], list(r)\n"
        "t = lambda s: int(datetime.datetime.strptime(s, '%Y-%m-%dT%H:%M:%SZ').replace("
        "tzinfo=datetime.timezone.utc).timestamp())\n"
        "print(r['program']); print(r['version']); print(r['source'])\n"
        "print(json.dumps(r['command']))\n"
        "print(t(r['started'])); print(t(r['finished'])); print(r['host']); print(r['jobs']); print(r['shard'])\n"
        "print(','.join(r['columns'])); print(all(isinstance(v, str) and len(v) > 5 for v in r['columns'].values()))\n"
        "print(json.dumps(r['engines']))\n";
    int status = -1;
    const std::vector<std::string> fields =
        Lines(Output("python3 -c " + ShellQuoted(script) + " " + ShellQuoted(record.string()), &status));
    // Status 0 means the JSON parsed and the key-order assertion held.
    EXPECT_EQ(status, 0) << "python3 could not read " << record;
    return fields;
}

// The record of a table beside it and where --metadata says, as the JSON
// reader of Python finds it; arguments that are not UTF-8 stay valid JSON.
TEST_F(Headless, TheRecordSaysHowTheTableWasMade)
{
    const std::string odd = std::string("a\x01\xff\xc3\xa9") + ".png";  // a control byte, a stray byte, an e acute
    const fs::path table = work / "t.csv";
    const std::vector<std::string> args = {"--sweeps", "2", "--L", "8", "--seed", "1-3", "--shard", "1/2", "--clusters",
                                           "--image", (work / odd).string(), "--output", table.string(), "--metadata",
                                           (work / "m.json").string(), "--jobs", "2"};
    const auto before = std::chrono::system_clock::now();
    const Result run = RunHeadless(args);
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(table.string() + ".json"));
    // The record beside the table and the one at --metadata must be the same bytes.
    EXPECT_EQ(ReadFile(table.string() + ".json"), ReadFile(work / "m.json"));
    const std::vector<std::string> fields = RecordFields(work / "m.json");
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[0], "coordgame-headless");
    EXPECT_EQ(fields[1], COORDGAME_VERSION);
    // The commit the source is at (the test runs on the build it tests).
    int status = -1;
    // When git can read HEAD, the source must be its 40-character commit, with "-dirty" allowed;
    // otherwise it must be "unknown".
    const std::string head = Output("git -C " + ShellQuoted(COORDGAME_SOURCE_DIR) + " rev-parse HEAD 2>/dev/null", &status);
    if (status == 0) {
        EXPECT_TRUE(fields[2] == head.substr(0, 40) || fields[2] == head.substr(0, 40) + "-dirty") << fields[2];
    } else {
        EXPECT_EQ(fields[2], "unknown");
    }
    std::string command = std::string("[\"") + COORDGAME_HEADLESS + "\"";
    for (const std::string& arg : args)
        command += ", \"" + (arg == (work / odd).string() ? (work / "a\\u0001\\\\xff\\u00e9.png").string() : arg) + "\"";
    EXPECT_EQ(fields[3], command + "]");
    const auto seconds = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    const long long started = std::stoll(fields[4]);
    const long long finished = std::stoll(fields[5]);
    // The record gives times in whole seconds, so both bounds are cut to seconds before comparing.
    EXPECT_LE(seconds(before), started);
    EXPECT_LE(started, finished);
    EXPECT_LE(finished, seconds(after));
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_EQ(fields[6], host);
    EXPECT_EQ(fields[7], "2");  // jobs 1 and 2 of 0 to 2
    EXPECT_EQ(fields[8], "1/2");
    // The columns follow ClustersHeader because --clusters was given.
    EXPECT_EQ(fields[9], ClustersHeader);
    // Every column has a description, a string longer than five characters.
    EXPECT_EQ(fields[10], "True");
    EXPECT_EQ(fields[11], R"([{"engine": "exact", "rule": "glauber", "jobs": "1-2"}])");

    // A table on standard output: the record goes where --metadata says only.
    fs::remove_all(work);
    fs::create_directory(work);
    const Result out = RunHeadless({"--sweeps", "0", "--L", "8", "--metadata", (work / "r.json").string()});
    ASSERT_EQ(out.status, 0) << out.err;
    // With the table on standard output no record is written beside a table, only at r.json.
    EXPECT_EQ(Files(work), std::vector<std::string>{"r.json"});
    const std::vector<std::string> plain = RecordFields(work / "r.json");
    ASSERT_EQ(plain.size(), 12u);
    EXPECT_EQ(plain[7], "1");
    // An unsharded run reports shard 0/1, and its one job is numbered 0.
    EXPECT_EQ(plain[8], "0/1");
    EXPECT_EQ(plain[9], Header);
    EXPECT_EQ(plain[11], R"([{"engine": "exact", "rule": "glauber", "jobs": "0"}])");
}

// The build's record of the source: the commit of a checkout, "-dirty" when
// a tracked file changed, "unknown" outside a checkout or below its top.
TEST_F(Headless, TheSourceIsTheCheckoutsCommitOrUnknown)
{
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub");
    // The header file the cmake script writes its result into.
    const std::string header = (dir / "SourceCommit.h").string();
    const auto commitOf = [&](const fs::path& source) {
        // Runs SourceCommit.cmake in script mode with the git program, the source folder and the
        // output file as definitions.
        const std::string command = ShellQuoted(CMAKE_COMMAND) + " -DGIT=" + ShellQuoted(GIT_EXECUTABLE) +
                                    " -DSOURCE_DIR=" + ShellQuoted(source.string()) + " -DOUTPUT=" + ShellQuoted(header) +
                                    " -P " + ShellQuoted(COORDGAME_SOURCE_DIR "/cmake/SourceCommit.cmake");
        int status = -1;
        Output(command, &status);
        EXPECT_EQ(status, 0) << command;
        const std::string text = ReadFile(header);
        const std::size_t open = text.find("CoordgameSource = \"");
        // 19 is the length of `CoordgameSource = "`, so the substring is the text between the
        // quotes. When that text is missing, the whole file is returned and shows in the failure.
        return open == std::string::npos ? text : text.substr(open + 19, text.find('"', open + 19) - open - 19);
    };
    // The tree is not yet a checkout.
    EXPECT_EQ(commitOf(tree), "unknown");
    // The name and e-mail passed with -c let the commit succeed without any configured identity.
    const std::string git = ShellQuoted(GIT_EXECUTABLE) + " -C " + ShellQuoted(tree.string()) +
                            " -c user.name=t -c user.email=t@example.org ";
    std::ofstream(tree / "file") << "one\n";
    int status = -1;
    Output(git + "init -q && " + git + "add file && " + git + "commit -q -m one", &status);
    ASSERT_EQ(status, 0);
    const std::string head = Lines(Output(git + "rev-parse HEAD"))[0];
    EXPECT_EQ(commitOf(tree), head);
    std::ofstream(tree / "untracked") << "x\n";
    // An untracked file does not make the source dirty.
    EXPECT_EQ(commitOf(tree), head);
    std::ofstream(tree / "file") << "two\n";
    // A change to a tracked file adds "-dirty".
    EXPECT_EQ(commitOf(tree), head + "-dirty");
    // A folder inside the checkout but below its top gives "unknown".
    EXPECT_EQ(commitOf(tree / "sub"), "unknown");
}

}  // namespace
