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

// A chunk's draws, located: x, y, the neighbour and the acceptance draw of
// each update. This loop vectorises as far as the target allows.
COORDGAME_CLONES("avx2", "default")
void LocateUpdates(const std::int32_t* __restrict draws, int updates, SideDivisor divisor, int* __restrict x,
                   int* __restrict y, int* __restrict neighbour, std::uint32_t* __restrict accept)
{
    for (int k = 0; k < updates; ++k) {
        x[k] = static_cast<int>(ModSide(divisor, static_cast<std::uint32_t>(draws[4 * k])));
        y[k] = static_cast<int>(ModSide(divisor, static_cast<std::uint32_t>(draws[4 * k + 1])));
        neighbour[k] = draws[4 * k + 2] & 3;  // r mod 4, r being at least 0
        accept[k] = static_cast<std::uint32_t>(draws[4 * k + 3]);
    }
}

// The site's own strategy and four neighbours (its record's low five bits)
// and those of the neighbour n, read from the records or from the bands.
struct Kinds {
    int site, neighbour;
};

template <bool FromRecords>
inline Kinds KindsAt(const Simulation& sim, int x, int y, int n)
{
    const std::int32_t* right = sim.Lattice.RightOf.data();
    const std::int32_t* left = sim.Lattice.LeftOf.data();
    const int nx = n == 0 ? right[x] : n == 2 ? left[x] : x;
    const int ny = n == 1 ? right[y] : n == 3 ? left[y] : y;
    if (FromRecords) {
        const std::uint8_t* records = sim.Records.SiteRecord.data();
        const int side = sim.Lattice.Size;
        return {records[x * side + y] & 31, records[nx * side + ny] & 15};
    }
    return {RecordKindOfBandKind(BandKind(sim.Lattice, x, y)) & 31,
            RecordKindOfBandKind(BandKind(sim.Lattice, nx, ny)) & 15};
}

// Decides the update of (x, y) towards neighbour n with acceptance draw u;
// switches the site when it takes the neighbour's strategy.
template <bool FromRecords>
inline void Decide(Simulation& sim, const FermiRule& rule, int x, int y, int n, std::uint32_t u)
{
    const Kinds kinds = KindsAt<FromRecords>(sim, x, y, n);
    const int own = kinds.site >> 4;
    const int other = kinds.site >> n & 1;
    if (own == other || u >= rule.Count[kinds.site][kinds.neighbour])
        return;
    FlipStrategy(sim.Lattice, x, y);
    if (FromRecords)
        FlipRecordBits(sim.Records.SiteRecord.data(), sim.Lattice.Size, sim.Lattice.RightOf.data(),
                       sim.Lattice.LeftOf.data(), x, y);
}

template <bool FromRecords>
void SweepChunks(Simulation& sim, const FermiRule& rule)
{
    const int length = sim.SweepLength;
    const SideDivisor divisor = sim.Lattice.Divisor;
    std::uint32_t position = sim.Random.RandomPosition;
    for (int done = 0; done < length;) {
        const int chunk = std::min(FermiChunk, length - done);
        alignas(64) std::int32_t draws[4 * FermiChunk];
        alignas(64) int x[FermiChunk], y[FermiChunk], neighbour[FermiChunk];
        alignas(64) std::uint32_t accept[FermiChunk];
        GenerateRandomDraws(sim.Random, position, 4 * chunk, draws);
        LocateUpdates(draws, chunk, divisor, x, y, neighbour, accept);
        for (int k = 0; k < chunk; ++k)
            Decide<FromRecords>(sim, rule, x[k], y[k], neighbour[k], accept[k]);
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
    const SideDivisor& divisor = sim.Lattice.Divisor;
    const auto x = static_cast<int>(ModSide(divisor, static_cast<std::uint32_t>(NextRandom(sim.Random))));
    const auto y = static_cast<int>(ModSide(divisor, static_cast<std::uint32_t>(NextRandom(sim.Random))));
    const int n = NextRandom(sim.Random) & 3;
    const auto u = static_cast<std::uint32_t>(NextRandom(sim.Random));
    if (sim.Records.Kept)
        Decide<true>(sim, rule, x, y, n, u);
    else
        Decide<false>(sim, rule, x, y, n, u);
}
