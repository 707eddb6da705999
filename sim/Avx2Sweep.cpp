#include "Avx2Sweep.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cassert>

#include "GroupSwitch.h"
#include "Random.h"

namespace {

#define NARROW __attribute__((target("avx2"))) inline

// With it, what finds a site's word in the bands: BandStride in the high
// half of every lane and 1 in the low half.
struct Divisor8 {
    __m256i multiplier, side, bandStep;
    __m128i shift, oddShift;
};

NARROW Divisor8 LoadDivisor8(const Lattice& lattice)
{
    const SideDivisor& d = lattice.Divisor;
    return {_mm256_set1_epi64x(d.multiplier), _mm256_set1_epi32(static_cast<int>(d.side)),
            _mm256_set1_epi32(lattice.BandStride << 16 | 1), _mm_cvtsi32_si128(d.shift),
            _mm_cvtsi32_si128(d.shift - 32)};
}

// d mod LatticeSize lane by lane: the even and the odd lanes' 64-bit
// products with the multiplier, shifted down to their quotients (the odd
// lanes' 32 bits less far, so that each lands in its own lane).
NARROW __m256i ModSide8(__m256i d, const Divisor8& w)
{
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(d, w.multiplier), w.shift);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(d, 32), w.multiplier), w.oddShift);
    const __m256i q = _mm256_blend_epi32(even, odd, 0xaa);
    return _mm256_sub_epi32(d, _mm256_mullo_epi32(q, w.side));
}

// Draw 3j + k of a group's 24 draws into lane j: the words each lane needs
// sit at different places of the three loads, so two blends gather them and
// one permute puts them in order.
NARROW __m256i Split(__m256i v0, __m256i v1, __m256i v2, int k)
{
    // The blends' masks are the lanes taken from v1 and from v2.
    switch (k) {
    case 0:
        return _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x92), v2, 0x24),
                                           _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    case 1:
        return _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x24), v2, 0x49),
                                           _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    default:
        return _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x49), v2, 0x92),
                                           _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    }
}

// r < limit for r in 0..2^31 - 1 and limit in 0..2^31, lane by lane, as a
// signed compare of both moved down by 2^31; limitBiased is limit so moved.
NARROW __m256i Below(__m256i r, __m256i limitBiased)
{
    return _mm256_cmpgt_epi32(limitBiased, _mm256_xor_si256(r, _mm256_set1_epi32(INT32_MIN)));
}

NARROW __m256i Load8(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// A group's lanes, located: acceptance draws, x and y.
struct Located {
    __m256i r, x, y;
};

NARROW Located Locate(__m256i v0, __m256i v1, __m256i v2, const Divisor8& w)
{
    return {Split(v0, v1, v2, 2), ModSide8(Split(v0, v1, v2, 0), w), ModSide8(Split(v0, v1, v2, 1), w)};
}

// The band kinds of the sites at x and y (Lattice.h, Dynamics.h): the band
// k = x / 6 in the high half of a lane beside y in the low half, multiplied
// and added with BandStride and 1, gives the offset of the word from column
// y - 1 on; beside x, with -6 and 1, the shift x - 6k.
NARROW __m256i GatherBandKinds(__m256i x, __m256i y, const Divisor8& w, const std::uint8_t* bands)
{
    // The band k, moved to the high half: x * 43691 / 2^18 * 2^16.
    const __m256i band =
        _mm256_srli_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(BandMultiplier)), BandShift - 16);
    const __m256i offset = _mm256_madd_epi16(_mm256_blend_epi16(y, band, 0xaa), w.bandStep);
    const __m256i shift =
        _mm256_madd_epi16(_mm256_blend_epi16(x, band, 0xaa), _mm256_set1_epi32(static_cast<int>(0xfffa0001u)));
    const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(bands), offset, 1);
    const __m256i kindBits = _mm256_and_si256(_mm256_srlv_epi32(word, shift), _mm256_set1_epi32(BandKindMask));
    return _mm256_srli_epi32(_mm256_mullo_epi32(kindBits, _mm256_set1_epi32(BandKindMultiplier)), BandKindShift);
}

// Word (index & 31) of the 32 words at `words`, lane by lane: a permute of
// each register of eight by the low three bits, then a choice by bit 3 and
// by bit 4, each moved to the sign bit that blendv looks at.
NARROW __m256 Permute8(const std::uint32_t* words, __m256i index)
{
    return _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(Load8(words), index));
}

