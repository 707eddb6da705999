#include "FermiSweep.h"

#include <algorithm>
#include <cassert>

#include "Dynamics.h"
#include "Random.h"
#include "SiteRecords.h"
#include "SweepPath.h"

#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12 warns about the deliberately undefined operand its AVX-512 headers
// start some gathers and shifts from; nothing here reads an uninitialised
// value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

// Updates per chunk: their 4 draws each fit one block of at most
// RandomMaxBlock draws, in whole groups of 16.
constexpr int FermiChunk = 112;
static_assert(4 * FermiChunk <= RandomMaxBlock && FermiChunk % 16 == 0);

// A chunk's draws, located: each update's site (x * side + y), the site of
// the neighbour it looks at, that neighbour's number n and the acceptance
// draw; x and y too, for a switch. This loop vectorises as far as the
// target allows.
COORDGAME_CLONES("avx512f", "avx2", "default")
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

// A switch of site (x, y): its strategy in the bands, and the records where
// they are kept.
template <bool FromRecords>
inline void Switch(Simulation& sim, std::uint8_t* records, int side, const std::int32_t* right,
                   const std::int32_t* left, int x, int y)
{
    FlipStrategy(sim.Lattice, x, y);
    if (FromRecords)
        FlipRecordBits(records, side, right, left, x, y);
}

#if defined(__x86_64__)

// A chunk's updates decided 16 at a time on AVX-512, where the records are
// kept: each group's site records, its chosen neighbours' records and their
// counts are gathered and compared at once, on the lattice as it stands
// before the group before it is decided (so that the gathers of one group
// are under way while the other's switches are made). The lanes that would
// switch are then taken in order; a switch changes the records of the
// switched site and its four neighbours, so each later lane, of this group
// or the next, that reads one of those records (as its own or as its
// neighbour's) is decided again in its turn, on the lattice as the switches
// before it left it. Every other lane's decision stands, so the order is
// that of single updates.
struct WideGroup {
    __m512i sites, others;
    unsigned pending;  // lanes that switch, as gathered
    unsigned stale;    // lanes to decide again in their turn
};

__attribute__((target("avx512f"))) inline WideGroup GatherGroup(const std::uint8_t* records, const FermiTable& table,
                                                                const int* site, const int* other, const int* neighbour,
                                                                const std::uint32_t* accept)
{
    const __m512i sites = _mm512_load_si512(site);
    const __m512i others = _mm512_load_si512(other);
    // Four bytes from each record on; the records' padding keeps the last in
    // bounds.
    const __m512i own = _mm512_and_si512(_mm512_i32gather_epi32(sites, records, 1), _mm512_set1_epi32(31));
    const __m512i theirs = _mm512_and_si512(_mm512_i32gather_epi32(others, records, 1), _mm512_set1_epi32(15));
    const __m512i kind = _mm512_or_si512(
        _mm512_slli_epi32(_mm512_or_si512(_mm512_slli_epi32(own, 2), _mm512_load_si512(neighbour)), 4), theirs);
    const __m512i count = _mm512_i32gather_epi32(kind, &table.Count[0][0], 4);
    return {sites, others, _mm512_cmplt_epu32_mask(_mm512_load_si512(accept), count), 0};
}

// The lanes of `group` that read one of the five records in `changed`.
__attribute__((target("avx512f"))) inline unsigned Reading(const WideGroup& group, const __m512i changed[5])
{
    __mmask16 reads = 0;
    for (int i = 0; i < 5; ++i)
        reads = static_cast<__mmask16>(reads | _mm512_cmpeq_epi32_mask(group.sites, changed[i]) |
                                       _mm512_cmpeq_epi32_mask(group.others, changed[i]));
    return reads;
}

