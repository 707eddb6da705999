#include "Lattice.h"

#include "Random.h"

std::int16_t Lattice[LatticeSize][LatticeSize];
std::int32_t RightOf[LatticeSize];
std::int32_t LeftOf[LatticeSize];
bool LatticeRewritten = true;

void BuildNeighbourTables()
{
    for (int i = 0; i < LatticeSize; ++i) {
        RightOf[i] = i + 1;
        LeftOf[i] = i - 1;
    }
    RightOf[LatticeSize - 1] = 0;
    LeftOf[0] = LatticeSize - 1;
}

void InitialConfiguration(DrawCellFn drawCell)
{
    LatticeRewritten = true;
    for (int x = 0; x < LatticeSize; ++x) {
        for (int y = 0; y < LatticeSize; ++y) {
            const int s = NextRandom() % 2;
            Lattice[x][y] = static_cast<std::int16_t>(s);
            if (IsVisible(x, y))
                drawCell(x, y, s);
        }
    }
}
