#include "Random.h"

#include <algorithm>
#include <cassert>

std::int32_t RandomTable[RandomTableSize];
std::uint32_t RandomPosition = 0;

void SeedRandom(std::int32_t seed)
{
    assert(seed > 0 && seed < 2147483647);
    std::int64_t word = seed;
    for (int i = 0; i < RandomTableSize; ++i) {
        word = (word * 16807) % 2147483647;
        RandomTable[i] = static_cast<std::int32_t>(word);
    }
}

namespace {

// Slots left before the run of slots starting at draw n wraps to slot 0.
inline int SlotsToWrap(std::uint32_t n)
{
    return RandomTableSize - static_cast<int>(n & RandomMask);
}

}  // namespace

int GenerateRandomBlock(std::uint32_t after, int wanted)
{
    assert(wanted >= 1 && wanted <= RandomMaxBlock);
    const std::uint32_t first = after + 1;
    int k = std::min(wanted, SlotsToWrap(first));
    for (std::uint32_t lag : RandomLags)
        k = std::min(k, SlotsToWrap(first - lag));

    // Within one block the written slots and the four tapped runs are disjoint
    // (k <= 471, the shortest lag) and contiguous, so this loop vectorises.
    std::int32_t* __restrict out = RandomTable + (first & RandomMask);
    const std::int32_t* __restrict a = RandomTable + ((first - RandomLags[0]) & RandomMask);
    const std::int32_t* __restrict b = RandomTable + ((first - RandomLags[1]) & RandomMask);
    const std::int32_t* __restrict c = RandomTable + ((first - RandomLags[2]) & RandomMask);
    const std::int32_t* __restrict d = RandomTable + ((first - RandomLags[3]) & RandomMask);
    for (int i = 0; i < k; ++i)
        out[i] = a[i] ^ b[i] ^ c[i] ^ d[i];
    return k;
}
