/*
 * Connects the PNG codec of Png.h to files. A lattice picture is encoded to a file descriptor
 * through PngFdSink, and decoded from a path through a stdio source. ReadPictureStarts runs that
 * reader over every picture start at every side asked for, keeps the FNV-1a hash of each lattice
 * read, and turns any failure into a UsageError.
 */
#include "PngFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Checkpoint.h"
#include "Options.h"
#include "Png.h"

namespace {

// A picture read from a file with stdio.
class PngFileSource : public PngSource {
public:
    explicit PngFileSource(std::FILE* file) : File_(file) {}
    // fread returns fewer than size bytes at the end of the file or on an error, and the decoder
    // sees only that short count.
    std::size_t Read(std::uint8_t* data, std::size_t size) override { return std::fread(data, 1, size, File_); }

private:
    std::FILE* File_;
};

}  // namespace

bool WriteLatticePng(int fd, const std::uint8_t* strategies, int side, std::string& error)
{
    PngFdSink sink(fd);
    if (EncodeLatticePng(strategies, side, sink, error))
        return true;
    // A failed write leaves its errno in the sink, and that reason replaces whatever the encoder
    // reported.
    if (sink.Error() != 0)
        error = std::strerror(sink.Error());
    return false;
}

bool ReadLatticePng(const std::string& path, int side, std::uint8_t* strategies, std::string& error)
{
    // The e in the mode asks for the descriptor to be closed on exec, a glibc extension to fopen.
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    PngFileSource source(file);
    PngProblem problem;
    const bool read = DecodeLatticePng(source, side, strategies, problem);
    // The file is closed before the problem is described, whether or not the decode succeeded.
    std::fclose(file);
    if (!read)
        error = DescribePngProblem(problem, path, side);
    return read;
}

std::vector<PictureStart> ReadPictureStarts(const std::vector<StartSetup>& starts, const std::vector<int>& sides)
{
    std::vector<PictureStart> pictures;
    std::vector<std::uint8_t> lattice;
    for (const StartSetup& start : starts) {
        if (start.kind != StartSetup::Picture)
            continue;
        for (const int side : sides) {
            // The buffer is zeroed again for each side, so one side's picture leaves nothing
            // behind in the next read. Example: pictures p and q with sides 100 and 200 give
            // p/100, p/200, q/100, q/200 in that order.
            lattice.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
            std::string error;
            if (!ReadLatticePng(start.text, side, lattice.data(), error))
                throw UsageError{"--init: " + error};
            pictures.push_back({start.text, side, Fnv1a(lattice.data(), lattice.size())});
        }
    }
    return pictures;
}
