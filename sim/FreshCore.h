// The core's global state as a fresh process has it: the generator's table
// all zeros at position 0, the window's 600 x 600 lattice empty, the
// neighbour tables, payoffs and counts zero, the flags and counters at
// their start, the window's parameters, the random start, host services
// that do nothing, and the rejection-free engine unseeded. A run made from
// here is the first run of a process.
#pragma once

void ResetCoreState();
