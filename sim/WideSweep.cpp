#include "WideSweep.h"

#if defined(__x86_64__)

#include <immintrin.h>

// GCC 12 warns about the deliberately undefined operand its AVX-512 headers
// start some conversions from; nothing here reads an uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <array>
#include <algorithm>
#include <cassert>
#include <memory>

#include "GroupSwitch.h"
#include "Random.h"

namespace {

// Indices for _mm512_permutex2var_epi32 that gather word 3j + k of the 48
// words v0|v1|v2 into lane j: a first permute takes the words below 32 from
// v0|v1, a second keeps those lanes and takes the rest from v2.
struct SplitIndices {
    std::array<int, 16> first, second;
};
constexpr SplitIndices MakeSplit(int k)
{
    SplitIndices s{};
    for (int j = 0; j < 16; ++j) {
        const int w = 3 * j + k;
        s.first[static_cast<std::size_t>(j)] = w < 32 ? w : 0;
        s.second[static_cast<std::size_t>(j)] = w < 32 ? j : 16 + (w - 32);
    }
    return s;
}
constexpr SplitIndices SplitX = MakeSplit(0), SplitY = MakeSplit(1), SplitR = MakeSplit(2);

#define WIDE __attribute__((target("avx512f"))) inline

WIDE __m512i Load(const std::array<int, 16>& a)
{
    return _mm512_loadu_si512(a.data());
}

WIDE __m512i Split(__m512i v0, __m512i v1, __m512i v2, const SplitIndices& s)
{
    const __m512i t = _mm512_permutex2var_epi32(v0, Load(s.first), v1);
    return _mm512_permutex2var_epi32(t, Load(s.second), v2);
}

// d mod LatticeSize for draws d in 0..2^31 - 1, by the multiply and shift of
// ModLattice.h: the 64-bit products of the even lanes' draws and of the odd
// lanes' draws with the multiplier, each shifted down to its quotient (the
// odd lanes' 32 bits less far, so that the quotient lands in their own
// lane), and d less the quotient times the side.
// With it BandStride, to find a site's word in the bands.
struct WideDivisor {
    __m512i multiplier, side, bandStride;
    __m128i shift, oddShift;
};

WIDE WideDivisor LoadDivisor(const Lattice& lattice)
{
    const SideDivisor& d = lattice.Divisor;
    return {_mm512_set1_epi64(d.multiplier), _mm512_set1_epi32(static_cast<int>(d.side)),
            _mm512_set1_epi32(lattice.BandStride), _mm_cvtsi32_si128(d.shift), _mm_cvtsi32_si128(d.shift - 32)};
}

WIDE __m512i ModSide(__m512i d, const WideDivisor& w)
{
    const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(d, w.multiplier), w.shift);
    const __m512i odd = _mm512_srl_epi64(_mm512_mul_epu32(_mm512_srli_epi64(d, 32), w.multiplier), w.oddShift);
    const __m512i q = _mm512_mask_blend_epi32(0xaaaa, even, odd);
    return _mm512_sub_epi32(d, _mm512_mullo_epi32(q, w.side));
}

// The hot marks in registers: bit words of HotXBits, HotYBits and
// HotBlockBits, and ColdCount in every lane.
struct Marks {
    __m512i x0, x1, y0, y1, block0, block1, cold;
};

WIDE Marks LoadMarks(const SweepRecords& r)
{
    return {_mm512_load_si512(r.HotXBits),     _mm512_load_si512(r.HotXBits + 16),
            _mm512_load_si512(r.HotYBits),     _mm512_load_si512(r.HotYBits + 16),
            _mm512_load_si512(r.HotBlockBits), _mm512_load_si512(r.HotBlockBits + 16),
            _mm512_set1_epi32(static_cast<int>(r.ColdCount))};
}

// Lanes that the marks leave open: an acceptance draw r below ColdCount, or
// x, y and their block all marked. A permute looks at the low five bits of
// its index and a rotation counts modulo 32, so no masking is needed.
WIDE __mmask16 OpenLanes(const Marks& m, __m512i r, __m512i x, __m512i y)
{
    const __m512i xHigh = _mm512_srli_epi32(x, 5), yHigh = _mm512_srli_epi32(y, 5);
    const __m512i atX = _mm512_rorv_epi32(_mm512_permutex2var_epi32(m.x0, x, m.x1), xHigh);
    const __m512i atY = _mm512_rorv_epi32(_mm512_permutex2var_epi32(m.y0, y, m.y1), yHigh);
    const __m512i atBlock = _mm512_rorv_epi32(_mm512_permutex2var_epi32(m.block0, xHigh, m.block1), yHigh);
    const __m512i all = _mm512_ternarylogic_epi32(atX, atY, atBlock, 0x80);
    return _kor_mask16(_mm512_cmplt_epi32_mask(all, _mm512_setzero_si512()), _mm512_cmplt_epu32_mask(r, m.cold));
}

