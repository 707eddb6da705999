// The compiled part of the Python package coordgame (_coordgame): the
// study library's values, pictures and jobs for the package's Python layer.
//
// Each Job owns the whole state of its simulation, so any number of them
// live in one process and run at once on different threads. A run releases
// the GIL for its whole length and takes it only to call back into Python
// (to look for Ctrl-C and other signals, and for the callbacks below), always
// with the simulation's state
// lock let go first: a signal handler may then read, pickle or copy the
// running simulation, or start another one. Readers on other threads (the
// sweep, the rows, the lattice, a pickle) take the state lock; the run lets
// them in at the next sweep boundary, so that what they see is the state at
// the last completed sweep, never a mix. A second run of a simulation while
// one is under way raises RuntimeError.
//
// A run may call back into Python as it goes: `on_row` with each row as it
// is made, and `tick` with the sweep reached about ten times a second (for
// a progress bar or a live picture). Both are called at a sweep boundary
// with the state lock let go and the GIL taken only for the call, so that
// they may read or pickle the simulation; an exception raised in one ends
// the run at that boundary and is raised when the run returns, the
// simulation usable at the sweep it reached. A run may also write the
// snapshots of the command's --frames into a folder, each under a
// temporary name first and renamed once whole; a snapshot that cannot be
// written ends the run there with OSError naming its path.
//
// Refused values raise ValueError with the study library's message, which
// names the keyword the value was given under: the library's ValueError is
// an std::invalid_argument, which pybind11 raises as ValueError.

#include <fcntl.h>
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Job.h"
#include "JobList.h"
#include "Png.h"
#include "Rows.h"
#include "Starts.h"
#include "SweepPath.h"
#include "Values.h"
#include "Version.h"

namespace py = pybind11;

namespace {

// A schedule that falls due at sweep 0 and never again within a job.
constexpr Schedule Never{Schedule::Every, LastSweep};

// The widest picture of a lattice handed out, in pixels.
constexpr int MostShownWidth = 16384;

const char* StartKindName(StartSetup::Kind kind)
{
    switch (kind) {
    case StartSetup::Random:
        return "random";
    case StartSetup::Density:
        return "density";
    case StartSetup::Droplet:
        return "droplet";
    case StartSetup::Stripe:
        return "stripe";
    case StartSetup::Picture:
        return "picture";
    case StartSetup::Array:
        return "array";
    }
    return "";
}

// A flag that ends runs at their next sweep boundary: a scan sets it on
// Ctrl-C to end the runs on its other threads.
class StopFlag {
public:
    void Set() { Stopped_ = true; }
    bool IsSet() const { return Stopped_; }

private:
    std::atomic<bool> Stopped_{false};
};

// The lock on one simulation's state. Readers wait for it with the GIL let
// go; the run holds it while it sweeps and lets it go at a sweep boundary
// whenever a reader waits (LetReadersIn) and whenever it calls into Python.
class StateLock {
public:
    class Reader {
    public:
        explicit Reader(StateLock& lock) : Lock_(lock)
        {
            ++Lock_.Waiting_;
            Lock_.Mutex_.lock();
            --Lock_.Waiting_;
        }
        ~Reader() { Lock_.Mutex_.unlock(); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

    private:
        StateLock& Lock_;
    };

    std::mutex& Mutex() { return Mutex_; }

