// Tests of coordgame-headless, run as a separate process. Single runs are
// checked against the same run done here in-process with the core, with the
// observables and the hash computed independently; scans, shards and failed
// jobs against single runs of the program.

#include <gtest/gtest.h>

#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreState.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string Header = "seed,K,T,S,sweep,ones,visible_ones,interfaces,fnv1a";

struct Result {
    int status = -1;  // exit code, or 128 + signal when killed
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string shown;
    for (const std::string& arg : args)
        shown += arg + " ";
    return shown;
}

// Each test gets a fresh directory for the runner's outputs and files.
class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "coordgame-headless-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        work = dir / "work";
        fs::create_directory(work);
    }
    void TearDown() override { fs::remove_all(dir); }

    pid_t Start(const std::vector<std::string>& args, int n = 0) const
    {
        const std::string outPath = (dir / ("stdout" + std::to_string(n))).string();
        const std::string errPath = (dir / ("stderr" + std::to_string(n))).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        std::string program = COORDGAME_HEADLESS;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << program;
        return spawned == 0 ? pid : -1;
    }

    Result Wait(pid_t pid, int n = 0) const
    {
        Result result;
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid)
            return result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadFile(dir / ("stdout" + std::to_string(n)));
        result.err = ReadFile(dir / ("stderr" + std::to_string(n)));
        return result;
    }

    Result RunHeadless(const std::vector<std::string>& args) const { return Wait(Start(args)); }

    // The rows of a run that must succeed, header included.
    std::string Table(const std::vector<std::string>& args) const
    {
        const Result run = RunHeadless(args);
        EXPECT_EQ(run.status, 0) << Joined(args) << "\n" << run.err;
        return run.out;
    }

    fs::path dir;   // holds stdout and stderr captures
    fs::path work;  // where the runner may write images
};

// The observables of the lattice as it is now in this process, counted
// directly from the neighbourhoods.
std::string ExpectedRow(const std::string& prefix, int sweep)
{
    int ones = 0;
    int visibleOnes = 0;
    int interfaces = 0;
    std::uint64_t hash = 14695981039346656037u;  // 0xcbf29ce484222325
    for (int x = 0; x < LatticeSize; ++x) {
        for (int y = 0; y < LatticeSize; ++y) {
            const int s = Lattice[x][y];
            ones += s;
            if (x < 200 && y < 200)
                visibleOnes += s;
            interfaces += (s != Lattice[(x + 1) % LatticeSize][y]) + (s != Lattice[x][(y + 1) % LatticeSize]);
            hash ^= static_cast<std::uint64_t>(s);
            hash *= 1099511628211u;  // 0x100000001b3
        }
    }
    char row[96];
    std::snprintf(row, sizeof row, "%d,%d,%d,%d,%016" PRIx64, sweep, ones, visibleOnes, interfaces, hash);
    return prefix + row;
}

// Runs the first run of a fresh process with `parameters` here, and returns
// the rows due after sweeps 0..sweeps (every one of them).
std::vector<std::string> RowsInProcess(const GameParameters& parameters, const std::string& prefix,
                                       int sweeps)
{
    static std::vector<std::string> rows;
    static int last;
    static std::string rowPrefix;
    rows.clear();
    last = sweeps;
    rowPrefix = prefix;
    ResetCoreState();
    Parameters = parameters;
    Host.PumpMessages = [] {
        const int done = Iteration - 1;
        rows.push_back(ExpectedRow(rowPrefix, done));
        if (done == last)
            RequestExit();
    };
    StartRun();
    return rows;
}

