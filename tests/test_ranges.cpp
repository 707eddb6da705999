// Ranges of reals against the doubles of the decimals a person would type,
// written here as literals or read by strtod, and the ranges refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Ranges.h"

namespace {

// EXPECT_TRUE records a failure but does not stop the test, so a refused range comes back as
// whatever ExpandRange left in `values`. The limit is the most values a range may give.
std::vector<double> Expanded(const std::string& text, std::size_t limit = 100000)
{
    std::vector<double> values;
    std::string error;
    EXPECT_TRUE(ExpandRange(text, limit, values, error)) << text << ": " << error;
    return values;
}

// Reads each decimal with strtod, whose correctly rounded result is the reference for what a typed
// decimal should become.
std::vector<double> Read(const std::vector<const char*>& decimals)
{
    std::vector<double> values;
    for (const char* decimal : decimals)
        values.push_back(std::strtod(decimal, nullptr));
    return values;
}

TEST(Ranges, StepsGiveTheDoublesOfTheDecimals)
{
    EXPECT_EQ(Expanded("0.3:0.1:0.6"), (std::vector<double>{0.3, 0.4, 0.5, 0.6}));
    // 0.7 lies past 0.65, so the run stops at 0.6. LAST need not be one of the values.
    EXPECT_EQ(Expanded("0.3:0.1:0.65"), (std::vector<double>{0.3, 0.4, 0.5, 0.6}));  // LAST off the grid
    EXPECT_EQ(Expanded("0.6:-0.1:0.3"), (std::vector<double>{0.6, 0.5, 0.4, 0.3}));
    EXPECT_EQ(Expanded("-0.5:0.25:0.5"), (std::vector<double>{-0.5, -0.25, 0.0, 0.25, 0.5}));
    EXPECT_EQ(Expanded("1:1:1"), std::vector<double>{1.0});
    // When FIRST equals LAST, the range is that one value, whatever the step's size or sign.
    EXPECT_EQ(Expanded("2:-3:2"), std::vector<double>{2.0});
    EXPECT_EQ(Expanded("+1e-1:1E-1:.5"), (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5}));
    const std::vector<double> tenths = Expanded("0.1:0.1:1");
    EXPECT_EQ(tenths, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}));
    // What adding up the doubles would have given instead.
    double sum = 0.1;
    for (int i = 0; i < 2; ++i)
        sum += 0.1;
    EXPECT_NE(sum, 0.3);
    EXPECT_EQ(tenths[2], 0.3);
    // Digits beyond a double's, and a tie rounded to even.
    EXPECT_EQ(Expanded("0.1000000000000000000001:0.1:0.31"),
              Read({"0.1000000000000000000001", "0.2000000000000000000001", "0.3000000000000000000001"}));
    EXPECT_EQ(Expanded("9007199254740993:1:9007199254740995"),
              Read({"9007199254740993", "9007199254740994", "9007199254740995"}));
    // 9007199254740993 is 2^53 + 1, which lies halfway between two doubles. The tie goes to the
    // even one, 2^53.
    EXPECT_EQ(Expanded("9007199254740993:1:9007199254740995")[0], 9007199254740992.0);
    // Subnormals round as strtod rounds them.
    EXPECT_EQ(Expanded("4e-324:4e-324:1e-323"), Read({"4e-324", "8e-324"}));
    // A range of exactly the limit is accepted. The refusals below show that one more value is
    // not.
    EXPECT_EQ(Expanded("1:1:100000").size(), 100000u);
}

TEST(Ranges, RatiosGiveTheDoublesOfTheDecimals)
{
    EXPECT_EQ(Expanded("1e-3:*10:1"), (std::vector<double>{0.001, 0.01, 0.1, 1.0}));
    EXPECT_EQ(Expanded("0.1:*2:1"), (std::vector<double>{0.1, 0.2, 0.4, 0.8}));
    // Powers of 1.1 are compared with the decimals of the powers, not with repeated double
    // products. 1.1^8 is 2.14358881, past 2, so there are eight values.
    EXPECT_EQ(Expanded("1:*1.1:2"),
              Read({"1", "1.1", "1.21", "1.331", "1.4641", "1.61051", "1.771561", "1.9487171"}));
    EXPECT_EQ(Expanded("8:*0.5:1"), (std::vector<double>{8.0, 4.0, 2.0, 1.0}));
    // With negative values, "past LAST" means further from 0. −16 lies beyond −10, so the run
    // stops at −8.
    EXPECT_EQ(Expanded("-1:*2:-10"), (std::vector<double>{-1.0, -2.0, -4.0, -8.0}));
    EXPECT_EQ(Expanded("-8:*0.5:-1"), (std::vector<double>{-8.0, -4.0, -2.0, -1.0}));
    // The last value, 1e308, is still within the range of a double. 1e309 would overflow, but it
    // lies past LAST and is never made.
    EXPECT_EQ(Expanded("1e300:*10:1e308"),
              Read({"1e300", "1e301", "1e302", "1e303", "1e304", "1e305", "1e306", "1e307", "1e308"}));
    EXPECT_EQ(Expanded("3:*7:3"), std::vector<double>{3.0});
}

TEST(Ranges, EmptyEndlessAndMalformedRangesAreRefused)
{
    struct Case {
        const char* text;
        const char* said;  // part of the message
    };
    const std::vector<Case> cases = {
        {"0.1:0:1", "step of 0"},
        {"0.1:0e5:1", "step of 0"},
        {"1:0.1:0", "away"},
        {"1:-0.1:2", "away"},
        {"0:*2:1", "from 0"},
        {"1:*1:2", "ratio"},
        {"1:*1.000:2", "ratio"},
        {"1:*0:8", "ratio"},
        {"1:*-2:8", "ratio"},
        {"1:*0.5:2", "away"},
        {"1:*2:0.5", "away"},
        {"1:*0.5:0", "more than 100000"},   // never reaches 0
        {"-1:*0.5:1", "more than 100000"},  // nor the other side of it
        {"1:1:100001", "more than 100000"},
        {"1:*1.000001:2", "more than 100000"},
        {"1:1", "FIRST:STEP:LAST"},
        {"1:1:2:3", "FIRST:STEP:LAST"},
        {"a:1:2", "'a' is not a number"},
        {"1:*:2", "'' is not a number"},
        {"1:1:", "'' is not a number"},
        {"1:0x1:2", "'0x1' is not a number"},
        {"inf:1:2", "'inf' is not a number"},
        {"1:1:nan", "'nan' is not a number"},
        {"1:1:2e", "'2e' is not a number"},
        {"1e999:1:2e999", "1e999 is out of range"},
        {"1e-400:1:2", "1e-400 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The 7.0 already in `values` must survive each refusal, so a failed expansion neither
        // clears nor partly fills the caller's vector.
        std::vector<double> values = {7.0};
        std::string error;
        EXPECT_FALSE(ExpandRange(c.text, 100000, values, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(values, std::vector<double>{7.0}) << "values were left behind";
    }
}

}  // namespace