// The band kinds of the sites at x and y (Lattice.h, Dynamics.h), in the
// lanes of `open`: the band k = x / 6 gives the offset k * BandStride + y of
// the word from column y - 1 on, and the shift x - 6k.
WIDE __m512i GatherBandKinds(__mmask16 open, __m512i x, __m512i y, const WideDivisor& w, const std::uint8_t* bands)
{
    const __m512i band = _mm512_srli_epi32(_mm512_mullo_epi32(x, _mm512_set1_epi32(BandMultiplier)), BandShift);
    const __m512i offset = _mm512_add_epi32(_mm512_mullo_epi32(band, w.bandStride), y);
    const __m512i twice = _mm512_slli_epi32(band, 1);
    const __m512i shift = _mm512_sub_epi32(x, _mm512_add_epi32(twice, _mm512_slli_epi32(twice, 1)));
    const __m512i word = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), open, offset, bands, 1);
    const __m512i kindBits = _mm512_and_si512(_mm512_srlv_epi32(word, shift), _mm512_set1_epi32(BandKindMask));
    return _mm512_srli_epi32(_mm512_mullo_epi32(kindBits, _mm512_set1_epi32(BandKindMultiplier)), BandKindShift);
}

// A group's lanes, located: acceptance draws, x and y, and the lanes the
// marks leave open (all where the marks are not tested).
struct Located {
    __m512i r, x, y;
    __mmask16 open;
};

template <bool TestMarks>
WIDE Located Locate(__m512i v0, __m512i v1, __m512i v2, const Marks& marks, const WideDivisor& w)
{
    Located g{Split(v0, v1, v2, SplitR), ModSide(Split(v0, v1, v2, SplitX), w),
              ModSide(Split(v0, v1, v2, SplitY), w), 0xffff};
    if (TestMarks)
        g.open = OpenLanes(marks, g.r, g.x, g.y);
    return g;
}

// Decides the located group whose draws follow draw `after`; true when some
// update switched. A group the marks settle whole is done at once; otherwise
// the lanes they settle are left out of the gather. With ByParity, the
// acceptance counts differ between the parities. The first lane that
// switches is found here; from there on the group is left to
// SwitchGroupFrom.
template <bool ByParity, bool FromBands>
WIDE bool DecideGroup(Simulation& sim, const Tables& t, const Located& g, std::uint32_t after, const WideDivisor& w,
                      SwitchAt switchAt)
{
    const __mmask16 open = g.open;
    if (_kortestz_mask16_u8(open, open))
        return false;
    // Acceptance counts of the open lanes' records, looked up in registers by
    // the kind's low five bits (a permute looks at no more of its index), and
    // where the parities' counts differ, by the sixth in a second half. The
    // records' gather reads four bytes from each record on: only the first
    // counts.
    __m512i kind;
    __mmask16 odd = 0;
    const std::uint32_t* counts = t.counts;
    if (FromBands) {
        kind = GatherBandKinds(open, g.x, g.y, w, t.bands);
        if (ByParity)
            odd = _mm512_test_epi32_mask(_mm512_xor_si512(g.x, g.y), _mm512_set1_epi32(1));
    } else {
        const __m512i site = _mm512_add_epi32(_mm512_mullo_epi32(g.x, w.side), g.y);
        kind = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), open, site, t.records, 1);
        if (ByParity)
            odd = _mm512_test_epi32_mask(kind, _mm512_set1_epi32(1 << RecordParityBit));
    }
    __m512i count = _mm512_permutex2var_epi32(_mm512_loadu_si512(counts), kind, _mm512_loadu_si512(counts + 16));
    if (ByParity) {
        const __m512i oddCount = _mm512_permutex2var_epi32(_mm512_loadu_si512(counts + 32), kind,
                                                           _mm512_loadu_si512(counts + 48));
        count = _mm512_mask_blend_epi32(odd, count, oddCount);
    }
    const unsigned switches = _mm512_mask_cmplt_epu32_mask(open, g.r, count);
    if (switches != 0) {
        GroupLanes<16> lanes;
        _mm512_store_si512(lanes.x, g.x);
        _mm512_store_si512(lanes.y, g.y);
        _mm512_store_si512(lanes.accept, g.r);
        SwitchGroupFrom<16, FromBands>(sim, __builtin_ctz(switches), lanes, after, switchAt);
        return true;
    }
    return false;
}

