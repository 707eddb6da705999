// Running coordgame-headless from a test: a fixture that gives each test a
// fresh folder and starts the runner as a separate process (through the
// emulator when it was built for another processor), with its standard
// output and error caught in files, and what the tests of the runner share
// to look at what it left: files, lines, workers, pictures made to order.
#pragma once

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

#include "SweepPath.h"

#ifndef COORDGAME_EMULATOR
#define COORDGAME_EMULATOR ""
#endif


namespace fs = std::filesystem;

inline const std::string Header = "seed,L,init,engine,rule,K,T,S,sweep,ones,visible_ones,interfaces,mean_payoff,fnv1a";

inline const std::string ClustersHeader =
    "seed,L,init,engine,rule,K,T,S,sweep,ones,visible_ones,interfaces,mean_payoff,clusters,largest_cluster,fnv1a";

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

inline std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// A pipe whose ends are closed on exec; dup2 gives the runner its own.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        Close(read);
        Close(write);
    }
    static void Close(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

inline std::uintmax_t SizeOf(const fs::path& path)
{
    std::error_code absent;
    const std::uintmax_t size = fs::file_size(path, absent);
    return absent ? 0 : size;
}

// Names of temporary files the runner left in `folder`.
inline std::vector<std::string> Leftovers(const fs::path& folder)
{
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".coordgame"))
            left.push_back(entry.path().string());
    return left;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string Joined(const std::vector<std::string>& args)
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
    void TearDown() override
    {
        // A runner left behind by a failed assertion is ended here.
        for (const pid_t pid : running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    // Starts the runner with standard output and error going to files of
    // their own (number `n`), then `setup` in the child.
    pid_t Start(const std::vector<std::string>& args, int n = 0, const ChildSetup& setup = {}) const
    {
        const std::string outPath = (dir / ("stdout" + std::to_string(n))).string();
        const std::string errPath = (dir / ("stderr" + std::to_string(n))).string();
        std::string program = COORDGAME_HEADLESS;
        std::string emulator = COORDGAME_EMULATOR;  // runs a runner built for another processor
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
            if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
                _exit(126);
            close(out);
            close(err);
            if (setup)
                setup();
            execvp(argv[0], argv.data());
            _exit(127);
        }
        EXPECT_GT(pid, 0) << "cannot start " << program;
        if (pid > 0)
            running.push_back(pid);
        return pid;
    }

    // Waits for the runner, at most `limit` when one is given.
    Result Wait(pid_t pid, int n = 0, std::chrono::seconds limit = std::chrono::seconds(0)) const
    {
        Result result;
        int status = 0;
        if (pid <= 0)
            return result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pid_t ended = 0;
        while (limit.count() > 0 && (ended = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended == 0 && limit.count() > 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
        }
        if (ended != pid && waitpid(pid, &status, 0) != pid)
            return result;
        std::erase(running, pid);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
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

    mutable std::vector<pid_t> running;  // started and not yet waited for
    fs::path dir;   // holds stdout and stderr captures
    fs::path work;  // where the runner may write images
};

inline std::vector<std::string> Files(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return {names.begin(), names.end()};
}

// The worker processes of `pid`, from /proc.
inline std::vector<pid_t> Children(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::istringstream in(ReadFile(path));
    return {std::istream_iterator<pid_t>(in), std::istream_iterator<pid_t>()};
}

// Polls every millisecond until `done()` holds, for Promptly at most.
template <class Done>
inline void WaitUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + Promptly;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline std::vector<pid_t> WaitForChildren(pid_t pid, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + Promptly;
    std::vector<pid_t> children;
    while ((children = Children(pid)).size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return children;
}

// Whether `pid` has not ended yet; it is left to be waited for.
inline bool StillRuns(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// ---------------------------------------------------------------------------
// Lattice sizes and starts

// A picture of a side x side lattice written with libpng's own calls, in any
// colour type, bit depth and interlacing, from a pixel rule: 0 black, 1
// white, 2 a grey, 3 a white that is not opaque.
inline void WriteTestPng(const fs::path& path, int side, int colourType, int depth, bool interlaced,
                  const std::function<int(int x, int y)>& pixel)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    const auto width = static_cast<png_uint_32>(side);
    png_set_IHDR(png, info, width, width, depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[4] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {255, 255, 255}};
    png_byte alphas[4] = {255, 255, 255, 100};
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 4);
        png_set_tRNS(png, info, alphas, 4, nullptr);
    }
    png_write_info(png, info);
    const int channels = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE ? 1
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA                              ? 2
                         : colourType == PNG_COLOR_TYPE_RGB                                     ? 3
                                                                                                : 4;
    const bool hasAlpha = channels == 2 || channels == 4;
    const unsigned full = (1u << depth) - 1;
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
            const unsigned level = p == 0 ? 0 : p == 2 ? full / 2 : full;
            for (int c = 0; c < channels - (hasAlpha ? 1 : 0); ++c)
                samples.push_back(level);
            if (hasAlpha)
                samples.push_back(p == 3 ? full / 3 : full);
        }
        png_byte* out = rows[static_cast<std::size_t>(y)].data();
        std::size_t bit = 0;
        for (const unsigned v : samples) {
            if (depth == 16) {
                out[bit / 8] = static_cast<png_byte>(v >> 8);
                out[bit / 8 + 1] = static_cast<png_byte>(v);
            } else {
                out[bit / 8] = static_cast<png_byte>(out[bit / 8] | v << (8 - depth - bit % 8));
            }
            bit += static_cast<std::size_t>(depth);
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}
