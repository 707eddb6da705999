#include "Avx2Sweep.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>

#include "ChunkDraws.h"
#include "Dynamics.h"
#include "Random.h"

namespace {

#define NARROW __attribute__((target("avx2"))) inline

using SwitchAt = void (*)(int site, std::uint32_t position);

struct Divisor8 {
    __m256i multiplier, side;
    __m128i shift, oddShift;
};

NARROW Divisor8 LoadDivisor8()
{
    return {_mm256_set1_epi64x(LatticeDivisor.multiplier), _mm256_set1_epi32(static_cast<int>(LatticeDivisor.side)),
            _mm_cvtsi32_si128(LatticeDivisor.shift), _mm_cvtsi32_si128(LatticeDivisor.shift - 32)};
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

// Decides the group of eight whose draws are at `draws` and follow draw
// `after`.
__attribute__((target("avx2"))) void DecideGroup8(const std::int32_t* draws, std::uint32_t after, const Divisor8& w,
                                                  SwitchAt switchAt)
{
    const __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(draws));
    const __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(draws + 8));
    const __m256i v2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(draws + 16));
    const __m256i x = ModSide8(Split(v0, v1, v2, 0), w);
    const __m256i y = ModSide8(Split(v0, v1, v2, 1), w);
    const __m256i r = Split(v0, v1, v2, 2);
    const __m256i site = _mm256_add_epi32(_mm256_mullo_epi32(x, w.side), y);
    // Four bytes from each record on: only the first counts.
    const __m256i rec = _mm256_and_si256(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(SiteRecord), site, 1), _mm256_set1_epi32(0xff));
    const __m256i count = _mm256_i32gather_epi32(reinterpret_cast<const int*>(AcceptCount), rec, 4);
    // r < count as unsigned numbers (a count may be 2^31).
    const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i below = _mm256_cmpgt_epi32(_mm256_xor_si256(count, bias), _mm256_xor_si256(r, bias));
    const unsigned switches = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(below)));
    if (switches == 0)
        return;
    alignas(32) std::int32_t sites[8];
    alignas(32) std::uint32_t accept[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sites), site);
    _mm256_store_si256(reinterpret_cast<__m256i*>(accept), r);
    const int lane = __builtin_ctz(switches);
    switchAt(sites[lane], after + 3u * static_cast<std::uint32_t>(lane + 1));
    for (int k = lane + 1; k < 8; ++k) {
        if (accept[k] < AcceptCount[SiteRecord[sites[k]]])
            switchAt(sites[k], after + 3u * static_cast<std::uint32_t>(k + 1));
    }
}

}  // namespace

__attribute__((target("avx2"))) void SweepAvx2(std::uint32_t after, int updates, SwitchAt switchAt)
{
    const Divisor8 divisor = LoadDivisor8();
    alignas(32) std::int32_t draws[3 * ChunkUpdates];
    static_assert(ChunkUpdates % 8 == 0);
    for (int done = 0; done < updates;) {
        const int chunk = std::min(ChunkUpdates, updates - done);
        GenerateRandomDraws(after, 3 * chunk, draws);
        const int whole = chunk - chunk % 8;
        for (int g = 0; g < whole; g += 8)
            DecideGroup8(draws + 3 * g, after + 3u * static_cast<std::uint32_t>(g), divisor, switchAt);
        for (int k = whole; k < chunk; ++k) {
            const int site = SiteOf(static_cast<std::uint32_t>(draws[3 * k]), static_cast<std::uint32_t>(draws[3 * k + 1]));
            if (static_cast<std::uint32_t>(draws[3 * k + 2]) < AcceptCount[SiteRecord[site]])
                switchAt(site, after + 3u * static_cast<std::uint32_t>(k + 1));
        }
        after += 3u * static_cast<std::uint32_t>(chunk);
        done += chunk;
    }
}
__attribute__((target("avx2"))) void ReduceModLattice8(const std::int32_t* draws, int count, std::int32_t* out)
{
    const Divisor8 divisor = LoadDivisor8();
    for (int i = 0; i < count; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            ModSide8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + i)), divisor));
}

#endif
