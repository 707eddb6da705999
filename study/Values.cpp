/*
 * Parses and checks the values a study is described by, throwing ValueError through Fail with a
 * message led by the value's name. The list parsers share SplitList, which refuses empty items,
 * and they refuse repeats. Those that can expand ranges cap the list at MaxJobs as it grows,
 * handing each range of reals or densities to ExpandRange with the room left. Single values are
 * read by std::from_chars, so leading spaces are refused, and so is a leading '+' everywhere but
 * ParseReal.
 */
#include "Values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Ranges.h"

namespace {

[[noreturn]] void Fail(std::string message) { throw ValueError{std::move(message)}; }

// Empty text, a leading or trailing comma and two commas in a row all give an empty item and fail.
// At the last item comma is npos, and substr then takes the rest. The items are views into text.
std::vector<std::string_view> SplitList(std::string_view name, std::string_view text)
{
    std::vector<std::string_view> items;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma - start);
        if (item.empty())
            Fail(std::string(name) + " has an empty item in the list " + Quoted(text));
        items.push_back(item);
        if (comma == std::string_view::npos)
            return items;
        start = comma + 1;
    }
}

template <class T>
void RefuseRepeats(std::string_view name, std::vector<T> values)
{
    // The copy is sorted, so the caller's order is kept; for reals, 0 and -0 compare equal and
    // count as a repeat.
    std::sort(values.begin(), values.end());
    const auto repeat = std::adjacent_find(values.begin(), values.end());
    if (repeat != values.end())
        Fail(std::string(name) + " lists " + FormatNumber(static_cast<double>(*repeat)) + " more than once");
}

}  // namespace

std::string FormatNumber(double value)
{
    // to_chars with no format gives the shortest round-trip form, which fits in 32 characters for
    // any double.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

long long ParseInteger(std::string_view name, std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // '+5' fails, since from_chars takes a '-' but no '+'; a value beyond a long long, such as
    // twenty 9s, gets the out-of-range message.
    if (error == std::errc::invalid_argument || end != text.data() + text.size() || text.empty())
        Fail(std::string(name) + " needs a whole number, not " + Quoted(text));
    if (error == std::errc::result_out_of_range)
        Fail(std::string(name) + " " + std::string(text) + " is out of range");
    return value;
}

void CheckSide(std::string_view name, long long side)
{
    if (side < LowestSide || side > HighestSide)
        Fail(std::string(name) + " must be from " + std::to_string(LowestSide) + " to " + std::to_string(HighestSide) +
             ", not " + std::to_string(side));
}

void CheckSeed(std::string_view name, long long seed)
{
    if (seed < LowestSeed || seed > HighestSeed)
        Fail(std::string(name) + " must be from 1 to 2147483646, not " + std::to_string(seed));
}

void CheckPayoff(std::string_view name, double payoff)
{
    if (!std::isfinite(payoff))
        Fail(std::string(name) + " must be a finite number, not " + FormatNumber(payoff));
}

void CheckNoise(std::string_view name, double k)
{
    CheckPayoff(name, k);
    if (!(k >= 0.0) || std::signbit(k))  // -0 too: it is written "-0"
        Fail(std::string(name) + " must be at least 0, not " + FormatNumber(k));
}

std::string Quoted(std::string_view text)
{
    std::string quoted(1, '\'');
    quoted.append(text).push_back('\'');
    return quoted;
}

int ParseCount(std::string_view name, std::string_view text, long long lowest, long long highest)
{
    const long long value = ParseInteger(name, text);
    if (value < lowest || value > highest) {
        // A bound that only the type sets is named only when it is the one
        // passed.
        std::string range = " from " + std::to_string(lowest) + " to " + std::to_string(highest);
        // Example: lowest 1, highest INT32_MAX and text 0 give 'must be at least 1, not 0', where
        // another highest would give 'from 1 to ...'.
        if (highest == INT32_MAX)
            range = value < lowest ? " at least " + std::to_string(lowest) : " at most " + std::to_string(highest);
        Fail(std::string(name) + " must be" + range + ", not " + std::string(text));
    }
    // The cast keeps the value only when lowest and highest lie within int.
    return static_cast<int>(value);
}

double ParseReal(std::string_view name, std::string_view text)
{
    std::string_view digits = text;
    // Only one '+' is stripped, and never one before '-', so +-1 and ++1 reach from_chars with a
    // sign it refuses.
    if (digits.starts_with('+') && !digits.starts_with("+-"))  // one sign at most
        digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::invalid_argument || end != digits.data() + digits.size() || digits.empty())
        Fail(std::string(name) + " needs a number, not " + Quoted(text));
    // from_chars also reads inf and nan, which pass as numbers and are refused here, along with
    // 1e999.
    if (error == std::errc::result_out_of_range || !std::isfinite(value))
        Fail(std::string(name) + " must be a finite number, not " + std::string(text));
    return value;
}