// Where the next group's draws go and what they are made of: pointers into
// RandomTable at the written slots and at the four taps.
struct DrawStreams {
    std::int32_t* out;
    const std::int32_t *a, *b, *c, *d;
};

// The 48 draws at the streams, generated into v and the table, as NextRandom
// would make them; the streams move on past them.
WIDE void GenerateGroup(DrawStreams& s, __m512i v[3])
{
    for (int i = 0; i < 3; ++i) {
        const __m512i abc = _mm512_ternarylogic_epi32(_mm512_loadu_si512(s.a + 16 * i),
                                                      _mm512_loadu_si512(s.b + 16 * i),
                                                      _mm512_loadu_si512(s.c + 16 * i), 0x96);
        v[i] = _mm512_xor_si512(abc, _mm512_loadu_si512(s.d + 16 * i));
        _mm512_storeu_si512(s.out + 16 * i, v[i]);
    }
    s.out += 48;
    s.a += 48;
    s.b += 48;
    s.c += 48;
    s.d += 48;
}

// `groups` groups of 16 updates after draw `after`, none of whose draws'
// slots or taps wraps round the end of the table: the draws are generated
// in RandomTable itself, with plain loads and stores at pointers that only
// move on, and split into lanes. Out of line, so
// that its loop keeps its constants in registers.
template <bool TestMarks, bool ByParity, bool FromBands>
[[gnu::noinline]] __attribute__((target("avx512f"))) int DecideTableRun(Simulation& sim, std::uint32_t after,
                                                                        int groups, SwitchAt switchAt)
{
    const std::uint32_t first = after + 1;
    std::int32_t* table = sim.Random.RandomTable;
    DrawStreams streams{table + (first & RandomMask),
                        table + ((first - RandomLags[0]) & RandomMask),
                        table + ((first - RandomLags[1]) & RandomMask),
                        table + ((first - RandomLags[2]) & RandomMask),
                        table + ((first - RandomLags[3]) & RandomMask)};
    Marks marks = TestMarks ? LoadMarks(sim.Records) : Marks{};
    const WideDivisor divisor = LoadDivisor(sim.Lattice);
    const Tables tables = LoadTables<FromBands>(sim);
    // The next group is generated and located before this one is decided, so
    // that its loads are under way meanwhile and the branch on whether the
    // marks settle a whole group tests what is long known; a switch changes
    // the marks, and then it is located again.
    __m512i v[3], next[3];
    GenerateGroup(streams, v);
    Located group = Locate<TestMarks>(v[0], v[1], v[2], marks, divisor);
    int open = 0;
    for (int g = 0; g < groups; ++g) {
        open += group.open != 0;
        Located following{};
        if (g + 1 < groups) {
            GenerateGroup(streams, next);
            following = Locate<TestMarks>(next[0], next[1], next[2], marks, divisor);
        }
        if (DecideGroup<ByParity, FromBands>(sim, tables, group, after + 48u * static_cast<std::uint32_t>(g),
                                             divisor, switchAt) &&
            TestMarks && g + 1 < groups) {
            marks = LoadMarks(sim.Records);
            following = Locate<TestMarks>(next[0], next[1], next[2], marks, divisor);
        }
        group = following;
    }
    return open;
}

