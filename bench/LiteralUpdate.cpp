#include "LiteralUpdate.h"

#include <cmath>

#include "Dynamics.h"
#include "Random.h"

void LiteralUpdateSite()
{
    const int x = NextRandom() % LatticeSize;
    const int y = NextRandom() % LatticeSize;
    const int a = Lattice[x][y];
    const int b = 1 - a;
    const int p = (x + y) % 2;
    const int neighbours[4] = {Lattice[RightOf[x]][y], Lattice[x][RightOf[y]],
                               Lattice[LeftOf[x]][y], Lattice[x][LeftOf[y]]};
    double ua = 0.0;
    double ub = 0.0;
    for (int c : neighbours) {
        ua = ua + PayoffTable[p][a][c];
        ub = ub + PayoffTable[p][b][c];
    }
    const double du = ub - ua;
    const double w =
        static_cast<double>(1.0L / (std::exp(-static_cast<long double>(InverseNoise) * du) + 1.0L));
    const double u = NextRandom() * static_cast<double>(4.656613e-10f);
    if (u < w) {
        Lattice[x][y] = static_cast<short>(b);
        if (x < ViewSize && y < ViewSize)
            Host.DrawCell(x, y, b);
    }
}

void LiteralSweep()
{
    for (SweepUpdate = 0; SweepUpdate < SweepLength; ++SweepUpdate)
        LiteralUpdateSite();
}
