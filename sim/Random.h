// Shift-register random generator.
//
// Four-tap generator with lags 471, 1586, 6988 and 9689 over a table of 16384
// 32-bit words; the table is filled by the Park-Miller rule (multiplier 16807,
// modulus 2^31 - 1). Draw number n (n counted from 1, modulo 2^32) is the XOR
// of the words written by draws n - 471, n - 1586, n - 6988 and n - 9689 and is
// stored in RandomTable[n & 16383]. RandomPosition counts the draws made so far
// and is never reset, not even by SeedRandom. Seeded words lie in
// 1..2^31 - 2, so every draw lies in 0..2^31 - 1.
//
// A generator is a plain value (ShiftRegisterRandom); every routine takes the
// one it draws from, so any number of simulations draw side by side.
#pragma once

#include <cstdint>

// Versions of a function for the vector extensions of x86-64 processors,
// one chosen when the program starts; elsewhere the plain one alone.
#if defined(__x86_64__)
#define COORDGAME_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define COORDGAME_CLONES(...)
#endif

constexpr int RandomTableSize = 16384;
constexpr std::uint32_t RandomMask = RandomTableSize - 1;
constexpr std::uint32_t RandomLags[4] = {471, 1586, 6988, 9689};

// The largest number of draws that can be generated at once: a draw never reads
// a word written less than 471 draws before it.
constexpr int RandomMaxBlock = 471;

// A fresh generator is as a fresh process has it: the table all zeros at
// position 0 (draws would return 0 until it is seeded).
struct ShiftRegisterRandom {
    alignas(64) std::int32_t RandomTable[RandomTableSize] = {};
    std::uint32_t RandomPosition = 0;
};

// Refills the table from seed (0 < seed < 2^31 - 1); the position is kept.
void SeedRandom(ShiftRegisterRandom& random, std::int32_t seed);

inline std::int32_t NextRandom(ShiftRegisterRandom& random)
{
    std::int32_t* table = random.RandomTable;
    const std::uint32_t n = ++random.RandomPosition;
    const std::int32_t v = table[(n - RandomLags[0]) & RandomMask] ^ table[(n - RandomLags[1]) & RandomMask] ^
                           table[(n - RandomLags[2]) & RandomMask] ^ table[(n - RandomLags[3]) & RandomMask];
    table[n & RandomMask] = v;
    return v;
}

// How many draws from draw `first` on can be generated as one contiguous run:
// up to the first place where the written slots or one of the four tapped
// runs of slots wraps round the end of the table.
inline int ContiguousDraws(std::uint32_t first)
{
    int k = RandomTableSize - static_cast<int>(first & RandomMask);
    for (std::uint32_t lag : RandomLags) {
        const int tap = RandomTableSize - static_cast<int>((first - lag) & RandomMask);
        k = tap < k ? tap : k;
    }
    return k;
}

// How many whole groups of `groupDraws` draws after draw `after`, and before
// draw `last` + 1, can be generated as one contiguous run; 0 when the very
// next group wraps round the table.
inline int ContiguousGroups(std::uint32_t after, std::uint32_t last, int groupDraws)
{
    const int left = static_cast<int>((last - after) / static_cast<std::uint32_t>(groupDraws));
    const int run = ContiguousDraws(after + 1) / groupDraws;
    return run < left ? run : left;
}

// Writes draws after + 1 .. after + count (count 1..RandomMaxBlock) into the
// table, as NextRandom would, and copies them to out[0..count), without
// moving the position. Slots generated ahead of the position hold exactly
// the words the next single draws will write there again, and no draw reads
// them before that, so generating ahead never changes any later draw.
void GenerateRandomDraws(ShiftRegisterRandom& random, std::uint32_t after, int count, std::int32_t* out);

// Whether every word of the table has bit 31 clear, as every word a seeding
// and the draws after it leave does: a table from elsewhere (a saved state)
// must, since draws are reduced as numbers in 0..2^31 - 1.
bool RandomTableValid(const ShiftRegisterRandom& random);
