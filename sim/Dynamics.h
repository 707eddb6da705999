// Glauber dynamics of the coordination game and the run loop.
//
// A run is StartRun: seed, neighbour tables, initial configuration, a
// one-second pause, then RunDynamics, up to RunLength iterations (the
// window's 500000) of one call of PumpMessages followed by a sweep of
// SweepLength updates, one per site on average (running), or a one-second
// sleep (paused). RunFlag and ExitFlag steer the loop; the host's click
// handlers change them from inside PumpMessages, on the same thread. The
// iteration counter and the update counter are shared by every activation of
// the loop, so a run started from inside PumpMessages (a nested Start) moves
// the outer run's counter too.
//
// The game's parameters (seed, noise K, payoffs T and S) are those of
// Parameters; the window always runs DefaultParameters.
//
// For speed the sweep decides each update by a per-site record (strategy,
// the strategies of the four neighbours in their order, parity) and
// acceptance counts derived from PayoffTable at the start of RunDynamics: a
// site switches exactly when its acceptance draw is below the count for its
// record. The record keeps where each neighbour sits, not only how many hold
// 1, because the payoff sums are taken in neighbour order and, for payoffs
// that are not multiples of a power of two, the same four terms in another
// order can round differently. On lattices of up to RecordSideLimit sides
// the records are kept, one byte a site, beside the lattice's bands and
// brought up to date at every switch; on larger ones each update reads its
// record from the bands (Lattice.h), one 32-bit word a site, so that a
// switch changes one bit and its copies. The bands are kept current at
// every switch, so they hold the true state whenever the host is called and
// whenever a run ends. With AVX-512 the sweep decides 16 updates at a time
// (WideSweep.h), with AVX2 eight (Avx2Sweep.h); elsewhere it takes the draws
// of a chunk at a time and decides its updates one by one (SweepPath.h
// chooses).
#pragma once

#include <cstdint>

#include "Lattice.h"

constexpr int RunIterations = 500000;      // iterations of the window's run
constexpr std::int32_t RunSeed = 2593;     // the window's seed
constexpr int PauseMs = 1000;

// The parameters of a run: the seed given to SeedRandom at every Start, the
// noise K and the payoffs T (0 against 1) and S (1 against 0) of the game
// whose other payoffs are R = 1 (1 against 1) and P = 0 (0 against 0).
struct GameParameters {
    std::int32_t Seed;  // 1 .. 2^31 - 2
    double K;           // finite, > 0
    double T;           // finite
    double S;           // finite
};
constexpr GameParameters DefaultParameters = {RunSeed, 0.2, 0.5, -0.5};
extern GameParameters Parameters;  // read by StartRun and RunDynamics

// Calls the dynamics make outward; set by whoever runs the simulation.
struct HostServices {
    void (*PumpMessages)();           // handle every pending user event, then return
    void (*SleepMs)(int ms);          // block the thread without handling events
    void (*DrawCell)(int x, int y, int strategy);  // paint one visible site at once
};
extern HostServices Host;  // defaults do nothing

// [parity][own][neighbour]; written at the start of every RunDynamics.
extern double PayoffTable[2][2][2];
// 1 / K rounded to a double; written with PayoffTable.
extern double InverseNoise;

// Iterations per run: RunIterations unless a host sets another number, up to
// 2^31 - 1.
extern std::int32_t RunLength;
// Updates per sweep: SiteCount, set with it by SizeLattice.
extern int SweepLength;

extern std::int32_t RunFlag;   // 1 running, 0 paused
extern std::int32_t ExitFlag;  // 1 leaves the run loop
extern std::int32_t Iteration;    // t of the run loop, 1..RunLength
// Updates of the current sweep completed before the one under way, while the
// host paints; SweepLength once the sweep is over.
extern std::int32_t SweepUpdate;