    // At a sweep boundary, with `held` holding the lock: lets every reader
    // that waits take it first.
    void LetReadersIn(std::unique_lock<std::mutex>& held)
    {
        if (Waiting_.load() == 0)
            return;
        held.unlock();
        while (Waiting_.load() > 0)
            std::this_thread::yield();
        held.lock();
    }

private:
    std::mutex Mutex_;
    std::atomic<int> Waiting_{0};
};

// The rows of one call of run: they carry the domains' columns or not.
struct Part {
    bool clusters = false;
    std::vector<RowValues> rows;
};

// Rows as columns of numpy arrays, the hashes as 16 hexadecimal digits.
py::dict Columns(const Part& part)
{
    const auto n = static_cast<py::ssize_t>(part.rows.size());
    py::array_t<std::int64_t> sweep(n), ones(n), visible(n), interfaces(n), clusters(n), largest(n);
    py::array_t<double> payoff(n);
    py::list hashes;
    for (py::ssize_t i = 0; i < n; ++i) {
        const RowValues& row = part.rows[static_cast<std::size_t>(i)];
        sweep.mutable_at(i) = row.sweep;
        ones.mutable_at(i) = row.summary.ones;
        visible.mutable_at(i) = row.summary.visibleOnes;
        interfaces.mutable_at(i) = row.summary.interfaces;
        payoff.mutable_at(i) = row.meanPayoff;
        clusters.mutable_at(i) = row.clusters.clusters;
        largest.mutable_at(i) = row.clusters.largest;
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(row.summary.hash));
        hashes.append(py::str(hash));
    }
    py::dict columns;
    columns["sweep"] = sweep;
    columns["ones"] = ones;
    columns["visible_ones"] = visible;
    columns["interfaces"] = interfaces;
    columns["mean_payoff"] = payoff;
    if (part.clusters) {
        columns["clusters"] = clusters;
        columns["largest_cluster"] = largest;
    }
    columns["fnv1a"] = hashes;
    return columns;
}

// Rows as dicts for on_row: a copy of `prefix` (the job's own columns)
// followed by the row's, named as Columns names them. The names are made
// once, for every row.
class RowDicts {
public:
    RowDicts(py::dict prefix, bool clusters) : Prefix_(std::move(prefix)), Clusters_(clusters)
    {
        for (const char* name : {"sweep", "ones", "visible_ones", "interfaces", "mean_payoff", "clusters",
                                 "largest_cluster", "fnv1a"})
            Names_.emplace_back(name);
    }

    py::dict Of(const RowValues& row) const
    {
        py::dict values = py::reinterpret_steal<py::dict>(PyDict_Copy(Prefix_.ptr()));
        if (!values)
            throw py::error_already_set();
        const auto set = [&](std::size_t name, py::object value) {
            if (PyDict_SetItem(values.ptr(), Names_[name].ptr(), value.ptr()) != 0)
                throw py::error_already_set();
        };
        set(0, py::int_(row.sweep));
        set(1, py::int_(row.summary.ones));
        set(2, py::int_(row.summary.visibleOnes));
        set(3, py::int_(row.summary.interfaces));
        set(4, py::float_(row.meanPayoff));
        if (Clusters_) {
            set(5, py::int_(row.clusters.clusters));
            set(6, py::int_(row.clusters.largest));
        }
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(row.summary.hash));
        set(7, py::str(hash, 16));
        return values;
    }

private:
    py::dict Prefix_;
    bool Clusters_;
    std::vector<py::str> Names_;
};

// A picture written under a temporary name in its folder and renamed to its
// own once whole; the reason of a failure is kept as errno.
class FrameFile : public PngFdSink {
public:
    FrameFile() = default;
    FrameFile(const FrameFile&) = delete;
    FrameFile& operator=(const FrameFile&) = delete;
    ~FrameFile()
    {
        if (Fd_ >= 0) {
            close(Fd_);
            unlink(Temporary_.c_str());
        }
    }

    // Opens the temporary file beside `path`; false with Error() set.
    bool Open(const std::string& path)
    {
        Path_ = path;
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            Temporary_ = folder + ".coordgame-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
            Fd_ = open(Temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (Fd_ >= 0)
                return true;
            if (errno != EEXIST)
                break;
        }
        Error_ = errno;
        return false;
    }

    // Closes and renames; false with Error() set.
    bool Commit()
    {
        const int fd = Fd_;
        Fd_ = -1;
        if (close(fd) != 0 || rename(Temporary_.c_str(), Path_.c_str()) != 0) {
            Error_ = errno;
            unlink(Temporary_.c_str());
            return false;
        }
        return true;
    }

private:
    std::string Path_;
    std::string Temporary_;
};

