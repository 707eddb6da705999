// coordgame-headless: runs the simulation without a window, for batch use:
// single runs with any seed, noise and payoffs, and scans over lists of
// them, on local workers or sliced into shards for a cluster.
//
// main checks the whole command line and everything it names on disk
// before any job starts, writes the table's header, and runs either the one
// job of this invocation in this process (Job) or several on forked workers
// (Scan).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CheckpointStore.h"
#include "AtomicFile.h"
#include "JobFiles.h"
#include "JobList.h"
#include "JobRunner.h"
#include "Messages.h"
#include "Options.h"
#include "OutputFile.h"
#include "PngFile.h"
#include "Provenance.h"
#include "RowStream.h"
#include "Rows.h"
#include "Scan.h"
#include "Signals.h"
#include "SweepPath.h"
#include "Version.h"

namespace {

// The name the usage text and the version line print, whatever name the program was started under.
constexpr const char* ProgramName = "coordgame-headless";

// The table's header for the usage text, broken after a comma so that no
// line of it is longer than a manual page's line.
std::string WrappedHeader()
{
    // TableHeader(false) is the header without the cluster columns, the form the usage text shows.
    std::string header = TableHeader(false);
    // rfind with position 50 finds the last comma at or before index 50, so the first line stays
    // within about 51 characters; for example, commas at 44 and 53 cut after 44.
    const std::size_t cut = header.rfind(',', 50);
    if (header.size() > 60 && cut != std::string::npos)
        header.insert(cut + 1, "\n  ");
    return header;
}

void PrintUsage()
{
    // The arguments follow the %d and %s placeholders in the order they appear, so adding or
    // moving a placeholder needs its argument at the same place; the c_str() pointers of
    // FormatNumber and WrappedHeader stay valid until printf returns.
    std::printf(
        "Usage: %s --sweeps N [options]\n"
        "\n"
        "Runs the coordination game without a window: each job is the first run\n"
        "of a fresh process, a start and then N sweeps of L x L updates (the\n"
        "window's run: L %d, the random start, at most %d sweeps).\n"
        "\n"
        "  --sweeps N          number of sweeps, 0 to 2147483647\n"
        "  --every K           a row after every K-th sweep (default N, or 1 when N is 0)\n"
        "  --every log:N       rows after sweeps floor(10^(k/N) + 0.5), k = 0, 1, ...\n"
        "  --until consensus   end a job at the first sweep where every site holds\n"
        "                      one strategy (its row is written)\n"
        "  --until majority:F  ... where one strategy holds at least F of the sites\n"
        "                      (0.5 < F <= 1)\n"
        "  --clusters          add the columns clusters and largest_cluster\n"
        "  --engine LIST       how each job runs after its start (default exact):\n"
        "                        exact           the window's sweep, bit for bit\n"
        "                        rejection-free  the same in law, drawing only switches\n"
        "  --rule LIST         how a site updates (default glauber):\n"
        "                        glauber  weighs its own two strategies (the window's)\n"
        "                        fermi    imitates a random neighbour with the Fermi\n"
        "                                 probability of their payoffs' difference\n"
        "  --L LIST            side of the periodic square lattice, %d to %d\n"
        "                      (default %d; %d is the largest)\n"
        "  --init LIST         how each job starts (default random):\n"
        "                        random      strategy r mod 2 of each site's draw r\n"
        "                        density:P   1 where r * 2^-31 < P, 0 <= P <= 1\n"
        "                        droplet:R   1 within radius R of (L/2, L/2)\n"
        "                        stripe:W    1 where x < W\n"
        "                        FILE.png    an L x L picture as --image writes it\n"
        "                      every start makes the same L x L draws\n"
        "  --seed LIST         seeds, 1 to 2147483646 (default %d)\n"
        "  --K LIST            noise, finite and >= 0, 0 the zero-noise limit (default %s)\n"
        "  --T LIST            payoff of 0 against 1, finite (default %s)\n"
        "  --S LIST            payoff of 1 against 0, finite (default %s)\n"
        "                      (1 against 1 pays 1 and 0 against 0 pays 0)\n"
        "  --image FILE.png    save the final lattice as a PNG\n"
        "  --frames DIR        save the lattice as DIR/sweep-NNNNNN.png at sweep 0\n"
        "                      and after every --frame-every K-th sweep\n"
        "  --frame-every K     K or log:N (default: as --every)\n"
        "  --output FILE       write the table to FILE.partial while running and\n"
        "                      rename it to FILE once every job has succeeded, with\n"
        "                      the record of how it was made in FILE.json\n"
        "  --metadata PATH     write that record to PATH too\n"
        "  --checkpoint-every K  save every job's state into FILE.checkpoint/ every\n"
        "                      K sweeps and on SIGINT or SIGTERM (needs --output FILE)\n"
        "  --resume            continue from those checkpoints: the same command\n"
        "                      with --resume gives the table of an uninterrupted run\n"
        "  --jobs N            run up to N jobs at once (default: the processors\n"
        "                      this process may use, here %d)\n"
        "  --shard I/N         run only the I-th (from 0) of N contiguous slices of\n"
        "                      the jobs\n"
        "  --help              show this text\n"
        "  --version           show the program's version\n"
        "\n"
        "A LIST is one value or several separated by commas (--K 0.1,0.2,0.3);\n"
        "seeds may also be ranges (--seed 1-20 or --seed 1-5,9), and K, T, S and\n"
        "densities ranges FIRST:STEP:LAST or FIRST:*RATIO:LAST, worked out in\n"
        "decimal (--T 0.3:0.1:0.6 is 0.3,0.4,0.5,0.6). The jobs are all\n"
        "combinations, in this order: --engine outermost, then --rule, --L, --init,\n"
        "--K, --T, --S, then --seed innermost, each list in the order given. With more\n"
        "than one job, each job's frames go to DIR/seed<S>_K<K>_T<T>_S<S>/ and its\n"
        "image to FILE-seed<S>_K<K>_T<T>_S<S>.png, the names followed by _L<L> for\n"
        "a side other than %d, _init<start> for a start other than random, _fermi\n"
        "for that rule and _rejection-free for that engine.\n"
        "\n"
        "The output is one CSV table with the header (wrapped here)\n"
        "  %s\n"
        "and, for each job in job order, a row for sweep 0, after every K-th sweep\n"
        "and after the last one. L, init, engine and rule are the job's side,\n"
        "start, engine and rule as given. ones counts sites holding 1, visible_ones those\n"
        "with x < %d and y < %d, interfaces the neighbouring pairs of sites holding\n"
        "different strategies, mean_payoff a site's payoff against its four\n"
        "neighbours averaged over the sites, clusters the domains of one strategy\n"
        "(with --clusters, and largest_cluster the sites of the largest), fnv1a\n"
        "the 64-bit FNV-1a hash of all strategies as one byte each, x outer and y\n"
        "inner. Numbers read back exactly.\n"
        "\n"
        "The environment variable COORDGAME_SIMD chooses the sweep's path: avx512,\n"
        "avx2 or portable (unset or empty: the best this processor has; every path\n"
        "gives the same results). --version names the path in use.\n"
        "\n"
        "Exit status: 0 done; 1 a job failed or an output could not be written\n"
        "(the rows of the other jobs are kept); 2 bad input, found before any job\n"
        "starts; stopped by SIGINT or SIGTERM: ended by that signal (a shell shows\n"
        "128 + N), a second one ends it at once.\n",
        ProgramName, WindowLatticeSize, RunIterations, LowestSide, HighestSide, WindowLatticeSize, HighestSide,
        RunSeed, FormatNumber(DefaultParameters.K).c_str(),
        FormatNumber(DefaultParameters.T).c_str(), FormatNumber(DefaultParameters.S).c_str(),
        AvailableProcessors(), WindowLatticeSize, WrappedHeader().c_str(), ViewSize, ViewSize);
}

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that
// no file opened later takes the place of a standard stream; false when one
// cannot be.
bool OpenStandardStreams()
{
    // fcntl(F_GETFD) fails with EBADF only for a closed descriptor; any other result, or any other
    // error, leaves that descriptor as it is.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open, so this takes the number `fd`.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // open takes the lowest free number, and the lower descriptors are open or were just
        // opened, so any other result, including -1 for a failed open, means the stream cannot be
        // set up.
        if (opened != fd)
            return false;
    }
    // main returns 1 without a message when this fails, since stderr itself may be the descriptor
    // that could not be opened.
    return true;
}

