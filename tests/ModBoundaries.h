// The draws at which the quotient by a lattice side steps: q * side - 1 and
// q * side for every q, with the ends of the draw range. The quotient of the
// reduction is floor(d * M / 2^s), which never decreases as d grows; so when
// it is right at both ends of every run of draws sharing a quotient, it is
// right for every draw between them too, and checking these is checking all
// 2^31 draws.
#pragma once

#include <cstdint>
#include <vector>

// Calls check(batch) with batches of at most `batch` draws (a multiple of
// 16, padded with 0) until every boundary draw of `side` has been handed over.
template <typename Check>
void ForEachBoundaryBatch(int side, std::size_t batch, Check check)
{
    std::vector<std::int32_t> draws;
    draws.reserve(batch);
    const auto flush = [&] {
        while (draws.size() % 16 != 0)
            draws.push_back(0);
        check(draws);
        draws.clear();
    };
    const auto add = [&](std::int64_t d) {
        draws.push_back(static_cast<std::int32_t>(d));
        if (draws.size() == batch)
            flush();
    };
    constexpr std::int64_t MaxDraw = 2147483647;
    for (std::int64_t q = 0; q * side <= MaxDraw; ++q) {
        if (q > 0)
            add(q * side - 1);
        add(q * side);
    }
    add(MaxDraw);
    flush();
}
