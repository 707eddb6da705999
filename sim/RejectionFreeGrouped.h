// Rejection-free chain for a rule whose sites' rates take many values: the
// sites grouped by the binary magnitude of their rates, and the switching
// site drawn by composition and rejection. The solver half of the dynamics,
// generic over the model; the pairwise comparison rule is its model
// (FermiSites.h).
//
// The chain is that of RejectionFree.h with other rates: attempts numbered
// from 1, each picking a site uniformly and switching it with chance
// Rate[kind] / 2^RateBits; the state at sweep t is the state after attempt
// t * SiteCount. With S the sum of the sites' rates and
// M = SiteCount * 2^RateBits (below 2^58), an attempt switches with chance
// p = S / M. Events mode draws the attempts rejected before the next switch
// (the geometric skip of RejectionFreeDraws.h) and the site that switches,
// with chance proportional to its rate; the skip carried across calls and
// the next switch's site drawn ahead are those of RejectionFree.h.
//
// Attempts mode makes whole sweeps of every attempt with the exact engine's
// sweep of the same rule, on a generator of the owner's (a sweep that the
// owner gives Advance): where a large part of the sites switch, it decides
// many attempts at once, and no kind or list is kept. The modes change at
// sweep boundaries only: at a boundary in Events mode where
// p >= 2^-AttemptModeShift (the residual skip and the next site let go,
// which the skip's lack of memory allows), and back after a whole sweep
// that leaves fewer unlike pairs than M 2^-(AttemptModeShift + 1) /
// UnlikePairWeight (the model's least sum of an unlike pair's two rates),
// the kinds and lists then made anew from the lattice. A skip is
// capped at RfSkipCap (2^62 attempts) there; at p = 2^-57, the least here
// (side 4096, one count of 2^-33), that cap cuts a chance of e^-32 off the
// law, and the attempts it stands for, 2^38 sweeps of the largest lattice,
// lie beyond any run (at most 2^31 - 1 sweeps).
//
// The model gives:
//   UnlikePairWeight  the least that the rates of the two sites of an
//                   unlike pair sum to (each pair gives its sites rates
//                   that sum to it or a little more);
//   Kind, KindBits  a site's kind: bit i the strategy of the site at offset
//                   Neighbourhood[i] from it, each offset within Reach;
//   StencilBits     a switch of a site flips bit i (i < StencilBits) of the
//                   kind of the site at -Neighbourhood[i] from it (every bit,
//                   where kinds are kept exactly);
//   RateBits, Rate  each kind's rate, 0..2^RateBits.
// The solver knows nothing else of the rule.
//
// Groups. A rate r > 0 is in group j = bit_width(r), so that group j holds
// the rates in [2^(j-1), 2^j), j = 1..RateBits + 1; rate 0 is group 0, whose
// sites are not listed. The switching site is drawn by r uniform in [0, S),
// the groups walked from the highest down (the heaviest rates first), r
// falling in group j when below GroupWeight[j] (else that is subtracted);
// then a site uniform in group j's list, taken with chance rate / 2^j (at
// least 1/2), else another: each site with chance rate / S, at a walk of at
// most RateBits + 1 steps and fewer than two tries on average, however many
// distinct rates there are. A try takes one output: the site from its low
// 32 bits, the acceptance from its top 32 (RejectionFreeDraws.h). S, the
// kinds, the 1s and the groups' weights and lists are kept at every switch
// in Events mode, and made anew on going back to it. A
// change of a kind costs O(1): the groups' weights adjusted, and a site whose
// group changes swap-removed from its list and put at the end of its new
// one.
//
// Lists. Group j's entry i (its index, Place[site]) lies in block
// BlockTable[j * BlocksPerGroup + (i >> BlockShift)] of Pool, at
// i & (2^BlockShift - 1). Blocks of 2^BlockShift entries (at least
// sqrt(SiteCount)) are taken from FreeBlocks as a list grows into one and
// given back as it leaves one. The pool is made at the start and never
// grows: a list of n sites holds ceil(n / 2^BlockShift) blocks, so the lists
// together hold at most BlocksPerGroup (ceil(SiteCount / 2^BlockShift)) plus
// one a group. A list's order depends on the history since the lists were
// made (each group in site order), and is saved; which blocks hold it is
// not part of the chain.
//
// Saved state (RfGroupedStateSize bytes, little-endian, the same on every
// platform), laid out as RejectionFree.h's: its header (RfStateHeader),
// then SiteCount entries of 3 bytes: the lists of
// groups 1, 2, ..., RateBits + 1, each in its order, then 0s; all 0 in
// Attempts mode. The kinds, S, the groups' weights and the 1s are rebuilt
// from the lattice and the rates.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Lattice.h"
#include "LittleEndian.h"
#include "RejectionFree.h"
#include "RejectionFreeDraws.h"

