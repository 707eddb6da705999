// The elementary update written exactly as its steps read: two draws for the
// site, payoff sums through PayoffTable in neighbour order, the acceptance
// probability of SwitchWeight for InverseNoise and dU, the third draw scaled
// by 2^-31, and a branch. Slow on purpose: it is the yardstick for the
// sweep's speed and the reference its results are checked against.
//
// It keeps the strategies in a lattice of its own (LiteralLattice), one byte
// a site in storage order (site x * Size + y), apart from the simulation's
// bands; everything else it takes from the Simulation it is given: the
// generator, the neighbour tables, the rule's PayoffTable and InverseNoise,
// the host's DrawCell and the update counter SweepUpdate.
#pragma once

#include <cstdint>
#include <vector>

#include "Simulation.h"

struct LiteralLattice {
    std::vector<std::uint8_t> Sites;  // one byte a site, 0 or 1
    // SwitchWeight(InverseNoise, dU) for the few gains a run meets, since it
    // is slow to compute: the bits of 1/K and of dU, and the weight.
    struct KnownWeight {
        std::uint64_t inverseNoise, gain;
        double w;
    };
    std::vector<KnownWeight> Known;
};

// Sizes the literal lattice and sets it from the simulation's strategies.
void LoadLiteralLattice(LiteralLattice& literal, const Simulation& sim);
void LiteralUpdateSite(LiteralLattice& literal, Simulation& sim);
// SweepLength literal updates, SweepUpdate counting them.
void LiteralSweep(LiteralLattice& literal, Simulation& sim);