std::vector<double> ParseReals(std::string_view name, std::string_view text, bool nonNegative)
{
    std::vector<double> values;
    for (const std::string_view item : SplitList(name, text)) {
        if (IsRange(item)) {
            std::string error;
            const std::size_t first = values.size();
            // The range may add only as many values as the list has room for, so a mix of plain
            // values and ranges still stops at MaxJobs.
            if (!ExpandRange(item, MaxJobs - values.size(), values, error))
                Fail(std::string(name) + " " + std::string(item) + " " + error);
            // The new values are checked once the range is expanded, and a refusal names the item
            // they came from.
            for (std::size_t i = first; i < values.size(); ++i)
                if (nonNegative && (!(values[i] >= 0.0) || std::signbit(values[i])))
                    Fail(std::string(name) + " must be at least 0, not " + FormatNumber(values[i]) + " (in " +
                         std::string(item) + ")");
            continue;
        }
        const double value = ParseReal(name, item);
        if (nonNegative && (!(value >= 0.0) || std::signbit(value)))
            Fail(std::string(name) + " must be at least 0, not " + std::string(item));
        if (values.size() == MaxJobs)
            Fail(std::string(name) + " lists more than " + std::to_string(MaxJobs) + " values");
        values.push_back(value);
    }
    // Repeats are found across items, ranges included, so 1,1 is refused, and so is a value that
    // appears both in a range and as a plain item.
    RefuseRepeats(name, values);
    return values;
}

// Ranges are counted before any is written out, so that a huge range is
// refused without being expanded.
std::vector<std::int32_t> ParseSeeds(std::string_view name, std::string_view text)
{
    struct Span {
        long long first, last;
    };
    std::vector<Span> spans;
    std::size_t count = 0;
    for (const std::string_view item : SplitList(name, text)) {
        // The dash is searched from the second character, so a leading '-' is read as a sign. -5
        // parses to -5 and CheckSeed refuses it; 1-2-3 fails because 2-3 is no whole number.
        const std::size_t dash = item.find('-', 1);
        const std::string_view from = item.substr(0, dash);
        const std::string_view to = dash == std::string_view::npos ? from : item.substr(dash + 1);
        const Span span{ParseInteger(name, from), ParseInteger(name, to)};
        for (const long long seed : {span.first, span.last})
            CheckSeed(name, seed);
        if (span.last < span.first)
            Fail(std::string(name) + " range " + std::string(item) + " is empty");
        // Example: 1-20,5 counts 20, then 21; the 5 is a repeat, found only after expansion.
        count += static_cast<std::size_t>(span.last - span.first + 1);
        if (count > MaxJobs)
            Fail(std::string(name) + " lists more than " + std::to_string(MaxJobs) + " seeds");
        spans.push_back(span);
    }
    std::vector<std::int32_t> seeds;
    for (const Span& span : spans)
        for (long long seed = span.first; seed <= span.last; ++seed)
            seeds.push_back(static_cast<std::int32_t>(seed));
    RefuseRepeats(name, seeds);
    return seeds;
}

namespace {

// A list of names from a fixed set, each standing for a value: `what` names
// the set in a refusal ("engine"), and `names` gives the names in the order
// a refusal lists them.
template <class Value>
std::vector<Value> ParseNames(std::string_view name, std::string_view text, const char* what,
                              std::initializer_list<std::pair<std::string_view, Value>> names)
{
    std::vector<Value> values;
    for (const std::string_view item : SplitList(name, text)) {
        // Names match exactly, and case matters.
        const auto known = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == item; });
        if (known == names.end()) {
            std::string choices;
            for (const auto& n : names)
                choices += (choices.empty() ? "" : " or ") + std::string(n.first);
            // The choices are joined with ' or ' in the order given, such as 'exact or
            // rejection-free'.
            Fail(std::string(name) + " has an unknown " + what + " " + Quoted(item) + " (" + choices + ")");
        }
        // A repeat is refused as it is read and the message names the item, so the values keep
        // their listed order.
        if (std::find(values.begin(), values.end(), known->second) != values.end())
            Fail(std::string(name) + " lists " + std::string(item) + " more than once");
        values.push_back(known->second);
    }
    return values;
}

}  // namespace

