// Reduction of a draw modulo the lattice side by a multiply and a shift.
//
// For a side L with 2^(l-1) < L <= 2^l and the multiplier
// M = ceil(2^(31+l) / L), the quotient of every draw d in 0..2^31 - 1 is
// floor(d * M / 2^(31+l)). Proof: e = M * L - 2^(31+l) lies in [0, L) and so
// in [0, 2^l]; then d * M / 2^(31+l) = d / L + d * e / (L * 2^(31+l)), whose
// second term is below 2^31 * 2^l / (L * 2^(31+l)) = 1 / L. With
// d = q * L + r (0 <= r < L) the sum lies in [q, q + (r + 1) / L), so its
// floor is q. M < 2^32, since L > 2^(l-1), and d * M < 2^63: the product
// fits an unsigned 64-bit word, or two 32 x 32 bit multiplies of a vector.
#pragma once

#include <cstdint>

struct SideDivisor {
    std::uint32_t side = 1;
    std::uint32_t multiplier = 1u << 31;
    int shift = 31;  // 31 + l
};

constexpr SideDivisor MakeSideDivisor(int side)
{
    int l = 0;
    while ((1 << l) < side)
        ++l;
    const std::uint64_t scale = std::uint64_t{1} << (31 + l);
    const auto l64 = static_cast<std::uint64_t>(side);
    return {static_cast<std::uint32_t>(side), static_cast<std::uint32_t>((scale + l64 - 1) / l64), 31 + l};
}

// d in 0..2^31 - 1.
constexpr std::uint32_t QuotientBySide(const SideDivisor& s, std::uint32_t d)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(d) * s.multiplier) >> s.shift);
}

constexpr std::uint32_t ModSide(const SideDivisor& s, std::uint32_t d)
{
    return d - QuotientBySide(s, d) * s.side;
}

static_assert(ModSide(MakeSideDivisor(600), 2147483647u) == 2147483647u % 600);
static_assert(ModSide(MakeSideDivisor(1), 12345u) == 0);
static_assert(ModSide(MakeSideDivisor(4096), 2147483647u) == 4095);
