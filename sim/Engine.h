// Engines: the solver half of the dynamics, behind one interface.
//
// A simulation's dynamics are a rule and an engine, as a kinetic Monte
// Carlo code splits its model from its solver. The rule says what can
// happen at a site and at which rate, from the site's neighbourhood
// (GlauberRule.h: a switch, at the acceptance count of the site's record;
// FermiRule.h: the strategy of a neighbour, at the Fermi probability of the
// difference of their payoffs).
// The engine says how attempts or events are drawn from those rates: the
// exact engine draws every attempt from the shift-register generator, as
// the window's run does, bit for bit (Dynamics.h; FermiSweep.h under the
// pairwise comparison rule); the rejection-free engine draws only the
// attempts that switch, from a generator of its own, the same chain in law
// (RejectionFree.h, its classes the Glauber rule's 64 record kinds;
// RejectionFreeGrouped.h, its sites grouped by the size of their rates,
// for rules with many distinct rates, the pairwise comparison rule's
// 13-site kinds in FermiSites.h). An EngineSetup names both and the
// engine's settings; MakeEngine makes the pair once, and everything above
// the core (a study's job, its checkpoints, the faces) sees only Engine.
//
// Every engine starts alike: the shift-register generator seeded with the
// job's seed, the neighbour tables, and the Size^2 draws of the start, one
// a site (Lattice.h). It then stands at sweep 0; Advance makes whole sweeps
// of Size^2 attempts each, and the lattice is current whenever it returns.
// An engine's whole state goes to and from bytes (StateSize, SaveState,
// RestoreState), the same on every platform; the study library adds what
// the job is (Checkpoint.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "GlauberRule.h"
#include "Lattice.h"
#include "RejectionFree.h"
#include "Simulation.h"

enum class EngineKind { Exact, RejectionFree };
enum class RuleKind { Glauber, Fermi };

const char* EngineName(EngineKind engine);  // "exact", "rejection-free"
const char* RuleName(RuleKind rule);        // "glauber", "fermi"

// What an engine is made with: each engine reads its own part.
struct EngineSettings {
    SweepSettings sweep;                  // the exact engine
    RejectionFreeSettings rejectionFree;  // the rejection-free engine
};

struct EngineSetup {
    EngineKind engine = EngineKind::Exact;
    RuleKind rule = RuleKind::Glauber;
    int side = WindowLatticeSize;
    GameParameters parameters = DefaultParameters;
    EngineSettings settings;
};

class Engine {
public:
    explicit Engine(const EngineSetup& setup) : Setup_(setup) {}
    virtual ~Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const EngineSetup& Setup() const { return Setup_; }

    // Makes the start by `start` (whose pattern, if any, need not outlive the
    // call); the engine then stands at sweep 0.
    virtual void Start(const StartRule& start) = 0;
    // Exactly `sweeps` more sweeps (0 <= sweeps, at most 2^31 - 1).
    virtual void Advance(std::int64_t sweeps) = 0;

    // The lattice now (its primary bits; Lattice.h).
    virtual const Lattice& Sites() const = 0;
    // The sites holding 1.
    virtual int Ones() const = 0;
    // Whether no site can change any more, whatever the sweeps to come: then
    // any number of sweeps leaves the whole state as it is (the rejection-free
    // engine with nothing left to switch). The exact engine, whose every
    // sweep draws from its generator, never is.
    virtual bool Frozen() const { return false; }

    // The engine's whole state as bytes: StateSize of them.
    virtual std::size_t StateSize() const = 0;
    virtual void SaveState(std::uint8_t* out) const = 0;
    // Puts back a state SaveState wrote, into an engine made from the same
    // setup and not started. Returns what is wrong with the bytes when they
    // are no such state, "" when they are put back; after a refusal the
    // engine holds nothing usable and is to be thrown away.
    virtual std::string RestoreState(const std::uint8_t* in, std::size_t size) = 0;

private:
    EngineSetup Setup_;
};

std::unique_ptr<Engine> MakeEngine(const EngineSetup& setup);

// The StateSize of every engine of `setup`, known before one is made.
std::size_t EngineStateSize(const EngineSetup& setup);
