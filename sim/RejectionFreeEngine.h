// The rejection-free engines behind the Engine interface: the lattice, the
// rule and the chain. The shift-register generator makes the start alone
// and is not kept.
//
// Under the Glauber rule (RejectionFreeEngine) the chain is RejectionFree.h's,
// its classes the 64 record kinds' acceptance counts; under the pairwise
// comparison rule (FermiRejectionFreeEngine) it is RejectionFreeGrouped.h's
// on the rule's 13-site kinds (FermiSites.h), drawn with the settings'
// fermiAttemptModeShift and skipFactor.
//
// Saved state (RejectionFreeEngineStateSize bytes under either rule): the
// lattice, one bit a site (PackStrategies, ceil(L^2/8) bytes), then the
// chain's state (RejectionFreeStateSize or RfGroupedStateSize bytes, the
// same number).
#pragma once

#include "Engine.h"
#include "FermiRule.h"
#include "FermiSites.h"
#include "RejectionFreeGrouped.h"

extern template struct RfGroupedChain<FermiSites>;

std::size_t RejectionFreeEngineStateSize(int side);
std::size_t FermiRejectionFreeEngineStateSize(int side);

class RejectionFreeEngine : public Engine {
public:
    explicit RejectionFreeEngine(const EngineSpec& spec);

    void Start(const StartRule& start) override;
    void Advance(std::int64_t sweeps) override;
    const Lattice& Sites() const override { return Lattice_; }
    int Ones() const override { return Chain_.OnesCount; }
    bool Frozen() const override { return Chain_.Weight == 0; }
    std::size_t StateSize() const override;
    void SaveState(std::uint8_t* out) const override;
    std::string RestoreState(const std::uint8_t* in, std::size_t size) override;

    // For the tests and benchmarks to look into.
    const RejectionFreeChain& Chain() const { return Chain_; }
    const GlauberRule& Rule() const { return Rule_; }

private:
    ::Lattice Lattice_;
    GlauberRule Rule_;
    RejectionFreeChain Chain_;
};

class FermiRejectionFreeEngine : public Engine {
public:
    explicit FermiRejectionFreeEngine(const EngineSpec& spec);

    void Start(const StartRule& start) override;
    void Advance(std::int64_t sweeps) override;
    const Lattice& Sites() const override { return Lattice_; }
    int Ones() const override { return Chain_.OnesCount; }
    bool Frozen() const override { return Chain_.Weight == 0; }
    std::size_t StateSize() const override;
    void SaveState(std::uint8_t* out) const override;
    std::string RestoreState(const std::uint8_t* in, std::size_t size) override;

    // For the tests and benchmarks to look into.
    const RfGroupedChain<FermiSites>& Chain() const { return Chain_; }
    const FermiRule& Rule() const { return Rule_; }

private:
    ::Lattice Lattice_;
    FermiRule Rule_;
    RfGroupedChain<FermiSites> Chain_;
};
