#include "FermiSweep.h"

#include <algorithm>
#include <cassert>

#include "Dynamics.h"
#include "Random.h"
#include "SiteRecords.h"

namespace {

// Updates per chunk: their 4 draws each fit one block of at most
// RandomMaxBlock draws, in whole groups of 16.
constexpr int FermiChunk = 112;
static_assert(4 * FermiChunk <= RandomMaxBlock && FermiChunk % 16 == 0);

// A chunk's draws, located: each update's site (x * side + y), the site of
// the neighbour it looks at, that neighbour's number n and the acceptance
// draw; x and y too, for a switch. This loop vectorises as far as the
// target allows.
COORDGAME_CLONES("avx2", "default")
void LocateUpdates(const std::int32_t* __restrict draws, int updates, SideDivisor divisor, int* __restrict x,
                   int* __restrict y, int* __restrict site, int* __restrict other, int* __restrict neighbour,
                   std::uint32_t* __restrict accept)
{
    const auto side = static_cast<int>(divisor.side);
    for (int k = 0; k < updates; ++k) {
        const int sx = static_cast<int>(ModSide(divisor, static_cast<std::uint32_t>(draws[4 * k])));
        const int sy = static_cast<int>(ModSide(divisor, static_cast<std::uint32_t>(draws[4 * k + 1])));
        const int n = draws[4 * k + 2] & 3;  // r mod 4, r being at least 0
        // Neighbour n: x + 1, y + 1, x - 1 or y - 1, mod side.
        const int dx = n == 0 ? 1 : n == 2 ? -1 : 0;
        const int dy = n == 1 ? 1 : n == 3 ? -1 : 0;
        int nx = sx + dx, ny = sy + dy;
        nx = nx == side ? 0 : nx < 0 ? side - 1 : nx;
        ny = ny == side ? 0 : ny < 0 ? side - 1 : ny;
        x[k] = sx;
        y[k] = sy;
        site[k] = sx * side + sy;
        other[k] = nx * side + ny;
        neighbour[k] = n;
        accept[k] = static_cast<std::uint32_t>(draws[4 * k + 3]);
    }
}

// The counts by the site's kind and the neighbour chosen: for the site's own
// strategy and four neighbours (its record's low five bits) and n, the
// counts by the neighbour's four neighbours, 0 where the neighbour holds the
// site's own strategy. One load then decides an update, with no branch on
// whether the two agree.
struct FermiTable {
    std::uint32_t Count[FermiSiteKinds * 4][FermiNeighbourKinds];
};

FermiTable MakeTable(const FermiRule& rule)
{
    FermiTable table{};
    for (int site = 0; site < FermiSiteKinds; ++site)
        for (int n = 0; n < 4; ++n)
            if ((site >> n & 1) != site >> 4)
                for (int theirs = 0; theirs < FermiNeighbourKinds; ++theirs)
                    table.Count[site << 2 | n][theirs] = rule.Count[site][theirs];
    return table;
}

// The kinds that decide an update: the site's own strategy and four
// neighbours, and the chosen neighbour's four neighbours; from the records
// (by site index) or from the bands (by coordinates).
struct Kinds {
    int site, theirs;
};

inline Kinds KindsFromRecords(const std::uint8_t* records, int site, int other)
{
    return {records[site] & 31, records[other] & 15};
}

inline Kinds KindsFromBands(const std::uint8_t* bands, int stride, int side, int x, int y, int other)
{
    const int ox = other / side, oy = other - ox * side;
    return {RecordKindOfBandKind(BandKind(bands, stride, x, y)) & 31,
            RecordKindOfBandKind(BandKind(bands, stride, ox, oy)) & 15};
}

// How far ahead the records of an update are fetched.
constexpr int FetchAhead = 16;

template <bool FromRecords>
void SweepChunks(Simulation& sim, const FermiRule& rule)
{
    const FermiTable table = MakeTable(rule);
    const int length = sim.SweepLength;
    const int side = sim.Lattice.Size;
    const SideDivisor divisor = sim.Lattice.Divisor;
    std::uint8_t* records = sim.Records.SiteRecord.data();
    const std::uint8_t* bands = sim.Lattice.Bands();
    const int stride = sim.Lattice.BandStride;
    const std::int32_t* right = sim.Lattice.RightOf.data();
    const std::int32_t* left = sim.Lattice.LeftOf.data();
    std::uint32_t position = sim.Random.RandomPosition;
    for (int done = 0; done < length;) {
        const int chunk = std::min(FermiChunk, length - done);
        alignas(64) std::int32_t draws[4 * FermiChunk];
        alignas(64) int x[FermiChunk], y[FermiChunk], site[FermiChunk + FetchAhead], other[FermiChunk + FetchAhead],
            neighbour[FermiChunk];
        alignas(64) std::uint32_t accept[FermiChunk];
        GenerateRandomDraws(sim.Random, position, 4 * chunk, draws);
        LocateUpdates(draws, chunk, divisor, x, y, site, other, neighbour, accept);
        for (int k = chunk; k < chunk + FetchAhead; ++k)
            site[k] = other[k] = 0;
        for (int k = 0; k < chunk; ++k) {
            if (FromRecords) {
                __builtin_prefetch(records + site[k + FetchAhead]);
                __builtin_prefetch(records + other[k + FetchAhead]);
            }
            const Kinds kinds = FromRecords ? KindsFromRecords(records, site[k], other[k])
                                            : KindsFromBands(bands, stride, side, x[k], y[k], other[k]);
            if (accept[k] >= table.Count[kinds.site << 2 | neighbour[k]][kinds.theirs])
                continue;
            FlipStrategy(sim.Lattice, x[k], y[k]);
            if (FromRecords)
                FlipRecordBits(records, side, right, left, x[k], y[k]);
        }
        position += 4u * static_cast<std::uint32_t>(chunk);
        done += chunk;
    }
    sim.Random.RandomPosition = position;
}

}  // namespace

void SweepFermi(Simulation& sim, const FermiRule& rule)
{
    if (sim.Records.Stale)
        RebuildSiteRecords(sim);
    sim.Records.MarksLive = false;  // the hot marks are the Glauber rule's
    if (sim.Records.Kept)
        SweepChunks<true>(sim, rule);
    else
        SweepChunks<false>(sim, rule);
    sim.SweepUpdate = sim.SweepLength;
}

void UpdateSiteFermi(Simulation& sim, const FermiRule& rule)
{
    if (sim.Records.Stale)
        RebuildSiteRecords(sim);
    sim.Records.MarksLive = false;
    const FermiTable table = MakeTable(rule);
    Lattice& lattice = sim.Lattice;
    std::int32_t draws[4];
    for (std::int32_t& draw : draws)
        draw = NextRandom(sim.Random);
    int x, y, site, other, n;
    std::uint32_t u;
    LocateUpdates(draws, 1, lattice.Divisor, &x, &y, &site, &other, &n, &u);
    std::uint8_t* records = sim.Records.SiteRecord.data();
    const bool kept = sim.Records.Kept;
    const Kinds kinds = kept ? KindsFromRecords(records, site, other)
                             : KindsFromBands(lattice.Bands(), lattice.BandStride, lattice.Size, x, y, other);
    if (u >= table.Count[kinds.site << 2 | n][kinds.theirs])
        return;
    FlipStrategy(lattice, x, y);
    if (kept)
        FlipRecordBits(records, lattice.Size, lattice.RightOf.data(), lattice.LeftOf.data(), x, y);
}
