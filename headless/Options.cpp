/*
 * Turns the command line into checked Options, throwing UsageError through Fail on the first
 * fault. Each argument is looked up in the flag and value tables, refused if repeated, and
 * converted by the parser for its kind. Rules that join several options are checked only after the
 * loop, because they need every value seen. AvailableProcessors supplies the worker count when
 * --jobs is not given.
 */
#include "Options.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

[[noreturn]] void Fail(std::string message) { throw UsageError{std::move(message)}; }

// Splits at the first slash, so "2/5" gives index 2 of 5. "5/5" and "0/0" are refused, and in
// "1/2/3" the part "2/3" is left for ParseInteger to judge.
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

// Compares the last four characters without regard to case, so "OUT.PNG" passes and so does ".png"
// alone.
bool EndsWithPng(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png";
}

// Any name in neither table is refused; a name here always takes a value.
constexpr std::string_view ValueOptions[] = {"--sweeps", "--every",  "--image", "--frames",
                                             "--frame-every", "--output", "--jobs", "--shard",
                                             "--seed", "--K", "--T", "--S", "--L", "--init", "--engine", "--rule",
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
        // Only arguments starting with "--" split at '=', so "--K=1" names "--K" with value "1".
        // "--image=" gives an empty value, which later fails as needing a file name.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // Returns at once, leaving later arguments and required options unchecked.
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
        // Duplicates are found by name, so "--K 1 --K=2" is refused.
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
            // The next argument is taken even if it starts with "--", so "--output --K" writes to
            // a file named "--K".
            value = argv[++i];
        }
        if (name == "--sweeps")
            options.sweeps = ParseCount(name, value, 0, INT32_MAX);
        else if (name == "--every")
            options.every = ParseScheduleValue(name, value);
        else if (name == "--frame-every")
            options.frameEvery = ParseScheduleValue(name, value);
        else if (name == "--until")
            options.until = ParseUntil(name, value);
        else if (name == "--checkpoint-every")
            options.checkpointEvery = ParseCount(name, value, 1, INT32_MAX);
        else if (name == "--jobs")
            options.jobs = ParseCount(name, value, 1, MaxWorkers);
        else if (name == "--shard")
            ParseShard(value, options);
        else if (name == "--engine")
            options.engines = ParseEngines(name, value);
        else if (name == "--rule")
            options.rules = ParseRules(name, value);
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
    // The default of -1 means --sweeps was not given.
    if (options.sweeps < 0)
        Fail("--sweeps N is required");
    if (!everyGiven)
        options.every = DefaultRowSchedule(options.sweeps);
    if (frameEveryGiven && options.frames.empty())
        Fail("--frame-every needs --frames DIR");
    if (!frameEveryGiven)
        options.frameEvery = options.every;
    // Checkpoints record the rows file's length, so they need a named table, not standard output.
    if (options.checkpointEvery != 0 && options.output.empty())
        Fail("--checkpoint-every needs --output FILE");
    if (options.resume && options.checkpointEvery == 0)
        Fail("--resume needs --checkpoint-every K");
    if (!options.image.empty() && !EndsWithPng(options.image))
        Fail("--image needs a file name ending in .png, not " + Quoted(options.image));
    FillDefaultAxes(options);
    CheckJobCount({options.engines.size(), options.rules.size(), options.sides.size(), options.starts.size(), options.ks.size(),
                   options.ts.size(), options.ss.size(), options.seeds.size()});
    // Zero means --jobs was absent, because its parser allows no value below 1.
    if (options.jobs == 0)
        options.jobs = AvailableProcessors();
    return options;
}

int AvailableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the mask cannot be read, one worker is used; otherwise the count is clamped to between
    // 1 and MaxWorkers.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::clamp(CPU_COUNT(&set), 1, MaxWorkers);
}
