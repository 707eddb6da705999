#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "FileLock.h"
#include "Messages.h"
#include "Options.h"
#include "AtomicFile.h"
#include "Signals.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void CannotWrite(const std::string& path, const std::string& reason)
{
    throw UsageError{"cannot write the table to '" + path + "': " + reason};
}

// `path` with its folder made absolute and free of links, "." and "..", and
// without trailing slashes: two names of one directory entry spell alike.
std::string Spelled(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const fs::path name(path);
    std::error_code code;
    if (name.filename() == "." || name.filename() == "..") {
        const fs::path whole = fs::weakly_canonical(name, code);
        return code ? path : whole.string();
    }
    const fs::path folder = fs::weakly_canonical(name.has_parent_path() ? name.parent_path() : ".", code);
    return code ? path : (folder / name.filename()).string();
}

// Removes `path` if it is a regular file or a symbolic link: an older table.
void RemoveOlderTable(const std::string& path)
{
    struct stat node;
    if (lstat(path.c_str(), &node) == 0 && (S_ISREG(node.st_mode) || S_ISLNK(node.st_mode)))
        unlink(path.c_str());
}

}  // namespace

void OutputFile::Check(const std::string& path)
{
    Path_ = path;
    if (path.empty())
        return;
    Partial_ = path + ".partial";
    Record_ = path + ".json";
    Canonical_ = Spelled(path);
    struct stat node;
    const bool found = stat(path.c_str(), &node) == 0;
    if (!found && errno != ENOENT)
        CannotWrite(path, std::strerror(errno));
    if (found && S_ISDIR(node.st_mode))
        CannotWrite(path, "it is a directory");
    InPlace_ = found && !S_ISREG(node.st_mode);
    // The rename would replace a link (such as /dev/stdout while standard
    // output goes to a file) and following one to a file to replace it is
    // unsafe: another user may have made it.
    struct stat name;
    if (!InPlace_ && lstat(path.c_str(), &name) == 0 && S_ISLNK(name.st_mode))
        CannotWrite(path, "a symbolic link, followed only to a device or a FIFO");
    std::string error;
    if (!InPlace_ && !CheckTarget(Record_, error))
        throw UsageError{"cannot write the table's record to '" + Record_ + "': " + error};
}

bool OutputFile::Names(const std::string& path) const
{
    return !Path_.empty() && !InPlace_ && Spelled(path) == Canonical_;
}

std::string OutputFile::NameIn(const std::string& dir) const
{
    if (Path_.empty() || InPlace_)
        return "";
    std::string folder = dir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::error_code code;
    const fs::path resolved = fs::weakly_canonical(folder, code);
    const fs::path table(Canonical_);
    return !code && table.parent_path() == resolved ? table.filename().string() : "";
}

int OutputFile::Open()
{
    if (Path_.empty())
        return 0;
    return InPlace_ ? OpenInPlace() : OpenPartial();
}

int OutputFile::OpenInPlace()
{
    // Opening a FIFO waits for its reader, as a shell's redirection does.
    for (;;) {
        Fd_ = open(Path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (Fd_ >= 0)
            break;
        if (errno != EINTR)
            CannotWrite(Path_, std::strerror(errno));
        if (StopRequested() != 0)
            return 128 + StopRequested();
    }
    struct stat node;
    if (fstat(Fd_, &node) == 0 && S_ISREG(node.st_mode)) {
        // Made a regular file since it was looked at: written as one.
        close(Fd_);
        Fd_ = -1;
        InPlace_ = false;
        return OpenPartial();
    }
    rows.Attach(Fd_);
    return 0;
}

int OutputFile::OpenPartial()
{
    const auto deadline = std::chrono::steady_clock::now() + PartialWait;
    const char* partial = Partial_.c_str();
    for (;;) {
        if (Fd_ >= 0) {
            close(Fd_);  // not the file wanted: try again
            Fd_ = -1;
        }
        if (StopRequested() != 0)
            return 128 + StopRequested();
        if (std::chrono::steady_clock::now() > deadline) {
            Say("another run is writing the table '" + Partial_ + "' and still was after " +
                std::to_string(PartialWait.count()) + " s");
            return 1;
        }
        struct stat found;
        if (lstat(partial, &found) == 0) {
            if (S_ISDIR(found.st_mode))
                CannotWrite(Partial_, "it is a directory");
            if (!S_ISREG(found.st_mode) || found.st_nlink != 1) {
                if (unlink(partial) != 0 && errno != ENOENT)
                    CannotWrite(Partial_, std::strerror(errno));
                continue;
            }
        } else if (errno != ENOENT) {
            CannotWrite(Partial_, std::strerror(errno));
        }
        // Neither follows a link nor waits on a FIFO planted meanwhile.
        Fd_ = open(partial, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (Fd_ < 0) {
            if (errno == ELOOP || errno == ENXIO || errno == EINTR)
                continue;
            CannotWrite(Partial_, std::strerror(errno));
        }
        struct stat opened;
        if (fstat(Fd_, &opened) != 0)
            CannotWrite(Partial_, std::strerror(errno));
        if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1)
            continue;
        const int held = TryLock(Fd_);
        if (held < 0)
            CannotWrite(Partial_, std::string("cannot lock it: ") + std::strerror(errno));
        if (held > 0) {
            std::this_thread::sleep_for(LockRetry);  // a stop is seen after it
            continue;
        }
        // The run that held the lock may have renamed the file to FILE, and
        // another may have made a new FILE.partial since.
        if (lstat(partial, &found) != 0 || !SameNode(found, opened))
            continue;
        if (ftruncate(Fd_, 0) != 0)
            CannotWrite(Partial_, std::strerror(errno));
        fcntl(Fd_, F_SETFL, fcntl(Fd_, F_GETFL) & ~O_NONBLOCK);
        rows.Attach(Fd_);
        RemoveOlderTable(Path_);
        RemoveOlderTable(Record_);
        return 0;
    }
}

int OutputFile::Close(int status, const std::string& record)
{
    // A failure of the run's own writes has been said already.
    if (!rows.Flush() && !rows.Error().empty() && status == 0) {
        Say("cannot write the table: " + rows.Error());
        status = 1;
    }
    if (Path_.empty())
        return status;
    if (InPlace_) {
        if (close(Fd_) != 0 && status == 0) {
            Say("cannot write the table to '" + Path_ + "': " + std::strerror(errno));
            status = 1;
        }
        return status;
    }
    // The rename happens under the lock, so that no other run takes the
    // file while it is still FILE.partial; a write that failed late (on a
    // network file system) shows at fdatasync, before it.
    if (status == 0 && fdatasync(Fd_) != 0) {
        Say("cannot write the table to '" + Partial_ + "': " + std::strerror(errno));
        status = 1;
    }
    if (std::string error; status == 0 && !WriteFileWhole(Record_, record, error)) {
        Say("cannot write the table's record to '" + Record_ + "': " + error);
        status = 1;
    }
    if (status == 0 && std::rename(Partial_.c_str(), Path_.c_str()) != 0) {
        Say("cannot rename '" + Partial_ + "' to '" + Path_ + "': " + std::strerror(errno));
        status = 1;
    }
    if (status != 0) {
        RemoveOlderTable(Path_);
        RemoveOlderTable(Record_);
        Say("the table is incomplete: '" + Partial_ + "'");
    }
    if (close(Fd_) != 0 && status == 0) {
        Say("cannot write the table to '" + Path_ + "': " + std::strerror(errno));
        RemoveOlderTable(Path_);
        RemoveOlderTable(Record_);
        status = 1;
    }
    Fd_ = -1;
    return status;
}
