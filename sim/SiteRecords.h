// The sweep's per-site records kept at a switch: a switch of (x, y) flips
// its own strategy's bit in its record and, in each neighbour's, the bit
// under which that neighbour sees it (GlauberStencil).
#pragma once

#include <cstdint>

#include "GlauberRule.h"

// records: side x side bytes, x outer; right and left: the neighbour tables.
inline void FlipRecordBits(std::uint8_t* records, int side, const std::int32_t* right, const std::int32_t* left,
                           int x, int y)
{
    records[x * side + y] ^= static_cast<std::uint8_t>(GlauberStencil[0].bits);
    records[right[x] * side + y] ^= static_cast<std::uint8_t>(GlauberStencil[1].bits);
    records[x * side + right[y]] ^= static_cast<std::uint8_t>(GlauberStencil[2].bits);
    records[left[x] * side + y] ^= static_cast<std::uint8_t>(GlauberStencil[3].bits);
    records[x * side + left[y]] ^= static_cast<std::uint8_t>(GlauberStencil[4].bits);
}
