// Tests of coordgame-headless, run as a separate process. Its rows and images
// are checked against the same run done here in-process with the core, with
// the counts and the FNV-1a hash computed independently.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "CoreState.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;  // exit code, or -1 when the process did not exit normally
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

    Result RunHeadless(const std::vector<std::string>& args) const
    {
        const std::string outPath = (dir / "stdout").string();
        const std::string errPath = (dir / "stderr").string();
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

        Result result;
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << program;
        if (spawned != 0)
            return result;
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.out = ReadFile(outPath);
        result.err = ReadFile(errPath);
        return result;
    }

    fs::path dir;   // holds stdout and stderr captures
    fs::path work;  // where the runner may write images
};

// The expected row for the lattice as it is now in this process.
std::string ExpectedRow(int sweep)
{
    int ones = 0;
    int visibleOnes = 0;
    std::uint64_t hash = 14695981039346656037u;  // 0xcbf29ce484222325
    for (int x = 0; x < LatticeSize; ++x) {
        for (int y = 0; y < LatticeSize; ++y) {
            const int s = Lattice[x][y];
            ones += s;
            if (x < 200 && y < 200)
                visibleOnes += s;
            hash ^= static_cast<std::uint64_t>(s);
            hash *= 1099511628211u;  // 0x100000001b3
        }
    }
    char row[80];
    std::snprintf(row, sizeof row, "%d,%d,%d,%016" PRIx64, sweep, ones, visibleOnes, hash);
    return row;
}

// The first run of a fresh process up to its initial configuration.
void InitialConfigurationOfFirstRun()
{
    ResetCoreState();
    SeedRandom(RunSeed);
    BuildNeighbourTables();
    InitialConfiguration([](int, int, int) {});
}

// Every pixel is pure black or white and matches the lattice in this process.
void ExpectImageMatchesLattice(const fs::path& path)
{
    QImage image(QString::fromStdString(path.string()));
    ASSERT_FALSE(image.isNull()) << "cannot load " << path;
    ASSERT_EQ(image.width(), LatticeSize);
    ASSERT_EQ(image.height(), LatticeSize);
    int mismatches = 0;
    for (int x = 0; x < LatticeSize; ++x)
        for (int y = 0; y < LatticeSize; ++y) {
            const QRgb expected = Lattice[x][y] == 1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            if (image.pixel(x, y) != expected)
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
}

int WhitePixels(const fs::path& path)
{
    const QImage image(QString::fromStdString(path.string()));
    int white = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            white += image.pixel(x, y) == qRgb(255, 255, 255) ? 1 : 0;
    return white;
}

TEST_F(Headless, NoSweepsGivesTheInitialConfiguration)
{
    const fs::path png = work / "initial.png";
    const Result run = RunHeadless({"--sweeps", "0", "--image", png.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    InitialConfigurationOfFirstRun();
    const std::string row0 = ExpectedRow(0);
    EXPECT_TRUE(row0.starts_with("0,180202,20126,")) << row0;
    EXPECT_EQ(run.out, "sweep,ones,visible_ones,fnv1a\n" + row0 + "\n");
    ExpectImageMatchesLattice(png);

    // Not a terminal, so no progress line: only the summary.
    const auto errLines = Lines(run.err);
    ASSERT_EQ(errLines.size(), 1u) << run.err;
    EXPECT_NE(errLines[0].find("updates per second"), std::string::npos) << run.err;
}

std::vector<std::string> FirstRunRows;  // rows after sweeps 2 and 3, filled by the pump below

TEST_F(Headless, RowsAndImageFollowTheRun)
{
    const fs::path png = work / "three.png";
    const Result withImage = RunHeadless({"--sweeps", "3", "--every", "2", "--image", png.string()});
    ASSERT_EQ(withImage.status, 0) << withImage.err;
    const Result again = RunHeadless({"--every=2", "--sweeps=3"});
    ASSERT_EQ(again.status, 0) << again.err;
    const Result defaultEvery = RunHeadless({"--sweeps", "3"});
    ASSERT_EQ(defaultEvery.status, 0) << defaultEvery.err;

    // The same run in this process, through StartRun with a host that records
    // the rows after sweeps 2 and 3 and then ends the run.
    InitialConfigurationOfFirstRun();
    const std::string row0 = ExpectedRow(0);
    ResetCoreState();
    FirstRunRows.clear();
    Host.PumpMessages = [] {
        const int done = Iteration - 1;
        if (done >= 2)
            FirstRunRows.push_back(ExpectedRow(done));
        if (done == 3)
            RequestExit();
    };
    StartRun();
    ASSERT_EQ(FirstRunRows.size(), 2u);

    const std::vector<std::string> expected = {"sweep,ones,visible_ones,fnv1a", row0,
                                               FirstRunRows[0], FirstRunRows[1]};
    EXPECT_EQ(Lines(withImage.out), expected);
    EXPECT_EQ(again.out, withImage.out);
    EXPECT_EQ(Lines(defaultEvery.out),
              (std::vector<std::string>{expected[0], expected[1], expected[3]}));

    ExpectImageMatchesLattice(png);
    const std::string& last = FirstRunRows[1];
    const int lastOnes = std::stoi(last.substr(last.find(',') + 1));
    EXPECT_EQ(WhitePixels(png), lastOnes);
    EXPECT_NE(lastOnes, 180202);  // three sweeps do change the lattice
}

TEST_F(Headless, HelpPrintsUsage)
{
    const Result run = RunHeadless({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("Usage: coordgame-headless --sweeps N")) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(Headless, BadInputIsRefusedBeforeTheRun)
{
    const std::string png = (work / "out.png").string();
    const std::string unwritable = (work / "missing" / "out.png").string();
    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the message must mention
    };
    const std::vector<Case> cases = {
        {{"--image", png, "--sweeps", "3", "--frames", "2"}, "--frames"},
        {{"--image", png, "--sweeps"}, "--sweeps"},
        {{"--image", png, "--sweeps", "3", "--every"}, "--every"},
        {{"--image", png, "--sweeps", "three"}, "three"},
        {{"--image", png, "--sweeps", "3x"}, "3x"},
        {{"--image", png, "--sweeps", "500001"}, "500001"},
        {{"--image", png, "--sweeps", "-1"}, "-1"},
        {{"--image", png, "--sweeps", "3", "--every", "0"}, "--every"},
        {{"--image", png, "--every", "2"}, "--sweeps"},
        {{"--sweeps", "3", "--image", unwritable}, unwritable},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args)
            shown += arg + " ";
        SCOPED_TRACE(shown);
        const Result run = RunHeadless(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        const auto errLines = Lines(run.err);
        EXPECT_EQ(errLines.size(), 1u) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(work)) << "a file was left in " << work;
    }
}

}  // namespace