std::size_t RfGroupedStateSize(int side);

template <class Model>
struct RfGroupedChain {
    using Kind = typename Model::Kind;
    static constexpr int RateBits = Model::RateBits;
    static constexpr int Groups = RateBits + 2;  // group 0 unlisted
    static constexpr int Reach = Model::Reach;
    // M = SiteCount * 2^RateBits below 2^58 (SiteCount <= 2^24), as the
    // geometric draw takes it; a try's acceptance of up to 34 bits.
    static_assert(RateBits >= 1 && RateBits <= 33);
    static_assert(Model::KindBits <= 8 * static_cast<int>(sizeof(Kind)));
    static_assert(Model::StencilBits <= Model::KindBits);

    // Set before the start: the model, and how the chain is drawn (part of
    // its realisation: Attempts mode from p >= 2^-AttemptModeShift, -1
    // never; SkipFactor the test hook of RejectionFreeSettings).
    Model Rule;
    int AttemptModeShift = 2;
    std::int64_t SkipFactor = 1;

    std::uint64_t Generator[4] = {};
    // Kept in Events mode; in Attempts mode neither kept nor read (made
    // anew from the lattice on leaving it).
    std::vector<Kind> Kinds;  // SiteCount entries
    std::uint64_t Weight = 0;  // S
    int OnesCount = 0;
    // Events mode: each group's weight and list.
    std::uint64_t GroupWeight[Groups] = {};
    std::uint32_t GroupSize[Groups] = {};
    // Place (SiteCount entries) and Pool are left uninitialised: an entry is
    // read only once written, so that their pages are taken as the lists
    // come to use them, a few where few sites can switch.
    std::unique_ptr<std::uint32_t[]> Place;  // a listed site's index in its list
    int BlockShift = 0;
    std::uint32_t BlocksPerGroup = 0;
    std::vector<std::uint32_t> BlockTable;  // Groups * BlocksPerGroup entries
    std::unique_ptr<std::uint32_t[]> Pool;  // FreeBlocks.size() blocks
    std::vector<std::uint32_t> FreeBlocks;
    std::uint32_t FreeCount = 0;  // FreeBlocks[0 .. FreeCount) are free
    // As in RejectionFree.h: attempts still to be rejected before the next
    // accepted one in Events mode (RfNever while S = 0, 0 in Attempts mode),
    // and the site of the next switch (else 0).
    std::int64_t Skip = 0;
    std::uint32_t NextSite = 0;
    RejectionFreeMode Mode = RejectionFreeMode::Events;
    std::uint64_t Switches = 0;  // in Events mode since the start; not saved
    // The lattice written by this chain (or made) since the last whole
    // sweep; not saved.
    bool WrittenSinceSweep = true;
    RfLogKeepCache LogKeep;

    static int GroupOf(std::uint64_t rate) { return static_cast<int>(std::bit_width(rate)); }
    std::uint64_t RateOf(std::uint32_t site) const { return Rule.Rate[Kinds[site]]; }
    std::uint32_t ListEntry(int group, std::uint32_t i) const { return Pool[Slot(group, i)]; }
    static std::uint64_t Scale(const Lattice& lattice)  // M
    {
        return static_cast<std::uint64_t>(lattice.SiteCount) << RateBits;
    }

