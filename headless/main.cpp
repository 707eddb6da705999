// coordgame-headless: runs the simulation without a window, for batch use.
//
// The run is the core's own StartRun() of a fresh process, driven by host
// services that paint nothing and never sleep. PumpMessages, called by the run
// loop before every iteration, is where this program looks at the lattice: it
// prints a CSV row of it when due, shows progress on a terminal, and ends the
// run through RequestExit() once the requested number of sweeps is done.
// Optionally the final lattice is saved as a black-and-white PNG.
//
// Ctrl-C (or SIGTERM) ends the run at the next sweep boundary: the rows printed
// so far are kept, no image is written, and the exit code is 128 + signal.

#include <QImage>
#include <QSaveFile>
#include <QString>

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "Dynamics.h"
#include "Lattice.h"
#include "Version.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* ProgramName = "coordgame-headless";
constexpr auto ProgressInterval = std::chrono::milliseconds(250);
constexpr int ProgressWidth = 72;

void PrintUsage()
{
    std::printf(
        "Usage: %s --sweeps N [--every K] [--image FILE.png]\n"
        "\n"
        "Runs the coordination game from the first Start of a fresh process\n"
        "(seed %d) for N sweeps of %d updates each, without a window.\n"
        "\n"
        "  --sweeps N        number of sweeps, 0 to %d\n"
        "  --every K         print a row after every K-th sweep, K >= 1\n"
        "                    (default N, or 1 when N is 0)\n"
        "  --image FILE.png  save the final %d x %d lattice as a PNG, one pixel\n"
        "                    a site, black for 0 and white for 1, x horizontal\n"
        "  --help            show this text\n"
        "  --version         show the program's version\n"
        "\n"
        "Standard output is CSV with the header sweep,ones,visible_ones,fnv1a and\n"
        "a row for the initial configuration (sweep 0), after every K-th sweep\n"
        "and after the last sweep. ones counts sites holding 1, visible_ones\n"
        "those with x < %d and y < %d, fnv1a is the 64-bit FNV-1a hash of all\n"
        "strategies as one byte each, x outer and y inner.\n",
        ProgramName, RunSeed, SweepLength, RunIterations, LatticeSize, LatticeSize,
        ViewSize, ViewSize);
}

struct UsageError {
    std::string message;
};

struct Options {
    int sweeps = -1;  // -1 until given
    int every = 0;    // 0 until given
    std::string image;
    bool help = false;
    bool version = false;
};

int ParseCount(std::string_view option, std::string_view text, int lowest, int highest)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::invalid_argument || end != text.data() + text.size())
        throw UsageError{std::string(option) + " needs a whole number, not '" + std::string(text) + "'"};
    if (error == std::errc::result_out_of_range || value < lowest || value > highest) {
        const std::string range = highest == INT32_MAX ? " at least " + std::to_string(lowest)
                                                 : " from " + std::to_string(lowest) + " to " +
                                                       std::to_string(highest);
        throw UsageError{std::string(option) + " must be" + range + ", not " + std::string(text)};
    }
    return value;
}

// Accepts "--name value" and "--name=value".
Options ParseOptions(int argc, char** argv)
{
    Options options;
    bool everyGiven = false;
    bool imageGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            return options;
        }
        if (name == "--version") {
            options.version = true;
            return options;
        }
        if (name != "--sweeps" && name != "--every" && name != "--image")
            throw UsageError{(arg.starts_with("-") ? "unknown option '" : "unexpected argument '") +
                             std::string(arg) + "'"};
        if (!hasValue) {
            if (i + 1 == argc)
                throw UsageError{std::string(name) + " needs a value"};
            value = argv[++i];
        }
        if (name == "--sweeps") {
            if (options.sweeps >= 0)
                throw UsageError{"--sweeps given twice"};
            options.sweeps = ParseCount(name, value, 0, RunIterations);
        } else if (name == "--every") {
            if (everyGiven)
                throw UsageError{"--every given twice"};
            options.every = ParseCount(name, value, 1, INT32_MAX);
            everyGiven = true;
        } else {
            if (imageGiven)
                throw UsageError{"--image given twice"};
            options.image = value;
            imageGiven = true;
        }
    }
    if (options.sweeps < 0)
        throw UsageError{"--sweeps N is required"};
    if (!everyGiven)
        options.every = options.sweeps > 0 ? options.sweeps : 1;
    if (imageGiven && options.image.empty())
        throw UsageError{"--image needs a file name"};
    return options;
}

