/*
 * The process's one simulation, constructed statically before main runs.
 */
#include "WindowRun.h"

Simulation WindowRun;
