// Glauber dynamics of the coordination game and the run loop.
//
// A run is StartRun: seed, neighbour tables, random initial configuration, a
// one-second pause, then RunDynamics, up to 500000 iterations of one call of
// PumpMessages followed by a sweep of 360000 updates (running) or a one-second
// sleep (paused). RunFlag and ExitFlag steer the loop; the host's click
// handlers change them from inside PumpMessages, on the same thread. The
// iteration counter and the update counter are shared by every activation of
// the loop, so a run started from inside PumpMessages (a nested Start) moves
// the outer run's counter too.
//
// For speed the sweep works on a per-site record (strategy, number of
// neighbours holding 1, parity) and on acceptance counts derived from
// PayoffTable at the start of RunDynamics: a site switches exactly when its
// acceptance draw is below the count for its record. Lattice itself is kept
// current at every switch, so it holds the true state whenever the host is
// called and whenever a run ends.
#pragma once

#include <cstdint>

#include "Lattice.h"

constexpr int SweepLength = SiteCount;     // updates per iteration
constexpr int RunIterations = 500000;      // iterations per run
constexpr double InverseNoise = 5.0;       // 1 / K with K = 0.2
constexpr std::int32_t RunSeed = 2593;
constexpr int PauseMs = 1000;

// Calls the dynamics make outward; set by whoever runs the simulation.
struct HostServices {
    void (*PumpMessages)();           // handle every pending user event, then return
    void (*SleepMs)(int ms);          // block the thread without handling events
    void (*DrawCell)(int x, int y, int strategy);  // paint one visible site at once
};
extern HostServices Host;  // defaults do nothing

// [parity][own][neighbour]; written at the start of every RunDynamics.
extern double PayoffTable[2][2][2];

extern std::int32_t RunFlag;   // 1 running, 0 paused
extern std::int32_t ExitFlag;  // 1 leaves the run loop
extern std::int32_t Iteration;    // t of the run loop, 1..RunIterations
extern std::int32_t SweepUpdate;  // updates done in the sweep; current when the host paints and at its end

// Per-site record: bits 0-2 neighbours holding 1, bit 3 own strategy,
// bit 4 parity. Indexed x * LatticeSize + y.
constexpr int RecordOwnBit = 3;
constexpr int RecordParityBit = 4;
constexpr int RecordKinds = 32;
extern std::uint8_t SiteRecord[SiteCount];

// Number of acceptance draws (0..2^31) that switch a site with that record.
extern std::uint32_t AcceptCount[RecordKinds];

// The acceptance probability W of switching, as a double, for a site of the
// given parity holding `own` whose neighbours hold c[0..3].
double SwitchProbability(int parity, int own, const int c[4]);

void WritePayoffTable();
void DeriveAcceptCounts();   // from PayoffTable
void RebuildSiteRecords();   // from Lattice

void StartRun();
void RunDynamics();
void SweepLattice();   // one sweep of SweepLength updates
void UpdateSite();     // one elementary update, drawing its three numbers singly
void ToggleRun();
void RequestExit();
