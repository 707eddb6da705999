#include "RejectionFree.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "LittleEndian.h"
#include "RejectionFreeDraws.h"

namespace {

inline std::uint64_t AttemptScale(const Lattice& lattice)  // M
{
    return static_cast<std::uint64_t>(lattice.SiteCount) << 31;
}

inline std::int64_t Geometric(RejectionFreeChain& c, std::uint64_t weight, std::uint64_t scale, Xoshiro256& g)
{
    return GeometricSkip(c.LogKeep, c.Settings.skipFactor, weight, scale, g);
}

inline bool EntersAttempts(const RejectionFreeChain& c, std::uint64_t scale)
{
    return ::EntersAttempts(c.Weight, scale, c.Settings.attemptModeShift);
}

inline bool LeavesAttempts(const RejectionFreeChain& c, std::uint64_t scale)
{
    return ::LeavesAttempts(c.Weight, scale, c.Settings.attemptModeShift);
}

// Moves `site` from class `from` to class `to` across the classes between.
inline void MoveSite(RejectionFreeChain& c, std::uint32_t site, int from, int to)
{
    std::uint32_t* sites = c.Sites.data();
    std::uint32_t* places = c.Place.data();
    std::uint32_t place = places[site];
    for (; from < to; ++from) {
        // Swap with the last of `from`, which then ends one place earlier.
        const std::uint32_t edge = --c.ClassStart[from + 1];
        const std::uint32_t other = sites[edge];
        sites[place] = other;
        places[other] = place;
        sites[edge] = site;
        place = edge;
    }
    for (; from > to; --from) {
        // Swap with the first of `from`, which then starts one place later.
        const std::uint32_t edge = c.ClassStart[from]++;
        const std::uint32_t other = sites[edge];
        sites[place] = other;
        places[other] = place;
        sites[edge] = site;
        place = edge;
    }
    places[site] = place;
}

// Flips bits of a site's record, keeping the classes' sizes, S and, while
// they are kept, the lists.
template <bool Lists>
inline void FlipRecord(RejectionFreeChain& c, std::uint32_t site, unsigned bits)
{
    std::uint8_t& record = c.Records[site];
    const unsigned was = record;
    const unsigned now = was ^ bits;
    record = static_cast<std::uint8_t>(now);
    const int from = c.ClassOfRecord[was];
    const int to = c.ClassOfRecord[now];
    if (from != to) {
        c.Weight = c.Weight - c.ClassCount[from] + c.ClassCount[to];
        --c.ClassSize[from];
        ++c.ClassSize[to];
        if (Lists)
            MoveSite(c, site, from, to);
    }
}

// Switches the site in the records, the classes and the lattice's bands.
template <bool Lists>
inline void SwitchSite(RejectionFreeChain& c, Lattice& lattice, std::uint32_t site)
{
    const int side = lattice.Size;
    const auto x = static_cast<int>(QuotientBySide(lattice.Divisor, site));
    const int y = static_cast<int>(site) - x * side;
    const std::int32_t* right = lattice.RightOf.data();
    const std::int32_t* left = lattice.LeftOf.data();
    FlipRecord<Lists>(c, site, GlauberStencil[0].bits);
    const int now = FlipStrategy(lattice, x, y);
    c.OnesCount += 2 * now - 1;
    // The rest of the stencil: the four neighbours, each seeing the site
    // under its own bit.
    FlipRecord<Lists>(c, static_cast<std::uint32_t>(right[x] * side + y), GlauberStencil[1].bits);
    FlipRecord<Lists>(c, static_cast<std::uint32_t>(x * side + right[y]), GlauberStencil[2].bits);
    FlipRecord<Lists>(c, static_cast<std::uint32_t>(left[x] * side + y), GlauberStencil[3].bits);
    FlipRecord<Lists>(c, static_cast<std::uint32_t>(x * side + left[y]), GlauberStencil[4].bits);
    ++c.Switches;
}

// The site of the next switch, with probability proportional to its count:
// the class by a draw in [0, S), the site uniform within it.
inline std::uint32_t ChooseSite(const RejectionFreeChain& c, Xoshiro256& g)
{
    std::uint64_t r = BoundedDraw(c.Weight, g);
    int k = 0;
    for (;; ++k) {
        assert(k < c.Classes);
        const std::uint64_t weight = static_cast<std::uint64_t>(c.ClassSize[k]) * c.ClassCount[k];
        if (r < weight)
            break;
        r -= weight;
    }
    const std::uint32_t index = LemireBounded<std::uint32_t, std::uint64_t>(
        c.ClassSize[k], [&g] { return static_cast<std::uint32_t>(g.Next() >> 32); });
    return c.Sites[c.ClassStart[k] + index];
}

// Brings in what the switch of `site` will read and write.
inline void PrefetchSwitch(const RejectionFreeChain& c, const Lattice& lattice, std::uint32_t site)
{
    const auto side = static_cast<std::uint32_t>(lattice.Size);
    const std::uint32_t x = QuotientBySide(lattice.Divisor, site);
    const std::uint32_t y = site - x * side;
    const std::uint32_t right = static_cast<std::uint32_t>(lattice.RightOf[x]) * side + y;
    const std::uint32_t left = static_cast<std::uint32_t>(lattice.LeftOf[x]) * side + y;
    for (const std::uint32_t s : {site, right, left}) {
        __builtin_prefetch(c.Records.data() + s, 1);
        __builtin_prefetch(c.Place.data() + s, 1);
    }
    __builtin_prefetch(BandByte(lattice, static_cast<int>(x), static_cast<int>(y)), 1);
}

// The next switch in Events mode: its site, and the attempts rejected
// before it. The two are independent given the state, so the site is drawn
// first and fetched while the skip is worked out.
inline void DrawNextSwitch(RejectionFreeChain& c, const Lattice& lattice, Xoshiro256& g)
{
    if (c.Weight == 0) {
        c.NextSite = 0;
        c.Skip = RfNever;
        return;
    }
    c.NextSite = ChooseSite(c, g);
    PrefetchSwitch(c, lattice, c.NextSite);
    c.Skip = Geometric(c, c.Weight, AttemptScale(lattice), g);
}

// The lists of the classes in site order, from the records.
void BuildLists(RejectionFreeChain& c)
{
    c.ClassStart[0] = 0;
    for (int k = 0; k < RecordKinds; ++k)
        c.ClassStart[k + 1] = c.ClassStart[k] + (k < c.Classes ? c.ClassSize[k] : 0);
    std::uint32_t next[RecordKinds];
    std::copy(c.ClassStart, c.ClassStart + RecordKinds, next);
    const auto sites = static_cast<std::uint32_t>(c.Records.size());
    for (std::uint32_t site = 0; site < sites; ++site) {
        const std::uint32_t place = next[c.ClassOfRecord[c.Records[site]]]++;
        c.Sites[place] = site;
        c.Place[site] = place;
    }
}

// After a switch in Events mode: on in it, or into Attempts mode.
inline void AfterListedSwitch(RejectionFreeChain& c, const Lattice& lattice, Xoshiro256& g)
{
    if (EntersAttempts(c, AttemptScale(lattice))) {
        c.Mode = RejectionFreeMode::Attempts;
        c.Skip = 0;
        c.NextSite = 0;
    } else {
        DrawNextSwitch(c, lattice, g);
    }
}

// After a switch in Attempts mode: on in it, or back in Events mode, whose
// lists are made anew.
inline void AfterUnlistedSwitch(RejectionFreeChain& c, const Lattice& lattice, Xoshiro256& g)
{
    if (LeavesAttempts(c, AttemptScale(lattice))) {
        c.Mode = RejectionFreeMode::Events;
        BuildLists(c);
        DrawNextSwitch(c, lattice, g);
    }
}

// One attempt of the chain: a uniform site (Lemire's method on the low 32
// bits of an output) and an acceptance draw from the top 31 bits of the same
// output. True when it switches.
inline bool Attempt(const RejectionFreeChain& c, std::uint32_t sites, Xoshiro256& g, std::uint32_t& site)
{
    std::uint64_t word;
    site = BoundedFromLow32(sites, g, word);
    return (word >> 33) < c.RecordCount[c.Records[site]];
}

// Records, classes, their sizes, S and the 1s, from the lattice and the
// counts; not the lists. Everything is made before anything of the chain is
// given up, so that a failed allocation leaves it as it was.
void BuildStructures(RejectionFreeChain& c, const Lattice& lattice, const std::uint32_t* counts)
{
    assert(c.Settings.attemptModeShift >= -1 && c.Settings.attemptModeShift <= 54);
    const auto sites = static_cast<std::size_t>(lattice.SiteCount);
    if (c.Records.size() != sites) {
        std::vector<std::uint8_t> records(sites, 0);
        std::vector<std::uint32_t> list(sites, 0);
        std::vector<std::uint32_t> place(sites, 0);
        c.Records.swap(records);
        c.Sites.swap(list);
        c.Place.swap(place);
    }
    std::copy(counts, counts + RecordKinds, c.RecordCount);
    std::uint32_t sorted[RecordKinds];
    std::copy(counts, counts + RecordKinds, sorted);
    std::sort(sorted, sorted + RecordKinds);
    c.Classes = static_cast<int>(std::unique(sorted, sorted + RecordKinds) - sorted);
    std::copy(sorted, sorted + c.Classes, c.ClassCount);
    for (int kind = 0; kind < RecordKinds; ++kind)
        c.ClassOfRecord[kind] =
            static_cast<std::uint8_t>(std::lower_bound(sorted, sorted + c.Classes, counts[kind]) - sorted);

    std::fill(c.ClassSize, c.ClassSize + RecordKinds, 0u);
    c.OnesCount = 0;
    const int side = lattice.Size;
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            const int record = RecordOf(lattice, x, y);
            c.Records[static_cast<std::size_t>(x * side + y)] = static_cast<std::uint8_t>(record);
            ++c.ClassSize[c.ClassOfRecord[record]];
            c.OnesCount += record >> RecordOwnBit & 1;
        }
    }
    c.Weight = 0;
    for (int k = 0; k < c.Classes; ++k)
        c.Weight += static_cast<std::uint64_t>(c.ClassSize[k]) * c.ClassCount[k];
}

}  // namespace