// The updates after draw `after`: runs that DecideTableRun takes, and one
// group at each place where the table wraps. Returns the groups the marks
// left open.
template <bool TestMarks, bool ByParity, bool FromBands>
__attribute__((target("avx512f"))) int SweepTableRuns(Simulation& sim, std::uint32_t after, int updates,
                                                      SwitchAt switchAt)
{
    const std::uint32_t last = after + 3u * static_cast<std::uint32_t>(updates);
    int open = 0;
    while (after != last) {
        const int run = ContiguousGroups(after, last, 48);
        if (run == 0) {
            // A run of slots wraps inside this group: take the portable way.
            alignas(64) std::int32_t draws[48];
            GenerateRandomDraws(sim.Random, after, 48, draws);
            const WideDivisor divisor = LoadDivisor(sim.Lattice);
            const Located group = Locate<TestMarks>(_mm512_load_si512(draws), _mm512_load_si512(draws + 16),
                                                    _mm512_load_si512(draws + 32),
                                                    TestMarks ? LoadMarks(sim.Records) : Marks{}, divisor);
            open += group.open != 0;
            DecideGroup<ByParity, FromBands>(sim, LoadTables<FromBands>(sim), group, after, divisor, switchAt);
            after += 48;
        } else {
            open += DecideTableRun<TestMarks, ByParity, FromBands>(sim, after, run, switchAt);
            after += 48u * static_cast<std::uint32_t>(run);
        }
    }
    return open;
}


// The sweep's draws, group by group, in a ring: group g holds the 48 draws
// that follow draw `after` + 48 g, as three blocks of 16 words, block k
// holding draws 3j + k of the group in lane j (x, y and acceptance draws
// apart, so splitting them costs nothing). Groups before the sweep's first
// are copied from RandomTable as far back as the longest lag reaches; the
// ring keeps more than the table's 16384 draws, so that the table can be
// written back from it when the sweep ends.
constexpr int DrawGroupWords = WideRingGroupWords;
constexpr int RingGroups = WideRingGroups;
constexpr int HistoryGroups = static_cast<int>(RandomLags[3]) / DrawGroupWords + 1;
constexpr int WrittenBackGroups = (RandomTableSize + DrawGroupWords - 1) / DrawGroupWords + 1;
static_assert(HistoryGroups + 1 < RingGroups && WrittenBackGroups < RingGroups);
// Filling the ring and writing the table back cost about what a few hundred
// groups do: sweeps shorter than this keep their draws in the table itself.
constexpr int RingMinGroups = 2048;
// Group g is kept in slot g mod RingGroups of the upper half, and its taps
// read the groups `back` slots below that; from the first few slots they
// reach into the lower half, which therefore holds the groups of the last
// HistoryGroups slots once more, so that no tap has to wrap round the ring.
using RingSlots = std::int32_t[2 * RingGroups][DrawGroupWords];
static_assert(sizeof(RingSlots) == sizeof(WideRing::groups));

inline std::int32_t* RingGroup(RingSlots& ring, std::uint32_t g)
{
    return ring[(g & (RingGroups - 1)) + RingGroups];
}

// Whether group g is read from the lower half too.
inline bool Mirrored(std::uint32_t g)
{
    return (g & (RingGroups - 1)) >= static_cast<std::uint32_t>(RingGroups - HistoryGroups);
}

// Stores block `block` of the group at `group` (upper half), and its copy.
WIDE void StoreBlock(std::int32_t* group, int block, __m512i v, bool mirrored)
{
    _mm512_store_si512(group + 16 * block, v);
    if (mirrored)
        _mm512_store_si512(group - RingGroups * DrawGroupWords + 16 * block, v);
}

// Index vectors for _mm512_permutex2var_epi32 that interleave the three
// blocks back into the draws' order: word 16 i + l of the group comes from
// block (16 i + l) % 3, lane (16 i + l) / 3; a first permute takes blocks 0
// and 1, a second keeps those words and takes block 2's.
struct MergeIndices {
    std::array<int, 16> first, second;
};
constexpr MergeIndices MakeMerge(int i)
{
    MergeIndices m{};
    for (int l = 0; l < 16; ++l) {
        const int w = 16 * i + l, block = w % 3, lane = w / 3;
        m.first[static_cast<std::size_t>(l)] = block == 0 ? lane : block == 1 ? 16 + lane : 0;
        m.second[static_cast<std::size_t>(l)] = block == 2 ? 16 + lane : l;
    }
    return m;
}
constexpr MergeIndices Merge[3] = {MakeMerge(0), MakeMerge(1), MakeMerge(2)};

// The 48 table words of the draws that follow draw `after`, wherever the
// table wraps.
WIDE void LoadTableWords(const std::int32_t* table, std::uint32_t after, __m512i v[3])
{
    const std::uint32_t first = (after + 1) & RandomMask;
    if (first + DrawGroupWords <= static_cast<std::uint32_t>(RandomTableSize)) {
        for (int i = 0; i < 3; ++i)
            v[i] = _mm512_loadu_si512(table + first + 16 * i);
    } else {
        alignas(64) std::int32_t words[DrawGroupWords];
        for (int w = 0; w < DrawGroupWords; ++w)
            words[w] = table[(after + 1 + static_cast<std::uint32_t>(w)) & RandomMask];
        for (int i = 0; i < 3; ++i)
            v[i] = _mm512_load_si512(words + 16 * i);
    }
}