// A part back from the columns Columns made (a pickle's).
Part PartOf(const py::dict& columns)
{
    Part part;
    part.clusters = columns.contains("clusters");
    const auto column = [&](const char* name) {
        return py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>(columns[name]);
    };
    const auto sweep = column("sweep"), ones = column("ones"), visible = column("visible_ones"),
               interfaces = column("interfaces");
    const py::array_t<double, py::array::c_style | py::array::forcecast> payoff(columns["mean_payoff"]);
    const py::list hashes(columns["fnv1a"]);
    std::optional<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>> clusters, largest;
    if (part.clusters) {
        clusters = column("clusters");
        largest = column("largest_cluster");
    }
    const py::ssize_t n = sweep.size();
    for (py::ssize_t i = 0; i < n; ++i) {
        RowValues row;
        row.sweep = static_cast<int>(sweep.at(i));
        row.summary.ones = static_cast<int>(ones.at(i));
        row.summary.visibleOnes = static_cast<int>(visible.at(i));
        row.summary.interfaces = static_cast<int>(interfaces.at(i));
        row.summary.hash = std::stoull(hashes[static_cast<std::size_t>(i)].cast<std::string>(), nullptr, 16);
        row.meanPayoff = payoff.at(i);
        row.hasClusters = part.clusters;
        if (part.clusters) {
            row.clusters.clusters = static_cast<int>(clusters->at(i));
            row.clusters.largest = static_cast<int>(largest->at(i));
        }
        part.rows.push_back(row);
    }
    return part;
}

class PyJob {
public:
    // A job of side `side` from its start, made here unless `start` is false
    // (then a state is to be put back); `given` holds the strategies of a
    // picture or array start (side x side bytes, x outer). Every value is
    // checked by the study library as the command checks it.
    PyJob(int side, std::int32_t seed, double k, double t, double s, const std::string& init, py::object given,
          bool start, const std::string& engine, const std::string& rule)
    {
        CheckSide("L", side);
        CheckSeed("seed", seed);
        CheckNoise("K", k);
        CheckPayoff("T", t);
        CheckPayoff("S", s);
        if (init == "array") {
            Start_.kind = StartSetup::Array;
            Start_.text = "array";
        } else {
            Start_ = ParseStart("init", init);
        }
        const std::vector<EngineKind> engines = ParseEngines("engine", engine);
        if (engines.size() != 1)
            throw ValueError("engine takes one value here, not " + std::to_string(engines.size()));
        const std::vector<RuleKind> rules = ParseRules("rule", rule);
        if (rules.size() != 1)
            throw ValueError("rule takes one value here, not " + std::to_string(rules.size()));
        Setup_ = JobSetup{{seed, k, t, s}, side, &Start_, engines[0], rules[0]};
        Job_ = std::make_unique<Job>(Setup_);
        if (!start) {
            Missing_ = "it was made to take a saved state, and none was put back";
            return;
        }
        std::vector<std::uint8_t> lattice;
        if (IsGivenStart(Start_)) {
            if (given.is_none())
                throw ValueError("init " + init + " needs its strategies");
            const std::string bytes = py::bytes(given);
            if (bytes.size() != static_cast<std::size_t>(side) * static_cast<std::size_t>(side))
                throw ValueError("init needs " + std::to_string(side) + " x " + std::to_string(side) + " strategies");
            lattice.assign(bytes.begin(), bytes.end());
            for (const std::uint8_t site : lattice)
                if (site > 1)
                    throw ValueError("init holds strategies other than 0 and 1");
        }
        py::gil_scoped_release release;
        Job_->Start(lattice.empty() ? nullptr : lattice.data());
    }

