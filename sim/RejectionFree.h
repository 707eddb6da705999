// Rejection-free engine: the chain of the exact sweep without its rejected
// attempts, under the Glauber rule. (The pairwise comparison rule, whose
// sites' rates take many more values, has the grouped chain of
// RejectionFreeGrouped.h, which draws as this one does.)
//
// The chain. Attempts are numbered from 1; each picks one of the sites
// uniformly and switches it with probability count / 2^31, count being the
// Glauber rule's AcceptCount of the site's record (GlauberRule.h). The state
// at sweep t is the state after attempt t * SiteCount; a switch at that
// attempt belongs to sweep t. With S the sum of all sites' counts and
// M = SiteCount * 2^31, an attempt is accepted with probability p = S / M
// (S <= 2^55, so p may be as small as 2^-55; S = 0 means nothing ever
// switches). The engine draws how many attempts are rejected before the next
// accepted one (geometric), then the site that switches, with probability
// proportional to its count, switches it, and starts over from the new
// state. The rest of a drawn skip is carried across sweep boundaries and
// saved with the state, so the trajectory does not depend on how the sweeps
// are cut into calls.
//
// Two modes. Where p >= 2^-attemptModeShift (the first sweeps from a random
// start, high noise), a draw per switch costs more than it saves, and the
// chain is in Attempts mode: every attempt is drawn, a uniform site and an
// acceptance draw below its count, which is the same chain. It goes back to
// Events mode, drawing only the accepted attempts, once
// p < 2^-(attemptModeShift + 1) (or S = 0); the gap keeps it from changing
// modes at every switch (S must move by M/8 at the default shift of 2, so at
// least SiteCount / 40 switches pass between two changes, and remaking the
// lists on the way back costs at most some 40 site visits a switch). The
// mode (saved) is decided at the start from S and after every switch from S
// and the mode in force, never from a drawn skip, and a skip is drawn only
// in Events mode and used to its end there.
//
// Data. Records holds every site's record, kept at every switch. Records
// fall into classes by acceptance count: the distinct counts in ascending
// order, ClassCount[k] the count of class k, ClassSize[k] its number of sites
// and ClassOfRecord[record] the class of a record. Weight is S, exact in 64
// bits; sizes and S are kept at every switch. In Events mode Sites lists
// every site, class by class: class k is Sites[ClassStart[k] ..
// ClassStart[k+1]), and Place[site] is the site's index in Sites. A site
// whose class changes from a to b moves over the classes between, one swap
// with the boundary element of each class passed (so at most Classes - 1
// swaps; a class's order thus depends on the history since the lists were
// made, and is saved). The lists are not kept in Attempts mode; on going
// back to Events mode they are made anew, each class in site order. The
// switching site is chosen by a draw r uniform in [0, S), the classes walked
// in order, r falling in class k when it is below size_k * count_k (else
// that is subtracted), and a second draw uniform in [0, size_k) for the
// entry of class k. The next switch's site is drawn as soon as the state it
// comes from is known, right after the switch before it (site and skip are
// independent given the state), so that its records are fetched while the
// skip is worked out; NextSite holds it. The engine writes the lattice's
// bands at every switch, so the lattice is current whenever an advance
// returns.
//
// Generator. xoshiro256** (Blackman and Vigna): 256 bits of state, period
// 2^256 - 1, passes BigCrush and PractRand; a switch in Events mode uses
// three of its 64-bit outputs (rarely more), an attempt one output, so a run
// uses a vanishing part of its period. Its state is the four outputs of
// splitmix64 counted from the job's seed (four distinct outputs of a
// bijection, so never all zero). Integer operations only, so the same
// outputs everywhere. Bounded draws use Lemire's multiply-and-reject method,
// unbiased for every bound: a 64 x 64 bit product for [0, S), 32 x 32 bit
// ones for a site within a class and for the uniform site of an attempt.
//
// Geometric draw. The number of rejected attempts before the next accepted
// one is X = floor(log(1 - V) / log(1 - p)) with V uniform in [0, 1) drawn
// with full relative precision (UniformFullPrecision: 53 significant bits
// however small V is), so that X has a double's relative precision whatever
// p is: no value below 2^53 is out of its reach. log(1 - V) is log1p(-V)
// for V <= 1/2 and the log of 1 - V (exact) above; V = 0 gives X = 0.
// p is S / M rounded to a double; log(1 - p) is log1p(-p) for p <= 1/2 and
// the log of (M - S) / M above; S = M gives X = 0 without a draw. log1p(-x)
// is the log of 1 - x rounded, its rounding error recovered exactly by a
// two-sum and added as error / (1 - x). log(1 - p) is kept for the last
// weights met (a function of S and M alone, so keeping it changes no draw).
// The logarithm is RfLog, the classic reduction to [sqrt(2)/2, sqrt(2)) and
// fdlibm's polynomial of degree 14, written with IEEE-754 basic operations
// only (no libm), in a core compiled with -ffp-contract=off, so that no
// product is fused into a multiply-add: every step is correctly rounded to
// double the same way on every x86-64 path and on arm64. Its error is below
// one unit in the last place, so the law of X differs from the exact
// geometric only in the rounding of p, of V and of two logarithms and a
// quotient (a few units in the last place of the quantile, relative). X is
// capped at RfSkipCap (2^62 attempts, which no run reaches; a skip that long
// has probability below e^-128 for any p >= 2^-55).
//
// Saved state (RejectionFreeStateSize bytes, little-endian, the same on
// every platform): the generator's four words (8 bytes each), Skip (8
// bytes, two's complement), NextSite (4 bytes), the mode (4 bytes, 0 Events,
// 1 Attempts), then Sites, 3 bytes a site (SiteCount <= 2^24), all 0 in
// Attempts mode. The records, classes, S and the number of 1s are rebuilt
// from the lattice and the counts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GlauberRule.h"
#include "Lattice.h"

