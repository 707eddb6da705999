#include "Lattice.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

int BandsFor(int side) { return (side + BandRows - 1) / BandRows; }

// Rows in band k.
int RowsInBand(const Lattice& lattice, int k) { return std::min(BandRows, lattice.Size - BandRows * k); }

}  // namespace

void SizeLattice(Lattice& lattice, int side)
{
    assert(side >= MinLatticeSize && side <= MaxLatticeSize);
    const int count = BandsFor(side);
    const int stride = side + 2;
    // Made whole before anything is given up: an allocation that fails
    // leaves the lattice as it was.
    std::vector<std::uint8_t> bands(static_cast<std::size_t>(count * stride + BandPadding), 0);
    std::vector<std::int32_t> right(static_cast<std::size_t>(side), 0);
    std::vector<std::int32_t> left(static_cast<std::size_t>(side), 0);
    lattice.BandStorage.swap(bands);
    lattice.RightOf.swap(right);
    lattice.LeftOf.swap(left);
    lattice.Size = side;
    lattice.SiteCount = side * side;
    lattice.Divisor = MakeSideDivisor(side);
    lattice.BandStride = stride;
    lattice.BandCount = count;
}

void BuildNeighbourTables(Lattice& lattice)
{
    const int side = lattice.Size;
    for (int i = 0; i < side; ++i) {
        lattice.RightOf[static_cast<std::size_t>(i)] = i + 1;
        lattice.LeftOf[static_cast<std::size_t>(i)] = i - 1;
    }
    lattice.RightOf[static_cast<std::size_t>(side - 1)] = 0;
    lattice.LeftOf[0] = side - 1;
}

void WriteSiteCopies(Lattice& lattice, int x, int y, int s)
{
    const int side = lattice.Size;
    int columns[3] = {y + 1, y + 1, y + 1};
    if (y == 0)
        columns[1] = side + 1;
    if (y == side - 1)
        columns[2] = 0;
    // Bit b of band k holds row (6k - 1 + b) mod L: x when 6k = x + 1 - b + jL
    // for some j, and it is read when b is at most one past the band's rows.
    for (int b = 0; b < 8; ++b) {
        for (int j = -1; j <= 3; ++j) {
            const int v = x + 1 - b + j * side;
            if (v < 0 || v % BandRows != 0 || v / BandRows >= lattice.BandCount ||
                b > RowsInBand(lattice, v / BandRows) + 1)
                continue;
            std::uint8_t* band = lattice.Bands() + v / BandRows * lattice.BandStride;
            for (const int c : columns)
                band[c] = static_cast<std::uint8_t>((band[c] & ~(1u << b)) | static_cast<unsigned>(s) << b);
        }
    }
}

void CompleteBandCopies(Lattice& lattice)
{
    const int side = lattice.Size;
    std::uint8_t* bands = lattice.Bands();
    for (int k = 0; k < lattice.BandCount; ++k) {
        std::uint8_t* band = bands + k * lattice.BandStride;
        const int rows = RowsInBand(lattice, k);
        for (const int b : {0, rows + 1}) {
            const int row = ((BandRows * k - 1 + b) % side + side) % side;
            const std::uint8_t* from = bands + BandOf(row) * lattice.BandStride;
            const int fromBit = BandBit(row);
            const auto mask = static_cast<std::uint8_t>(1u << b);
            for (int c = 1; c <= side; ++c)
                band[c] = static_cast<std::uint8_t>((band[c] & ~mask) | (from[c] >> fromBit & 1) << b);
        }
    }
    for (int k = 0; k < lattice.BandCount; ++k) {
        std::uint8_t* band = bands + k * lattice.BandStride;
        band[0] = band[side];
        band[side + 1] = band[1];
    }
}

namespace {

// Strategy of a site from its draw r, by a rule that needs the draw.
inline int DrawnStrategy(const StartRule& rule, std::int32_t r)
{
    if (rule.kind == StartKind::Random)
        return r % 2;
    return r * static_cast<double>(4.656613e-10f) < rule.density ? 1 : 0;
}

}  // namespace

void InitialConfiguration(Lattice& lattice, ShiftRegisterRandom& random, const StartRule& rule, DrawCellFn drawCell)
{
    assert(rule.kind != StartKind::Pattern || rule.pattern != nullptr);
    const int side = lattice.Size;
    for (int x = 0; x < side; ++x) {
        std::uint8_t* row = BandByte(lattice, x, 0);
        const int bit = BandBit(x);
        const auto keep = static_cast<std::uint8_t>(~(1u << bit));
        for (int y = 0; y < side; ++y) {
            const std::int32_t r = NextRandom(random);
            const int s = rule.kind == StartKind::Pattern ? rule.pattern[x * side + y] : DrawnStrategy(rule, r);
            row[y] = static_cast<std::uint8_t>((row[y] & keep) | s << bit);
            if (IsVisible(x, y))
                drawCell(x, y, s);
        }
    }
}

