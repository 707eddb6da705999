/*
 * Builds the two rejection-free engines on their chains. The Glauber engine makes its start
 * lattice with a short-lived shift-register generator, then gives the chain that lattice, the
 * rule's acceptance counts and the same seed; its state is the packed lattice followed by the
 * chain's bytes. The pairwise comparison engine lets an exact engine hold the lattice and rule.
 * Its chain calls back into that engine for each whole sweep of Attempts mode. Its save and
 * restore put the exact engine's state before the chain's and check the total length first.
 */
#include "RejectionFreeEngine.h"

#include <memory>

// Gives the header's extern template its one definition.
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

std::size_t FermiRejectionFreeEngineStateSize(int side) { return ExactStateSize(side) + RfGroupedStateSize(side); }

std::int32_t WholeSweepSeed(std::int32_t seed)
{
    // The first word the rejection-free generator is seeded with (splitmix64
    // of the seed), reduced to the shift-register generator's seeds.
    std::uint64_t words[4];
    SeedRfGenerator(words, seed);
    // Reduces words[0] modulo 2^31 - 2 and adds 1, so 0 and 2^31 - 2 both give 1, and the largest
    // result is 2^31 - 2.
    return static_cast<std::int32_t>(1 + words[0] % 2147483646u);
}

RejectionFreeEngine::RejectionFreeEngine(const EngineSetup& setup) : Engine(setup)
{
    SizeLattice(Lattice_, setup.side);
    Chain_.Settings = setup.settings.rejectionFree;
    WritePayoffTable(Rule_, setup.parameters);
    DeriveAcceptCounts(Rule_);
}

void RejectionFreeEngine::Start(const StartRule& start)
{
    const std::int32_t seed = Setup().parameters.Seed;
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
    // A restore skips MakeStartLattice, so the neighbour tables are built here before the lattice
    // and chain are read.
    BuildNeighbourTables(Lattice_);
    UnpackStrategies(Lattice_, in);
    const std::size_t lattice = PackedBytes(Lattice_.Size);
    return RestoreRejectionFree(Chain_, Lattice_, Rule_.AcceptCount, in + lattice, size - lattice);
}

FermiRejectionFreeEngine::FermiRejectionFreeEngine(const EngineSetup& setup) : Engine(setup), Sweeps_(setup)
{
    Chain_.AttemptModeShift = setup.settings.rejectionFree.fermiAttemptModeShift;
    Chain_.SkipFactor = setup.settings.rejectionFree.skipFactor;
    DeriveFermiSites(Chain_.Rule, Sweeps_.Fermi());
}

void FermiRejectionFreeEngine::Start(const StartRule& start)
{
    const std::int32_t seed = Setup().parameters.Seed;
    Sweeps_.Start(start);
    // Must follow Sweeps_.Start, which seeded this generator from the job's seed itself.
    SeedRandom(Sweeps_.Core().Random, WholeSweepSeed(seed));
    Chain_.Start(Sweeps_.Core().Lattice, seed);
    WholeSweeps_ = 0;
}

void FermiRejectionFreeEngine::Advance(std::int64_t sweeps)
{
    Simulation& sim = Sweeps_.Core();
    // Each callback is one whole sweep. LatticeWritten runs only when Events mode changed the
    // lattice since the exact engine last swept it.
    Chain_.Advance(sim.Lattice, sweeps, [&](bool fresh) {
        if (fresh)
            LatticeWritten(sim);
        Sweeps_.Advance(1);
        ++WholeSweeps_;
    });
}

int FermiRejectionFreeEngine::Ones() const
{
    // The chain does not keep OnesCount in Attempts mode, so the exact engine's count is used
    // there.
    return Chain_.Mode == RejectionFreeMode::Attempts ? Sweeps_.Ones() : Chain_.OnesCount;
}

std::size_t FermiRejectionFreeEngine::StateSize() const { return FermiRejectionFreeEngineStateSize(Sites().Size); }

void FermiRejectionFreeEngine::SaveState(std::uint8_t* out) const
{
    Sweeps_.SaveState(out);
    Chain_.Save(out + ExactStateSize(Sites().Size));
}

std::string FermiRejectionFreeEngine::RestoreState(const std::uint8_t* in, std::size_t size)
{
    if (size != StateSize())
        return "the rejection-free engine's state has the wrong length";
    const std::size_t exact = ExactStateSize(Sites().Size);
    // The exact engine's state goes back first, since the chain rebuilds its kinds and lists from
    // that lattice.
    if (std::string problem = Sweeps_.RestoreState(in, exact); !problem.empty())
        return problem;
    WholeSweeps_ = 0;
    // If this refuses the bytes, the exact engine has already been restored, and the chain must be
    // started afresh.
    return Chain_.Restore(Sweeps_.Core().Lattice, in + exact, size - exact);
}
