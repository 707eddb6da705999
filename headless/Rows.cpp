/*
 * Derives table rows from a lattice and writes rows and PNG snapshots on a worker thread.
 * Summarise makes one pass for the counts and the hash, and FormatRow joins them after a job's
 * RowPrefix in the column order of TableColumns. SnapshotWriter hands lattice copies from the run
 * thread to its worker through two slots, filled and written alternately. The worker flushes
 * pending rows at least every FlushInterval, answers Sync once everything submitted is written,
 * and exits after the last full slot once Stop is called.
 */
#include "Rows.h"

#include <cassert>
#include <charconv>
#include <cinttypes>

#include "Options.h"
#include "PngFile.h"
#include "Signals.h"

// One pass, x outer and y inner. The hash is a chain of dependent
// multiplications; the counts ride along in the time it leaves free.
LatticeSummary Summarise(const std::uint8_t* strategies)
{
    LatticeSummary summary;
    // This is the FNV-1a 64-bit offset basis; each byte is then XORed in and multiplied by the FNV
    // prime.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (int x = 0; x < LatticeSize; ++x) {
        const std::uint8_t* row = strategies + x * LatticeSize;
        // Read as ((x + 1) % LatticeSize) * LatticeSize: the following row, with the last row
        // wrapping to row 0 on the torus.
        const std::uint8_t* next = strategies + (x + 1) % LatticeSize * LatticeSize;
        int rowOnes = 0;
        int rowInterfaces = 0;  // with the next site along y and along x
        for (int y = 0; y < LatticeSize; ++y) {
            // At y == ViewSize, rowOnes holds exactly the ones with y < ViewSize, and these count
            // as visible while x < ViewSize as well.
            if (y == ViewSize && x < ViewSize)
                summary.visibleOnes += rowOnes;  // the sites with y < ViewSize
            const std::uint8_t s = row[y];
            hash = (hash ^ s) * 0x100000001b3u;
            rowOnes += s;
            // Each site counts its pair with the next site along y (the last y wrapping to 0) and
            // its pair along x, so every unordered pair is counted once, 0 to 2 L^2 in all. With
            // strategies of 0 or 1, the XOR is 1 just where the two sites differ.
            rowInterfaces += (s ^ row[y + 1 < LatticeSize ? y + 1 : 0]) + (s ^ next[y]);
        }
        // When the lattice is no wider than the view, y never reaches ViewSize inside the loop, so
        // the whole row is added here instead.
        if (LatticeSize <= ViewSize && x < ViewSize)
            summary.visibleOnes += rowOnes;  // the whole row is in view
        summary.ones += rowOnes;
        summary.interfaces += rowInterfaces;
    }
    summary.hash = hash;
    return summary;
}

std::vector<std::pair<std::string, std::string>> TableColumns(bool clusters)
{
    std::vector<std::pair<std::string, std::string>> columns = {
        {"seed", "the job's seed"},
        {"L", "the side of the periodic square lattice"},
        {"init", "how the job's lattice started, as given"},
        {"K", "the noise"},
        {"T", "the payoff of strategy 0 against 1 (R = 1 for 1 against 1, P = 0 for 0 against 0)"},
        {"S", "the payoff of strategy 1 against 0"},
        {"sweep", "sweeps done, of L x L updates each"},
        {"ones", "sites holding strategy 1"},
        {"visible_ones", "sites holding 1 with x < 200 and y < 200"},
        {"interfaces", "nearest-neighbour pairs holding different strategies, each pair once"},
        {"mean_payoff",
         "each site's payoff against its four neighbours summed, averaged over the sites: "
         "((4 ones - interfaces) + interfaces (T + S)) / L^2"},
    };
    // The cluster columns go before fnv1a, which is where FormatRow puts them, after the mean
    // payoff.
    if (clusters) {
        columns.push_back({"clusters",
                           "domains: maximal sets of sites holding one strategy connected through the four "
                           "nearest neighbours on the torus, both strategies counted"});
        columns.push_back({"largest_cluster", "sites in the largest domain"});
    }
    columns.push_back({"fnv1a",
                       "64-bit FNV-1a hash of the L x L strategies, one byte each, x outer and y inner, "
                       "as 16 hexadecimal digits"});
    return columns;
}

std::string TableHeader(bool clusters)
{
    std::string header;
    for (const auto& [name, meaning] : TableColumns(clusters))
        header += (header.empty() ? "" : ",") + name;
    return header;
}

double MeanPayoff(int ones, int interfaces, double t, double s, int side)
{
    const double sameOnes = 4.0 * ones - interfaces;
    // Example: ones 10, interfaces 8, T 0.5, S -0.5, side 10 give (40 - 8 + 8 * 0) / 100 = 0.32.
    return (sameOnes + interfaces * (t + s)) / (static_cast<double>(side) * side);
}

std::string CsvField(const std::string& text)
{
    // Example: a,"b" becomes "a,""b"""; text holding none of these characters is returned as it
    // is.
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
    // The trailing comma lets FormatRow append the sweep directly.
    return std::to_string(p.Seed) + "," + std::to_string(job.side) + "," + CsvField(job.start->text) + "," +
           FormatNumber(p.K) + "," + FormatNumber(p.T) + "," + FormatNumber(p.S) + ",";
}

