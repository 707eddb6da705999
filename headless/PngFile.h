// Pictures of the whole lattice as PNG files, and files that appear only
// when complete.
//
// A picture is LatticeSize x LatticeSize pixels, one a site, x horizontal and y downwards,
// black for strategy 0 and white for 1, stored as a 1-bit greyscale PNG. The
// lattice is passed as one byte a site in storage order (x outer, y inner).
//
// The name a picture is saved under must be a regular file or absent: a
// FIFO, a device, a directory, or the file that standard output or standard
// error goes to is never replaced. Names are used byte for byte.
#pragma once

#include <cstdint>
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

// Writes the picture of `strategies` to `fd`; false with `error` set.
bool WriteLatticePng(int fd, const std::uint8_t* strategies, std::string& error);

// Reads the side x side picture at `path` into `strategies` (one byte a site,
// x outer): black 0, white 1. Any PNG whose pixels libpng expands to pure
// black and pure white, opaque, is taken. False with `error` set, naming the
// first other pixel in reading order (row by row), when it cannot be read,
// has another size or holds another colour.
bool ReadLatticePng(const std::string& path, int side, std::uint8_t* strategies, std::string& error);

// Creates `dir` and its missing parents and checks that a file can be
// written in it; false with `error` set when not. The folders it made are
// added to `made`, outermost first.
bool PrepareDirectory(const std::string& dir, std::string& error, std::vector<std::string>& made);

// Removes the folders in `made` that are still empty, innermost first.
void RemoveDirectories(const std::vector<std::string>& made);