    // Seeds the generator from the job's seed and builds the structures from
    // the lattice (its start made, neighbour tables built) and the model's
    // rates; the current point is a sweep boundary.
    void Start(const Lattice& lattice, std::int32_t seed);
    // Exactly sweeps * SiteCount more attempts (sweeps >= 0); the lattice
    // is current on return. `sweep(fresh)` makes one whole sweep of the
    // lattice with the exact sweep (Attempts mode), `fresh` when the
    // lattice was written since its last sweep (the exact sweep's own
    // records then stale). Costs O(switches + 1) in Events mode.
    template <class WholeSweep>
    void Advance(Lattice& lattice, std::int64_t sweeps, WholeSweep&& sweep);
    // Whether a whole sweep that left the lattice so goes back to Events
    // mode: fewer unlike pairs than M 2^-(AttemptModeShift + 1) /
    // UnlikePairWeight.
    bool LeavesWholeSweeps(const Lattice& lattice) const;
    void Save(std::uint8_t* state) const;
    // Into a chain with the model the state was made with, whose lattice is
    // loaded with its neighbour tables built. Returns what is wrong with the
    // bytes when they are not a state of this lattice (a site listed twice,
    // in the wrong group or not at all, a skip or mode the state cannot
    // have), "" when they are put back; after a refusal the chain must be
    // started afresh.
    std::string Restore(const Lattice& lattice, const std::uint8_t* state, std::size_t size);

private:
    std::size_t Slot(int group, std::uint32_t i) const
    {
        const std::uint32_t block = BlockTable[static_cast<std::size_t>(group) * BlocksPerGroup + (i >> BlockShift)];
        return static_cast<std::size_t>(block) << BlockShift | (i & ((1u << BlockShift) - 1));
    }
    void Add(std::uint32_t site, int group);
    void Remove(std::uint32_t site, int group);
    void FlipKind(std::uint32_t site, unsigned bits);
    void SwitchSite(Lattice& lattice, std::uint32_t site);
    std::uint32_t ChooseSite(Xoshiro256& g) const;
    void PrefetchSwitch(const Lattice& lattice, std::uint32_t site) const;
    void DrawNextSwitch(const Lattice& lattice, Xoshiro256& g);
    void ClearLists();
    void BuildLists();
    void BuildStructures(const Lattice& lattice);
    std::int64_t AdvanceEvents(Lattice& lattice, std::int64_t sweeps);
    void LeaveAttempts(const Lattice& lattice);
};

// ---------------------------------------------------------------------------
// Implementation

template <class Model>
inline void RfGroupedChain<Model>::Add(std::uint32_t site, int group)
{
    const std::uint32_t i = GroupSize[group]++;
    if ((i & ((1u << BlockShift) - 1)) == 0) {
        assert(FreeCount > 0);
        BlockTable[static_cast<std::size_t>(group) * BlocksPerGroup + (i >> BlockShift)] = FreeBlocks[--FreeCount];
    }
    Pool[Slot(group, i)] = site;
    Place[site] = i;
}

template <class Model>
inline void RfGroupedChain<Model>::Remove(std::uint32_t site, int group)
{
    const std::uint32_t i = Place[site];
    const std::uint32_t last = --GroupSize[group];
    const std::size_t lastSlot = Slot(group, last);
    const std::uint32_t moved = Pool[lastSlot];
    Pool[Slot(group, i)] = moved;
    Place[moved] = i;
    if ((last & ((1u << BlockShift) - 1)) == 0)
        FreeBlocks[FreeCount++] = static_cast<std::uint32_t>(lastSlot >> BlockShift);
}

// Flips bits of a site's kind, keeping S and the groups' weights and lists.
template <class Model>
inline void RfGroupedChain<Model>::FlipKind(std::uint32_t site, unsigned bits)
{
    Kind& kind = Kinds[site];
    const Kind was = kind;
    const auto now = static_cast<Kind>(was ^ bits);
    kind = now;
    const std::uint64_t* rates = Rule.Rate.data();
    const std::uint64_t from = rates[was];
    const std::uint64_t to = rates[now];
    if (from == to)
        return;
    Weight = Weight - from + to;
    const int a = GroupOf(from);
    const int b = GroupOf(to);
    GroupWeight[a] -= from;
    GroupWeight[b] += to;
    if (a != b) {
        if (a != 0)
            Remove(site, a);
        if (b != 0)
            Add(site, b);
    }
}

