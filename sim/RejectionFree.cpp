#include "RejectionFree.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <vector>

std::uint64_t RfGenerator[4];
std::uint8_t* RfRecord = nullptr;
std::uint32_t* RfSites = nullptr;
std::uint32_t* RfPlace = nullptr;
int RfClasses = 0;
std::uint8_t RfClassOfRecord[RecordKinds];
std::uint32_t RfClassCount[RecordKinds];
std::uint32_t RfClassSize[RecordKinds];
std::uint32_t RfClassStart[RecordKinds + 1];
std::uint64_t RfWeight = 0;
int RfOnesCount = 0;
std::int64_t RfSkip = 0;
std::uint32_t RfNextSite = 0;
bool RfOneByOne = false;
std::uint64_t RfSwitches = 0;
int RfOneByOneShift = RfDefaultOneByOneShift;
std::int64_t RfSkipFactor = 1;

namespace {

std::vector<std::uint8_t> RecordStorage;
std::vector<std::uint32_t> SitesStorage;
std::vector<std::uint32_t> PlaceStorage;

// The count of each record kind, as AcceptCount stood at the start.
std::uint32_t RecordCount[RecordKinds];

inline std::uint64_t RotateLeft(std::uint64_t x, int k) { return x << k | x >> (64 - k); }

// xoshiro256**, held in locals by the loops and written back to RfGenerator.
struct Generator {
    std::uint64_t s0, s1, s2, s3;

