// Glauber dynamics of the coordination game and the run loop, on the
// Simulation each routine is given.
//
// A run is StartRun: seed, neighbour tables, initial configuration, a
// one-second pause, then RunDynamics, up to RunLength iterations (the
// window's 500000) of one call of PumpMessages followed by a sweep of
// SweepLength updates, one per site on average (running), or a one-second
// sleep (paused). RunFlag and ExitFlag steer the loop; the host's click
// handlers change them from inside PumpMessages, on the same thread. The
// iteration counter and the update counter belong to the simulation, not to
// one activation of the loop, so a run started from inside PumpMessages (a
// nested Start) moves the outer run's counter too.
//
// For speed the sweep decides each update by the site's record (GlauberRule.h)
// and the rule's acceptance counts, derived at the start of RunDynamics: a
// site switches exactly when its acceptance draw is below the count for its
// record. On lattices of up to the settings' record side limit the records
// are kept, one byte a site, beside the lattice's bands and brought up to
// date at every switch; on larger ones each update reads its record from the
// bands, one 32-bit word a site, so that a switch changes one bit and its
// copies. The bands are kept current at every switch, so they hold the true
// state whenever the host is called and whenever a run ends. With AVX-512
// the sweep decides 16 updates at a time (WideSweep.h), with AVX2 eight
// (Avx2Sweep.h); elsewhere it takes the draws of a chunk at a time and
// decides its updates one by one (SweepPath.h names the ways).
#pragma once

#include <cstdint>

#include "Simulation.h"

// PayoffTable and InverseNoise from Parameters, then the acceptance counts
// and the sweep's tables derived from them; the records are rebuilt before
// the next update.
void PrepareRule(Simulation& sim);

// The sweep's tables (ColdCount, HotKind) from the rule's acceptance counts;
// the records' hot marks are recounted before the next update.
void DeriveSweepTables(Simulation& sim);

// The bands' copies, the records (where they are kept) and the hot marks,
// from the rows' primary bits.
void RebuildSiteRecords(Simulation& sim);

// The start of a run without its host: seeds the generator with
// Parameters.Seed, builds the neighbour tables and gives every site its
// strategy by InitialStart, painting through Host.DrawCell.
void MakeStart(Simulation& sim);

void StartRun(Simulation& sim);
void RunDynamics(Simulation& sim);
void SweepLattice(Simulation& sim);  // one sweep of SweepLength updates
void UpdateSite(Simulation& sim);    // one elementary update, drawing its three numbers singly
void ToggleRun(Simulation& sim);
void RequestExit(Simulation& sim);