// A PNG as one byte a pixel, 0 or 255, row by row; empty when unreadable.
std::vector<std::uint8_t> ReadGreyPng(const fs::path& path, int& width, int& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

// Every pixel is pure black or white and matches the lattice in this process.
void ExpectImageMatchesLattice(const fs::path& path)
{
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> pixels = ReadGreyPng(path, width, height);
    ASSERT_FALSE(pixels.empty()) << "cannot load " << path;
    ASSERT_EQ(width, LatticeSize);
    ASSERT_EQ(height, LatticeSize);
    int mismatches = 0;
    for (int x = 0; x < LatticeSize; ++x)
        for (int y = 0; y < LatticeSize; ++y)
            mismatches += pixels[static_cast<std::size_t>(y * LatticeSize + x)] != (Lattice[x][y] == 1 ? 255 : 0);
    EXPECT_EQ(mismatches, 0) << path;
}

std::vector<std::string> Files(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return {names.begin(), names.end()};
}

TEST_F(Headless, NoSweepsGivesTheInitialConfiguration)
{
    const fs::path png = work / "initial.png";
    const Result run = RunHeadless({"--sweeps", "0", "--image", png.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<std::string> rows = RowsInProcess(DefaultParameters, "2593,0.2,0.5,-0.5,", 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].starts_with("2593,0.2,0.5,-0.5,0,180202,20126,")) << rows[0];
    EXPECT_EQ(run.out, Header + "\n" + rows[0] + "\n");
    ExpectImageMatchesLattice(png);
    EXPECT_EQ(Files(work), std::vector<std::string>{"initial.png"});

    // Not a terminal, so no progress line: only the summary.
    const auto errLines = Lines(run.err);
    ASSERT_EQ(errLines.size(), 1u) << run.err;
    EXPECT_NE(errLines[0].find("updates per second"), std::string::npos) << run.err;
}

struct RunCase {
    const char* name;
    std::vector<std::string> options;
    GameParameters parameters;
    std::string prefix;  // what the rows start with
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SingleRun : public Headless, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SingleRun, RowsImageAndFramesFollowTheRun)
{
    const RunCase& c = GetParam();
    const fs::path png = work / "final.PNG";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--sweeps", "5", "--every", "2", "--image", png.string(), "--frames",
                             (work / "frames").string(), "--frame-every", "3"});
    const std::string withImage = Table(args);
    std::vector<std::string> plain = c.options;
    plain.insert(plain.end(), {"--every=2", "--sweeps=5"});
    const std::string again = Table(plain);
    plain.resize(c.options.size());
    plain.insert(plain.end(), {"--sweeps", "5"});
    const std::string defaultEvery = Table(plain);

    const std::vector<std::string> rows = RowsInProcess(c.parameters, c.prefix, 5);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(Lines(withImage), (std::vector<std::string>{Header, rows[0], rows[2], rows[4], rows[5]}));
    EXPECT_EQ(again, withImage);
    EXPECT_EQ(Lines(defaultEvery), (std::vector<std::string>{Header, rows[0], rows[5]}));
    EXPECT_NE(rows[5].substr(rows[5].rfind(',')), rows[0].substr(rows[0].rfind(',')));  // it moved
    ExpectImageMatchesLattice(png);

    // Frames at sweep 0 and after every third sweep, each the lattice then.
    EXPECT_EQ(Files(work / "frames"), (std::vector<std::string>{"sweep-000000.png", "sweep-000003.png"}));
    static fs::path frames;
    frames = work / "frames";
    ResetCoreState();
    Parameters = c.parameters;
    Host.PumpMessages = [] {
        const int done = Iteration - 1;
        if (done == 0 || done == 3)
            ExpectImageMatchesLattice(frames / (done == 0 ? "sweep-000000.png" : "sweep-000003.png"));
        if (done == 3)
            RequestExit();
    };
    StartRun();
}

