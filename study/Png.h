// Pictures of a whole lattice as PNG data, to and from bytes.
//
// A picture of a side x side lattice is side x side pixels, one a site, x
// horizontal and y downwards, black for strategy 0 and white for 1, stored
// as a 1-bit greyscale PNG without filters. Lattices are passed as one byte
// a site in storage order (site x * side + y).
//
// Any PNG that libpng expands to pure black and pure white opaque pixels
// reads back, whatever its colour type, depth, palette or interlacing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Encodes the picture of `strategies` into `png`, replacing what it held;
// false with `error` set when libpng fails.
bool EncodeLatticePng(const std::uint8_t* strategies, int side, std::vector<std::uint8_t>& png, std::string& error);

// Where a picture is read from: Read fills up to `size` bytes at `data` and
// returns how many it gave, 0 at the end or on a failure.
class PngSource {
public:
    virtual ~PngSource() = default;
    virtual std::size_t Read(std::uint8_t* data, std::size_t size) = 0;
};

// Why a picture could not be taken as a lattice.
struct PngProblem {
    enum Kind { None, Unreadable, OtherSize, OtherPixel } kind = None;
    std::string detail;               // Unreadable: libpng's complaint, may be ""
    unsigned width = 0, height = 0;   // OtherSize: the picture's size
    long long x = -1, y = -1;         // OtherPixel: the first such pixel in reading order
};

// Decodes a side x side picture into `strategies`; false with `problem`
// set when it cannot be read, has another size or holds a pixel that is
// not pure black or pure white and opaque.
bool DecodeLatticePng(PngSource& source, int side, std::uint8_t* strategies, PngProblem& problem);

// What is wrong with the picture `name` (its path, as given) for a
// side x side lattice, in one phrase: "'a.png' is 3 x 3 pixels, not 8 x 8".
std::string DescribePngProblem(const PngProblem& problem, const std::string& name, int side);

// The bytes of a picture held in memory, as a source.
class PngBytes : public PngSource {
public:
    PngBytes(const std::uint8_t* data, std::size_t size) : Data_(data), Size_(size) {}
    std::size_t Read(std::uint8_t* data, std::size_t size) override;

private:
    const std::uint8_t* Data_;
    std::size_t Size_;
    std::size_t At_ = 0;
};
