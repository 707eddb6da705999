#include "Rows.h"

#include <cassert>
#include <cinttypes>

#include "Options.h"
#include "PngFile.h"
#include "Signals.h"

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
                summary.visibleOnes += rowOnes;  // the sites with y < ViewSize
            const std::uint8_t s = row[y];
            hash = (hash ^ s) * 0x100000001b3u;
            rowOnes += s;
            rowInterfaces += (s ^ row[y + 1 < LatticeSize ? y + 1 : 0]) + (s ^ next[y]);
        }
        if (LatticeSize <= ViewSize && x < ViewSize)
            summary.visibleOnes += rowOnes;  // the whole row is in view
        summary.ones += rowOnes;
        summary.interfaces += rowInterfaces;
    }
    summary.hash = hash;
    return summary;
}

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + "\"";
}

std::string RowPrefix(const JobSpec& job)
{
    const GameParameters& p = job.parameters;
    return std::to_string(p.Seed) + "," + std::to_string(job.side) + "," + CsvField(job.start->text) + "," +
           FormatNumber(p.K) + "," + FormatNumber(p.T) + "," + FormatNumber(p.S) + ",";
}

int FormatRow(char* row, std::size_t size, const std::string& prefix, int sweep, const LatticeSummary& summary)
{
    const int length = std::snprintf(row, size, "%s%d,%d,%d,%d,%016" PRIx64 "\n", prefix.c_str(), sweep,
                                     summary.ones, summary.visibleOnes, summary.interfaces, summary.hash);
    assert(length > 0 && static_cast<std::size_t>(length) < size);
    return length;
}

int FrameDigits(int sweeps)
{
    int digits = 1;
    for (int rest = sweeps; rest >= 10; rest /= 10)
        ++digits;
    return digits < 6 ? 6 : digits;
}

std::string FrameName(int sweep, int digits)
{
    char name[32];
    std::snprintf(name, sizeof name, "sweep-%0*d.png", digits, sweep);
    return name;
}

void SnapshotWriter::Start(RowStream* rows, std::string prefix, std::string framesDir, int frameDigits,
                           bool rowAtOnce)
{
    Rows_ = rows;
    RowAtOnce_ = rowAtOnce;
    Prefix_ = std::move(prefix);
    FramesDir_ = std::move(framesDir);
    FrameDigits_ = frameDigits;
    Row_.assign(Prefix_.size() + RowTailSize, '\0');
    for (Slot& slot : Slots_)
        slot.strategies.assign(static_cast<std::size_t>(SiteCount), 0);
    Worker_ = std::thread([this] { Work(); });
}

void SnapshotWriter::Submit(int sweep, bool row, bool frame)
{
    std::unique_lock lock(Mutex_);
    Slot& slot = Slots_[Fill_];
    Changed_.wait(lock, [&] { return !slot.full; });
    lock.unlock();
    CopyStrategies(slot.strategies.data());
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

void SnapshotWriter::Fail(const std::string& failure)
{
    std::lock_guard lock(Mutex_);
    if (Failure_.empty())
        Failure_ = failure;
}

void SnapshotWriter::Write(const Slot& slot)
{
    if (slot.row) {
        char* row = Row_.data();
        const auto length = static_cast<std::size_t>(
            FormatRow(row, Row_.size(), Prefix_, slot.sweep, Summarise(slot.strategies.data())));
        if (!Rows_->Put(row, length) || (RowAtOnce_ && !Rows_->Flush())) {
            if (!Rows_->Error().empty())
                Fail("cannot write the rows: " + Rows_->Error());
            return;
        }
    }
    if (slot.frame && StopRequested() == 0) {
        const std::string path = FramesDir_ + "/" + FrameName(slot.sweep, FrameDigits_);
        AtomicFile file;
        std::string error;
        if (!file.Open(path, error) || !WriteLatticePng(file.Descriptor(), slot.strategies.data(), error))
            Fail("cannot write snapshot '" + path + "': " + error);
        else if (StopRequested() == 0 && !file.Commit(error))
            Fail("cannot write snapshot '" + path + "': " + error);
    }
}

void SnapshotWriter::Work()
{
    using Clock = std::chrono::steady_clock;
    auto flushDue = Clock::now() + FlushInterval;
    const auto flush = [&] {
        if (!Rows_->Flush() && !Rows_->Error().empty())
            Fail("cannot write the rows: " + Rows_->Error());
        flushDue = Clock::now() + FlushInterval;
    };
    int next = 0;
    std::unique_lock lock(Mutex_);
    for (;;) {
        Slot& slot = Slots_[next];
        const auto ready = [&] { return slot.full || Stopping_; };
        if (Rows_->Pending() && Clock::now() >= flushDue) {
            lock.unlock();
            flush();
            lock.lock();
        }
        if (!Rows_->Pending())
            Changed_.wait(lock, ready);
        else if (!Changed_.wait_until(lock, flushDue, ready))
            continue;  // time to flush
        if (!slot.full) {
            lock.unlock();
            flush();
            return;
        }
        const bool failed = !Failure_.empty();
        lock.unlock();
        if (!failed)
            Write(slot);
        lock.lock();
        slot.full = false;
        next ^= 1;
        Changed_.notify_all();
    }
}