// Switches the site in the kinds, the groups and the lattice's bands: bit i
// of the kind of the site at -Neighbourhood[i] from it, for each bit of the
// stencil.
template <class Model>
inline void RfGroupedChain<Model>::SwitchSite(Lattice& lattice, std::uint32_t site)
{
    const int side = lattice.Size;
    const auto x = static_cast<int>(QuotientBySide(lattice.Divisor, site));
    const int y = static_cast<int>(site) - x * side;
    const std::int32_t* right = lattice.RightOf.data();
    const std::int32_t* left = lattice.LeftOf.data();
    // rows[Reach + d] = (x + d) * side and columns[Reach + d] = y + d for
    // d = -Reach..Reach, through the neighbour tables.
    int rows[2 * Reach + 1], columns[2 * Reach + 1];
    int xr = x, xl = x, yr = y, yl = y;
    rows[Reach] = x * side;
    columns[Reach] = y;
    for (int d = 1; d <= Reach; ++d) {
        xr = right[xr];
        xl = left[xl];
        yr = right[yr];
        yl = left[yl];
        rows[Reach + d] = xr * side;
        rows[Reach - d] = xl * side;
        columns[Reach + d] = yr;
        columns[Reach - d] = yl;
    }
#pragma GCC unroll 16
    for (int i = 0; i < Model::StencilBits; ++i) {
        const SiteOffset d = Model::Neighbourhood[i];
        FlipKind(static_cast<std::uint32_t>(rows[Reach - d.dx] + columns[Reach - d.dy]), 1u << i);
    }
    const int now = FlipStrategy(lattice, x, y);
    OnesCount += 2 * now - 1;
    ++Switches;
}

// The site of the next switch, with chance proportional to its rate: the
// group by a draw in [0, S), then tries within it.
template <class Model>
inline std::uint32_t RfGroupedChain<Model>::ChooseSite(Xoshiro256& g) const
{
    std::uint64_t r = BoundedDraw(Weight, g);
    int j = Groups - 1;
    while (r >= GroupWeight[j]) {
        r -= GroupWeight[j];
        --j;
        assert(j > 0);
    }
    const std::uint32_t size = GroupSize[j];
    const std::uint64_t* rates = Rule.Rate.data();
    for (;;) {
        std::uint64_t word;
        const std::uint32_t site = ListEntry(j, BoundedFromLow32(size, g, word));
        if (AcceptBelow(static_cast<std::uint32_t>(word >> 32), rates[Kinds[site]], j, g))
            return site;
    }
}

// Brings in the kinds the switch of `site` will change and the byte of its
// strategy.
template <class Model>
inline void RfGroupedChain<Model>::PrefetchSwitch(const Lattice& lattice, std::uint32_t site) const
{
    const int side = lattice.Size;
    const auto x = static_cast<int>(QuotientBySide(lattice.Divisor, site));
    const int y = static_cast<int>(site) - x * side;
    const Kind* kinds = Kinds.data();
    int xr = x, xl = x;
    __builtin_prefetch(kinds + site, 1);
    for (int d = 1; d <= Reach; ++d) {
        xr = lattice.RightOf[static_cast<std::size_t>(xr)];
        xl = lattice.LeftOf[static_cast<std::size_t>(xl)];
        __builtin_prefetch(kinds + xr * side + y, 1);
        __builtin_prefetch(kinds + xl * side + y, 1);
    }
    __builtin_prefetch(BandByte(lattice, x, y), 1);
}

template <class Model>
inline void RfGroupedChain<Model>::DrawNextSwitch(const Lattice& lattice, Xoshiro256& g)
{
    if (Weight == 0) {
        NextSite = 0;
        Skip = RfNever;
        return;
    }
    NextSite = ChooseSite(g);
    PrefetchSwitch(lattice, NextSite);
    Skip = GeometricSkip(LogKeep, SkipFactor, Weight, Scale(lattice), g);
}