void SeedRfGenerator(std::uint64_t generator[4], std::int32_t seed)
{
    // splitmix64 from the seed.
    std::uint64_t x = static_cast<std::uint32_t>(seed);
    for (int i = 0; i < 4; ++i) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        generator[i] = z ^ (z >> 31);
    }
}

std::uint64_t RfNext(std::uint64_t generator[4])
{
    Xoshiro256 g = LoadXoshiro(generator);
    const std::uint64_t v = g.Next();
    StoreXoshiro(g, generator);
    return v;
}

std::uint64_t RfBounded(std::uint64_t generator[4], std::uint64_t bound)
{
    Xoshiro256 g = LoadXoshiro(generator);
    const std::uint64_t v = BoundedDraw(bound, g);
    StoreXoshiro(g, generator);
    return v;
}

std::int64_t RfGeometric(RejectionFreeChain& chain, std::uint64_t weight, int sites)
{
    Xoshiro256 g = LoadXoshiro(chain.Generator);
    const std::int64_t v = Geometric(chain, weight, static_cast<std::uint64_t>(sites) << 31, g);
    StoreXoshiro(g, chain.Generator);
    return v;
}

double RfLog(double x)
{
    // x = 2^k * m with m in [sqrt(2)/2, sqrt(2)); f = m - 1 (exact),
    // s = f / (2 + f), log(m) = log(1 + s) - log(1 - s) = 2s + s R(s^2),
    // R a polynomial whose error is below 2^-58.45, and
    // log(x) = k ln2_hi + (f - (hfsq - (s (hfsq + R) + k ln2_lo))),
    // hfsq = f^2 / 2, ln2_hi having so few bits that k ln2_hi is exact.
    constexpr double Ln2Hi = 6.93147180369123816490e-01;
    constexpr double Ln2Lo = 1.90821492927058770002e-10;
    constexpr double Lg1 = 6.666666666666735130e-01;
    constexpr double Lg2 = 3.999999999940941908e-01;
    constexpr double Lg3 = 2.857142874366239149e-01;
    constexpr double Lg4 = 2.222219843214978396e-01;
    constexpr double Lg5 = 1.818357216161805012e-01;
    constexpr double Lg6 = 1.531383769920937332e-01;
    constexpr double Lg7 = 1.479819860511658591e-01;
    assert(x > 0.0 && x < 0x1p1023);
    const auto bits = std::bit_cast<std::uint64_t>(x);
    assert(bits >> 52 != 0);  // normal
    int k = static_cast<int>(bits >> 52) - 1023;
    const std::uint64_t fraction = bits & 0x000FFFFFFFFFFFFFu;
    // A fraction at or above about sqrt(2) - 1 is taken as m / 2 instead.
    const bool halve = (fraction >> 32) >= 0x6A09C;
    k += halve ? 1 : 0;
    const double m = std::bit_cast<double>(fraction | (halve ? 0x3FE0000000000000u : 0x3FF0000000000000u));
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double dk = k;
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    const double r = t2 + t1;
    const double hfsq = 0.5 * f * f;
    return dk * Ln2Hi - ((hfsq - (s * (hfsq + r) + dk * Ln2Lo)) - f);
}

