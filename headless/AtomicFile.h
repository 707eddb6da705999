// Files that appear only when complete, the names they may replace, and
// the folders they go into.
//
// The name a picture or a record is saved under must be a regular file or
// absent: a FIFO, a device, a directory, or the file that standard output
// or standard error goes to is never replaced. Names are used byte for
// byte.
#pragma once

#include <string>
#include <vector>

// Whether `path` may be replaced by a picture; false with `error` set when
// it is not a regular file, is where standard output or error goes, or
// cannot be looked up (a name too long, a missing or unreadable directory).
bool CheckTarget(const std::string& path, std::string& error);

// A file written under a temporary name in its final directory and renamed
// to its name by Commit, so that a failed or interrupted writer leaves no
// partial file under that name. The temporary file is removed unless
// committed.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { Discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file, under a short name of its own so that any
    // name the directory takes is possible; false with `error` set when it
    // cannot.
    bool Open(const std::string& path, std::string& error);
    int Descriptor() const { return Fd_; }
    // Closes and renames, checking the name with CheckTarget once more
    // first; false with `error` set on any failure.
    bool Commit(std::string& error);
    void Discard();

private:
    int Dir_ = -1;  // the directory, for the names below
    std::string Name_;
    std::string Temporary_;
    int Fd_ = -1;
};

// Writes `text` to `path` through an AtomicFile, synced to disk before the
// rename; false with `error` set.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error);

// Creates `dir` and its missing parents and checks that a file can be
// written in it; false with `error` set when not. The folders it made are
// added to `made`, outermost first.
bool PrepareDirectory(const std::string& dir, std::string& error, std::vector<std::string>& made);

// Removes the folders in `made` that are still empty, innermost first.
void RemoveDirectories(const std::vector<std::string>& made);
