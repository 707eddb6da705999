// Values parsed and refused under the name they were given: the messages a
// face shows start with that name ("--K" on the command line, "K" as a
// keyword).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Values.h"

namespace {

// It returns the ValueError's message, or an empty string when the parse accepts its input, which
// matches none of the expected messages. Other exceptions are not caught.
std::string Refusal(const std::function<void()>& parse)
{
    try {
        parse();
    } catch (const ValueError& error) {
        return error.message;
    }
    return "";
}

TEST(Values, RefusalsNameTheValueAsGiven)
{
    // Each case pairs a call with the exact message it must raise. The flag passed as true goes
    // with the "at least 0" refusals for K, and as false with the "finite number" refusal for T.
    const struct {
        std::function<void()> parse;
        std::string message;
    } cases[] = {
        {[] { ParseReals("K", "-0.2", true); }, "K must be at least 0, not -0.2"},
        {[] { ParseReals("K", "-0", true); }, "K must be at least 0, not -0"},
        {[] { ParseReals("K", "-0.1:0.1:0.2", true); }, "K must be at least 0, not -0.1 (in -0.1:0.1:0.2)"},
        {[] { CheckNoise("K", -1e-300); }, "K must be at least 0, not -1e-300"},
        {[] { ParseRules("rule", "metropolis"); }, "rule has an unknown rule 'metropolis' (glauber or fermi)"},
        {[] { ParseRules("rule", "fermi,glauber,fermi"); }, "rule lists fermi more than once"},
        {[] { ParseReals("T", "nan", false); }, "T must be a finite number, not nan"},
        {[] { ParseReals("S", "0.1,0.10", false); }, "S lists 0.1 more than once"},
        {[] { ParseSeeds("seed", "9-3"); }, "seed range 9-3 is empty"},
        {[] { ParseSeeds("seed", "0"); }, "seed must be from 1 to 2147483646, not 0"},
        {[] { ParseSides("L", "4097"); }, "L must be from 8 to 4096, not 4097"},
        {[] { ParseStarts("init", "droplet:-1"); }, "init droplet:-1: the radius must not be negative"},
        {[] { ParseStarts("init", "square"); },
         "init has an unknown start 'square' (random, density:P, droplet:R, stripe:W or a FILE.png)"},
        {[] { ParseScheduleValue("every", "log:0"); },
         "every needs K or log:N, whole numbers from 1 to 2147483647, not 'log:0'"},
        {[] { ParseUntil("until", "majority:0.5"); }, "until majority:F needs 0.5 < F <= 1, not majority:0.5"},
        {[] { CheckJobCount({1000, 1000}); }, "the scan has more than 100000 jobs"},
        {[] { ParseCount("sweeps", "-1", 0, 2147483647); }, "sweeps must be at least 0, not -1"},
        {[] { ParseCount("sweeps", "2147483648", 0, 2147483647); }, "sweeps must be at most 2147483647, not 2147483648"},
        {[] { ParseCount("jobs", "0", 1, 256); }, "jobs must be from 1 to 256, not 0"},
    };
    // Each call runs on its own, so one case that is accepted or worded differently fails only its
    // own comparison.
    for (const auto& c : cases)
        EXPECT_EQ(Refusal(c.parse), c.message);
}

TEST(Values, ListsAndRangesGiveTheValuesTyped)
{
    // "*2" makes the range geometric: 0.05 doubles up to 0.8, and the next value, 1.6, is past the
    // end at 1.
    EXPECT_EQ(ParseReals("K", "0.05:*2:1", true), (std::vector<double>{0.05, 0.1, 0.2, 0.4, 0.8}));
    // A plain step adds instead, and a range may start at zero noise.
    EXPECT_EQ(ParseReals("K", "0:0.1:0.2", true), (std::vector<double>{0.0, 0.1, 0.2}));  // zero noise
    EXPECT_EQ(ParseRules("rule", "fermi,glauber"), (std::vector<RuleKind>{RuleKind::Fermi, RuleKind::Glauber}));
    EXPECT_EQ(ParseSeeds("seed", "1-3,7"), (std::vector<std::int32_t>{1, 2, 3, 7}));
    // The density range expands into one start per value with step 0.2 (0.1, 0.3, 0.5), and each
    // start gets its own text.
    const std::vector<StartSetup> starts = ParseStarts("init", "random,density:0.1:0.2:0.5,stripe:3");
    std::vector<std::string> texts;
    for (const StartSetup& start : starts)
        texts.push_back(start.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"random", "density:0.1", "density:0.3", "density:0.5", "stripe:3"}));
    // DescribeUntil gives back the same text the value was parsed from.
    EXPECT_EQ(DescribeUntil(ParseUntil("until", "majority:0.9")), "majority:0.9");
}

}  // namespace
