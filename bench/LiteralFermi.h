// The pairwise comparison update written plainly, as its steps read: one
// generator call per draw, the % operator for every reduction, and only when
// the two strategies differ the two payoff sums and W. Slow on purpose: it
// is the reference the exact engine's pairwise comparison sweep is checked
// against, and the yardstick of its speed.
//
// It keeps everything of its own: a generator, and the strategies one byte a
// site in storage order (site x * L + y). W is worked out either as the
// engine must (Exact: SwitchWeight and the acceptance count, the limit at
// K = 0), or in long double with expl (LongDouble, the yardstick: it decides
// almost every draw the same way).
#pragma once

#include <cstdint>
#include <vector>

#include "GlauberRule.h"
#include "Lattice.h"
#include "Random.h"

struct LiteralFermi {
    enum Weight { Exact, LongDouble };

    int L = 0;
    GameParameters game{};
    Weight weight = Exact;
    std::vector<std::uint8_t> sites;  // one byte a site, x * L + y
    ShiftRegisterRandom random;
};

// Seeds the literal's generator with the game's seed and makes the start by
// `start` (random, density or pattern), one draw a site, x outer.
void StartLiteralFermi(LiteralFermi& literal, int side, const GameParameters& game, const StartRule& start,
                       LiteralFermi::Weight weight);
void LiteralFermiUpdate(LiteralFermi& literal);
void LiteralFermiSweep(LiteralFermi& literal);  // L x L updates
