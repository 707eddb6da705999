// Lattice and initial configuration.
//
// LatticeSize x LatticeSize sites on a torus, each holding a strategy 0 or 1
// as a 16-bit value. The window's lattice is 600 x 600; the headless runner
// sizes it per job with SizeLattice, before a run starts. Lattice[x][y]: x
// is the first index (horizontal on screen), y the second; y varies fastest
// in storage, so site (x, y) is element x * LatticeSize + y of one flat
// array. RightOf and LeftOf realise the periodic boundaries for both axes.
// The neighbours of (x, y) are always taken in the order (RightOf[x], y),
// (x, RightOf[y]), (LeftOf[x], y), (x, LeftOf[y]).
//
// A run starts from InitialStart: the random start (strategy r mod 2 for the
// site's draw r), a density (1 where r * 2^-31 < P), or a given pattern.
// Every start makes the same LatticeSize^2 draws, one per site, x outer and
// y inner, so the generator is in the same state after any of them.
#pragma once

#include <cstdint>

#include "ModLattice.h"

constexpr int WindowLatticeSize = 600;
constexpr int MinLatticeSize = 2;
// The largest side: a site index and x * LatticeSize + y stay below 2^24.
constexpr int MaxLatticeSize = 4096;
constexpr int ViewSize = 200;  // sites with x < ViewSize and y < ViewSize are shown

extern int LatticeSize;  // the side, 600 unless SizeLattice changed it
extern int SiteCount;    // LatticeSize * LatticeSize
extern SideDivisor LatticeDivisor;  // reduces draws mod LatticeSize

// Rows of the flat lattice, so that Lattice[x][y] reads as a 2-D array.
struct LatticeRows {
    std::int16_t* sites;
    std::int16_t* operator[](int x) const { return sites + x * LatticeSize; }
};
extern LatticeRows Lattice;
extern std::int32_t* RightOf;  // LatticeSize entries
extern std::int32_t* LeftOf;

// Set whenever the lattice is rewritten outside the dynamics (the initial
// configuration); the dynamics then rebuild their per-site records before the
// next sweep. Code that writes Lattice directly sets it too.
extern bool LatticeRewritten;

enum class StartKind { Random, Density, Pattern };
struct StartRule {
    StartKind kind = StartKind::Random;
    double density = 0.5;                  // Density: P in [0, 1]
    const std::uint8_t* pattern = nullptr; // Pattern: SiteCount strategies, x outer
};
extern StartRule InitialStart;  // the random start unless a host sets another

using DrawCellFn = void (*)(int x, int y, int strategy);

constexpr int SiteParity(int x, int y) { return (x + y) % 2; }
constexpr bool IsVisible(int x, int y) { return x < ViewSize && y < ViewSize; }

// Sizes the lattice and everything kept per site for side `side`
// (MinLatticeSize..MaxLatticeSize). Allocates only when the side changes;
// the contents are left to the next start of a run.
void SizeLattice(int side);

void BuildNeighbourTables();

// Gives every site its starting strategy by InitialStart, one draw per site,
// x outer and y inner, and paints each visible site as it is set.
void InitialConfiguration(DrawCellFn drawCell);

// The strategies of `count` sites from site `first` on, in storage order
// (site x * LatticeSize + y), one byte each, 0 or 1.
void CopyStrategies(std::uint8_t* strategies, int first = 0, int count = SiteCount);
// Sets every site from one byte a site in storage order, 0 or 1; the
// dynamics rebuild their records before the next sweep.
void LoadStrategies(const std::uint8_t* strategies);
