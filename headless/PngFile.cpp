#include "PngFile.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Lattice.h"

namespace {

std::string Reason(int error) { return std::strerror(error); }

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::atomic<unsigned> TemporaryCount{0};

// One row of the picture: y fixed, x across, eight sites a byte, the first
// in the high bit.
void PackRow(const std::uint8_t* strategies, int y, png_byte* row)
{
    for (int byte = 0; byte < LatticeSize / 8; ++byte) {
        unsigned bits = 0;
        for (int bit = 0; bit < 8; ++bit)
            bits = bits << 1 | strategies[(8 * byte + bit) * LatticeSize + y];
        row[byte] = static_cast<png_byte>(bits);
    }
}
static_assert(LatticeSize % 8 == 0);

// libpng reports errors by a long jump to the setjmp below, so nothing with
// a destructor lives in this function.
bool WritePng(std::FILE* file, const std::uint8_t* strategies)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, LatticeSize, LatticeSize, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_byte row[LatticeSize / 8];
    for (int y = 0; y < LatticeSize; ++y) {
        PackRow(strategies, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool AtomicFile::Open(const std::string& path, std::string& error)
{
    Discard();
    Path_ = path;
    const std::string stem = DirectoryOf(path) + "/." + BaseName(path) + ".tmp-" +
                             std::to_string(getpid()) + "-";
    for (;;) {
        Temporary_ = stem + std::to_string(TemporaryCount++);
        const int fd = open(Temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            error = Reason(errno);
            Temporary_.clear();
            return false;
        }
        Stream_ = fdopen(fd, "wb");
        if (Stream_ == nullptr) {
            error = Reason(errno);
            close(fd);
            Discard();
            return false;
        }
        return true;
    }
}

bool AtomicFile::Commit(std::string& error)
{
    const bool written = std::fflush(Stream_) == 0 && std::ferror(Stream_) == 0;
    const int writeError = errno;
    const bool closed = std::fclose(Stream_) == 0;
    const int closeError = errno;
    Stream_ = nullptr;
    if (!written || !closed) {
        error = Reason(!written ? writeError : closeError);
        Discard();
        return false;
    }
    if (std::rename(Temporary_.c_str(), Path_.c_str()) != 0) {
        error = Reason(errno);
        Discard();
        return false;
    }
    Temporary_.clear();
    return true;
}

void AtomicFile::Discard()
{
    if (Stream_ != nullptr) {
        std::fclose(Stream_);
        Stream_ = nullptr;
    }
    if (!Temporary_.empty()) {
        unlink(Temporary_.c_str());
        Temporary_.clear();
    }
}

bool WriteLatticePng(std::FILE* file, const std::uint8_t* strategies)
{
    return WritePng(file, strategies) && std::ferror(file) == 0;
}

bool SaveLatticePng(const std::string& path, const std::uint8_t* strategies, std::string& error)
{
    AtomicFile file;
    if (!file.Open(path, error))
        return false;
    if (!WriteLatticePng(file.Stream(), strategies)) {
        error = "cannot encode or write the picture";
        return false;
    }
    return file.Commit(error);
}

bool PrepareDirectory(const std::string& dir, std::string& error)
{
    std::error_code code;
    std::filesystem::create_directories(dir, code);
    if (code) {
        error = code.message();
        return false;
    }
    AtomicFile probe;
    return probe.Open(dir + "/probe", error);  // removed again as `probe` ends
}
