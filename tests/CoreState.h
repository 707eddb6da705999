// Simulations for the tests, made in the states the tests start from.
#pragma once

#include <memory>

#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"
#include "Simulation.h"

// The state at the start of the first run of a process with these
// parameters, after the initial configuration: seeded, tables built, lattice
// set, the rule's counts derived, nothing painted. On the heap: a
// simulation holds the generator's 64 KiB table.
inline std::unique_ptr<Simulation> FirstRunInitialState(const GameParameters& parameters = DefaultParameters,
                                                        int side = WindowLatticeSize, const StartRule& start = {},
                                                        const SweepSettings& settings = {})
{
    auto sim = std::make_unique<Simulation>(settings);
    SizeSimulation(*sim, side);
    sim->InitialStart = start;
    sim->Parameters = parameters;
    MakeStart(*sim);
    PrepareRule(*sim);
    return sim;
}