    std::uint64_t Next()
    {
        const std::uint64_t result = RotateLeft(s1 * 5, 7) * 9;
        const std::uint64_t t = s1 << 17;
        s2 ^= s0;
        s3 ^= s1;
        s1 ^= s2;
        s0 ^= s3;
        s2 ^= t;
        s3 = RotateLeft(s3, 45);
        return result;
    }
};

inline Generator LoadGenerator() { return {RfGenerator[0], RfGenerator[1], RfGenerator[2], RfGenerator[3]}; }

inline void StoreGenerator(const Generator& g)
{
    RfGenerator[0] = g.s0;
    RfGenerator[1] = g.s1;
    RfGenerator[2] = g.s2;
    RfGenerator[3] = g.s3;
}

inline std::uint64_t AttemptScale() { return static_cast<std::uint64_t>(SiteCount) << 31; }  // M

inline std::uint64_t Bounded(std::uint64_t bound, Generator& g)
{
    return LemireBounded<std::uint64_t, unsigned __int128>(bound, [&g] { return g.Next(); });
}

// log(1 - p) for the weights met last, a pure function of the weight and
// the lattice's M: in a nearly uniform lattice the same few weights come
// back again and again.
struct LogKeepEntry {
    std::uint64_t weight, scale;  // 0, 0: empty
    double logKeep;
};
LogKeepEntry LogKeepCache[256];

double LogKeep(std::uint64_t weight, std::uint64_t scale)
{
    LogKeepEntry& e = LogKeepCache[(weight * 0x9E3779B97F4A7C15u) >> 56];
    if (e.weight == weight && e.scale == scale)
        return e.logKeep;
    // Both below 2^56, converted exactly rounded from signed integers.
    const double p = static_cast<double>(static_cast<std::int64_t>(weight)) /
                     static_cast<double>(static_cast<std::int64_t>(scale));
    const double logKeep = p <= 0.5 ? RfLog1pNeg(p)
                                    : RfLog(static_cast<double>(static_cast<std::int64_t>(scale - weight)) /
                                            static_cast<double>(static_cast<std::int64_t>(scale)));
    e = {weight, scale, logKeep};
    return logKeep;
}

std::int64_t Geometric(std::uint64_t weight, Generator& g)
{
    const std::uint64_t scale = AttemptScale();
    assert(weight > 0 && weight <= scale);
    if (weight == scale)
        return 0;
    const double logKeep = LogKeep(weight, scale);
    const auto k = static_cast<std::int64_t>(g.Next() >> 11);
    const double u = static_cast<double>(k + 1) * 0x1p-53;
    const double q = RfLog(u) / logKeep;
    std::int64_t skip = q < 0x1p62 ? static_cast<std::int64_t>(q) : RfSkipCap;
    if (RfSkipFactor != 1)
        skip = skip >= RfSkipCap / RfSkipFactor ? RfSkipCap : (skip + 1) * RfSkipFactor - 1;
    return skip;
}

// The ways' rules: attempts are taken one by one from p >= 2^-shift on,
// and again in the rejection-free way once p < 2^-(shift + 1) (or S = 0).
inline bool EntersOneByOne()
{
    return RfOneByOneShift >= 0 && RfWeight != 0 && RfWeight >= AttemptScale() >> RfOneByOneShift;
}

inline bool LeavesOneByOne()
{
    return RfOneByOneShift < 0 || RfWeight == 0 || RfWeight < AttemptScale() >> (RfOneByOneShift + 1);
}

// Moves `site` from class `from` to class `to` across the classes between.
inline void MoveSite(std::uint32_t site, int from, int to)
{
    std::uint32_t place = RfPlace[site];
    for (; from < to; ++from) {
        // Swap with the last of `from`, which then ends one place earlier.
        const std::uint32_t edge = --RfClassStart[from + 1];
        const std::uint32_t other = RfSites[edge];
        RfSites[place] = other;
        RfPlace[other] = place;
        RfSites[edge] = site;
        place = edge;
    }
    for (; from > to; --from) {
        // Swap with the first of `from`, which then starts one place later.
        const std::uint32_t edge = RfClassStart[from]++;
        const std::uint32_t other = RfSites[edge];
        RfSites[place] = other;
        RfPlace[other] = place;
        RfSites[edge] = site;
        place = edge;
    }
    RfPlace[site] = place;
}

// Flips bits of a site's record, keeping the classes' sizes, S and, while
// they are kept, the lists.
template <bool Lists>
inline void FlipRecord(std::uint32_t site, unsigned bits)
{
    const unsigned was = RfRecord[site];
    const unsigned now = was ^ bits;
    RfRecord[site] = static_cast<std::uint8_t>(now);
    const int from = RfClassOfRecord[was];
    const int to = RfClassOfRecord[now];
    if (from != to) {
        RfWeight = RfWeight - RfClassCount[from] + RfClassCount[to];
        --RfClassSize[from];
        ++RfClassSize[to];
        if (Lists)
            MoveSite(site, from, to);
    }
}

// Switches the site in the records, the classes and the lattice's bands.
template <bool Lists>
inline void SwitchSite(std::uint32_t site)
{
    const int side = LatticeSize;
    const auto x = static_cast<int>(QuotientBySide(LatticeDivisor, site));
    const int y = static_cast<int>(site) - x * side;
    FlipRecord<Lists>(site, 1u << RecordOwnBit);
    const int now = FlipStrategy(x, y);
    RfOnesCount += 2 * now - 1;
    // (x, y) is the left x neighbour (bit 2) of its right x neighbour, and
    // so on round the four.
    FlipRecord<Lists>(static_cast<std::uint32_t>(RightOf[x] * side + y), 1u << 2);
    FlipRecord<Lists>(static_cast<std::uint32_t>(x * side + RightOf[y]), 1u << 3);
    FlipRecord<Lists>(static_cast<std::uint32_t>(LeftOf[x] * side + y), 1u << 0);
    FlipRecord<Lists>(static_cast<std::uint32_t>(x * side + LeftOf[y]), 1u << 1);
    ++RfSwitches;
}

// The site of the next switch, with probability proportional to its count:
// the class by a draw in [0, S), the site uniform within it.
inline std::uint32_t ChooseSite(Generator& g)
{
    std::uint64_t r = Bounded(RfWeight, g);
    int k = 0;
    for (;; ++k) {
        assert(k < RfClasses);
        const std::uint64_t weight = static_cast<std::uint64_t>(RfClassSize[k]) * RfClassCount[k];
        if (r < weight)
            break;
        r -= weight;
    }
    const std::uint32_t index = LemireBounded<std::uint32_t, std::uint64_t>(
        RfClassSize[k], [&g] { return static_cast<std::uint32_t>(g.Next() >> 32); });
    return RfSites[RfClassStart[k] + index];
}

// Brings in what the switch of `site` will read and write.
inline void PrefetchSwitch(std::uint32_t site)
{
    const auto side = static_cast<std::uint32_t>(LatticeSize);
    const std::uint32_t x = QuotientBySide(LatticeDivisor, site);
    const std::uint32_t y = site - x * side;
    const std::uint32_t right = static_cast<std::uint32_t>(RightOf[x]) * side + y;
    const std::uint32_t left = static_cast<std::uint32_t>(LeftOf[x]) * side + y;
    for (const std::uint32_t s : {site, right, left}) {
        __builtin_prefetch(RfRecord + s, 1);
        __builtin_prefetch(RfPlace + s, 1);
    }
    __builtin_prefetch(BandByte(static_cast<int>(x), static_cast<int>(y)), 1);
}

// The next switch in the rejection-free way: its site, and the attempts
// rejected before it. The two are independent given the state, so the site
// is drawn first and fetched while the skip is worked out.
inline void DrawNextSwitch(Generator& g)
{
    if (RfWeight == 0) {
        RfNextSite = 0;
        RfSkip = RfNever;
        return;
    }
    RfNextSite = ChooseSite(g);
    PrefetchSwitch(RfNextSite);
    RfSkip = Geometric(RfWeight, g);
}

// The lists of the classes in site order, from the records.
void BuildLists()
{
    RfClassStart[0] = 0;
    for (int k = 0; k < RecordKinds; ++k)
        RfClassStart[k + 1] = RfClassStart[k] + (k < RfClasses ? RfClassSize[k] : 0);
    std::uint32_t next[RecordKinds];
    std::copy(RfClassStart, RfClassStart + RecordKinds, next);
    for (int site = 0; site < SiteCount; ++site) {
        const std::uint32_t place = next[RfClassOfRecord[RfRecord[site]]]++;
        RfSites[place] = static_cast<std::uint32_t>(site);
        RfPlace[site] = place;
    }
}

// After a switch in the rejection-free way: on in it, or one by one.
inline void AfterListedSwitch(Generator& g)
{
    if (EntersOneByOne()) {
        RfOneByOne = true;
        RfSkip = 0;
        RfNextSite = 0;
    } else {
        DrawNextSwitch(g);
    }
}

// After a switch taken one by one: on so, or back in the rejection-free
// way, whose lists are made anew.
inline void AfterUnlistedSwitch(Generator& g)
{
    if (LeavesOneByOne()) {
        RfOneByOne = false;
        BuildLists();
        DrawNextSwitch(g);
    }
}

// One attempt of the chain: a uniform site (Lemire's method on the low 32
// bits of an output) and an acceptance draw from the top 31 bits of the same
// output. True when it switches.
inline bool Attempt(Generator& g, std::uint32_t& site)
{
    const auto sites = static_cast<std::uint32_t>(SiteCount);
    std::uint64_t word = g.Next();
    std::uint64_t product = (word & 0xFFFFFFFFu) * sites;
    auto low = static_cast<std::uint32_t>(product);
    if (low < sites) {
        const std::uint32_t threshold = (0u - sites) % sites;
        while (low < threshold) {
            word = g.Next();
            product = (word & 0xFFFFFFFFu) * sites;
            low = static_cast<std::uint32_t>(product);
        }
    }
    site = static_cast<std::uint32_t>(product >> 32);
    return (word >> 33) < RecordCount[RfRecord[site]];
}

// Records, classes, their sizes, S and the 1s, from Lattice and AcceptCount;
// not the lists.
void BuildStructures()
{
    assert(RfOneByOneShift >= -1 && RfOneByOneShift <= 54);
    const auto sites = static_cast<std::size_t>(SiteCount);
    if (RecordStorage.size() != sites) {
        RecordStorage.assign(sites, 0);
        SitesStorage.assign(sites, 0);
        PlaceStorage.assign(sites, 0);
        RfRecord = RecordStorage.data();
        RfSites = SitesStorage.data();
        RfPlace = PlaceStorage.data();
    }
    std::copy(AcceptCount, AcceptCount + RecordKinds, RecordCount);
    std::uint32_t counts[RecordKinds];
    std::copy(RecordCount, RecordCount + RecordKinds, counts);
    std::sort(counts, counts + RecordKinds);
    RfClasses = static_cast<int>(std::unique(counts, counts + RecordKinds) - counts);
    std::copy(counts, counts + RfClasses, RfClassCount);
    for (int kind = 0; kind < RecordKinds; ++kind)
        RfClassOfRecord[kind] = static_cast<std::uint8_t>(
            std::lower_bound(counts, counts + RfClasses, RecordCount[kind]) - counts);

    std::fill(RfClassSize, RfClassSize + RecordKinds, 0u);
    RfOnesCount = 0;
    for (int x = 0; x < LatticeSize; ++x) {
        for (int y = 0; y < LatticeSize; ++y) {
            const int own = StrategyAt(x, y);
            const int record = SiteParity(x, y) << RecordParityBit | own << RecordOwnBit |
                               StrategyAt(RightOf[x], y) | StrategyAt(x, RightOf[y]) << 1 |
                               StrategyAt(LeftOf[x], y) << 2 | StrategyAt(x, LeftOf[y]) << 3;
            RfRecord[x * LatticeSize + y] = static_cast<std::uint8_t>(record);
            ++RfClassSize[RfClassOfRecord[record]];
            RfOnesCount += own;
        }
    }
    RfWeight = 0;
    for (int k = 0; k < RfClasses; ++k)
        RfWeight += static_cast<std::uint64_t>(RfClassSize[k]) * RfClassCount[k];
}

void PutWord(std::uint8_t* out, std::uint64_t v, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t GetWord(const std::uint8_t* in, std::size_t bytes)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return v;
}

}  // namespace

