// The values a study is described by, parsed from text and checked: whole
// numbers in a range, lists of sides, starts, seeds and reals, and the
// schedules of rows and the condition that ends a job.
//
// A list is one value or several separated by commas; seeds may also be
// ranges such as 1-20, and the reals (K, T, S and the densities of starts)
// ranges FIRST:STEP:LAST and FIRST:*RATIO:LAST (Ranges.h). A value that
// cannot be taken throws ValueError with a one-line message that starts
// with the name the value was given under: "--K" on the command line, "K"
// as a keyword elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "JobList.h"
#include "Lattice.h"
#include "Schedule.h"
#include "Starts.h"

// A value refused, with its message; an std::invalid_argument, so that any
// face that catches a standard exception reports it as a wrong value.
struct ValueError : std::invalid_argument {
    explicit ValueError(const std::string& text) : std::invalid_argument(text), message(text) {}
    std::string message;
};

// The most values a list may hold, and the most jobs of a study.
constexpr std::size_t MaxJobs = 100000;

// The sides a lattice may have.
constexpr int LowestSide = 8;
constexpr int HighestSide = MaxLatticeSize;

// The seeds a job may have.
constexpr long long LowestSeed = 1;
constexpr long long HighestSeed = 2147483646;

// Workers of a scan at once, at most; with the finished jobs' rows waiting
// for an earlier job, this keeps a scan well within the usual limit of open
// files.
constexpr int MaxWorkers = 256;

// A single value checked as the lists' parsers check each of theirs: a side
// from LowestSide to HighestSide, a seed from LowestSeed to HighestSeed, a
// noise finite and at least 0 (0: zero noise), a payoff finite.
void CheckSide(std::string_view name, long long side);
void CheckSeed(std::string_view name, long long seed);
void CheckNoise(std::string_view name, double k);
void CheckPayoff(std::string_view name, double payoff);

// A number in the shortest form that reads back as the same double.
std::string FormatNumber(double value);

// `text` in single quotes, for messages.
std::string Quoted(std::string_view text);

// A whole number that a long long holds.
long long ParseInteger(std::string_view name, std::string_view text);

// A whole number from `lowest` to `highest`.
int ParseCount(std::string_view name, std::string_view text, long long lowest, long long highest);

// A finite real number; one leading '+' is allowed.
double ParseReal(std::string_view name, std::string_view text);

// Reals and ranges of reals, no value twice; with `nonNegative`, each at
// least 0 (the noise).
std::vector<double> ParseReals(std::string_view name, std::string_view text, bool nonNegative);

// Seeds and ranges of seeds (1-20), no seed twice.
std::vector<std::int32_t> ParseSeeds(std::string_view name, std::string_view text);

// Engines, exact or rejection-free, no engine twice.
std::vector<EngineKind> ParseEngines(std::string_view name, std::string_view text);

// Rules, glauber or fermi, no rule twice.
std::vector<RuleKind> ParseRules(std::string_view name, std::string_view text);

// Lattice sides, LowestSide to HighestSide, no side twice.
std::vector<int> ParseSides(std::string_view name, std::string_view text);

// Starts (Starts.h); a range of densities (density:0.1:0.2:0.5) gives a
// start for each, named by its density's shortest form. No start twice.
std::vector<StartSetup> ParseStarts(std::string_view name, std::string_view text);

// K or log:N (Schedule.h).
Schedule ParseScheduleValue(std::string_view name, std::string_view text);

// consensus or majority:F, with 0.5 < F <= 1.
Until ParseUntil(std::string_view name, std::string_view text);

// Refuses a product of lists of these lengths with more than MaxJobs jobs,
// counted list by list so that it cannot overflow.
void CheckJobCount(std::initializer_list<std::size_t> lengths);
