/*
 * Counts the domains of a side x side torus lattice and the size of the largest one, using a
 * union-find forest whose nodes are runs of equal strategy along y rather than single sites. Size
 * must be called first: it fixes the side and allocates the parent array and three run-start
 * buffers that Count reuses. Count finds each row's runs, joins each run to matching runs in the
 * row before, then applies the two seam joins, and finally counts the roots.
 */
#include "Clusters.h"

#include <algorithm>
#include <utility>

void ClusterCounter::Size(int side)
{
    Side_ = side;
    const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    Parent_.assign(sites, 0);
    for (auto& starts : Starts_)
        starts.assign(static_cast<std::size_t>(side) + 1, 0);
}

// Returns the root of `run`, which is the node whose entry is negative. It points each node it
// visits at its grandparent, which keeps later lookups short.
int ClusterCounter::Find(int run)
{
    std::int32_t* parent = Parent_.data();
    while (parent[run] >= 0) {
        const int up = parent[run];
        if (parent[up] >= 0)
            parent[run] = parent[up];  // path halving
        run = up;
    }
    return run;
}

// Union by size, where a root's entry is minus its size. The less negative root is the smaller
// one, so after the swap `a` is the larger root and takes over `b`.
void ClusterCounter::Join(int a, int b)
{
    a = Find(a);
    b = Find(b);
    if (a == b)
        return;
    std::int32_t* parent = Parent_.data();
    if (parent[a] > parent[b])  // b is larger
        std::swap(a, b);
    parent[a] += parent[b];
    parent[b] = a;
}

// Two-pointer walk over both rows' runs in order of y; the run that ends first is passed. If both
// end at the same y, both pointers move. Example: A = [0,3),[3,5) and B = [0,5) give the pairs
// (0,0) and then (1,0).
void ClusterCounter::JoinRows(const std::uint8_t* rowA, const std::int32_t* startsA, int runsA, int firstA,
                              const std::uint8_t* rowB, const std::int32_t* startsB, int runsB, int firstB)
{
    int i = 0;
    int j = 0;
    while (i < runsA && j < runsB) {
        // Runs i and j overlap: each starts before the other ends.
        if (rowA[startsA[i]] == rowB[startsB[j]])
            Join(firstA + i, firstB + j);
        const int endA = startsA[i + 1];
        const int endB = startsB[j + 1];
        i += endA <= endB;
        j += endB <= endA;
    }
}

// Row 0's starts stay in Starts_[0] for the x seam at the end, while later rows alternate between
// the two spare buffers. Run numbers grow across rows, and each new run starts as its own root of
// minus its length. Example: row 0,0,1 gives starts 0,2,3 and roots -2,-1.
ClusterStats ClusterCounter::Count(const std::uint8_t* strategies)
{
    const int side = Side_;
    std::int32_t* first = Starts_[0].data();
    std::int32_t* spare[2] = {Starts_[1].data(), Starts_[2].data()};
    const std::int32_t* before = nullptr;
    int firstRuns = 0;
    int beforeRuns = 0;
    int beforeBase = 0;
    int runs = 0;
    for (int x = 0; x < side; ++x) {
        const std::uint8_t* row = strategies + static_cast<std::size_t>(x) * static_cast<std::size_t>(side);
        std::int32_t* starts = x == 0 ? first : spare[x & 1];
        int n = 0;
        starts[n++] = 0;
        for (int y = 1; y < side; ++y)
            if (row[y] != row[y - 1])
                starts[n++] = y;
        starts[n] = side;
        const int base = runs;
        for (int k = 0; k < n; ++k)
            Parent_[static_cast<std::size_t>(base + k)] = -(starts[k + 1] - starts[k]);
        runs += n;
        // The first and last runs of a row touch through the y seam. With a single run, that run
        // is already the whole row.
        if (n > 1 && row[0] == row[side - 1])
            Join(base, base + n - 1);  // across the seam in y
        if (x > 0)
            JoinRows(row - side, before, beforeRuns, beforeBase, row, starts, n, base);
        else
            firstRuns = n;
        before = starts;
        beforeRuns = n;
        beforeBase = base;
    }
    // Across the seam in x: the last row against the first.
    if (side > 1)
        JoinRows(strategies + static_cast<std::size_t>(side - 1) * static_cast<std::size_t>(side), before,
                 beforeRuns, beforeBase, strategies, first, firstRuns, 0);

    ClusterStats stats;
    for (int run = 0; run < runs; ++run) {
        const std::int32_t p = Parent_[static_cast<std::size_t>(run)];
        if (p < 0) {
            ++stats.clusters;
            stats.largest = std::max(stats.largest, static_cast<int>(-p));
        }
    }
    return stats;
}
