// Lattice and initial configuration.
//
// 600 x 600 sites on a torus, each holding a strategy 0 or 1 as a 16-bit value.
// Lattice[x][y]: x is the first index (horizontal on screen), y the second;
// y varies fastest in storage. RightOf and LeftOf realise the periodic
// boundaries for both axes. The neighbours of (x, y) are always taken in the
// order (RightOf[x], y), (x, RightOf[y]), (LeftOf[x], y), (x, LeftOf[y]).
#pragma once

#include <cstdint>

constexpr int LatticeSize = 600;
constexpr int SiteCount = LatticeSize * LatticeSize;
constexpr int ViewSize = 200;  // sites with x < ViewSize and y < ViewSize are shown

extern std::int16_t Lattice[LatticeSize][LatticeSize];
extern std::int32_t RightOf[LatticeSize];
extern std::int32_t LeftOf[LatticeSize];

// Set whenever the lattice is rewritten outside the dynamics (the initial
// configuration); the dynamics then rebuild their per-site records before the
// next sweep. Code that writes Lattice directly sets it too.
extern bool LatticeRewritten;

using DrawCellFn = void (*)(int x, int y, int strategy);

constexpr int SiteParity(int x, int y) { return (x + y) % 2; }
constexpr bool IsVisible(int x, int y) { return x < ViewSize && y < ViewSize; }

void BuildNeighbourTables();

// Gives every site the strategy NextRandom() mod 2, x outer and y inner, and
// paints each visible site as it is set.
void InitialConfiguration(DrawCellFn drawCell);