INSTANTIATE_TEST_SUITE_P(
    Headless, SingleRun,
    ::testing::Values(RunCase{"TheWindowsRun", {}, DefaultParameters, "2593,0.2,0.5,-0.5,"},
                      RunCase{"OtherParameters",
                              {"--seed", "7", "--K", "0.35", "--T", "0.37", "--S", "-0.91"},
                              {7, 0.35, 0.37, -0.91},
                              "7,0.35,0.37,-0.91,"},
                      RunCase{"NumbersReadBackExactly",
                              {"--seed", "2147483646", "--K=1e-3", "--T", "+0.1", "--S", "-2.5e-7"},
                              {2147483646, 1e-3, 0.1, -2.5e-7},
                              "2147483646,0.001,0.1,-2.5e-07,"}),
    [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

// The scan used by the tests below: 8 jobs, K outermost and seed innermost.
const std::vector<std::string> ScanOptions = {"--sweeps", "4",       "--every", "2",  "--seed",
                                              "5-6",      "--K",     "0.2,1.5", "--S", "-0.5",
                                              "--T",      "0.5,0.7"};
std::vector<std::vector<std::string>> ScanJobsInOrder()
{
    std::vector<std::vector<std::string>> jobs;
    for (const char* k : {"0.2", "1.5"})
        for (const char* t : {"0.5", "0.7"})
            for (const char* seed : {"5", "6"})
                jobs.push_back({"--seed", seed, "--K", k, "--T", t, "--S", "-0.5"});
    return jobs;
}

TEST_F(Headless, ScanIsTheSingleRunsInJobOrder)
{
    std::string expected = Header + "\n";
    for (std::vector<std::string> job : ScanJobsInOrder()) {
        job.insert(job.end(), {"--sweeps", "4", "--every", "2"});
        expected += Table(job).substr(Header.size() + 1);
    }
    for (const char* jobs : {"1", "2", "6"}) {
        std::vector<std::string> args = ScanOptions;
        args.insert(args.end(), {"--jobs", jobs});
        const Result scan = RunHeadless(args);
        EXPECT_EQ(scan.status, 0) << scan.err;
        EXPECT_EQ(scan.out, expected) << "--jobs " << jobs;
    }
}

TEST_F(Headless, ShardsConcatenateToTheScan)
{
    const std::string scan = Table(ScanOptions);
    for (const int shards : {1, 4, 9}) {  // 9 leaves some shards without a job
        std::string merged;
        for (int i = 0; i < shards; ++i) {
            std::vector<std::string> args = ScanOptions;
            args.insert(args.end(), {"--shard", std::to_string(i) + "/" + std::to_string(shards)});
            const std::string part = Table(args);
            ASSERT_TRUE(part.starts_with(Header + "\n")) << part;
            merged += i == 0 ? part : part.substr(Header.size() + 1);
        }
        EXPECT_EQ(merged, scan) << shards << " shards";
    }
}

TEST_F(Headless, ScanKeepsFramesAndImagesPerJob)
{
    std::vector<std::string> args = ScanOptions;
    args.insert(args.end(), {"--shard", "1/2", "--frames", (work / "frames").string(),
                             "--image", (work / "end.png").string()});
    ASSERT_FALSE(Table(args).empty());

    // Shard 1 of 2 holds the last four jobs.
    const std::vector<std::string> names = {"seed5_K1.5_T0.5_S-0.5", "seed6_K1.5_T0.5_S-0.5",
                                            "seed5_K1.5_T0.7_S-0.5", "seed6_K1.5_T0.7_S-0.5"};
    EXPECT_EQ(Files(work / "frames"), (std::vector<std::string>{names[0], names[2], names[1], names[3]}));
    const auto jobs = ScanJobsInOrder();
    for (std::size_t j = 0; j < names.size(); ++j) {
        SCOPED_TRACE(names[j]);
        const fs::path single = dir / ("single" + std::to_string(j));
        std::vector<std::string> job = jobs[4 + j];
        job.insert(job.end(), {"--sweeps", "4", "--every", "2", "--frames", (single / "frames").string(),
                               "--image", (single / "end.png").string()});
        Table(job);
        const fs::path frames = work / "frames" / names[j];
        EXPECT_EQ(Files(frames), (std::vector<std::string>{"sweep-000000.png", "sweep-000002.png",
                                                          "sweep-000004.png"}));
        for (const std::string& frame : Files(frames))
            EXPECT_EQ(ReadFile(frames / frame), ReadFile(single / "frames" / frame)) << frame;
        EXPECT_EQ(ReadFile(work / ("end-" + names[j] + ".png")), ReadFile(single / "end.png"));
    }
}

TEST_F(Headless, BadInputIsRefusedBeforeAnyJob)
{
    const std::string png = (work / "out.png").string();
    const std::string blocker = (work / "plain-file").string();
    std::ofstream(blocker) << "not a folder";
    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the message must mention
    };
    const std::vector<Case> cases = {
        {{"--sweeps", "3", "--bogus", "2"}, "--bogus"},
        {{"--sweeps"}, "--sweeps"},
        {{"--sweeps", "3", "--every"}, "--every"},
        {{"--sweeps", "three"}, "three"},
        {{"--sweeps", "500001"}, "500001"},
        {{"--sweeps", "3", "--every", "0"}, "--every"},
        {{"--every", "2"}, "--sweeps"},
        {{"--sweeps", "3", "--sweeps", "4"}, "twice"},
        {{"--sweeps", "3", "--K", "0.1,,0.2"}, "0.1,,0.2"},
        {{"--sweeps", "3", "--K", "0.1,"}, "0.1,"},
        {{"--sweeps", "3", "--K", "0.2x"}, "0.2x"},
        {{"--sweeps", "3", "--K", "0"}, "--K"},
        {{"--sweeps", "3", "--K", "-0.2"}, "--K"},
        {{"--sweeps", "3", "--K", "inf"}, "finite"},
        {{"--sweeps", "3", "--K", "nan"}, "finite"},
        {{"--sweeps", "3", "--T", "1e999"}, "finite"},
        {{"--sweeps", "3", "--S", "-inf"}, "finite"},
        {{"--sweeps", "3", "--K", "0.1,0.10"}, "more than once"},
        {{"--sweeps", "3", "--seed", "0"}, "--seed"},
        {{"--sweeps", "3", "--seed", "2147483647"}, "2147483647"},
        {{"--sweeps", "3", "--seed", "1-"}, "--seed"},
        {{"--sweeps", "3", "--seed", "1-5-7"}, "--seed"},
        {{"--sweeps", "3", "--seed", "9-3"}, "empty"},
        {{"--sweeps", "3", "--seed", "1-3,2"}, "more than once"},
        {{"--sweeps", "3", "--seed", "1-2000000000"}, "100000"},
        {{"--sweeps", "3", "--seed", "1-50000", "--K", "0.1,0.2,0.3"}, "100000"},
        {{"--sweeps", "3", "--shard", "2/2"}, "--shard"},
        {{"--sweeps", "3", "--shard", "0/0"}, "--shard"},
        {{"--sweeps", "3", "--shard", "1"}, "--shard"},
        {{"--sweeps", "3", "--jobs", "0"}, "--jobs"},
        {{"--sweeps", "3", "--frame-every", "2"}, "--frames"},
        {{"--sweeps", "3", "--frames", blocker + "/frames"}, blocker},
        {{"--sweeps", "3", "--seed", "1,2", "--frames", blocker}, blocker},
        {{"--sweeps", "3", "--image", (work / "out.jpg").string()}, ".png"},
        {{"--sweeps", "3", "--image", (work / "png").string()}, ".png"},
        {{"--sweeps", "3", "--image", (work / "missing" / "out.png").string()}, "missing"},
        {{"--sweeps", "3", "--output", (work / "missing" / "t.csv").string()}, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const Result run = RunHeadless(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(Files(work), std::vector<std::string>{"plain-file"}) << "a file was left";
    }
}

// The worker processes of `pid`, from /proc.
std::vector<pid_t> Children(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::istringstream in(ReadFile(path));
    return {std::istream_iterator<pid_t>(in), std::istream_iterator<pid_t>()};
}

std::vector<pid_t> WaitForChildren(pid_t pid, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<pid_t> children;
    while ((children = Children(pid)).size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return children;
}

TEST_F(Headless, AJobKilledMidScanFailsTheScanAndLeavesTheOthersRowsValid)
{
    const fs::path table = work / "table.csv";
    const std::vector<std::string> args = {"--sweeps", "400", "--every", "100", "--seed", "1-3", "--jobs", "2",
                                           "--output", table.string()};
    const pid_t scan = Start(args);
    const std::vector<pid_t> workers = WaitForChildren(scan, 1);
    ASSERT_FALSE(workers.empty());
    kill(workers.front(), SIGKILL);
    const Result run = Wait(scan);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(table));
    const std::string rows = ReadFile(work / "table.csv.partial");

    // The killed job is named and its rows are missing; the other two jobs'
    // rows are exactly those of their single runs, in job order.
    std::string expected = Header + "\n";
    int named = 0;
    for (const char* seed : {"1", "2", "3"}) {
        const std::string job = "seed" + std::string(seed) + "_K0.2_T0.5_S-0.5";
        if (run.err.find(job + ") was killed by signal 9") != std::string::npos) {
            ++named;
            continue;
        }
        expected += Table({"--sweeps", "400", "--every", "100", "--seed", seed}).substr(Header.size() + 1);
    }
    EXPECT_EQ(named, 1) << run.err;
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(Lines(expected).size(), 11u);
}

TEST_F(Headless, InterruptEndsEveryWorker)
{
    const pid_t scan = Start({"--sweeps", "500000", "--seed", "1-4", "--jobs", "2"});
    const std::vector<pid_t> workers = WaitForChildren(scan, 2);
    ASSERT_EQ(workers.size(), 2u);
    kill(scan, SIGINT);
    const Result run = Wait(scan);
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_EQ(run.out, Header + "\n");
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    for (const pid_t worker : workers)
        EXPECT_NE(kill(worker, 0), 0) << "worker " << worker << " is still there";
}

TEST_F(Headless, HelpAndVersion)
{
    const Result help = RunHeadless({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: coordgame-headless --sweeps N")) << help.out;
    EXPECT_NE(help.out.find(Header), std::string::npos);
    EXPECT_EQ(help.err, "");
    const Result version = RunHeadless({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "coordgame-headless " COORDGAME_VERSION "\n");
}

}  // namespace
