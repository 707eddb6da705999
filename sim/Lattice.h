// Lattice and initial configuration.
//
// Size x Size sites on a torus, each holding a strategy 0 or 1. The window's
// lattice is 600 x 600; a study sizes its own per job (SizeLattice). Site
// (x, y): x is the first index (horizontal on screen), y the second; in
// storage order, site x * Size + y, y varies fastest. RightOf and LeftOf
// realise the periodic boundaries for both axes. The neighbours of (x, y) are
// always taken in the order (RightOf[x], y), (x, RightOf[y]), (LeftOf[x], y),
// (x, LeftOf[y]).
//
// The strategies are kept one bit a site, in bands of BandRows = 6 rows:
// band k holds rows x = 6k .. 6k + 5, and with them a copy of the row on
// either side, so that byte c of band k holds column y = c - 1 of the eight
// rows 6k - 1 .. 6k + 6 (taken mod Size), bit b holding row 6k - 1 + b.
// Columns 0 and Size + 1 are copies of columns Size - 1 and 0. So the four
// bytes from column y - 1 on hold a site and its four neighbours in one
// 32-bit word: the word at Bands() + k * BandStride + y, shifted right by
// x - 6k, has the site's left y neighbour in bit 1, its left x neighbour,
// itself and its right x neighbour in bits 8, 9 and 10, and its right y
// neighbour in bit 17. The bits a row owns in its band are its primary bits
// (bit x - 6k + 1 of band x / 6); the others are copies, of which the sweep
// reads only those up to bit n + 1 of a band of n rows. Everything reads and
// writes the strategies through the functions below; those that write the
// primary bits alone (InitialConfiguration, LoadStrategies) leave the copies
// to CompleteBandCopies.
//
// A run starts from a StartRule: the random start (strategy r mod 2 for the
// site's draw r), a density (1 where r * 2^-31 < P), or a given pattern.
// Every start makes the same Size^2 draws, one per site, x outer and y
// inner, so the generator is in the same state after any of them.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "ModLattice.h"
#include "Random.h"

static_assert(std::endian::native == std::endian::little, "a band's bytes are read as little-endian words");

constexpr int WindowLatticeSize = 600;
constexpr int MinLatticeSize = 2;
// The largest side. The core itself would allow up to 32765: the AVX2
// sweep's 16-bit halves below (up to 32765), a sweep's 3 L^2 draws counted
// in 32 bits (up to 37837) and site indices in an int (up to 46340).
constexpr int MaxLatticeSize = 4096;
constexpr int ViewSize = 200;  // sites with x < ViewSize and y < ViewSize are shown

constexpr int BandRows = 6;
// Rows x / 6 exactly for 0 <= x < 2^17: x * 43691 / 2^18 exceeds x / 6 by
// less than x / 2^17.
constexpr std::uint32_t BandMultiplier = 43691;
constexpr int BandShift = 18;
static_assert(BandMultiplier * BandRows - (1u << BandShift) == 2);
// The AVX2 sweep works out a band's offset and a row's place in it in 16-bit
// halves of 32-bit lanes: band, row, column and BandStride below 2^15.
static_assert(MaxLatticeSize + 2 < (1 << 15));
// The bands and three bytes beyond the last, which a 32-bit read at the
// last band's last column takes in.
constexpr int BandPadding = 3;

struct Lattice {
    int Size = 0;       // the side
    int SiteCount = 0;  // Size * Size
    SideDivisor Divisor;  // reduces draws mod Size
    int BandStride = 0;   // bytes a band: Size + 2 columns
    int BandCount = 0;    // Size / 6 rounded up
    std::vector<std::uint8_t> BandStorage;  // BandCount * BandStride + BandPadding bytes
    std::vector<std::int32_t> RightOf;      // Size entries
    std::vector<std::int32_t> LeftOf;

    std::uint8_t* Bands() { return BandStorage.data(); }
    const std::uint8_t* Bands() const { return BandStorage.data(); }
};

enum class StartKind { Random, Density, Pattern };
struct StartRule {
    StartKind kind = StartKind::Random;
    double density = 0.5;                  // Density: P in [0, 1]
    const std::uint8_t* pattern = nullptr; // Pattern: Size^2 strategies, x outer
};

using DrawCellFn = void (*)(int x, int y, int strategy);

constexpr int SiteParity(int x, int y) { return (x + y) % 2; }
constexpr bool IsVisible(int x, int y) { return x < ViewSize && y < ViewSize; }

inline int BandOf(int x)
{
    return static_cast<int>(static_cast<std::uint32_t>(x) * BandMultiplier >> BandShift);
}

// The byte of band x / 6 that holds column y, and the bit of row x in it.
inline std::uint8_t* BandByte(std::uint8_t* bands, int stride, int x, int y)
{
    return bands + BandOf(x) * stride + y + 1;
}
inline std::uint8_t* BandByte(Lattice& lattice, int x, int y)
{
    return BandByte(lattice.Bands(), lattice.BandStride, x, y);
}
inline const std::uint8_t* BandByte(const Lattice& lattice, int x, int y)
{
    return lattice.Bands() + BandOf(x) * lattice.BandStride + y + 1;
}
inline int BandBit(int x) { return x - BandRows * BandOf(x) + 1; }

