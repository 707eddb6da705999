// Stopping on SIGINT and SIGTERM.
//
// The first of these signals is recorded in StopSignal and puts both back
// to their default action, so that a second one ends the process at once.
// The runner then winds down: no new sweep, job or image, whole rows only.
// Once it has cleaned up it raises the first signal again with its default
// action, so that whoever started it sees that it was stopped by it (a shell
// reports 128 + the signal and stops a loop of runs).
#pragma once

#include <atomic>

// The signal that asked to stop, 0 while none did.
extern std::atomic<int> StopSignal;
static_assert(std::atomic<int>::is_always_lock_free);

inline int StopRequested() { return StopSignal.load(std::memory_order_relaxed); }

// Installs the handlers. Writes and waits in progress when a signal arrives
// are interrupted (EINTR), not restarted.
void CatchStopSignals();

// `hook` runs inside the handler after the first signal, so it may only do
// what a signal handler may; nullptr for none.
void SetStopHook(void (*hook)());

// Raises StopSignal with its default action; does not return.
[[noreturn]] void RaiseStopSignal();
