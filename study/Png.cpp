#include "Png.h"

#include <png.h>

#include <algorithm>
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
    std::vector<std::uint8_t>* bytes;
    char message[128];
};

void AppendBytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    try {
        target->bytes->insert(target->bytes->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void FlushNothing(png_structp) {}

void OnPngError(png_structp png, png_const_charp message)
{
    auto* buffer = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(buffer, 128, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng reports errors by a long jump to the setjmp below, so nothing with
// a destructor lives in this function.
bool WritePng(PngTarget& target, const std::uint8_t* strategies, int side)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, target.message, OnPngError, OnPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &target, AppendBytes, FlushNothing);
    const auto width = static_cast<png_uint_32>(side);
    png_set_IHDR(png, info, width, width, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_byte row[(MaxLatticeSize + 7) / 8];
    for (int y = 0; y < side; ++y) {
        PackRow(strategies, side, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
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

bool EncodeLatticePng(const std::uint8_t* strategies, int side, std::vector<std::uint8_t>& png, std::string& error)
{
    png.clear();
    PngTarget target{&png, ""};
    if (WritePng(target, strategies, side))
        return true;
    error = target.message[0] != '\0' ? std::string("cannot encode the picture: ") + target.message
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