    // Goes on to sweep `last`, collecting the rows due into a new part;
    // returns how it ended, "reached", "until" or "stopped" (by `stop`, or by
    // a callback's or a signal handler's error, which is then raised), and
    // the part's index. `on_row` is called with each row as a dict, `prefix`
    // followed by the row's columns; `tick` with the sweep reached, about ten
    // times a second. With `frames`, the snapshots due by `frame_every` are
    // written into that folder as the command's --frames writes them, their
    // sweeps with `frame_digits` digits.
    py::tuple Run(int last, std::optional<std::string> every, std::optional<std::string> until, bool clusters,
                  std::optional<StopFlag*> stop, py::object onRow, py::dict prefix, py::object tick,
                  std::optional<std::string> frames, std::optional<std::string> frameEvery, int frameDigits)
    {
        RowPlan plan;
        plan.rows = every ? ParseScheduleValue("every", *every) : Never;
        plan.frames = frames ? ParseScheduleValue("frame_every", frameEvery.value_or("1")) : Never;
        plan.until = until ? ParseUntil("until", *until) : Until{};
        if (Running_.exchange(true))
            throw std::runtime_error("this simulation is running already; a second run of it must wait for the "
                                     "first to return");
        struct Finished {
            std::atomic<bool>& running;
            ~Finished() { running = false; }
        } finished{Running_};
        RequireState();
        Boundary control(*this, stop.value_or(nullptr), std::move(onRow), std::move(prefix), clusters,
                         std::move(tick));
        Job::End end;
        std::size_t part = 0;
        std::string frameFailed;
        int frameError = 0;
        {
            py::gil_scoped_release release;
            std::unique_lock lock(Lock_.Mutex());
            control.Hold(lock);
            Parts_.push_back(Part{clusters, {}});
            part = Parts_.size() - 1;
            PartSink sink(*this, part, clusters, frames ? *frames : std::string(), frameDigits);
            control.Watch(sink);
            end = Job_->Advance(std::max(last, Job_->Sweep()), plan, sink, control);
            control.HandOut();
            frameFailed = sink.FrameFailed;
            frameError = sink.FrameError;
        }
        if (control.Error)
            std::rethrow_exception(control.Error);
        if (!frameFailed.empty()) {
            errno = frameError;
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, frameFailed.c_str());
            throw py::error_already_set();
        }
        const char* how = end == Job::End::Reached ? "reached" : end == Job::End::Until ? "until" : "stopped";
        return py::make_tuple(how, part);
    }

    // The parts from index `first` on, each as columns.
    py::list Parts(std::size_t first)
    {
        std::vector<Part> parts;
        {
            py::gil_scoped_release release;
            StateLock::Reader reading(Lock_);
            if (first < Parts_.size())
                parts.assign(Parts_.begin() + static_cast<std::ptrdiff_t>(first), Parts_.end());
        }
        py::list columns;
        for (const Part& part : parts)
            columns.append(Columns(part));
        return columns;
    }

    py::dict Row(bool clusters)
    {
        std::vector<std::uint8_t> lattice(Sites());
        int sweep = 0;
        Part part{clusters, {}};
        {
            py::gil_scoped_release release;
            {
                StateLock::Reader reading(Lock_);
                RequireStateHeld();
                Job_->CopyLattice(lattice.data());
                sweep = Job_->Sweep();
            }
            ClusterCounter counter;
            if (clusters)
                counter.Size(Setup_.side);
            part.rows.push_back(ObserveRow(lattice.data(), Setup_, sweep, clusters ? &counter : nullptr));
        }
        return Columns(part);
    }

    py::array_t<std::uint8_t> Lattice()
    {
        const auto side = static_cast<py::ssize_t>(Setup_.side);
        py::array_t<std::uint8_t> lattice({side, side});
        std::uint8_t* data = lattice.mutable_data();
        {
            py::gil_scoped_release release;
            StateLock::Reader reading(Lock_);
            RequireStateHeld();
            Job_->CopyLattice(data);
        }
        lattice.attr("flags").attr("writeable") = false;
        return lattice;
    }

    // The row given last, as columns, or None before the first.
    py::object LastRow()
    {
        Part part;
        {
            py::gil_scoped_release release;
            StateLock::Reader reading(Lock_);
            for (auto at = Parts_.rbegin(); at != Parts_.rend(); ++at)
                if (!at->rows.empty()) {
                    part.clusters = at->clusters;
                    part.rows.push_back(at->rows.back());
                    break;
                }
        }
        if (part.rows.empty())
            return py::none();
        return Columns(part);
    }

    // The lattice drawn for showing, each site `scale` pixels across (at
    // ShownSizeOf when `scale` is 0), as grey pixels indexed [row, column];
    // with `png`, as the bytes of a PNG picture instead.
    py::object Shown(int scale, bool png)
    {
        if (scale < 0 || scale > MostShownWidth / Setup_.side)
            throw ValueError("scale must be from 1 to " + std::to_string(MostShownWidth / Setup_.side) +
                             " for L " + std::to_string(Setup_.side) + ", not " + std::to_string(scale));
        const ShownSize size = scale > 0 ? ShownSize{scale, 1} : ShownSizeOf(Setup_.side);
        const int width = ShownWidth(Setup_.side, size);
        const auto w = static_cast<py::ssize_t>(width);
        py::array_t<std::uint8_t> pixels({w, w});
        std::uint8_t* data = pixels.mutable_data();
        std::vector<std::uint8_t> bytes;
        std::string error;
        bool encoded = true;
        {
            py::gil_scoped_release release;
            std::vector<std::uint8_t> lattice(Sites());
            {
                StateLock::Reader reading(Lock_);
                RequireStateHeld();
                Job_->CopyLattice(lattice.data());
            }
            DrawLattice(lattice.data(), Setup_.side, size, data);
            if (png)
                encoded = EncodeGreyPng(data, width, size.reduction == 1, bytes, error);
        }
        if (!encoded)
            throw std::runtime_error(error);
        if (png)
            return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return pixels;
    }

    py::bytes Picture()
    {
        std::vector<std::uint8_t> png;
        std::string error;
        bool encoded = false;
        {
            py::gil_scoped_release release;
            std::vector<std::uint8_t> lattice(Sites());
            {
                StateLock::Reader reading(Lock_);
                RequireStateHeld();
                Job_->CopyLattice(lattice.data());
            }
            encoded = EncodeLatticePng(lattice.data(), Setup_.side, png, error);
        }
        if (!encoded)
            throw std::runtime_error(error);
        return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
    }

    // Everything a copy needs, taken at one sweep boundary: the saved state,
    // the parts and whether the rows of the sweep it stands at were given.
    py::tuple Snapshot()
    {
        std::vector<std::uint8_t> state;
        std::vector<Part> parts;
        bool rowsGiven = false;
        {
            py::gil_scoped_release release;
            StateLock::Reader reading(Lock_);
            RequireStateHeld();
            state = Job_->State();
            parts = Parts_;
            rowsGiven = Job_->RowsGiven();
        }
        py::list columns;
        for (const Part& part : parts)
            columns.append(Columns(part));
        return py::make_tuple(py::bytes(reinterpret_cast<const char*>(state.data()), state.size()), columns,
                              rowsGiven);
    }

    // Puts back a snapshot's state and parts; ValueError naming what is wrong
    // with them, the job unchanged.
    void Restore(const py::bytes& data, bool rowsGiven, const py::list& columns)
    {
        if (Running_)
            throw std::runtime_error("this simulation is running; its state cannot be replaced meanwhile");
        std::vector<Part> parts;
        for (const py::handle part : columns)
            parts.push_back(PartOf(py::reinterpret_borrow<py::dict>(part)));
        const std::string state = data;
        std::string problem;
        {
            py::gil_scoped_release release;
            StateLock::Reader reading(Lock_);
            problem = Job_->Restore(reinterpret_cast<const std::uint8_t*>(state.data()), state.size(), rowsGiven);
            if (problem.empty()) {
                Parts_ = std::move(parts);
                Missing_.clear();
            }
        }
        if (!problem.empty()) {
            if (!Job_->Started())
                Missing_ = "putting back its saved state was refused: " + problem;
            throw ValueError("the saved state cannot be restored: " + problem);
        }
    }

    int Sweep()
    {
        py::gil_scoped_release release;
        StateLock::Reader reading(Lock_);
        RequireStateHeld();
        return Job_->Sweep();
    }

    bool Running() const { return Running_; }

