// Tests of coordgame-headless, run as a separate process. Single runs are
// checked against the same run done here in-process with the core, with the
// observables and the hash computed independently; scans, shards and failed
// jobs against single runs of the program. Hostile outputs (FIFOs, device
// nodes, full and closed pipes, closed standard streams) and signals are
// made here in temporary folders, never on the machine's own /dev.

#include <gtest/gtest.h>

#include <png.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreState.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"
#include "SweepPath.h"

#ifndef COORDGAME_EMULATOR
// An empty emulator means the runner is started directly; Start puts a non-empty one in front of
// the program in argv, so a runner built for another processor runs under it.
#define COORDGAME_EMULATOR ""
#endif

namespace {

namespace fs = std::filesystem;

// The columns every table starts with; tests cut Header.size() + 1 bytes, the header and its
// newline, from a table to keep its rows alone.
const std::string Header = "seed,L,init,K,T,S,sweep,ones,visible_ones,interfaces,mean_payoff,fnv1a";
// With --clusters the rows carry two more columns, the domain count and the largest domain,
// between the mean payoff and the hash; ExpectedRow writes them in that place.
const std::string ClustersHeader =
    "seed,L,init,K,T,S,sweep,ones,visible_ones,interfaces,mean_payoff,clusters,largest_cluster,fnv1a";

// What Wait gathers about an ended runner: how it ended, and the full text of its two capture
// files.
struct Result {
    int status = -1;  // exit code, or 128 + signal when killed
    int signal = 0;   // the signal that ended it, 0 when it exited
    bool timedOut = false;  // killed here for taking too long
    std::string out;
    std::string err;
};

// What the runner's process changes about itself between fork and exec:
// descriptors, limits, signal dispositions.
using ChildSetup = std::function<void()>;

// A guard against a hang only: whatever a test waits for (a run asked to
// end, a worker to appear, a row) comes far sooner, even from a sanitized
// build on a machine whose cores are all busy with other work.
constexpr auto Promptly = std::chrono::minutes(3);

// Reads until end of file or an error: on a pipe it blocks until every write end is closed, and on
// a non-blocking descriptor it stops as soon as nothing is waiting.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// A pipe whose ends are closed on exec; dup2 gives the runner its own.
struct Pipe {
    // Both ends stay -1 when pipe2 fails, so callers assert on write before using it, and Close
    // treats -1 as already closed.
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        // O_CLOEXEC keeps these ends out of the runner; the child dup2s the one it needs onto a
        // standard stream, and a descriptor made by dup2 does not carry the close-on-exec flag.
        if (pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    // Closes whatever end a test has not closed already; Close resets each to -1, so nothing is
    // closed twice.
    ~Pipe()
    {
        Close(read);
        Close(write);
    }
    // Static so a test can close one end early, leaving the runner the only write end or no reader
    // at all, without the destructor closing it again.
    static void Close(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// A missing file counts as size 0, so the loops that wait for a file to grow can start polling
// before the runner has made it.
std::uintmax_t SizeOf(const fs::path& path)
{
    std::error_code absent;
    const std::uintmax_t size = fs::file_size(path, absent);
    return absent ? 0 : size;
}

// Names of temporary files the runner left in `folder`.
std::vector<std::string> Leftovers(const fs::path& folder)
{
    std::vector<std::string> left;
    // Walks subfolders too, so a temporary left inside a per-job frames folder is found as well.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".coordgame"))
            left.push_back(entry.path().string());
    return left;
}

// Binary mode keeps the bytes as written; a file that cannot be opened reads as the empty string,
// which tests then compare like any other content.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits on newlines: a final newline gives no empty last line, while trailing text without one is
// kept as a line of its own, so "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// For traces and failure messages only; every argument, the last included, is followed by a space,
// which is why callers append text straight after it.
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
    // mkdtemp fills in the XXXXXX in place, hence the mutable string; captures go in dir and the
    // runner's files in work, so Files(work) lists only what the runner made.
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "coordgame-headless-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        work = dir / "work";
        fs::create_directory(work);
    }
    void TearDown() override
    {
        // A runner left behind by a failed assertion is ended here.
        for (const pid_t pid : running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // Captures, outputs and any node a test made go with the folder, after the runners that
        // might still write there are gone.
        fs::remove_all(dir);
    }

    // Starts the runner with standard output and error going to files of
    // their own (number `n`), then `setup` in the child.
    pid_t Start(const std::vector<std::string>& args, int n = 0, const ChildSetup& setup = {}) const
    {
        // Capture files live in dir, outside work, so they never appear in Files(work), and n
        // keeps the captures of runners alive at the same time apart.
        const std::string outPath = (dir / ("stdout" + std::to_string(n))).string();
        const std::string errPath = (dir / ("stderr" + std::to_string(n))).string();
        std::string program = COORDGAME_HEADLESS;
        std::string emulator = COORDGAME_EMULATOR;  // runs a runner built for another processor
        // argv points into these copies and into program and emulator, so all of them must stay
        // alive until execvp; everything is built before fork.
        std::vector<std::string> copies = args;
        std::vector<char*> argv;
        if (!emulator.empty())
            argv.push_back(emulator.data());
        argv.push_back(program.data());
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Status 126 marks a child that could not set up its captures and 127 one whose exec
            // failed, apart from the 0, 1 and 2 the tests expect from the runner.
            if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
                _exit(126);
            close(out);
            close(err);
            // setup runs after the captures are in place, so it may replace them again, as the
            // tests that point standard output at a pipe, a full device or a terminal do.
            if (setup)
                setup();
            // execvp searches PATH for argv[0] when it has no slash, so an emulator may be given
            // by bare name.
            execvp(argv[0], argv.data());
            _exit(127);
        }
        EXPECT_GT(pid, 0) << "cannot start " << program;
        // Only a started runner is tracked; TearDown kills and reaps each one still in running.
        if (pid > 0)
            running.push_back(pid);
        return pid;
    }

    // Waits for the runner, at most `limit` when one is given.
    Result Wait(pid_t pid, int n = 0, std::chrono::seconds limit = std::chrono::seconds(0)) const
    {
        Result result;
        int status = 0;
        // A failed Start returns -1; the result then keeps status -1 and empty text, which any
        // status check reports as a failure.
        if (pid <= 0)
            return result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pid_t ended = 0;
        // With a limit the runner is polled every 5 ms; with none the loop is skipped and the
        // blocking waitpid below does all the waiting.
        while (limit.count() > 0 && (ended = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Past the deadline the runner is killed and then reaped below, so its status reads 128 +
        // 9 and timedOut tells the test why.
        if (ended == 0 && limit.count() > 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
        }
        // ended equals pid only when polling already reaped it; otherwise a blocking wait collects
        // it, and if that fails too the result stays unfilled.
        if (ended != pid && waitpid(pid, &status, 0) != pid)
            return result;
        std::erase(running, pid);
        // A runner ended by SIGINT reads 130, 128 + 2, as a shell shows it; signal keeps the
        // number alone, so a re-raised signal is told apart from exit(130).
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // The captures are read only after the runner has ended, so they hold everything it wrote.
        result.out = ReadFile(dir / ("stdout" + std::to_string(n)));
        result.err = ReadFile(dir / ("stderr" + std::to_string(n)));
        return result;
    }

    // Start and wait with capture files 0 and no time limit.
    Result RunHeadless(const std::vector<std::string>& args) const { return Wait(Start(args)); }

    // The rows of a run that must succeed, header included.
    std::string Table(const std::vector<std::string>& args) const
    {
        // Checked with EXPECT, not ASSERT, so a failing run still returns its output and the test
        // goes on to report what differs.
        const Result run = RunHeadless(args);
        EXPECT_EQ(run.status, 0) << Joined(args) << "\n" << run.err;
        return run.out;
    }

    // Mutable because Start and Wait are const and still record and forget runners.
    mutable std::vector<pid_t> running;  // started and not yet waited for
    fs::path dir;   // holds stdout and stderr captures
    fs::path work;  // where the runner may write images
};

// The domains of the lattice as it is now in this process, by a flood fill
// from every site not yet reached: their number and the largest.
std::pair<int, int> DomainsByFloodFill()
{
    const int side = LatticeSize;
    // One flag per site at x * side + y, the same order as the lattice's two indices.
    std::vector<char> reached(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
    int count = 0;
    int largest = 0;
    // An explicit stack rather than recursion, since one domain can take up the whole lattice.
    std::vector<std::pair<int, int>> stack;
    for (int x0 = 0; x0 < side; ++x0) {
        for (int y0 = 0; y0 < side; ++y0) {
            if (reached[static_cast<std::size_t>(x0 * side + y0)])
                continue;
            // Every site not yet reached opens a new domain, whatever it holds, so domains of
            // zeros and of ones are both counted.
            ++count;
            int size = 0;
            stack.assign(1, {x0, y0});
            // Marking a site when it is pushed, not when it is popped, keeps any site from
            // entering the stack twice.
            reached[static_cast<std::size_t>(x0 * side + y0)] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                ++size;
                // Neighbours wrap round the torus; side - 1 is added before the modulo so that x =
                // 0 gives side - 1 and never -1.
                const std::pair<int, int> around[4] = {{(x + 1) % side, y}, {(x + side - 1) % side, y},
                                                       {x, (y + 1) % side}, {x, (y + side - 1) % side}};
                for (const auto& [nx, ny] : around) {
                    char& seen = reached[static_cast<std::size_t>(nx * side + ny)];
                    // Only like neighbours join, so a domain is a set of equal sites linked by
                    // nearest-neighbour steps, periodic both ways.
                    if (!seen && Lattice[nx][ny] == Lattice[x][y]) {
                        seen = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            largest = std::max(largest, size);
        }
    }
    return {count, largest};
}

// A double in the shortest form that reads back as the same double.
std::string Shortest(double value)
{
    // 32 characters hold any double in the shortest form that to_chars writes without a precision,
    // e.g. 0.1 as "0.1" and -2.5e-7 as "-2.5e-07".
    char text[32];
    // The string ends where to_chars stopped; no terminating zero is written or needed.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The observables of the lattice as it is now in this process, counted
// directly from the neighbourhoods; the mean payoff from the ordered pairs
// of neighbours (1 and 1 paying R = 1, 0 and 1 paying T, 1 and 0 paying S),
// with Parameters' T and S.
std::string ExpectedRow(const std::string& prefix, int sweep, bool clusters = false)
{
    int ones = 0;
    int visibleOnes = 0;
    int interfaces = 0;
    long long pairs[2][2] = {};  // [own][neighbour], ordered
    std::uint64_t hash = 14695981039346656037u;  // 0xcbf29ce484222325
    for (int x = 0; x < LatticeSize; ++x) {
        for (int y = 0; y < LatticeSize; ++y) {
            const int s = Lattice[x][y];
            ones += s;
            // Visible ones count only the corner of 200 x 200 sites at the lowest x and y,
            // whatever the side; on a smaller lattice it is every one.
            if (x < 200 && y < 200)
                visibleOnes += s;
            // Each unlike bond is counted once, by looking only at the +1 neighbour in each
            // direction; the last column and row wrap to the first.
            interfaces += (s != Lattice[(x + 1) % LatticeSize][y]) + (s != Lattice[x][(y + 1) % LatticeSize]);
            // Here every site looks at all four neighbours, so each bond is counted from both its
            // ends, 4 ordered pairs a site in all.
            for (const int n : {Lattice[(x + 1) % LatticeSize][y], Lattice[(x + LatticeSize - 1) % LatticeSize][y],
                                Lattice[x][(y + 1) % LatticeSize], Lattice[x][(y + LatticeSize - 1) % LatticeSize]})
                ++pairs[s][n];
            // FNV-1a over one value per site, taken in the loops' x-major order.
            hash ^= static_cast<std::uint64_t>(s);
            hash *= 1099511628211u;  // 0x100000001b3
        }
    }
    // An unlike bond is once in pairs[0][1], once in pairs[1][0] and once in interfaces, so these
    // must agree; the two ways of counting check each other.
    EXPECT_EQ(pairs[0][1], interfaces);
    EXPECT_EQ(pairs[1][0], interfaces);
    // Each 1-1 pair pays R = 1 to its own site, and each unlike bond pays T to its 0 end and S to
    // its 1 end, so pairs[0][1] times T + S covers both. With 6 pairs of ones and 2 unlike pairs
    // on 4 sites at T = 0.5, S = -0.5: (6 + 2 x 0) / 4 = 1.5.
    const double payoff = (static_cast<double>(pairs[1][1]) + static_cast<double>(pairs[0][1]) * (Parameters.T + Parameters.S)) /
                          (static_cast<double>(LatticeSize) * LatticeSize);
    // That is the payoff summed site by site, up to rounding.
    double summed = 0.0;
    for (int own = 0; own < 2; ++own)
        for (int other = 0; other < 2; ++other)
            summed += static_cast<double>(pairs[own][other]) * (own == 1 ? (other == 1 ? 1.0 : Parameters.S)
                                                                       : (other == 1 ? Parameters.T : 0.0));
    // The two sums may differ in their last bits because they add the same terms in another order,
    // hence the relative tolerance.
    EXPECT_NEAR(payoff, summed / (static_cast<double>(LatticeSize) * LatticeSize), 1e-12 * (1.0 + std::abs(payoff)));
    std::string domains;
    // The domain columns go between the payoff and the hash, as in ClustersHeader.
    if (clusters) {
        const auto [count, largest] = DomainsByFloodFill();
        domains = std::to_string(count) + "," + std::to_string(largest) + ",";
    }
    char row[160];
    // %016 PRIx64 writes the hash as sixteen lower-case hex digits with leading zeros, the form
    // compared byte for byte with the runner's rows.
    std::snprintf(row, sizeof row, "%d,%d,%d,%d,%s,%s%016" PRIx64, sweep, ones, visibleOnes, interfaces,
                  Shortest(payoff).c_str(), domains.c_str(), hash);
    // prefix carries seed, L, init, K, T and S as the runner prints them, so callers must spell
    // them in that form.
    return prefix + row;
}

// Runs the first run of a fresh process with `parameters` here, and returns
// the rows due after sweeps 0..sweeps (every one of them).
std::vector<std::string> RowsInProcess(const GameParameters& parameters, const std::string& prefix,
                                       int sweeps, int side = WindowLatticeSize, const StartRule& start = {},
                                       bool clusters = false)
{
    // The pump lambda below captures nothing, so all it reads lives in these statics, reset on
    // each call; calls therefore must not nest.
    static std::vector<std::string> rows;
    static int last;
    static std::string rowPrefix;
    static bool withClusters;
    rows.clear();
    last = sweeps;
    rowPrefix = prefix;
    withClusters = clusters;
    // The core keeps its state in globals (Lattice, Parameters, Iteration), so this run sets them
    // in turn, reset, side, start and game, before StartRun.
    ResetCoreState();
    SizeLattice(side);
    InitialStart = start;
    Parameters = parameters;
    // Each call records one row, Iteration - 1 taken as the sweeps done; the tests assert six rows
    // for five sweeps, so rows[k] is the lattice after k sweeps.
    Host.PumpMessages = [] {
        const int done = Iteration - 1;
        rows.push_back(ExpectedRow(rowPrefix, done, withClusters));
        // Asking to exit at the last sweep ends StartRun, with that sweep's row already in rows.
        if (done == last)
            RequestExit();
    };
    // The static is returned by value, so the caller keeps its rows after the next call clears
    // them.
    StartRun();
    return rows;
}

// A PNG as one byte a pixel, 0 or 255, row by row; empty when unreadable.
std::vector<std::uint8_t> ReadGreyPng(const fs::path& path, int& width, int& height)
{
    // The simplified libpng interface: a zeroed struct with version set is what
    // png_image_begin_read_from_file requires.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Asking for PNG_FORMAT_GRAY makes libpng turn any colour type into one grey byte a pixel, so
    // the caller compares against 0 and 255 alone.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed at width bytes, so pixel (x, y) sits at y * width + x.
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
    // The image must be exactly side x side, or the index below would read the wrong pixels.
    ASSERT_EQ(width, LatticeSize);
    ASSERT_EQ(height, LatticeSize);
    int mismatches = 0;
    // Image rows are the lattice's second index: the pixel in column x, row y shows Lattice[x][y],
    // white for 1.
    for (int x = 0; x < LatticeSize; ++x)
        for (int y = 0; y < LatticeSize; ++y)
            mismatches += pixels[static_cast<std::size_t>(y * LatticeSize + x)] != (Lattice[x][y] == 1 ? 255 : 0);
    EXPECT_EQ(mismatches, 0) << path;
}

// Sorted by name through the set, so comparisons with an expected list do not depend on directory
// order; names are bare, without their folder.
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
    // --sweeps 0 asks only for the start, so the one row and the image both show the lattice
    // before any update.
    const Result run = RunHeadless({"--sweeps", "0", "--image", png.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    // Zero sweeps in process give the same single row; the prefix spells the window's defaults:
    // seed 2593, side 600, a random start, K 0.2, T 0.5 and S -0.5.
    const std::vector<std::string> rows = RowsInProcess(DefaultParameters, "2593,600,random,0.2,0.5,-0.5,", 0);
    ASSERT_EQ(rows.size(), 1u);
    // The counts are pinned too, so a change to the start shared by the core and the runner still
    // fails here.
    EXPECT_TRUE(rows[0].starts_with("2593,600,random,0.2,0.5,-0.5,0,180202,20126,")) << rows[0];
    EXPECT_EQ(run.out, Header + "\n" + rows[0] + "\n");
    ExpectImageMatchesLattice(png);
    // Only the image is written into work: no table, no temporary.
    EXPECT_EQ(Files(work), std::vector<std::string>{"initial.png"});

    // Not a terminal, so no progress line: only the summary.
    const auto errLines = Lines(run.err);
    ASSERT_EQ(errLines.size(), 1u) << run.err;
    EXPECT_NE(errLines[0].find("updates per second"), std::string::npos) << run.err;
}

// One parameterized single run: the runner's options, the same game for the in-process run, and
// the prefix both must print.
struct RunCase {
    const char* name;
    std::vector<std::string> options;
    GameParameters parameters;
    std::string prefix;  // what the rows start with
};

// gtest finds PrintTo by lookup to show a parameter; printing only the name keeps failure messages
// short.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SingleRun : public Headless, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SingleRun, RowsImageAndFramesFollowTheRun)
{
    const RunCase& c = GetParam();
    // An upper-case .PNG extension is taken as a PNG name as well.
    const fs::path png = work / "final.PNG";
    std::vector<std::string> args = c.options;
    // Rows every 2 sweeps over 5, an image at the end, and frames every 3 sweeps into a folder the
    // runner makes.
    args.insert(args.end(), {"--sweeps", "5", "--every", "2", "--image", png.string(), "--frames",
                             (work / "frames").string(), "--frame-every", "3"});
    const std::string withImage = Table(args);
    std::vector<std::string> plain = c.options;
    // The same rows in the --name=value form, without image or frames: the extra outputs must not
    // change the table.
    plain.insert(plain.end(), {"--every=2", "--sweeps=5"});
    const std::string again = Table(plain);
    // resize drops the two options just added, back to the case's own options.
    plain.resize(c.options.size());
    plain.insert(plain.end(), {"--sweeps", "5"});
    const std::string defaultEvery = Table(plain);

    const std::vector<std::string> rows = RowsInProcess(c.parameters, c.prefix, 5);
    ASSERT_EQ(rows.size(), 6u);
    // With --every 2 the rows fall at sweeps 0, 2 and 4, and the last sweep, 5, is added though it
    // is not a multiple of 2.
    EXPECT_EQ(Lines(withImage), (std::vector<std::string>{Header, rows[0], rows[2], rows[4], rows[5]}));
    EXPECT_EQ(again, withImage);
    // Without --every only sweep 0 and the last sweep are printed.
    EXPECT_EQ(Lines(defaultEvery), (std::vector<std::string>{Header, rows[0], rows[5]}));
    // The last field of a row is the hash, so differing hashes show the lattice changed between
    // sweeps 0 and 5.
    EXPECT_NE(rows[5].substr(rows[5].rfind(',')), rows[0].substr(rows[0].rfind(',')));  // it moved
    ExpectImageMatchesLattice(png);

    // Frames at sweep 0 and after every third sweep, each the lattice then.
    EXPECT_EQ(Files(work / "frames"), (std::vector<std::string>{"sweep-000000.png", "sweep-000003.png"}));
    // A static for the same reason as in RowsInProcess: the pump lambda captures nothing.
    static fs::path frames;
    frames = work / "frames";
    // A second in-process run checks each frame against the lattice at its sweep; it stops at
    // sweep 3, since the frames listed above hold no frame of the last sweep, 5.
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

// Case names become test names; the third case checks numbers typed with a sign, an exponent or an
// equals sign, printed back in shortest form, +0.1 as 0.1 and 1e-3 as 0.001.
INSTANTIATE_TEST_SUITE_P(
    Headless, SingleRun,
    ::testing::Values(RunCase{"TheWindowsRun", {}, DefaultParameters, "2593,600,random,0.2,0.5,-0.5,"},
                      RunCase{"OtherParameters",
                              {"--seed", "7", "--K", "0.35", "--T", "0.37", "--S", "-0.91"},
                              {7, 0.35, 0.37, -0.91},
                              "7,600,random,0.35,0.37,-0.91,"},
                      RunCase{"NumbersReadBackExactly",
                              {"--seed", "2147483646", "--K=1e-3", "--T", "+0.1", "--S", "-2.5e-7"},
                              {2147483646, 1e-3, 0.1, -2.5e-7},
                              "2147483646,600,random,0.001,0.1,-2.5e-07,"}),
    [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

// The scan used by the tests below: 8 jobs, K outermost and seed innermost.
const std::vector<std::string> ScanOptions = {"--sweeps", "4",       "--every", "2",  "--seed",
                                              "5-6",      "--K",     "0.2,1.5", "--S", "-0.5",
                                              "--T",      "0.5,0.7"};
// The eight jobs of ScanOptions as single runs: K outermost, then T, seed innermost, whatever
// order the options come in (S and T are swapped in ScanOptions). Job 4 is the first with K 1.5.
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
    // job is a copy, so adding the sweep options leaves the list as it is.
    for (std::vector<std::string> job : ScanJobsInOrder()) {
        job.insert(job.end(), {"--sweeps", "4", "--every", "2"});
        // Each single run's rows without its header, appended in job order.
        expected += Table(job).substr(Header.size() + 1);
    }
    // One worker, two, and six, fewer than the eight jobs; the table must come out in job order
    // whatever the number of workers.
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
            // Every shard prints the header, even an empty one, so all but the first have it cut.
            merged += i == 0 ? part : part.substr(Header.size() + 1);
        }
        EXPECT_EQ(merged, scan) << shards << " shards";
    }
}

TEST_F(Headless, ScanKeepsFramesAndImagesPerJob)
{
    std::vector<std::string> args = ScanOptions;
    // Shard 1 of 2 over eight jobs holds [4, 8), the jobs with K 1.5.
    args.insert(args.end(), {"--shard", "1/2", "--frames", (work / "frames").string(),
                             "--image", (work / "end.png").string()});
    ASSERT_FALSE(Table(args).empty());

    // Shard 1 of 2 holds the last four jobs.
    const std::vector<std::string> names = {"seed5_K1.5_T0.5_S-0.5", "seed6_K1.5_T0.5_S-0.5",
                                            "seed5_K1.5_T0.7_S-0.5", "seed6_K1.5_T0.7_S-0.5"};
    // Files sorts the folders by name, which puts both seed 5 folders before the seed 6 ones,
    // unlike job order.
    EXPECT_EQ(Files(work / "frames"), (std::vector<std::string>{names[0], names[2], names[1], names[3]}));
    const auto jobs = ScanJobsInOrder();
    for (std::size_t j = 0; j < names.size(); ++j) {
        SCOPED_TRACE(names[j]);
        // Each comparison run writes under dir, outside work, so work/frames lists only the scan's
        // folders.
        const fs::path single = dir / ("single" + std::to_string(j));
        std::vector<std::string> job = jobs[4 + j];
        job.insert(job.end(), {"--sweeps", "4", "--every", "2", "--frames", (single / "frames").string(),
                               "--image", (single / "end.png").string()});
        Table(job);
        const fs::path frames = work / "frames" / names[j];
        // With no --frame-every the frames fall where the rows do: --every 2 over 4 sweeps gives
        // 0, 2 and 4.
        EXPECT_EQ(Files(frames), (std::vector<std::string>{"sweep-000000.png", "sweep-000002.png",
                                                          "sweep-000004.png"}));
        for (const std::string& frame : Files(frames))
            EXPECT_EQ(ReadFile(frames / frame), ReadFile(single / "frames" / frame)) << frame;
        // In a scan each image name gets a dash and the job's name before the extension.
        EXPECT_EQ(ReadFile(work / ("end-" + names[j] + ".png")), ReadFile(single / "end.png"));
    }
}

// Declared ahead for the tests just below; defined with the lattice-size tests.
void WriteTestPng(const fs::path& path, int side, int colourType, int depth, bool interlaced,
                  const std::function<int(int x, int y)>& pixel);

TEST_F(Headless, BadInputIsRefusedBeforeAnyJob)
{
    const std::string png = (work / "out.png").string();
    const std::string blocker = (work / "plain-file").string();
    // A plain file where a folder is needed, so paths below it cannot be made.
    std::ofstream(blocker) << "not a folder";
    // A picture of the wrong size for one of the sides it is paired with.
    WriteTestPng(blocker + ".png", 64, PNG_COLOR_TYPE_GRAY, 1, false, [](int, int) { return 0; });
    // Outside `work`: a FIFO, and a folder where a table's record would go.
    const std::string fifo = (dir / "fifo").string();
    // The FIFO is made in dir, not work, so it is not among the files work must still hold after
    // each case.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A folder at x.csv.json blocks the record that a table at dir/x.csv would get, the last case.
    fs::create_directory(dir / "x.csv.json");
    const std::string table = (work / "t.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the message must mention
    };
    // Each case names the text its one-line message must hold, mostly the argument or option at
    // fault. Seeds 1-50000 with three K values give 150000 jobs, over the 100000 cap a seed range
    // alone also hits.
    const std::vector<Case> cases = {
        {{"--sweeps", "3", "--bogus", "2"}, "--bogus"},
        {{"--sweeps"}, "--sweeps"},
        {{"--sweeps", "3", "--every"}, "--every"},
        {{"--sweeps", "three"}, "three"},
        {{"--sweeps", "2147483648"}, "2147483648"},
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
        {{"--sweeps", "3", "--L", "7"}, "--L"},
        {{"--sweeps", "3", "--L", "4097"}, "4097"},
        {{"--sweeps", "3", "--L", "64.5"}, "64.5"},
        {{"--sweeps", "3", "--L", "64,x"}, "'x'"},
        {{"--sweeps", "3", "--L", "64,64"}, "more than once"},
        {{"--sweeps", "3", "--init", "randomly"}, "randomly"},
        {{"--sweeps", "3", "--init", "density:1.5"}, "density:1.5"},
        {{"--sweeps", "3", "--init", "density:-0.1"}, "density:-0.1"},
        {{"--sweeps", "3", "--init", "density:nan"}, "density:nan"},
        {{"--sweeps", "3", "--init", "density:"}, "density:"},
        {{"--sweeps", "3", "--init", "droplet:-1"}, "negative"},
        {{"--sweeps", "3", "--init", "stripe:-2"}, "negative"},
        {{"--sweeps", "3", "--init", "stripe:2.5"}, "stripe:2.5"},
        {{"--sweeps", "3", "--init", "random,random"}, "more than once"},
        {{"--sweeps", "3", "--init", (work / "absent.png").string()}, "absent.png"},
        {{"--sweeps", "3", "--L", "64,600", "--init", blocker + ".png"}, "plain-file.png"},
        {{"--sweeps", "3", "--T", "+-0.2"}, "+-0.2"},
        {{"--sweeps", "3", "--output", work.string()}, "directory"},
        // The table would replace a picture.
        {{"--sweeps", "3", "--image", png, "--output", png}, png},
        {{"--sweeps", "3", "--image", png, "--output", (work / "." / "out.png").string()}, png},
        {{"--sweeps", "3", "--seed", "1,2", "--image", png, "--output", (work / "out-seed2_K0.2_T0.5_S-0.5.png").string()},
         "out-seed2_K0.2_T0.5_S-0.5.png"},
        {{"--sweeps", "3", "--frames", (work / "f").string(), "--output", (work / "f" / "sweep-000003.png").string()},
         "sweep-000003.png"},
        {{"--sweeps", "3", "--seed", "1,2", "--frames", (work / "f").string(), "--output",
          (work / "f" / "seed2_K0.2_T0.5_S-0.5" / "sweep-000000.png").string()},
         "seed2_K0.2_T0.5_S-0.5/sweep-000000.png"},
        {{"--sweeps", "3", "--frames", (work / "t.csv").string(), "--output", (work / "t.csv").string()}, "t.csv"},
        // Refused after the folders for the frames were made: they go again.
        {{"--sweeps", "3", "--seed", "1-3", "--frames", (work / "fr").string(), "--output",
          (work / "nodir" / "x.csv").string()},
         "nodir"},
        {{"--sweeps", "3", "--frames", (work / "a" / "b" / "c").string(), "--output", (work / "nodir" / "x.csv").string()},
         "nodir"},
        {{"--sweeps", "3", "--seed", "1,2147483646", "--frames", (work / "fr").string(), "--image",
          (work / (std::string(221, 'c') + ".png")).string()},
         "File name too long"},
        // Schedules, --until, flags.
        {{"--sweeps", "3", "--every", "log:0"}, "log:0"},
        {{"--sweeps", "3", "--every", "log:x"}, "log:x"},
        {{"--sweeps", "3", "--every", "log2"}, "log2"},
        {{"--sweeps", "3", "--frames", (work / "fr").string(), "--frame-every", "log:"}, "log:"},
        {{"--sweeps", "3", "--until", "forever"}, "forever"},
        {{"--sweeps", "3", "--until", "majority:0.5"}, "majority:0.5"},
        {{"--sweeps", "3", "--until", "majority:1.01"}, "majority:1.01"},
        {{"--sweeps", "3", "--until", "majority:x"}, "x"},
        {{"--sweeps", "3", "--clusters=yes"}, "--clusters"},
        {{"--sweeps", "3", "--clusters", "--clusters"}, "twice"},
        // Ranges of reals.
        {{"--sweeps", "3", "--K", "0.1:0:0.5"}, "step of 0"},
        {{"--sweeps", "3", "--T", "0.5:0.1:0.1"}, "away"},
        {{"--sweeps", "3", "--K", "0:0.1:0.5"}, "greater than 0"},
        {{"--sweeps", "3", "--S", "0:*2:1"}, "from 0"},
        {{"--sweeps", "3", "--S", "1:*1:2"}, "ratio"},
        {{"--sweeps", "3", "--K", "1:1:100001"}, "100000"},
        {{"--sweeps", "3", "--T", "0:1:60000", "--S", "0:1:2"}, "100000"},
        {{"--sweeps", "3", "--K", "0.1:0.1:0.3,0.2"}, "more than once"},
        {{"--sweeps", "3", "--T", "0.1:x:0.3"}, "'x'"},
        {{"--sweeps", "3", "--init", "density:0:0.5:1.5"}, "density:1.5"},
        {{"--sweeps", "3", "--init", "density:0.5:-0.5:1"}, "away"},
        // Checkpoints and records.
        {{"--sweeps", "3", "--checkpoint-every", "10"}, "--output"},
        {{"--sweeps", "3", "--checkpoint-every", "0", "--output", table}, "--checkpoint-every"},
        {{"--sweeps", "3", "--checkpoint-every", "5", "--output", fifo}, "regular"},
        {{"--sweeps", "3", "--resume"}, "--resume"},
        {{"--sweeps", "3", "--resume", "--output", table}, "--checkpoint-every"},
        {{"--sweeps", "3", "--metadata", table, "--output", table}, "--metadata"},
        {{"--sweeps", "3", "--metadata", work.string()}, "not a regular file"},
        {{"--sweeps", "3", "--metadata", (work / "missing" / "m.json").string()}, "missing"},
        {{"--sweeps", "3", "--metadata", ""}, "--metadata"},
        {{"--sweeps", "3", "--output", (dir / "x.csv").string()}, "x.csv.json"},
    };
    // The 221-c case: the first job's image name is 221 + 26 = 247 bytes, but seed 2147483646's is
    // 221 + 35 = 256, one past the 255 the folder takes, so the scan is refused before it starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const Result run = RunHeadless(c.args);
        // Status 2, nothing on stdout, one line on stderr ending in a newline, and work as it was:
        // frames folders made before a refusal are taken away again.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(Files(work), (std::vector<std::string>{"plain-file", "plain-file.png"})) << "a file was left";
    }
}

// The worker processes of `pid`, from /proc.
std::vector<pid_t> Children(pid_t pid)
{
    // Linux lists a thread's children in /proc/<pid>/task/<tid>/children; the main thread's id is
    // the process id, and its list is where the workers are looked for.
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::istringstream in(ReadFile(path));
    // Read as whitespace-separated numbers; a missing file gives an empty list.
    return {std::istream_iterator<pid_t>(in), std::istream_iterator<pid_t>()};
}

// Polls every millisecond until `done()` holds, for Promptly at most.
template <class Done>
void WaitUntil(Done done)
{
    // Returns at the deadline even when done() never held; callers check the outcome themselves.
    const auto deadline = std::chrono::steady_clock::now() + Promptly;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Polls every 5 ms until at least count children are listed or Promptly has passed, and returns
// the last list, which may be shorter; a count of 0 returns at once.
std::vector<pid_t> WaitForChildren(pid_t pid, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + Promptly;
    std::vector<pid_t> children;
    while ((children = Children(pid)).size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return children;
}

TEST_F(Headless, AJobKilledMidScanFailsTheScanAndLeavesTheOthersRowsValid)
{
    const fs::path table = work / "table.csv";
    // Three jobs on two workers, 400 sweeps each with rows every 100, written to a file, so a
    // failed scan leaves its rows in table.csv.partial.
    const std::vector<std::string> args = {"--sweeps", "400", "--every", "100", "--seed", "1-3", "--jobs", "2",
                                           "--output", table.string()};
    const pid_t scan = Start(args);
    // Any worker will do; which job it ran is read from the message below.
    const std::vector<pid_t> workers = WaitForChildren(scan, 1);
    ASSERT_FALSE(workers.empty());
    kill(workers.front(), SIGKILL);
    const Result run = Wait(scan);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // A failed scan commits no table; its rows stay in the .partial file.
    EXPECT_FALSE(fs::exists(table));
    const std::string rows = ReadFile(work / "table.csv.partial");

    // The killed job is named and its rows are missing; the other two jobs'
    // rows are exactly those of their single runs, in job order.
    std::string expected = Header + "\n";
    int named = 0;
    for (const char* seed : {"1", "2", "3"}) {
        const std::string job = "seed" + std::string(seed) + "_K0.2_T0.5_S-0.5";
        // The killed job is the one its message names; its rows are left out of the expectation.
        if (run.err.find(job + ") was killed by signal 9") != std::string::npos) {
            ++named;
            continue;
        }
        expected += Table({"--sweeps", "400", "--every", "100", "--seed", seed}).substr(Header.size() + 1);
    }
    EXPECT_EQ(named, 1) << run.err;
    EXPECT_EQ(rows, expected);
    // The header and two jobs of five rows each, at sweeps 0, 100, 200, 300 and 400.
    EXPECT_EQ(Lines(expected).size(), 11u);
}

TEST_F(Headless, InterruptEndsEveryWorker)
{
    // 500000 sweeps last far longer than the test, so the run is still going when the signal
    // comes.
    const pid_t scan = Start({"--sweeps", "500000", "--seed", "1-4", "--jobs", "2"});
    const std::vector<pid_t> workers = WaitForChildren(scan, 2);
    ASSERT_EQ(workers.size(), 2u);
    // The signal goes to the parent alone; ending the workers is up to it.
    kill(scan, SIGINT);
    const Result run = Wait(scan);
    // The runner ends by the signal itself, as seen from outside, not by an exit status.
    EXPECT_EQ(run.signal, SIGINT) << "status " << run.status << "\n" << run.err;
    EXPECT_EQ(run.out, Header + "\n");
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    // kill with signal 0 only checks for the process; it fails once no process of that id is left.
    for (const pid_t worker : workers)
        EXPECT_NE(kill(worker, 0), 0) << "worker " << worker << " is still there";
}

TEST_F(Headless, HelpAndVersion)
{
    const Result help = RunHeadless({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: coordgame-headless --sweeps N")) << help.out;
    // The header, wrapped after a comma where it is long.
    std::string header = help.out.substr(help.out.find("with the header"));
    header = header.substr(header.find('\n') + 1);
    header = header.substr(0, header.find("\nand, for each job"));
    std::erase(header, ' ');
    std::erase(header, '\n');
    EXPECT_EQ(header, Header);
    EXPECT_EQ(help.err, "");
    const Result version = RunHeadless({"--version"});
    EXPECT_EQ(version.status, 0);
    // --version also names the sweep path the runner picks on this machine, the one BestSweepPath
    // gives here.
    EXPECT_EQ(version.out, "coordgame-headless " COORDGAME_VERSION "\nsweep: " +
                               std::string(SweepPathName(BestSweepPath())) + "\n");
    // Text that cannot be written is said so in one line, with exit status 1.
    for (const char* option : {"--help", "--version"}) {
        // /dev/full opens and then fails every write with ENOSPC, so the text cannot be written.
        const Result full = Wait(Start({option}, 0, [] {
            const int fd = open("/dev/full", O_WRONLY);
            dup2(fd, STDOUT_FILENO);
        }));
        EXPECT_EQ(full.status, 1) << option;
        EXPECT_EQ(Lines(full.err).size(), 1u) << full.err;
        EXPECT_NE(full.err.find("No space left"), std::string::npos) << full.err;
    }
    // One worker is one worker.
    const Result scan = RunHeadless({"--sweeps", "1", "--L", "8", "--seed", "1,2", "--jobs", "1"});
    EXPECT_EQ(scan.status, 0);
    EXPECT_NE(scan.err.find("2 jobs of 1 sweeps on 1 worker,"), std::string::npos) << scan.err;
}

// Every way of sweeping the processor has gives the same bytes; a path that
// is unknown or missing is refused before anything else, --version too.
TEST_F(Headless, EveryPathGivesTheSameTableAndCOORDGAME_SIMDIsChecked)
{
    // The second case's two sides, 97 and 8, and two starts make a scan, so scans are compared
    // across paths as well as single runs.
    const std::vector<std::vector<std::string>> cases = {
        {"--sweeps", "6", "--every", "2"},
        {"--sweeps", "4", "--every", "1", "--L", "97,8", "--T", "0.37", "--S", "-0.91", "--init", "random,density:0.6"},
        {"--sweeps", "3", "--L", "1032", "--K", "0.35", "--T", "0.1", "--S", "-0.3"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(Joined(args));
        std::string first;
        // Each path is forced through COORDGAME_SIMD; one the processor lacks must be refused with
        // status 2 naming it, and each available one must give the first one's bytes.
        for (const SweepPath path : {SweepPath::Portable, SweepPath::Avx2, SweepPath::Avx512}) {
            const char* name = SweepPathName(path);
            const Result run = Wait(Start(args, 0, [name] { setenv("COORDGAME_SIMD", name, 1); }));
            if (!SweepPathAvailable(path)) {
                EXPECT_EQ(run.status, 2) << name;
                EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
                continue;
            }
            ASSERT_EQ(run.status, 0) << name << ": " << run.err;
            if (first.empty())
                first = run.out;
            EXPECT_EQ(run.out, first) << name;
        }
    }
    // Names must match exactly: upper case, an unknown name or a list is refused, even for
    // --version, which runs no sweep.
    for (const char* value : {"AVX2", "sse4", "avx512,avx2"}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                     std::vector<std::string>{"--sweeps", "1"}}) {
            SCOPED_TRACE(std::string("COORDGAME_SIMD=") + value + " " + Joined(args));
            const Result run = Wait(Start(args, 0, [value] { setenv("COORDGAME_SIMD", value, 1); }));
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find("COORDGAME_SIMD"), std::string::npos) << run.err;
        }
    }
}

// A name, or something at it, that an image or snapshot must not replace.
struct Hostile {
    const char* name;
    // Makes the node at `path`; `stdoutFile` is where the runner's standard
    // output will go.
    std::function<void(const fs::path& path, const fs::path& stdoutFile)> make;
};

// What lstat reports of the node at a path, compared before and after a run: a replaced node gets
// a new inode or type, while a write into it changes neither.
struct NodeState {
    ino_t inode = 0;
    mode_t mode = 0;
    // The defaulted comparison lets EXPECT_EQ compare two states; a missing node compares as
    // zeros.
    bool operator==(const NodeState&) const = default;
};

// The mode prints in octal, where file type and permission bits read as usual, then the stream
// goes back to decimal.
void PrintTo(const NodeState& state, std::ostream* os)
{
    *os << "inode " << state.inode << ", mode " << std::oct << state.mode << std::dec;
}

// lstat, not stat, so a symbolic link is seen as the link itself and not its target; on failure
// all zeros.
NodeState StateOf(const fs::path& path)
{
    struct stat node {};
    if (lstat(path.c_str(), &node) != 0)
        return {};
    return {node.st_ino, node.st_mode};
}

TEST_F(Headless, ImagesAndSnapshotsReplaceOnlyRegularFiles)
{
    const fs::path nodes = dir / "nodes";
    fs::create_directory(nodes);
    // Making a device node needs privilege; the message then gives the system's reason.
    ASSERT_EQ(mknod((nodes / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    // Returns a maker that links the target path to a fixed place, ignoring the stdout file.
    const auto symlinkTo = [](const std::string& target) {
        return [target](const fs::path& path, const fs::path&) { fs::create_symlink(target, path); };
    };
    // Each maker leaves at the target something that is not a regular file, or a regular file that
    // is also the runner's standard output; links into /proc/self/fd resolve, in the runner, to
    // its own streams.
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
             // The byte makes the file exist to be linked; Start later opens it with O_TRUNC as
             // the runner's stdout, so the check below allows either content.
             std::ofstream(stdoutFile).put('x');
             fs::create_hard_link(stdoutFile, path);
         }},
    };
    struct Use {
        const char* name;
        std::vector<std::string> args;
        fs::path target;  // where the runner would write
    };
    const std::string job6 = "seed6_K0.2_T0.5_S-0.5";
    // Each use names its option and the file the runner would write: the last frame, sweep 2, of a
    // single run, and job 6's image or first frame in a scan of seeds 5 and 6.
    const std::vector<Use> uses = {
        {"image", {"--image", (work / "end.png").string()}, work / "end.png"},
        {"scan image", {"--seed", "5,6", "--image", (work / "end.png").string()}, work / ("end-" + job6 + ".png")},
        {"snapshot", {"--frames", (work / "f").string()}, work / "f" / "sweep-000002.png"},
        {"scan snapshot", {"--seed", "5,6", "--frames", (work / "f").string()}, work / "f" / job6 / "sweep-000000.png"},
    };
    for (const Use& use : uses) {
        for (const Hostile& node : hostile) {
            SCOPED_TRACE(std::string(use.name) + " at a " + node.name);
            // A fresh work folder for each pairing, so nothing from the run before is mistaken for
            // this one's.
            fs::remove_all(work);
            fs::create_directories(use.target.parent_path());
            node.make(use.target, dir / "stdout0");
            const NodeState before = StateOf(use.target);
            std::vector<std::string> args = {"--sweeps", "2"};
            args.insert(args.end(), use.args.begin(), use.args.end());
            // With a limit, so a runner that opens a FIFO and blocks on it is killed instead of
            // hanging the test.
            const Result run = Wait(Start(args), 0, Promptly);
            // Status 2 naming the target: the runner refuses at the start rather than write into
            // or replace the node.
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find(use.target.string()), std::string::npos) << run.err;
            EXPECT_TRUE(run.out.empty() || run.out == "x") << run.out;
            // Same inode and type: the node was neither renamed over nor turned into something
            // else.
            EXPECT_EQ(StateOf(use.target), before) << "replaced";
            // No temporary is left behind after the refusal.
            EXPECT_EQ(Leftovers(work), std::vector<std::string>{});
        }
        // A regular file there is replaced.
        fs::remove_all(work);
        // A regular file at the same place is the only thing replaced, so this run succeeds and
        // the old bytes are gone.
        fs::create_directories(use.target.parent_path());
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
    // The table that must arrive wherever the output is written in place.
    const std::string table = Table({"--sweeps", "2"});
    struct Case {
        const char* name;
        std::function<void(const fs::path& path)> make;
        int status;
        const char* said;  // what stderr must hold, "" for nothing
    };
    // Device nodes and a FIFO are written in place and kept; a full device fails with status 1
    // once written; directories and links to anything but a device are refused with status 2.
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
        // Opening a FIFO for writing blocks until a reader exists, so the test opens the reading
        // end first, non-blocking, and reads the table from it after the run.
        const bool fifo = S_ISFIFO(before.mode);
        const int reader = fifo ? open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        const Result run = Wait(Start({"--sweeps", "2", "--output", target.string()}), 0, Promptly);
        // A runner stuck on the FIFO would be killed at the limit and flagged here.
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (c.status == 2) {
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        }
        // The node is the same in kind and identity, whatever went through it.
        EXPECT_EQ(StateOf(target), before) << "replaced";
        // No temporary or record beside it: even a run that succeeds leaves no t.csv.json next to
        // a node that is not a regular file.
        EXPECT_EQ(Files(work), std::vector<std::string>{"t.csv"}) << "a file was made beside it";
        if (fifo) {
            // The runner has ended, so all it wrote waits in the pipe; ReadAll stops once the pipe
            // is empty with no writer left.
            EXPECT_EQ(ReadAll(reader), table);
            close(reader);
        }
    }
    // Neither the file the link led to nor the missing target was touched through the links.
    EXPECT_EQ(ReadFile(nodes / "file"), "kept");
    EXPECT_FALSE(fs::exists(nodes / "absent"));
}

TEST_F(Headless, WhatLiesAtThePartialNameIsReplacedNeverFollowed)
{
    const std::string table = Table({"--sweeps", "2"});
    const fs::path victim = dir / "victim";
    const fs::path absent = dir / "absent";
    struct Case {
        const char* name;
        std::function<void(const fs::path& partial)> make;
    };
    // Everything a stale or planted .partial might be; each time the run must replace the name
    // itself, never write through it or wait on it.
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
        // Rewritten for each case, so a write through a link in an earlier case could not hide.
        std::ofstream(victim) << "precious";
        c.make(work / "t.csv.partial");
        const Result run = Wait(Start({"--sweeps", "2", "--output", (work / "t.csv").string()}), 0, Promptly);
        // Opening the FIFO for writing would block with no reader; a run that did would be killed
        // at the limit.
        EXPECT_FALSE(run.timedOut) << "it waited on the partial table";
        EXPECT_EQ(run.status, 0) << run.err;
        // Only the table and its record: nothing is left at the .partial name.
        EXPECT_EQ(Files(work), (std::vector<std::string>{"t.csv", "t.csv.json"}));
        // symlink_status looks at t.csv itself, so a link left in its place would fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / "t.csv")));
        EXPECT_EQ(ReadFile(work / "t.csv"), table);
        EXPECT_EQ(ReadFile(victim), "precious");
        EXPECT_FALSE(fs::exists(absent));
    }

    // A folder there is refused and left as it is.
    fs::remove_all(work);
    // A folder at the .partial name cannot be replaced by a file, so the run refuses with status 2
    // and leaves it.
    fs::create_directories(work / "t.csv.partial");
    const Result run = RunHeadless({"--sweeps", "2", "--output", (work / "t.csv").string()});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(fs::is_directory(work / "t.csv.partial"));
    EXPECT_EQ(Files(work), std::vector<std::string>{"t.csv.partial"});
}

// Whether `pid` has not ended yet; it is left to be waited for.
bool StillRuns(pid_t pid)
{
    // WNOWAIT leaves an ended child waitable, so Wait can still reap it and read its status; with
    // WNOHANG, si_pid stays 0 while the child has not changed state.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The complete lines of `text`.
std::vector<std::string> WholeLines(const std::string& text) { return Lines(text.substr(0, text.rfind('\n') + 1)); }

TEST_F(Headless, TwoRunsNeverWriteOneTable)
{
    const fs::path table = work / "t.csv";
    const fs::path partial = work / "t.csv.partial";
    // Seed 7, so its rows start with 7, unlike the long runs' 2593, and a mix of both in one file
    // shows.
    const std::vector<std::string> shortRun = {"--sweeps", "3", "--seed", "7"};
    std::vector<std::string> second = shortRun;
    second.insert(second.end(), {"--output", table.string()});
    // The table the second run must write alone, taken from a run's standard output.
    const std::string expected = Table(shortRun);
    // A long run of the window's seed, writing a row every sweep.
    const auto startLong = [&](int n) {
        const pid_t pid = Start({"--sweeps", "500000", "--every", "1", "--output", table.string()}, n);
        const auto deadline = std::chrono::steady_clock::now() + Promptly;
        while (SizeOf(partial) < 2000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pid;
    };
    // Every complete row in the .partial must be the long run's: the waiting run wrote nothing
    // into it.
    const auto onlyTheLongRunsRows = [&] {
        const std::vector<std::string> rows = WholeLines(ReadFile(partial));
        ASSERT_GT(rows.size(), 2u);
        EXPECT_EQ(rows[0], Header);
        for (std::size_t i = 1; i < rows.size(); ++i)
            ASSERT_TRUE(rows[i].starts_with("2593,")) << "row " << i << ": " << rows[i].substr(0, 80);
    };

    // The second run waits while the first writes, and once that one has
    // ended it writes the table alone.
    const pid_t first = startLong(1);
    // Same output path, so it must wait for the first run to give the table up.
    const pid_t waiting = Start(second, 2);
    // Two seconds in which the second run would do harm, were it not waiting.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(StillRuns(waiting)) << "it did not wait";
    onlyTheLongRunsRows();
    kill(first, SIGTERM);
    // A stopped run ends by SIGTERM itself.
    EXPECT_EQ(Wait(first, 1, Promptly).signal, SIGTERM);
    const Result after = Wait(waiting, 2, Promptly);
    EXPECT_EQ(after.status, 0) << after.err;
    const std::string written = ReadFile(table);
    // EXPECT_TRUE rather than EXPECT_EQ keeps long files out of the failure message; the sizes are
    // shown instead.
    EXPECT_TRUE(written == expected) << "the table holds " << written.size() << " bytes, not " << expected.size();
    EXPECT_EQ(Files(work), (std::vector<std::string>{"t.csv", "t.csv.json"}));

    // A run still writing after the wait is left alone: the second one gives
    // up with one line.
    const pid_t third = startLong(3);
    const auto started = std::chrono::steady_clock::now();
    // This one must give up, after at least 30 seconds by the check below, since the third run
    // keeps writing throughout.
    const Result late = Wait(Start(second, 4), 4, Promptly);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(late.status, 1) << late.err;
    EXPECT_EQ(Lines(late.err).size(), 1u) << late.err;
    EXPECT_NE(late.err.find(partial.string()), std::string::npos) << late.err;
    EXPECT_GE(waited, std::chrono::seconds(30));
    EXPECT_TRUE(StillRuns(third));
    onlyTheLongRunsRows();
    kill(third, SIGTERM);
    EXPECT_EQ(Wait(third, 3, Promptly).signal, SIGTERM);
    // The third run, ended by a signal, leaves no table, not even the one the second run committed
    // before.
    EXPECT_FALSE(fs::exists(table));
}

TEST_F(Headless, ARunThatFailsLeavesNoOlderTable)
{
    const fs::path table = work / "t.csv";
    // Caps every file the runner writes at 8192 bytes; with SIGXFSZ ignored a write past the cap
    // fails with EFBIG instead of ending the runner.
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
    // A stop signal and a kill once rows are out, and a disk that fills up by itself; the statuses
    // are 128 plus the signal, or 1 for the failed write.
    for (const Case& c : {Case{"stopped", SIGTERM, {}, 128 + SIGTERM}, Case{"killed", SIGKILL, {}, 128 + SIGKILL},
                          Case{"a full disk", 0, smallFiles, 1}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directory(work);
        // An older table, its record and a metadata file are put in place first; the failed run
        // must leave none of them behind.
        std::ofstream(table) << Header << "\n";
        std::ofstream(table.string() + ".json") << "{}\n";
        std::ofstream(work / "m.json") << "{}\n";
        const pid_t pid = Start({"--sweeps", "500000", "--every", "1", "--output", table.string(), "--metadata",
                                 (work / "m.json").string()},
                                0, c.setup);
        const auto deadline = std::chrono::steady_clock::now() + Promptly;
        // In the signal cases the signal waits until the .partial holds 2000 bytes; the full-disk
        // case runs until its write fails.
        while (c.signal != 0 && SizeOf(table.string() + ".partial") < 2000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (c.signal != 0)
            kill(pid, c.signal);
        const Result run = Wait(pid, 0, Promptly);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_FALSE(fs::exists(table));
        EXPECT_FALSE(fs::exists(table.string() + ".json"));
        // A run ended by SIGKILL cannot take the metadata file away, so it is not checked then.
        if (c.signal != SIGKILL) {
            EXPECT_FALSE(fs::exists(work / "m.json")) << "a record of a failed run";
        }
    }
}

TEST_F(Headless, ShardsOfTheLargestCountsHoldTheirJobs)
{
    // Shard I of N holds jobs [J * I / N, J * (I + 1) / N) of J.
    struct Case {
        const char* shard;
        const char* seed;  // of the job it holds, nullptr for none
    };
    // J = 3 and N = 2^63 - 1. At I = 3074457345618258601, 3I / N = 0 and 3(I + 1) = N - 1, so the
    // shard is empty; at I + 1, 3(I + 2) = N + 2, so it holds job 0, seed 1. Those products pass
    // the signed 64-bit range.
    for (const Case& c : {Case{"0/9223372036854775807", nullptr}, Case{"3074457345618258601/9223372036854775807", nullptr},
                          Case{"3074457345618258602/9223372036854775807", "1"},
                          Case{"6148914691236517203/9223372036854775807", nullptr},
                          Case{"6148914691236517204/9223372036854775807", "2"},
                          Case{"9223372036854775805/9223372036854775807", nullptr},
                          Case{"9223372036854775806/9223372036854775807", "3"}}) {
        SCOPED_TRACE(c.shard);
        // A shard with no job prints the header alone.
        const std::string expected = c.seed != nullptr ? Table({"--sweeps", "1", "--seed", c.seed}) : Header + "\n";
        EXPECT_EQ(Table({"--sweeps", "1", "--seed", "1-3", "--shard", c.shard}), expected);
    }
}

TEST_F(Headless, OutputNamesAreCheckedBeforeAnyJobAndKeptByteForByte)
{
    // The longest name the folder takes is written, one longer refused at once.
    const std::string longest = std::string(251, 'a') + ".png";
    // 255 bytes, 251 a and .png, is written.
    EXPECT_FALSE(Table({"--sweeps", "1", "--image", (work / longest).string()}).empty());
    EXPECT_TRUE(fs::exists(work / longest));
    fs::remove(work / longest);
    // One byte more, 256, is refused with the system's own reason and status 2, before any sweep.
    const Result tooLong = RunHeadless({"--sweeps", "1", "--image", (work / ("b" + longest)).string()});
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_EQ(tooLong.out, "");
    EXPECT_NE(tooLong.err.find("File name too long"), std::string::npos) << tooLong.err;

    // A scan whose first image name fits but whose last does not is refused
    // before any job runs.
    const std::string first = "-seed1_K0.2_T0.5_S-0.5.png";
    const std::string last = "-seed2147483646_K0.12345678901234568_T0.5_S-0.5.png";
    // The stem makes stem + last 256 bytes, one too many, while stem + first is shorter and fits;
    // the message must name the long one.
    const std::string stem(256 - last.size(), 'c');
    const Result scan = RunHeadless({"--sweeps", "1", "--seed", "1,2147483646", "--K", "0.2,0.12345678901234568",
                                     "--image", (work / (stem + ".png")).string()});
    EXPECT_EQ(scan.status, 2) << scan.err;
    EXPECT_EQ(scan.out, "");
    EXPECT_NE(scan.err.find(stem + last), std::string::npos) << scan.err;
    // Nothing was made for the refused scan.
    EXPECT_EQ(Files(work), std::vector<std::string>{});

    // Names that are not UTF-8 are used as given.
    const std::string image = "\xff.png";
    const std::string frames = "d\xfe";
    const std::string table = "t\xfd.csv";
    const Result odd = RunHeadless({"--sweeps", "0", "--image", (work / image).string(), "--frames",
                                    (work / frames).string(), "--output", (work / table).string()});
    EXPECT_EQ(odd.status, 0) << odd.err;
    // std::string compares bytes as unsigned, so the \xff image name sorts after the t names.
    EXPECT_EQ(Files(work), (std::vector<std::string>{frames, table, table + ".json", image}));
    EXPECT_EQ(Files(work / frames), std::vector<std::string>{"sweep-000000.png"});

    // The table may go into the folder the run makes for its frames.
    const fs::path inFrames = work / "g" / "t.csv";
    // The folder g exists only once the run makes it for the frames, yet a table path inside it is
    // accepted.
    const Result withFrames = RunHeadless({"--sweeps", "1", "--frames", (work / "g").string(), "--output", inFrames.string()});
    EXPECT_EQ(withFrames.status, 0) << withFrames.err;
    EXPECT_EQ(ReadFile(inFrames), Table({"--sweeps", "1"}));
    // Frames of sweeps 0 and 1, the last, next to the table and its record.
    EXPECT_EQ(Files(work / "g"),
              (std::vector<std::string>{"sweep-000000.png", "sweep-000001.png", "t.csv", "t.csv.json"}));
}

TEST_F(Headless, FoldersThatCannotBeWrittenAreRefusedBeforeAnyJob)
{
    // As root every folder is writable, so the runner then runs as nobody.
    const bool root = geteuid() == 0;
    // dir must let others pass through, so that nobody can reach work when the runner drops to
    // that user.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const fs::path locked = work / "locked";
    fs::create_directory(locked);
    // Read and search only, for owner and others: nothing can be created inside, whoever the
    // runner runs as.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    // Group first, since a process that has given up root can no longer change its group; 125
    // marks a failure here, apart from 126 and 127.
    const ChildSetup asNobody = [root] {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
    };
    for (const std::vector<std::string>& output :
         {std::vector<std::string>{"--image", (locked / "end.png").string()},
          {"--frames", (locked / "frames").string()},
          {"--output", (locked / "table.csv").string()}}) {
        // A run far too long for the test: the refusal must come before the first sweep, or the
        // limit kills it.
        std::vector<std::string> args = {"--sweeps", "100000"};
        args.insert(args.end(), output.begin(), output.end());
        SCOPED_TRACE(Joined(args));
        const Result run = Wait(Start(args, 0, asNobody), 0, Promptly);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
        // Not even a temporary was made in the locked folder.
        EXPECT_EQ(Files(locked), std::vector<std::string>{});
    }
}

TEST_F(Headless, ClosedStandardStreamsAreOpenedOnDevNull)
{
    for (const bool scan : {false, true}) {
        // The reference run writes its images under dir/reference; args[3], the image path, is
        // then pointed into work.
        std::vector<std::string> args = {"--sweeps", "1", "--image", (dir / "reference" / "end.png").string()};
        if (scan)
            args.insert(args.end(), {"--seed", "5,6"});
        fs::remove_all(dir / "reference");
        fs::create_directories(dir / "reference");
        const std::string rows = Table(args);
        const std::vector<std::string> images = Files(dir / "reference");
        args[3] = (work / "end.png").string();
        // Standard output closed, standard error closed, or all three standard streams.
        for (const std::vector<int>& closed : {std::vector<int>{1}, {2}, {0, 1, 2}}) {
            SCOPED_TRACE(Joined(args) + "with " + std::to_string(closed.size()) + " closed");
            fs::remove_all(work);
            fs::create_directory(work);
            const Result run = Wait(Start(args, 0, [&closed] {
                for (const int fd : closed)
                    close(fd);
            }), 0, Promptly);
            EXPECT_EQ(run.status, 0);
            // Only with stdout open is there a table to compare.
            if (closed.size() == 1 && closed[0] == 2) {
                EXPECT_EQ(run.out, rows);
            }
            // Same image names and bytes as the run with its streams open: a closed stream does
            // not change what is written.
            ASSERT_EQ(Files(work), images);
            for (const std::string& image : images)
                EXPECT_TRUE(ReadFile(work / image) == ReadFile(dir / "reference" / image)) << image << " differs";
        }
    }
}

// The rows of `run` are whole and the same as the first ones of `table`.
void ExpectWholeRowsOf(const std::string& out, const std::string& table)
{
    // A row cut by the signal would leave text after the last newline; an empty output counts as
    // whole.
    EXPECT_TRUE(out.empty() || out.ends_with("\n")) << "a row is cut: " << out.substr(out.rfind('\n') + 1);
    // The runner's rows must be a prefix of a full run's table.
    EXPECT_TRUE(table.starts_with(out)) << "the rows differ from the run's";
}

TEST_F(Headless, StopSignalEndsASingleRunAndIsRaisedAgain)
{
    // Rows every sweep so stdout grows fast; image and frames check that an interrupted run
    // commits no image and leaves no temporary.
    const pid_t pid = Start({"--sweeps", "500000", "--every", "1", "--image", (work / "end.png").string(),
                             "--frames", (work / "frames").string(), "--frame-every", "7"});
    const auto deadline = std::chrono::steady_clock::now() + Promptly;
    // Waits for 2000 bytes of rows, so the signal lands mid-run.
    while (SizeOf(dir / "stdout0") < 2000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGTERM);
    const Result run = Wait(pid, 0, Promptly);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, SIGTERM) << "status " << run.status << "\n" << run.err;
    EXPECT_NE(run.err.find("interrupted after"), std::string::npos) << run.err;
    const auto rows = Lines(run.out).size();
    ASSERT_GT(rows, 2u);
    // Lines counts the header, so rows - 1 sweeps give one row more than the interrupted run
    // printed, and that table must start with its rows.
    ExpectWholeRowsOf(run.out, Table({"--sweeps", std::to_string(rows - 1), "--every", "1"}));
    // No end image for a run that did not reach its end.
    EXPECT_FALSE(fs::exists(work / "end.png"));
    EXPECT_EQ(Leftovers(work), std::vector<std::string>{});
}

TEST_F(Headless, StopSignalEndsTheRunWhileStdoutIsAFullPipe)
{
    const std::vector<std::string> single = {"--sweeps", "500000", "--every", "1"};
    // Three short jobs on one worker, so rows keep coming into the pipe.
    const std::vector<std::string> scan = {"--sweeps", "200", "--every", "1", "--seed", "1-3", "--jobs", "1"};
    for (const auto& args : {single, scan}) {
        SCOPED_TRACE(Joined(args));
        Pipe pipe;
        ASSERT_GE(pipe.write, 0);
        // Two pages: the header and one piece of rows fill it.
        ASSERT_GT(fcntl(pipe.write, F_SETPIPE_SZ, 8192), 0);
        const int out = pipe.write;
        const pid_t pid = Start(args, 0, [out] { dup2(out, STDOUT_FILENO); });
        // The runner now holds the only write end, so the reader sees end of file once it ends.
        Pipe::Close(pipe.write);
        int held = 0;
        const auto deadline = std::chrono::steady_clock::now() + Promptly;
        // FIONREAD gives the bytes waiting in the pipe; more than the header and its newline means
        // a row has come.
        while ((ioctl(pipe.read, FIONREAD, &held) != 0 || held <= static_cast<int>(Header.size() + 1)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(held, static_cast<int>(Header.size() + 1)) << "no rows";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the runner is waiting on it
        // The runner is blocked on a full pipe when the signal comes, and must still end.
        kill(pid, SIGINT);
        const Result run = Wait(pid, 0, Promptly);
        EXPECT_FALSE(run.timedOut) << "still waiting on the pipe";
        EXPECT_EQ(run.signal, SIGINT) << "status " << run.status << "\n" << run.err;
        // Drains the pipe after the runner has ended; with no writer left, read reaches end of
        // file.
        const std::string rows = ReadAll(pipe.read);
        std::vector<std::string> whole = args;
        // For the single run, as many sweeps as lines read, header included, give a table that
        // must start with the rows read.
        if (args == single)
            whole = {"--sweeps", std::to_string(Lines(rows).size()), "--every", "1"};
        ExpectWholeRowsOf(rows, Table(whole));
    }
}

TEST_F(Headless, StopSignalWhileTheImageIsWrittenCommitsNoImage)
{
    // The runner is held at its first write into the image's temporary file
    // and then stopped; a hold that came too late (the image is there
    // already) is tried again.
    const fs::path png = work / "end.png";
    int caught = 0;
    for (int attempt = 0; attempt < 20 && caught == 0; ++attempt) {
        fs::remove_all(work);
        fs::create_directory(work);
        // IN_MODIFY on the folder reports a write to any file in it, here the image's temporary
        // file.
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, work.c_str(), IN_MODIFY), 0);
        const pid_t pid = Start({"--sweeps", "0", "--image", png.string()});
        pollfd event{watch, POLLIN, 0};
        // Waits at most Promptly for the first write; the runner is stopped right after it, mostly
        // while still writing.
        const bool written =
            poll(&event, 1, static_cast<int>(std::chrono::milliseconds(Promptly).count())) == 1;
        kill(pid, SIGSTOP);
        close(watch);
        ASSERT_TRUE(written) << "the image was never written";
        // The image already has its name, so the hold came after the commit: this run is let
        // finish and the loop tries again.
        if (fs::exists(png)) {
            kill(pid, SIGCONT);
            Wait(pid);
            continue;
        }
        ++caught;
        // SIGINT stays pending while the runner is stopped and is handled once SIGCONT lets it
        // run.
        kill(pid, SIGINT);
        kill(pid, SIGCONT);
        const Result run = Wait(pid, 0, Promptly);
        EXPECT_EQ(run.signal, SIGINT) << "status " << run.status << "\n" << run.err;
        EXPECT_FALSE(fs::exists(png));
        EXPECT_EQ(Leftovers(work), std::vector<std::string>{});
    }
    // The loop ends on the first caught attempt, so exactly one is expected.
    EXPECT_EQ(caught, 1) << "never held while the image was written";
}

TEST_F(Headless, SecondSignalEndsTheProcessAtOnce)
{
    // Both signals wait while the runner is held; the first one handled
    // must leave the second nothing to do but end the process.
    for (const bool scan : {false, true}) {
        // Rows only every 100000 sweeps, so the first row, at sweep 0, shows the run has started
        // and no row is due when the signals come.
        std::vector<std::string> args = {"--sweeps", "500000", "--every", "100000"};
        if (scan)
            args.insert(args.end(), {"--seed", "1-2", "--jobs", "2"});
        SCOPED_TRACE(Joined(args));
        const pid_t pid = Start(args);
        // A scan must have both workers before the signals; a single run has none and returns at
        // once.
        const std::vector<pid_t> workers = WaitForChildren(pid, scan ? 2 : 0);
        const auto deadline = std::chrono::steady_clock::now() + Promptly;
        while (SizeOf(dir / "stdout0") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // SIGSTOP holds the runner so that SIGINT and SIGTERM are both pending when SIGCONT lets
        // it go.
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
        const char* woundDown = scan ? "interrupted; the rows" : "interrupted after";
        EXPECT_EQ(run.err.find(woundDown), std::string::npos) << "it wound down first: " << run.err;
        // The workers end too, by the signal their parent's death sends.
        for (const pid_t worker : workers) {
            const std::string stat = "/proc/" + std::to_string(worker) + "/stat";
            const auto end = std::chrono::steady_clock::now() + Promptly;
            // In /proc/<pid>/stat the state follows the command's closing parenthesis; ") Z" marks
            // a zombie, a worker that has ended but is not yet reaped.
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
    ASSERT_EQ(mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    enum class Stdout { Full, ClosedPipe, PipeClosedAfterHeader };
    struct Case {
        Stdout out;
        bool scan;
        const char* reason;
    };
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
        // out is the pipe's write end unless the device replaces it; for ClosedPipe the reader is
        // closed before the runner starts, so its first write fails.
        int out = pipe.write;
        if (c.out == Stdout::Full)
            out = open((dir / "full").c_str(), O_WRONLY | O_CLOEXEC);
        else if (c.out == Stdout::ClosedPipe)
            Pipe::Close(pipe.read);
        const pid_t pid = Start(args, 0, [out] {
            dup2(out, STDOUT_FILENO);
            // With SIGPIPE ignored a write to a pipe without a reader fails with EPIPE, which the
            // runner must report, rather than ending it.
            signal(SIGPIPE, SIG_IGN);
        });
        if (c.out == Stdout::Full)
            close(out);
        // The test's write end is closed so the runner holds the only one; once the read end is
        // closed, no reader is left anywhere.
        Pipe::Close(pipe.write);
        if (c.out == Stdout::PipeClosedAfterHeader) {
            // Reads exactly the header and its newline, then closes the reader, with no row due
            // for 100000 sweeps, so the run must notice otherwise.
            std::string header(Header.size() + 1, '\0');
            EXPECT_EQ(read(pipe.read, header.data(), header.size()), static_cast<ssize_t>(header.size()));
            Pipe::Close(pipe.read);
        }
        const Result run = Wait(pid, 0, Promptly);
        EXPECT_FALSE(run.timedOut) << "the run went on";
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // No image either: the run failed before its end.
        EXPECT_EQ(Files(work), std::vector<std::string>{});
    }
}

TEST_F(Headless, MessagesStayOneLineAndNameTheCause)
{
    const std::string blocker = (work / "plain-file").string();
    std::ofstream(blocker) << "not a folder";
    // A picture of the wrong size for one of the sides it is paired with.
    WriteTestPng(blocker + ".png", 64, PNG_COLOR_TYPE_GRAY, 1, false, [](int, int) { return 0; });
    // Arguments holding a newline, a carriage return, an escape sequence and DEL; the message must
    // stay one line, hold none of these bytes and show them as \x escapes.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--sweeps", "1", "--K", "0.1\n0.2"},
          {"--sweeps", "1", "--bogus\r\x1b[2J"},
          {"--sweeps", "1", "--image", (work / "a\nb.jpg").string()},
          {"--sweeps", "1", "--frames", blocker + "/\x7f\n"}}) {
        SCOPED_TRACE(Joined(args));
        const Result run = RunHeadless(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.find_first_of("\r\x1b\x7f"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("\\x"), std::string::npos) << run.err;
    }

    // A picture that cannot be written is refused with the reason.
    const ChildSetup smallFiles = [] {
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    };
    for (const bool scan : {false, true}) {
        fs::remove_all(work);
        fs::create_directory(work);
        std::vector<std::string> args = {"--sweeps", "0", "--image", (work / "end.png").string()};
        if (scan)
            args.insert(args.end(), {"--seed", "1,2"});
        SCOPED_TRACE(Joined(args));
        // With the 8192-byte cap the image cannot be written; the message must give the system's
        // reason, not libpng's wording.
        const Result run = Wait(Start(args, 0, smallFiles), 0, Promptly);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot write image"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("libpng"), std::string::npos) << run.err;
        // No partial image or temporary is left.
        EXPECT_EQ(Files(work), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Lattice sizes and starts

// A picture of a side x side lattice written with libpng's own calls, in any
// colour type, bit depth and interlacing, from a pixel rule: 0 black, 1
// white, 2 a grey, 3 a white that is not opaque.
void WriteTestPng(const fs::path& path, int side, int colourType, int depth, bool interlaced,
                  const std::function<int(int x, int y)>& pixel)
{
    // ASSERT in a void function returns from it on failure; the caller then fails on the missing
    // file.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    const auto width = static_cast<png_uint_32>(side);
    // Width and height are both side: every picture is square.
    png_set_IHDR(png, info, width, width, depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette entries in the pixel rule's order: black, white, grey, and a white whose tRNS alpha
    // of 100 makes it not opaque.
    png_color palette[4] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {255, 255, 255}};
    png_byte alphas[4] = {255, 255, 255, 100};
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 4);
        png_set_tRNS(png, info, alphas, 4, nullptr);
    }
    png_write_info(png, info);
    // Samples a pixel by colour type: grey and palette 1, grey with alpha 2, RGB 3, RGBA 4.
    const int channels = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE ? 1
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA                              ? 2
                         : colourType == PNG_COLOR_TYPE_RGB                                     ? 3
                                                                                                : 4;
    const bool hasAlpha = channels == 2 || channels == 4;
    // The largest sample at this depth: 1 at depth 1, 3 at 2, 255 at 8, 65535 at 16; grey is half
    // of it rounded down and translucent alpha a third.
    const unsigned full = (1u << depth) - 1;
    // side * 8 bytes hold the widest case, 4 channels of 16 bits, with 8 bytes spare; zero-filled
    // rows let the packing below OR samples in.
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(side),
                                            std::vector<png_byte>(static_cast<std::size_t>(side) * 8 + 8));
    for (int y = 0; y < side; ++y) {
        std::vector<unsigned> samples;
        for (int x = 0; x < side; ++x) {
            const int p = pixel(x, y);
            if (colourType == PNG_COLOR_TYPE_PALETTE) {
                samples.push_back(static_cast<unsigned>(p));
                continue;
            }
            // 0 is black, 2 grey and 1 or 3 full white; at depth 8 grey is 127 and at depth 2 it
            // is 1.
            const unsigned level = p == 0 ? 0 : p == 2 ? full / 2 : full;
            for (int c = 0; c < channels - (hasAlpha ? 1 : 0); ++c)
                samples.push_back(level);
            if (hasAlpha)
                samples.push_back(p == 3 ? full / 3 : full);
        }
        png_byte* out = rows[static_cast<std::size_t>(y)].data();
        std::size_t bit = 0;
        for (const unsigned v : samples) {
            // 16-bit samples go big-endian, two bytes each, as PNG stores them.
            if (depth == 16) {
                out[bit / 8] = static_cast<png_byte>(v >> 8);
                out[bit / 8 + 1] = static_cast<png_byte>(v);
            } else {
                // Smaller depths pack from the high bits of each byte: at depth 2 the first sample
                // shifts left by 6, the next by 4, then 2 and 0.
                out[bit / 8] = static_cast<png_byte>(out[bit / 8] | v << (8 - depth - bit % 8));
            }
            bit += static_cast<std::size_t>(depth);
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    // png_write_image does the interlacing itself, so the same row pointers serve Adam7 pictures.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Every side and kind of start against the same run done here with the
// core: the rows of sweeps 0 to 3 and the final picture.
TEST_F(Headless, LatticeSizesAndStartsFollowTheCore)
{
    struct Case {
        int side;
        std::string init;
        std::function<int(int x, int y)> pattern;  // the start's lattice, or none
        double density = 0.5;
    };
    // A disc of radius r about (side / 2, side / 2); r = 1000 on 256 sites covers all of it, since
    // no site is more than 128 away in x or y.
    const auto droplet = [](int side, long long r) {
        return [side, r](int x, int y) {
            const long long dx = x - side / 2, dy = y - side / 2;
            return dx * dx + dy * dy <= r * r ? 1 : 0;
        };
    };
    // Sides from 8 to 601 with random, density, droplet and stripe starts, including empty and
    // full ones: density 0 and 1, and droplet 0, a single site.
    const std::vector<Case> cases = {
        {8, "random", {}},
        {13, "density:0.3", {}, 0.3},
        {8, "density:0", {}, 0.0},
        {64, "density:1", {}, 1.0},
        {64, "droplet:10", droplet(64, 10)},
        {97, "droplet:0", droplet(97, 0)},
        {201, "stripe:150", [](int x, int) { return x < 150 ? 1 : 0; }},
        {601, "stripe:2", [](int x, int) { return x < 2 ? 1 : 0; }},
        {256, "droplet:1000", droplet(256, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("--L " + std::to_string(c.side) + " --init " + c.init);
        const fs::path png = work / "end.png";
        const std::string table = Table({"--sweeps", "3", "--every", "1", "--L", std::to_string(c.side), "--init",
                                         c.init, "--seed", "11", "--T", "0.37", "--S", "-0.91", "--image",
                                         png.string()});
        std::vector<std::uint8_t> pattern;
        StartRule rule;
        // A start with a shape goes to the core as the pattern itself, x-major like the lattice; a
        // density start by its density; random keeps the default rule.
        if (c.pattern) {
            for (int x = 0; x < c.side; ++x)
                for (int y = 0; y < c.side; ++y)
                    pattern.push_back(static_cast<std::uint8_t>(c.pattern(x, y)));
            rule = {StartKind::Pattern, 0.5, pattern.data()};
        } else if (c.init != "random") {
            rule = {StartKind::Density, c.density, nullptr};
        }
        // The init field prints as typed, e.g. droplet:10.
        const std::string prefix = "11," + std::to_string(c.side) + "," + c.init + ",0.2,0.37,-0.91,";
        std::vector<std::string> expected = {Header};
        for (const std::string& row : RowsInProcess({11, 0.2, 0.37, -0.91}, prefix, 3, c.side, rule))
            expected.push_back(row);
        EXPECT_EQ(Lines(table), expected);
        ExpectImageMatchesLattice(png);
        // Removed, so the next case's image is written afresh.
        fs::remove(png);
    }
}

TEST_F(Headless, TheWindowsSideAndTheRandomStartGivenExplicitlyChangeNoByte)
{
    // A scan of two seeds, so images and frames are named per job.
    const std::vector<std::string> common = {"--sweeps", "4", "--every", "2", "--seed", "3,4"};
    std::vector<std::string> plain = common, explicitly = common;
    plain.insert(plain.end(), {"--image", (work / "a.png").string(), "--frames", (work / "a").string()});
    explicitly.insert(explicitly.end(), {"--L", "600", "--init", "random", "--image", (work / "b.png").string(),
                                         "--frames", (work / "b").string()});
    // Naming the default side and start changes neither the table nor, below, the names and bytes
    // of images and frames.
    EXPECT_EQ(Table(plain), Table(explicitly));
    for (const char* job : {"seed3_K0.2_T0.5_S-0.5", "seed4_K0.2_T0.5_S-0.5"}) {
        EXPECT_EQ(ReadFile(work / ("a-" + std::string(job) + ".png")),
                  ReadFile(work / ("b-" + std::string(job) + ".png")));
        EXPECT_EQ(Files(work / "a" / job), Files(work / "b" / job));
        for (const std::string& frame : Files(work / "a" / job))
            EXPECT_EQ(ReadFile(work / "a" / job / frame), ReadFile(work / "b" / job / frame)) << frame;
    }
}

// The final picture of one run is the start of the next, in whatever form a
// picture of pure black and white comes.
TEST_F(Headless, PicturesReadBackAsStarts)
{
    const fs::path end = work / "end.png";
    // A run ending at sweep 2 whose final picture becomes the next run's start.
    const std::string first =
        Table({"--sweeps", "2", "--L", "97", "--init", "density:0.4", "--image", end.string()});
    const std::string last = Lines(first).back();
    const std::string again = Table({"--sweeps", "0", "--L", "97", "--init", end.string()});
    ASSERT_EQ(Lines(again).size(), 2u);
    // The same lattice: ones, visible ones, interfaces and hash.
    EXPECT_EQ(Lines(again)[1].substr(Lines(again)[1].find(",0,") + 3), last.substr(last.find(",2,") + 3));

    // Pictures of a droplet of radius 5 in every colour type and depth.
    const auto disc = [](int x, int y) { return (x - 8) * (x - 8) + (y - 8) * (y - 8) <= 25 ? 1 : 0; };
    // droplet:5 on side 16 centres at 16 / 2 = 8, the same sites as disc's (8, 8) of radius 5.
    const std::string expected = Lines(Table({"--sweeps", "0", "--L", "16", "--init", "droplet:5"}))[1];
    struct Form {
        const char* name;
        int colourType, depth;
        bool interlaced;
    };
    const Form forms[] = {{"grey1", PNG_COLOR_TYPE_GRAY, 1, false},   {"grey2", PNG_COLOR_TYPE_GRAY, 2, true},
                          {"grey8", PNG_COLOR_TYPE_GRAY, 8, false},   {"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
                          {"ga8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true}, {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
                          {"rgba16", PNG_COLOR_TYPE_RGBA, 16, true},   {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const fs::path path = work / (std::string(form.name) + ".png");
        WriteTestPng(path, 16, form.colourType, form.depth, form.interlaced, disc);
        const auto rows = Lines(Table({"--sweeps", "0", "--L", "16", "--init", path.string()}));
        ASSERT_EQ(rows.size(), 2u);
        // Everything from the sweep field on, past the init field that differs between the runs.
        EXPECT_EQ(rows[1].substr(rows[1].find(",0,")),
                  expected.substr(expected.find(",0,")));
    }

    // Any other pixel is refused, naming the first in reading order.
    struct Bad {
        const char* name;
        int colourType, depth;
        std::function<int(int, int)> pixel;
        std::string named;
    };
    // The first bad pixel in reading order, row by row: (5, 3) in row 3 comes before (2, 9) in row
    // 9.
    const std::vector<Bad> bad = {
        {"grey", PNG_COLOR_TYPE_GRAY, 8, [](int x, int y) { return (x == 5 && y == 3) || (x == 2 && y == 9) ? 2 : 0; },
         "(5, 3)"},
        {"translucent", PNG_COLOR_TYPE_RGBA, 16, [](int x, int y) { return x == 0 && y == 4 ? 3 : 1; }, "(0, 4)"},
        {"palette grey", PNG_COLOR_TYPE_PALETTE, 2, [](int x, int y) { return y == 15 && x == 15 ? 2 : 1; },
         "(15, 15)"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const fs::path path = work / "bad.png";
        WriteTestPng(path, 16, b.colourType, b.depth, false, b.pixel);
        const Result run = RunHeadless({"--sweeps", "0", "--L", "16", "--init", path.string()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(b.named), std::string::npos) << run.err;
    }
}

TEST_F(Headless, LongRunsNameTheirFramesSoThatTheySort)
{
    // A million sweeps on 8 sites, rows at 0, 500000 and 1000000, and frames every 400000.
    const Result run = RunHeadless({"--sweeps", "1000000", "--every", "500000", "--L", "8", "--frames",
                                    (work / "f").string(), "--frame-every", "400000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = Lines(run.out);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].starts_with("2593,8,random,0.2,0.5,-0.5," + std::to_string(500000 * (i - 1)) + ","))
            << rows[i];
    // The last sweep has seven digits, so every frame name gets seven, keeping 0400000 before
    // 0800000 in a sort by name; runs of fewer sweeps get six.
    EXPECT_EQ(Files(work / "f"), (std::vector<std::string>{"sweep-0000000.png", "sweep-0400000.png",
                                                           "sweep-0800000.png"}));
}

TEST_F(Headless, SidesAndStartsAreTheOutermostAxesOfAScan)
{
    // Two sides, two starts, two seeds: eight jobs of two rows each.
    const std::string scan = Table({"--sweeps", "1", "--L", "8,600", "--init", "random,droplet:3", "--seed", "1,2",
                                    "--frames", (work / "fr").string()});
    std::vector<std::string> jobs;
    // Keeps each job's row of sweep 1, found as ",1," after the S field, and takes seed, L and
    // init from it.
    for (const std::string& row : Lines(scan))
        if (row != Header && row.find(",1,", row.find(",-0.5,")) != std::string::npos)
            jobs.push_back(row.substr(0, row.find(",0.2,")));
    // L outermost, then init, then seed innermost.
    EXPECT_EQ(jobs, (std::vector<std::string>{"1,8,random", "2,8,random", "1,8,droplet:3", "2,8,droplet:3",
                                              "1,600,random", "2,600,random", "1,600,droplet:3", "2,600,droplet:3"}))
        << scan;
    // Folder names gain _L8 and _initdroplet:3 only when the side or start is not the default;
    // sorted by name, L before i.
    EXPECT_EQ(Files(work / "fr"),
              (std::vector<std::string>{"seed1_K0.2_T0.5_S-0.5", "seed1_K0.2_T0.5_S-0.5_L8",
                                        "seed1_K0.2_T0.5_S-0.5_L8_initdroplet:3", "seed1_K0.2_T0.5_S-0.5_initdroplet:3",
                                        "seed2_K0.2_T0.5_S-0.5", "seed2_K0.2_T0.5_S-0.5_L8",
                                        "seed2_K0.2_T0.5_S-0.5_L8_initdroplet:3",
                                        "seed2_K0.2_T0.5_S-0.5_initdroplet:3"}));

    // A picture start is named by its file, without folder or extension.
    const fs::path start = work / "stripes.png";
    // Alternate columns of ones, a valid picture of pure black and white.
    WriteTestPng(start, 8, PNG_COLOR_TYPE_GRAY, 1, false, [](int x, int) { return x % 2; });
    Table({"--sweeps", "1", "--L", "8", "--init", start.string(), "--seed", "1,2", "--image",
           (work / "end.png").string()});
    for (const char* seed : {"1", "2"})
        EXPECT_TRUE(fs::is_regular_file(work / ("end-seed" + std::string(seed) + "_K0.2_T0.5_S-0.5_L8_initstripes.png")));
}

TEST_F(Headless, APathWithACommaOrAQuoteIsOneCsvField)
{
    const fs::path start = work / "a \"b\".png";
    WriteTestPng(start, 8, PNG_COLOR_TYPE_GRAY, 8, false, [](int x, int y) { return (x + y) % 3 == 0; });
    const auto rows = Lines(Table({"--sweeps", "0", "--L", "8", "--init", start.string()}));
    ASSERT_EQ(rows.size(), 2u);
    std::string quoted = start.string();
    // Doubles each quote, CSV fashion; i + 2 steps past the pair just made, so a "b".png becomes a
    // ""b"".png inside a quoted field.
    for (std::size_t i = quoted.find('"'); i != std::string::npos; i = quoted.find('"', i + 2))
        quoted.insert(i, 1, '"');
    EXPECT_TRUE(rows[1].starts_with("2593,8,\"" + quoted + "\",0.2,")) << rows[1];
}


// The fields of a CSV row without quoted fields.
std::vector<std::string> Fields(const std::string& row)
{
    // Splits on every comma, so it suits rows without quoted fields; getline drops an empty field
    // after a trailing comma.
    std::vector<std::string> fields;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

constexpr int SweepColumn = 6;
// Index of ones: seed, L, init, K, T, S and sweep come before it.
constexpr int OnesColumn = 7;

// Rows with --clusters against the core's run here, the domains found by a
// flood fill, the mean payoff from the ordered pairs of neighbours; one
// start is a picture whose domains wrap round the torus both ways.
TEST_F(Headless, MeanPayoffAndDomainsFollowTheCore)
{
    // Columns 0, 1, 10 and 11 and rows 0 and 11 meet across both seams; with (5, 5) alone that is
    // 48 + 16 + 1 = 65 ones on 144 sites.
    const auto wrapping = [](int x, int y) { return x < 2 || x > 9 || y == 0 || y == 11 || (x == 5 && y == 5); };
    const fs::path picture = work / "wrap.png";
    WriteTestPng(picture, 12, PNG_COLOR_TYPE_GRAY, 1, false, [&](int x, int y) { return wrapping(x, y) ? 1 : 0; });
    struct Case {
        int side;
        std::string init;
        std::function<bool(int, int)> pattern;
    };
    for (const Case& c : {Case{12, picture.string(), wrapping}, Case{8, "random", {}}, Case{13, "density:0.3", {}},
                          Case{64, "droplet:10", {}}}) {
        SCOPED_TRACE(c.init);
        const std::string table = Table({"--sweeps", "3", "--every", "1", "--clusters", "--L", std::to_string(c.side),
                                         "--init", c.init, "--seed", "11", "--T", "0.37", "--S", "-0.91"});
        std::vector<std::uint8_t> pattern;
        StartRule rule;
        if (c.pattern) {
            for (int x = 0; x < c.side; ++x)
                for (int y = 0; y < c.side; ++y)
                    pattern.push_back(c.pattern(x, y) ? 1 : 0);
            rule = {StartKind::Pattern, 0.5, pattern.data()};
        } else if (c.init == "density:0.3") {
            rule = {StartKind::Density, 0.3, nullptr};
        } else if (c.init != "random") {
            // The droplet drawn here centres at 32 = 64 / 2, the side of the one case with a
            // droplet.
            pattern.clear();
            for (int x = 0; x < c.side; ++x)
                for (int y = 0; y < c.side; ++y)
                    pattern.push_back((x - 32) * (x - 32) + (y - 32) * (y - 32) <= 100);
            rule = {StartKind::Pattern, 0.5, pattern.data()};
        }
        const std::string prefix = "11," + std::to_string(c.side) + "," + c.init + ",0.2,0.37,-0.91,";
        std::vector<std::string> expected = {ClustersHeader};
        for (const std::string& row : RowsInProcess({11, 0.2, 0.37, -0.91}, prefix, 3, c.side, rule, true))
            expected.push_back(row);
        EXPECT_EQ(Lines(table), expected);
    }
    // The picture's start: bands of ones across both seams, joined into one
    // domain of 64 sites, a lone one, and the 8 x 10 - 1 zeros between.
    const std::vector<std::string> first = Fields(Lines(Table({"--sweeps", "0", "--clusters", "--L", "12", "--init",
                                                               picture.string()}))[1]);
    // Fields 11 and 12 are the domain count and the largest domain.
    EXPECT_EQ(first[11], "3");
    // The largest is the 79 zeros, more than the 64 ones.
    EXPECT_EQ(first[12], "79");
}

// --until ends a job at its first sweep (after sweep 0) that meets the
// condition, found here in the rows of every sweep; a job that never meets
// it runs all its sweeps. On 8 x 8 sites at K = 0.2 some seeds reach a
// consensus within 120 sweeps.
TEST_F(Headless, UntilEndsAJobAtItsFirstConsensusOrMajority)
{
    // An --until value and the share of the 64 sites the larger strategy must hold.
    struct Until {
        const char* option;
        double fraction;
    };
    int reached = 0;
    int missed = 0;
    std::string scan = Header + "\n";
    for (const char* seed : {"1", "2", "3"}) {
        // Rows of every sweep; every[k + 1] is the row after k sweeps, as every[0] is the header.
        const std::vector<std::string> every = Lines(Table({"--L", "8", "--sweeps", "120", "--every", "1", "--seed", seed}));
        for (const Until until : {Until{"consensus", 1.0}, Until{"majority:1", 1.0}, Until{"majority:0.75", 0.75},
                                  Until{"majority:0.9", 0.9}}) {
            SCOPED_TRACE(std::string("seed ") + seed + " --until " + until.option);
            int end = 120;
            for (int sweep = 1; sweep <= 120; ++sweep) {
                const int ones = std::stoi(Fields(every[static_cast<std::size_t>(sweep + 1)])[OnesColumn]);
                // The first sweep from 1 where the larger side holds the share: majority:0.75
                // needs 48 of 64 sites, consensus all 64.
                if (std::max(ones, 64 - ones) >= until.fraction * 64) {
                    end = sweep;
                    break;
                }
            }
            // Counts whether each full-share condition was met within 120 sweeps, so an early end
            // and a full run are both covered.
            if (until.fraction == 1.0)
                (end < 120 ? reached : missed) += 1;
            std::string expected = Header + "\n";
            // Rows every 10 sweeps up to the end, plus the end itself: a job ending at 37 prints
            // 0, 10, 20, 30 and 37.
            for (int sweep = 0; sweep <= end; ++sweep)
                if (sweep % 10 == 0 || sweep == end)
                    expected += every[static_cast<std::size_t>(sweep + 1)] + "\n";
            const std::vector<std::string> args = {"--L", "8", "--sweeps", "120", "--every", "10", "--seed", seed,
                                                   "--until", until.option};
            EXPECT_EQ(Table(args), expected);
            if (std::string(until.option) == "consensus")
                scan += expected.substr(Header.size() + 1);
        }
    }
    EXPECT_GT(reached, 0);
    EXPECT_GT(missed, 0);
    // Jobs that end early in a scan, one after another in job order.
    EXPECT_EQ(Table({"--L", "8", "--sweeps", "120", "--every", "10", "--seed", "1-3", "--until", "consensus"}), scan);
}

// Rows at the sweeps floor(10^(k/N) + 0.5) worked out here, sweep 0 and the
// last; snapshots alike.
TEST_F(Headless, LogRowsAndFramesFallAtTheirSweeps)
{
    // Rows of every sweep for seed 4, from which the due ones are picked.
    const std::vector<std::string> every = Lines(Table({"--L", "8", "--sweeps", "150", "--every", "1", "--seed", "4"}));
    for (const int n : {1, 3, 10}) {
        SCOPED_TRACE("log:" + std::to_string(n));
        std::set<int> due = {0, 150};
        for (int k = 0;; ++k) {
            // log:3 gives 1, 2 (10^(1/3) = 2.15), 5 (4.64), 10, 22, 46 and 100, and 215 passes 150
            // and ends the loop; with 0 and 150 those are the rows expected.
            const double sweep = std::floor(std::pow(10.0, static_cast<double>(k) / n) + 0.5);
            if (sweep > 150)
                break;
            due.insert(static_cast<int>(sweep));
        }
        std::string expected = Header + "\n";
        for (const int sweep : due)
            expected += every[static_cast<std::size_t>(sweep + 1)] + "\n";
        EXPECT_EQ(Table({"--L", "8", "--sweeps", "150", "--every", "log:" + std::to_string(n), "--seed", "4"}),
                  expected);
    }
    // log:2 up to 40: 1, 3 (10^0.5), 10 and 32 (10^1.5), and sweep 0.
    Table({"--L", "8", "--sweeps", "40", "--frames", (work / "f").string(), "--frame-every", "log:2"});
    EXPECT_EQ(Files(work / "f"), (std::vector<std::string>{"sweep-000000.png", "sweep-000001.png", "sweep-000003.png",
                                                           "sweep-000010.png", "sweep-000032.png"}));
}

// Ranges give the jobs of the values typed out, and their values are the
// decimals themselves: 0.3:0.1:0.6 is 0.3, 0.4, 0.5 and 0.6 as printed.
TEST_F(Headless, RangesOfRealsAreTheDecimalsTypedOut)
{
    // The printed init, K, T and S fields across both tables.
    std::set<std::string> ks, ts, ss, inits;
    const auto collect = [&](const std::string& table) {
        for (const std::string& row : Lines(table)) {
            if (row == Header)
                continue;
            const std::vector<std::string> fields = Fields(row);
            inits.insert(fields[2]);
            ks.insert(fields[3]);
            ts.insert(fields[4]);
            ss.insert(fields[5]);
        }
    };
    // 0.3:0.1:0.6 steps by adding 0.1, 0.1:*2:1 by doubling while not past 1: 0.1, 0.2, 0.4 and
    // 0.8.
    const std::string ranged = Table({"--sweeps", "1", "--L", "8", "--T", "0.3:0.1:0.6", "--K", "0.1:*2:1"});
    EXPECT_EQ(ranged, Table({"--sweeps", "1", "--L", "8", "--T", "0.3,0.4,0.5,0.6", "--K", "0.1,0.2,0.4,0.8"}));
    // Four T by four K jobs of two rows each, sweeps 0 and 1, plus the header: 33 lines.
    EXPECT_EQ(Lines(ranged).size(), 1 + 2 * 4 * 4u);
    collect(ranged);
    const std::string starts = Table({"--sweeps", "1", "--L", "8", "--S", "-0.5:0.25:0", "--init", "density:0.1:0.2:0.5"});
    EXPECT_EQ(starts, Table({"--sweeps", "1", "--L", "8", "--S", "-0.5,-0.25,0", "--init",
                             "density:0.1,density:0.3,density:0.5"}));
    collect(starts);
    // The fields print as the decimals typed, not the rounded binary values repeated addition
    // would reach.
    EXPECT_EQ(ts, (std::set<std::string>{"0.3", "0.4", "0.5", "0.6"}));
    EXPECT_EQ(ks, (std::set<std::string>{"0.1", "0.2", "0.4", "0.8"}));
    EXPECT_EQ(ss, (std::set<std::string>{"-0.5", "-0.25", "0"}));
    EXPECT_EQ(inits, (std::set<std::string>{"random", "density:0.1", "density:0.3", "density:0.5"}));
}

// The output of a program run here with /bin/sh, and its exit status.
std::string Output(const std::string& command, int* status = nullptr)
{
    // popen runs the command through /bin/sh; if it cannot start, the text is empty and status
    // untouched.
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    // pclose gives the wait status; a shell ended by a signal reports -1.
    const int ended = pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return text;
}

std::string ShellQuoted(const std::string& text)
{
    // Single quotes keep every byte literal in sh; a quote inside closes them, adds an escaped
    // quote and opens again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Python's JSON reader checks the record and lists its fields, strings as
// JSON with only ASCII in them, times as seconds since 1970.
std::vector<std::string> RecordFields(const fs::path& record)
{
    // Asserts the record's keys in order, then prints eleven lines: program, version, source,
    // command as JSON with non-ASCII escaped, the two times in seconds, host, jobs, shard, the
    // column names joined by commas, and whether each column has a description over 5 characters.
    const std::string script =
        "import json, sys, datetime\n"
        "r = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "assert list(r) == ['program', 'version', 'source', 'command', 'started', 'finished', 'host', 'jobs', "
        "'shard', 'columns'], list(r)\n"
        "t = lambda s: int(datetime.datetime.strptime(s, '%Y-%m-%dT%H:%M:%SZ').replace("
        "tzinfo=datetime.timezone.utc).timestamp())\n"
        "print(r['program']); print(r['version']); print(r['source'])\n"
        "print(json.dumps(r['command']))\n"
        "print(t(r['started'])); print(t(r['finished'])); print(r['host']); print(r['jobs']); print(r['shard'])\n"
        "print(','.join(r['columns'])); print(all(isinstance(v, str) and len(v) > 5 for v in r['columns'].values()))\n";
    int status = -1;
    const std::vector<std::string> fields =
        Lines(Output("python3 -c " + ShellQuoted(script) + " " + ShellQuoted(record.string()), &status));
    // A nonzero status means Python could not read the file or an assertion failed.
    EXPECT_EQ(status, 0) << "python3 could not read " << record;
    return fields;
}

// The record of a table beside it and where --metadata says, as the JSON
// reader of Python finds it; arguments that are not UTF-8 stay valid JSON.
TEST_F(Headless, TheRecordSaysHowTheTableWasMade)
{
    // The image name mixes a control byte, a byte that is not UTF-8, and a valid two-byte
    // character.
    const std::string odd = std::string("a\x01\xff\xc3\xa9") + ".png";  // a control byte, a stray byte, an e acute
    const fs::path table = work / "t.csv";
    // Shard 1/2 of seeds 1-3 holds jobs [3 / 2, 6 / 2) = [1, 3), two of them, as the jobs field
    // checks below.
    const std::vector<std::string> args = {"--sweeps", "2", "--L", "8", "--seed", "1-3", "--shard", "1/2", "--clusters",
                                           "--image", (work / odd).string(), "--output", table.string(), "--metadata",
                                           (work / "m.json").string(), "--jobs", "2"};
    const auto before = std::chrono::system_clock::now();
    const Result run = RunHeadless(args);
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(table.string() + ".json"));
    // With --output the record sits beside the table as t.csv.json and also where --metadata says,
    // with the same bytes.
    EXPECT_EQ(ReadFile(table.string() + ".json"), ReadFile(work / "m.json"));
    const std::vector<std::string> fields = RecordFields(work / "m.json");
    ASSERT_EQ(fields.size(), 11u);
    EXPECT_EQ(fields[0], "coordgame-headless");
    EXPECT_EQ(fields[1], COORDGAME_VERSION);
    // The commit the source is at (the test runs on the build it tests).
    int status = -1;
    const std::string head = Output("git -C " + ShellQuoted(COORDGAME_SOURCE_DIR) + " rev-parse HEAD 2>/dev/null", &status);
    if (status == 0) {
        // The source is the first 40 characters of HEAD's hash, with -dirty when a tracked file
        // changed.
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
    // Times are whole seconds, so started is checked against the time before, cut to seconds.
    EXPECT_LE(seconds(before), started);
    EXPECT_LE(started, finished);
    EXPECT_LE(finished, seconds(after));
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_EQ(fields[6], host);
    EXPECT_EQ(fields[7], "2");  // jobs 1 and 2 of 0 to 2
    EXPECT_EQ(fields[8], "1/2");
    EXPECT_EQ(fields[9], ClustersHeader);
    EXPECT_EQ(fields[10], "True");

    // A table on standard output: the record goes where --metadata says only.
    fs::remove_all(work);
    fs::create_directory(work);
    // A table on stdout has no file to sit beside, so r.json is the only record.
    const Result out = RunHeadless({"--sweeps", "0", "--L", "8", "--metadata", (work / "r.json").string()});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(Files(work), std::vector<std::string>{"r.json"});
    const std::vector<std::string> plain = RecordFields(work / "r.json");
    ASSERT_EQ(plain.size(), 11u);
    EXPECT_EQ(plain[7], "1");
    EXPECT_EQ(plain[8], "0/1");
    EXPECT_EQ(plain[9], Header);
}

// The build's record of the source: the commit of a checkout, "-dirty" when
// a tracked file changed, "unknown" outside a checkout or below its top.
TEST_F(Headless, TheSourceIsTheCheckoutsCommitOrUnknown)
{
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub");
    const std::string header = (dir / "SourceCommit.h").string();
    // Runs the build's SourceCommit.cmake script on source and returns the quoted value after
    // CoordgameSource = in the header it writes; 19 is that prefix's length with its quote. If the
    // prefix is missing, the whole file comes back, to show in the failure.
    const auto commitOf = [&](const fs::path& source) {
        const std::string command = ShellQuoted(CMAKE_COMMAND) + " -DGIT=" + ShellQuoted(GIT_EXECUTABLE) +
                                    " -DSOURCE_DIR=" + ShellQuoted(source.string()) + " -DOUTPUT=" + ShellQuoted(header) +
                                    " -P " + ShellQuoted(COORDGAME_SOURCE_DIR "/cmake/SourceCommit.cmake");
        int status = -1;
        Output(command, &status);
        EXPECT_EQ(status, 0) << command;
        const std::string text = ReadFile(header);
        const std::size_t open = text.find("CoordgameSource = \"");
        return open == std::string::npos ? text : text.substr(open + 19, text.find('"', open + 19) - open - 19);
    };
    // A plain folder, not a checkout.
    EXPECT_EQ(commitOf(tree), "unknown");
    const std::string git = ShellQuoted(GIT_EXECUTABLE) + " -C " + ShellQuoted(tree.string()) +
                            " -c user.name=t -c user.email=t@example.org ";
    std::ofstream(tree / "file") << "one\n";
    int status = -1;
    Output(git + "init -q && " + git + "add file && " + git + "commit -q -m one", &status);
    ASSERT_EQ(status, 0);
    const std::string head = Lines(Output(git + "rev-parse HEAD"))[0];
    EXPECT_EQ(commitOf(tree), head);
    std::ofstream(tree / "untracked") << "x\n";
    // An untracked file does not make it dirty.
    EXPECT_EQ(commitOf(tree), head);
    std::ofstream(tree / "file") << "two\n";
    EXPECT_EQ(commitOf(tree), head + "-dirty");
    // A subfolder of the checkout counts as outside one.
    EXPECT_EQ(commitOf(tree / "sub"), "unknown");
}

// Checkpoint files of a run: job number -> (sweep, finished).
std::map<int, std::pair<int, bool>> CheckpointStates(const fs::path& folder)
{
    std::map<int, std::pair<int, bool>> states;
    std::error_code absent;
    // A missing folder gives an empty map through the error code, not an exception.
    for (const auto& entry : fs::directory_iterator(folder, absent)) {
        const std::string name = entry.path().filename().string();
        // Only job-<n>.state files; the number after job- is the key.
        if (!name.starts_with("job-") || !name.ends_with(".state"))
            continue;
        const std::string bytes = ReadFile(entry.path());
        // Files shorter than 64 bytes are skipped.
        if (bytes.size() < 64)
            continue;
        // A little-endian 32-bit word at byte offset at: byte 3 is shifted in first, so it ends up
        // highest.
        const auto word = [&bytes](std::size_t at) {
            std::uint32_t value = 0;
            for (int i = 3; i >= 0; --i)
                value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
            return value;
        };
        // The word at offset 36 is read as the sweep and the word at 12 equal to 1 as finished.
        states[std::stoi(name.substr(4))] = {static_cast<int>(word(36)), word(12) == 1};
    }
    return states;
}

// The updates a scan reports on its last line.
long long UpdatesSaid(const std::string& err)
{
    // The number between the last ", " and " updates in ", so "..., 12288000 updates in 3.1 s"
    // gives 12288000; -1 when either is missing.
    const std::size_t at = err.rfind(" updates in ");
    const std::size_t from = err.rfind(", ", at);
    return at == std::string::npos || from == std::string::npos ? -1 : std::stoll(err.substr(from + 2, at - from - 2));
}

// The sweep paths this processor can run, in Portable, Avx2, Avx512 order.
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
    // A seed drawn afresh each time and shown in the trace, so a failure can be repeated with it.
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("random seed " + std::to_string(seed));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool image;
    };
    // A scan with log rows, clusters and images on two workers, and one job on a larger side;
    // checkpoints every 97 and 30 sweeps.
    const std::vector<Case> cases = {
        {"scan", {"--sweeps", "1500", "--every", "log:7", "--L", "64", "--seed", "1-4", "--T", "0.45", "--clusters",
                  "--jobs", "2", "--checkpoint-every", "97"}, true},
        {"one job", {"--sweeps", "400", "--every", "25", "--L", "160", "--K", "0.35", "--checkpoint-every", "30"}, false},
    };
    const std::vector<SweepPath> paths = AvailablePaths();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directory(work);
        // The run never interrupted, with no checkpoints.
        std::vector<std::string> plain(c.args.begin(), c.args.end() - 2);
        // plain is the options less their last two, --checkpoint-every and its value; its image
        // goes to dir, outside work.
        if (c.image)
            plain.insert(plain.end(), {"--image", (dir / "ref.png").string()});
        const auto started = std::chrono::steady_clock::now();
        const std::string expected = Table(plain);
        // The uninterrupted run's time scales the random kill delays below.
        const auto took = std::chrono::steady_clock::now() - started;

        const fs::path table = work / "t.csv";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", table.string(), "--resume"});
        if (c.image)
            args.insert(args.end(), {"--image", (work / "end.png").string()});
        int status = -1;
        int kills = 0;
        // At most 8 killed attempts; a run that finishes before its kill ends the loop with status
        // 0.
        for (int attempt = 0; attempt < 8 && status != 0; ++attempt) {
            const char* path = SweepPathName(paths[random() % paths.size()]);
            SCOPED_TRACE(std::string("attempt ") + std::to_string(attempt) + " on " + path);
            const pid_t pid = Start(args, 0, [path] { setenv("COORDGAME_SIMD", path, 1); });
            if (attempt == 0) {
                // Killed as soon as a checkpoint is there: the run is never
                // over before.
                WaitUntil([&] { return !CheckpointStates(table.string() + ".checkpoint").empty(); });
            } else {
                // Later kills fall at a random fraction of the uninterrupted run's time.
                std::this_thread::sleep_for(std::uniform_real_distribution<double>(0.0, 1.0)(random) * took);
            }
            const std::vector<pid_t> workers = Children(pid);
            // One kill in three goes to a random worker, when there are any, which fails the scan
            // with status 1 rather than ending it.
            const bool worker = !workers.empty() && random() % 3 == 0;
            kill(worker ? workers[random() % workers.size()] : pid, SIGKILL);
            const Result run = Wait(pid, 0, Promptly);
            status = run.status;
            kills += status != 0;
            // 0 finished, 1 a worker killed, 137 the run killed.
            EXPECT_TRUE(status == 0 || status == 1 || status == 128 + SIGKILL) << run.status << "\n" << run.err;
        }
        if (status != 0) {
            // One more run without a kill when all 8 were interrupted.
            EXPECT_EQ(RunHeadless(args).status, 0);
        }
        EXPECT_GT(kills, 0);
        EXPECT_TRUE(ReadFile(table) == expected) << ReadFile(table) << "\nnot\n" << expected;
        // The checkpoint folder goes once the table is committed.
        EXPECT_FALSE(fs::exists(table.string() + ".checkpoint"));
        if (c.image) {
            for (const char* job : {"seed1", "seed2", "seed3", "seed4"}) {
                const std::string name = std::string("-") + job + "_K0.2_T0.45_S-0.5_L64.png";
                EXPECT_EQ(ReadFile(work / ("end" + name)), ReadFile(dir / ("ref" + name))) << job;
            }
        }
    }
}

// SIGTERM or SIGINT saves a checkpoint of every running job (the periodic
// ones would come only after the last sweep), and the run resumes from them.
TEST_F(Headless, StopSignalsCheckpointEveryRunningJob)
{
    // Checkpoint-every 10000 is past the 6000 sweeps, so any checkpoint here is one a signal
    // wrote.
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
            // Each signal's checkpoint must lie past the one the signal before wrote; the first
            // time, past sweep 0.
            EXPECT_GT(state.first, before.count(job) != 0 ? before.at(job).first : 0) << "job " << job;
        }
        before = states;
    }
    // The resumed run goes to its end, and its table equals the uninterrupted one.
    EXPECT_EQ(RunHeadless(args).status, 0);
    EXPECT_EQ(ReadFile(table), expected);
}

// A job whose worker was killed continues from its last checkpoint, and
// jobs that finished are not run again: the resumed scan makes exactly the
// updates left.
TEST_F(Headless, AFailedJobContinuesFromItsLastCheckpoint)
{
    // One worker runs the three jobs in turn, so when job 1 has a checkpoint, job 0 is done and
    // job 1 is running.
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
    // Job 2 still ran after job 1 failed, so jobs 0 and 2 are finished and job 1 holds a
    // checkpoint partway.
    const auto states = CheckpointStates(folder);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states.at(0).second);
    EXPECT_FALSE(states.at(1).second);
    EXPECT_TRUE(states.at(2).second);
    const Result resumed = RunHeadless(args);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    // Only job 1's remaining sweeps run: 3000 less its checkpoint's sweep, times 64 x 64 updates a
    // sweep.
    EXPECT_EQ(UpdatesSaid(resumed.err), (3000 - states.at(1).first) * 64LL * 64) << resumed.err;
    EXPECT_EQ(ReadFile(table), Table(options));
}

// The checkpoints of a finished run go with `run` first: a run whose
// clearing stopped partway (here on a folder that will not go; a kill does
// the same) leaves nothing a later --resume would trust, and that resume
// starts afresh instead of refusing states whose rows are gone.
TEST_F(Headless, CheckpointsClearedOnlyInPartAreNotResumed)
{
    // Four jobs on one worker, stopped once job 1 has a checkpoint.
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
    // Though job-9.rows stayed, the run file is gone, so what is left cannot be resumed.
    EXPECT_FALSE(fs::exists(folder / "run"));

    fs::remove(folder / "job-9.rows");
    const Result again = RunHeadless(args);
    EXPECT_EQ(again.status, 0) << again.err;
    // All 4 jobs from sweep 0: 4 x 3000 x 4096 updates.
    EXPECT_EQ(UpdatesSaid(again.err), 4 * 3000 * 64LL * 64) << again.err;  // all of it, afresh
    EXPECT_EQ(ReadFile(table), expected);
    // A clean finish removes the whole folder.
    EXPECT_FALSE(fs::exists(folder));
}

// Rows that a job's checkpoint counts on and that go once a resumed scan has
// read its checkpoints (by another hand, or another run clearing the folder)
// fail that job when it starts: they are never made anew and padded out
// into the table.
TEST_F(Headless, RowsGoneWhileAScanResumesFailTheirJob)
{
    // 40000 sweeps on 16 sites, long enough that job 2 starts well after the checkpoints were
    // read.
    const std::vector<std::string> options = {"--sweeps", "40000", "--every", "10000", "--L", "16", "--seed", "1-3"};
    const fs::path table = work / "t.csv";
    const fs::path folder = table.string() + ".checkpoint";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--checkpoint-every", "1000", "--output", table.string(), "--resume"});
    // Each job gets a checkpoint of its own, on three workers side by side.
    std::vector<std::string> side = args;
    side.insert(side.end(), {"--jobs", "3"});
    const pid_t pid = Start(side);
    // With three workers each job writes a checkpoint of its own before the stop.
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
    // Removed once the resumed scan's first worker is there, after it read the checkpoints.
    fs::remove(folder / "job-2.rows");
    const Result resumed = Wait(again, 0, Promptly);
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_NE(resumed.err.find("job 2 (seed3_K0.2_T0.5_S-0.5_L16) could not start"), std::string::npos)
        << resumed.err;
    // The scan fails, commits no table, and does not make the rows anew.
    EXPECT_FALSE(fs::exists(table));
    EXPECT_FALSE(fs::exists(folder / "job-2.rows"));
}

// Every file in `folder` and its bytes.
std::map<std::string, std::string> Contents(const fs::path& folder)
{
    // Keyed by full path, regular files only, so a change to any byte in the tree shows.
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
    // A fixed pattern, inverted below to make another picture.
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
    // Everything in work after the stop, to show each refusal changed nothing.
    const auto left = Contents(work);

    // The checkpoint folder's run file; one case replaces its first line, which names the program
    // and its version.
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
    // Index 3 is --every's value, 100000 here.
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
        // After each undo every file in work is as it was: the refusal touched nothing.
        EXPECT_TRUE(Contents(work) == left) << "the checkpoints or the table changed";
    }

    // A checkpoint damaged on disk.
    const fs::path state = table.string() + ".checkpoint/job-0.state";
    std::string bytes = ReadFile(state);
    ASSERT_GT(bytes.size(), 100u);
    // Flips the low bit of byte 100 of job 0's state; the run must notice and name the file.
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    std::ofstream(state, std::ios::binary) << bytes;
    const Result damaged = RunHeadless(args);
    EXPECT_EQ(damaged.status, 2);
    EXPECT_EQ(Lines(damaged.err).size(), 1u) << damaged.err;
    EXPECT_NE(damaged.err.find("job-0.state"), std::string::npos) << damaged.err;
    // Flipped back and written again, so the checkpoint is whole for the run below.
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    std::ofstream(state, std::ios::binary) << bytes;

    // Another number of workers is the same run; it is stopped again at
    // once, from where it was.
    std::vector<std::string> oneWorker = args;
    oneWorker.insert(oneWorker.end(), {"--jobs", "1"});
    // Another --jobs is accepted for the same checkpoints.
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
    // O_RDWR, since a write lock needs a descriptor open for writing.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An open-file-description lock, not a classic POSIX record lock: it conflicts with another
    // open of the same file even within this process, so the test can take the lock a run would.
    // l_len 0 covers the whole file.
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return fd;
    close(fd);
    return -1;
}

// Whether process `pid` has `path` open.
bool HasOpen(pid_t pid, const fs::path& path)
{
    std::error_code gone;
    // A vanished process gives an empty walk through the error code; links that cannot be read
    // compare as empty paths.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
        std::error_code closed;
        // /proc fd links hold absolute paths, so callers pass paths made absolute.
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
    // Absolute, to compare with /proc's links in HasOpen.
    const fs::path lock = fs::absolute(folder / "lock");
    const fs::path partial = fs::absolute(work / "t.csv.partial");
    const std::vector<std::string> args = {"--sweeps", "2000000000", "--every", "100000", "--L", "16",
                                           "--checkpoint-every", "50", "--output", table.string(), "--resume"};
    const pid_t first = Start(args);
    WaitUntil([&] { return CheckpointStates(folder).count(0) != 0; });
    // The running run holds the lock, so the test cannot take it.
    EXPECT_EQ(LockedFile(lock), -1) << "the running run does not hold the folder";
    kill(first, SIGTERM);
    ASSERT_EQ(Wait(first, 0, Promptly).signal, SIGTERM);

    // The test takes the lock itself, as a run would, so the next run must wait.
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
        // Releasing the lock lets the waiting run read the folder, start a worker and hold the
        // lock itself.
        close(held);
        EXPECT_EQ(WaitForChildren(waiting, 1).size(), 1u);
        EXPECT_EQ(LockedFile(lock), -1) << "the resumed run does not hold the folder";
        kill(waiting, SIGTERM);
        EXPECT_EQ(Wait(waiting, 0, Promptly).signal, SIGTERM);
    }
}

// On a terminal a scan shows the sweeps done of all its sweeps, the rate
// and the time left on one line, rewritten in place.
TEST_F(Headless, AScanShowsItsProgressOnATerminal)
{
    // A pseudo-terminal: the runner's stderr goes to its other side, so the runner sees a terminal
    // and shows progress, which the test reads here.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    // Lines come every 250 ms and whenever a job ends.
    const pid_t pid = Start({"--sweeps", "2000", "--L", "128", "--seed", "1-4", "--jobs", "2"}, 0, [terminal] {
        const int fd = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        dup2(fd, STDERR_FILENO);
    });
    std::string shown;
    char buffer[4096];
    // Reads until the runner's exit closes the terminal's other side, when read here fails or
    // returns 0.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(n));
    close(master);
    const Result run = Wait(pid, 0, Promptly);
    EXPECT_EQ(run.status, 0);
    // Lines end in \r and are rewritten; the last is cleared.
    std::vector<long long> done;
    std::istringstream lines(shown);
    // Each progress line ends in \r, so splitting on it gives the successive rewrites.
    for (std::string line; std::getline(lines, line, '\r');) {
        if (!line.starts_with("sweeps "))
            continue;
        long long sweeps = -1, all = -1;
        double rate = 0.0;
        long h = 0, m = 0, s = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "sweeps %lld of %lld, %lf sweeps/s, %ld:%ld:%ld left", &sweeps, &all,
                              &rate, &h, &m, &s),
                  6)
            << line;
        // 4 jobs of 2000 sweeps: 8000 sweeps in all.
        EXPECT_EQ(all, 8000);
        EXPECT_GT(rate, 0.0);
        done.push_back(sweeps);
    }
    ASSERT_FALSE(done.empty()) << shown;
    // The count never goes back, though lines come from several jobs.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_LE(done.back(), 8000);
    EXPECT_NE(shown.find("4 jobs of 2000 sweeps on 2 workers"), std::string::npos) << shown;
}

}  // namespace
