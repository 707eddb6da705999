// The rows of the output table and the observables they carry, and the
// thread that writes rows and snapshots while the run goes on.
//
// A row is `seed,L,init,K,T,S,sweep,ones,visible_ones,interfaces,
// mean_payoff,fnv1a`, with `clusters,largest_cluster` before fnv1a when
// asked for: the job's seed, lattice side and start as given (CSV-quoted
// where it holds a comma, a quote or a line break), its parameters in the
// shortest form that reads back as the same double, the sweeps done, the
// sites holding 1, those of them with x < 200 and y < 200, the
// nearest-neighbour pairs holding different strategies (each pair once, so 0
// to 2 L^2), the payoff of a site against its four neighbours averaged over
// the sites (MeanPayoff), the domains and the sites of the largest
// (Clusters.h), and the 64-bit FNV-1a hash of all strategies as one byte
// each, x outer and y inner, as 16 hexadecimal digits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Clusters.h"
#include "Dynamics.h"
#include "JobList.h"
#include "Lattice.h"
#include "RowStream.h"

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

// `strategies`: one byte a site in storage order.
LatticeSummary Summarise(const std::uint8_t* strategies);

// Each site's payoff against its four neighbours summed, averaged over the
// side x side sites: ((4 ones - interfaces) + interfaces (T + S)) / side^2
// in double precision and in that order (4 ones - interfaces counts the
// ordered pairs of neighbours holding 1 and 1, each paying R = 1;
// interfaces those holding 0 and 1, paying T, and 1 and 0, paying S).
double MeanPayoff(int ones, int interfaces, double t, double s, int side);

// "2593,600,random,0.2,0.5,-0.5,": what every row of a job starts with.
std::string RowPrefix(const JobSpec& job);

// `text` as one CSV field: quoted, with its quotes doubled, where it holds a
// comma, a quote or a line break.
std::string CsvField(const std::string& text);

// Writes the whole row, with its newline, into `row` (RowTailSize bytes more
// than the prefix) and returns its length; `clusters` is null when the
// columns are not asked for.
constexpr int RowTailSize = 200;
int FormatRow(char* row, std::size_t size, const std::string& prefix, int sweep, const LatticeSummary& summary,
              double meanPayoff, const ClusterStats* clusters);

// The digits of a snapshot's sweep for a job of `sweeps` sweeps: as many as
// the last sweep has, and at least six, so that the names sort.
int FrameDigits(int sweeps);
// "sweep-000300.png": the name of the snapshot after `sweep` sweeps.
std::string FrameName(int sweep, int digits = 6);

// Summarises and writes rows, and writes snapshots, on a second thread. The
// hash is a serial chain of 360000 multiplications, about as long as a
// sweep, and a snapshot's PNG takes longer still, so done in line they would
// slow a run that reports often; here they overlap the following sweeps.
// The run thread copies the lattice into one of two fixed buffers and waits
// only when both are still being written.
//
// Rows reach the output at the latest FlushInterval after they are due, or
// at once with `rowAtOnce`. After the first failure to write nothing more is
// written; once a stop is asked for no snapshot is.
struct RowSettings {
    std::string prefix;     // RowPrefix of the job
    double t = 0.0, s = 0.0;  // the job's payoffs, for the mean payoff
    bool clusters = false;  // count the domains of every row
    bool rowAtOnce = false; // each row reaches the output at once
};

class SnapshotWriter {
public:
    static constexpr auto FlushInterval = std::chrono::milliseconds(250);

    // Rows go to `rows`; snapshots, when `framesDir` is not empty, to
    // framesDir/sweep-NNNNNN.png with `frameDigits` digits. The buffers are
    // sized here for the lattice as it is now.
    void Start(RowStream* rows, RowSettings settings, std::string framesDir, int frameDigits);

    void Submit(int sweep, bool row, bool frame);

    // Returns once everything submitted is written.
    void Drain();
    // Returns once everything submitted is written and the rows have gone
    // out to the output; false when they could not be.
    bool Sync();
    // Writes what is left, rows included, and ends the thread.
    void Stop();

    // The first failure to write, or "" while there was none.
    std::string Failure();
    // Records a failure found elsewhere; nothing more is written.
    void Fail(const std::string& failure);

private:
    void Work();

    RowStream* Rows_ = nullptr;
    RowSettings Settings_;
    ClusterCounter Clusters_;
    std::string FramesDir_;
    int FrameDigits_ = 6;
    std::vector<char> Row_;
    struct Slot {
        std::vector<std::uint8_t> strategies;
        int sweep = 0;
        bool row = false;
        bool frame = false;
        bool full = false;
    };
    void Write(const Slot& slot);  // its row and snapshot

    Slot Slots_[2];
    int Fill_ = 0;
    bool Stopping_ = false;
    bool SyncAsked_ = false;  // the rows are to go out now
    bool SyncFailed_ = false;
    std::string Failure_;
    std::mutex Mutex_;
    std::condition_variable Changed_;
    std::thread Worker_;
};
