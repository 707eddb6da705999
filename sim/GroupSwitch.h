// The step the vector sweeps share after a lane of a group switches: the
// group's lanes are taken one by one from that lane on, each decided on the
// state the switches before it left, so the order stays that of single
// updates.
//
// GroupLanes holds a group's sites and acceptance draws lane by lane (x, y
// and the draw in three arrays of Lanes entries, each aligned for one
// vector store of the group's register).
#pragma once

#include <cstdint>

#include "Simulation.h"

// Switches the site at x, y of `sim`; `position` is the update's place in the
// sweep.
using SwitchAt = void (*)(Simulation& sim, int x, int y, std::uint32_t position);

// What deciding a group reads, fetched from the simulation once a run of
// groups: the bands, the records and the acceptance counts.
struct Tables {
    const std::uint8_t* bands;
    const std::uint8_t* records;
    const std::uint32_t* counts;  // by record kind, or by band kind when FromBands
};

template <bool FromBands>
inline Tables LoadTables(const Simulation& sim)
{
    return {sim.Lattice.Bands(), sim.Records.SiteRecord.data(),
            FromBands ? sim.Rule.BandAcceptCount : sim.Rule.AcceptCount};
}

template <int Lanes>
struct GroupLanes {
    alignas(4 * Lanes) std::int32_t x[Lanes];
    alignas(4 * Lanes) std::int32_t y[Lanes];
    alignas(4 * Lanes) std::uint32_t accept[Lanes];
};

// Switches the update in `lane` of a group and then every later update of
// the group that switches, each decided on the records (FromBands: the
// bands) as the switches before it left them. Kept out of line, away from
// the sweep's loop.
template <int Lanes, bool FromBands>
[[gnu::noinline]] void SwitchGroupFrom(Simulation& sim, int lane, const GroupLanes<Lanes>& g, std::uint32_t after,
                                       SwitchAt switchAt)
{
    switchAt(sim, g.x[lane], g.y[lane], after + 3u * static_cast<std::uint32_t>(lane + 1));
    const int side = sim.Lattice.Size;
    for (int k = lane + 1; k < Lanes; ++k) {
        const std::uint32_t count =
            FromBands ? sim.Rule.BandAcceptCount[BandKind(sim.Lattice, g.x[k], g.y[k])]
                      : sim.Rule.AcceptCount[sim.Records.SiteRecord[static_cast<std::size_t>(g.x[k] * side + g.y[k])]];
        if (g.accept[k] < count)
            switchAt(sim, g.x[k], g.y[k], after + 3u * static_cast<std::uint32_t>(k + 1));
    }
}
