#include "FermiSites.h"

#include <cassert>

namespace {

// The bit of a kind that holds the site at offset (dx, dy).
constexpr int BitAt(int dx, int dy)
{
    for (int i = 0; i < FermiSites::KindBits; ++i)
        if (FermiSites::Neighbourhood[i].dx == dx && FermiSites::Neighbourhood[i].dy == dy)
            return i;
    return -1;
}

// Bit k of neighbour n's neighbours: the site at the sum of their offsets.
constexpr int NeighbourNeighbourBit(int n, int k)
{
    return BitAt(FermiSites::Neighbourhood[n].dx + FermiSites::Neighbourhood[k].dx,
                 FermiSites::Neighbourhood[n].dy + FermiSites::Neighbourhood[k].dy);
}

// Each neighbour sees the site itself across from where the site sees it,
// and every one of their neighbours is in the neighbourhood.
static_assert(NeighbourNeighbourBit(0, 2) == 4 && NeighbourNeighbourBit(1, 3) == 4 &&
              NeighbourNeighbourBit(2, 0) == 4 && NeighbourNeighbourBit(3, 1) == 4);
constexpr bool AllNeighbourNeighboursKept()
{
    for (int n = 0; n < 4; ++n)
        for (int k = 0; k < 4; ++k)
            if (NeighbourNeighbourBit(n, k) < 0)
                return false;
    return true;
}
static_assert(AllNeighbourNeighboursKept());

}  // namespace

int FermiNeighbourNeighbours(int kind, int n)
{
    int bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= (kind >> NeighbourNeighbourBit(n, k) & 1) << k;
    return bits;
}

std::uint64_t FermiSiteRate(const FermiRule& rule, int kind)
{
    const int site = kind & 31;
    const int own = site >> 4;
    std::uint64_t rate = 0;
    for (int n = 0; n < 4; ++n)
        if ((site >> n & 1) != own)
            rate += rule.Count[site][FermiNeighbourNeighbours(kind, n)];
    return rate;
}

void DeriveFermiSites(FermiSites& sites, const FermiRule& rule)
{
    sites.Rate.assign(std::size_t{1} << FermiSites::KindBits, 0);
    for (int kind = 0; kind < 1 << FermiSites::KindBits; ++kind) {
        sites.Rate[static_cast<std::size_t>(kind)] = FermiSiteRate(rule, kind);
        assert(sites.Rate[static_cast<std::size_t>(kind)] <= std::uint64_t{1} << FermiSites::RateBits);
    }
}
