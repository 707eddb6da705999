// The compiled part of the Python package coordgame (_coordgame): the
// study library's values, pictures and jobs for the package's Python layer.
//
// The core is one simulation for the whole process. Every call that uses it
// (making a start, running, saving or restoring a state) holds CoreLock,
// taken with the GIL released, and leaves no job active when it returns, so
// that each job's state lives in the job between calls and jobs stepped in
// turn, from one thread or several, give the rows each gives alone. A job's
// own mutex, taken first, keeps two threads from using one job at once.
//
// Refused values raise ValueError with the study library's message, which
// names the keyword the value was given under.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

std::mutex CoreLock;

// A schedule that falls due at sweep 0 and never again within a job.
constexpr Schedule Never{Schedule::Every, 2147483647};

const char* StartKindName(StartSpec::Kind kind)
{
    switch (kind) {
    case StartSpec::Random:
        return "random";
    case StartSpec::Density:
        return "density";
    case StartSpec::Droplet:
        return "droplet";
    case StartSpec::Stripe:
        return "stripe";
    case StartSpec::Picture:
        return "picture";
    case StartSpec::Array:
        return "array";
    }
    return "";
}

// Looks for Ctrl-C (any signal whose Python handler raises) between sweeps,
// at most every CheckInterval, with the GIL taken for the moment; the error
// the handler raised stops the job and is kept for the caller.
class SignalCheck : public JobControl {
public:
    static constexpr auto CheckInterval = std::chrono::milliseconds(100);

    bool BeforeRows(int) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < Next_)
            return true;
        Next_ = now + CheckInterval;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0)
            return true;
        Error_ = std::make_unique<py::error_already_set>();
        return false;
    }

    std::unique_ptr<py::error_already_set> Error_;

private:
    std::chrono::steady_clock::time_point Next_ = std::chrono::steady_clock::now() + CheckInterval;
};

void Require(bool holds, const std::string& message)
{
    if (!holds)
        throw py::value_error(message);
}

class PyJob {
public:
    // A job of side `side` from its start, made here; `given` holds the
    // strategies of a picture or array start (side x side bytes, x outer).
    PyJob(int side, std::int32_t seed, double k, double t, double s, const std::string& init, py::object given,
          bool start, const std::string& engine)
    {
        Require(side >= LowestSide && side <= HighestSide,
                "L must be from " + std::to_string(LowestSide) + " to " + std::to_string(HighestSide) + ", not " +
                    std::to_string(side));
        Require(seed >= LowestSeed && seed <= HighestSeed,
                "seed must be from 1 to 2147483646, not " + std::to_string(seed));
        Require(std::isfinite(k) && k > 0.0, "K must be a finite number greater than 0, not " + FormatNumber(k));
        Require(std::isfinite(t), "T must be a finite number, not " + FormatNumber(t));
        Require(std::isfinite(s), "S must be a finite number, not " + FormatNumber(s));
        if (init == "array") {
            Start_.kind = StartSpec::Array;
            Start_.text = "array";
        } else {
            Start_ = ParseStart("init", init);
        }
        const std::vector<Engine> engines = ParseEngines("engine", engine);
        Require(engines.size() == 1, "engine takes one value here, not " + std::to_string(engines.size()));
        Spec_ = JobSpec{{seed, k, t, s}, side, &Start_, engines[0]};
        Job_ = std::make_unique<Job>(Spec_);
        if (!start)
            return;
        std::vector<std::uint8_t> lattice;
        if (IsGivenStart(Start_)) {
            Require(!given.is_none(), "init " + init + " needs its strategies");
            const std::string bytes = py::bytes(given);
            Require(bytes.size() == static_cast<std::size_t>(side) * static_cast<std::size_t>(side),
                    "init needs " + std::to_string(side) + " x " + std::to_string(side) + " strategies");
            lattice.assign(bytes.begin(), bytes.end());
            for (std::uint8_t& site : lattice)
                Require(site <= 1, "init holds strategies other than 0 and 1");
        }
        py::gil_scoped_release release;
        std::lock_guard core(CoreLock);
        Job_->Start(lattice.empty() ? nullptr : lattice.data());
        Job_->Deactivate();
    }

