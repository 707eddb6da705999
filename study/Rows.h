// The rows of a job's table and the observables they carry.
//
// A row is `seed,L,init,engine,rule,K,T,S,sweep,ones,visible_ones,
// interfaces,mean_payoff,fnv1a`, with `clusters,largest_cluster` before
// fnv1a when asked for: the job's seed, lattice side and start as given
// (CSV-quoted where it holds a comma, a quote or a line break), its engine
// and rule, its parameters in the
// shortest form that reads back as the same double, the sweeps done, the
// sites holding 1, those of them with x < 200 and y < 200, the
// nearest-neighbour pairs holding different strategies (each pair once, so 0
// to 2 L^2), the payoff of a site against its four neighbours averaged over
// the sites (MeanPayoff), the domains and the sites of the largest
// (Clusters.h), and the 64-bit FNV-1a hash of all strategies as one byte
// each, x outer and y inner, as 16 hexadecimal digits.
//
// The observables are worked out from a copy of the lattice, one byte a
// site in storage order (site x * L + y), so that a face may do it on
// another thread while the job goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Clusters.h"
#include "JobList.h"

// The table's columns and what each holds, in order.
std::vector<std::pair<std::string, std::string>> TableColumns(bool clusters);
// Their names, separated by commas.
std::string TableHeader(bool clusters);

struct LatticeSummary {
    int ones = 0;
    int visibleOnes = 0;
    int interfaces = 0;
    std::uint64_t hash = 0;
};

// The counts and the hash of a side x side lattice.
LatticeSummary Summarise(const std::uint8_t* strategies, int side);

// Each site's payoff against its four neighbours summed, averaged over the
// side x side sites: ((4 ones - interfaces) + interfaces (T + S)) / side^2
// in double precision and in that order (4 ones - interfaces counts the
// ordered pairs of neighbours holding 1 and 1, each paying R = 1;
// interfaces those holding 0 and 1, paying T, and 1 and 0, paying S).
double MeanPayoff(int ones, int interfaces, double t, double s, int side);

// What a row holds after the job's own columns.
struct RowValues {
    int sweep = 0;
    LatticeSummary summary;
    double meanPayoff = 0.0;
    bool hasClusters = false;
    ClusterStats clusters;
};

// The row of the lattice `strategies` after `sweep` sweeps of `job`; the
// domains are counted by `clusters` (sized for the job's side) unless it is
// null.
RowValues ObserveRow(const std::uint8_t* strategies, const JobSetup& job, int sweep, ClusterCounter* clusters);

// "2593,600,random,exact,glauber,0.2,0.5,-0.5,": what every row of a job
// starts with.
std::string RowPrefix(const JobSetup& job);

// `text` as one CSV field: quoted, with its quotes doubled, where it holds a
// comma, a quote or a line break.
std::string CsvField(const std::string& text);

// Writes the whole row, with its newline, into `row` (RowTailSize bytes more
// than the prefix) and returns its length.
constexpr int RowTailSize = 200;
int FormatRow(char* row, std::size_t size, const std::string& prefix, const RowValues& values);
