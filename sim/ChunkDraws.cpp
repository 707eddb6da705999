#include "ChunkDraws.h"

#include <immintrin.h>

// GCC 12 warns about the deliberately undefined operand its AVX-512 headers
// start some conversions from; nothing here reads an uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <array>
#include <cassert>

bool WideChunkDraws = __builtin_cpu_supports("avx512f");

namespace {

// Portable path: one block of draws, then the sites; this loop vectorises
// as far as the target allows.
__attribute__((target_clones("avx2", "default")))
void LocateSites(const std::int32_t* __restrict draws, int updates, int* __restrict sites,
                 std::uint32_t* __restrict accept)
{
    for (int k = 0; k < updates; ++k) {
        sites[k] = SiteOf(static_cast<std::uint32_t>(draws[3 * k]),
                          static_cast<std::uint32_t>(draws[3 * k + 1]));
        accept[k] = static_cast<std::uint32_t>(draws[3 * k + 2]);
    }
}

void DrawChunkPortable(std::uint32_t after, int updates, int* sites, std::uint32_t* accept)
{
    alignas(64) std::int32_t draws[3 * ChunkUpdates];
    GenerateRandomDraws(after, 3 * updates, draws);
    LocateSites(draws, updates, sites, accept);
}

// AVX-512 path, 16 updates (48 draws) a group.
constexpr int GroupUpdates = 16;
constexpr int GroupDraws = 3 * GroupUpdates;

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

__attribute__((target("avx512f")))
inline __m512i Load(const std::array<int, 16>& a)
{
    return _mm512_loadu_si512(a.data());
}

__attribute__((target("avx512f")))
inline __m512i Split(__m512i v0, __m512i v1, __m512i v2, const SplitIndices& s)
{
    const __m512i t = _mm512_permutex2var_epi32(v0, Load(s.first), v1);
    return _mm512_permutex2var_epi32(t, Load(s.second), v2);
}

// d mod 600 for 16 draws in 0..2^31 - 1. The quotient is the truncation of
// (d + 0.5) / 600 computed in double precision: its error is below 1e-9,
// while (d + 0.5) / 600 lies at least 0.5 / 600 from any integer, so the
// truncation is exact.
__attribute__((target("avx512f")))
inline __m512i ModLattice(__m512i d)
{
    const __m512d scale = _mm512_set1_pd(1.0 / LatticeSize);
    const __m512d bias = _mm512_set1_pd(0.5 / LatticeSize);
    const __m512d low = _mm512_cvtepi32_pd(_mm512_castsi512_si256(d));
    const __m512d high = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(d, 1));
    const __m256i qLow = _mm512_cvttpd_epi32(_mm512_fmadd_pd(low, scale, bias));
    const __m256i qHigh = _mm512_cvttpd_epi32(_mm512_fmadd_pd(high, scale, bias));
    const __m512i q = _mm512_inserti64x4(_mm512_castsi256_si512(qLow), qHigh, 1);
    return _mm512_sub_epi32(d, _mm512_mullo_epi32(q, _mm512_set1_epi32(LatticeSize)));
}

__attribute__((target("avx512f")))
void DrawChunkWide(std::uint32_t after, int updates, int* sites, std::uint32_t* accept)
{
    const __m512i size = _mm512_set1_epi32(LatticeSize);
    for (int g = 0; g < updates; g += GroupUpdates) {
        const std::uint32_t first = after + 3u * static_cast<std::uint32_t>(g) + 1;
        if (ContiguousDraws(first) < GroupDraws) {
            // A run of slots wraps inside this group: take the portable way.
            alignas(64) std::int32_t draws[GroupDraws];
            GenerateRandomDraws(first - 1, GroupDraws, draws);
            LocateSites(draws, GroupUpdates, sites + g, accept + g);
            continue;
        }
        std::int32_t* out = RandomTable + (first & RandomMask);
        const std::int32_t* a = RandomTable + ((first - RandomLags[0]) & RandomMask);
        const std::int32_t* b = RandomTable + ((first - RandomLags[1]) & RandomMask);
        const std::int32_t* c = RandomTable + ((first - RandomLags[2]) & RandomMask);
        const std::int32_t* d = RandomTable + ((first - RandomLags[3]) & RandomMask);
        __m512i v[3];
        for (int i = 0; i < 3; ++i) {
            const __m512i abc = _mm512_ternarylogic_epi32(_mm512_loadu_si512(a + 16 * i),
                                                          _mm512_loadu_si512(b + 16 * i),
                                                          _mm512_loadu_si512(c + 16 * i), 0x96);
            v[i] = _mm512_xor_si512(abc, _mm512_loadu_si512(d + 16 * i));
            _mm512_storeu_si512(out + 16 * i, v[i]);
        }
        const __m512i x = ModLattice(Split(v[0], v[1], v[2], SplitX));
        const __m512i y = ModLattice(Split(v[0], v[1], v[2], SplitY));
        _mm512_storeu_si512(sites + g, _mm512_add_epi32(_mm512_mullo_epi32(x, size), y));
        _mm512_storeu_si512(accept + g, Split(v[0], v[1], v[2], SplitR));
    }
}

}  // namespace

void DrawChunk(std::uint32_t after, int updates, int* sites, std::uint32_t* accept)
{
    assert(updates >= 1 && updates <= ChunkUpdates);
    if (WideChunkDraws && updates % GroupUpdates == 0)
        DrawChunkWide(after, updates, sites, accept);
    else
        DrawChunkPortable(after, updates, sites, accept);
}