void SeedRfGenerator(std::int32_t seed)
{
    // splitmix64 from the seed.
    std::uint64_t x = static_cast<std::uint32_t>(seed);
    for (std::uint64_t& word : RfGenerator) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        word = z ^ (z >> 31);
    }
}

std::uint64_t RfNext()
{
    Generator g = LoadGenerator();
    const std::uint64_t v = g.Next();
    StoreGenerator(g);
    return v;
}

std::uint64_t RfBounded(std::uint64_t bound)
{
    Generator g = LoadGenerator();
    const std::uint64_t v = Bounded(bound, g);
    StoreGenerator(g);
    return v;
}

std::int64_t RfGeometric(std::uint64_t weight)
{
    Generator g = LoadGenerator();
    const std::int64_t v = Geometric(weight, g);
    StoreGenerator(g);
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

void StartRejectionFree(std::int32_t seed)
{
    SeedRfGenerator(seed);
    BuildStructures();
    RfSwitches = 0;
    RfOneByOne = EntersOneByOne();
    RfSkip = 0;
    RfNextSite = 0;
    if (!RfOneByOne) {
        BuildLists();
        Generator g = LoadGenerator();
        DrawNextSwitch(g);
        StoreGenerator(g);
    }
}

void AdvanceRejectionFree(std::int64_t sweeps)
{
    assert(sweeps >= 0 && sweeps <= INT64_MAX / SiteCount);
    Generator g = LoadGenerator();
    const std::uint64_t before = RfSwitches;
    std::int64_t left = sweeps * SiteCount;  // attempts still to make in this call
    while (left > 0) {
        if (RfOneByOne) {
            --left;
            std::uint32_t site;
            if (Attempt(g, site)) {
                SwitchSite<false>(site);
                AfterUnlistedSwitch(g);
            }
            continue;
        }
        if (RfSkip >= left) {
            if (RfSkip != RfNever)
                RfSkip -= left;
            break;
        }
        left -= RfSkip + 1;
        SwitchSite<true>(RfNextSite);
        AfterListedSwitch(g);
    }
    StoreGenerator(g);
    if (RfSwitches != before)
        LatticeRewritten = true;  // the exact sweep's records no longer match
}

int RejectionFreeOnes() { return RfOnesCount; }

std::size_t RejectionFreeStateSize()
{
    return RfStateHeaderBytes + RfSiteBytes * static_cast<std::size_t>(SiteCount);
}

void SaveRejectionFree(std::uint8_t* state)
{
    for (int i = 0; i < 4; ++i)
        PutWord(state + 8 * i, RfGenerator[i], 8);
    PutWord(state + 32, static_cast<std::uint64_t>(RfSkip), 8);
    PutWord(state + 40, RfNextSite, 4);
    PutWord(state + 44, RfOneByOne ? 1 : 0, 4);
    std::uint8_t* out = state + RfStateHeaderBytes;
    for (int i = 0; i < SiteCount; ++i, out += RfSiteBytes)
        PutWord(out, RfOneByOne ? 0 : RfSites[i], RfSiteBytes);
}

bool RestoreRejectionFree(const std::uint8_t* state, std::size_t size)
{
    if (size != RejectionFreeStateSize())
        return false;
    BuildStructures();
    const auto sites = static_cast<std::uint32_t>(SiteCount);
    const std::uint64_t way = GetWord(state + 44, 4);
    if (way > 1)
        return false;
    const bool oneByOne = way == 1;
    const std::uint8_t* in = state + RfStateHeaderBytes;
    if (oneByOne) {
        for (std::size_t i = 0; i < RfSiteBytes * sites; ++i)
            if (in[i] != 0)
                return false;
    } else {
        // Every site once, each in the class its record puts it in.
        BuildLists();
        std::fill(RfPlace, RfPlace + SiteCount, sites);
        int k = 0;
        for (std::uint32_t i = 0; i < sites; ++i, in += RfSiteBytes) {
            while (RfClassStart[k + 1] <= i)
                ++k;
            const auto site = static_cast<std::uint32_t>(GetWord(in, RfSiteBytes));
            if (site >= sites || RfPlace[site] != sites || RfClassOfRecord[RfRecord[site]] != k)
                return false;
            RfSites[i] = site;
            RfPlace[site] = i;
        }
    }
    std::uint64_t words[4];
    for (int i = 0; i < 4; ++i)
        words[i] = GetWord(state + 8 * i, 8);
    if ((words[0] | words[1] | words[2] | words[3]) == 0)
        return false;
    const auto skip = static_cast<std::int64_t>(GetWord(state + 32, 8));
    const auto next = static_cast<std::uint32_t>(GetWord(state + 40, 4));
    // Only what the ways' rules can leave: one by one, nothing drawn ahead;
    // in the rejection-free way, a skip and a site that can switch, or
    // nothing ever where S = 0.
    RfOneByOne = oneByOne;
    const bool fits = oneByOne             ? !LeavesOneByOne() && skip == 0 && next == 0
                      : EntersOneByOne()   ? false
                      : RfWeight == 0      ? skip == RfNever && next == 0
                                           : skip >= 0 && skip <= RfSkipCap && next < sites &&
                                               RecordCount[RfRecord[next]] > 0;
    if (!fits)
        return false;
    std::copy(words, words + 4, RfGenerator);
    RfSkip = skip;
    RfNextSite = next;
    RfSwitches = 0;
    return true;
}
