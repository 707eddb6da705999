// The jobs of a study: the cartesian product of its axes, the order of the
// jobs, each job's label and the names of its snapshots.
//
// Jobs are numbered as nested loops with the engines outermost, then the
// rules, the sides (L), the starts (init), K, T, S, and the seeds innermost,
// each list in the order given. A shard I of N keeps the I-th of N contiguous slices
// of that numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Engine.h"
#include "Starts.h"

// How a job's run is made after its start (Engine.h): by the exact engine,
// the window's sweep, bit for bit; or by the rejection-free engine, the same
// dynamics in law with a generator of its own.

// The axes of a study; each holds at least one value.
struct JobAxes {
    std::vector<EngineKind> engines;
    std::vector<RuleKind> rules;
    std::vector<int> sides;          // L
    std::vector<StartSetup> starts;  // init
    std::vector<std::int32_t> seeds;
    std::vector<double> ks, ts, ss;
};

struct JobSetup {
    GameParameters parameters;
    int side = WindowLatticeSize;
    const StartSetup* start = nullptr;  // an item of JobAxes::starts
    EngineKind engine = EngineKind::Exact;
    RuleKind rule = RuleKind::Glauber;
};

// Puts the window's value on every axis that holds none: the exact engine,
// the Glauber rule, side 600, the random start, seed 2593, K 0.2, T 0.5 and
// S -0.5.
void FillDefaultAxes(JobAxes& axes);

// Jobs in the whole product, and job `index` of it.
std::size_t JobCount(const JobAxes& axes);
JobSetup JobAt(const JobAxes& axes, std::size_t index);

// The jobs of shard `index` of `count`: [first, last) of the whole product.
struct JobRange {
    std::size_t first;
    std::size_t last;
};
JobRange ShardJobs(const JobAxes& axes, std::size_t index, std::size_t count);

// "seed2593_K0.2_T0.5_S-0.5": the job's parameters, fit for a file name;
// "_L64", "_initdroplet:40", "_fermi" and "_rejection-free" follow for a
// side other than the window's, a start other than the random one (a
// picture by its file's name without directory and extension), the pairwise
// comparison rule and the rejection-free engine.
std::string JobName(const JobSetup& job);

// The digits of a snapshot's sweep for a job of `sweeps` sweeps: as many as
// the last sweep has, and at least six, so that the names sort.
int FrameDigits(int sweeps);
// "sweep-000300.png": the name of the snapshot after `sweep` sweeps.
std::string FrameName(int sweep, int digits = 6);
