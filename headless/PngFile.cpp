#include "PngFile.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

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

// CheckTarget for `name` in directory `dir` (a descriptor, or AT_FDCWD).
bool CheckTargetAt(int dir, const char* name, std::string& error)
{
    struct stat target;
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
        if (fstat(fd, &stream) == 0 && stream.st_dev == target.st_dev && stream.st_ino == target.st_ino) {
            error = fd == STDOUT_FILENO ? "standard output goes there" : "standard error goes there";
            return false;
        }
    }
    return true;
}

std::atomic<unsigned> TemporaryCount{0};

// One row of the picture: y fixed, x across, eight sites a byte, the first
// in the high bit.
// Bits past the last site of a row stay 0.
void PackRow(const std::uint8_t* strategies, int y, png_byte* row)
{
    for (int byte = 0; byte < (LatticeSize + 7) / 8; ++byte) {
        unsigned bits = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const int x = 8 * byte + bit;
            bits = bits << 1 | (x < LatticeSize ? strategies[x * LatticeSize + y] : 0u);
        }
        row[byte] = static_cast<png_byte>(bits);
    }
}

// Where libpng's output goes, and what went wrong.
struct PngTarget {
    int fd;
    int writeError;     // errno of a failed write, 0 while none
    char message[128];  // libpng's own complaint otherwise
};

void WriteBytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    while (size > 0) {
        const ssize_t n = write(target->fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<png_size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            target->writeError = n < 0 ? errno : EIO;
            png_error(png, "write error");
        }
    }
}

void FlushNothing(png_structp) {}

