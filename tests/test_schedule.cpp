// The sweeps of --every log:N against pow(10.0, (double)k / N) worked out
// here for every k, and of --every K, through the cursor that jumps ahead.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "Schedule.h"

namespace {

// Sweep 0 and the distinct floor(10^(k/n) + 0.5) up to `last`, for every k.
std::vector<std::int64_t> LogSweepsUpTo(int n, std::int64_t last)
{
    // The set starts with sweep 0, which no power of ten gives (10^0 = 1), and being a set it
    // drops the repeats that neighbouring k round to when n is large; it returns them in
    // increasing order.
    std::set<std::int64_t> sweeps = {0};
    for (std::int64_t k = 0;; ++k) {
        // Adding 0.5 before the floor rounds to the nearest whole sweep. For n = 3, k = 2 gives
        // 10^(2/3) ≈ 4.64, so sweep 5.
        const double sweep = std::floor(std::pow(10.0, static_cast<double>(k) / n) + 0.5);
        // The powers grow with k, so once one passes `last` no later k can come back below it, and
        // the loop can stop.
        if (sweep > static_cast<double>(last))
            break;
        sweeps.insert(static_cast<std::int64_t>(sweep));
    }
    return {sweeps.begin(), sweeps.end()};
}

// The cursor is built at `from`, as a resumed run would build it, and is then asked about each
// sweep in increasing order; the sweeps it takes are collected.
std::vector<std::int64_t> CursorSweeps(const Schedule& schedule, std::int64_t from, std::int64_t last)
{
    std::vector<std::int64_t> sweeps;
    ScheduleCursor cursor(schedule, from);
    for (std::int64_t sweep = from; sweep <= last; ++sweep)
        if (cursor.Take(sweep))
            sweeps.push_back(sweep);
    return sweeps;
}

TEST(Schedule, LogSweepsAreThePowersOfTenRounded)
{
    EXPECT_EQ(CursorSweeps({Schedule::Log, 1}, 0, 1000), (std::vector<std::int64_t>{0, 1, 10, 100, 1000}));
    // Traced: 10^(1/3) ≈ 2.15 gives 2, 10^(4/3) ≈ 21.5 gives 22 and 10^(5/3) ≈ 46.4 gives 46.
    EXPECT_EQ(CursorSweeps({Schedule::Log, 3}, 0, 100), (std::vector<std::int64_t>{0, 1, 2, 5, 10, 22, 46, 100}));
    for (const int n : {1, 2, 3, 7, 10, 20, 50, 1000, 100000}) {
        SCOPED_TRACE(n);
        const std::vector<std::int64_t> expected = LogSweepsUpTo(n, 5000);
        EXPECT_EQ(CursorSweeps({Schedule::Log, n}, 0, 5000), expected);
        // IsDue answers for a single sweep with no cursor, and it must agree with the expected
        // list, both at sweeps on it and off it.
        for (const std::int64_t sweep : {0, 1, 2, 3, 99, 100, 101, 4999})
            EXPECT_EQ(IsDue({Schedule::Log, n}, sweep), std::count(expected.begin(), expected.end(), sweep) == 1)
                << sweep;
        // Taken up from the middle, as a job continued from a checkpoint.
        std::vector<std::int64_t> rest;
        for (const std::int64_t sweep : expected)
            if (sweep >= 777)
                rest.push_back(sweep);
        // A cursor started at 777 must give exactly the expected sweeps from 777 on and none
        // before.
        EXPECT_EQ(CursorSweeps({Schedule::Log, n}, 777, 5000), rest);
    }
}

TEST(Schedule, EverySweepsAreTheMultiples)
{
    EXPECT_EQ(CursorSweeps({Schedule::Every, 3}, 0, 10), (std::vector<std::int64_t>{0, 3, 6, 9}));
    // Started at 4, the cursor skips 0 and 3 and takes only the multiples of 3 from there.
    EXPECT_EQ(CursorSweeps({Schedule::Every, 3}, 4, 10), (std::vector<std::int64_t>{6, 9}));
    EXPECT_EQ(CursorSweeps({Schedule::Every, 1}, 5, 7), (std::vector<std::int64_t>{5, 6, 7}));
}

TEST(Schedule, ParsedAndDescribed)
{
    Schedule schedule;
    ASSERT_TRUE(ParseSchedule("log:5", schedule));
    EXPECT_EQ(schedule, (Schedule{Schedule::Log, 5}));
    EXPECT_EQ(DescribeSchedule(schedule), "log:5");
    ASSERT_TRUE(ParseSchedule("2147483647", schedule));
    EXPECT_EQ(schedule, (Schedule{Schedule::Every, 2147483647}));
    // Refused: empty text, zero, a negative count, one past 2147483647, a fraction, exponent
    // notation, and "log" with no count or a count that is not a whole number.
    for (const char* bad : {"", "0", "log:0", "log:", "log:-1", "-3", "2147483648", "log:1.5", "log", "1e3", "log:x"})
        EXPECT_FALSE(ParseSchedule(bad, schedule)) << bad;
}

}  // namespace