    // Goes on to sweep `last`, collecting the rows due; returns how it ended:
    // "reached", "until" or "stopped" (then the handler's error is raised,
    // the rows made so far kept for TakeRows).
    std::string Run(int last, std::optional<std::string> every, std::optional<std::string> until, bool clusters)
    {
        RowPlan plan;
        plan.rows = every ? ParseScheduleValue("every", *every) : Never;
        plan.frames = Never;
        plan.until = until ? ParseUntil("until", *until) : Until{};
        RowCollector rows(Spec_, clusters);
        SignalCheck check;
        Job::End end;
        {
            py::gil_scoped_release release;
            std::lock_guard own(Mutex_);
            {
                std::lock_guard core(CoreLock);
                end = Job_->Advance(std::max(last, Job_->Sweep()), plan, rows, check);
                Job_->Deactivate();
            }
            Pending_.insert(Pending_.end(), rows.rows.begin(), rows.rows.end());
        }
        if (check.Error_)
            throw std::move(*check.Error_);
        return end == Job::End::Reached ? "reached" : end == Job::End::Until ? "until" : "stopped";
    }

    // The rows collected since the last call, as columns.
    py::dict TakeRows()
    {
        std::vector<RowValues> rows;
        {
            py::gil_scoped_release release;
            std::lock_guard own(Mutex_);
            rows.swap(Pending_);
        }
        return Columns(rows);
    }

    py::dict Row(bool clusters)
    {
        std::vector<RowValues> rows(1);
        {
            py::gil_scoped_release release;
            std::lock_guard own(Mutex_);
            std::vector<std::uint8_t> lattice(Sites());
            Job_->CopyLattice(lattice.data());
            ClusterCounter counter;
            if (clusters)
                counter.Size(Spec_.side);
            rows[0] = ObserveRow(lattice.data(), Spec_, Job_->Sweep(), clusters ? &counter : nullptr);
        }
        return Columns(rows);
    }

    py::array_t<std::uint8_t> Lattice()
    {
        const auto side = static_cast<py::ssize_t>(Spec_.side);
        py::array_t<std::uint8_t> lattice({side, side});
        std::uint8_t* data = lattice.mutable_data();
        {
            py::gil_scoped_release release;
            std::lock_guard own(Mutex_);
            Job_->CopyLattice(data);
        }
        lattice.attr("flags").attr("writeable") = false;
        return lattice;
    }

    py::bytes Picture()
    {
        std::vector<std::uint8_t> png;
        std::string error;
        bool encoded = false;
        {
            py::gil_scoped_release release;
            std::lock_guard own(Mutex_);
            std::vector<std::uint8_t> lattice(Sites());
            Job_->CopyLattice(lattice.data());
            encoded = EncodeLatticePng(lattice.data(), Spec_.side, png, error);
        }
        if (!encoded)
            throw std::runtime_error(error);
        return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
    }

    py::bytes State()
    {
        std::vector<std::uint8_t> state;
        {
            py::gil_scoped_release release;
            std::lock_guard own(Mutex_);
            std::lock_guard core(CoreLock);
            state = Job_->State();
            Job_->Deactivate();
        }
        return py::bytes(reinterpret_cast<const char*>(state.data()), state.size());
    }

    void Restore(const py::bytes& data, bool rowsGiven)
    {
        const std::string state = data;
        bool restored = false;
        {
            py::gil_scoped_release release;
            std::lock_guard own(Mutex_);
            std::lock_guard core(CoreLock);
            restored = Job_->Restore(reinterpret_cast<const std::uint8_t*>(state.data()), state.size(), rowsGiven);
            if (restored)
                Job_->Deactivate();
        }
        Require(restored, "the saved state is damaged or not one of a simulation on this lattice");
    }

    int Sweep() const { return Job_->Sweep(); }
    bool RowsGiven() const { return Job_->RowsGiven(); }

private:
    std::size_t Sites() const { return static_cast<std::size_t>(Spec_.side) * static_cast<std::size_t>(Spec_.side); }

