#include "Rows.h"

#include <cassert>
#include <cinttypes>

#include "Options.h"
#include "PngFile.h"

void CopyStrategies(std::uint8_t* strategies)
{
    const std::int16_t* in = &Lattice[0][0];
    for (int i = 0; i < SiteCount; ++i)
        strategies[i] = static_cast<std::uint8_t>(in[i]);
}

// One pass, x outer and y inner. The hash is a chain of dependent
// multiplications; the counts ride along in the time it leaves free.
LatticeSummary Summarise(const std::uint8_t* strategies)
{
    LatticeSummary summary;
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (int x = 0; x < LatticeSize; ++x) {
        const std::uint8_t* row = strategies + x * LatticeSize;
        const std::uint8_t* next = strategies + (x + 1) % LatticeSize * LatticeSize;
        int rowOnes = 0;
        int rowInterfaces = 0;  // with the next site along y and along x
        for (int y = 0; y < LatticeSize; ++y) {
            if (y == ViewSize && x < ViewSize)
                summary.visibleOnes += rowOnes;
            const std::uint8_t s = row[y];
            hash = (hash ^ s) * 0x100000001b3u;
            rowOnes += s;
            rowInterfaces += (s ^ row[y + 1 < LatticeSize ? y + 1 : 0]) + (s ^ next[y]);
        }
        summary.ones += rowOnes;
        summary.interfaces += rowInterfaces;
    }
    summary.hash = hash;
    return summary;
}

std::string RowPrefix(const GameParameters& parameters)
{
    return std::to_string(parameters.Seed) + "," + FormatNumber(parameters.K) + "," +
           FormatNumber(parameters.T) + "," + FormatNumber(parameters.S) + ",";
}

int FormatRow(char* row, const std::string& prefix, int sweep, const LatticeSummary& summary)
{
    const int length = std::snprintf(row, RowSize, "%s%d,%d,%d,%d,%016" PRIx64 "\n", prefix.c_str(),
                                     sweep, summary.ones, summary.visibleOnes, summary.interfaces,
                                     summary.hash);
    assert(length > 0 && length < RowSize);
    return length;
}

void SnapshotWriter::Start(std::FILE* rows, std::string prefix, std::string framesDir)
{
    Rows_ = rows;
    Prefix_ = std::move(prefix);
    FramesDir_ = std::move(framesDir);
    Worker_ = std::thread([this] { Work(); });
}

void SnapshotWriter::Submit(int sweep, bool row, bool frame)
{
    std::unique_lock lock(Mutex_);
    Slot& slot = Slots_[Fill_];
    Changed_.wait(lock, [&] { return !slot.full; });
    lock.unlock();
    CopyStrategies(slot.strategies);
    slot.sweep = sweep;
    slot.row = row;
    slot.frame = frame && !FramesDir_.empty();
    lock.lock();
    slot.full = true;
    Fill_ ^= 1;
    Changed_.notify_all();
}

void SnapshotWriter::Drain()
{
    std::unique_lock lock(Mutex_);
    Changed_.wait(lock, [&] { return !Slots_[0].full && !Slots_[1].full; });
}

void SnapshotWriter::Stop()
{
    {
        std::lock_guard lock(Mutex_);
        Stopping_ = true;
        Changed_.notify_all();
    }
    if (Worker_.joinable())
        Worker_.join();
}

std::string SnapshotWriter::Failure()
{
    std::lock_guard lock(Mutex_);
    return Failure_;
}

void SnapshotWriter::Work()
{
    int next = 0;
    std::unique_lock lock(Mutex_);
    for (;;) {
        Slot& slot = Slots_[next];
        Changed_.wait(lock, [&] { return slot.full || Stopping_; });
        if (!slot.full)
            return;
        lock.unlock();
        std::string failure;
        if (slot.row) {
            char row[RowSize];
            const auto length = static_cast<std::size_t>(
                FormatRow(row, Prefix_, slot.sweep, Summarise(slot.strategies)));
            if (std::fwrite(row, 1, length, Rows_) != length)
                failure = "cannot write the rows";
        }
        if (slot.frame) {
            char name[32];
            std::snprintf(name, sizeof name, "/sweep-%06d.png", slot.sweep);
            const std::string path = FramesDir_ + name;
            std::string error;
            if (!SaveLatticePng(path, slot.strategies, error))
                failure = "cannot write snapshot '" + path + "': " + error;
        }
        lock.lock();
        if (!failure.empty() && Failure_.empty())
            Failure_ = failure;
        slot.full = false;
        next ^= 1;
        Changed_.notify_all();
    }
}