inline int StrategyAt(const Lattice& lattice, int x, int y) { return *BandByte(lattice, x, y) >> BandBit(x) & 1; }

// A site's neighbourhood as read from the bands (its band kind): the band's
// word from column y - 1 on, shifted right by x - 6k, masked with
// BandKindMask, multiplied by BandKindMultiplier (which moves the five bits
// apart from one another, with no carries) and shifted right by
// BandKindShift gives bit 0 the right y neighbour, bit 1 the left x
// neighbour, bit 2 the site itself, bit 3 the right x neighbour and bit 4
// the left y neighbour; bit 5 is the parity.
constexpr std::uint32_t BandKindMask = 1u << 1 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 17;
constexpr std::uint32_t BandKindMultiplier = 1u << 6 | 1u << 16 | 1u << 26;
constexpr int BandKindShift = 23;
constexpr int BandKindOwnBit = 2;

inline int BandKind(const std::uint8_t* bands, int stride, int x, int y)
{
    const int band = BandOf(x);
    std::uint32_t word;
    __builtin_memcpy(&word, bands + band * stride + y, sizeof word);
    const std::uint32_t moved = (word >> (x - BandRows * band) & BandKindMask) * BandKindMultiplier;
    return static_cast<int>(moved >> BandKindShift) | ((x ^ y) & 1) << 5;
}
inline int BandKind(const Lattice& lattice, int x, int y)
{
    return BandKind(lattice.Bands(), lattice.BandStride, x, y);
}

// Sets every copy of site (x, y) to strategy s: for the sites on the edges of
// the lattice, whose copies lie in other bands and columns, and wherever the
// copies may lag.
void WriteSiteCopies(Lattice& lattice, int x, int y, int s);

// Switches site (x, y) to the other strategy, copies included; returns the
// new strategy.
inline int FlipStrategy(Lattice& lattice, int x, int y)
{
    const auto inner = static_cast<unsigned>(lattice.Size - 2);
    if (static_cast<unsigned>(x - 1) >= inner || static_cast<unsigned>(y - 1) >= inner) {
        const int now = 1 - StrategyAt(lattice, x, y);
        WriteSiteCopies(lattice, x, y, now);
        return now;
    }
    // Away from the edges a row's only copy is in the band before (its first
    // row, as bit 7) or after (its last row, as bit 0).
    const int stride = lattice.BandStride;
    std::uint8_t* byte = BandByte(lattice, x, y);
    const int bit = BandBit(x);
    const auto flipped = static_cast<std::uint8_t>(*byte ^ 1u << bit);
    // Without branches: which of the two it is, if either, is anyone's guess.
    const int first = bit == 1, last = bit == BandRows;
    const int other = (last - first) * stride;
    const auto copy = static_cast<unsigned>(first << 7 | last);
    *byte = flipped;
    byte[other] = static_cast<std::uint8_t>(byte[other] ^ copy);
    return flipped >> bit & 1;
}

// Sets site (x, y) to strategy s, copies included.
inline void SetStrategy(Lattice& lattice, int x, int y, int s)
{
    if (StrategyAt(lattice, x, y) != s)
        FlipStrategy(lattice, x, y);
}

// Sizes the lattice for side `side` (MinLatticeSize..MaxLatticeSize), every
// site 0 and the neighbour tables zero; allocates only when the side
// changes, and then before anything of the old lattice is given up, so that
// a failed allocation leaves it as it was.
void SizeLattice(Lattice& lattice, int side);

void BuildNeighbourTables(Lattice& lattice);

// Gives every site its starting strategy by `rule`, one draw of `random` per
// site, x outer and y inner, and paints each visible site as it is set. The
// copies are left to CompleteBandCopies.
void InitialConfiguration(Lattice& lattice, ShiftRegisterRandom& random, const StartRule& rule, DrawCellFn drawCell);

// Brings every copy in the bands up to date with the rows' primary bits.
void CompleteBandCopies(Lattice& lattice);

// The strategies of `count` sites from site `first` on, in storage order
// (site x * Size + y), one byte each, 0 or 1; count -1: to the last site.
void CopyStrategies(const Lattice& lattice, std::uint8_t* strategies, int first = 0, int count = -1);
// Sets every site from one byte a site in storage order (bit 0 counts),
// copies included.
void LoadStrategies(Lattice& lattice, const std::uint8_t* strategies);

// The sites holding 1.
int CountOnes(const Lattice& lattice);
// The unlike pairs of neighbours: each site against its right x and its
// right y neighbour, 2 * SiteCount pairs in all (on a side of 2 a site meets
// the same neighbour in two pairs).
int CountUnlikePairs(const Lattice& lattice);

// The lattice one bit a site in storage order, site i in bit i % 8 of byte
// i / 8 (PackedBytes of them), and back; the copies are completed.
std::size_t PackedBytes(int side);
void PackStrategies(const Lattice& lattice, std::uint8_t* out);
void UnpackStrategies(Lattice& lattice, const std::uint8_t* in);