template <class Model>
void RfGroupedChain<Model>::ClearLists()
{
    std::fill(GroupWeight, GroupWeight + Groups, 0u);
    std::fill(GroupSize, GroupSize + Groups, 0u);
    FreeCount = static_cast<std::uint32_t>(FreeBlocks.size());
    for (std::uint32_t i = 0; i < FreeCount; ++i)
        FreeBlocks[i] = FreeCount - 1 - i;  // block 0 taken first
}

// The groups' weights and lists, each list in site order, from the kinds.
template <class Model>
void RfGroupedChain<Model>::BuildLists()
{
    ClearLists();
    const auto sites = static_cast<std::uint32_t>(Kinds.size());
    for (std::uint32_t site = 0; site < sites; ++site) {
        const std::uint64_t rate = RateOf(site);
        const int j = GroupOf(rate);
        GroupWeight[j] += rate;
        if (j != 0)
            Add(site, j);
    }
}

// The kinds, S and the 1s from the lattice, and room for the lists.
// Everything is made before anything of the chain is given up, so that a
// failed allocation leaves it as it was.
template <class Model>
void RfGroupedChain<Model>::BuildStructures(const Lattice& lattice)
{
    assert(AttemptModeShift >= -1 && AttemptModeShift <= 56);
    assert(Rule.Rate.size() == std::size_t{1} << Model::KindBits);
    const int side = lattice.Size;
    const auto sites = static_cast<std::size_t>(lattice.SiteCount);
    std::vector<std::uint8_t> strategies(sites);
    CopyStrategies(lattice, strategies.data());
    if (Kinds.size() != sites) {
        int shift = 4;
        while ((std::size_t{1} << (2 * shift)) < sites)
            ++shift;
        const std::size_t perGroup = (sites + (std::size_t{1} << shift) - 1) >> shift;
        const std::size_t blocks = perGroup + Groups;
        std::vector<Kind> kinds(sites, 0);
        std::unique_ptr<std::uint32_t[]> place(new std::uint32_t[sites]);
        std::vector<std::uint32_t> table(Groups * perGroup, 0);
        std::unique_ptr<std::uint32_t[]> pool(new std::uint32_t[blocks << shift]);
        std::vector<std::uint32_t> free(blocks, 0);
        Kinds.swap(kinds);
        Place.swap(place);
        BlockTable.swap(table);
        Pool.swap(pool);
        FreeBlocks.swap(free);
        BlockShift = shift;
        BlocksPerGroup = static_cast<std::uint32_t>(perGroup);
    }
    // The kinds from the strategies: for each offset d = -Reach..Reach, the
    // row offset of x + d and the column y + d, through the neighbour tables.
    const std::int32_t* right = lattice.RightOf.data();
    const std::int32_t* left = lattice.LeftOf.data();
    std::vector<int> shifted((2 * Reach + 1) * static_cast<std::size_t>(side));
    const auto at = [&](int d, int v) -> int& {
        return shifted[static_cast<std::size_t>(d + Reach) * static_cast<std::size_t>(side) +
                       static_cast<std::size_t>(v)];
    };
    for (int v = 0; v < side; ++v) {
        at(0, v) = v;
        for (int d = 1; d <= Reach; ++d) {
            at(d, v) = right[at(d - 1, v)];
            at(-d, v) = left[at(-(d - 1), v)];
        }
    }
    Weight = 0;
    OnesCount = 0;
    for (int x = 0; x < side; ++x) {
        const std::uint8_t* rows[Model::KindBits];
        const int* columns[Model::KindBits];
        for (int i = 0; i < Model::KindBits; ++i) {
            rows[i] = strategies.data() + static_cast<std::size_t>(at(Model::Neighbourhood[i].dx, x)) *
                                              static_cast<std::size_t>(side);
            columns[i] = &at(Model::Neighbourhood[i].dy, 0);
        }
        const std::size_t row = static_cast<std::size_t>(x) * static_cast<std::size_t>(side);
        Kind* kinds = Kinds.data() + row;
        for (int y = 0; y < side; ++y) {
            unsigned kind = 0;
            for (int i = 0; i < Model::KindBits; ++i)
                kind |= static_cast<unsigned>(rows[i][columns[i][y]]) << i;
            kinds[y] = static_cast<Kind>(kind);
            Weight += Rule.Rate[kind];
            OnesCount += strategies[row + static_cast<std::size_t>(y)];
        }
    }
}