// How the chain is drawn; part of the realisation, so a run resumed must
// use the settings it was started with.
struct RejectionFreeSettings {
    // Attempts mode from p >= 2^-attemptModeShift (0..54) until
    // p < 2^-(attemptModeShift + 1); -1 never. The tests set it to try each
    // mode alone.
    int attemptModeShift = 2;
    // A test hook, 1 in every real run: every drawn number of attempts to the
    // next switch (skip + 1) is multiplied by it, to show that the tests of
    // the chain catch a wrong rate.
    std::int64_t skipFactor = 1;
    // attemptModeShift for the pairwise comparison rule's chain
    // (RejectionFreeGrouped.h; 0..56). Its switch changes 13 sites' kinds
    // where the Glauber rule's changes 5 records, and drawing every attempt
    // pays down to a smaller p: at side 1000, from the random start of the
    // window's game, an attempt cost about 5 ns and a switch in Events mode
    // 250 to 650 ns while more than some 10^5 sites could switch, so that
    // Attempts mode was the faster down to p of about 2^-6.
    int fermiAttemptModeShift = 5;
};

enum class RejectionFreeMode : std::uint8_t { Events, Attempts };

constexpr std::int64_t RfNever = INT64_MAX;  // Skip while S = 0
constexpr std::int64_t RfSkipCap = std::int64_t{1} << 62;
constexpr std::size_t RfStateHeaderBytes = 48;
constexpr std::size_t RfSiteBytes = 3;

// The first RfStateHeaderBytes of either chain's saved state: the
// generator's four words (8 bytes each), Skip (8, two's complement),
// NextSite (4) and the mode (4, 0 Events, 1 Attempts), little-endian.
struct RfStateHeader {
    std::uint64_t generator[4] = {};
    std::int64_t skip = 0;
    std::uint32_t nextSite = 0;
    RejectionFreeMode mode = RejectionFreeMode::Events;
};
void PutRfStateHeader(const RfStateHeader& header, std::uint8_t* state);
// The header of `state`; "" or what no chain saves (a mode that is neither
// of the two, a generator of all zeros).
std::string GetRfStateHeader(const std::uint8_t* state, RfStateHeader& header);

// log(1 - p) for p = S / M, as RfLogKeep gives it, for the weights met
// last: a pure function of the weight and the lattice's M, so keeping it
// changes no draw; in a nearly uniform lattice the same few weights come
// back again and again. weight and scale 0: empty.
struct RfLogKeepCache {
    struct Entry {
        std::uint64_t weight, scale;
        double logKeep;
    };
    Entry entries[256] = {};

    double Get(std::uint64_t weight, std::uint64_t scale)
    {
        Entry& e = entries[(weight * 0x9E3779B97F4A7C15u) >> 56];
        return e.weight == weight && e.scale == scale ? e.logKeep : Fill(e, weight, scale);
    }

private:
    static double Fill(Entry& e, std::uint64_t weight, std::uint64_t scale);
};

// The chain's state beside the lattice it runs on.
struct RejectionFreeChain {
    RejectionFreeSettings Settings;
    std::uint64_t Generator[4] = {};
    std::vector<std::uint8_t> Records;  // SiteCount entries
    std::vector<std::uint32_t> Sites;   // SiteCount entries, class by class, in Events mode
    std::vector<std::uint32_t> Place;   // SiteCount entries, in Events mode
    int Classes = 0;
    std::uint8_t ClassOfRecord[RecordKinds] = {};
    std::uint32_t ClassCount[RecordKinds] = {};
    std::uint32_t ClassSize[RecordKinds] = {};
    std::uint32_t ClassStart[RecordKinds + 1] = {};  // in Events mode
    std::uint32_t RecordCount[RecordKinds] = {};     // each record kind's count, as at the start
    std::uint64_t Weight = 0;                         // S
    int OnesCount = 0;
    // Attempts still to be rejected before the next accepted one in Events
    // mode; 0 in Attempts mode; RfNever while S = 0.
    std::int64_t Skip = 0;
    // The site of the next switch in Events mode, else 0.
    std::uint32_t NextSite = 0;
    RejectionFreeMode Mode = RejectionFreeMode::Events;
    std::uint64_t Switches = 0;  // since the start; not saved
    RfLogKeepCache LogKeep;
};