// The groups before the sweep's first, as far back as the taps reach.
WIDE void FillHistory(RingSlots& ring, const std::int32_t* table, std::uint32_t after)
{
    for (int h = 1; h <= HistoryGroups; ++h) {
        const std::uint32_t g = 0u - static_cast<std::uint32_t>(h);
        __m512i v[3];
        LoadTableWords(table, after + DrawGroupWords * g, v);
        std::int32_t* out = RingGroup(ring, g);
        StoreBlock(out, 0, Split(v[0], v[1], v[2], SplitX), true);
        StoreBlock(out, 1, Split(v[0], v[1], v[2], SplitY), true);
        StoreBlock(out, 2, Split(v[0], v[1], v[2], SplitR), true);
    }
}

// RandomTable as the sweep's `groups` groups leave it: the last 16384 draws
// (or all of them, when there are fewer) from the ring, oldest first, so
// that a slot two of them share ends with the later one.
WIDE void WriteBack(RingSlots& ring, std::int32_t* table, std::uint32_t after, int groups)
{
    for (int g = std::max(0, groups - WrittenBackGroups); g < groups; ++g) {
        const std::int32_t* in = RingGroup(ring, static_cast<std::uint32_t>(g));
        const __m512i b0 = _mm512_load_si512(in), b1 = _mm512_load_si512(in + 16), b2 = _mm512_load_si512(in + 32);
        alignas(64) std::int32_t words[DrawGroupWords];
        for (int i = 0; i < 3; ++i) {
            const __m512i t = _mm512_permutex2var_epi32(b0, Load(Merge[i].first), b1);
            _mm512_store_si512(words + 16 * i, _mm512_permutex2var_epi32(t, Load(Merge[i].second), b2));
        }
        const std::uint32_t first = after + 1 + DrawGroupWords * static_cast<std::uint32_t>(g);
        if ((first & RandomMask) + DrawGroupWords <= static_cast<std::uint32_t>(RandomTableSize)) {
            for (int i = 0; i < 3; ++i)
                _mm512_storeu_si512(table + (first & RandomMask) + 16 * i, _mm512_load_si512(words + 16 * i));
        } else {
            for (int w = 0; w < DrawGroupWords; ++w)
                table[(first + static_cast<std::uint32_t>(w)) & RandomMask] = words[w];
        }
    }
}

// Where lag `Lag` reads block K's lanes: written as 48 a + 3 b + c, lane j
// of group g reads draw 3 (j - b) + K - c of group g - a, which is block
// (K - c) mod 3 of groups g - a and g - a - 1 joined and shifted by b lanes,
// and by one more where K < c.
template <std::uint32_t Lag, int K>
struct TapPlace {
    static constexpr std::uint32_t back = Lag / DrawGroupWords;
    static constexpr int b = static_cast<int>(Lag % DrawGroupWords) / 3, c = static_cast<int>(Lag % 3);
    static constexpr int block = K >= c ? K - c : K - c + 3;
    static constexpr int shift = b + (K < c ? 1 : 0);
};

// The blocks each tap read for the group before: the older half of its
// join for this group, carried in registers rather than loaded again.
struct Carried {
    __m512i tap[4][3];
};

template <int I, int K>
WIDE void CarryFrom(Carried& carried, RingSlots& ring, std::uint32_t g)
{
    using P = TapPlace<RandomLags[I], K>;
    carried.tap[I][K] = _mm512_load_si512(RingGroup(ring, g - P::back - 1) + 16 * P::block);
}

// The carried blocks for group g, from the ring.
WIDE Carried CarryFrom(RingSlots& ring, std::uint32_t g)
{
    Carried carried;
    CarryFrom<0, 0>(carried, ring, g), CarryFrom<0, 1>(carried, ring, g), CarryFrom<0, 2>(carried, ring, g);
    CarryFrom<1, 0>(carried, ring, g), CarryFrom<1, 1>(carried, ring, g), CarryFrom<1, 2>(carried, ring, g);
    CarryFrom<2, 0>(carried, ring, g), CarryFrom<2, 1>(carried, ring, g), CarryFrom<2, 2>(carried, ring, g);
    CarryFrom<3, 0>(carried, ring, g), CarryFrom<3, 1>(carried, ring, g), CarryFrom<3, 2>(carried, ring, g);
    return carried;
}

