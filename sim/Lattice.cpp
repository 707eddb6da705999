#include "Lattice.h"

#include <cassert>
#include <vector>

#include "Random.h"

namespace {

std::vector<std::int16_t> LatticeStorage(WindowLatticeSize * WindowLatticeSize);
std::vector<std::int32_t> RightStorage(WindowLatticeSize);
std::vector<std::int32_t> LeftStorage(WindowLatticeSize);

}  // namespace

int LatticeSize = WindowLatticeSize;
int SiteCount = WindowLatticeSize * WindowLatticeSize;
SideDivisor LatticeDivisor = MakeSideDivisor(WindowLatticeSize);
LatticeRows Lattice = {LatticeStorage.data()};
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
        LatticeStorage.assign(static_cast<std::size_t>(SiteCount), 0);
        RightStorage.assign(static_cast<std::size_t>(side), 0);
        LeftStorage.assign(static_cast<std::size_t>(side), 0);
        Lattice.sites = LatticeStorage.data();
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
        for (int y = 0; y < LatticeSize; ++y) {
            const std::int32_t r = NextRandom();
            const int s = rule.kind == StartKind::Pattern ? rule.pattern[x * LatticeSize + y]
                                                          : DrawnStrategy(rule, r);
            Lattice[x][y] = static_cast<std::int16_t>(s);
            if (IsVisible(x, y))
                drawCell(x, y, s);
        }
    }
}

void CopyStrategies(std::uint8_t* strategies, int first, int count)
{
    assert(first >= 0 && count >= 0 && first + count <= SiteCount);
    const std::int16_t* in = &Lattice[0][0] + first;
    for (int i = 0; i < count; ++i)
        strategies[i] = static_cast<std::uint8_t>(in[i]);
}

void LoadStrategies(const std::uint8_t* strategies)
{
    std::int16_t* out = &Lattice[0][0];
    for (int i = 0; i < SiteCount; ++i)
        out[i] = static_cast<std::int16_t>(strategies[i] & 1);
    LatticeRewritten = true;
}