template <class Model>
void RfGroupedChain<Model>::Start(const Lattice& lattice, std::int32_t seed)
{
    SeedRfGenerator(Generator, seed);
    Switches = 0;
    WrittenSinceSweep = true;
    Skip = 0;
    NextSite = 0;
    // Attempts mode at once where the unlike pairs alone (a bound below S)
    // put p high enough, without the kinds, which that mode does not keep;
    // else by S itself.
    const auto pairs = static_cast<std::uint64_t>(CountUnlikePairs(lattice));
    if (EntersAttempts(pairs * Model::UnlikePairWeight, Scale(lattice), AttemptModeShift)) {
        Mode = RejectionFreeMode::Attempts;
        return;
    }
    BuildStructures(lattice);
    Mode = EntersAttempts(Weight, Scale(lattice), AttemptModeShift) ? RejectionFreeMode::Attempts
                                                                    : RejectionFreeMode::Events;
    if (Mode == RejectionFreeMode::Events) {
        BuildLists();
        Xoshiro256 g = LoadXoshiro(Generator);
        DrawNextSwitch(lattice, g);
        StoreXoshiro(g, Generator);
    }
}

template <class Model>
bool RfGroupedChain<Model>::LeavesWholeSweeps(const Lattice& lattice) const
{
    const auto pairs = static_cast<std::uint64_t>(CountUnlikePairs(lattice));
    return LeavesAttempts(pairs * Model::UnlikePairWeight, Scale(lattice), AttemptModeShift);
}

// Events mode from the lattice as the whole sweeps left it.
template <class Model>
void RfGroupedChain<Model>::LeaveAttempts(const Lattice& lattice)
{
    BuildStructures(lattice);
    Mode = RejectionFreeMode::Events;
    BuildLists();
    Xoshiro256 g = LoadXoshiro(Generator);
    DrawNextSwitch(lattice, g);
    StoreXoshiro(g, Generator);
}

// Events mode for up to `sweeps` sweeps: returns those left when it went
// over to Attempts mode at a sweep boundary (0 when it made them all).
template <class Model>
std::int64_t RfGroupedChain<Model>::AdvanceEvents(Lattice& lattice, std::int64_t sweeps)
{
    const int sites = lattice.SiteCount;
    assert(Mode == RejectionFreeMode::Events);
    assert(sweeps >= 0 && sweeps <= INT64_MAX / sites);
    const std::uint64_t scale = Scale(lattice);
    Xoshiro256 g = LoadXoshiro(Generator);
    std::int64_t left = sweeps * sites;  // attempts still to make in this call
    for (;;) {
        // While p is high the attempts run only to the next sweep boundary,
        // where the mode changes unless a switch brought p down before it.
        const bool high = EntersAttempts(Weight, scale, AttemptModeShift);
        const std::int64_t stop = high ? left / sites * sites : 0;
        if (high && left == stop) {
            Mode = RejectionFreeMode::Attempts;
            Skip = 0;
            NextSite = 0;
            break;
        }
        if (Skip >= left - stop) {
            if (Skip != RfNever)
                Skip -= left - stop;
            left = stop;
            if (!high)
                break;
            continue;
        }
        left -= Skip + 1;
        SwitchSite(lattice, NextSite);
        DrawNextSwitch(lattice, g);
    }
    StoreXoshiro(g, Generator);
    return left / sites;
}

