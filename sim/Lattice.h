// Lattice and initial configuration.
//
// LatticeSize x LatticeSize sites on a torus, each holding a strategy 0 or 1.
// The window's lattice is 600 x 600; the headless runner sizes it per job
// with SizeLattice, before a run starts. Site (x, y): x is the first index
// (horizontal on screen), y the second; in storage order, site x *
// LatticeSize + y, y varies fastest. RightOf and LeftOf realise the periodic
// boundaries for both axes. The neighbours of (x, y) are always taken in the
// order (RightOf[x], y), (x, RightOf[y]), (LeftOf[x], y), (x, LeftOf[y]).
//
// The strategies are kept one bit a site, in bands of BandRows = 6 rows:
// band k holds rows x = 6k .. 6k + 5, and with them a copy of the row on
// either side, so that byte c of band k holds column y = c - 1 of the eight
// rows 6k - 1 .. 6k + 6 (taken mod LatticeSize), bit b holding row
// 6k - 1 + b. Columns 0 and LatticeSize + 1 are copies of columns
// LatticeSize - 1 and 0. So the four bytes from column y - 1 on hold a site
// and its four neighbours in one 32-bit word: the word
// at Bands + k * BandStride + y, shifted right by x - 6k, has the site's
// left y neighbour in bit 1, its left x neighbour, itself and its right x
// neighbour in bits 8, 9 and 10, and its right y neighbour in bit 17. The
// bits a row owns in its band are its primary bits (bit x - 6k + 1 of band
// x / 6); the others are copies, of which the sweep reads only those up to
// bit n + 1 of a band of n rows. Everything reads and writes the strategies
// through the functions below; a write that leaves the copies behind sets
// LatticeRewritten, and the dynamics bring the copies up to date before
// their next sweep (CompleteBandCopies).
//
// A run starts from InitialStart: the random start (strategy r mod 2 for the
// site's draw r), a density (1 where r * 2^-31 < P), or a given pattern.
// Every start makes the same LatticeSize^2 draws, one per site, x outer and
// y inner, so the generator is in the same state after any of them.
#pragma once

#include <bit>
#include <cstdint>

#include "ModLattice.h"

static_assert(std::endian::native == std::endian::little, "a band's bytes are read as little-endian words");

constexpr int WindowLatticeSize = 600;
constexpr int MinLatticeSize = 2;
// The largest side. The core itself would allow up to 32765: the AVX2
// sweep's 16-bit halves below (up to 32765), a sweep's 3 L^2 draws counted
// in 32 bits (up to 37837) and site indices in an int (up to 46340).
constexpr int MaxLatticeSize = 4096;
constexpr int ViewSize = 200;  // sites with x < ViewSize and y < ViewSize are shown

extern int LatticeSize;  // the side, 600 unless SizeLattice changed it
extern int SiteCount;    // LatticeSize * LatticeSize
extern SideDivisor LatticeDivisor;  // reduces draws mod LatticeSize

constexpr int BandRows = 6;
// Rows x / 6 exactly for 0 <= x < 2^17: x * 43691 / 2^18 exceeds x / 6 by
// less than x / 2^17.
constexpr std::uint32_t BandMultiplier = 43691;
constexpr int BandShift = 18;
static_assert(BandMultiplier * BandRows - (1u << BandShift) == 2);
// The AVX2 sweep works out a band's offset and a row's place in it in 16-bit
// halves of 32-bit lanes: band, row, column and BandStride below 2^15.
static_assert(MaxLatticeSize + 2 < (1 << 15));

extern int BandStride;     // bytes a band: LatticeSize + 2 columns
extern int BandCount;      // LatticeSize / 6 rounded up
extern std::uint8_t* Bands;  // BandCount * BandStride bytes, and 3 more read with a band's last word

extern std::int32_t* RightOf;  // LatticeSize entries
extern std::int32_t* LeftOf;

// Set whenever the strategies are written without their copies (the initial
// configuration, LoadStrategies); the dynamics then complete the bands'
// copies and rebuild their own per-site state before the next sweep. Code
// that sets sites one by one with SetStrategy sets it too, for the
// dynamics' per-site state.
extern bool LatticeRewritten;

enum class StartKind { Random, Density, Pattern };
struct StartRule {
    StartKind kind = StartKind::Random;
    double density = 0.5;                  // Density: P in [0, 1]
    const std::uint8_t* pattern = nullptr; // Pattern: SiteCount strategies, x outer
};
extern StartRule InitialStart;  // the random start unless a host sets another

using DrawCellFn = void (*)(int x, int y, int strategy);

constexpr int SiteParity(int x, int y) { return (x + y) % 2; }
constexpr bool IsVisible(int x, int y) { return x < ViewSize && y < ViewSize; }

inline int BandOf(int x)
{
    return static_cast<int>(static_cast<std::uint32_t>(x) * BandMultiplier >> BandShift);
}

// The byte of band x / 6 that holds column y, and the bit of row x in it.
inline std::uint8_t* BandByte(int x, int y) { return Bands + BandOf(x) * BandStride + y + 1; }
inline int BandBit(int x) { return x - BandRows * BandOf(x) + 1; }

inline int StrategyAt(int x, int y) { return *BandByte(x, y) >> BandBit(x) & 1; }

// Sets every copy of site (x, y) to strategy s: for the sites on the edges of
// the lattice, whose copies lie in other bands and columns, and wherever the
// copies may lag.
void WriteSiteCopies(int x, int y, int s);

// Switches site (x, y) to the other strategy, copies included; returns the
// new strategy.
inline int FlipStrategy(int x, int y)
{
    const int side = LatticeSize;
    const auto inner = static_cast<unsigned>(side - 2);
    if (static_cast<unsigned>(x - 1) >= inner || static_cast<unsigned>(y - 1) >= inner) {
        const int now = 1 - StrategyAt(x, y);
        WriteSiteCopies(x, y, now);
        return now;
    }
    // Away from the edges a row's only copy is in the band before (its first
    // row, as bit 7) or after (its last row, as bit 0).
    const int stride = BandStride;
    std::uint8_t* byte = BandByte(x, y);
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

// Sets site (x, y) to strategy s, copies included; the dynamics' per-site
// state follows once LatticeRewritten is set.
inline void SetStrategy(int x, int y, int s)
{
    if (StrategyAt(x, y) != s)
        FlipStrategy(x, y);
}

// Sizes the lattice and everything kept per site for side `side`
// (MinLatticeSize..MaxLatticeSize). Allocates only when the side changes;
// the contents are left to the next start of a run.
void SizeLattice(int side);

void BuildNeighbourTables();

// Gives every site its starting strategy by InitialStart, one draw per site,
// x outer and y inner, and paints each visible site as it is set.
void InitialConfiguration(DrawCellFn drawCell);

// Brings every copy in the bands up to date with the rows' primary bits.
void CompleteBandCopies();

// The strategies of `count` sites from site `first` on, in storage order
// (site x * LatticeSize + y), one byte each, 0 or 1.
void CopyStrategies(std::uint8_t* strategies, int first = 0, int count = SiteCount);
// Sets every site from one byte a site in storage order (bit 0 counts); the
// dynamics rebuild their per-site state before the next sweep.
void LoadStrategies(const std::uint8_t* strategies);