void OnPngError(png_structp png, png_const_charp message)
{
    auto* target = static_cast<PngTarget*>(png_get_error_ptr(png));
    std::snprintf(target->message, sizeof target->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng reports errors by a long jump to the setjmp below, so nothing with
// a destructor lives in this function.
bool WritePng(PngTarget& target, const std::uint8_t* strategies)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, OnPngError, OnPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &target, WriteBytes, FlushNothing);
    const auto side = static_cast<png_uint_32>(LatticeSize);
    png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_byte row[(MaxLatticeSize + 7) / 8];
    for (int y = 0; y < LatticeSize; ++y) {
        PackRow(strategies, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Where libpng reads from, and what went wrong.
struct PngSource {
    std::FILE* file;
    char message[128];
};

void OnReadError(png_structp png, png_const_charp message)
{
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", message);
    png_longjmp(png, 1);
}

// The outcome of reading a start picture: its size, and the first pixel in
// reading order that is not pure black or pure white and opaque.
struct PngReading {
    png_uint_32 width = 0, height = 0;
    long long badX = -1, badY = -1;
};

// Decodes into `strategies` for a side-`side` lattice; every pixel is
// expanded by libpng to RGBA of 8 or 16 bits a channel whatever its depth,
// palette or colour type. `rows` holds the expanded image when it is
// interlaced (libpng then fills it in passes) and one row otherwise. As
// with WritePng, nothing with a destructor lives here.
bool ReadPng(PngSource& source, int side, std::uint8_t* strategies, png_bytep* rows, png_bytep row,
             std::size_t rowCapacity, PngReading& reading)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnReadError, OnPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, source.file);
    png_set_user_limits(png, MaxLatticeSize, MaxLatticeSize);
    png_read_info(png, info);
    reading.width = png_get_image_width(png, info);
    reading.height = png_get_image_height(png, info);
    if (reading.width != static_cast<png_uint_32>(side) || reading.height != static_cast<png_uint_32>(side)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (png_get_channels(png, info) != 4 || (depth != 8 && depth != 16) || rowBytes > rowCapacity ||
        (passes > 1 && rows == nullptr))
        png_error(png, "unexpected pixel layout");
    const unsigned full = depth == 16 ? 0xffff : 0xff;
    const int bytes = depth / 8;
    const auto channel = [&](png_const_bytep p, int c) {
        return bytes == 1 ? p[c] : static_cast<unsigned>(p[2 * c] << 8 | p[2 * c + 1]);
    };
    for (int y = 0; y < side; ++y) {
        png_bytep line = passes > 1 ? rows[y] : row;
        if (passes == 1)
            png_read_row(png, line, nullptr);
        else if (y == 0)
            png_read_image(png, rows);
        for (int x = 0; x < side; ++x) {
            png_const_bytep p = line + static_cast<std::size_t>(x) * 4 * static_cast<std::size_t>(bytes);
            const unsigned r = channel(p, 0), g = channel(p, 1), b = channel(p, 2), a = channel(p, 3);
            if (a != full || r != g || g != b || (r != 0 && r != full)) {
                reading.badX = x;
                reading.badY = y;
                png_destroy_read_struct(&png, &info, nullptr);
                return true;
            }
            strategies[static_cast<std::size_t>(x) * static_cast<std::size_t>(side) + static_cast<std::size_t>(y)] =
                r == full;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool ReadLatticePng(const std::string& path, int side, std::uint8_t* strategies, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        error = "cannot read '" + path + "': " + Reason(errno);
        return false;
    }
    // Wide enough for a row of the largest lattice in 16-bit RGBA.
    const std::size_t rowCapacity = static_cast<std::size_t>(side) * 8;
    std::vector<png_byte> pixels(rowCapacity);
    std::vector<png_bytep> rows;
    // An interlaced picture is decoded whole; see how it is stored first.
    png_byte header[29] = {};
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    std::rewind(file);
    if (got == sizeof header && header[28] != 0) {
        pixels.resize(rowCapacity * static_cast<std::size_t>(side));
        for (int y = 0; y < side; ++y)
            rows.push_back(pixels.data() + rowCapacity * static_cast<std::size_t>(y));
    }
    PngSource source{file, ""};
    PngReading reading;
    const bool decoded = ReadPng(source, side, strategies, rows.data(), pixels.data(), rowCapacity, reading);
    std::fclose(file);
    if (!decoded) {
        error = "'" + path + "' is not a PNG picture that can be read" +
                (source.message[0] != '\0' ? std::string(" (") + source.message + ")" : "");
        return false;
    }
    if (reading.width != static_cast<png_uint_32>(side) || reading.height != static_cast<png_uint_32>(side)) {
        error = "'" + path + "' is " + std::to_string(reading.width) + " x " + std::to_string(reading.height) +
                " pixels, not " + std::to_string(side) + " x " + std::to_string(side);
        return false;
    }
    if (reading.badX >= 0) {
        error = "'" + path + "' has pixel (" + std::to_string(reading.badX) + ", " + std::to_string(reading.badY) +
                ") that is neither pure black nor pure white and opaque";
        return false;
    }
    return true;
}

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
        Fd_ = openat(Dir_, Temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Fd_ >= 0)
            return true;
        if (errno != EEXIST) {
            error = Reason(errno);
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
    if (!CheckTargetAt(Dir_, Name_.c_str(), error)) {
        Discard();
        return false;
    }
    if (renameat(Dir_, Temporary_.c_str(), Dir_, Name_.c_str()) != 0) {
        error = Reason(errno);
        Discard();
        return false;
    }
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
        const ssize_t n = write(file.Descriptor(), text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? "the file takes no more" : Reason(errno);
            return false;
        }
    }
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

bool WriteLatticePng(int fd, const std::uint8_t* strategies, std::string& error)
{
    PngTarget target{fd, 0, ""};
    if (WritePng(target, strategies))
        return true;
    error = target.writeError != 0 ? Reason(target.writeError)
            : target.message[0] != '\0' ? std::string("cannot encode the picture: ") + target.message
                                        : "cannot encode the picture";
    return false;
}

bool PrepareDirectory(const std::string& dir, std::string& error, std::vector<std::string>& made)
{
    namespace fs = std::filesystem;
    std::vector<std::string> missing;  // innermost first
    std::error_code code;
    fs::path innermost = dir;
    if (!innermost.has_filename())
        innermost = innermost.parent_path();  // "frames/" is "frames"
    for (fs::path folder = innermost; !folder.empty() && !fs::exists(fs::symlink_status(folder, code));
         folder = folder.parent_path()) {
        missing.push_back(folder.string());
        if (!folder.has_relative_path())
            break;
    }
    fs::create_directories(dir, code);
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
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        rmdir(folder->c_str());
}
