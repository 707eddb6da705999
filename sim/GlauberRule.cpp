/*
 * Turns a game's payoffs and noise into integer acceptance counts per record kind.
 * WritePayoffTable fills the payoff table and the noise, and must run before DeriveAcceptCounts.
 * DeriveAcceptCounts sums each kind's payoffs with SwitchGain and rounds the switch weight to a
 * count. RecordOf builds a site's kind from the lattice so that it can index those counts.
 */
#include "GlauberRule.h"

#include <cassert>
#include <cmath>
#include <limits>

#include "SwitchWeight.h"

void WritePayoffTable(GlauberRule& rule, const GameParameters& game)
{
    for (int parity = 0; parity < 2; ++parity) {
        rule.PayoffTable[parity][0][0] = 0.0;  // P
        rule.PayoffTable[parity][0][1] = game.T;
        rule.PayoffTable[parity][1][0] = game.S;
        rule.PayoffTable[parity][1][1] = 1.0;  // R
    }
    // K = 0 is tested before any division, so it sets the flag and an infinite 1/K, and the counts
    // then take their limit values.
    rule.ZeroNoise = game.K == 0.0;
    rule.InverseNoise = rule.ZeroNoise ? std::numeric_limits<double>::infinity() : 1.0 / game.K;
}

std::uint32_t AcceptCountFor(double inverseNoise, bool zeroNoise, double gain)
{
    if (zeroNoise)
        return gain > 0.0 ? 2147483648u : gain == 0.0 ? 1073741824u : 0u;
    // A draw r switches when r * 2^-31 < W, that is when r < W * 2^31 (exact,
    // a power-of-two scaling), that is when r < ceil(W * 2^31).
    const double w = SwitchWeight(inverseNoise, gain);
    const double count = w > 0.0 ? std::ceil(w * 2147483648.0) : 0.0;
    assert(count >= 0.0 && count <= 2147483648.0);
    return static_cast<std::uint32_t>(count);
}

double SwitchGain(const GlauberRule& rule, int parity, int own, const int c[4])
{
    const int other = 1 - own;
    double keep = 0.0;
    double change = 0.0;
    for (int k = 0; k < 4; ++k) {
        keep += rule.PayoffTable[parity][own][c[k]];
        change += rule.PayoffTable[parity][other][c[k]];
    }
    return change - keep;
}

double SwitchProbability(const GlauberRule& rule, int parity, int own, const int c[4])
{
    const double gain = SwitchGain(rule, parity, own, c);
    if (rule.ZeroNoise)
        return gain > 0.0 ? 1.0 : gain == 0.0 ? 0.5 : 0.0;
    return SwitchWeight(rule.InverseNoise, gain);
}

void DeriveAcceptCounts(GlauberRule& rule)
{
    // Each record holds the whole neighbour pattern, so the gain is summed
    // in neighbour order, exactly as the update sums it.
    for (int kind = 0; kind < RecordKinds; ++kind) {
        // Kind 22 (010110) gives c = {0, 1, 1, 0}, own 1, parity 0.
        const int c[4] = {kind & 1, kind >> 1 & 1, kind >> 2 & 1, kind >> 3 & 1};
        const double gain = SwitchGain(rule, kind >> RecordParityBit & 1, kind >> RecordOwnBit & 1, c);
        rule.AcceptCount[kind] = AcceptCountFor(rule.InverseNoise, rule.ZeroNoise, gain);
    }
    for (int kind = 0; kind < RecordKinds; ++kind)
        rule.BandAcceptCount[kind] = rule.AcceptCount[RecordKindOfBandKind(kind)];
    ReleaseSwitchWeightCache();
}

int RecordOf(const Lattice& lattice, int x, int y)
{
    // The same tables serve x and y because the torus is square.
    const auto right = static_cast<std::size_t>(lattice.RightOf[static_cast<std::size_t>(x)]);
    const auto left = static_cast<std::size_t>(lattice.LeftOf[static_cast<std::size_t>(x)]);
    const int rightY = lattice.RightOf[static_cast<std::size_t>(y)];
    const int leftY = lattice.LeftOf[static_cast<std::size_t>(y)];
    return SiteParity(x, y) << RecordParityBit | StrategyAt(lattice, x, y) << RecordOwnBit |
           StrategyAt(lattice, static_cast<int>(right), y) | StrategyAt(lattice, x, rightY) << 1 |
           StrategyAt(lattice, static_cast<int>(left), y) << 2 | StrategyAt(lattice, x, leftY) << 3;
}