template <int I, int K>
WIDE __m512i Tap(Carried& carried, const std::int32_t* here)
{
    using P = TapPlace<RandomLags[I], K>;
    const __m512i newer = _mm512_load_si512(here - P::back * DrawGroupWords + 16 * P::block);
    const __m512i older = carried.tap[I][K];
    carried.tap[I][K] = newer;
    if constexpr (P::shift == 0)
        return newer;
    else if constexpr (P::shift == 16)
        return older;
    else
        return _mm512_alignr_epi32(newer, older, 16 - P::shift);
}

template <int K>
WIDE __m512i GenerateBlock(Carried& carried, std::int32_t* here, bool mirrored)
{
    const __m512i t0 = Tap<0, K>(carried, here), t1 = Tap<1, K>(carried, here), t2 = Tap<2, K>(carried, here);
    const __m512i draws = _mm512_xor_si512(_mm512_ternarylogic_epi32(t0, t1, t2, 0x96), Tap<3, K>(carried, here));
    StoreBlock(here, K, draws, mirrored);
    return draws;
}

// The x, y and acceptance draws of a group.
struct GroupBlocks {
    __m512i x, y, r;
};

// Group g of the sweep generated into the ring, as NextRandom would make its
// draws.
WIDE GroupBlocks GenerateRingGroup(Carried& carried, RingSlots& ring, std::uint32_t g)
{
    std::int32_t* here = RingGroup(ring, g);
    const bool mirrored = Mirrored(g);
    return {GenerateBlock<0>(carried, here, mirrored), GenerateBlock<1>(carried, here, mirrored),
            GenerateBlock<2>(carried, here, mirrored)};
}

// Group g generated into the ring and located.
template <bool TestMarks>
WIDE Located GenerateAndLocate(Carried& carried, RingSlots& ring, std::uint32_t g, const Marks& marks,
                               const WideDivisor& w)
{
    const GroupBlocks b = GenerateRingGroup(carried, ring, g);
    Located located{b.r, ModSide(b.x, w), ModSide(b.y, w), 0xffff};
    if (TestMarks)
        located.open = OpenLanes(marks, located.r, located.x, located.y);
    return located;
}

// Located again, with the marks a switch changed.
template <bool TestMarks>
WIDE Located Relocate(const Located& located, const Marks& marks)
{
    Located again = located;
    if (TestMarks)
        again.open = OpenLanes(marks, again.r, again.x, again.y);
    return again;
}

// The sweep's `groups` groups of 16 updates after draw `after`; `generated`
// follows the groups in the ring, for a switch that throws. Returns the
// groups the marks left open. Out of line, so that its loop keeps its
// constants in registers.
template <bool TestMarks, bool ByParity, bool FromBands>
[[gnu::noinline]] __attribute__((target("avx512f"))) int DecideRun(Simulation& sim, RingSlots& ring,
                                                                   std::uint32_t after, int groups, SwitchAt switchAt,
                                                                   int& generated)
{
    Marks marks = TestMarks ? LoadMarks(sim.Records) : Marks{};
    const WideDivisor divisor = LoadDivisor(sim.Lattice);
    const Tables tables = LoadTables<FromBands>(sim);
    // The next group is generated and located before this one is decided, so
    // that its loads are under way meanwhile and the branch on whether the
    // marks settle a whole group tests what is long known; a switch changes
    // the marks, and then it is located again.
    Carried carried = CarryFrom(ring, 0);
    Located group = GenerateAndLocate<TestMarks>(carried, ring, 0, marks, divisor);
    generated = 1;
    int open = 0;
    for (int g = 0; g < groups; ++g) {
        const auto next = static_cast<std::uint32_t>(g + 1);
        Located following{};
        if (g + 1 < groups) {
            following = GenerateAndLocate<TestMarks>(carried, ring, next, marks, divisor);
            generated = g + 2;
        }
        if (group.open != 0) {
            ++open;
            if (DecideGroup<ByParity, FromBands>(sim, tables, group, after + 48u * static_cast<std::uint32_t>(g),
                                                 divisor, switchAt) &&
                TestMarks && g + 1 < groups) {
                marks = LoadMarks(sim.Records);
                following = Relocate<TestMarks>(following, marks);
            }
        }
        group = following;
    }
    return open;
}

