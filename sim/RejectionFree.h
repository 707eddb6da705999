// Rejection-free engine: the chain of the exact sweep without its rejected
// attempts.
//
// The chain. Attempts are numbered from 1; each picks one of the SiteCount
// sites uniformly and switches it with probability count / 2^31, count being
// AcceptCount of the site's record as the exact sweep builds it (bit k the
// strategy of neighbour k in the order right x, right y, left x, left y; bit
// 4 its own strategy; bit 5 its parity). The state at sweep t is the state
// after attempt t * SiteCount; a switch at that attempt belongs to sweep t.
// With S the sum of all sites' counts and M = SiteCount * 2^31, an attempt
// is accepted with probability p = S / M (S <= 2^55, so p may be as small
// as 2^-55; S = 0 means nothing ever switches). The engine draws how many
// attempts are rejected before the next accepted one (geometric), then the
// site that switches, with probability proportional to its count, switches
// it, and starts over from the new state. The rest of a drawn skip is
// carried across sweep boundaries and saved with the state, so the
// trajectory does not depend on how the sweeps are cut into calls.
//
// Two ways. Where p >= 2^-RfOneByOneShift (the first sweeps from a random
// start, high noise), a draw per switch costs more than it saves, and
// attempts are taken one by one: a uniform site and an acceptance draw
// below its count, which is the same chain. The engine goes back to the
// rejection-free way once p < 2^-(RfOneByOneShift + 1) (or S = 0); the gap
// keeps it from changing ways at every switch (S must move by M/8 at the
// default shift of 2, so at least SiteCount / 40 switches pass between two
// changes, and remaking the lists on the way back costs at most some 40
// site visits a switch). Which way is in force
// (RfOneByOne, saved) is decided at the start from S and after every switch
// from S and the way in force, never from a drawn skip, and a skip is drawn
// only in the rejection-free way and used to its end there.
//
// Data. RfRecord holds every site's record, kept at every switch. Records
// fall into classes by acceptance count: the distinct values of AcceptCount
// in ascending order, RfClassCount[k] the count of class k, RfClassSize[k]
// its number of sites and RfClassOfRecord[record] the class of a record.
// RfWeight is S, exact in 64 bits; sizes and S are kept at every switch. In
// the rejection-free way RfSites lists every site, class by class: class k
// is RfSites[RfClassStart[k] .. RfClassStart[k+1]), and RfPlace[site] is the
// site's index in RfSites. A site whose class changes from a to b moves
// over the classes between, one swap with the boundary element of each
// class passed (so at most RfClasses - 1 swaps; a class's order thus
// depends on the history since the lists were made, and is saved). The
// lists are not kept while attempts are taken one by one; on going back to
// the rejection-free way they are made anew, each class in site order. The
// switching site is chosen by a draw r uniform in [0, S), the classes
// walked in order, r falling in class k when it is below size_k * count_k
// (else that is subtracted), and a second draw uniform in [0, size_k) for
// the entry of class k. The next switch's site is drawn as soon as the
// state it comes from is known, right after the switch before it (site and
// skip are independent given the state), so that its records are fetched
// while the skip is worked out; RfNextSite holds it. The engine writes the
// lattice's bands at every switch, so the lattice is current whenever an advance
// returns; it does not use the exact sweep's SiteRecord or marks.
//
// Generator. xoshiro256** (Blackman and Vigna): 256 bits of state, period
// 2^256 - 1, passes BigCrush and PractRand; a switch in the rejection-free
// way uses three of its 64-bit outputs (rarely more), an attempt taken one
// by one one output, so a run uses a vanishing part of its period. Its state
// is the four outputs of splitmix64 counted from the job's seed (four
// distinct outputs of a bijection, so never all zero). Integer operations
// only, so the same outputs everywhere. Bounded draws use Lemire's
// multiply-and-reject method, unbiased for every bound: a 64 x 64 bit
// product for [0, S), 32 x 32 bit ones for a site within a class and for
// the uniform site of an attempt taken one by one.
//
// Geometric draw. The number of rejected attempts before the next accepted
// one is X = floor(log(U) / log(1 - p)) with U = (k + 1) * 2^-53, k the top
// 53 bits of an output, so U lies in (0, 1]. p is S / M rounded to a double;
// log(1 - p) is log1p(-p) for p <= 1/2 (1 - p rounded, its rounding error
// recovered exactly by a two-sum and added as error / (1 - p)) and the log
// of (M - S) / M above; S = M gives X = 0 without a draw. log(1 - p) is
// kept for the last weights met (a function of S and M alone, so keeping it
// changes no draw). The logarithm is RfLog, the classic reduction to
// [sqrt(2)/2, sqrt(2)) and fdlibm's polynomial of degree 14, written with
// IEEE-754 basic operations only (no
// libm) in a file compiled with -ffp-contract=off, so that no product is
// fused into a multiply-add: every step is correctly rounded to double the
// same way on every x86-64 path and on arm64. Its error is below one unit in
// the last place, so the law of X differs from the exact geometric only in
// the rounding of p and of two logarithms and a quotient (a few units in the
// last place of the quantile, relative) and in U's grid of 2^-53. X is capped at RfSkipCap (2^62 attempts, which
// no run reaches; a skip that long has probability below e^-128 for any
// p >= 2^-55).
//
// Saved state (RejectionFreeStateSize bytes, little-endian, the same on
// every platform): the generator's four words (8 bytes each), RfSkip (8
// bytes, two's complement), RfNextSite (4 bytes), RfOneByOne (4 bytes, 0 or
// 1), then RfSites, 3 bytes a site (SiteCount <= 2^24), all 0 while
// attempts are taken one by one. The records, classes, S and the number of
// 1s are rebuilt from Lattice and AcceptCount.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Dynamics.h"
#include "Lattice.h"