double RfLog1pNeg(double p)
{
    assert(p > 0.0 && p <= 0.5);
    // 1 - p = u + c exactly (a two-sum with |1| >= |p|); log(u + c) is
    // log(u) + c / u to far below a unit in the last place, |c / u| being
    // below 2^-53.
    const double u = 1.0 - p;
    const double c = -p - (u - 1.0);
    return RfLog(u) + c / u;
}

double RfLogKeep(std::uint64_t weight, std::uint64_t scale)
{
    assert(weight > 0 && weight < scale && scale < (std::uint64_t{1} << 58));
    // Both below 2^58 (M is at most 2^55 under the Glauber rule, 2^57 under
    // the pairwise comparison rule), converted correctly rounded from signed
    // integers.
    const double p = static_cast<double>(static_cast<std::int64_t>(weight)) /
                     static_cast<double>(static_cast<std::int64_t>(scale));
    return p <= 0.5 ? RfLog1pNeg(p)
                    : RfLog(static_cast<double>(static_cast<std::int64_t>(scale - weight)) /
                            static_cast<double>(static_cast<std::int64_t>(scale)));
}

double RfLogKeepCache::Fill(Entry& e, std::uint64_t weight, std::uint64_t scale)
{
    const double logKeep = RfLogKeep(weight, scale);
    e = {weight, scale, logKeep};
    return logKeep;
}

