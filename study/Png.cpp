#include "Png.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Lattice.h"

namespace {

// One row of the picture: y fixed, x across, eight sites a byte, the first
// in the high bit. Bits past the last site of a row stay 0.
void PackRow(const std::uint8_t* strategies, int side, int y, png_byte* row)
{
    for (int byte = 0; byte < (side + 7) / 8; ++byte) {
        unsigned bits = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const int x = 8 * byte + bit;
            bits = bits << 1 | (x < side ? strategies[x * side + y] : 0u);
        }
        row[byte] = static_cast<png_byte>(bits);
    }
}

// Where libpng's output goes, and what went wrong.
struct PngTarget {
    PngSink* sink;
    bool refused;       // the sink refused a piece
    char message[128];  // libpng's own complaint otherwise
};

void WritePiece(png_structp png, png_bytep data, png_size_t size)
{
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    if (!target->sink->Write(data, size)) {
        target->refused = true;
        png_error(png, "write error");
    }
}

// A sink that keeps the bytes.
class ByteSink : public PngSink {
public:
    explicit ByteSink(std::vector<std::uint8_t>& bytes) : Bytes_(bytes) {}
    bool Write(const std::uint8_t* data, std::size_t size) override
    {
        try {
            Bytes_.insert(Bytes_.end(), data, data + size);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

private:
    std::vector<std::uint8_t>& Bytes_;
};

void FlushNothing(png_structp) {}

void OnPngError(png_structp png, png_const_charp message)
{
    auto* buffer = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(buffer, 128, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// What WritePng encodes: `height` rows of `width` pixels of `depth` bits,
// each row made by `fill` into a buffer of `rowBytes` bytes.
struct PngPicture {
    png_uint_32 width, height;
    int depth;
    int level;  // zlib's compression level, or -1 for libpng's default
    void (*fill)(const void* context, int y, png_byte* row);
    const void* context;
    png_byte* row;
};

// libpng reports errors by a long jump to the setjmp below, so nothing with
// a destructor lives in this function.
bool WritePng(PngTarget& target, const PngPicture& picture)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, target.message, OnPngError, OnPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &target, WritePiece, FlushNothing);
    png_set_IHDR(png, info, picture.width, picture.height, picture.depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (picture.level >= 0)
        png_set_compression_level(png, picture.level);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < picture.height; ++y) {
        picture.fill(picture.context, static_cast<int>(y), picture.row);
        png_write_row(png, picture.row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The lattice of the side x side `strategies`, a row of the picture at a
// time.
struct LatticeRows {
    const std::uint8_t* strategies;
    int side;
};

void FillLatticeRow(const void* context, int y, png_byte* row)
{
    const auto* lattice = static_cast<const LatticeRows*>(context);
    PackRow(lattice->strategies, lattice->side, y, row);
}

bool WriteLatticePng(PngTarget& target, const std::uint8_t* strategies, int side)
{
    png_byte row[(MaxLatticeSize + 7) / 8];
    const LatticeRows lattice{strategies, side};
    const auto width = static_cast<png_uint_32>(side);
    return WritePng(target, PngPicture{width, width, 1, -1, FillLatticeRow, &lattice, row});
}

// Grey pixels, a row at a time: as they are, or as bits (eight a byte, the
// first in the high bit) of those that are not black.
struct GreyRows {
    const std::uint8_t* pixels;
    int width;
};

void FillGreyRow(const void* context, int y, png_byte* row)
{
    const auto* grey = static_cast<const GreyRows*>(context);
    std::memcpy(row, grey->pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(grey->width),
                static_cast<std::size_t>(grey->width));
}

void FillBitRow(const void* context, int y, png_byte* row)
{
    const auto* grey = static_cast<const GreyRows*>(context);
    const std::uint8_t* line = grey->pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(grey->width);
    for (int byte = 0; byte < (grey->width + 7) / 8; ++byte) {
        unsigned bits = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const int x = 8 * byte + bit;
            bits = bits << 1 | (x < grey->width && line[x] != 0 ? 1u : 0u);
        }
        row[byte] = static_cast<png_byte>(bits);
    }
}

// The bytes libpng reads: the first HeadSize looked at beforehand, then the
// rest of the source.
struct PngInput {
    static constexpr std::size_t HeadSize = 29;  // up to the interlace method
    PngSource* source;
    png_byte head[HeadSize];
    std::size_t headSize = 0;
    std::size_t headAt = 0;
    char message[128] = "";
};

void ReadBytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    const std::size_t fromHead = std::min(size, input->headSize - input->headAt);
    std::memcpy(data, input->head + input->headAt, fromHead);
    input->headAt += fromHead;
    for (std::size_t done = fromHead; done < size;) {
        const std::size_t n = input->source->Read(data + done, size - done);
        if (n == 0)
            png_error(png, "Read Error");
        done += n;
    }
}

// The outcome of reading a picture: its size, and the first pixel in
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
bool ReadPng(PngInput& input, int side, std::uint8_t* strategies, png_bytep* rows, png_bytep row,
             std::size_t rowCapacity, PngReading& reading)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, input.message, OnPngError, OnPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &input, ReadBytes);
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

bool EncodeLatticePng(const std::uint8_t* strategies, int side, PngSink& sink, std::string& error)
{
    PngTarget target{&sink, false, ""};
    if (WriteLatticePng(target, strategies, side))
        return true;
    error = target.refused                ? ""
            : target.message[0] != '\0' ? std::string("cannot encode the picture: ") + target.message
                                         : "cannot encode the picture";
    return false;
}

bool EncodeLatticePng(const std::uint8_t* strategies, int side, std::vector<std::uint8_t>& png, std::string& error)
{
    png.clear();
    ByteSink sink(png);
    if (EncodeLatticePng(strategies, side, sink, error))
        return true;
    if (error.empty())
        error = "cannot encode the picture: out of memory";
    return false;
}

ShownSize ShownSizeOf(int side)
{
    ShownSize size;
    if (side < ShownLeast)
        size.scale = (ShownLeast + side - 1) / side;
    else if (side > ShownMost)
        size.reduction = (side + ShownMost - 1) / ShownMost;
    return size;
}

int ShownWidth(int side, ShownSize size)
{
    return size.reduction > 1 ? (side + size.reduction - 1) / size.reduction : side * size.scale;
}

void DrawLattice(const std::uint8_t* strategies, int side, ShownSize size, std::uint8_t* pixels)
{
    const auto n = static_cast<std::size_t>(side);
    const int width = ShownWidth(side, size);
    const auto w = static_cast<std::size_t>(width);
    if (size.reduction <= 1) {
        // Row y of the lattice once, then its copies below it.
        const auto scale = static_cast<std::size_t>(size.scale);
        for (std::size_t y = 0; y < n; ++y) {
            std::uint8_t* row = pixels + y * scale * w;
            for (std::size_t x = 0; x < n; ++x) {
                const std::uint8_t grey = strategies[x * n + y] != 0 ? 255 : 0;
                std::memset(row + x * scale, grey, scale);
            }
            for (std::size_t copy = 1; copy < scale; ++copy)
                std::memcpy(row + copy * w, row, w);
        }
        return;
    }
    // Each pixel the share of 1s in its block, rounded to the nearest grey.
    const auto r = static_cast<std::size_t>(size.reduction);
    std::vector<std::uint32_t> ones(w * w, 0);
    for (std::size_t x = 0; x < n; ++x)
        for (std::size_t y = 0; y < n; ++y)
            ones[(y / r) * w + x / r] += strategies[x * n + y];
    for (std::size_t py = 0; py < w; ++py) {
        const std::size_t rows = std::min(r, n - py * r);
        for (std::size_t px = 0; px < w; ++px) {
            const std::size_t sites = rows * std::min(r, n - px * r);
            pixels[py * w + px] = static_cast<std::uint8_t>((ones[py * w + px] * 255 * 2 + sites) / (2 * sites));
        }
    }
}

bool EncodeGreyPng(const std::uint8_t* pixels, int width, bool blackAndWhite, std::vector<std::uint8_t>& png,
                   std::string& error)
{
    png.clear();
    ByteSink sink(png);
    PngTarget target{&sink, false, ""};
    std::vector<png_byte> row(static_cast<std::size_t>(width));
    const GreyRows grey{pixels, width};
    const auto w = static_cast<png_uint_32>(width);
    if (WritePng(target, PngPicture{w, w, blackAndWhite ? 1 : 8, 1, blackAndWhite ? FillBitRow : FillGreyRow, &grey,
                                    row.data()}))
        return true;
    error = target.refused                ? "cannot encode the picture: out of memory"
            : target.message[0] != '\0' ? std::string("cannot encode the picture: ") + target.message
                                         : "cannot encode the picture";
    return false;
}

bool DecodeLatticePng(PngSource& source, int side, std::uint8_t* strategies, PngProblem& problem)
{
    problem = PngProblem{};
    PngInput input;
    input.source = &source;
    while (input.headSize < PngInput::HeadSize) {
        const std::size_t n = source.Read(input.head + input.headSize, PngInput::HeadSize - input.headSize);
        if (n == 0)
            break;
        input.headSize += n;
    }
    // Wide enough for a row of the lattice in 16-bit RGBA.
    const std::size_t rowCapacity = static_cast<std::size_t>(side) * 8;
    std::vector<png_byte> pixels(rowCapacity);
    std::vector<png_bytep> rows;
    // An interlaced picture is decoded whole; its header says so.
    if (input.headSize == PngInput::HeadSize && input.head[28] != 0) {
        pixels.resize(rowCapacity * static_cast<std::size_t>(side));
        for (int y = 0; y < side; ++y)
            rows.push_back(pixels.data() + rowCapacity * static_cast<std::size_t>(y));
    }
    PngReading reading;
    if (!ReadPng(input, side, strategies, rows.data(), pixels.data(), rowCapacity, reading)) {
        problem.kind = PngProblem::Unreadable;
        problem.detail = input.message;
        return false;
    }
    if (reading.width != static_cast<png_uint_32>(side) || reading.height != static_cast<png_uint_32>(side)) {
        problem.kind = PngProblem::OtherSize;
        problem.width = reading.width;
        problem.height = reading.height;
        return false;
    }
    if (reading.badX >= 0) {
        problem.kind = PngProblem::OtherPixel;
        problem.x = reading.badX;
        problem.y = reading.badY;
        return false;
    }
    return true;
}

std::string DescribePngProblem(const PngProblem& problem, const std::string& name, int side)
{
    const std::string quoted = "'" + name + "'";
    switch (problem.kind) {
    case PngProblem::None:
        break;
    case PngProblem::Unreadable:
        return quoted + " is not a PNG picture that can be read" +
               (problem.detail.empty() ? std::string() : " (" + problem.detail + ")");
    case PngProblem::OtherSize:
        return quoted + " is " + std::to_string(problem.width) + " x " + std::to_string(problem.height) +
               " pixels, not " + std::to_string(side) + " x " + std::to_string(side);
    case PngProblem::OtherPixel:
        return quoted + " has pixel (" + std::to_string(problem.x) + ", " + std::to_string(problem.y) +
               ") that is neither pure black nor pure white and opaque";
    }
    return "";
}

std::size_t PngBytes::Read(std::uint8_t* data, std::size_t size)
{
    const std::size_t n = std::min(size, Size_ - At_);
    std::memcpy(data, Data_ + At_, n);
    At_ += n;
    return n;
}

bool PngFdSink::Write(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(Fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            Error_ = n < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}
