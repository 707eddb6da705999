// The window's run: the one simulation of the process, made in the state of
// a fresh process when the program starts and kept until it ends. The Start
// button's run, nested Starts included, and the StopContinue and Exit
// buttons all work on it. It is made before main runs, so main sets its
// sweep path once the path is chosen.
#pragma once

#include "Simulation.h"

extern Simulation WindowRun;
