// Domains of a lattice: maximal sets of sites holding one strategy that
// are connected through the four nearest neighbours on the torus, both
// strategies counted.
//
// The sites are taken a row of constant x at a time, as runs of equal
// strategies along y; each run is joined to the runs it touches in the row
// before (and across the seams: the row's two ends, and the last row to the
// first) in a union-find forest kept by size. The work grows with the
// number of runs, so that a coarsened lattice costs little more than one
// pass over its bytes.
#pragma once

#include <cstdint>
#include <vector>

struct ClusterStats {
    int clusters = 0;  // domains
    int largest = 0;   // sites in the largest domain
};

class ClusterCounter {
public:
    // Sizes the storage for side x side lattices (side >= 1): the only
    // allocation.
    void Size(int side);

    // `strategies`: side x side bytes, 0 or 1, x outer and y inner.
    ClusterStats Count(const std::uint8_t* strategies);

private:
    int Find(int run);
    void Join(int a, int b);
    // Joins the runs of two neighbouring rows that touch and agree.
    void JoinRows(const std::uint8_t* rowA, const std::int32_t* startsA, int runsA, int firstA,
                  const std::uint8_t* rowB, const std::int32_t* startsB, int runsB, int firstB);

    int Side_ = 0;
    std::vector<std::int32_t> Parent_;  // a run's parent, or minus its size at a root
    std::vector<std::int32_t> Starts_[3];  // run starts of row 0, the row before and this row, and L
};