private:
    // Rows worked out as they fall due, into a part of the job's, and
    // snapshots written, while the run holds the state lock. A snapshot that
    // cannot be written is kept as its path and errno, and no other is
    // written after it.
    class PartSink : public JobSink {
    public:
        PartSink(PyJob& job, std::size_t part, bool clusters, std::string frames, int frameDigits)
            : Job_(job), Part_(part), Clusters_(clusters), Frames_(std::move(frames)), FrameDigits_(frameDigits),
              Strategies_(job.Sites())
        {
            if (clusters)
                Counter_.Size(job.Setup_.side);
        }

        void Due(int sweep, bool row, bool frame, const ::Lattice& lattice) override
        {
            CopyStrategies(lattice, Strategies_.data());
            if (row)
                Job_.Parts_[Part_].rows.push_back(
                    ObserveRow(Strategies_.data(), Job_.Setup_, sweep, Clusters_ ? &Counter_ : nullptr));
            if (frame && !Frames_.empty() && FrameFailed.empty())
                WriteFrame(sweep);
        }

        std::vector<RowValues>& Rows() { return Job_.Parts_[Part_].rows; }

        std::string FrameFailed;  // the path of the snapshot that could not be written
        int FrameError = 0;

    private:
        void WriteFrame(int sweep)
        {
            const std::string path = Frames_ + "/" + FrameName(sweep, FrameDigits_);
            FrameFile file;
            std::string error;
            if (file.Open(path) && EncodeLatticePng(Strategies_.data(), Job_.Setup_.side, file, error) &&
                file.Commit())
                return;
            FrameFailed = path;
            FrameError = file.Error() != 0 ? file.Error() : EIO;  // EIO where libpng failed
        }

        PyJob& Job_;
        std::size_t Part_;
        bool Clusters_;
        std::string Frames_;
        int FrameDigits_;
        ClusterCounter Counter_;
        std::vector<std::uint8_t> Strategies_;
    };

    // The run's say at each sweep boundary: it lets waiting readers in, ends
    // the run when `stop` is set or a snapshot could not be written, hands
    // each row made to `on_row`, and about ten times a second runs Python's
    // signal handlers (Ctrl-C) and `tick`. Each call into Python lets the
    // state go and takes the GIL for the call only; an error raised there
    // stops the run and is kept for the caller.
    class Boundary : public JobControl {
    public:
        static constexpr auto CheckInterval = std::chrono::milliseconds(100);

        // Made with the GIL held.
        Boundary(PyJob& job, StopFlag* stop, py::object onRow, py::dict prefix, bool clusters, py::object tick)
            : Job_(job), Stop_(stop), OnRow_(std::move(onRow)), Rows_(std::move(prefix), clusters),
              Tick_(std::move(tick))
        {
        }
        void Hold(std::unique_lock<std::mutex>& held) { Held_ = &held; }
        void Watch(PartSink& sink)
        {
            Sink_ = &sink;
            HandedOut_ = sink.Rows().size();
        }

        bool BeforeRows(int sweep) override
        {
            Job_.Lock_.LetReadersIn(*Held_);
            if (Stop_ != nullptr && Stop_->IsSet())
                return false;
            const auto now = std::chrono::steady_clock::now();
            if (now < Next_)
                return true;
            Next_ = now + CheckInterval;
            return CallPython([&] {
                if (PyErr_CheckSignals() != 0)
                    throw py::error_already_set();
                if (!Tick_.is_none())
                    Tick_(sweep);
            });
        }

        bool AfterRows(int) override
        {
            HandOut();
            return Error == nullptr && Sink_->FrameFailed.empty();
        }

        // Hands the rows made since the last call to `on_row`, with the
        // state lock held on entry and on return.
        void HandOut()
        {
            std::vector<RowValues>& rows = Sink_->Rows();
            if (OnRow_.is_none() || Error != nullptr || HandedOut_ == rows.size())
                return;
            std::vector<RowValues> made(rows.begin() + static_cast<std::ptrdiff_t>(HandedOut_), rows.end());
            HandedOut_ = rows.size();
            CallPython([&] {
                for (const RowValues& row : made)
                    OnRow_(Rows_.Of(row));
            });
        }

        std::exception_ptr Error;

    private:
        // Runs `call` with the state let go and the GIL held; false when it
        // raised, the error kept.
        template <class Call>
        bool CallPython(Call&& call)
        {
            Held_->unlock();
            {
                py::gil_scoped_acquire gil;
                try {
                    call();
                } catch (...) {
                    Error = std::current_exception();
                }
            }
            Held_->lock();
            return Error == nullptr;
        }

        PyJob& Job_;
        StopFlag* Stop_;
        py::object OnRow_;
        RowDicts Rows_;
        py::object Tick_;
        PartSink* Sink_ = nullptr;
        std::size_t HandedOut_ = 0;
        std::unique_lock<std::mutex>* Held_ = nullptr;
        std::chrono::steady_clock::time_point Next_ = std::chrono::steady_clock::now() + CheckInterval;
    };

    std::size_t Sites() const { return static_cast<std::size_t>(Setup_.side) * static_cast<std::size_t>(Setup_.side); }

    // Refuses calls on a job that holds no state, naming why.
    void RequireStateHeld() const
    {
        if (!Job_->Started())
            throw std::runtime_error("this simulation holds no state: " + Missing_);
    }
    void RequireState()
    {
        py::gil_scoped_release release;
        StateLock::Reader reading(Lock_);
        RequireStateHeld();
    }

    StartSetup Start_;
    JobSetup Setup_;
    std::unique_ptr<Job> Job_;
    std::string Missing_;  // why the job holds no state, while it holds none
    StateLock Lock_;       // over the job's state and Parts_
    std::vector<Part> Parts_;
    std::atomic<bool> Running_{false};
};