// Seeds the engine's generator from the job's seed and builds its structures
// from Lattice and AcceptCount. Call after the start is made (lattice set,
// neighbour tables built) and WritePayoffTable and DeriveAcceptCounts ran;
// the current point is a sweep boundary.
void StartRejectionFree(std::int32_t seed);
// Exactly sweeps * SiteCount more attempts (sweeps >= 0); Lattice is current
// on return. Costs O(switches + 1), whatever the number of sweeps.
void AdvanceRejectionFree(std::int64_t sweeps);
int RejectionFreeOnes();  // sites holding 1

std::size_t RejectionFreeStateSize();
void SaveRejectionFree(std::uint8_t* state);
// Call after Lattice is loaded, the neighbour tables built and the counts
// derived as at the save. False when the bytes are not a state of this
// lattice (wrong size, a site listed twice or in the wrong class, a skip
// the state cannot have); the engine must then be started afresh.
bool RestoreRejectionFree(const std::uint8_t* state, std::size_t size);

// The engine's state, for the tests and the benchmark to inspect.
constexpr std::int64_t RfNever = INT64_MAX;       // RfSkip while S = 0
constexpr std::int64_t RfSkipCap = std::int64_t{1} << 62;
constexpr std::size_t RfStateHeaderBytes = 48;
constexpr std::size_t RfSiteBytes = 3;
extern std::uint64_t RfGenerator[4];
extern std::uint8_t* RfRecord;     // SiteCount entries
extern std::uint32_t* RfSites;     // SiteCount entries, class by class, in the rejection-free way
extern std::uint32_t* RfPlace;     // SiteCount entries, in the rejection-free way
extern int RfClasses;
extern std::uint8_t RfClassOfRecord[RecordKinds];
extern std::uint32_t RfClassCount[RecordKinds];
extern std::uint32_t RfClassSize[RecordKinds];
extern std::uint32_t RfClassStart[RecordKinds + 1];  // in the rejection-free way
extern std::uint64_t RfWeight;     // S
extern int RfOnesCount;
// Attempts still to be rejected before the next accepted one in the
// rejection-free way; 0 while attempts are taken one by one; RfNever while
// S = 0.
extern std::int64_t RfSkip;
// The site of the next switch in the rejection-free way, else 0.
extern std::uint32_t RfNextSite;
extern bool RfOneByOne;            // the way in force
extern std::uint64_t RfSwitches;   // switches since the start; not saved

// Attempts are taken one by one from p >= 2^-RfOneByOneShift (0..54) until
// p < 2^-(RfOneByOneShift + 1); -1 never. Part of the realisation: a run
// resumed must use the value it was started with. The tests set it to try
// each way alone.
extern int RfOneByOneShift;
constexpr int RfDefaultOneByOneShift = 2;
// A test hook, 1 in every real run: every drawn number of attempts to the
// next switch (skip + 1) is multiplied by it, to show that the tests of the
// chain catch a wrong rate.
extern std::int64_t RfSkipFactor;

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

// The pieces, exposed for the tests.
void SeedRfGenerator(std::int32_t seed);
std::uint64_t RfNext();                       // one xoshiro256** output
std::uint64_t RfBounded(std::uint64_t bound); // uniform in [0, bound), bound >= 1
double RfLog(double x);                       // x positive and normal
double RfLog1pNeg(double p);                  // log(1 - p), 0 < p <= 1/2
// Rejected attempts before the next accepted one for weight S
// (0 < S <= SiteCount * 2^31), from the engine's generator.
std::int64_t RfGeometric(std::uint64_t weight);
