// The exact engine: every attempt drawn from the shift-register generator,
// on a Simulation of its own (Simulation.h). Under the Glauber rule it is the
// window's sweep, bit for bit (Dynamics.h); under the pairwise comparison
// rule, FermiSweep.h. Its paths and record side limit are the setup's sweep
// settings; none of them changes a bit of the run.
//
// Saved state (ExactStateSize bytes, little-endian):
//   0       4            the generator's position
//   4       65536        the generator's table, each word signed 32-bit; a
//                        word not read by any later draw (written more than
//                        9688 draws before the position) is 0, so that what
//                        a sweep may have generated ahead does not show
//   65540   ceil(L^2/8)  the lattice, site x * L + y in bit (x * L + y) % 8
//                        of byte (x * L + y) / 8
#pragma once

#include "Engine.h"
#include "FermiRule.h"

std::size_t ExactStateSize(int side);

class ExactEngine : public Engine {
public:
    explicit ExactEngine(const EngineSetup& setup);

    void Start(const StartRule& start) override;
    void Advance(std::int64_t sweeps) override;
    const Lattice& Sites() const override { return Sim_.Lattice; }
    int Ones() const override;
    std::size_t StateSize() const override;
    void SaveState(std::uint8_t* out) const override;
    std::string RestoreState(const std::uint8_t* in, std::size_t size) override;

    // The simulation it sweeps, for the tests and benchmarks to look into.
    Simulation& Core() { return Sim_; }
    // The pairwise comparison rule's counts (made under that rule only).
    const FermiRule& Fermi() const { return Fermi_; }

private:
    Simulation Sim_;
    FermiRule Fermi_;  // under the pairwise comparison rule
};
