// Pictures of a whole lattice as PNG data, to and from bytes.
//
// A picture of a side x side lattice is side x side pixels, one a site, x
// horizontal and y downwards, black for strategy 0 and white for 1, stored
// as a 1-bit greyscale PNG without filters. Lattices are passed as one byte
// a site in storage order (site x * side + y).
//
// Any PNG that libpng expands to pure black and pure white opaque pixels
// reads back, whatever its colour type, depth, palette or interlacing.
//
// A lattice is also drawn for showing on a screen (a notebook's): as grey
// pixels, one byte each, rows of y from the top and x across in a row, each
// site a square of `scale` x `scale` pixels; or, for a lattice too large to
// show whole, each pixel a block of `reduction` x `reduction` sites in the
// grey of the share of them holding 1 (0 black, 255 white).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a picture is written to, a piece at a time as it is encoded: Write
// takes `size` bytes at `data` and says whether it could.
class PngSink {
public:
    virtual ~PngSink() = default;
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

// A sink writing to a file descriptor, retrying a write that a signal
// interrupted; Error() is the errno of a failed write (0 while none has
// failed, EIO for a write that took nothing).
class PngFdSink : public PngSink {
public:
    explicit PngFdSink(int fd = -1) : Fd_(fd) {}
    bool Write(const std::uint8_t* data, std::size_t size) override;
    int Error() const { return Error_; }

protected:
    int Fd_;
    int Error_ = 0;
};

// Encodes the picture of `strategies` into `sink`; false with `error` set
// when libpng fails ("" when the sink refused a piece: the sink knows why).
bool EncodeLatticePng(const std::uint8_t* strategies, int side, PngSink& sink, std::string& error);

// The same into `png`, replacing what it held.
bool EncodeLatticePng(const std::uint8_t* strategies, int side, std::vector<std::uint8_t>& png, std::string& error);

// The size a lattice is shown at.
struct ShownSize {
    int scale = 1;      // pixels a site across, with reduction 1
    int reduction = 1;  // sites a pixel across, with scale 1
};

// A lattice narrower than ShownLeast pixels is scaled up by the least whole
// factor that makes it at least that wide; one wider than ShownMost is
// reduced by the least whole factor that makes it at most that wide.
constexpr int ShownLeast = 300;
constexpr int ShownMost = 1024;
ShownSize ShownSizeOf(int side);

// The width (and height) in pixels of a lattice of `side` shown at `size`:
// side x scale, or side / reduction rounded up (the last blocks then hold
// fewer sites).
int ShownWidth(int side, ShownSize size);

// Draws the lattice `strategies` (storage order) into `pixels`, ShownWidth
// squared grey bytes.
void DrawLattice(const std::uint8_t* strategies, int side, ShownSize size, std::uint8_t* pixels);

// Encodes the width x width grey `pixels` into `png`, replacing what it
// held, with the fastest compression: 1 bit a pixel when `blackAndWhite`
// (every pixel 0 or 255), 8 bits otherwise. False with `error` set.
bool EncodeGreyPng(const std::uint8_t* pixels, int width, bool blackAndWhite, std::vector<std::uint8_t>& png,
                   std::string& error);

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
