// The whole state of one simulation as the exact engine makes it: the
// window's run is one such object for the whole process, and a study makes
// one per job. Every routine of the core works on the Simulation it is
// given, so any number of them advance side by side, on any threads.
//
// What it holds:
// - Random: the shift-register generator (Random.h), the only source of
//   randomness of the run;
// - Lattice: the strategies one bit a site and the neighbour tables
//   (Lattice.h), with InitialStart, the rule the next start follows;
// - Parameters and Rule: the game and the Glauber rule's payoffs and
//   acceptance counts (GlauberRule.h);
// - the run's control: RunLength, the flags RunFlag and ExitFlag, the
//   counters Iteration and SweepUpdate, and the host services (Dynamics.h);
// - Settings, made with the simulation: the way of sweeping and the side up
//   to which per-site records are kept;
// - Records: the sweep's derived per-site state (records, hot sites and
//   their marks), rebuilt from the lattice whenever RecordsStale says the
//   lattice was written past them;
// - Ring: the AVX-512 sweep's working space for a sweep's draws.
//
// A default-made Simulation is the state of a fresh process: the
// generator's table all zeros at position 0, a 600 x 600 lattice of 0s,
// neighbour tables, payoffs and counts zero, the flags and counters at their
// start, the window's parameters, the random start, and host services that
// do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "GlauberRule.h"
#include "Lattice.h"
#include "Random.h"
#include "SweepPath.h"

constexpr int RunIterations = 500000;  // iterations of the window's run
constexpr int PauseMs = 1000;

// Calls the dynamics make outward; set by whoever runs the simulation.
struct HostServices {
    void (*PumpMessages)();                        // handle every pending user event, then return
    void (*SleepMs)(int ms);                       // block the thread without handling events
    void (*DrawCell)(int x, int y, int strategy);  // paint one visible site at once
};
// Services that do nothing: a run nobody watches.
HostServices QuietHost();

// The sweep's per-site records are kept, one byte a site, on lattices of up
// to this side, where they measured faster than reading the bands.
constexpr int DefaultRecordSideLimit = 1024;

// How the exact engine sweeps; none of it changes a single bit of the run.
struct SweepSettings {
    SweepPath path = ActiveSweepPath;
    // Records are kept up to this side; 0 sweeps every lattice from the
    // bands alone.
    int recordSideLimit = DefaultRecordSideLimit;
};

constexpr int SiteRecordPadding = 3;

// Hot sites. ColdCount is the largest acceptance count of a site whose four
// neighbours all hold its own strategy; a record kind with a larger count is
// hot (HotKind). A site that is not hot switches only on an acceptance draw
// below ColdCount. HotAtX[x] counts the hot sites with that x, HotAtY[y]
// those with that y and HotAtBlock[x >> 5][y >> 5] those in that 32 x 32
// block; x is marked where its count is not 0, and likewise y and each
// block. A mark for a number k is kept in bit (k - 1) mod 32 of a word
// (MarkBit), so that rotating the word right by k brings it to the sign
// bit: x in word x & 31 of HotXBits with k = x >> 5, y in HotYBits alike,
// and a block in word x >> 5 of HotBlockBits with k = y >> 5. A site whose
// x, y or block is unmarked is not hot: in a nearly uniform lattice most
// updates are settled by their draws alone. The marks are kept with the
// records at every switch while MarksLive; that is chosen before each sweep
// of the wide path, while hot sites sit at few x and y (they are recounted
// every so many sweeps while they are not kept, and at once after the
// records are rebuilt). Kept marks settle updates only in the sweeps that
// test them: while they leave most groups of a sweep open, most sweeps keep
// them without testing them. The marks cover lattices up to
// MarkedSizeLimit, and only while the records are kept.
constexpr int HotBitWords = 32;
constexpr int MarkedSizeLimit = 32 * HotBitWords;
constexpr std::uint32_t MarkBit(int k) { return 1u << ((k - 1) & 31); }

struct SweepRecords {
    // Set whenever the lattice is written past the records (a start, a
    // loaded lattice, a site set by hand): the next sweep completes the
    // bands' copies and rebuilds the records and marks first.
    bool Stale = true;
    bool Kept = true;  // Lattice.Size <= the settings' side limit
    // Per-site record (GlauberRule.h), indexed x * Size + y; three spare zero
    // bytes at the end let a 32-bit load at any site's record stay inside.
    std::vector<std::uint8_t> SiteRecord;
    std::uint32_t ColdCount = 0;
    bool HotKind[RecordKinds] = {};
    std::vector<std::uint16_t> HotAtX;  // Size entries
    std::vector<std::uint16_t> HotAtY;
    std::uint16_t HotAtBlock[HotBitWords][HotBitWords] = {};
    alignas(64) std::uint32_t HotXBits[HotBitWords] = {};
    alignas(64) std::uint32_t HotYBits[HotBitWords] = {};
    alignas(64) std::uint32_t HotBlockBits[HotBitWords] = {};
    bool MarksLive = false;
    int SweepsWithoutMarks = 0;  // since the marks were last recounted while not kept
    int UntestedSweepsLeft = 0;  // sweeps that keep the marks without testing them
    std::uint32_t SweepStart = 0;  // the generator's position when the current sweep began
};

struct WideRing;  // WideSweep.h

struct Simulation {
    Simulation();
    explicit Simulation(const SweepSettings& settings);
    ~Simulation();
    Simulation(Simulation&&) noexcept;
    Simulation& operator=(Simulation&&) noexcept;

    ShiftRegisterRandom Random;
    ::Lattice Lattice;
    StartRule InitialStart;  // the random start unless a host sets another
    GameParameters Parameters = DefaultParameters;  // read by StartRun and RunDynamics
    GlauberRule Rule;  // written at the start of every RunDynamics

    // Iterations per run: RunIterations unless a host sets another number,
    // up to 2^31 - 1.
    std::int32_t RunLength = RunIterations;
    int SweepLength = 0;         // updates per sweep: Lattice.SiteCount
    std::int32_t RunFlag = 0;    // 1 running, 0 paused
    std::int32_t ExitFlag = 0;   // 1 leaves the run loop
    std::int32_t Iteration = 0;  // t of the run loop, 1..RunLength
    // Updates of the current sweep completed before the one under way, while
    // the host paints; SweepLength once the sweep is over.
    std::int32_t SweepUpdate = 0;
    HostServices Host = QuietHost();

    SweepSettings Settings;
    SweepRecords Records;
    std::unique_ptr<WideRing> Ring;  // made for the first sweep that needs it
};

// Sizes the lattice and everything kept per site for side `side`
// (MinLatticeSize..MaxLatticeSize): every site 0, the records to be rebuilt.
void SizeSimulation(Simulation& sim, int side);

// Marks the lattice as written past the records: the next sweep rebuilds
// them first. For whoever sets sites by hand.
inline void LatticeWritten(Simulation& sim) { sim.Records.Stale = true; }
