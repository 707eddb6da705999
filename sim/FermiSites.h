// The pairwise comparison rule site by site: the model half of its
// rejection-free chain (RejectionFreeGrouped.h says what a model gives).
//
// In one attempt of the exact engine's Fermi sweep (FermiSweep.h) a site
// picks one of its four neighbours, each with chance 1/4, and when they
// differ takes the neighbour's strategy on an acceptance draw below
// Count[site][neighbour's neighbours], of 2^31 (FermiRule.h). So a site
// switches in one attempt with chance rate / 2^33, its rate being the sum
// over its unlike neighbours n of Count[its own strategy and four
// neighbours][n's four neighbours]: 0..2^33, and 0 for a site among its
// like. The rate depends on the strategies within distance two: the site,
// its four neighbours and the eight sites at (+-2, 0), (0, +-2) and
// (+-1, +-1), which hold the neighbours' other neighbours. That is a site's
// kind, 13 bits, bit i the strategy of the site at FermiNeighbourhood[i]
// from it: bits 0..3 the neighbours in neighbour order (right x, right y,
// left x, left y) and bit 4 the site, as in the rule's Count index
// (kind & 31), then the eight at distance two. A switch of a site changes
// bit i of the kind of the site at -FermiNeighbourhood[i] from it, 13 kinds
// in all.
//
// Each unlike pair (a, b) gives a the count for W(g) and b the count for
// W(-g) of the same payoff difference g, and W(g) + W(-g) = 1: the rates
// of all sites sum to 2^31 per unlike pair, a quarter of the unlike pairs
// in chance per attempt, whatever K, give or take the rounding of each
// count up to a whole draw (the pair's two counts sum to 2^31, 2^31 + 1 or,
// where both roundings fall just past a whole draw, 2^31 + 2; exactly 2^31
// at K = 0, where the counts are 2^31, 2^30 or 0).
#pragma once

#include <cstdint>
#include <vector>

#include "FermiRule.h"

// An offset from a site, each coordinate through the neighbour tables.
struct SiteOffset {
    int dx, dy;
};

struct FermiSites {
    using Kind = std::uint16_t;
    static constexpr int KindBits = 13;
    static constexpr int Reach = 2;  // the offsets' coordinates lie in -2..2
    static constexpr SiteOffset Neighbourhood[KindBits] = {
        {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {0, 0},                          // neighbours, the site
        {2, 0}, {0, 2}, {-2, 0}, {0, -2}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}  // distance two
    };
    // Kinds are exact: a switch changes every bit that sees the site.
    static constexpr int StencilBits = KindBits;
    // A site switches in one attempt with chance Rate[kind] / 2^RateBits.
    static constexpr int RateBits = 33;
    // The least that an unlike pair's two rates sum to (above).
    static constexpr std::uint64_t UnlikePairWeight = std::uint64_t{1} << 31;

    std::vector<std::uint64_t> Rate;  // 2^KindBits entries, each 0..2^33
};

// Rate from the rule's counts.
void DeriveFermiSites(FermiSites& sites, const FermiRule& rule);

// The four neighbours of neighbour n (0..3) of a site of kind `kind`, as
// four bits in that neighbour's neighbour order (the rule's Count index).
int FermiNeighbourNeighbours(int kind, int n);

// The rate of a site of kind `kind`: the sum of the rule's counts over its
// unlike neighbours.
std::uint64_t FermiSiteRate(const FermiRule& rule, int kind);