// The jobs of a scan in the command's order, from its axes: each a dict of
// its parameters and the index of its init item. `inits` holds the init
// list's items, each a string of the command's init list or None for an
// array start.
py::list JobList(const std::string& engine, const std::string& rule, const std::string& sides, const py::list& inits,
                 const std::string& seeds, const std::string& ks, const std::string& ts, const std::string& ss)
{
    JobAxes axes;
    axes.engines = ParseEngines("engine", engine);
    axes.rules = ParseRules("rule", rule);
    axes.sides = ParseSides("L", sides);
    std::vector<std::size_t> item;  // the init item each start comes from
    for (std::size_t i = 0; i < inits.size(); ++i) {
        if (inits[i].is_none()) {
            StartSetup array;
            array.kind = StartSetup::Array;
            array.text = "array";
            axes.starts.push_back(array);
            item.push_back(i);
            continue;
        }
        for (StartSetup& start : ParseStarts("init", inits[i].cast<std::string>())) {
            for (const StartSetup& earlier : axes.starts)
                if (earlier.kind != StartSetup::Array && earlier.text == start.text)
                    throw ValueError("init lists " + start.text + " more than once");
            axes.starts.push_back(start);
            item.push_back(i);
        }
    }
    if (axes.starts.empty())
        throw ValueError("init has no start");
    axes.seeds = ParseSeeds("seed", seeds);
    axes.ks = ParseReals("K", ks, true);
    axes.ts = ParseReals("T", ts, false);
    axes.ss = ParseReals("S", ss, false);
    CheckJobCount({axes.engines.size(), axes.rules.size(), axes.sides.size(), axes.starts.size(), axes.ks.size(), axes.ts.size(),
                   axes.ss.size(), axes.seeds.size()});
    py::list jobs;
    for (std::size_t index = 0; index < JobCount(axes); ++index) {
        const JobSetup job = JobAt(axes, index);
        py::dict entry;
        entry["engine"] = EngineName(job.engine);
        entry["rule"] = RuleName(job.rule);
        entry["L"] = job.side;
        entry["init"] = job.start->text;
        entry["kind"] = StartKindName(job.start->kind);
        entry["item"] = item[static_cast<std::size_t>(job.start - axes.starts.data())];
        entry["seed"] = job.parameters.Seed;
        entry["K"] = job.parameters.K;
        entry["T"] = job.parameters.T;
        entry["S"] = job.parameters.S;
        jobs.append(entry);
    }
    return jobs;
}

}  // namespace

