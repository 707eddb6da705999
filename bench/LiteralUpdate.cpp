/*
 * Runs the literal update on a Simulation's generator, tables and rule, while keeping the
 * strategies in its own LiteralLattice. LoadLiteralLattice must come first; LiteralSweep asserts
 * the lattice is sized. Each LiteralUpdateSite proposes flipping one site and paints an accepted
 * flip. Weights come through a small cache of SwitchWeight results.
 */
#include "LiteralUpdate.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Random.h"
#include "SwitchWeight.h"

namespace {

// SwitchWeight(inverseNoise, du), remembered in `literal`.
double Weight(LiteralLattice& literal, double inverseNoise, double du)
{
    // Keys compare bit patterns, so 0.0 and -0.0 are distinct gains and are computed separately.
    const auto noiseBits = std::bit_cast<std::uint64_t>(inverseNoise);
    const auto gainBits = std::bit_cast<std::uint64_t>(du);
    for (const LiteralLattice::KnownWeight& k : literal.Known)
        if (k.gain == gainBits && k.inverseNoise == noiseBits)
            return k.w;
    const double w = SwitchWeight(inverseNoise, du);
    // A full cache is emptied whole; this only costs recomputation, since the weights themselves
    // are unchanged.
    if (literal.Known.size() == 256)
        literal.Known.clear();
    literal.Known.push_back({noiseBits, gainBits, w});
    return w;
}

}  // namespace

void LoadLiteralLattice(LiteralLattice& literal, const Simulation& sim)
{
    literal.Sites.resize(static_cast<std::size_t>(sim.Lattice.SiteCount));
    CopyStrategies(sim.Lattice, literal.Sites.data());
}

void LiteralUpdateSite(LiteralLattice& literal, Simulation& sim)
{
    const int side = sim.Lattice.Size;
    const std::int32_t* rightOf = sim.Lattice.RightOf.data();
    const std::int32_t* leftOf = sim.Lattice.LeftOf.data();
    const auto site = [&](int x, int y) -> std::uint8_t& {
        return literal.Sites[static_cast<std::size_t>(x * side + y)];
    };
    const int x = NextRandom(sim.Random) % side;
    const int y = NextRandom(sim.Random) % side;
    const int a = site(x, y);
    // The proposal is always to flip to the other strategy, not to copy a neighbour.
    const int b = 1 - a;
    // The site's parity picks the PayoffTable half used for both sums.
    const int p = (x + y) % 2;
    const int neighbours[4] = {site(rightOf[x], y), site(x, rightOf[y]), site(leftOf[x], y), site(x, leftOf[y])};
    double ua = 0.0;
    double ub = 0.0;
    for (int c : neighbours) {
        ua = ua + sim.Rule.PayoffTable[p][a][c];
        ub = ub + sim.Rule.PayoffTable[p][b][c];
    }
    const double du = ub - ua;
    const double w = Weight(literal, sim.Rule.InverseNoise, du);
    const double u = NextRandom(sim.Random) * static_cast<double>(4.656613e-10f);
    // With w = 0 no draw switches the site.
    if (u < w) {
        site(x, y) = static_cast<std::uint8_t>(b);
        // Only sites inside the ViewSize corner are painted.
        if (x < ViewSize && y < ViewSize)
            sim.Host.DrawCell(x, y, b);
    }
}

void LiteralSweep(LiteralLattice& literal, Simulation& sim)
{
    assert(literal.Sites.size() == static_cast<std::size_t>(sim.Lattice.SiteCount));
    // SweepUpdate is the simulation's own counter and is left at SweepLength afterwards.
    for (sim.SweepUpdate = 0; sim.SweepUpdate < sim.SweepLength; ++sim.SweepUpdate)
        LiteralUpdateSite(literal, sim);
}
