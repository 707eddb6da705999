/*
 * Turns an EngineSetup into a concrete engine, or into the byte size of that engine's saved state.
 * Both choose by engine kind and, for the rejection-free engine, by rule. The two switches must
 * choose alike, so that EngineStateSize equals the StateSize of what MakeEngine builds.
 */
#include "Engine.h"

#include "ExactEngine.h"
#include "RejectionFreeEngine.h"

const char* EngineName(EngineKind engine)
{
    return engine == EngineKind::RejectionFree ? "rejection-free" : "exact";
}

const char* RuleName(RuleKind rule) { return rule == RuleKind::Fermi ? "fermi" : "glauber"; }

std::unique_ptr<Engine> MakeEngine(const EngineSetup& setup)
{
    switch (setup.engine) {
    case EngineKind::RejectionFree:
        if (setup.rule == RuleKind::Fermi)
            return std::make_unique<FermiRejectionFreeEngine>(setup);
        return std::make_unique<RejectionFreeEngine>(setup);
    case EngineKind::Exact:
        break;
    }
    // The exact engine handles either rule itself, so the rule does not pick a class here.
    return std::make_unique<ExactEngine>(setup);
}

std::size_t EngineStateSize(const EngineSetup& setup)
{
    switch (setup.engine) {
    case EngineKind::RejectionFree:
        if (setup.rule == RuleKind::Fermi)
            return FermiRejectionFreeEngineStateSize(setup.side);
        return RejectionFreeEngineStateSize(setup.side);
    case EngineKind::Exact:
        break;
    }
    return ExactStateSize(setup.side);
}