NARROW __m256i LookUp32(const std::uint32_t* words, __m256i index)
{
    const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
    const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(index, 27));
    const __m256 low = _mm256_blendv_ps(Permute8(words, index), Permute8(words + 8, index), bit3);
    const __m256 high = _mm256_blendv_ps(Permute8(words + 16, index), Permute8(words + 24, index), bit3);
    return _mm256_castps_si256(_mm256_blendv_ps(low, high, bit4));
}

// Decides the located group whose draws follow draw `after`: the lanes
// gather their records (FromBands: their words from the bands, and work
// their records out from them) and look their acceptance counts up in
// registers by the kind's low five bits and, with ByParity (the parities'
// counts differ), by the sixth.
template <bool ByParity, bool FromBands>
NARROW void DecideGroup(Simulation& sim, const Tables& t, const Located& g, std::uint32_t after, const Divisor8& w,
                        SwitchAt switchAt)
{
    __m256i kind, odd = _mm256_setzero_si256();
    const std::uint32_t* counts = t.counts;
    if (FromBands) {
        kind = GatherBandKinds(g.x, g.y, w, t.bands);
        if (ByParity)
            odd = _mm256_slli_epi32(_mm256_xor_si256(g.x, g.y), 31);
    } else {
        // Four bytes from each record on: only the first counts, and the
        // lookup looks at no more of it than the kind's bits.
        const __m256i site = _mm256_add_epi32(_mm256_mullo_epi32(g.x, w.side), g.y);
        kind = _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.records), site, 1);
        if (ByParity)
            odd = _mm256_slli_epi32(kind, 31 - RecordParityBit);
    }
    __m256i count = LookUp32(counts, kind);
    if (ByParity)
        count = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(count),
                                                     _mm256_castsi256_ps(LookUp32(counts + 32, kind)),
                                                     _mm256_castsi256_ps(odd)));
    const __m256i below = Below(g.r, _mm256_xor_si256(count, _mm256_set1_epi32(INT32_MIN)));
    const unsigned switches = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(below)));
    if (switches == 0)
        return;
    GroupLanes<8> lanes;
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.x), g.x);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.y), g.y);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.accept), g.r);
    SwitchGroupFrom<8, FromBands>(sim, __builtin_ctz(switches), lanes, after, switchAt);
}

// Where the next group's draws go and what they are made of: pointers into
// RandomTable at the written slots and at the four taps.
struct DrawStreams {
    std::int32_t* out;
    const std::int32_t *a, *b, *c, *d;
};

// The streams of the draws that follow draw `after`.
inline DrawStreams StreamsAfter(std::int32_t* table, std::uint32_t after)
{
    const std::uint32_t first = after + 1;
    return {table + (first & RandomMask), table + ((first - RandomLags[0]) & RandomMask),
            table + ((first - RandomLags[1]) & RandomMask), table + ((first - RandomLags[2]) & RandomMask),
            table + ((first - RandomLags[3]) & RandomMask)};
}