struct LatticeSummary {
    int ones = 0;
    int visibleOnes = 0;
    std::uint64_t hash = 0;
};

// One pass over a copy of the lattice, one byte a site in storage order.
LatticeSummary Summarise(const std::uint8_t* strategies)
{
    LatticeSummary summary;
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (int x = 0; x < LatticeSize; ++x) {
        const std::uint8_t* row = strategies + x * LatticeSize;
        int rowOnes = 0;
        for (int y = 0; y < LatticeSize; ++y) {
            if (y == ViewSize && x < ViewSize)
                summary.visibleOnes += rowOnes;
            hash = (hash ^ row[y]) * 0x100000001b3u;
            rowOnes += row[y];
        }
        summary.ones += rowOnes;
    }
    summary.hash = hash;
    return summary;
}

// Summarises and prints rows on a second thread. The hash is a serial chain
// of 360000 multiplications, about as long as a sweep, so done in line it
// would nearly halve the speed of a run printing every sweep; here it
// overlaps the following sweeps. The run thread copies the lattice into one
// of two fixed buffers and waits only when both are still being printed.
class RowPrinter {
public:
    void Start() { worker_ = std::thread([this] { Work(); }); }

    void Submit(int sweep)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_[fill_]; });
        lock.unlock();
        std::uint8_t* out = buffers_[fill_];
        const std::int16_t* in = &Lattice[0][0];
        for (int i = 0; i < SiteCount; ++i)
            out[i] = static_cast<std::uint8_t>(in[i]);
        lock.lock();
        sweeps_[fill_] = sweep;
        full_[fill_] = true;
        fill_ ^= 1;
        changed_.notify_all();
    }

    // Returns once every submitted row is printed.
    void Drain()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_[0] && !full_[1]; });
    }

    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (worker_.joinable())
            worker_.join();
    }

private:
    void Work()
    {
        int next = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return full_[next] || stopping_; });
            if (!full_[next])
                return;
            lock.unlock();
            const LatticeSummary summary = Summarise(buffers_[next]);
            std::printf("%d,%d,%d,%016" PRIx64 "\n", sweeps_[next], summary.ones,
                        summary.visibleOnes, summary.hash);
            lock.lock();
            full_[next] = false;
            next ^= 1;
            changed_.notify_all();
        }
    }

    std::uint8_t buffers_[2][SiteCount];
    int sweeps_[2] = {0, 0};
    bool full_[2] = {false, false};
    int fill_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
};
RowPrinter Rows;

// What the host services need to know about the run in progress.
struct RunState {
    int sweeps = 0;
    int every = 1;
    int lastRow = -1;  // sweep of the last printed row
    bool progress = false;  // stderr is a terminal
    bool progressShown = false;
    bool rowsOnTerminal = false;  // rows and progress share one screen
    Clock::time_point start;  // when the first sweep began
    Clock::time_point nextTick;
};
RunState Run;

volatile std::sig_atomic_t Interrupted = 0;  // the signal that asked to stop

void OnInterrupt(int signal) { Interrupted = signal; }

void ClearProgress()
{
    std::fprintf(stderr, "\r%*s\r", ProgressWidth, "");
    Run.progressShown = false;
}

void PrintRow(int sweep)
{
    if (Run.progressShown && Run.rowsOnTerminal)
        ClearProgress();
    Rows.Submit(sweep);
    if (Run.rowsOnTerminal)
        Rows.Drain();  // the row is on screen before the progress line is again
    Run.lastRow = sweep;
}

