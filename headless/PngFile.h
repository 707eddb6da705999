// Pictures of the whole lattice as PNG files, and files that appear only
// when complete.
//
// A picture is 600 x 600 pixels, one a site, x horizontal and y downwards,
// black for strategy 0 and white for 1, stored as a 1-bit greyscale PNG. The
// lattice is passed as one byte a site in storage order (x outer, y inner).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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

    // Creates the temporary file; false with `error` set when it cannot.
    bool Open(const std::string& path, std::string& error);
    std::FILE* Stream() const { return Stream_; }
    // Flushes, closes and renames; false with `error` set on any failure.
    bool Commit(std::string& error);
    void Discard();

private:
    std::string Path_;
    std::string Temporary_;
    std::FILE* Stream_ = nullptr;
};

// Writes the picture of `strategies` to `file`; false on a write error.
bool WriteLatticePng(std::FILE* file, const std::uint8_t* strategies);

// Writes the picture to `path` through an AtomicFile; false with `error` set.
bool SaveLatticePng(const std::string& path, const std::uint8_t* strategies, std::string& error);

// Creates `dir` and its missing parents and checks that a file can be
// written in it; false with `error` set when not.
bool PrepareDirectory(const std::string& dir, std::string& error);