// The simulation's ring, made the first time a sweep needs it.
RingSlots& RingOf(Simulation& sim)
{
    if (!sim.Ring)
        sim.Ring = std::make_unique<WideRing>();
    return sim.Ring->groups;
}

}  // namespace

__attribute__((target("avx512f")))
int SweepWide(Simulation& sim, std::uint32_t after, int updates, bool testMarks, SwitchAt switchAt)
{
    assert(updates % 16 == 0);
    const int groups = updates / 16;
    if (groups == 0)
        return 0;
    const std::uint32_t* counts = sim.Rule.AcceptCount;
    const bool byParity = !std::equal(counts, counts + RecordKinds / 2, counts + RecordKinds / 2);
    const bool kept = sim.Records.Kept;
    // The marks are tested only where the records are kept.
    assert(kept || !testMarks);
    const int variant = (testMarks ? 4 : 0) | (byParity ? 2 : 0) | (kept ? 0 : 1);
    if (groups < RingMinGroups) {
        switch (variant) {
        case 0: return SweepTableRuns<false, false, false>(sim, after, updates, switchAt);
        case 1: return SweepTableRuns<false, false, true>(sim, after, updates, switchAt);
        case 2: return SweepTableRuns<false, true, false>(sim, after, updates, switchAt);
        case 3: return SweepTableRuns<false, true, true>(sim, after, updates, switchAt);
        case 4: return SweepTableRuns<true, false, false>(sim, after, updates, switchAt);
        default: return SweepTableRuns<true, true, false>(sim, after, updates, switchAt);
        }
    }
    RingSlots& ring = RingOf(sim);
    std::int32_t* table = sim.Random.RandomTable;
    FillHistory(ring, table, after);
    int generated = 0;
    int open = 0;
    try {
        switch (variant) {
        case 0: open = DecideRun<false, false, false>(sim, ring, after, groups, switchAt, generated); break;
        case 1: open = DecideRun<false, false, true>(sim, ring, after, groups, switchAt, generated); break;
        case 2: open = DecideRun<false, true, false>(sim, ring, after, groups, switchAt, generated); break;
        case 3: open = DecideRun<false, true, true>(sim, ring, after, groups, switchAt, generated); break;
        case 4: open = DecideRun<true, false, false>(sim, ring, after, groups, switchAt, generated); break;
        default: open = DecideRun<true, true, false>(sim, ring, after, groups, switchAt, generated); break;
        }
    } catch (...) {
        // The table as single updates would have left it; the groups made
        // ahead of the one that threw hold the words their draws will make.
        WriteBack(ring, table, after, generated);
        throw;
    }
    WriteBack(ring, table, after, groups);
    return open;
}

__attribute__((target("avx512f")))
std::int32_t GenerateWideDraws(Simulation& sim, std::uint32_t after, int updates, bool reduce)
{
    assert(updates % 16 == 0);
    const int groups = updates / 16;
    const WideDivisor divisor = LoadDivisor(sim.Lattice);
    RingSlots& ring = RingOf(sim);
    std::int32_t* table = sim.Random.RandomTable;
    FillHistory(ring, table, after);
    Carried carried = CarryFrom(ring, 0);
    __m512i sink = _mm512_setzero_si512();
    for (int g = 0; g < groups; ++g) {
        const GroupBlocks b = GenerateRingGroup(carried, ring, static_cast<std::uint32_t>(g));
        const __m512i ox = reduce ? ModSide(b.x, divisor) : b.x, oy = reduce ? ModSide(b.y, divisor) : b.y;
        sink = _mm512_xor_si512(_mm512_ternarylogic_epi32(sink, ox, oy, 0x96), b.r);
    }
    WriteBack(ring, table, after, groups);
    return _mm512_reduce_add_epi32(sink);
}

__attribute__((target("avx512f")))
void ReduceModLattice(const Lattice& lattice, const std::int32_t* draws, int count, std::int32_t* out)
{
    assert(count % 16 == 0);
    const WideDivisor divisor = LoadDivisor(lattice);
    for (int i = 0; i < count; i += 16)
        _mm512_storeu_si512(out + i, ModSide(_mm512_loadu_si512(draws + i), divisor));
}

#endif
