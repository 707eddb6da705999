/*
 * Keeps per-job checkpoints of a headless run in the folder output + ".checkpoint": a `run` file
 * with a text description of the run, a `lock` file, and a `.state` file and a `.rows` file for
 * each job. Setup must come first; it builds the description, its hash and one JobState slot for
 * each job in the range. Prepare then locks the folder. It either clears the folder and writes the
 * description, or, when resuming a matching run, validates each saved state and records where that
 * job goes on from. OpenRows then gives each job its rows file, cut back to what its checkpoint
 * counts, and Remove deletes everything at the end. Failures are thrown as UsageError, except in
 * Remove, which only prints them.
 */
#include "CheckpointStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Checkpoint.h"
#include "FileLock.h"
#include "Job.h"
#include "Messages.h"
#include "Signals.h"
#include "Version.h"

namespace {

constexpr const char* RunFile = "run";
constexpr const char* LockFile = "lock";
// The checkpoints' scheme: that of the saved states themselves, so that a
// folder of an earlier format is refused naming its format.
constexpr std::uint32_t FormatVersion = CheckpointFormat;

// Every failure in this file leaves through this throw; Remove is the one place that catches it.
[[noreturn]] void Fail(const std::string& message) { throw UsageError{message}; }

template <class T, class Show>
std::string Joined(const std::vector<T>& items, Show show)
{
    std::string text;
    for (const T& item : items) {
        if (!text.empty())
            text += ',';
        text += show(item);
    }
    return text;
}

// Seeds with runs of consecutive ones as ranges: 1-100,105.
std::string SeedList(const std::vector<std::int32_t>& seeds)
{
    std::string text;
    // Example: {1, 2, 3, 7} gives "1-3,7". Only neighbours in the given order are merged, so {5,
    // 5} gives "5,5".
    for (std::size_t i = 0; i < seeds.size();) {
        std::size_t j = i;
        while (j + 1 < seeds.size() && seeds[j + 1] == seeds[j] + 1)
            ++j;
        if (!text.empty())
            text += ',';
        text += std::to_string(seeds[i]);
        if (j > i)
            text += "-" + std::to_string(seeds[j]);
        i = j + 1;
    }
    return text;
}

std::string Hex(std::uint64_t value)
{
    char text[17];
    // Zero-padded to 16 hex digits; the 17th byte holds the terminating NUL.
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// Whether a file is at `path`: false when absent, throws when it cannot be
// read.
bool ReadWhole(const std::string& path, std::string& text)
{
    // O_NOFOLLOW makes a symbolic link at the name fail to open, and that is reported through Fail
    // instead of being read through.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        Fail("cannot read '" + path + "': " + std::strerror(errno));
    }
    text.clear();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            Fail("cannot read '" + path + "': " + std::strerror(error));
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

// Writes `text` to `path` whole, through a temporary name.
void WriteWhole(const std::string& path, const std::string& text)
{
    // Readers of `path` see either the old text or the new text, never a mix. The ".new" names are
    // among the ones IsOwnFile lets Clear remove.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            written = false;
    }
    // Captures the cause of a failed open or write before close can change errno.
    const int error = errno;
    if (fd >= 0 && close(fd) != 0)
        written = false;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0)
        Fail("cannot write '" + path + "': " + std::strerror(written ? errno : error));
}

// The first line where two descriptions differ, as "LINE there, LINE here".
std::string FirstDifference(const std::string& there, const std::string& here)
{
    // Example: "--sweeps 1000" there and "--sweeps 2000" here give "'--sweeps 1000' there,
    // '--sweeps 2000' here". Once one text runs out, its side reads "nothing".
    std::istringstream a(there), b(here);
    std::string lineA, lineB;
    for (;;) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB)
            return "";
        if (!moreA)
            lineA = "nothing";
        if (!moreB)
            lineB = "nothing";
        if (lineA != lineB) {
            const auto shorten = [](std::string line) {
                // Lines over 60 characters keep 57 and gain "...", which is 60 again.
                return line.size() > 60 ? line.substr(0, 57) + "..." : line;
            };
            return std::string("'").append(shorten(lineA)).append("' there, '").append(shorten(lineB)).append("' here");
        }
    }
}

