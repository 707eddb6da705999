// The rejection-free engines behind the Engine interface: the lattice, the
// rule and the chain.
//
// Under the Glauber rule (RejectionFreeEngine) the chain is RejectionFree.h's,
// its classes the 64 record kinds' acceptance counts; the shift-register
// generator makes the start alone and is not kept. Saved state
// (RejectionFreeEngineStateSize bytes): the lattice, one bit a site
// (PackStrategies, ceil(L^2/8) bytes), then the chain's state
// (RejectionFreeStateSize bytes).
//
// Under the pairwise comparison rule (FermiRejectionFreeEngine) the chain is
// RejectionFreeGrouped.h's on the rule's 13-site kinds (FermiSites.h),
// drawn with the settings' fermiAttemptModeShift and skipFactor. Its
// Attempts mode makes whole sweeps with an exact engine of the same rule
// that holds the lattice: started from the job's seed as every engine is,
// then its generator seeded again from WholeSweepSeed(seed), so that its
// sweeps are not those of the exact engine's run. Saved state
// (FermiRejectionFreeEngineStateSize bytes): that engine's state
// (ExactEngine.h: its generator and the lattice), then the chain's
// (RfGroupedStateSize bytes).
#pragma once

#include "Engine.h"
#include "ExactEngine.h"
#include "FermiRule.h"
#include "FermiSites.h"
#include "RejectionFreeGrouped.h"

extern template struct RfGroupedChain<FermiSites>;

std::size_t RejectionFreeEngineStateSize(int side);
std::size_t FermiRejectionFreeEngineStateSize(int side);
// The seed of the whole sweeps' generator for a job's seed: 1..2^31 - 2.
std::int32_t WholeSweepSeed(std::int32_t seed);

class RejectionFreeEngine : public Engine {
public:
    explicit RejectionFreeEngine(const EngineSetup& setup);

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
    explicit FermiRejectionFreeEngine(const EngineSetup& setup);

    void Start(const StartRule& start) override;
    void Advance(std::int64_t sweeps) override;
    const Lattice& Sites() const override { return Sweeps_.Sites(); }
    int Ones() const override;
    bool Frozen() const override
    {
        return Chain_.Mode == RejectionFreeMode::Events && Chain_.Weight == 0;
    }
    std::size_t StateSize() const override;
    void SaveState(std::uint8_t* out) const override;
    std::string RestoreState(const std::uint8_t* in, std::size_t size) override;

    // For the tests and benchmarks to look into.
    const RfGroupedChain<FermiSites>& Chain() const { return Chain_; }
    const FermiRule& Rule() const { return Sweeps_.Fermi(); }
    std::uint64_t WholeSweeps() const { return WholeSweeps_; }  // made in Attempts mode since the start

private:
    ExactEngine Sweeps_;  // the lattice, the rule, and the whole sweeps of Attempts mode
    RfGroupedChain<FermiSites> Chain_;
    std::uint64_t WholeSweeps_ = 0;
};
