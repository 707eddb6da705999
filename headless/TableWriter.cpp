/*
 * Hands lattice snapshots from the simulating thread to a background thread that formats rows and
 * writes PNG frames. Two slots alternate: Submit fills Slots_[Fill_] and Work empties
 * Slots_[next], both toggling with ^= 1, so snapshots are handled in the order submitted. Submit
 * blocks while its slot is still full. Mutex_ guards each slot's full flag, the sync and stop
 * requests and Failure_. Copying and writing happen unlocked, because the full flag gives each
 * slot to one side at a time. Start must come first and Stop joins the thread.
 */
#include "TableWriter.h"

#include "AtomicFile.h"
#include "JobFiles.h"
#include "Lattice.h"
#include "PngFile.h"
#include "Rows.h"
#include "Signals.h"

void TableWriter::Start(RowStream* rows, RowSettings settings, std::string framesDir, int frameDigits)
{
    Rows_ = rows;
    Settings_ = settings;
    Prefix_ = RowPrefix(settings.job);
    FramesDir_ = std::move(framesDir);
    FrameDigits_ = frameDigits;
    Row_.assign(Prefix_.size() + RowTailSize, '\0');
    if (Settings_.clusters)
        Clusters_.Size(settings.job.side);
    const int side = settings.job.side;
    // Both buffers are sized before the thread starts, so neither side ever sees an unsized slot.
    for (Slot& slot : Slots_)
        slot.strategies.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
    Worker_ = std::thread([this] { Work(); });
}

void TableWriter::Submit(int sweep, bool row, bool frame, const Lattice& lattice)
{
    std::unique_lock lock(Mutex_);
    Slot& slot = Slots_[Fill_];
    Changed_.wait(lock, [&] { return !slot.full; });
    // The copy runs unlocked while the worker may be writing the other slot. This slot is not
    // touched by the worker until `full` is set below.
    lock.unlock();
    CopyStrategies(lattice, slot.strategies.data());
    slot.sweep = sweep;
    slot.row = row;
    slot.frame = frame && !FramesDir_.empty();
    lock.lock();
    slot.full = true;
    Fill_ ^= 1;
    Changed_.notify_all();
}

void TableWriter::Drain()
{
    std::unique_lock lock(Mutex_);
    // This only waits until both slots are written. Flushing is left to Sync.
    Changed_.wait(lock, [&] { return !Slots_[0].full && !Slots_[1].full; });
}

bool TableWriter::Sync()
{
    std::unique_lock lock(Mutex_);
    SyncAsked_ = true;
    // The result is reset before asking, so it reflects only this request. Any failure recorded
    // earlier still makes the return false.
    SyncFailed_ = false;
    Changed_.notify_all();
    Changed_.wait(lock, [&] { return !SyncAsked_; });
    return !SyncFailed_ && Failure_.empty();
}

void TableWriter::Stop()
{
    {
        std::lock_guard lock(Mutex_);
        Stopping_ = true;
        Changed_.notify_all();
    }
    if (Worker_.joinable())
        Worker_.join();
}

std::string TableWriter::Failure()
{
    std::lock_guard lock(Mutex_);
    return Failure_;
}

void TableWriter::Fail(const std::string& failure)
{
    std::lock_guard lock(Mutex_);
    // Only the first failure is kept, and later ones are dropped.
    if (Failure_.empty())
        Failure_ = failure;
}

void TableWriter::Write(const Slot& slot)
{
    if (slot.row) {
        char* row = Row_.data();
        const RowValues values = ObserveRow(slot.strategies.data(), Settings_.job, slot.sweep,
                                            Settings_.clusters ? &Clusters_ : nullptr);
        const auto length = static_cast<std::size_t>(FormatRow(row, Row_.size(), Prefix_, values));
        // When Put or Flush fails with an empty Error, nothing is recorded, but this slot's frame
        // is skipped too.
        if (!Rows_->Put(row, length) || (Settings_.rowAtOnce && !Rows_->Flush())) {
            if (!Rows_->Error().empty())
                Fail("cannot write the rows: " + Rows_->Error());
            return;
        }
    }
    if (slot.frame && StopRequested() == 0) {
        const std::string path = FramesDir_ + "/" + FrameName(slot.sweep, FrameDigits_);
        AtomicFile file;
        std::string error;
        if (!file.Open(path, error) || !WriteLatticePng(file.Descriptor(), slot.strategies.data(), Settings_.job.side, error))
            Fail("cannot write snapshot '" + path + "': " + error);
        else if (StopRequested() == 0 && !file.Commit(error))
            Fail("cannot write snapshot '" + path + "': " + error);
    }
}

void TableWriter::Work()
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
        // Slots are written in the order filled, so with this one empty
        // everything submitted is written.
        if (SyncAsked_ && !slot.full) {
            lock.unlock();
            const bool flushed = Rows_->Flush();
            lock.lock();
            SyncFailed_ = !flushed;
            SyncAsked_ = false;
            Changed_.notify_all();
            continue;
        }
        const auto ready = [&] { return slot.full || Stopping_ || SyncAsked_; };
        // Pending rows are flushed at least every FlushInterval, even while no snapshot arrives.
        if (Rows_->Pending() && Clock::now() >= flushDue) {
            lock.unlock();
            flush();
            lock.lock();
        }
        if (!Rows_->Pending())
            Changed_.wait(lock, ready);
        else if (!Changed_.wait_until(lock, flushDue, ready))
            continue;  // time to flush
        // A wake with no full slot is either a sync, handled at the top of the loop, or a stop. A
        // full slot is written even after Stop, so everything submitted is handled before the
        // final flush.
        if (!slot.full) {
            if (!Stopping_)
                continue;  // a sync asked for
            lock.unlock();
            flush();
            return;
        }
        const bool failed = !Failure_.empty();
        lock.unlock();
        // After a failure, slots are still emptied without being written, so Submit never blocks
        // for good.
        if (!failed)
            Write(slot);
        lock.lock();
        slot.full = false;
        next ^= 1;
        Changed_.notify_all();
    }
}
