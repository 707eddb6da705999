#include "RejectionFreeEngine.h"

#include <memory>

std::size_t RejectionFreeEngineStateSize(int side) { return PackedBytes(side) + RejectionFreeStateSize(side); }

RejectionFreeEngine::RejectionFreeEngine(const EngineSpec& spec) : Engine(spec)
{
    SizeLattice(Lattice_, spec.side);
    Chain_.Settings = spec.settings.rejectionFree;
    WritePayoffTable(Rule_, spec.parameters);
    DeriveAcceptCounts(Rule_);
}

void RejectionFreeEngine::Start(const StartRule& start)
{
    const auto random = std::make_unique<ShiftRegisterRandom>();
    const std::int32_t seed = Spec().parameters.Seed;
    SeedRandom(*random, seed);
    BuildNeighbourTables(Lattice_);
    InitialConfiguration(Lattice_, *random, start, [](int, int, int) {});
    CompleteBandCopies(Lattice_);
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