// Seeds the chain's generator from the job's seed and builds its structures
// from the lattice (its start made, neighbour tables built) and the counts
// of each record kind; the current point is a sweep boundary.
void StartRejectionFree(RejectionFreeChain& chain, const Lattice& lattice, const std::uint32_t* counts,
                        std::int32_t seed);
// Exactly sweeps * SiteCount more attempts (sweeps >= 0); the lattice is
// current on return. Costs O(switches + 1), whatever the number of sweeps.
void AdvanceRejectionFree(RejectionFreeChain& chain, Lattice& lattice, std::int64_t sweeps);

std::size_t RejectionFreeStateSize(int side);
void SaveRejectionFree(const RejectionFreeChain& chain, std::uint8_t* state);
// Into a chain whose lattice is loaded and whose neighbour tables are built,
// with the counts the state was made with. Returns what is wrong with the
// bytes when they are not a state of this lattice (a site listed twice or in
// the wrong class, a skip or mode the state cannot have), "" when they are
// put back; after a refusal the chain must be started afresh.
std::string RestoreRejectionFree(RejectionFreeChain& chain, const Lattice& lattice, const std::uint32_t* counts,
                                 const std::uint8_t* state, std::size_t size);

// Lemire's bounded draw: uniform in [0, bound) for 1 <= bound, from words
// `next()` uniform over Word, Wide holding a product of two Words. The
// product's high word is the draw; a low word below 2^w mod bound (w the
// bits of Word) is rejected and the word drawn again, which leaves every
// value exactly the same number of accepted words.
template <typename Word, typename Wide, typename Next>
inline Word LemireBounded(Word bound, Next&& next)
{
    constexpr int bits = 8 * static_cast<int>(sizeof(Word));
    Wide product = static_cast<Wide>(next()) * bound;
    auto low = static_cast<Word>(product);
    if (low < bound) {
        const auto threshold = static_cast<Word>(static_cast<Word>(Word{0} - bound) % bound);
        while (low < threshold) {
            product = static_cast<Wide>(next()) * bound;
            low = static_cast<Word>(product);
        }
    }
    return static_cast<Word>(product >> bits);
}

// A uniform V in [0, 1) from 64-bit words `next()`, with 53 significant bits
// down to 2^-1022: the real number the words' bits spell after the binary
// point (as many words as it takes to reach its first 1 and 52 bits after
// it), cut to 53 significant bits. Below 2^-1022 (some 15 zero words, a
// chance of about 2^-960) it is as a subnormal holds it; zero only when the
// first 17 words are all 0.
template <typename Next>
inline double UniformFullPrecision(Next&& next)
{
    std::uint64_t word = next();
    int exponent = -64;  // the value is word * 2^exponent, before the bits that follow
    while (word == 0) {
        if (exponent < -1024)
            return 0.0;
        word = next();
        exponent -= 64;
    }
    const int zeros = __builtin_clzll(word);
    if (zeros > 11)
        word = word << zeros | next() >> (64 - zeros);  // the word's bits and the next word's first
    else
        word <<= zeros;
    exponent -= zeros;
    // The top 53 bits (the first of them bit 63 of word), exactly a double
    // scaled by a power of two: put together from its fields where it is
    // normal, which spares a call of the library's ldexp on every draw.
    const int biased = exponent + 63 + 1023;  // the leading bit's, as a double stores it
    if (biased >= 1)
        return std::bit_cast<double>(static_cast<std::uint64_t>(biased) << 52 | (word >> 11 & 0x000FFFFFFFFFFFFFu));
    return __builtin_ldexp(static_cast<double>(word >> 11), exponent + 11);
}

// The pieces, exposed for the tests.
void SeedRfGenerator(std::uint64_t generator[4], std::int32_t seed);
std::uint64_t RfNext(std::uint64_t generator[4]);                        // one xoshiro256** output
std::uint64_t RfBounded(std::uint64_t generator[4], std::uint64_t bound);  // uniform in [0, bound), bound >= 1
double RfLog(double x);                                                   // x positive and normal
double RfLog1pNeg(double p);                                              // log(1 - p), 0 < p <= 1/2
// log(1 - p) for p = S / M (0 < S < M < 2^58), as the geometric draw takes it.
double RfLogKeep(std::uint64_t weight, std::uint64_t scale);
// The skip of the geometric draw for a uniform V in [0, 1) and log(1 - p):
// floor(log(1 - V) / log(1 - p)), capped at RfSkipCap.
std::int64_t RfSkipOf(double v, double logKeep);
// Rejected attempts before the next accepted one for weight S
// (0 < S <= M = sites * 2^31), from the chain's generator, with its skip
// factor.
std::int64_t RfGeometric(RejectionFreeChain& chain, std::uint64_t weight, int sites);
