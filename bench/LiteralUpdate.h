// The elementary update written exactly as its steps read: two draws for the
// site, payoff sums through PayoffTable in neighbour order, the acceptance
// probability of SwitchWeight for InverseNoise and dU, the third draw scaled
// by 2^-31, and a branch. Slow on purpose: it is the
// yardstick for the sweep's speed and the reference its results are checked
// against. It keeps the strategies in a lattice of its own, one byte a site
// in storage order (site x * LatticeSize + y), apart from the core's.
#pragma once

#include <cstdint>
#include <vector>

extern std::vector<std::uint8_t> LiteralLattice;

void LoadLiteralLattice();  // LiteralLattice sized and set from the core's strategies
void LiteralUpdateSite();
void LiteralSweep();  // SweepLength literal updates, SweepUpdate counting them