bool IsOwnFile(const std::string& name)
{
    // Only names this store writes match, so Clear leaves any other file in the folder alone.
    return name == RunFile || name == std::string(RunFile) + ".new" || (name.starts_with("job-") && (name.ends_with(".state") || name.ends_with(".rows") ||
                                                             name.ends_with(".state.new")));
}

}  // namespace

std::string DescribeRun(const Options& options, const std::vector<PictureStart>& pictures)
{
    // One line per option in a fixed order, plus the version and the checkpoint format. Resume
    // compares this text byte for byte, and its hash goes into every state, so any change of
    // option, version, format or picture digest makes old checkpoints unusable.
    std::string text = std::string("coordgame-headless ") + CoordgameVersion + "\n";
    text += "checkpoints " + std::to_string(FormatVersion) + "\n";
    text += "--sweeps " + std::to_string(options.sweeps) + "\n";
    text += "--every " + DescribeSchedule(options.every) + "\n";
    text += "--until " + DescribeUntil(options.until) + "\n";
    text += "--clusters " + std::string(options.clusters ? "yes" : "no") + "\n";
    text += "--checkpoint-every " + std::to_string(options.checkpointEvery) + "\n";
    text += "--output " + options.output + "\n";
    text += "--image " + options.image + "\n";
    text += "--frames " + options.frames + "\n";
    text += "--frame-every " + DescribeSchedule(options.frameEvery) + "\n";
    text += "--metadata " + options.metadata + "\n";
    text += "--shard " + std::to_string(options.shardIndex) + "/" + std::to_string(options.shardCount) + "\n";
    text += "--engine " + Joined(options.engines, [](EngineKind engine) { return std::string(EngineName(engine)); }) +
            "\n";
    text += "--rule " + Joined(options.rules, [](RuleKind rule) { return std::string(RuleName(rule)); }) + "\n";
    text += "--L " + Joined(options.sides, [](int side) { return std::to_string(side); }) + "\n";
    text += "--init " + Joined(options.starts, [](const StartSetup& start) { return start.text; }) + "\n";
    for (const PictureStart& picture : pictures)
        text += "picture " + picture.text + " on L " + std::to_string(picture.side) + ": " + Hex(picture.digest) + "\n";
    text += "--seed " + SeedList(options.seeds) + "\n";
    text += "--K " + Joined(options.ks, FormatNumber) + "\n";
    text += "--T " + Joined(options.ts, FormatNumber) + "\n";
    text += "--S " + Joined(options.ss, FormatNumber) + "\n";
    return text;
}

void CheckpointStore::Setup(const Options& options, JobRange range, const std::vector<PictureStart>& pictures)
{
    Options_ = &options;
    Dir_ = options.output + ".checkpoint";
    Description_ = DescribeRun(options, pictures);
    RunHash_ = Fnv1a(Description_.data(), Description_.size());
    Every_ = options.checkpointEvery;
    Resume_ = options.resume;
    Range_ = range;
    // One default JobState for each job in [first, last); the slots are indexed by job minus
    // range.first.
    States_.assign(range.last - range.first, JobState{});
}

std::string CheckpointStore::StatePath(std::size_t job) const
{
    return Dir_ + "/job-" + std::to_string(job) + ".state";
}

std::string CheckpointStore::RowsPath(std::size_t job) const
{
    return Dir_ + "/job-" + std::to_string(job) + ".rows";
}