std::vector<EngineKind> ParseEngines(std::string_view name, std::string_view text)
{
    return ParseNames<EngineKind>(name, text, "engine",
                                  {{"exact", EngineKind::Exact}, {"rejection-free", EngineKind::RejectionFree}});
}

std::vector<RuleKind> ParseRules(std::string_view name, std::string_view text)
{
    return ParseNames<RuleKind>(name, text, "rule", {{"glauber", RuleKind::Glauber}, {"fermi", RuleKind::Fermi}});
}

std::vector<int> ParseSides(std::string_view name, std::string_view text)
{
    std::vector<int> sides;
    for (const std::string_view item : SplitList(name, text)) {
        const long long side = ParseInteger(name, item);
        CheckSide(name, side);
        sides.push_back(static_cast<int>(side));
    }
    RefuseRepeats(name, sides);
    return sides;
}

std::vector<StartSetup> ParseStarts(std::string_view name, std::string_view text)
{
    constexpr std::string_view Density = "density:";
    std::vector<StartSetup> starts;
    const auto add = [&](const StartSetup& start) {
        // Two starts are the same only when their text is. So density:0.5 from a range and a
        // listed density:0.5 are refused, while density:0.5 and density:0.50 are both kept.
        for (const StartSetup& earlier : starts)
            if (earlier.text == start.text)
                Fail(std::string(name) + " lists " + start.text + " more than once");
        if (starts.size() == MaxJobs)
            Fail(std::string(name) + " lists more than " + std::to_string(MaxJobs) + " starts");
        starts.push_back(start);
    };
    for (const std::string_view item : SplitList(name, text)) {
        // Only density: followed by a range is expanded; density:0.5 and every other item go to
        // ParseStart whole.
        if (!item.starts_with(Density) || !IsRange(item.substr(Density.size()))) {
            add(ParseStart(name, item));
            continue;
        }
        std::vector<double> densities;
        std::string error;
        // ExpandRange gets the room left under MaxJobs. Each density it gives is written in its
        // shortest form and parsed again, so one outside 0 to 1 is refused by ParseStart.
        if (!ExpandRange(item.substr(Density.size()), MaxJobs - starts.size(), densities, error))
            Fail(std::string(name) + " " + std::string(item) + " " + error);
        for (const double density : densities)
            add(ParseStart(name, std::string(Density) + FormatNumber(density)));
    }
    return starts;
}

Schedule ParseScheduleValue(std::string_view name, std::string_view text)
{
    Schedule schedule;
    // ParseSchedule takes a std::string, hence the copy.
    if (!ParseSchedule(std::string(text), schedule))
        Fail(std::string(name) + " needs K or log:N, whole numbers from 1 to 2147483647, not " + Quoted(text));
    return schedule;
}

Until ParseUntil(std::string_view name, std::string_view text)
{
    Until until;
    if (text == "consensus") {
        until.kind = Until::Consensus;
        return until;
    }
    // The text never is not accepted here; a default Until has the kind Never.
    if (!text.starts_with("majority:"))
        Fail(std::string(name) + " needs consensus or majority:F, not " + Quoted(text));
    until.kind = Until::Majority;
    // The fraction is read after the nine characters of majority:, so majority: alone fails as no
    // number.
    until.fraction = ParseReal(name, text.substr(9));
    if (!(until.fraction > 0.5 && until.fraction <= 1.0))
        Fail(std::string(name) + " majority:F needs 0.5 < F <= 1, not " + std::string(text));
    return until;
}

void CheckJobCount(std::initializer_list<std::size_t> lengths)
{
    std::size_t jobs = 1;
    for (const std::size_t length : lengths) {
        // Example: lengths 3, 100 and 400 give 3, then 300, then 120000, which is refused at the
        // third. A zero length makes the count 0, after which only a single length above MaxJobs
        // is refused.
        if (length > MaxJobs || jobs * length > MaxJobs)
            Fail("the scan has more than " + std::to_string(MaxJobs) + " jobs");
        jobs *= length;
    }
}
