#include "Rows.h"

#include <cinttypes>

#include "Options.h"
#include "PngFile.h"

namespace {

// Sites differing from their neighbour along y (the next in storage, the
// last wrapping to the first) and along x (the next row).
int Interfaces(const std::uint8_t* strategies)
{
    int count = 0;
    for (int x = 0; x < LatticeSize; ++x) {
        const std::uint8_t* row = strategies + x * LatticeSize;
        const std::uint8_t* next = strategies + (x + 1) % LatticeSize * LatticeSize;
        int rowCount = row[LatticeSize - 1] ^ row[0];
        for (int y = 0; y < LatticeSize - 1; ++y)
            rowCount += (row[y] ^ row[y + 1]) + (row[y] ^ next[y]);
        count += rowCount + (row[LatticeSize - 1] ^ next[LatticeSize - 1]);
    }
    return count;
}

}  // namespace

LatticeSummary Summarise(const std::uint8_t* strategies)
{
    LatticeSummary summary;
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (int x = 0; x < LatticeSize; ++x) {
        const std::uint8_t* row = strategies + x * LatticeSize;
        int rowOnes = 0;
        for (int y = 0; y < LatticeSize; ++y) {
            if (y == ViewSize && x < ViewSize)
                summary.visibleOnes += rowOnes;
            hash = (hash ^ row[y]) * 0x100000001b3u;
            rowOnes += row[y];
        }
        summary.ones += rowOnes;
    }
    summary.hash = hash;
    summary.interfaces = Interfaces(strategies);
    return summary;
}

std::string RowPrefix(const GameParameters& parameters)
{
    return std::to_string(parameters.Seed) + "," + FormatNumber(parameters.K) + "," +
           FormatNumber(parameters.T) + "," + FormatNumber(parameters.S) + ",";
}

std::string FormatRow(const std::string& prefix, int sweep, const LatticeSummary& summary)
{
    char fields[80];
    std::snprintf(fields, sizeof fields, "%d,%d,%d,%d,%016" PRIx64 "\n", sweep, summary.ones,
                  summary.visibleOnes, summary.interfaces, summary.hash);
    return prefix + fields;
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
    const std::int16_t* in = &Lattice[0][0];
    for (int i = 0; i < SiteCount; ++i)
        slot.strategies[i] = static_cast<std::uint8_t>(in[i]);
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
            const std::string row = FormatRow(Prefix_, slot.sweep, Summarise(slot.strategies));
            if (std::fwrite(row.data(), 1, row.size(), Rows_) != row.size())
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
