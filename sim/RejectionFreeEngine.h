// The rejection-free engine (RejectionFree.h) behind the Engine interface:
// the lattice, the Glauber rule's counts and the chain. The shift-register
// generator makes the start alone and is not kept.
//
// Saved state (RejectionFreeEngineStateSize bytes): the lattice, one bit a
// site (PackStrategies, ceil(L^2/8) bytes), then the chain's state
// (RejectionFreeStateSize bytes).
#pragma once

#include "Engine.h"

std::size_t RejectionFreeEngineStateSize(int side);

class RejectionFreeEngine : public Engine {
public:
    explicit RejectionFreeEngine(const EngineSpec& spec);

    void Start(const StartRule& start) override;
    void Advance(std::int64_t sweeps) override;
    const Lattice& Sites() const override { return Lattice_; }
    int Ones() const override { return Chain_.OnesCount; }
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