PYBIND11_MODULE(_coordgame, module)
{
    module.doc() = "The compiled part of coordgame: the study library's values, pictures and jobs.";
    if (std::string unusable; !ChooseSweepPathFromEnvironment(unusable))
        throw py::value_error(unusable);
    module.attr("version") = CoordgameVersion;
    module.attr("sweep_path") = SweepPathName(ActiveSweepPath);
    module.attr("lowest_side") = LowestSide;
    module.attr("highest_side") = HighestSide;
    module.attr("max_jobs") = MaxJobs;
    module.attr("max_workers") = MaxWorkers;
    module.attr("last_sweep") = LastSweep;
    module.attr("most_shown_width") = MostShownWidth;

    module.def("parse_engines", [](const std::string& name, const std::string& text) {
        std::vector<std::string> names;
        for (const EngineKind engine : ParseEngines(name, text))
            names.push_back(EngineName(engine));
        return names;
    });
    module.def("parse_rules", [](const std::string& name, const std::string& text) {
        std::vector<std::string> names;
        for (const RuleKind rule : ParseRules(name, text))
            names.push_back(RuleName(rule));
        return names;
    });
    module.def("parse_sides", &ParseSides);
    module.def("parse_seeds", &ParseSeeds);
    module.def("parse_reals", &ParseReals);
    module.def("parse_starts", [](const std::string& name, const std::string& text) {
        std::vector<std::pair<std::string, std::string>> items;
        for (const StartSetup& start : ParseStarts(name, text))
            items.emplace_back(start.text, StartKindName(start.kind));
        return items;
    });
    module.def("parse_count", &ParseCount);
    module.def("parse_schedule", [](const std::string& name, const std::string& text) {
        return DescribeSchedule(ParseScheduleValue(name, text));
    });
    module.def("parse_until", [](const std::string& name, const std::string& text) {
        return DescribeUntil(ParseUntil(name, text));
    });
    module.def("default_every", [](int sweeps) { return DescribeSchedule(DefaultRowSchedule(sweeps)); },
               "The row schedule of a run of `sweeps` sweeps when none is given: the last sweep only.");
    module.def("job_list", &JobList);
    module.def("frame_digits", &FrameDigits, "The digits of a snapshot's sweep in a job of `sweeps` sweeps.");
    module.def("shown_size", [](int side) {
        const ShownSize size = ShownSizeOf(side);
        return py::make_tuple(size.scale, size.reduction);
    }, "The whole factor a lattice of side `side` is scaled up by, and the one it is reduced by, to be shown.");
    module.def("format_number", &FormatNumber);
    module.def("print_as_integers", [](const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
        // Whether every value's shortest form is a whole number in digits,
        // as a CSV reader takes it for an integer.
        for (py::ssize_t i = 0; i < values.size(); ++i) {
            const std::string text = FormatNumber(values.data()[i]);
            if (text.find_first_not_of("-0123456789") != std::string::npos)
                return false;
        }
        return true;
    });
    module.def("table_columns", &TableColumns);
    module.def("decode_picture", [](const std::string& name, const std::string& path, const py::bytes& data,
                                    int side) {
        const std::string bytes = data;
        py::array_t<std::uint8_t> lattice({static_cast<py::ssize_t>(side), static_cast<py::ssize_t>(side)});
        PngBytes source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        PngProblem problem;
        if (!DecodeLatticePng(source, side, lattice.mutable_data(), problem))
            throw ValueError(name + ": " + DescribePngProblem(problem, path, side));
        return lattice;
    });

    py::class_<StopFlag>(module, "Stop")
        .def(py::init<>())
        .def("set", &StopFlag::Set)
        .def("is_set", &StopFlag::IsSet);

    py::class_<PyJob>(module, "Job")
        .def(py::init<int, std::int32_t, double, double, double, const std::string&, py::object, bool,
                      const std::string&, const std::string&>(),
             py::arg("L"), py::arg("seed"), py::arg("K"), py::arg("T"), py::arg("S"), py::arg("init"),
             py::arg("given"), py::arg("start"), py::arg("engine"), py::arg("rule") = "glauber")
        .def("run", &PyJob::Run, py::arg("last"), py::arg("every"), py::arg("until"), py::arg("clusters"),
             py::arg("stop") = py::none(), py::arg("on_row") = py::none(), py::arg("prefix") = py::dict(),
             py::arg("tick") = py::none(), py::arg("frames") = py::none(), py::arg("frame_every") = py::none(),
             py::arg("frame_digits") = 6)
        .def("last_row", &PyJob::LastRow)
        .def("shown", &PyJob::Shown, py::arg("scale"), py::arg("png"))
        .def("parts", &PyJob::Parts)
        .def("row", &PyJob::Row)
        .def("lattice", &PyJob::Lattice)
        .def("picture", &PyJob::Picture)
        .def("snapshot", &PyJob::Snapshot)
        .def("restore", &PyJob::Restore)
        .def_property_readonly("sweep", &PyJob::Sweep)
        .def_property_readonly("running", &PyJob::Running);
}