// Whether `name` is a snapshot that a job of `sweeps` sweeps writing them
// by `every` would save.
bool IsFrameOfRun(const std::string& name, int sweeps, const Schedule& every)
{
    // A snapshot's name is "sweep-" followed by the sweep as FrameName writes it for this job's
    // digit count.
    constexpr std::string_view Prefix = "sweep-";
    if (!name.starts_with(Prefix))
        return false;
    int sweep = 0;
    const char* digits = name.data() + Prefix.size();
    // from_chars reads only the leading digits and accepts a minus sign; a value too large for an
    // int sets ec, and the name is then not counted as a snapshot.
    const auto parsed = std::from_chars(digits, name.data() + name.size(), sweep);
    // Rebuilding the name from the parsed sweep and comparing it rejects differently padded or
    // suffixed names: "sweep-000010.png" counts only when sweep 10 is within the run, falls due
    // under `every`, and FrameName(10, FrameDigits(sweeps)) gives back exactly that string.
    return parsed.ec == std::errc{} && sweep >= 0 && sweep <= sweeps && IsDue(every, sweep) &&
           FrameName(sweep, FrameDigits(sweeps)) == name;
}

// The snapshots already in `dir` that the job would replace must be regular
// files, and the table none of them.
void CheckFrames(const Options& options, const std::string& dir, const OutputFile& table)
{
    // The table's own name inside `dir` must not be a snapshot this job writes, or a snapshot
    // would replace the table.
    if (const std::string name = table.NameIn(dir); IsFrameOfRun(name, options.sweeps, options.frameEvery))
        throw UsageError{"--output names the snapshot '" + dir + "/" + name + "'"};
    // The non-throwing constructor records a failure to open the folder in `code` and yields no
    // entries; that is reported after the loop.
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(dir, code)) {
        const std::string name = entry.path().filename().string();
        std::string error;
        // Only names this run would write are checked; any other file in the folder is left alone.
        if (IsFrameOfRun(name, options.sweeps, options.frameEvery) &&
            !CheckTarget(dir + "/" + name, error))
            throw UsageError{"cannot write snapshot '" + dir + "/" + name + "': " + error};
    }
    if (code)
        throw UsageError{"cannot write frames into '" + dir + "': " + code.message()};
}