void ShowProgress(int done, Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - Run.start).count();
    char line[ProgressWidth + 1];
    if (done == 0 || seconds <= 0.0) {
        std::snprintf(line, sizeof line, "sweep %d of %d", done, Run.sweeps);
    } else {
        const double rate = done / seconds;
        const auto left = static_cast<long>((Run.sweeps - done) / rate + 0.5);
        std::snprintf(line, sizeof line, "sweep %d of %d, %.1f sweeps/s, %ld:%02ld:%02ld left",
                      done, Run.sweeps, rate, left / 3600, left / 60 % 60, left % 60);
    }
    std::fprintf(stderr, "\r%-*s", ProgressWidth, line);
    Run.progressShown = true;
}

// Called by the run loop before every iteration; Iteration - 1 sweeps are done.
void PumpMessages()
{
    const int done = Iteration - 1;
    if (Interrupted != 0) {
        RequestExit();
        return;
    }
    if (done == 0)
        Run.start = Run.nextTick = Clock::now();
    if (done % Run.every == 0)
        PrintRow(done);
    if (done == Run.sweeps) {
        RequestExit();
        return;
    }
    const auto now = Clock::now();
    if (now >= Run.nextTick) {
        Run.nextTick = now + ProgressInterval;
        std::fflush(stdout);  // rows reach a watched file or pipe without delay
        if (Run.progress)
            ShowProgress(done, now);
    }
}

void DoNotSleep(int) {}
void DoNotDraw(int, int, int) {}

// Writes the whole lattice, pixel (x, y) = Lattice[x][y], and commits the file.
bool SaveImage(QSaveFile& file)
{
    QImage image(LatticeSize, LatticeSize, QImage::Format_Grayscale8);
    for (int y = 0; y < LatticeSize; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < LatticeSize; ++x)
            line[x] = Lattice[x][y] == 1 ? 255 : 0;
    }
    return image.save(&file, "PNG") && file.commit();
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "%s: %s (see --help)\n", ProgramName, error.message.c_str());
        return 2;
    }
    if (options.help) {
        PrintUsage();
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", ProgramName, CoordgameVersion);
        return 0;
    }

    // The image goes to a temporary file that replaces FILE only on commit, so
    // a failed or interrupted run leaves no partial image.
    std::unique_ptr<QSaveFile> image;
    if (!options.image.empty()) {
        image = std::make_unique<QSaveFile>(QString::fromLocal8Bit(options.image.c_str()));
        if (!image->open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "%s: cannot write image '%s': %s\n", ProgramName,
                         options.image.c_str(), image->errorString().toLocal8Bit().constData());
            return 2;
        }
    }

    Run.sweeps = options.sweeps;
    Run.every = options.every;
    Run.progress = isatty(STDERR_FILENO) == 1;
    Run.rowsOnTerminal = isatty(STDOUT_FILENO) == 1;
    Host = HostServices{PumpMessages, DoNotSleep, DoNotDraw};
    // A second signal is not caught and ends the process at once.
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::fputs("sweep,ones,visible_ones,fnv1a\n", stdout);
    Rows.Start();
    StartRun();
    // The row after the last sweep, unless it was due anyway. The run ends
    // either in the PumpMessages after sweep N or, for N = RunIterations, by
    // itself after that sweep without another PumpMessages.
    const int done = Iteration - 1;
    if (Run.lastRow != done && Interrupted == 0)
        PrintRow(done);
    Rows.Stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - Run.start).count();

    if (Run.progressShown)
        ClearProgress();
    if (Interrupted != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: interrupted after %d of %d sweeps%s\n", ProgramName, done,
                     Run.sweeps, image ? ", no image written" : "");
        return 128 + Interrupted;
    }
    int status = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write the rows to standard output\n", ProgramName);
        status = 1;
    }
    if (image && !SaveImage(*image)) {
        std::fprintf(stderr, "%s: cannot write image '%s': %s\n", ProgramName,
                     options.image.c_str(), image->errorString().toLocal8Bit().constData());
        status = 1;
    }
    const long long updates = static_cast<long long>(done) * SweepLength;
    const double rate = seconds > 0.0 ? static_cast<double>(updates) / seconds : 0.0;
    std::fprintf(stderr, "%d sweeps, %lld updates in %.3f s: %.0f updates per second\n", done,
                 updates, seconds, rate);
    return status;
}
