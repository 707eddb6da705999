// The exact engine's sweep under the pairwise comparison rule (FermiRule.h).
//
// An update takes four consecutive draws of the simulation's generator: x
// and y (each reduced mod the side), the neighbour n = r mod 4, and the
// acceptance draw u, drawn whatever the strategies; a sweep is side^2
// updates. The draws of a chunk of updates are generated ahead, as NextRandom
// would make them, and the updates decided one by one: the site's own
// strategy and neighbours and the chosen neighbour's neighbours come from
// the records where they are kept (Simulation.h), from the bands elsewhere,
// and the site takes the neighbour's strategy when they differ and u is
// below the rule's count. Every sweep path gives the same trajectory: this
// sweep is the same on all of them. Nothing is painted.
#pragma once

#include "FermiRule.h"
#include "Simulation.h"

// One sweep of side^2 updates; the records are rebuilt first where stale.
void SweepFermi(Simulation& sim, const FermiRule& rule);

// One update, its four draws drawn singly.
void UpdateSiteFermi(Simulation& sim, const FermiRule& rule);