// The 24 draws at the streams, generated into v and the table, as NextRandom
// would make them; the streams move on past them.
NARROW void GenerateGroup(DrawStreams& s, __m256i v[3])
{
    for (int i = 0; i < 3; ++i) {
        v[i] = _mm256_xor_si256(_mm256_xor_si256(Load8(s.a + 8 * i), Load8(s.b + 8 * i)),
                                _mm256_xor_si256(Load8(s.c + 8 * i), Load8(s.d + 8 * i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.out + 8 * i), v[i]);
    }
    s.out += 24;
    s.a += 24;
    s.b += 24;
    s.c += 24;
    s.d += 24;
}

// `groups` groups of eight updates after draw `after`, none of whose draws'
// slots or taps wraps round the end of the table: the draws are generated
// with plain loads and stores at pointers that only move on. Out of line, so
// that its loop keeps its constants in registers.
template <bool ByParity, bool FromBands>
[[gnu::noinline]] __attribute__((target("avx2"))) void DecideRun(Simulation& sim, std::uint32_t after, int groups,
                                                                 SwitchAt switchAt)
{
    DrawStreams streams = StreamsAfter(sim.Random.RandomTable, after);
    const Divisor8 divisor = LoadDivisor8(sim.Lattice);
    const Tables tables = LoadTables<FromBands>(sim);
    // The next group is generated and located before this one is decided, so
    // that its loads are under way meanwhile.
    __m256i v[3];
    GenerateGroup(streams, v);
    Located group = Locate(v[0], v[1], v[2], divisor);
    for (int g = 0; g < groups; ++g) {
        Located following{};
        if (g + 1 < groups) {
            GenerateGroup(streams, v);
            following = Locate(v[0], v[1], v[2], divisor);
        }
        DecideGroup<ByParity, FromBands>(sim, tables, group, after + 24u * static_cast<std::uint32_t>(g), divisor,
                                         switchAt);
        group = following;
    }
}

// The updates after draw `after`: runs that DecideRun takes, and one group
// at each place where the table wraps.
template <bool ByParity, bool FromBands>
__attribute__((target("avx2"))) void SweepRuns(Simulation& sim, std::uint32_t after, int updates, SwitchAt switchAt)
{
    const std::uint32_t last = after + 3u * static_cast<std::uint32_t>(updates);
    while (after != last) {
        const int run = ContiguousGroups(after, last, 24);
        if (run == 0) {
            // A run of slots wraps inside this group: take the generic way.
            alignas(32) std::int32_t draws[24];
            GenerateRandomDraws(sim.Random, after, 24, draws);
            const Divisor8 divisor = LoadDivisor8(sim.Lattice);
            DecideGroup<ByParity, FromBands>(sim, LoadTables<FromBands>(sim),
                                             Locate(Load8(draws), Load8(draws + 8), Load8(draws + 16), divisor), after,
                                             divisor, switchAt);
            after += 24;
        } else {
            DecideRun<ByParity, FromBands>(sim, after, run, switchAt);
            after += 24u * static_cast<std::uint32_t>(run);
        }
    }
}

}  // namespace

__attribute__((target("avx2"))) void SweepAvx2(Simulation& sim, std::uint32_t after, int updates, SwitchAt switchAt)
{
    assert(updates % 8 == 0);
    const std::uint32_t* counts = sim.Rule.AcceptCount;
    const bool byParity = !std::equal(counts, counts + RecordKinds / 2, counts + RecordKinds / 2);
    if (sim.Records.Kept) {
        if (byParity)
            SweepRuns<true, false>(sim, after, updates, switchAt);
        else
            SweepRuns<false, false>(sim, after, updates, switchAt);
    } else if (byParity) {
        SweepRuns<true, true>(sim, after, updates, switchAt);
    } else {
        SweepRuns<false, true>(sim, after, updates, switchAt);
    }
}

__attribute__((target("avx2"))) std::int32_t GenerateNarrowDraws(Simulation& sim, std::uint32_t after, int updates,
                                                                 bool reduce)
{
    assert(updates % 8 == 0);
    const Divisor8 divisor = LoadDivisor8(sim.Lattice);
    __m256i sink = _mm256_setzero_si256();
    const std::uint32_t last = after + 3u * static_cast<std::uint32_t>(updates);
    while (after != last) {
        const int run = ContiguousGroups(after, last, 24);
        if (run == 0) {
            alignas(32) std::int32_t draws[24];
            GenerateRandomDraws(sim.Random, after, 24, draws);
            sink = _mm256_xor_si256(sink, Load8(draws));
            after += 24;
            continue;
        }
        DrawStreams streams = StreamsAfter(sim.Random.RandomTable, after);
        for (int g = 0; g < run; ++g) {
            __m256i v[3];
            GenerateGroup(streams, v);
            if (reduce) {
                const Located lanes = Locate(v[0], v[1], v[2], divisor);
                sink = _mm256_xor_si256(sink, _mm256_xor_si256(lanes.r, _mm256_add_epi32(lanes.x, lanes.y)));
            } else {
                sink = _mm256_xor_si256(sink, _mm256_xor_si256(v[0], _mm256_xor_si256(v[1], v[2])));
            }
        }
        after += 24u * static_cast<std::uint32_t>(run);
    }
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sink);
    std::int32_t digest = 0;
    for (const std::int32_t lane : lanes)
        digest ^= lane;
    return digest;
}

__attribute__((target("avx2"))) void ReduceModLattice8(const Lattice& lattice, const std::int32_t* draws, int count,
                                                       std::int32_t* out)
{
    const Divisor8 divisor = LoadDivisor8(lattice);
    for (int i = 0; i < count; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            ModSide8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + i)), divisor));
}

#endif
