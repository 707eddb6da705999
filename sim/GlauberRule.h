// The Glauber rule, the model half of the dynamics: what can happen at a
// site and at which rate.
//
// A site holding strategy A weighs its own payoff against the payoff it
// would have holding B = 1 - A, each summed over its four neighbours in
// neighbour order through PayoffTable[parity][own][neighbour], and switches
// with probability W = 1 / (exp(-(1/K) dU) + 1) for the gain dU = U_B - U_A
// (SwitchWeight.h says how W is rounded). What decides a site is its record:
// bit k (k = 0..3) the strategy of neighbour k in the order (right x,
// right y, left x, left y), bit 4 its own strategy, bit 5 its parity, so 64
// kinds; AcceptCount[kind] is the number of acceptance draws r in
// 0..2^31 - 1 with r * 2^-31 < W, the site's rate in units of 2^-31 an
// attempt. The record keeps where each neighbour sits, not only how many
// hold 1, because the payoff sums are taken in neighbour order and, for
// payoffs that are not multiples of a power of two, the same four terms in
// another order can round differently. At zero noise (K = 0) W is its limit
// as K goes to 0: 1 for a gain, 1/2 for none, 0 for a loss.
//
// A switch of a site changes the records of the sites of its stencil: its
// own (its own strategy, RecordOwnBit) and its four neighbours' (each the
// bit under which it sees the site). The engines (the solver half) draw
// attempts or events from these rates; see Engine.h.
#pragma once

#include <cstdint>

#include "Lattice.h"

// The parameters of a run: the seed of the shift-register generator, the
// noise K and the payoffs T (0 against 1) and S (1 against 0) of the game
// whose other payoffs are R = 1 (1 against 1) and P = 0 (0 against 0).
struct GameParameters {
    std::int32_t Seed;  // 1 .. 2^31 - 2
    double K;           // finite, >= 0
    double T;           // finite
    double S;           // finite
};
constexpr std::int32_t RunSeed = 2593;  // the window's seed
constexpr GameParameters DefaultParameters = {RunSeed, 0.2, 0.5, -0.5};

constexpr int RecordOwnBit = 4;
constexpr int RecordParityBit = 5;
constexpr int RecordKinds = 64;

// The record kind of a band kind (Lattice.h).
constexpr int RecordKindOfBandKind(int b)
{
    return (b >> 3 & 1) | (b & 1) << 1 | (b >> 1 & 1) << 2 | (b >> 4 & 1) << 3 | (b >> 2 & 1) << RecordOwnBit |
           (b >> 5 & 1) << RecordParityBit;
}

// A site of the stencil of a switch at (x, y): where it lies and the bits of
// its record the switch flips.
struct StencilSite {
    int dx, dy;  // -1, 0 or 1: (x + dx, y + dy) through the neighbour tables
    unsigned bits;
};
// (x, y) is the left x neighbour (bit 2) of its right x neighbour, and so on
// round the four.
constexpr StencilSite GlauberStencil[5] = {
    {0, 0, 1u << RecordOwnBit}, {1, 0, 1u << 2}, {0, 1, 1u << 3}, {-1, 0, 1u << 0}, {0, -1, 1u << 1}};

struct GlauberRule {
    double PayoffTable[2][2][2] = {};  // [parity][own][neighbour]
    double InverseNoise = 0.0;         // 1 / K rounded to a double
    bool ZeroNoise = false;            // K = 0: W is its limit
    // Acceptance draws (0..2^31) that switch a site, by record kind and by
    // band kind.
    std::uint32_t AcceptCount[RecordKinds] = {};
    std::uint32_t BandAcceptCount[RecordKinds] = {};
};

// PayoffTable, InverseNoise and ZeroNoise from the game's K, T and S.
void WritePayoffTable(GlauberRule& rule, const GameParameters& game);

// The acceptance draws (0..2^31) that accept a change of payoff gain `gain`:
// those r with r * 2^-31 < W, that is ceil(W * 2^31), W from SwitchWeight;
// at zero noise 2^31 for a gain, 2^30 for none and 0 for a loss. None where
// W is not a number (an infinite 1/K times a gain of 0, inf - inf).
std::uint32_t AcceptCountFor(double inverseNoise, bool zeroNoise, double gain);

// The payoff gain U_B - U_A of switching for a site of the given parity
// holding `own` whose neighbours hold c[0..3], each sum taken from 0.0 in
// neighbour order; and W for it, as a double.
double SwitchGain(const GlauberRule& rule, int parity, int own, const int c[4]);
double SwitchProbability(const GlauberRule& rule, int parity, int own, const int c[4]);

// AcceptCount and BandAcceptCount from PayoffTable and InverseNoise.
void DeriveAcceptCounts(GlauberRule& rule);

// The record of site (x, y) worked out from the lattice's primary bits.
int RecordOf(const Lattice& lattice, int x, int y);