template <class Model>
template <class WholeSweep>
void RfGroupedChain<Model>::Advance(Lattice& lattice, std::int64_t sweeps, WholeSweep&& sweep)
{
    while (sweeps > 0) {
        if (Mode == RejectionFreeMode::Events) {
            sweeps = AdvanceEvents(lattice, sweeps);
            WrittenSinceSweep = true;
            continue;
        }
        sweep(WrittenSinceSweep);
        WrittenSinceSweep = false;
        --sweeps;
        if (LeavesWholeSweeps(lattice))
            LeaveAttempts(lattice);
    }
}

template <class Model>
void RfGroupedChain<Model>::Save(std::uint8_t* state) const
{
    RfStateHeader header;
    std::copy(Generator, Generator + 4, header.generator);
    header.skip = Skip;
    header.nextSite = NextSite;
    header.mode = Mode;
    PutRfStateHeader(header, state);
    const bool attempts = Mode == RejectionFreeMode::Attempts;
    std::uint8_t* out = state + RfStateHeaderBytes;
    std::uint8_t* const end = out + RfSiteBytes * Kinds.size();
    if (!attempts)
        for (int j = 1; j < Groups; ++j)
            for (std::uint32_t i = 0; i < GroupSize[j]; ++i, out += RfSiteBytes)
                PutLittle(out, ListEntry(j, i), RfSiteBytes);
    std::fill(out, end, std::uint8_t{0});
}

template <class Model>
std::string RfGroupedChain<Model>::Restore(const Lattice& lattice, const std::uint8_t* state, std::size_t size)
{
    if (size != RfGroupedStateSize(lattice.Size))
        return "the rejection-free engine's state has the wrong length";
    BuildStructures(lattice);
    const auto sites = static_cast<std::uint32_t>(lattice.SiteCount);
    RfStateHeader header;
    if (std::string problem = GetRfStateHeader(state, header); !problem.empty())
        return problem;
    const bool attempts = header.mode == RejectionFreeMode::Attempts;
    const std::uint8_t* in = state + RfStateHeaderBytes;
    const std::uint8_t* const end = in + RfSiteBytes * sites;
    if (!attempts) {
        // Each group's sites as the lattice puts them there, each once, in
        // the saved order; then nothing.
        std::uint32_t expected[Groups] = {};
        for (std::uint32_t site = 0; site < sites; ++site)
            ++expected[GroupOf(RateOf(site))];
        ClearLists();
        std::vector<bool> listed(sites, false);
        for (int j = 1; j < Groups; ++j) {
            for (std::uint32_t i = 0; i < expected[j]; ++i, in += RfSiteBytes) {
                const auto site = static_cast<std::uint32_t>(GetLittle(in, RfSiteBytes));
                if (site >= sites || listed[site] || GroupOf(RateOf(site)) != j)
                    return "the rejection-free engine's list of sites does not fit the lattice";
                listed[site] = true;
                Add(site, j);
                GroupWeight[j] += RateOf(site);
            }
        }
    }
    if (std::any_of(in, end, [](std::uint8_t b) { return b != 0; }))
        return attempts ? "the rejection-free engine lists sites in the mode that keeps none"
                        : "the rejection-free engine lists more sites than can switch";
    const std::int64_t skip = header.skip;
    const std::uint32_t next = header.nextSite;
    // Only what the modes' rules can leave, as in RejectionFree.h.
    const std::uint64_t scale = Scale(lattice);
    Mode = attempts ? RejectionFreeMode::Attempts : RejectionFreeMode::Events;
    const bool fits = attempts ? !LeavesWholeSweeps(lattice) && skip == 0 && next == 0
                      : EntersAttempts(Weight, scale, AttemptModeShift) ? false
                      : Weight == 0                                     ? skip == RfNever && next == 0
                                    : skip >= 0 && skip <= RfSkipCap && next < sites && RateOf(next) > 0;
    if (!fits)
        return "the rejection-free engine's next switch does not fit the lattice";
    std::copy(header.generator, header.generator + 4, Generator);
    Skip = skip;
    NextSite = next;
    Switches = 0;
    WrittenSinceSweep = true;
    return "";
}
