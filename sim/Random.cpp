#include "Random.h"

#include <algorithm>
#include <cassert>

void SeedRandom(ShiftRegisterRandom& random, std::int32_t seed)
{
    assert(seed > 0 && seed < 2147483647);
    std::int64_t word = seed;
    for (std::int32_t& slot : random.RandomTable) {
        word = (word * 16807) % 2147483647;
        slot = static_cast<std::int32_t>(word);
    }
}

bool RandomTableValid(const ShiftRegisterRandom& random)
{
    std::int32_t any = 0;
    for (const std::int32_t word : random.RandomTable)
        any |= word;
    return any >= 0;
}

namespace {

// The draws after + 1 .. after + k for a k at which neither the written slots
// nor any of the four tapped runs wraps. Written and tapped slots are then
// disjoint (k <= 471, the shortest lag) and contiguous, so this vectorises.
COORDGAME_CLONES("avx512f", "avx2", "default")
void GenerateContiguous(std::int32_t* table, std::uint32_t after, int k, std::int32_t* __restrict copy)
{
    const std::uint32_t first = after + 1;
    std::int32_t* __restrict out = table + (first & RandomMask);
    const std::int32_t* __restrict a = table + ((first - RandomLags[0]) & RandomMask);
    const std::int32_t* __restrict b = table + ((first - RandomLags[1]) & RandomMask);
    const std::int32_t* __restrict c = table + ((first - RandomLags[2]) & RandomMask);
    const std::int32_t* __restrict d = table + ((first - RandomLags[3]) & RandomMask);
    for (int i = 0; i < k; ++i) {
        const std::int32_t v = a[i] ^ b[i] ^ c[i] ^ d[i];
        out[i] = v;
        copy[i] = v;
    }
}

}  // namespace

void GenerateRandomDraws(ShiftRegisterRandom& random, std::uint32_t after, int count, std::int32_t* out)
{
    assert(count >= 1 && count <= RandomMaxBlock);
    while (count > 0) {
        const int k = std::min(count, ContiguousDraws(after + 1));
        GenerateContiguous(random.RandomTable, after, k, out);
        after += static_cast<std::uint32_t>(k);
        out += k;
        count -= k;
    }
}