    // Rows as columns of numpy arrays, the hashes as 16 hexadecimal digits.
    static py::dict Columns(const std::vector<RowValues>& rows)
    {
        const auto n = static_cast<py::ssize_t>(rows.size());
        py::array_t<std::int64_t> sweep(n), ones(n), visible(n), interfaces(n), clusters(n), largest(n);
        py::array_t<double> payoff(n);
        py::list hashes;
        bool withClusters = false;
        for (py::ssize_t i = 0; i < n; ++i) {
            const RowValues& row = rows[static_cast<std::size_t>(i)];
            sweep.mutable_at(i) = row.sweep;
            ones.mutable_at(i) = row.summary.ones;
            visible.mutable_at(i) = row.summary.visibleOnes;
            interfaces.mutable_at(i) = row.summary.interfaces;
            payoff.mutable_at(i) = row.meanPayoff;
            clusters.mutable_at(i) = row.clusters.clusters;
            largest.mutable_at(i) = row.clusters.largest;
            withClusters = withClusters || row.hasClusters;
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
        if (withClusters) {
            columns["clusters"] = clusters;
            columns["largest_cluster"] = largest;
        }
        columns["fnv1a"] = hashes;
        return columns;
    }

    StartSpec Start_;
    JobSpec Spec_;
    std::unique_ptr<Job> Job_;
    std::mutex Mutex_;
    std::vector<RowValues> Pending_;
};

// Runs a study parser, turning its refusal into ValueError.
template <class Parse>
auto Parsed(Parse parse)
{
    try {
        return parse();
    } catch (const ValueError& error) {
        throw py::value_error(error.message);
    }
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

    module.def("parse_engines", [](const std::string& name, const std::string& text) {
        const std::vector<Engine> engines = Parsed([&] { return ParseEngines(name, text); });
        std::vector<std::string> names;
        for (const Engine engine : engines)
            names.push_back(EngineName(engine));
        return names;
    });
    module.def("parse_sides", [](const std::string& name, const std::string& text) {
        return Parsed([&] { return ParseSides(name, text); });
    });
    module.def("parse_seeds", [](const std::string& name, const std::string& text) {
        return Parsed([&] { return ParseSeeds(name, text); });
    });
    module.def("parse_reals", [](const std::string& name, const std::string& text, bool positive) {
        return Parsed([&] { return ParseReals(name, text, positive); });
    });
    module.def("parse_starts", [](const std::string& name, const std::string& text) {
        const std::vector<StartSpec> starts = Parsed([&] { return ParseStarts(name, text); });
        std::vector<std::pair<std::string, std::string>> items;
        for (const StartSpec& start : starts)
            items.emplace_back(start.text, StartKindName(start.kind));
        return items;
    });
    module.def("parse_count", [](const std::string& name, const std::string& text, long long lowest,
                                 long long highest) {
        return Parsed([&] { return ParseCount(name, text, lowest, highest); });
    });
    module.def("parse_schedule", [](const std::string& name, const std::string& text) {
        return Parsed([&] { return DescribeSchedule(ParseScheduleValue(name, text)); });
    });
    module.def("parse_until", [](const std::string& name, const std::string& text) {
        return Parsed([&] { return DescribeUntil(ParseUntil(name, text)); });
    });
    module.def("check_job_count", [](const std::vector<std::size_t>& lengths) {
        // The lengths of the seven axes, engine outermost.
        Require(lengths.size() == 7, "check_job_count takes the lengths of the seven axes");
        Parsed([&] {
            CheckJobCount({lengths[0], lengths[1], lengths[2], lengths[3], lengths[4], lengths[5], lengths[6]});
            return 0;
        });
    });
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
            throw py::value_error(name + ": " + DescribePngProblem(problem, path, side));
        return lattice;
    });

    py::class_<PyJob>(module, "Job")
        .def(py::init<int, std::int32_t, double, double, double, const std::string&, py::object, bool,
                      const std::string&>(),
             py::arg("L"), py::arg("seed"), py::arg("K"), py::arg("T"), py::arg("S"), py::arg("init"),
             py::arg("given"), py::arg("start"), py::arg("engine"))
        .def("run", &PyJob::Run)
        .def("take_rows", &PyJob::TakeRows)
        .def("row", &PyJob::Row)
        .def("lattice", &PyJob::Lattice)
        .def("picture", &PyJob::Picture)
        .def("state", &PyJob::State)
        .def("restore", &PyJob::Restore)
        .def_property_readonly("sweep", &PyJob::Sweep)
        .def_property_readonly("rows_given", &PyJob::RowsGiven);
}