namespace {

// out[i] = 1 where in[i] has a bit of `mask`, else 0.
COORDGAME_CLONES("arch=x86-64-v4", "avx2", "default")
void ExtractBit(const std::uint8_t* __restrict in, int count, std::uint8_t mask, std::uint8_t* __restrict out)
{
    for (int i = 0; i < count; ++i)
        out[i] = (in[i] & mask) != 0;
}

// out[i] = out[i] with bit `bit` set to bit 0 of in[i].
COORDGAME_CLONES("arch=x86-64-v4", "avx2", "default")
void InsertBit(const std::uint8_t* __restrict in, int count, int bit, std::uint8_t* __restrict out)
{
    const auto keep = static_cast<std::uint8_t>(~(1u << bit));
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>((out[i] & keep) | (in[i] & 1) << bit);
}

// The set bits of `mask` in `count` bytes.
COORDGAME_CLONES("arch=x86-64-v4", "avx2", "default")
int CountBits(const std::uint8_t* __restrict in, int count, std::uint8_t mask)
{
    int ones = 0;
    for (int i = 0; i < count; ++i)
        ones += __builtin_popcount(static_cast<unsigned>(in[i] & mask));
    return ones;
}

// Band `band`'s unlike pairs of `rows` rows against the row after them
// (bit 1 of `next`, the next band) and against the next column, the last
// column against the first; columns are bytes 1..side. Eight columns at a
// time as one 64-bit word: a shift that carries a bit into the next byte
// leaves it outside every mask.
int CountBandUnlikePairs(const std::uint8_t* band, const std::uint8_t* next, int side, int rows)
{
    constexpr std::uint64_t Bytes = 0x0101010101010101u;
    const unsigned primary = ((1u << rows) - 1) << 1;
    const unsigned within = primary & ~(1u << rows);  // rows 1..rows - 1 of the band against the row after
    const std::uint64_t primary8 = primary * Bytes, within8 = within * Bytes;
    const auto load = [](const std::uint8_t* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    int pairs = 0;
    int c = 1;
    for (; c + 8 <= side; c += 8) {
        const std::uint64_t b = load(band + c);
        pairs += std::popcount((b ^ (b >> 1)) & within8) + std::popcount(((b >> rows) ^ (load(next + c) >> 1)) & Bytes) +
                 std::popcount((b ^ load(band + c + 1)) & primary8);
    }
    for (; c <= side; ++c) {
        const unsigned b = band[c];
        const unsigned across = c < side ? band[c + 1] : band[1];
        pairs += std::popcount((b ^ (b >> 1)) & within) + static_cast<int>(((b >> rows) ^ (next[c] >> 1)) & 1) +
                 std::popcount((b ^ across) & primary);
    }
    return pairs;
}

}  // namespace

int CountUnlikePairs(const Lattice& lattice)
{
    int pairs = 0;
    for (int k = 0; k < lattice.BandCount; ++k) {
        const int next = k + 1 < lattice.BandCount ? k + 1 : 0;
        pairs += CountBandUnlikePairs(lattice.Bands() + k * lattice.BandStride,
                                      lattice.Bands() + next * lattice.BandStride, lattice.Size,
                                      RowsInBand(lattice, k));
    }
    return pairs;
}

void CopyStrategies(const Lattice& lattice, std::uint8_t* strategies, int first, int count)
{
    const int side = lattice.Size;
    if (count < 0)
        count = lattice.SiteCount - first;
    assert(first >= 0 && first + count <= lattice.SiteCount);
    while (count > 0) {
        const int x = first / side, y = first - x * side;
        const int run = std::min(count, side - y);
        ExtractBit(BandByte(lattice, x, y), run, static_cast<std::uint8_t>(1u << BandBit(x)), strategies);
        strategies += run;
        first += run;
        count -= run;
    }
}

void LoadStrategies(Lattice& lattice, const std::uint8_t* strategies)
{
    const int side = lattice.Size;
    for (int x = 0; x < side; ++x)
        InsertBit(strategies + x * side, side, BandBit(x), BandByte(lattice, x, 0));
    CompleteBandCopies(lattice);
}

int CountOnes(const Lattice& lattice)
{
    int ones = 0;
    for (int k = 0; k < lattice.BandCount; ++k) {
        // A band's primary bits: 1 .. its rows.
        const auto primary = static_cast<std::uint8_t>(((1u << RowsInBand(lattice, k)) - 1) << 1);
        ones += CountBits(lattice.Bands() + k * lattice.BandStride + 1, lattice.Size, primary);
    }
    return ones;
}

std::size_t PackedBytes(int side)
{
    return (static_cast<std::size_t>(side) * static_cast<std::size_t>(side) + 7) / 8;
}

void PackStrategies(const Lattice& lattice, std::uint8_t* out)
{
    std::memset(out, 0, PackedBytes(lattice.Size));
    // A block of sites at a time: nothing allocated.
    constexpr int Block = 4096;
    std::uint8_t sites[Block];
    for (int first = 0; first < lattice.SiteCount; first += Block) {
        const int count = std::min(Block, lattice.SiteCount - first);
        CopyStrategies(lattice, sites, first, count);
        for (int k = 0; k < count; ++k) {
            const auto i = static_cast<std::size_t>(first + k);
            out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (sites[k] & 1) << (i % 8));
        }
    }
}

void UnpackStrategies(Lattice& lattice, const std::uint8_t* in)
{
    const int side = lattice.Size;
    std::uint8_t row[MaxLatticeSize];
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            const auto i = static_cast<std::size_t>(x) * static_cast<std::size_t>(side) + static_cast<std::size_t>(y);
            row[y] = static_cast<std::uint8_t>(in[i / 8] >> (i % 8) & 1);
        }
        InsertBit(row, side, BandBit(x), BandByte(lattice, x, 0));
    }
    CompleteBandCopies(lattice);
}
