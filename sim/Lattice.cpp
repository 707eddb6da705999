#include "Lattice.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "Random.h"

namespace {

// The bands and three bytes beyond the last, which a 32-bit read at the
// last band's last column takes in.
constexpr int BandPadding = 3;

int BandsFor(int side) { return (side + BandRows - 1) / BandRows; }

std::vector<std::uint8_t> BandStorage(static_cast<std::size_t>(BandsFor(WindowLatticeSize) * (WindowLatticeSize + 2) +
                                                               BandPadding));
std::vector<std::int32_t> RightStorage(WindowLatticeSize);
std::vector<std::int32_t> LeftStorage(WindowLatticeSize);

}  // namespace

int LatticeSize = WindowLatticeSize;
int SiteCount = WindowLatticeSize * WindowLatticeSize;
SideDivisor LatticeDivisor = MakeSideDivisor(WindowLatticeSize);
int BandStride = WindowLatticeSize + 2;
int BandCount = BandsFor(WindowLatticeSize);
std::uint8_t* Bands = BandStorage.data();
std::int32_t* RightOf = RightStorage.data();
std::int32_t* LeftOf = LeftStorage.data();
bool LatticeRewritten = true;
StartRule InitialStart;

void SizeSiteRecords();  // Dynamics.cpp: the per-site state of the dynamics

void SizeLattice(int side)
{
    assert(side >= MinLatticeSize && side <= MaxLatticeSize);
    if (side != LatticeSize) {
        LatticeSize = side;
        SiteCount = side * side;
        LatticeDivisor = MakeSideDivisor(side);
        BandStride = side + 2;
        BandCount = BandsFor(side);
        BandStorage.assign(static_cast<std::size_t>(BandCount * BandStride + BandPadding), 0);
        RightStorage.assign(static_cast<std::size_t>(side), 0);
        LeftStorage.assign(static_cast<std::size_t>(side), 0);
        Bands = BandStorage.data();
        RightOf = RightStorage.data();
        LeftOf = LeftStorage.data();
    }
    SizeSiteRecords();
    LatticeRewritten = true;
}

void BuildNeighbourTables()
{
    for (int i = 0; i < LatticeSize; ++i) {
        RightOf[i] = i + 1;
        LeftOf[i] = i - 1;
    }
    RightOf[LatticeSize - 1] = 0;
    LeftOf[0] = LatticeSize - 1;
}

namespace {

// Rows in band k.
int RowsInBand(int k) { return std::min(BandRows, LatticeSize - BandRows * k); }

}  // namespace

void WriteSiteCopies(int x, int y, int s)
{
    const int side = LatticeSize;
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
            if (v < 0 || v % BandRows != 0 || v / BandRows >= BandCount || b > RowsInBand(v / BandRows) + 1)
                continue;
            std::uint8_t* band = Bands + v / BandRows * BandStride;
            for (const int c : columns)
                band[c] = static_cast<std::uint8_t>((band[c] & ~(1u << b)) | static_cast<unsigned>(s) << b);
        }
    }
}

void CompleteBandCopies()
{
    const int side = LatticeSize;
    for (int k = 0; k < BandCount; ++k) {
        std::uint8_t* band = Bands + k * BandStride;
        const int rows = RowsInBand(k);
        for (const int b : {0, rows + 1}) {
            const int row = ((BandRows * k - 1 + b) % side + side) % side;
            const std::uint8_t* from = Bands + BandOf(row) * BandStride;
            const int fromBit = BandBit(row);
            const auto mask = static_cast<std::uint8_t>(1u << b);
            for (int c = 1; c <= side; ++c)
                band[c] = static_cast<std::uint8_t>((band[c] & ~mask) | (from[c] >> fromBit & 1) << b);
        }
    }
    for (int k = 0; k < BandCount; ++k) {
        std::uint8_t* band = Bands + k * BandStride;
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

void InitialConfiguration(DrawCellFn drawCell)
{
    LatticeRewritten = true;
    const StartRule rule = InitialStart;
    assert(rule.kind != StartKind::Pattern || rule.pattern != nullptr);
    for (int x = 0; x < LatticeSize; ++x) {
        std::uint8_t* row = BandByte(x, 0);
        const int bit = BandBit(x);
        const auto keep = static_cast<std::uint8_t>(~(1u << bit));
        for (int y = 0; y < LatticeSize; ++y) {
            const std::int32_t r = NextRandom();
            const int s = rule.kind == StartKind::Pattern ? rule.pattern[x * LatticeSize + y]
                                                          : DrawnStrategy(rule, r);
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

}  // namespace

void CopyStrategies(std::uint8_t* strategies, int first, int count)
{
    assert(first >= 0 && count >= 0 && first + count <= SiteCount);
    while (count > 0) {
        const int x = first / LatticeSize, y = first - x * LatticeSize;
        const int run = std::min(count, LatticeSize - y);
        ExtractBit(BandByte(x, y), run, static_cast<std::uint8_t>(1u << BandBit(x)), strategies);
        strategies += run;
        first += run;
        count -= run;
    }
}

void LoadStrategies(const std::uint8_t* strategies)
{
    for (int x = 0; x < LatticeSize; ++x)
        InsertBit(strategies + x * LatticeSize, LatticeSize, BandBit(x), BandByte(x, 0));
    LatticeRewritten = true;
}