std::int64_t RfSkipOf(double v, double logKeep)
{
    assert(v >= 0.0 && v < 1.0 && logKeep < 0.0);
    if (v == 0.0)
        return 0;
    // 1 - v is exact from v = 1/2 on.
    const double logU = v <= 0.5 ? RfLog1pNeg(v) : RfLog(1.0 - v);
    const double q = logU / logKeep;
    return q < 0x1p62 ? static_cast<std::int64_t>(q) : RfSkipCap;
}

void StartRejectionFree(RejectionFreeChain& c, const Lattice& lattice, const std::uint32_t* counts, std::int32_t seed)
{
    BuildStructures(c, lattice, counts);
    SeedRfGenerator(c.Generator, seed);
    c.Switches = 0;
    const std::uint64_t scale = AttemptScale(lattice);
    c.Mode = EntersAttempts(c, scale) ? RejectionFreeMode::Attempts : RejectionFreeMode::Events;
    c.Skip = 0;
    c.NextSite = 0;
    if (c.Mode == RejectionFreeMode::Events) {
        BuildLists(c);
        Xoshiro256 g = LoadXoshiro(c.Generator);
        DrawNextSwitch(c, lattice, g);
        StoreXoshiro(g, c.Generator);
    }
}

void AdvanceRejectionFree(RejectionFreeChain& c, Lattice& lattice, std::int64_t sweeps)
{
    const int sites = lattice.SiteCount;
    assert(sweeps >= 0 && sweeps <= INT64_MAX / sites);
    Xoshiro256 g = LoadXoshiro(c.Generator);
    std::int64_t left = sweeps * sites;  // attempts still to make in this call
    while (left > 0) {
        if (c.Mode == RejectionFreeMode::Attempts) {
            --left;
            std::uint32_t site;
            if (Attempt(c, static_cast<std::uint32_t>(sites), g, site)) {
                SwitchSite<false>(c, lattice, site);
                AfterUnlistedSwitch(c, lattice, g);
            }
            continue;
        }
        if (c.Skip >= left) {
            if (c.Skip != RfNever)
                c.Skip -= left;
            break;
        }
        left -= c.Skip + 1;
        SwitchSite<true>(c, lattice, c.NextSite);
        AfterListedSwitch(c, lattice, g);
    }
    StoreXoshiro(g, c.Generator);
}

std::size_t RejectionFreeStateSize(int side)
{
    return RfStateHeaderBytes + RfSiteBytes * static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
}

