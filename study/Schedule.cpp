#include "Schedule.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

// Past every sweep a job can reach: the power of step k is not worked out
// beyond this.


// floor(10^(k/n) + 0.5), or Never once that is beyond the last sweep.
std::int64_t LogSweep(std::int64_t k, int n)
{
    const double power = std::pow(10.0, static_cast<double>(k) / n);
    const double sweep = std::floor(power + 0.5);
    return sweep > static_cast<double>(LastSweep) ? Never : static_cast<std::int64_t>(sweep);
}

}  // namespace

bool ParseSchedule(const std::string& text, Schedule& schedule)
{
    std::string_view digits = text;
    Schedule parsed;
    if (digits.starts_with("log:")) {
        parsed.kind = Schedule::Log;
        digits.remove_prefix(4);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value < 1 ||
        value > std::numeric_limits<std::int32_t>::max())
        return false;
    parsed.step = static_cast<int>(value);
    schedule = parsed;
    return true;
}

std::string DescribeUntil(const Until& until)
{
    if (until.kind == Until::Never)
        return "never";
    if (until.kind == Until::Consensus)
        return "consensus";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, until.fraction);
    return "majority:" + std::string(text, result.ptr);
}

// The sign of fma(-fraction, sites, c), that of c - fraction x sites, is
// exact.
int MajorityCount(double fraction, int sites)
{
    const double n = sites;
    double c = std::ceil(fraction * n);
    while (c > 0.0 && std::fma(-fraction, n, c - 1.0) >= 0.0)
        c -= 1.0;
    while (std::fma(-fraction, n, c) < 0.0)
        c += 1.0;
    return static_cast<int>(c);
}

std::string DescribeSchedule(const Schedule& schedule)
{
    return (schedule.kind == Schedule::Log ? "log:" : "") + std::to_string(schedule.step);
}

bool IsDue(const Schedule& schedule, std::int64_t sweep)
{
    ScheduleCursor cursor(schedule, sweep);
    return cursor.Take(sweep);
}

ScheduleCursor::ScheduleCursor(const Schedule& schedule, std::int64_t from) : Schedule_(schedule)
{
    if (from <= 0)
        Next_ = 0;
    else
        Advance(from - 1);
}

bool ScheduleCursor::Take(std::int64_t sweep)
{
    if (sweep < Next_)
        return false;
    Advance(sweep);
    return true;
}

void ScheduleCursor::Advance(std::int64_t past)
{
    if (Schedule_.kind == Schedule::Every) {
        Next_ = (past / Schedule_.step + 1) * Schedule_.step;
        return;
    }
    // With many values a decade, k jumps close to the answer first: any k
    // whose sweep is not past `past` may be skipped.
    const int n = Schedule_.step;
    std::int64_t guess = static_cast<std::int64_t>(std::floor(n * std::log10(static_cast<double>(past) + 0.5))) - 2;
    while (guess > K_ && LogSweep(guess, n) > past)
        guess -= (guess - K_ + 1) / 2;
    if (guess > K_)
        K_ = guess;
    while ((Next_ = LogSweep(K_, n)) <= past)
        ++K_;
}
