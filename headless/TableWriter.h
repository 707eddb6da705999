// The table's rows and the snapshots of one job, worked out and written on
// a second thread while the job goes on. The hash of a row is a serial
// chain of L x L multiplications, about as long as a sweep, and a
// snapshot's PNG takes longer still, so done in line they would slow a run
// that reports often; here they overlap the following sweeps. The run
// thread copies the lattice into one of two fixed buffers and waits only
// when both are still being written.
//
// Rows reach the output at the latest FlushInterval after they are due, or
// at once with `rowAtOnce`. After the first failure to write nothing more is
// written; once a stop is asked for no snapshot is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Clusters.h"
#include "JobList.h"
#include "RowStream.h"

struct RowSettings {
    JobSetup job;           // whose rows
    bool clusters = false;  // count the domains of every row
    bool rowAtOnce = false; // each row reaches the output at once
};

class TableWriter {
public:
    static constexpr auto FlushInterval = std::chrono::milliseconds(250);

    // Rows go to `rows`; snapshots, when `framesDir` is not empty, to
    // framesDir/sweep-NNNNNN.png with `frameDigits` digits. The buffers are
    // sized here for the job's lattice.
    void Start(RowStream* rows, RowSettings settings, std::string framesDir, int frameDigits);

    // The lattice in the core now, after `sweep` sweeps, is due as a row, a
    // snapshot or both.
    void Submit(int sweep, bool row, bool frame, const Lattice& lattice);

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
    std::string Prefix_;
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