int FormatRow(char* row, std::size_t size, const std::string& prefix, int sweep, const LatticeSummary& summary,
              double meanPayoff, const ClusterStats* clusters)
{
    char payoff[32];
    *std::to_chars(payoff, payoff + sizeof payoff - 1, meanPayoff).ptr = '\0';
    char domains[32] = "";
    if (clusters != nullptr)
        std::snprintf(domains, sizeof domains, "%d,%d,", clusters->clusters, clusters->largest);
    // Without clusters, domains is empty and the hash follows the payoff's comma directly; %016
    // PRIx64 pads the hash to 16 hex digits.
    const int length = std::snprintf(row, size, "%s%d,%d,%d,%d,%s,%s%016" PRIx64 "\n", prefix.c_str(), sweep,
                                     summary.ones, summary.visibleOnes, summary.interfaces, payoff, domains,
                                     summary.hash);
    assert(length > 0 && static_cast<std::size_t>(length) < size);
    return length;
}

int FrameDigits(int sweeps)
{
    // Example: 1234567 sweeps give 7 digits, while 300 sweeps give 3, which is raised to 6.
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

void SnapshotWriter::Start(RowStream* rows, RowSettings settings, std::string framesDir, int frameDigits)
{
    Rows_ = rows;
    Settings_ = std::move(settings);
    FramesDir_ = std::move(framesDir);
    FrameDigits_ = frameDigits;
    Row_.assign(Settings_.prefix.size() + RowTailSize, '\0');
    if (Settings_.clusters)
        Clusters_.Size(LatticeSize);
    for (Slot& slot : Slots_)
        slot.strategies.assign(static_cast<std::size_t>(SiteCount), 0);
    // The worker starts last, after every field it reads has been set.
    Worker_ = std::thread([this] { Work(); });
}

void SnapshotWriter::Submit(int sweep, bool row, bool frame)
{
    std::unique_lock lock(Mutex_);
    Slot& slot = Slots_[Fill_];
    Changed_.wait(lock, [&] { return !slot.full; });
    // Once full is clear the worker leaves the slot alone, so the copy runs without the lock and
    // the worker can write the other slot meanwhile.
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

bool SnapshotWriter::Sync()
{
    std::unique_lock lock(Mutex_);
    SyncAsked_ = true;
    SyncFailed_ = false;
    Changed_.notify_all();
    // The worker clears SyncAsked_ after flushing, once every slot submitted before the call has
    // been written.
    Changed_.wait(lock, [&] { return !SyncAsked_; });
    return !SyncFailed_ && Failure_.empty();
}

void SnapshotWriter::Stop()
{
    {
        std::lock_guard lock(Mutex_);
        // The worker still writes any full slots before it finds Stopping_ with an empty slot,
        // then flushes and returns.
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
        const LatticeSummary summary = Summarise(slot.strategies.data());
        const double payoff =
            MeanPayoff(summary.ones, summary.interfaces, Settings_.t, Settings_.s, LatticeSize);
        ClusterStats clusters;
        if (Settings_.clusters)
            clusters = Clusters_.Count(slot.strategies.data());
        const auto length = static_cast<std::size_t>(FormatRow(row, Row_.size(), Settings_.prefix, slot.sweep,
                                                                summary, payoff,
                                                                Settings_.clusters ? &clusters : nullptr));
        // A Put that fails because a stop was asked for leaves Error empty, so no failure is
        // recorded for it.
        if (!Rows_->Put(row, length) || (Settings_.rowAtOnce && !Rows_->Flush())) {
            if (!Rows_->Error().empty())
                Fail("cannot write the rows: " + Rows_->Error());
            return;
        }
    }
    // Snapshots are skipped once a stop is asked for, and a snapshot already being written is not
    // committed if the stop comes before Commit.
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
        // Slots are written in the order filled, so with this one empty
        // everything submitted is written.
        if (SyncAsked_ && !slot.full) {
            // The flush runs without the lock, so Submit can keep filling slots meanwhile;
            // SyncFailed_ records only this flush's result.
            lock.unlock();
            const bool flushed = Rows_->Flush();
            lock.lock();
            SyncFailed_ = !flushed;
            SyncAsked_ = false;
            Changed_.notify_all();
            continue;
        }
        const auto ready = [&] { return slot.full || Stopping_ || SyncAsked_; };
        if (Rows_->Pending() && Clock::now() >= flushDue) {
            lock.unlock();
            flush();
            lock.lock();
        }
        // With nothing pending the worker sleeps until it is woken; otherwise it sleeps only until
        // flushDue, and a timeout goes back round the loop to flush at the top.
        if (!Rows_->Pending())
            Changed_.wait(lock, ready);
        else if (!Changed_.wait_until(lock, flushDue, ready))
            continue;  // time to flush
        if (!slot.full) {
            if (!Stopping_)
                continue;  // a sync asked for
            // Stopping with the next slot empty means every submitted slot has been written, so
            // the last rows are flushed before the thread ends.
            lock.unlock();
            flush();
            return;
        }
        const bool failed = !Failure_.empty();
        lock.unlock();
        // After a failure, slots are still emptied without being written, so Submit and Drain do
        // not wait on them.
        if (!failed)
            Write(slot);
        lock.lock();
        slot.full = false;
        next ^= 1;
        Changed_.notify_all();
    }
}