__attribute__((target("avx512f"))) void DecideWide(Simulation& sim, const FermiTable& table, int chunk,
                                                   const int* x, const int* y, const int* site, const int* other,
                                                   const int* neighbour, const std::uint32_t* accept)
{
    const int side = sim.Lattice.Size;
    std::uint8_t* records = sim.Records.SiteRecord.data();
    const std::int32_t* right = sim.Lattice.RightOf.data();
    const std::int32_t* left = sim.Lattice.LeftOf.data();
    const auto decide = [&](int k) {
        const int kind = (records[site[k]] & 31) << 2 | neighbour[k];
        return accept[k] < table.Count[kind][records[other[k]] & 15];
    };
    const int groups = chunk / 16;
    WideGroup group{}, next{};
    if (groups > 0)
        group = GatherGroup(records, table, site, other, neighbour, accept);
    for (int g = 0; g < groups; ++g) {
        const int base = 16 * g;
        const bool more = g + 1 < groups;
        if (more)
            next = GatherGroup(records, table, site + base + 16, other + base + 16, neighbour + base + 16,
                               accept + base + 16);
        while ((group.pending | group.stale) != 0) {
            const int j = __builtin_ctz(group.pending | group.stale);
            const unsigned bit = 1u << j;
            const bool switches = (group.stale & bit) != 0 ? decide(base + j) : true;
            group.pending &= ~bit;
            group.stale &= ~bit;
            if (!switches)
                continue;
            const int k = base + j;
            Switch<true>(sim, records, side, right, left, x[k], y[k]);
            // The records the switch changed, and the later lanes that read
            // one of them.
            const __m512i changed[5] = {
                _mm512_set1_epi32(site[k]), _mm512_set1_epi32(right[x[k]] * side + y[k]),
                _mm512_set1_epi32(x[k] * side + right[y[k]]), _mm512_set1_epi32(left[x[k]] * side + y[k]),
                _mm512_set1_epi32(x[k] * side + left[y[k]])};
            group.stale |= Reading(group, changed) & ~((bit << 1) - 1) & 0xffffu;
            group.pending &= ~group.stale;
            if (more) {
                next.stale |= Reading(next, changed);
                next.pending &= ~next.stale;
            }
        }
        group = next;
    }
    for (int k = 16 * groups; k < chunk; ++k)
        if (decide(k))
            Switch<true>(sim, records, side, right, left, x[k], y[k]);
}

#endif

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
    const bool wide = FromRecords && sim.Settings.path == SweepPath::Avx512;
    std::uint32_t position = sim.Random.RandomPosition;
    for (int done = 0; done < length;) {
        const int chunk = std::min(FermiChunk, length - done);
        alignas(64) std::int32_t draws[4 * FermiChunk];
        alignas(64) int x[FermiChunk], y[FermiChunk], site[FermiChunk + FetchAhead], other[FermiChunk + FetchAhead],
            neighbour[FermiChunk];
        alignas(64) std::uint32_t accept[FermiChunk];
        GenerateRandomDraws(sim.Random, position, 4 * chunk, draws);
        LocateUpdates(draws, chunk, divisor, x, y, site, other, neighbour, accept);
        position += 4u * static_cast<std::uint32_t>(chunk);
        done += chunk;
#if defined(__x86_64__)
        if (wide) {
            DecideWide(sim, table, chunk, x, y, site, other, neighbour, accept);
            continue;
        }
#endif
        for (int k = chunk; k < chunk + FetchAhead; ++k)
            site[k] = other[k] = 0;
        for (int k = 0; k < chunk; ++k) {
            if (FromRecords) {
                __builtin_prefetch(records + site[k + FetchAhead]);
                __builtin_prefetch(records + other[k + FetchAhead]);
            }
            const Kinds kinds = FromRecords ? KindsFromRecords(records, site[k], other[k])
                                            : KindsFromBands(bands, stride, side, x[k], y[k], other[k]);
            if (accept[k] < table.Count[kinds.site << 2 | neighbour[k]][kinds.theirs])
                Switch<FromRecords>(sim, records, side, right, left, x[k], y[k]);
        }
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
