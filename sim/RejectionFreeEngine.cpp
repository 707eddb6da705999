#include "RejectionFreeEngine.h"

#include <memory>

template struct RfGroupedChain<FermiSites>;

namespace {

// The start as every engine makes it, from the shift-register generator
// seeded with the job's seed, the band copies completed.
void MakeStartLattice(Lattice& lattice, std::int32_t seed, const StartRule& start)
{
    const auto random = std::make_unique<ShiftRegisterRandom>();
    SeedRandom(*random, seed);
    BuildNeighbourTables(lattice);
    InitialConfiguration(lattice, *random, start, [](int, int, int) {});
    CompleteBandCopies(lattice);
}

}  // namespace

std::size_t RfGroupedStateSize(int side) { return RejectionFreeStateSize(side); }

std::size_t RejectionFreeEngineStateSize(int side) { return PackedBytes(side) + RejectionFreeStateSize(side); }

std::size_t FermiRejectionFreeEngineStateSize(int side) { return PackedBytes(side) + RfGroupedStateSize(side); }

RejectionFreeEngine::RejectionFreeEngine(const EngineSpec& spec) : Engine(spec)
{
    SizeLattice(Lattice_, spec.side);
    Chain_.Settings = spec.settings.rejectionFree;
    WritePayoffTable(Rule_, spec.parameters);
    DeriveAcceptCounts(Rule_);
}

void RejectionFreeEngine::Start(const StartRule& start)
{
    const std::int32_t seed = Spec().parameters.Seed;
    MakeStartLattice(Lattice_, seed, start);
    StartRejectionFree(Chain_, Lattice_, Rule_.AcceptCount, seed);
}

void RejectionFreeEngine::Advance(std::int64_t sweeps) { AdvanceRejectionFree(Chain_, Lattice_, sweeps); }

std::size_t RejectionFreeEngine::StateSize() const { return RejectionFreeEngineStateSize(Lattice_.Size); }

void RejectionFreeEngine::SaveState(std::uint8_t* out) const
{
    PackStrategies(Lattice_, out);
    SaveRejectionFree(Chain_, out + PackedBytes(Lattice_.Size));
}

std::string RejectionFreeEngine::RestoreState(const std::uint8_t* in, std::size_t size)
{
    if (size != StateSize())
        return "the rejection-free engine's state has the wrong length";
    BuildNeighbourTables(Lattice_);
    UnpackStrategies(Lattice_, in);
    const std::size_t lattice = PackedBytes(Lattice_.Size);
    return RestoreRejectionFree(Chain_, Lattice_, Rule_.AcceptCount, in + lattice, size - lattice);
}

FermiRejectionFreeEngine::FermiRejectionFreeEngine(const EngineSpec& spec) : Engine(spec)
{
    SizeLattice(Lattice_, spec.side);
    Chain_.AttemptModeShift = spec.settings.rejectionFree.fermiAttemptModeShift;
    Chain_.SkipFactor = spec.settings.rejectionFree.skipFactor;
    DeriveFermiRule(Rule_, spec.parameters);
    DeriveFermiSites(Chain_.Rule, Rule_);
}

void FermiRejectionFreeEngine::Start(const StartRule& start)
{
    const std::int32_t seed = Spec().parameters.Seed;
    MakeStartLattice(Lattice_, seed, start);
    Chain_.Start(Lattice_, seed);
}

void FermiRejectionFreeEngine::Advance(std::int64_t sweeps) { Chain_.Advance(Lattice_, sweeps); }

std::size_t FermiRejectionFreeEngine::StateSize() const { return FermiRejectionFreeEngineStateSize(Lattice_.Size); }

void FermiRejectionFreeEngine::SaveState(std::uint8_t* out) const
{
    PackStrategies(Lattice_, out);
    Chain_.Save(out + PackedBytes(Lattice_.Size));
}

std::string FermiRejectionFreeEngine::RestoreState(const std::uint8_t* in, std::size_t size)
{
    if (size != StateSize())
        return "the rejection-free engine's state has the wrong length";
    BuildNeighbourTables(Lattice_);
    UnpackStrategies(Lattice_, in);
    const std::size_t lattice = PackedBytes(Lattice_.Size);
    return Chain_.Restore(Lattice_, in + lattice, size - lattice);
}