void PutRfStateHeader(const RfStateHeader& header, std::uint8_t* state)
{
    for (int i = 0; i < 4; ++i)
        PutLittle(state + 8 * i, header.generator[i], 8);
    PutLittle(state + 32, static_cast<std::uint64_t>(header.skip), 8);
    PutLittle(state + 40, header.nextSite, 4);
    PutLittle(state + 44, header.mode == RejectionFreeMode::Attempts ? 1 : 0, 4);
}

std::string GetRfStateHeader(const std::uint8_t* state, RfStateHeader& header)
{
    const std::uint64_t mode = GetLittle(state + 44, 4);
    if (mode > 1)
        return "the rejection-free engine's mode is neither of its two";
    for (int i = 0; i < 4; ++i)
        header.generator[i] = GetLittle(state + 8 * i, 8);
    if ((header.generator[0] | header.generator[1] | header.generator[2] | header.generator[3]) == 0)
        return "the rejection-free engine's generator is all zeros";
    header.skip = static_cast<std::int64_t>(GetLittle(state + 32, 8));
    header.nextSite = static_cast<std::uint32_t>(GetLittle(state + 40, 4));
    header.mode = mode == 1 ? RejectionFreeMode::Attempts : RejectionFreeMode::Events;
    return "";
}

void SaveRejectionFree(const RejectionFreeChain& c, std::uint8_t* state)
{
    RfStateHeader header;
    std::copy(c.Generator, c.Generator + 4, header.generator);
    header.skip = c.Skip;
    header.nextSite = c.NextSite;
    header.mode = c.Mode;
    PutRfStateHeader(header, state);
    const bool attempts = c.Mode == RejectionFreeMode::Attempts;
    std::uint8_t* out = state + RfStateHeaderBytes;
    for (std::size_t i = 0; i < c.Records.size(); ++i, out += RfSiteBytes)
        PutLittle(out, attempts ? 0 : c.Sites[i], RfSiteBytes);
}

std::string RestoreRejectionFree(RejectionFreeChain& c, const Lattice& lattice, const std::uint32_t* counts,
                                 const std::uint8_t* state, std::size_t size)
{
    if (size != RejectionFreeStateSize(lattice.Size))
        return "the rejection-free engine's state has the wrong length";
    BuildStructures(c, lattice, counts);
    const auto sites = static_cast<std::uint32_t>(lattice.SiteCount);
    RfStateHeader header;
    if (std::string problem = GetRfStateHeader(state, header); !problem.empty())
        return problem;
    const bool attempts = header.mode == RejectionFreeMode::Attempts;
    const std::uint8_t* in = state + RfStateHeaderBytes;
    if (attempts) {
        for (std::size_t i = 0; i < RfSiteBytes * sites; ++i)
            if (in[i] != 0)
                return "the rejection-free engine lists sites in the mode that keeps none";
    } else {
        // Every site once, each in the class its record puts it in.
        BuildLists(c);
        std::fill(c.Place.begin(), c.Place.end(), sites);
        int k = 0;
        for (std::uint32_t i = 0; i < sites; ++i, in += RfSiteBytes) {
            while (c.ClassStart[k + 1] <= i)
                ++k;
            const auto site = static_cast<std::uint32_t>(GetLittle(in, RfSiteBytes));
            if (site >= sites || c.Place[site] != sites || c.ClassOfRecord[c.Records[site]] != k)
                return "the rejection-free engine's list of sites does not fit the lattice";
            c.Sites[i] = site;
            c.Place[site] = i;
        }
    }
    const std::int64_t skip = header.skip;
    const std::uint32_t next = header.nextSite;
    // Only what the modes' rules can leave: in Attempts mode, nothing drawn
    // ahead; in Events mode, a skip and a site that can switch, or nothing
    // ever where S = 0.
    const std::uint64_t scale = AttemptScale(lattice);
    c.Mode = attempts ? RejectionFreeMode::Attempts : RejectionFreeMode::Events;
    const bool fits = attempts                    ? !LeavesAttempts(c, scale) && skip == 0 && next == 0
                      : EntersAttempts(c, scale)  ? false
                      : c.Weight == 0             ? skip == RfNever && next == 0
                                                  : skip >= 0 && skip <= RfSkipCap && next < sites &&
                                          c.RecordCount[c.Records[next]] > 0;
    if (!fits)
        return "the rejection-free engine's next switch does not fit the lattice";
    std::copy(header.generator, header.generator + 4, c.Generator);
    c.Skip = skip;
    c.NextSite = next;
    c.Switches = 0;
    return "";
}