void CheckpointStore::CheckBeforeOpen() const
{
    struct stat node;
    // lstat so that a symbolic link at the folder's name counts as "something other than a
    // folder". An absent folder is accepted here.
    if (lstat(Dir_.c_str(), &node) != 0) {
        if (errno == ENOENT)
            return;
        Fail("cannot look at the checkpoints '" + Dir_ + "': " + std::strerror(errno));
    }
    if (!S_ISDIR(node.st_mode))
        Fail("the checkpoints' place '" + Dir_ + "' is taken by something other than a folder");
    std::string there;
    // Only a resumed run with a `run` file is compared; without that file the folder is started
    // afresh.
    if (Resume_ && ReadWhole(Dir_ + "/" + RunFile, there) && there != Description_)
        Fail("--resume: the checkpoints in '" + Dir_ + "' were made by another run: " +
             FirstDifference(there, Description_));
}

void CheckpointStore::Clear() const
{
    // `run` goes first: a folder without it is started afresh, so a clearing
    // cut short (a kill, a file that will not go) never leaves a state whose
    // rows are gone for a later run to trust.
    for (const char* suffix : {"", ".new"}) {
        const std::string path = Dir_ + "/" + RunFile + suffix;
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            Fail("cannot remove the checkpoint '" + path + "': " + std::strerror(errno));
    }
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(Dir_, code)) {
        const std::string name = entry.path().filename().string();
        if (IsOwnFile(name) && unlink(entry.path().c_str()) != 0 && errno != ENOENT)
            Fail("cannot remove the checkpoint '" + entry.path().string() + "': " + std::strerror(errno));
    }
    if (code)
        Fail("cannot read the checkpoints' folder '" + Dir_ + "': " + code.message());
}

int CheckpointStore::LockFolder(std::chrono::seconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const std::string path = Dir_ + "/" + LockFile;
    for (;;) {
        // A stop request ends the wait with 128 plus the signal number, the usual shell status for
        // a death by signal.
        if (StopRequested() != 0)
            return 128 + StopRequested();
        if (std::chrono::steady_clock::now() > deadline) {
            Say("another run still uses the checkpoints in '" + Dir_ + "' after " + std::to_string(wait.count()) +
                " s");
            return 1;
        }
        // Made again on each attempt because a run that finishes removes the folder, lock and all.
        if (mkdir(Dir_.c_str(), 0777) != 0 && errno != EEXIST)
            Fail("cannot make the checkpoints' folder '" + Dir_ + "': " + std::strerror(errno));
        // O_NONBLOCK keeps a FIFO at this name from blocking the open; O_NOFOLLOW refuses a link
        // there.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENOENT)
            continue;  // the folder went meanwhile
        if (fd < 0)
            Fail("cannot lock the checkpoints '" + path + "': " + std::strerror(errno));
        struct stat opened, found;
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            close(fd);
            Fail("cannot lock the checkpoints '" + path + "': it is not a regular file");
        }
        // As used here: negative is an error, 0 means this descriptor now holds the lock, and
        // positive means another holder has it.
        const int held = TryLock(fd);
        if (held < 0) {
            const int error = errno;
            close(fd);
            Fail("cannot lock the checkpoints '" + path + "': " + std::strerror(error));
        }
        // The run that held the lock may have removed the file, and another
        // may have made the folder anew since.
        if (held == 0 && lstat(path.c_str(), &found) == 0 && SameNode(found, opened)) {
            LockFd_ = fd;
            return 0;
        }
        if (held > 0)
            std::this_thread::sleep_for(LockRetry);  // a stop is seen after it
        close(fd);
    }
}

