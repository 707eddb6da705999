#include "ExactEngine.h"

#include "Dynamics.h"
#include "FermiSweep.h"
#include "LittleEndian.h"

namespace {

constexpr std::size_t PositionBytes = 4;
constexpr std::size_t TableBytes = 4 * RandomTableSize;
constexpr std::size_t LatticeAt = PositionBytes + TableBytes;

// Draws older than this, counted back from the position, are read by no
// later draw: the longest lag reaches back 9689 draws from the next one.
constexpr std::uint32_t LiveDraws = RandomLags[3];

}  // namespace

std::size_t ExactStateSize(int side) { return LatticeAt + PackedBytes(side); }

ExactEngine::ExactEngine(const EngineSetup& setup) : Engine(setup), Sim_(setup.settings.sweep)
{
    SizeSimulation(Sim_, setup.side);
    Sim_.Parameters = setup.parameters;
    if (setup.rule == RuleKind::Fermi)
        DeriveFermiRule(Fermi_, setup.parameters);
}

void ExactEngine::Start(const StartRule& start)
{
    Sim_.InitialStart = start;
    MakeStart(Sim_);
    Sim_.InitialStart = StartRule{};  // a pattern goes with this call
    PrepareRule(Sim_);
}

void ExactEngine::Advance(std::int64_t sweeps)
{
    if (Setup().rule == RuleKind::Fermi) {
        for (std::int64_t i = 0; i < sweeps; ++i)
            SweepFermi(Sim_, Fermi_);
        return;
    }
    for (std::int64_t i = 0; i < sweeps; ++i)
        SweepLattice(Sim_);
}

int ExactEngine::Ones() const { return CountOnes(Sim_.Lattice); }

std::size_t ExactEngine::StateSize() const { return ExactStateSize(Sim_.Lattice.Size); }

void ExactEngine::SaveState(std::uint8_t* out) const
{
    const std::uint32_t position = Sim_.Random.RandomPosition;
    Put32(out, position);
    for (std::uint32_t slot = 0; slot < RandomTableSize; ++slot) {
        const std::uint32_t age = (position - slot) & RandomMask;  // draws since it was written
        const auto word = age < LiveDraws ? static_cast<std::uint32_t>(Sim_.Random.RandomTable[slot]) : 0u;
        Put32(out + PositionBytes + 4 * slot, word);
    }
    PackStrategies(Sim_.Lattice, out + LatticeAt);
}

std::string ExactEngine::RestoreState(const std::uint8_t* in, std::size_t size)
{
    if (size != StateSize())
        return "the exact engine's state has the wrong length";
    Sim_.Random.RandomPosition = Get32(in);
    for (std::uint32_t slot = 0; slot < RandomTableSize; ++slot)
        Sim_.Random.RandomTable[slot] = static_cast<std::int32_t>(Get32(in + PositionBytes + 4 * slot));
    // Draws are reduced mod the side as numbers below 2^31, which a seeded
    // table and every draw from it are; a word with bit 31 set is none of
    // them.
    if (!RandomTableValid(Sim_.Random))
        return "the generator's table holds a word of 2^31 or more, which no seeded generator can";
    BuildNeighbourTables(Sim_.Lattice);
    UnpackStrategies(Sim_.Lattice, in + LatticeAt);
    LatticeWritten(Sim_);
    PrepareRule(Sim_);
    return "";
}
