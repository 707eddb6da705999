#include "LiteralUpdate.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Dynamics.h"
#include "Random.h"
#include "SwitchWeight.h"

namespace {

// SwitchWeight(InverseNoise, du), remembered for the few gains a run meets,
// since it is slow to compute.
double Weight(double du)
{
    struct Known {
        std::uint64_t inverseNoise, gain;
        double w;
    };
    static std::vector<Known> known;
    const auto noiseBits = std::bit_cast<std::uint64_t>(InverseNoise);
    const auto gainBits = std::bit_cast<std::uint64_t>(du);
    for (const Known& k : known)
        if (k.gain == gainBits && k.inverseNoise == noiseBits)
            return k.w;
    const double w = SwitchWeight(InverseNoise, du);
    if (known.size() == 256)
        known.clear();
    known.push_back({noiseBits, gainBits, w});
    return w;
}

std::uint8_t& Site(int x, int y) { return LiteralLattice[static_cast<std::size_t>(x * LatticeSize + y)]; }

}  // namespace

std::vector<std::uint8_t> LiteralLattice;

void LoadLiteralLattice()
{
    LiteralLattice.resize(static_cast<std::size_t>(SiteCount));
    CopyStrategies(LiteralLattice.data());
}

void LiteralUpdateSite()
{
    const int x = NextRandom() % LatticeSize;
    const int y = NextRandom() % LatticeSize;
    const int a = Site(x, y);
    const int b = 1 - a;
    const int p = (x + y) % 2;
    const int neighbours[4] = {Site(RightOf[x], y), Site(x, RightOf[y]), Site(LeftOf[x], y), Site(x, LeftOf[y])};
    double ua = 0.0;
    double ub = 0.0;
    for (int c : neighbours) {
        ua = ua + PayoffTable[p][a][c];
        ub = ub + PayoffTable[p][b][c];
    }
    const double du = ub - ua;
    const double w = Weight(du);
    const double u = NextRandom() * static_cast<double>(4.656613e-10f);
    if (u < w) {
        Site(x, y) = static_cast<std::uint8_t>(b);
        if (x < ViewSize && y < ViewSize)
            Host.DrawCell(x, y, b);
    }
}

void LiteralSweep()
{
    assert(LiteralLattice.size() == static_cast<std::size_t>(SiteCount));
    for (SweepUpdate = 0; SweepUpdate < SweepLength; ++SweepUpdate)
        LiteralUpdateSite();
}
