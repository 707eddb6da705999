#include "Engine.h"

#include "ExactEngine.h"
#include "RejectionFreeEngine.h"

const char* EngineName(EngineKind engine)
{
    return engine == EngineKind::RejectionFree ? "rejection-free" : "exact";
}

const char* RuleName(RuleKind rule) { return rule == RuleKind::Fermi ? "fermi" : "glauber"; }

std::unique_ptr<Engine> MakeEngine(const EngineSpec& spec)
{
    switch (spec.engine) {
    case EngineKind::RejectionFree:
        if (spec.rule == RuleKind::Fermi)
            return std::make_unique<FermiRejectionFreeEngine>(spec);
        return std::make_unique<RejectionFreeEngine>(spec);
    case EngineKind::Exact:
        break;
    }
    return std::make_unique<ExactEngine>(spec);
}

std::size_t EngineStateSize(const EngineSpec& spec)
{
    switch (spec.engine) {
    case EngineKind::RejectionFree:
        if (spec.rule == RuleKind::Fermi)
            return FermiRejectionFreeEngineStateSize(spec.side);
        return RejectionFreeEngineStateSize(spec.side);
    case EngineKind::Exact:
        break;
    }
    return ExactStateSize(spec.side);
}
