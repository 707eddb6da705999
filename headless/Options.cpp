#include "Options.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "JobList.h"
#include "Ranges.h"

namespace {

[[noreturn]] void Fail(std::string message) { throw UsageError{std::move(message)}; }

std::string Quoted(std::string_view text)
{
    std::string quoted(1, '\'');
    quoted.append(text).push_back('\'');
    return quoted;
}

long long ParseInteger(std::string_view option, std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::invalid_argument || end != text.data() + text.size() || text.empty())
        Fail(std::string(option) + " needs a whole number, not " + Quoted(text));
    if (error == std::errc::result_out_of_range)
        Fail(std::string(option) + " " + std::string(text) + " is out of range");
    return value;
}

int ParseCount(std::string_view option, std::string_view text, long long lowest, long long highest)
{
    const long long value = ParseInteger(option, text);
    if (value < lowest || value > highest) {
        const std::string range = highest == INT32_MAX
                                      ? " at least " + std::to_string(lowest)
                                      : " from " + std::to_string(lowest) + " to " + std::to_string(highest);
        Fail(std::string(option) + " must be" + range + ", not " + std::string(text));
    }
    return static_cast<int>(value);
}

std::vector<std::string_view> SplitList(std::string_view option, std::string_view text)
{
    std::vector<std::string_view> items;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma - start);
        if (item.empty())
            Fail(std::string(option) + " has an empty item in the list " + Quoted(text));
        items.push_back(item);
        if (comma == std::string_view::npos)
            return items;
        start = comma + 1;
    }
}

double ParseReal(std::string_view option, std::string_view text)
{
    std::string_view digits = text;
    if (digits.starts_with('+') && !digits.starts_with("+-"))  // one sign at most
        digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::invalid_argument || end != digits.data() + digits.size() || digits.empty())
        Fail(std::string(option) + " needs a number, not " + Quoted(text));
    if (error == std::errc::result_out_of_range || !std::isfinite(value))
        Fail(std::string(option) + " must be a finite number, not " + std::string(text));
    return value;
}

template <class T>
void RefuseRepeats(std::string_view option, std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    const auto repeat = std::adjacent_find(values.begin(), values.end());
    if (repeat != values.end())
        Fail(std::string(option) + " lists " + FormatNumber(static_cast<double>(*repeat)) + " more than once");
}

std::vector<double> ParseReals(std::string_view option, std::string_view text, bool positive)
{
    std::vector<double> values;
    for (const std::string_view item : SplitList(option, text)) {
        if (IsRange(item)) {
            std::string error;
            const std::size_t first = values.size();
            if (!ExpandRange(item, MaxJobs - values.size(), values, error))
                Fail(std::string(option) + " " + std::string(item) + " " + error);
            for (std::size_t i = first; i < values.size(); ++i)
                if (positive && !(values[i] > 0.0))
                    Fail(std::string(option) + " must be greater than 0, not " + FormatNumber(values[i]) +
                         " (in " + std::string(item) + ")");
            continue;
        }
        const double value = ParseReal(option, item);
        if (positive && !(value > 0.0))
            Fail(std::string(option) + " must be greater than 0, not " + std::string(item));
        if (values.size() == MaxJobs)
            Fail(std::string(option) + " lists more than " + std::to_string(MaxJobs) + " values");
        values.push_back(value);
    }
    RefuseRepeats(option, values);
    return values;
}

constexpr long long LowestSeed = 1;
constexpr long long HighestSeed = 2147483646;

// Seeds and seed ranges; ranges are counted before any is written out, so
// that a huge range is refused without being expanded.
std::vector<std::int32_t> ParseSeeds(std::string_view option, std::string_view text)
{
    struct Span {
        long long first, last;
    };
    std::vector<Span> spans;
    std::size_t count = 0;
    for (const std::string_view item : SplitList(option, text)) {
        const std::size_t dash = item.find('-', 1);
        const std::string_view from = item.substr(0, dash);
        const std::string_view to = dash == std::string_view::npos ? from : item.substr(dash + 1);
        const Span span{ParseInteger(option, from), ParseInteger(option, to)};
        for (const long long seed : {span.first, span.last})
            if (seed < LowestSeed || seed > HighestSeed)
                Fail(std::string(option) + " must be from 1 to 2147483646, not " + std::to_string(seed));
        if (span.last < span.first)
            Fail(std::string(option) + " range " + std::string(item) + " is empty");
        count += static_cast<std::size_t>(span.last - span.first + 1);
        if (count > MaxJobs)
            Fail(std::string(option) + " lists more than " + std::to_string(MaxJobs) + " seeds");
        spans.push_back(span);
    }
    std::vector<std::int32_t> seeds;
    for (const Span& span : spans)
        for (long long seed = span.first; seed <= span.last; ++seed)
            seeds.push_back(static_cast<std::int32_t>(seed));
    RefuseRepeats(option, seeds);
    return seeds;
}

