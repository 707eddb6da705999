// When a job's rows and snapshots fall due: at sweep 0 and then
//
//   every K      after every K-th sweep
//   log:N        after sweeps floor(10^(k/N) + 0.5), k = 0, 1, 2, ..., the
//                power computed in double as pow(10.0, (double)k / N); N
//                values a decade, one row for each sweep however many k
//                give it.
//
// (Rows also come after the last sweep; Job sees to that.) And when a job
// ends before its last sweep (Until): at the first sweep after sweep 0
// where every site holds one strategy, or where the more common one holds
// at least a given fraction of the sites.
#pragma once

#include <cstdint>
#include <string>

// The last sweep a job may reach.
constexpr int LastSweep = 2147483647;

struct Schedule {
    enum Kind { Every, Log } kind = Every;
    int step = 1;  // Every: K; Log: N

    bool operator==(const Schedule&) const = default;
};

// The rows of a run of `sweeps` sweeps when no schedule is given: after
// sweep 0 and the last only.
constexpr Schedule DefaultRowSchedule(int sweeps) { return Schedule{Schedule::Every, sweeps > 0 ? sweeps : 1}; }

struct Until {
    enum Kind { Never, Consensus, Majority } kind = Never;
    double fraction = 1.0;  // Majority: 0.5 < fraction <= 1

    bool operator==(const Until&) const = default;
};

// "never", "consensus" or "majority:0.9".
std::string DescribeUntil(const Until& until);

// The fewest of `sites` sites that make at least `fraction` of them, exactly.
int MajorityCount(double fraction, int sites);

// "10" or "log:5"; false when `text` is neither form with K or N from 1 to
// 2^31 - 1.
bool ParseSchedule(const std::string& text, Schedule& schedule);
// "10" or "log:5".
std::string DescribeSchedule(const Schedule& schedule);

// Whether `sweep` is due.
bool IsDue(const Schedule& schedule, std::int64_t sweep);

// The due sweeps from a given one on, in order, without allocating.
class ScheduleCursor {
public:
    ScheduleCursor() = default;
    // The first sweep looked at will be `from` or later.
    ScheduleCursor(const Schedule& schedule, std::int64_t from);

    // Whether `sweep` is due; sweeps must come in ascending order.
    bool Take(std::int64_t sweep);
    // The next due sweep: after the last taken, or from `from` on before any.
    std::int64_t Next() const { return Next_; }

private:
    void Advance(std::int64_t past);  // Next_ becomes the first due sweep > past

    Schedule Schedule_;
    std::int64_t K_ = 0;     // Log: the next k to try
    std::int64_t Next_ = 0;  // the next due sweep
};