// What the jobs will write into must exist and be writable, the names they
// replace regular files and none of them the table, before any job starts.
// The folders made are added to `made`.
void PrepareOutputs(const Options& options, JobRange range, const OutputFile& table,
                    std::vector<std::string>& made)
{
    // One message buffer, filled by whichever check fails and put into that check's UsageError.
    std::string error;
    if (!options.frames.empty()) {
        // Names answers whether a path is the table itself, so the frames folder cannot be the
        // table file.
        if (table.Names(options.frames))
            throw UsageError{"--output and --frames both name '" + options.frames + "'"};
        // Folders made here are added to `made`, so main can remove them again when a later check
        // refuses the command.
        if (!PrepareDirectory(options.frames, error, made))
            throw UsageError{"cannot write frames into '" + options.frames + "': " + error};
        // Only the jobs of this shard, [first, last), are checked; the other shards check their
        // own jobs.
        for (std::size_t job = range.first; job < range.last; ++job) {
            const std::string dir = JobFramesDir(options, JobAt(options, job));
            // Only a scan gives each job its own subfolder, so only then is that folder checked
            // against the table and made here.
            if (IsScan(options) && table.Names(dir))
                throw UsageError{"--output names the frames' folder '" + dir + "'"};
            if (IsScan(options) && !PrepareDirectory(dir, error, made))
                throw UsageError{"cannot write frames into '" + dir + "': " + error};
            // Every job's folder is searched for snapshots that would be replaced, also when it is
            // the --frames folder itself.
            CheckFrames(options, dir, table);
        }
    }
    if (!options.metadata.empty()) {
        if (table.Names(options.metadata))
            throw UsageError{"--output and --metadata both name '" + options.metadata + "'"};
        // The record is written only after the run, so an AtomicFile is opened beside it now to
        // show, before any job starts, that its directory takes new files.
        AtomicFile probe;  // in the record's directory, removed again
        if (!CheckTarget(options.metadata, error) || !probe.Open(options.metadata, error))
            throw UsageError{"cannot write the record to '" + options.metadata + "': " + error};
    }
    // An empty shard has no image to check, and the probe below needs at least one job.
    if (!options.image.empty() && range.first < range.last) {
        for (std::size_t job = range.first; job < range.last; ++job) {
            const std::string path = JobImagePath(options, JobAt(options, job));
            // Each job's image is checked against the table and must be a name that can be
            // replaced.
            if (table.Names(path))
                throw UsageError{"--output names the image '" + path + "'"};
            if (!CheckTarget(path, error))
                throw UsageError{"cannot write image '" + path + "': " + error};
        }
        const std::string path = JobImagePath(options, JobAt(options, range.first));
        // A single probe, in the directory of the first job's image, checks that new files can be
        // made there.
        AtomicFile probe;  // in the images' directory, removed again
        if (!probe.Open(path, error))
            throw UsageError{"cannot write image '" + path + "': " + error};
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Taken before any check so that the run record covers the whole invocation.
    const auto started = std::chrono::system_clock::now();
    if (!OpenStandardStreams())
        return 1;
    Options options;
    JobRange range{};
    OutputFile output;
    CheckpointStore checkpoints;
    std::vector<std::string> made;  // folders for frames, removed again if no job runs
    // A nonzero result from opening the table or preparing the checkpoints becomes the exit
    // status.
    int opened = 0;
    try {
        std::string unusable;
        // The environment's sweep path is checked before the options, so an unusable
        // COORDGAME_SIMD is refused with status 2 even with --help or --version.
        if (!ChooseSweepPathFromEnvironment(unusable))
            throw UsageError{unusable};
        options = ParseOptions(argc, argv);
        if (options.help || options.version) {
            if (options.help)
                PrintUsage();
            else
                std::printf("%s %s\nsweep: %s\n", ProgramName, CoordgameVersion, SweepPathName(ActiveSweepPath));
            // Flushing and checking ferror makes a stdout that cannot take the text, such as a
            // full disk or a closed pipe, end with status 1 instead of 0.
            if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
                Say(std::string("cannot write the ") + (options.help ? "help" : "version") +
                    ": " + std::strerror(errno));
                return 1;
            }
            return 0;
        }
        // The slice [first, last) of all jobs that this invocation runs; every check below covers
        // only that slice.
        range = ShardJobs(options);
        // Every picture start is read for every side it is paired with
        // before any job starts.
        const std::vector<PictureStart> pictures = ReadPictureStarts(options.starts, options.sides);
        output.Check(options.output);
        if (options.checkpointEvery != 0) {
            // Checkpoints are kept beside the table, so they need a table written to a regular
            // file.
            if (output.InPlace())
                throw UsageError{"--checkpoint-every needs --output naming a regular file, not '" +
                                 options.output + "'"};
            checkpoints.Setup(options, range, pictures);
            // This runs before the table is opened, so problems with the checkpoints are found
            // while nothing has yet been written.
            checkpoints.CheckBeforeOpen();
        }
        PrepareOutputs(options, range, output, made);
        // Stop signals are caught only from here on, after every check; earlier a signal has its
        // default effect.
        CatchStopSignals();
        opened = output.Open();
        // Prepare runs only when the table opened, and it is passed the table's PartialWait.
        if (opened == 0 && options.checkpointEvery != 0)
            opened = checkpoints.Prepare(OutputFile::PartialWait);  // under the table's lock
    } catch (const UsageError& error) {
        // A refused command removes the frame folders it made, so it leaves no new folders behind.
        RemoveDirectories(made);
        Say(error.message + " (see --help)");
        return 2;
    }
    if (opened != 0) {
        RemoveDirectories(made);
        // When the open ended because of a stop signal, the process ends by that signal instead of
        // returning the status.
        if (StopRequested() != 0)
            RaiseStopSignal();
        return opened;
    }

    // The header goes out at once: an output that takes nothing ends the run
    // before it begins.
    int status = 0;
    // The header is flushed at once, so an output that takes nothing ends the run before any job
    // starts.
    if (!output.rows.Put(TableHeader(options.clusters) + "\n") || !output.rows.Flush()) {
        if (!output.rows.Error().empty())
            Say("cannot write the table: " + output.rows.Error());
        // When a stop signal is the cause, the status is 128 plus its number, as a shell reports a
        // process ended by that signal.
        status = StopRequested() != 0 ? 128 + StopRequested() : 1;
    } else if (options.checkpointEvery != 0 && range.last > range.first) {
        // With checkpoints every shard, even a single job, goes through RunScan, which receives
        // the store.
        status = RunScan(options, range, output.rows, &checkpoints);
    } else if (range.last - range.first == 1) {
        // The single job runs in this process; it is told whether the table's descriptor and
        // stderr are terminals.
        const bool onTerminal = isatty(output.rows.Descriptor()) == 1;
        const JobSettings settings{JobAt(options, range.first), &output.rows,
                                   isatty(STDERR_FILENO) == 1, onTerminal, true};
        status = RunJob(options, settings);
    } else if (range.last > range.first) {
        // Several jobs without checkpoints go to RunScan without a store; with an empty shard no
        // branch runs, status stays 0 and the table holds the header only.
        status = RunScan(options, range, output.rows, nullptr);
    }
    // The record is made only for a run that succeeded; Close receives it together with the
    // status, and its result becomes the status from here on.
    const std::string record =
        status == 0 ? RunRecord(options, range, started, std::chrono::system_clock::now()) : "";
    status = output.Close(status, record);
    // Checkpoints are removed only after everything succeeded, so a failed or stopped run keeps
    // them for --resume.
    if (status == 0 && options.checkpointEvery != 0)
        checkpoints.Remove();
    if (!options.metadata.empty()) {
        std::string error;
        // The --metadata copy is written only when the table closed successfully.
        if (status == 0 && !WriteFileWhole(options.metadata, record, error)) {
            Say("cannot write the record to '" + options.metadata + "': " + error);
            status = 1;
        }
        // A run that failed leaves no record that looks like its own.
        struct stat node;
        // lstat does not follow a symbolic link, so only a regular file at that path is removed;
        // otherwise a failed run would leave an earlier run's record looking like its own.
        if (status != 0 && lstat(options.metadata.c_str(), &node) == 0 && S_ISREG(node.st_mode))
            unlink(options.metadata.c_str());
    }
    // The signal is raised only after the table is closed and the record handled, so the exit
    // reflects the signal as the usage text describes.
    if (StopRequested() != 0)
        RaiseStopSignal();
    return status;
}