int CheckpointStore::Prepare(std::chrono::seconds wait)
{
    // Running the check before the lock as well lets a folder from another run be refused without
    // waiting out the lock.
    CheckBeforeOpen();  // again, now that no other run writes the table
    if (const int status = LockFolder(wait); status != 0)
        return status;
    CheckBeforeOpen();  // and now that no other run uses the folder
    std::string there;
    // With --resume but no `run` file, the folder is cleared and every job starts afresh.
    const bool resuming = Resume_ && ReadWhole(Dir_ + "/" + RunFile, there);
    if (!resuming) {
        Clear();
        WriteWhole(Dir_ + "/" + RunFile, Description_);
        return 0;
    }
    for (std::size_t job = Range_.first; job < Range_.last; ++job) {
        const std::string path = StatePath(job);
        std::string bytes;
        // A job without a state file keeps its default slot.
        if (!ReadWhole(path, bytes))
            continue;  // not checkpointed yet: afresh
        const JobSetup definition = JobAt(*Options_, job);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
        DecodedCheckpoint saved;
        std::string problem = DecodeCheckpoint(raw, bytes.size(), saved);
        const CheckpointHeader& header = saved.header;
        // The checks run from cheapest to dearest: decoding, run hash and job number, the sweep
        // bound, the job's definition, and last a full restore of an unfinished state.
        if (problem.empty() && (header.runHash != RunHash_ || header.job != job))
            problem = "it was not made by this run";
        if (problem.empty() && header.sweep > Options_->sweeps)
            problem = "it is past the run's last sweep";
        if (problem.empty())
            problem = DefinitionDifference(JobDefinition(definition, EngineSettings{}), saved.definition);
        if (problem.empty() && !header.finished) {
            // The whole state is checked now, before any job starts: one it
            // cannot continue from is bad input, not a job that fails.
            Job probe(definition);
            problem = probe.Restore(raw, bytes.size(), false);
        }
        if (!problem.empty())
            Fail("--resume: the checkpoint '" + path + "' cannot be used: " + problem);
        struct stat rows;
        // A rows file longer than the checkpoint counts is accepted; OpenRows cuts the extra rows
        // off later.
        if (stat(RowsPath(job).c_str(), &rows) != 0 || static_cast<std::uint64_t>(rows.st_size) < header.rowsLength)
            Fail("--resume: the rows of the checkpoint '" + path + "' are missing or cut short");
        JobState& state = States_[job - Range_.first];
        state.kind = header.finished ? JobState::Finished : JobState::Continue;
        state.sweep = header.sweep;
        state.rowsLength = header.rowsLength;
    }
    return 0;
}

int CheckpointStore::OpenRows(std::size_t job, std::string& error) const
{
    const std::string path = RowsPath(job);
    const JobState& state = StateOf(job);
    // Rows that a checkpoint counts on are only ever cut, never made anew or
    // padded out: rows that went since the folder was read fail the job.
    const int create = state.kind == JobState::Fresh ? O_CREAT : 0;
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | create, 0666);
    struct stat node;
    if (fd >= 0 && fstat(fd, &node) == 0 && static_cast<std::uint64_t>(node.st_size) < state.rowsLength) {
        close(fd);
        error = "its rows '" + path + "' are cut short";
        return -1;
    }
    // Cuts the file to the length the checkpoint counts, dropping rows written after it, then
    // seeks to the end so new rows are appended. Example: with rowsLength 4096 and a 5000-byte
    // file, 904 bytes go.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(state.rowsLength)) != 0 || lseek(fd, 0, SEEK_END) < 0) {
        error = "cannot open its rows '" + path + "': " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

void CheckpointStore::Remove()
{
    try {
        Clear();
        // `lock` goes while it is still held, so that a run waiting for it
        // finds it gone and makes the folder anew.
        const std::string lock = Dir_ + "/" + LockFile;
        if (unlink(lock.c_str()) != 0 && errno != ENOENT)
            Fail("cannot remove the checkpoint '" + lock + "': " + std::strerror(errno));
        if (rmdir(Dir_.c_str()) != 0 && errno != ENOENT)
            Fail("cannot remove the checkpoints' folder '" + Dir_ + "': " + std::strerror(errno));
    } catch (const UsageError& error) {
        Say(error.message);
    }
    // The descriptor is closed only after the files are gone; closing it releases the lock.
    if (LockFd_ >= 0)
        close(LockFd_);
    LockFd_ = -1;
}