void ParseShard(std::string_view text, Options& options)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        Fail("--shard needs I/N, not " + Quoted(text));
    const long long index = ParseInteger("--shard", text.substr(0, slash));
    const long long count = ParseInteger("--shard", text.substr(slash + 1));
    if (count < 1 || index < 0 || index >= count)
        Fail("--shard I/N needs N >= 1 and 0 <= I < N, not " + std::string(text));
    options.shardIndex = static_cast<std::size_t>(index);
    options.shardCount = static_cast<std::size_t>(count);
}

bool EndsWithPng(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png";
}

std::vector<int> ParseSides(std::string_view option, std::string_view text)
{
    std::vector<int> sides;
    for (const std::string_view item : SplitList(option, text))
        sides.push_back(ParseCount(option, item, LowestSide, HighestSide));
    RefuseRepeats(option, sides);
    return sides;
}

// Each item, and each density of a range of densities, is a start of its
// own; a density from a range is named by its shortest form.
std::vector<StartSpec> ParseStarts(std::string_view option, std::string_view text)
{
    constexpr std::string_view Density = "density:";
    std::vector<StartSpec> starts;
    const auto add = [&](const StartSpec& start) {
        for (const StartSpec& earlier : starts)
            if (earlier.text == start.text)
                Fail(std::string(option) + " lists " + start.text + " more than once");
        if (starts.size() == MaxJobs)
            Fail(std::string(option) + " lists more than " + std::to_string(MaxJobs) + " starts");
        starts.push_back(start);
    };
    for (const std::string_view item : SplitList(option, text)) {
        if (!item.starts_with(Density) || !IsRange(item.substr(Density.size()))) {
            add(ParseStart(item));
            continue;
        }
        std::vector<double> densities;
        std::string error;
        if (!ExpandRange(item.substr(Density.size()), MaxJobs - starts.size(), densities, error))
            Fail(std::string(option) + " " + std::string(item) + " " + error);
        for (const double density : densities)
            add(ParseStart(std::string(Density) + FormatNumber(density)));
    }
    return starts;
}

Schedule ParseScheduleOption(std::string_view option, std::string_view text)
{
    Schedule schedule;
    if (!ParseSchedule(std::string(text), schedule))
        Fail(std::string(option) + " needs K or log:N, whole numbers from 1 to 2147483647, not " + Quoted(text));
    return schedule;
}

Until ParseUntil(std::string_view text)
{
    Until until;
    if (text == "consensus") {
        until.kind = Until::Consensus;
        return until;
    }
    if (!text.starts_with("majority:"))
        Fail("--until needs consensus or majority:F, not " + Quoted(text));
    until.kind = Until::Majority;
    until.fraction = ParseReal("--until", text.substr(9));
    if (!(until.fraction > 0.5 && until.fraction <= 1.0))
        Fail("--until majority:F needs 0.5 < F <= 1, not " + std::string(text));
    return until;
}

constexpr std::string_view ValueOptions[] = {"--sweeps", "--every",  "--image", "--frames",
                                             "--frame-every", "--output", "--jobs", "--shard",
                                             "--seed", "--K", "--T", "--S", "--L", "--init",
                                             "--until", "--metadata", "--checkpoint-every"};
constexpr std::string_view FlagOptions[] = {"--clusters", "--resume"};

}  // namespace

