/*
 * Writes files under a temporary name in their target's directory and renames them over the target
 * only once every byte is written and synced, so the target name never holds a partial file. It
 * also checks that a target is absent or a regular file that standard output and standard error do
 * not go to. An AtomicFile opens its directory once in Open, and the creation, the final check and
 * the rename all resolve names against that one descriptor. The order is Open, then writes to
 * Descriptor, then Commit; Discard, also run by the destructor, closes what is open and unlinks
 * any uncommitted temporary. PrepareDirectory records the folders it creates so that
 * RemoveDirectories can take the empty ones away again.
 */
#include "AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::string Reason(int error) { return std::strerror(error); }

std::string DirectoryOf(const std::string& path)
{
    // Examples: "a.png" gives ".", "/a.png" gives "/", and "out/a.png" gives "out".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// CheckTarget for `name` in directory `dir` (a descriptor, or AT_FDCWD).
bool CheckTargetAt(int dir, const char* name, std::string& error)
{
    struct stat target;
    // A flags value of 0 follows symbolic links, so a link to a regular file passes and the file
    // it points to is what gets checked.
    if (fstatat(dir, name, &target, 0) != 0) {
        if (errno == ENOENT)
            return true;  // absent, or a symbolic link to nothing: replacing it harms nothing
        error = Reason(errno);
        return false;
    }
    if (!S_ISREG(target.st_mode)) {
        error = "not a regular file";
        return false;
    }
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        // Comparing device and inode also catches a target reached by a different name than the
        // one the stream was opened with.
        if (fstat(fd, &stream) == 0 && stream.st_dev == target.st_dev && stream.st_ino == target.st_ino) {
            error = fd == STDOUT_FILENO ? "standard output goes there" : "standard error goes there";
            return false;
        }
    }
    return true;
}

// Shared by every Open in the process; together with the pid in the stem, it keeps temporary names
// from different threads and processes apart.
std::atomic<unsigned> TemporaryCount{0};

}  // namespace

bool CheckTarget(const std::string& path, std::string& error)
{
    return CheckTargetAt(AT_FDCWD, path.c_str(), error);
}

bool AtomicFile::Open(const std::string& path, std::string& error)
{
    Discard();
    Dir_ = open(DirectoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Dir_ < 0) {
        error = Reason(errno);
        return false;
    }
    Name_ = BaseName(path);
    const std::string stem = ".coordgame-" + std::to_string(getpid()) + "-";
    for (;;) {
        Temporary_ = stem + std::to_string(TemporaryCount++) + ".tmp";
        // O_EXCL never opens a file that already exists, so a leftover or foreign name gives
        // EEXIST and the loop tries the next count.
        Fd_ = openat(Dir_, Temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Fd_ >= 0)
            return true;
        if (errno != EEXIST) {
            error = Reason(errno);
            // Cleared before Discard so that Discard does not unlink a name this call never
            // created.
            Temporary_.clear();
            Discard();
            return false;
        }
    }
}

bool AtomicFile::Commit(std::string& error)
{
    const int closed = close(Fd_);
    Fd_ = -1;
    if (closed != 0) {
        error = Reason(errno);
        Discard();
        return false;
    }
    // The target is checked again here because it may have changed since the caller's earlier
    // CheckTarget.
    if (!CheckTargetAt(Dir_, Name_.c_str(), error)) {
        Discard();
        return false;
    }
    if (renameat(Dir_, Temporary_.c_str(), Dir_, Name_.c_str()) != 0) {
        error = Reason(errno);
        Discard();
        return false;
    }
    // After the rename the temporary name is the target, so it is cleared to keep Discard from
    // unlinking it.
    Temporary_.clear();
    Discard();
    return true;
}

bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error)
{
    AtomicFile file;
    if (!file.Open(path, error))
        return false;
    for (std::size_t done = 0; done < text.size();) {
        // Short writes continue from `done` and EINTR retries; a zero return counts as a full
        // file. Returning false leaves removing the temporary to the AtomicFile's destructor.
        const ssize_t n = write(file.Descriptor(), text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? "the file takes no more" : Reason(errno);
            return false;
        }
    }
    // Syncing before the rename means that after a crash the name refers either to the old file or
    // to the complete new one.
    if (fdatasync(file.Descriptor()) != 0) {
        error = Reason(errno);
        return false;
    }
    return file.Commit(error);
}

void AtomicFile::Discard()
{
    if (Fd_ >= 0) {
        close(Fd_);
        Fd_ = -1;
    }
    if (!Temporary_.empty()) {
        unlinkat(Dir_, Temporary_.c_str(), 0);
        Temporary_.clear();
    }
    if (Dir_ >= 0) {
        close(Dir_);
        Dir_ = -1;
    }
}

bool PrepareDirectory(const std::string& dir, std::string& error, std::vector<std::string>& made)
{
    namespace fs = std::filesystem;
    std::vector<std::string> missing;  // innermost first
    std::error_code code;
    fs::path innermost = dir;
    if (!innermost.has_filename())
        innermost = innermost.parent_path();  // "frames/" is "frames"
    // symlink_status counts a dangling link as existing. Example: for "out/a/b" where only "out"
    // exists, `missing` becomes "out/a/b", "out/a".
    for (fs::path folder = innermost; !folder.empty() && !fs::exists(fs::symlink_status(folder, code));
         folder = folder.parent_path()) {
        missing.push_back(folder.string());
        if (!folder.has_relative_path())
            break;
    }
    fs::create_directories(dir, code);
    // Appended even when creation failed, because some folders may have been made before the error
    // and the caller should still remove them.
    made.insert(made.end(), missing.rbegin(), missing.rend());
    if (code) {
        error = code.message();
        return false;
    }
    AtomicFile probe;
    return probe.Open(dir + "/probe", error);  // removed again as `probe` ends
}

void RemoveDirectories(const std::vector<std::string>& made)
{
    // rmdir fails on a folder that is not empty, so those stay; walking in reverse removes inner
    // folders before their parents.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        rmdir(folder->c_str());
}
