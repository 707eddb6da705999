// The draws every rejection-free chain makes, shared by the chain of the
// Glauber rule (RejectionFree.h) and the grouped chain of the pairwise
// comparison rule (RejectionFreeGrouped.h): the xoshiro256** generator held
// in locals, bounded draws, the geometric skip to the next switch, the
// acceptance of a draw of more than 32 bits and the modes' rules.
// Everything here is inline, so that each chain's loops compile as if it
// were their own.
#pragma once

#include <cassert>
#include <cstdint>

#include "RejectionFree.h"

// xoshiro256**, held in locals by the loops and written back to the chain.
struct Xoshiro256 {
    std::uint64_t s0, s1, s2, s3;

    static std::uint64_t RotateLeft(std::uint64_t x, int k) { return x << k | x >> (64 - k); }

    std::uint64_t Next()
    {
        const std::uint64_t result = RotateLeft(s1 * 5, 7) * 9;
        const std::uint64_t t = s1 << 17;
        s2 ^= s0;
        s3 ^= s1;
        s1 ^= s2;
        s0 ^= s3;
        s2 ^= t;
        s3 = RotateLeft(s3, 45);
        return result;
    }
};

inline Xoshiro256 LoadXoshiro(const std::uint64_t words[4]) { return {words[0], words[1], words[2], words[3]}; }

inline void StoreXoshiro(const Xoshiro256& g, std::uint64_t words[4])
{
    words[0] = g.s0;
    words[1] = g.s1;
    words[2] = g.s2;
    words[3] = g.s3;
}

// Uniform in [0, bound), 1 <= bound: a 64 x 64 bit product.
inline std::uint64_t BoundedDraw(std::uint64_t bound, Xoshiro256& g)
{
    return LemireBounded<std::uint64_t, unsigned __int128>(bound, [&g] { return g.Next(); });
}

// Uniform in [0, bound), 1 <= bound < 2^32, by Lemire's method on the low
// 32 bits of an output, the whole output drawn again when they are
// rejected. The output is left in `word`: its top 32 bits are uniform and
// independent of the value drawn (an attempt's site, a site within a
// group), for the acceptance that follows. G: Xoshiro256, or anything
// whose Next() gives its outputs.
template <class G>
inline std::uint32_t BoundedFromLow32(std::uint32_t bound, G& g, std::uint64_t& word)
{
    word = g.Next();
    std::uint64_t product = (word & 0xFFFFFFFFu) * bound;
    auto low = static_cast<std::uint32_t>(product);
    if (low < bound) {
        const std::uint32_t threshold = (0u - bound) % bound;
        while (low < threshold) {
            word = g.Next();
            product = (word & 0xFFFFFFFFu) * bound;
            low = static_cast<std::uint32_t>(product);
        }
    }
    return static_cast<std::uint32_t>(product >> 32);
}

// Whether a uniform draw v of `bits` bits (1..34) is below `rate`
// (0..2^bits), from 32 uniform bits `top`: v is their first `bits` bits
// where 32 suffice; else v = top * 2^e + e more bits (e = bits - 32), and
// those are drawn, from the top of one more output, only when top alone
// does not decide (top = floor(rate / 2^e), a chance of 2^-32).
template <class G>
inline bool AcceptBelow(std::uint32_t top, std::uint64_t rate, int bits, G& g)
{
    assert(bits >= 1 && bits <= 34 && rate <= std::uint64_t{1} << bits);
    if (bits <= 32)
        return top >> (32 - bits) < rate;
    const int e = bits - 32;
    const std::uint64_t high = rate >> e;
    if (top != high)
        return top < high;
    return g.Next() >> (64 - e) < (rate & ((std::uint64_t{1} << e) - 1));
}

// Attempts rejected before the next accepted one at weight S of M
// (0 < S <= M < 2^58), each drawn number of attempts (skip + 1) multiplied
// by `factor`, a test hook that is 1 in every real run.
inline std::int64_t GeometricSkip(RfLogKeepCache& cache, std::int64_t factor, std::uint64_t weight,
                                  std::uint64_t scale, Xoshiro256& g)
{
    assert(weight > 0 && weight <= scale);
    if (weight == scale)
        return 0;
    const double logKeep = cache.Get(weight, scale);
    std::int64_t skip = RfSkipOf(UniformFullPrecision([&g] { return g.Next(); }), logKeep);
    if (factor != 1)
        skip = skip >= RfSkipCap / factor ? RfSkipCap : (skip + 1) * factor - 1;
    return skip;
}

// The modes' rules: Attempts mode from p = S / M >= 2^-shift on, and Events
// mode again once p < 2^-(shift + 1) (or S = 0); shift -1 never.
inline bool EntersAttempts(std::uint64_t weight, std::uint64_t scale, int shift)
{
    return shift >= 0 && weight != 0 && weight >= scale >> shift;
}

inline bool LeavesAttempts(std::uint64_t weight, std::uint64_t scale, int shift)
{
    return shift < 0 || weight == 0 || weight < scale >> (shift + 1);
}