// Accepts "--name value" and "--name=value"; each option at most once.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    options.command.assign(argv, argv + argc);
    std::vector<std::string_view> given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            return options;
        }
        if (name == "--version") {
            options.version = true;
            return options;
        }
        const bool flag = std::find(std::begin(FlagOptions), std::end(FlagOptions), name) != std::end(FlagOptions);
        if (!flag && std::find(std::begin(ValueOptions), std::end(ValueOptions), name) == std::end(ValueOptions))
            Fail((arg.starts_with("-") ? "unknown option " : "unexpected argument ") + Quoted(arg));
        if (std::find(given.begin(), given.end(), name) != given.end())
            Fail(std::string(name) + " given twice");
        given.push_back(name);
        if (flag) {
            if (hasValue)
                Fail(std::string(name) + " takes no value");
            if (name == "--clusters")
                options.clusters = true;
            else
                options.resume = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 == argc)
                Fail(std::string(name) + " needs a value");
            value = argv[++i];
        }
        if (name == "--sweeps")
            options.sweeps = ParseCount(name, value, 0, INT32_MAX);
        else if (name == "--every")
            options.every = ParseScheduleOption(name, value);
        else if (name == "--frame-every")
            options.frameEvery = ParseScheduleOption(name, value);
        else if (name == "--until")
            options.until = ParseUntil(value);
        else if (name == "--checkpoint-every")
            options.checkpointEvery = ParseCount(name, value, 1, INT32_MAX);
        else if (name == "--jobs")
            options.jobs = ParseCount(name, value, 1, MaxWorkers);
        else if (name == "--shard")
            ParseShard(value, options);
        else if (name == "--L")
            options.sides = ParseSides(name, value);
        else if (name == "--init")
            options.starts = ParseStarts(name, value);
        else if (name == "--seed")
            options.seeds = ParseSeeds(name, value);
        else if (name == "--K")
            options.ks = ParseReals(name, value, true);
        else if (name == "--T")
            options.ts = ParseReals(name, value, false);
        else if (name == "--S")
            options.ss = ParseReals(name, value, false);
        else if (value.empty())
            Fail(std::string(name) + " needs a file name");
        else if (name == "--image")
            options.image = value;
        else if (name == "--frames")
            options.frames = value;
        else if (name == "--metadata")
            options.metadata = value;
        else
            options.output = value;
    }
    const auto wasGiven = [&given](std::string_view name) {
        return std::find(given.begin(), given.end(), name) != given.end();
    };
    const bool everyGiven = wasGiven("--every");
    const bool frameEveryGiven = wasGiven("--frame-every");
    if (options.sweeps < 0)
        Fail("--sweeps N is required");
    if (!everyGiven)
        options.every = Schedule{Schedule::Every, options.sweeps > 0 ? options.sweeps : 1};
    if (frameEveryGiven && options.frames.empty())
        Fail("--frame-every needs --frames DIR");
    if (!frameEveryGiven)
        options.frameEvery = options.every;
    if (options.checkpointEvery != 0 && options.output.empty())
        Fail("--checkpoint-every needs --output FILE");
    if (options.resume && options.checkpointEvery == 0)
        Fail("--resume needs --checkpoint-every K");
    if (!options.image.empty() && !EndsWithPng(options.image))
        Fail("--image needs a file name ending in .png, not " + Quoted(options.image));
    if (options.sides.empty())
        options.sides = {WindowLatticeSize};
    if (options.starts.empty())
        options.starts = {StartSpec{}};
    if (options.seeds.empty())
        options.seeds = {DefaultParameters.Seed};
    if (options.ks.empty())
        options.ks = {DefaultParameters.K};
    if (options.ts.empty())
        options.ts = {DefaultParameters.T};
    if (options.ss.empty())
        options.ss = {DefaultParameters.S};
    // The product is counted list by list, so that it is refused before it
    // could overflow.
    std::size_t jobs = 1;
    for (const std::size_t length : {options.sides.size(), options.starts.size(), options.ks.size(),
                                     options.ts.size(), options.ss.size(), options.seeds.size()}) {
        if (length > MaxJobs || jobs * length > MaxJobs)
            Fail("the scan has more than " + std::to_string(MaxJobs) + " jobs");
        jobs *= length;
    }
    if (options.jobs == 0)
        options.jobs = AvailableProcessors();
    return options;
}

std::string FormatNumber(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

int AvailableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::clamp(CPU_COUNT(&set), 1, MaxWorkers);
}
