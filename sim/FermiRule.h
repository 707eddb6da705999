// The pairwise comparison rule (Fermi imitation), the model half of its
// dynamics: a site compares its payoff with a neighbour's and takes the
// neighbour's strategy with the Fermi probability of the difference.
//
// One update of site (x, y) towards its neighbour n (in the neighbour order
// right x, right y, left x, left y): A is the site's strategy, B the
// neighbour's; P is the site's payoff playing A and Q the neighbour's
// playing B, each summed from 0.0 in double over that site's own four
// neighbours in neighbour order (the neighbour's include (x, y) holding A),
// a strategy earning R = 1 against 1, P = 0 against 0, T (0 against 1) and
// S (1 against 0); g = Q - P. When A != B the site takes B with probability
// W(g) = 1 / (exp(-(1/K) g) + 1), evaluated as the Glauber rule's W for a
// gain (AcceptCountFor: the same acceptance counts for the same g, and the
// same limit at K = 0).
//
// So an update is decided by the site's own strategy and four neighbours
// (its record's low five bits, GlauberRule.h) and the neighbour's four
// neighbours: Count[A << 4 | site's neighbours][neighbour's neighbours],
// each set of neighbours as four bits in neighbour order, is the number of
// acceptance draws in 0..2^31 - 1 that make the site take B (meaningful
// where bit n of the site's neighbours is 1 - A, and bit n + 2 mod 4 of the
// neighbour's is A).
#pragma once

#include <cstdint>

#include "GlauberRule.h"

constexpr int FermiSiteKinds = 32;      // own strategy and four neighbours
constexpr int FermiNeighbourKinds = 16;  // the neighbour's four neighbours

struct FermiRule {
    double Payoff[2][2] = {};  // [own][neighbour]
    double InverseNoise = 0.0;
    bool ZeroNoise = false;
    std::uint32_t Count[FermiSiteKinds][FermiNeighbourKinds] = {};
};

// Payoffs, 1/K and the counts from the game's K, T and S.
void DeriveFermiRule(FermiRule& rule, const GameParameters& game);

// The payoff of a site holding `own` against neighbours `neighbours` (four
// bits in neighbour order), summed from 0.0 in neighbour order.
double FermiPayoff(const FermiRule& rule, int own, int neighbours);