// Per-site record: bit k (k = 0..3) the strategy of neighbour k in the order
// (right x, right y, left x, left y), bit 4 own strategy, bit 5 parity.
// Indexed x * LatticeSize + y; three spare zero bytes at the end let a
// 32-bit load at any site's record stay inside the array. Kept while
// RecordsKept, that is on lattices of at most RecordSideLimit sides, where
// they measured faster than reading the bands; sized by SizeLattice.
constexpr int RecordOwnBit = 4;
constexpr int RecordParityBit = 5;
constexpr int RecordKinds = 64;
constexpr int SiteRecordPadding = 3;
constexpr int DefaultRecordSideLimit = 1024;
extern int RecordSideLimit;  // DefaultRecordSideLimit; tests lower it to sweep small lattices from the bands
extern bool RecordsKept;     // LatticeSize <= RecordSideLimit, set by SizeLattice
extern std::uint8_t* SiteRecord;  // SiteCount + SiteRecordPadding bytes while RecordsKept

// A site's record as read from the bands (its band kind): the band's word
// from column y - 1 on, shifted right by x - 6k (Lattice.h), masked with
// BandKindMask, multiplied by BandKindMultiplier (which moves the five bits
// apart from one another, with no carries) and shifted right by
// BandKindShift gives bit 0 the right y neighbour, bit 1 the left x
// neighbour, bit 2 the site itself, bit 3 the right x neighbour and bit 4
// the left y neighbour; bit 5 is the parity.
constexpr std::uint32_t BandKindMask = 1u << 1 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 17;
constexpr std::uint32_t BandKindMultiplier = 1u << 6 | 1u << 16 | 1u << 26;
constexpr int BandKindShift = 23;
constexpr int BandKindOwnBit = 2;

inline int BandKind(int x, int y)
{
    const int band = BandOf(x);
    std::uint32_t word;
    __builtin_memcpy(&word, Bands + band * BandStride + y, sizeof word);
    const std::uint32_t moved = (word >> (x - BandRows * band) & BandKindMask) * BandKindMultiplier;
    return static_cast<int>(moved >> BandKindShift) | ((x ^ y) & 1) << 5;
}

// The record kind of a band kind.
constexpr int RecordKindOfBandKind(int b)
{
    return (b >> 3 & 1) | (b & 1) << 1 | (b >> 1 & 1) << 2 | (b >> 4 & 1) << 3 | (b >> 2 & 1) << RecordOwnBit |
           (b >> 5 & 1) << RecordParityBit;
}

// Number of acceptance draws (0..2^31) that switch a site with that record,
// by record kind and by band kind.
extern std::uint32_t AcceptCount[RecordKinds];
extern std::uint32_t BandAcceptCount[RecordKinds];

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
// every so many sweeps while they are not kept, and at once after
// RebuildSiteRecords). Kept marks settle updates only in the sweeps that
// test them: while they leave most groups of a sweep open, most sweeps keep
// them without testing them. The marks cover lattices up to MarkedSizeLimit,
// and only while the records are kept; otherwise they are never kept.
constexpr int HotBitWords = 32;
constexpr int MarkedSizeLimit = 32 * HotBitWords;
constexpr std::uint32_t MarkBit(int k) { return 1u << ((k - 1) & 31); }
extern std::uint32_t ColdCount;
extern bool HotKind[RecordKinds];
extern std::uint16_t* HotAtX;  // LatticeSize entries
extern std::uint16_t* HotAtY;
extern std::uint16_t HotAtBlock[HotBitWords][HotBitWords];
extern std::uint32_t HotXBits[HotBitWords];
extern std::uint32_t HotYBits[HotBitWords];
extern std::uint32_t HotBlockBits[HotBitWords];
extern bool MarksLive;

// The acceptance probability W of switching, as a double, for a site of the
// given parity holding `own` whose neighbours hold c[0..3], from PayoffTable
// and InverseNoise.
double SwitchProbability(int parity, int own, const int c[4]);

void WritePayoffTable();     // and InverseNoise, from Parameters
// AcceptCount, BandAcceptCount, ColdCount and HotKind from PayoffTable and
// InverseNoise; the records' hot marks are then recounted before the next
// update.
void DeriveAcceptCounts();
// The bands' copies, the records (where they are kept) and the hot marks,
// from the rows' primary bits.
void RebuildSiteRecords();

void StartRun();
void RunDynamics();
void SweepLattice();   // one sweep of SweepLength updates
void UpdateSite();     // one elementary update, drawing its three numbers singly
void ToggleRun();
void RequestExit();
