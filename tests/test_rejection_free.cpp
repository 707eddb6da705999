// The rejection-free engine's pieces and bookkeeping: its generator, the
// uniform, bounded and geometric draws, the logarithm they rest on, its
// classes against a recount, a trajectory that does not depend on how the
// sweeps are cut into calls, on a save and restore in between or on other
// engines in the process, settings that are each engine's own, and fixed
// values that pin its bytes on every processor. That it simulates the exact
// sweep's chain is tested in test_rejection_free_chain.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Engine.h"
#include "FermiRule.h"
#include "FermiSites.h"
#include "Lattice.h"
#include "RejectionFree.h"
#include "RejectionFreeDraws.h"
#include "RejectionFreeEngine.h"
#include "RejectionFreeGrouped.h"

namespace {

// ---------------------------------------------------------------------------
// Generator

TEST(RfGenerator, SeedsFromSplitmix64)
{
    // splitmix64 counted from 0 gives these four outputs first.
    std::uint64_t generator[4];
    SeedRfGenerator(generator, 0);
    EXPECT_EQ(generator[0], 0xE220A8397B1DCDAFu);
    EXPECT_EQ(generator[1], 0x6E789E6AA1B965F4u);
    EXPECT_EQ(generator[2], 0x06C45D188009454Fu);
    EXPECT_EQ(generator[3], 0xF88BB8A8724C81ECu);
}

TEST(RfGenerator, IsXoshiro256StarStar)
{
    // From the state (1, 2, 3, 4), xoshiro256** gives these outputs first.
    std::uint64_t generator[4] = {1, 2, 3, 4};
    EXPECT_EQ(RfNext(generator), 11520u);
    EXPECT_EQ(RfNext(generator), 0u);
    EXPECT_EQ(RfNext(generator), 1509978240u);
    EXPECT_EQ(RfNext(generator), 1215971899390074240u);
}

// A state whose next three outputs are the given words. xoshiro256**
// outputs rotl(5 s1, 7) * 9 of its second word s1, a bijection; from
// (s0, s1, s2, s3) the next two second words are s0 ^ s1 ^ s2 and
// (s1 << 17) ^ s0 ^ s3. So with s0 = 0 each word of the state follows
// from one output.
void GeneratorGiving(std::uint64_t generator[4], std::uint64_t first, std::uint64_t second, std::uint64_t third)
{
    const auto inverse = [](std::uint64_t odd) {  // mod 2^64, by Newton's iteration
        std::uint64_t x = odd;
        for (int i = 0; i < 5; ++i)
            x *= 2 - odd * x;
        return x;
    };
    const auto secondWord = [&](std::uint64_t output) { return std::rotr(output * inverse(9), 7) * inverse(5); };
    generator[0] = 0;
    generator[1] = secondWord(first);
    generator[2] = generator[1] ^ secondWord(second);
    generator[3] = secondWord(third) ^ generator[1] << 17;
}

TEST(RfGenerator, StateGivingChosenOutputs)
{
    const std::uint64_t outputs[][3] = {{0xA00, 0, 0}, {0, 1, 0xFFFFFFFFFFFFFFFFu}, {0x8000000000000000u, 5, 7}};
    for (const auto& o : outputs) {
        std::uint64_t generator[4];
        GeneratorGiving(generator, o[0], o[1], o[2]);
        EXPECT_EQ(RfNext(generator), o[0]);
        EXPECT_EQ(RfNext(generator), o[1]);
        EXPECT_EQ(RfNext(generator), o[2]);
    }
}

// ---------------------------------------------------------------------------
// Bounded draw

// Every first word for every bound of 8-bit words: each value in [0, bound)
// comes from exactly floor(256 / bound) accepted words, and exactly
// 256 mod bound words are rejected. The engine's 64- and 32-bit draws are
// the same template on wider words.
TEST(RfBounded, LemireIsExactlyUniformOnEveryBoundOfByteWords)
{
    for (int bound = 1; bound < 256; ++bound) {
        std::vector<int> hits(static_cast<std::size_t>(bound), 0);
        int rejected = 0;
        for (int word = 0; word < 256; ++word) {
            int calls = 0;
            // Word 255 is accepted for every bound: its low byte 256 - bound
            // is at least (256 - bound) mod bound.
            const auto next = [&] { return static_cast<std::uint8_t>(calls++ == 0 ? word : 255); };
            const std::uint8_t v = LemireBounded<std::uint8_t, std::uint16_t>(static_cast<std::uint8_t>(bound), next);
            ASSERT_LT(v, bound);
            if (calls == 1)
                ++hits[v];
            else
                ++rejected;
        }
        ASSERT_EQ(rejected, 256 % bound) << "bound " << bound;
        for (int v = 0; v < bound; ++v)
            ASSERT_EQ(hits[static_cast<std::size_t>(v)], 256 / bound) << "bound " << bound << " value " << v;
    }
}

TEST(RfBounded, LemireIsExactlyUniformForSixteenBitWords)
{
    for (const int bound : {3, 1000, 32769, 65535}) {
        std::vector<int> hits(static_cast<std::size_t>(bound), 0);
        for (int word = 0; word < 65536; ++word) {
            int calls = 0;
            const auto next = [&] { return static_cast<std::uint16_t>(calls++ == 0 ? word : 65535); };
            const auto v = LemireBounded<std::uint16_t, std::uint32_t>(static_cast<std::uint16_t>(bound), next);
            if (calls == 1)
                ++hits[v];
        }
        for (int v = 0; v < bound; ++v)
            ASSERT_EQ(hits[static_cast<std::size_t>(v)], 65536 / bound) << "bound " << bound;
    }
}

// Fixed values for a fixed seed, the same on every processor; a bound just
// above 2^63 rejects almost half of all words, so its three draws take more
// than three words.
TEST(RfBounded, KnownValuesAndRedrawsForLargeBounds)
{
    std::uint64_t generator[4];
    SeedRfGenerator(generator, 12345);
    std::vector<std::uint64_t> values;
    for (const std::uint64_t bound : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{1} << 55,
                                      (std::uint64_t{1} << 55) - 1, (std::uint64_t{1} << 63) + 1}) {
        std::uint64_t before[4];
        std::copy(generator, generator + 4, before);
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t v = RfBounded(generator, bound);
            ASSERT_LT(v, bound);
            values.push_back(v);
        }
        int words = 0;
        while (!std::equal(before, before + 4, generator) && words < 100) {
            RfNext(before);
            ++words;
        }
        if (bound == (std::uint64_t{1} << 63) + 1)
            EXPECT_GT(words, 3);
        else
            EXPECT_EQ(words, 3) << bound;
    }
    const std::vector<std::uint64_t> expected = {
        0, 0, 0, 0, 3, 0, 5756583991984763, 10657479870148335, 13905881399195742, 32808293661830985,
        28168906070325841, 19354539285451575, 1253947585956485584u, 7918739093173155738u, 3985304427439004013u};
    EXPECT_EQ(values, expected);
}

// ---------------------------------------------------------------------------
// Uniform draw with full relative precision

// The real number the words' bits spell after the binary point, cut to 53
// significant bits, worked out bit by bit: its first 1 and the 52 bits
// after it; 0 when the words hold no 1.
double SpelledValue(const std::vector<std::uint64_t>& words)
{
    const std::size_t bits = 64 * words.size();
    const auto bit = [&](std::size_t i) -> std::uint64_t {  // i from 0, the first bit after the point
        return i < bits ? words[i / 64] >> (63 - i % 64) & 1 : 0;
    };
    std::size_t first = 0;
    while (first < bits && bit(first) == 0)
        ++first;
    if (first == bits)
        return 0.0;
    std::uint64_t significand = 0;
    for (std::size_t i = first; i < first + 53; ++i)
        significand = significand << 1 | bit(i);
    return std::ldexp(static_cast<double>(significand), -static_cast<int>(first + 53));
}

struct UniformCase {
    std::vector<std::uint64_t> words;
    double value;
    std::size_t taken;  // words the draw reads
};

TEST(RfUniform, SpellsTheWordsToFiftyThreeSignificantBits)
{
    const std::vector<std::uint64_t> fifteenZeros(15, 0);
    std::vector<std::uint64_t> deep = fifteenZeros;
    deep.push_back(std::uint64_t{1} << 63);
    std::vector<std::uint64_t> sixteenZerosAndHalf(16, 0);
    sixteenZerosAndHalf.push_back(std::uint64_t{1} << 63);
    const UniformCase cases[] = {
        {{std::uint64_t{1} << 63}, 0.5, 1},
        // The low 11 bits of a word with no leading zero are cut.
        {{~std::uint64_t{0}}, 1.0 - 0x1p-53, 1},
        // 11 leading zeros leave exactly 53 bits in the word; 12 take the
        // next word's first bit.
        {{(std::uint64_t{1} << 52) | 1, ~std::uint64_t{0}}, 0x1p-12 + 0x1p-64, 1},
        {{std::uint64_t{1} << 51, ~std::uint64_t{0}}, 0x1p-13 + 0x1p-65, 2},
        // Many leading zeros: the next word's bits follow the first word's,
        // up to 53 significant bits; the rest is cut.
        {{0xFFF, ~std::uint64_t{0}}, 0x1p-52 - 0x1p-105, 2},
        {{0x800, std::uint64_t{1} << 63}, 0x1p-53 + 0x1p-65, 2},
        {{1, std::uint64_t{1} << 12}, 0x1p-64 + 0x1p-116, 2},
        // An all-zero first word scales what follows by 2^-64.
        {{0, std::uint64_t{1} << 63}, 0x1p-65, 2},
        {{0, 0xFFF, ~std::uint64_t{0}}, 0x1p-116 - 0x1p-169, 3},
        {deep, 0x1p-961, 16},
        // Below 2^-1022, a subnormal.
        {sixteenZerosAndHalf, 0x1p-1025, 17},
        // 17 words of zeros give 0.
        {std::vector<std::uint64_t>(17, 0), 0.0, 17},
    };
    for (const UniformCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        std::size_t taken = 0;
        const double v = UniformFullPrecision([&] { return taken < c.words.size() ? c.words[taken++] : 0; });
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(v, SpelledValue(c.words));
        EXPECT_EQ(taken, c.taken);
    }
}

// Words of every number of leading zeros, with zero words before them:
// each draw the words' value cut to 53 bits (not rounded, not cut to fewer),
// and each zero word in front a factor 2^-64.
TEST(RfUniform, MatchesTheSpelledValueForManyWords)
{
    std::uint64_t generator[4];
    SeedRfGenerator(generator, 31);
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint64_t> words(static_cast<std::size_t>(i % 3), 0);  // 0, 1 or 2 zero words first
        words.push_back(RfNext(generator) >> (i / 3 % 64));
        words.push_back(RfNext(generator));
        // Words beyond those given are 0, as SpelledValue takes them.
        const auto from = [&](std::size_t first) {
            std::size_t taken = first;
            return UniformFullPrecision([&] { return taken < words.size() ? words[taken++] : 0; });
        };
        const double v = from(0);
        ASSERT_EQ(v, SpelledValue(words)) << i;
        if (words[0] == 0) {
            ASSERT_EQ(v, std::ldexp(from(1), -64)) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Logarithm and geometric draw

// Units in the last place between two doubles of the same sign.
std::int64_t UlpDistance(double a, double b)
{
    const auto ia = std::bit_cast<std::int64_t>(a);
    const auto ib = std::bit_cast<std::int64_t>(b);
    return ia > ib ? ia - ib : ib - ia;
}

TEST(RfLogarithm, WithinOneUnitInTheLastPlaceOfTheLibrarysLog)
{
    std::uint64_t generator[4];
    SeedRfGenerator(generator, 7);
    std::int64_t worst = 0;
    for (int i = 0; i < 200000; ++i) {
        // x = m 2^-e, m in [1/2, 1) and e in 0..59, and x just below 1.
        const double mantissa = 0.5 + static_cast<double>(RfNext(generator) >> 12) * 0x1p-53;
        const double x = i % 2 == 0 ? std::ldexp(mantissa, -static_cast<int>(RfNext(generator) % 60))
                                    : 1.0 - static_cast<double>(RfNext(generator) >> 40) * 0x1p-53;
        if (x == 1.0)
            continue;
        worst = std::max(worst, UlpDistance(RfLog(x), std::log(x)));
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(RfLog(1.0), 0.0);
    EXPECT_EQ(RfLog(0.5), -std::log(2.0));
    EXPECT_LE(UlpDistance(RfLog(0x1p-55), std::log(0x1p-55)), 1);
}

TEST(RfLogarithm, Log1pOfMinusPWithinTwoUnitsDownToTwoToTheMinus55)
{
    std::uint64_t generator[4];
    SeedRfGenerator(generator, 8);
    std::int64_t worst = 0;
    for (int i = 0; i < 200000; ++i) {
        // p = m 2^-e, m in [1/2, 1), e in 1..54.
        const double mantissa = 0.5 + static_cast<double>(RfNext(generator) >> 12) * 0x1p-53;
        const double p = std::ldexp(mantissa, -1 - static_cast<int>(RfNext(generator) % 54));
        ASSERT_LE(p, 0.5);
        worst = std::max(worst, UlpDistance(RfLog1pNeg(p), std::log1p(-p)));
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(RfLog1pNeg(0x1p-55), -0x1p-55);
}

// The logarithms' bits over many arguments, hashed: the same on every
// processor only if no step is fused or kept wider than a double.
TEST(RfLogarithm, SameBitsOnEveryProcessor)
{
    std::uint64_t generator[4];
    SeedRfGenerator(generator, 2024);
    std::uint64_t logHash = 0xCBF29CE484222325u, log1pHash = 0xCBF29CE484222325u;
    const auto mix = [](std::uint64_t& h, double v) {
        h ^= std::bit_cast<std::uint64_t>(v);
        h *= 0x100000001B3u;
    };
    for (int i = 0; i < 100000; ++i) {
        mix(logHash, RfLog(static_cast<double>((RfNext(generator) >> 11) + 1) * 0x1p-53));
        // The draws in sequence: the order in which a call's arguments are
        // worked out differs between compilers.
        const double mantissa = 0.5 + static_cast<double>(RfNext(generator) >> 12) * 0x1p-53;
        const int exponent = -1 - static_cast<int>(RfNext(generator) % 54);
        mix(log1pHash, RfLog1pNeg(std::ldexp(mantissa, exponent)));
    }
    EXPECT_EQ(logHash, 0x4dac6cec1c27e84du);
    EXPECT_EQ(log1pHash, 0xa8cf40c51b8f3fc1u);
}

// The geometric draw's bits for fixed seeds and weights on 64 x 64 sites:
// the same on every processor (the arm64 stage runs this too). They
// changed when the skip came to be drawn with full relative precision: V
// from UniformFullPrecision where U was (k + 1) 2^-53 from the top 53 bits
// of an output (were 23290081660720, 16085907178876, 1170386768608, 34205,
// 62572, 7290, 1, 3, 4, 1, 0, 1, 2, 1, 0, then 0s).
TEST(RfGeometric, KnownValues)
{
    const std::uint64_t scale = std::uint64_t{4096} << 31;
    RejectionFreeChain chain;
    SeedRfGenerator(chain.Generator, 2593);
    std::vector<std::int64_t> draws;
    for (const std::uint64_t weight : {std::uint64_t{1}, std::uint64_t{97492} * 4096, scale / 3, scale / 2,
                                       scale / 2 + 1, scale - 1, scale})
        for (int i = 0; i < 3; ++i)
            draws.push_back(RfGeometric(chain, weight, 4096));
    const std::vector<std::int64_t> expected = {
        645989148367, 1540052727601, 18320191136352, 5237, 1325, 27898, 1, 0, 0, 0, 1,
        0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(draws, expected);
    EXPECT_EQ(draws.back(), 0);  // p = 1: every attempt switches
}

// The skip has a double's relative precision however small p is. At side
// 4096 and S = 1, p = 2^-55 and log(1 - p) rounds to -2^-55, so that
// V = j 2^-55 gives floor(log(1 - V) / log(1 - p)) = j attempts, exactly as
// the exact law's quantile (log(1 - j e) / log(1 - e) = j (1 + (j - 1) e / 2
// + ...) for e = 2^-55); a V between two such points gives the lower j.
// V below 2^-53 is reached. The earlier draw of U = (k + 1) 2^-53 from the
// top 53 bits of one output put 1 - U on a grid of 2^-53, where
// floor(log(1 - i 2^-53) / log(1 - 2^-55)) = 4i: its smallest skips were
// 0, 4, 8, 12, ..., never 1, 2, 3 or 5; and from the first outputs below
// (k = 1, U = 2^-52) it drew some 1.3e18 attempts.
struct TinySkipCase {
    std::uint64_t first, second;  // the generator's next outputs
    double v;
    std::int64_t skip;
};

TEST(RfGeometric, SkipHasFullRelativePrecisionAtTheSmallestP)
{
    constexpr int Sites = 4096 * 4096;
    constexpr std::uint64_t Scale = std::uint64_t{Sites} << 31;  // 2^55
    const double logKeep = RfLogKeep(1, Scale);
    ASSERT_EQ(logKeep, -0x1p-55);
    const TinySkipCase cases[] = {
        {0xA00, 0, 5 * 0x1p-55, 5},
        {0xB00, 0, 5.5 * 0x1p-55, 5},
        {std::uint64_t{1} << 9, 0, 0x1p-55, 1},
        {std::uint64_t{1} << 10, 0, 0x1p-54, 2},
        {0x600, 0, 3 * 0x1p-55, 3},
        {0x680, 0, 3.25 * 0x1p-55, 3},
        {0x1A00, 0, 13 * 0x1p-55, 13},
        {std::uint64_t{1} << 8, 0, 0x1p-56, 0},
        // Bits from the second output.
        {0x800, std::uint64_t{1} << 63, 0x1p-53 + 0x1p-65, 4},
        {0x1, std::uint64_t{1} << 63, 0x1p-64 + 0x1p-65, 0},
    };
    for (const TinySkipCase& c : cases) {
        SCOPED_TRACE(c.v);
        const std::uint64_t words[2] = {c.first, c.second};
        std::size_t taken = 0;
        EXPECT_EQ(UniformFullPrecision([&] { return taken < 2 ? words[taken++] : 0; }), c.v);
        EXPECT_EQ(RfSkipOf(c.v, logKeep), c.skip);
        // The engine's own draw from a generator about to give those outputs.
        RejectionFreeChain chain;
        GeneratorGiving(chain.Generator, c.first, c.second, 0);
        EXPECT_EQ(RfGeometric(chain, 1, Sites), c.skip);
    }
}

// The same weight is a different p on a lattice of another side: a draw
// must not reuse what a draw for the other side worked out.
TEST(RfGeometric, SameWeightOnAnotherSideIsAnotherLaw)
{
    RejectionFreeChain chain;
    const std::uint64_t weight = std::uint64_t{400} << 30;  // p = 1/2 at side 20, 1/8 at side 40
    std::vector<std::int64_t> draws;
    for (const int side : {40, 20, 40}) {
        std::int64_t sum = 0;
        SeedRfGenerator(chain.Generator, 5);
        for (int i = 0; i < 1000; ++i)
            sum += RfGeometric(chain, weight, side * side);
        draws.push_back(sum);
    }
    EXPECT_EQ(draws[0], draws[2]);
    EXPECT_NEAR(static_cast<double>(draws[0]) / 1000, 7.0, 0.5);  // (1 - p) / p
    EXPECT_NEAR(static_cast<double>(draws[1]) / 1000, 1.0, 0.2);
}

// Under the pairwise comparison rule M reaches 2^57 (side 4096, rates in
// units of 2^-33): p = 2^-57 has log(1 - p) = -2^-57, so that V = j 2^-57
// gives j attempts, as at 2^-55; and p just below 1 is taken as the log of
// (M - S) / M.
TEST(RfGeometric, SmallestChanceOfThePairwiseComparisonRule)
{
    constexpr std::uint64_t Scale = std::uint64_t{1} << 57;
    const double logKeep = RfLogKeep(1, Scale);
    ASSERT_EQ(logKeep, -0x1p-57);
    for (const int j : {1, 2, 3, 5, 13})
        EXPECT_EQ(RfSkipOf(j * 0x1p-57, logKeep), j);
    EXPECT_EQ(RfSkipOf(0x1p-58, logKeep), 0);
    EXPECT_EQ(RfLogKeep(Scale - 1, Scale), RfLog(0x1p-57));
}

// ---------------------------------------------------------------------------
// Acceptance of up to 34 bits

// A draw of `bits` bits below a rate, made from the top 32 bits of an
// output and, where they do not suffice and tie with the rate, the first
// bits of one more: for every width the grouped chain uses, rates at the
// edges of their group and tops on either side of a tie, each against the
// whole draw worked out here, and the outputs taken counted.
TEST(RfAcceptance, IsTheWholeDrawBelowTheRate)
{
    int ties = 0;
    for (const int bits : {1, 31, 32, 33, 34}) {
        const int e = std::max(0, bits - 32);
        const std::uint64_t full = std::uint64_t{1} << bits;
        for (const std::uint64_t rate : {std::uint64_t{0}, std::uint64_t{1}, full / 2, full / 2 + 1, full - 2,
                                         full - 1, full, std::uint64_t{0x1ABCDEF01} & (full - 1)}) {
            const std::uint64_t tie = bits <= 32 ? rate << (32 - bits) : rate >> e;
            for (const std::uint64_t top : {std::uint64_t{0}, tie - 1, tie, tie + 1, std::uint64_t{0xFFFFFFFF}}) {
                if (top > 0xFFFFFFFFu)
                    continue;
                for (const std::uint64_t next : {std::uint64_t{0}, std::uint64_t{1} << 63, std::uint64_t{3} << 62,
                                                  ~std::uint64_t{0}}) {
                    SCOPED_TRACE(testing::Message() << bits << " bits, rate " << rate << ", top " << top
                                                    << ", next " << next);
                    const std::uint64_t draw =
                        bits <= 32 ? top >> (32 - bits) : top << e | next >> (64 - e);
                    const bool tied = bits > 32 && top == tie;
                    ties += tied;
                    std::uint64_t words[4];
                    GeneratorGiving(words, next, 0, 0);
                    Xoshiro256 g = LoadXoshiro(words);
                    EXPECT_EQ(AcceptBelow(static_cast<std::uint32_t>(top), rate, bits, g), draw < rate);
                    std::uint64_t taken[4];
                    StoreXoshiro(g, taken);
                    if (tied)
                        RfNext(words);
                    EXPECT_TRUE(std::equal(words, words + 4, taken)) << "outputs taken";
                }
            }
        }
    }
    EXPECT_GT(ties, 30);
}

struct GeometricCase {
    std::uint64_t weight;  // on a 64 x 64 lattice
    int draws;
};

// The mean, the share of draws at 0 (which is p) and the share at or beyond
// the median (at or beyond 1 where the median is 0) within 4.5 standard
// errors of the geometric law's, for p from 1 / (4096 * 2^31) to nearly 1.
TEST(RfGeometric, FollowsTheGeometricLaw)
{
    const double scale = 4096.0 * 2147483648.0;
    const GeometricCase cases[] = {
        {1, 20000},
        {4096u * 97492u, 20000},
        {std::uint64_t{4096} << 20, 100000},
        {std::uint64_t{4096} << 29, 100000},
        {std::uint64_t{4096} << 30, 100000},
        {(std::uint64_t{4096} << 31) - (std::uint64_t{4096} << 20), 100000},
    };
    RejectionFreeChain chain;
    SeedRfGenerator(chain.Generator, 99);
    for (const GeometricCase& c : cases) {
        SCOPED_TRACE(c.weight);
        const double p = static_cast<double>(c.weight) / scale;
        const double q = 1.0 - p;
        const double median = std::max(1.0, std::floor(std::log(0.5) / std::log1p(-p)));
        const double beyondMedian = std::pow(q, median);  // P(X >= median)
        double sum = 0;
        int zeros = 0, beyond = 0;
        for (int i = 0; i < c.draws; ++i) {
            const auto x = static_cast<double>(RfGeometric(chain, c.weight, 4096));
            sum += x;
            zeros += x == 0;
            beyond += x >= median;
        }
        const double n = c.draws;
        const double mean = sum / n;
        const double lawMean = q / p;
        const double lawSd = std::sqrt(q) / p;
        EXPECT_LT(std::fabs(mean - lawMean) / (lawSd / std::sqrt(n)), 4.5);
        EXPECT_LT(std::fabs(zeros / n - p) / std::sqrt(p * q / n + 1e-300), 4.5);
        EXPECT_LT(std::fabs(beyond / n - beyondMedian) / std::sqrt(beyondMedian * (1 - beyondMedian) / n), 4.5);
    }
}

// ---------------------------------------------------------------------------
// Runs of the engine

// An engine of the game on `side`, started from `start` as a job starts it.
std::unique_ptr<RejectionFreeEngine> StartJob(const GameParameters& parameters, int side, const StartRule& start = {},
                                              const RejectionFreeSettings& settings = {})
{
    EngineSetup setup;
    setup.engine = EngineKind::RejectionFree;
    setup.side = side;
    setup.parameters = parameters;
    setup.settings.rejectionFree = settings;
    auto engine = std::make_unique<RejectionFreeEngine>(setup);
    engine->Start(start);
    return engine;
}

// The record the exact sweep would give the site.
int RecordFromLattice(const Lattice& lattice, int x, int y)
{
    const auto at = [&](int i, int j) { return StrategyAt(lattice, i, j); };
    const int right = lattice.RightOf[static_cast<std::size_t>(x)], left = lattice.LeftOf[static_cast<std::size_t>(x)];
    const int up = lattice.RightOf[static_cast<std::size_t>(y)], down = lattice.LeftOf[static_cast<std::size_t>(y)];
    return SiteParity(x, y) << RecordParityBit | at(x, y) << RecordOwnBit | at(right, y) | at(x, up) << 1 |
           at(left, y) << 2 | at(x, down) << 3;
}

// The chain's structures against a recount from the lattice and the counts.
void ExpectStructuresMatchARecount(const RejectionFreeEngine& engine)
{
    const RejectionFreeChain& c = engine.Chain();
    const Lattice& lattice = engine.Sites();
    const std::uint32_t* counts = engine.Rule().AcceptCount;
    const int side = lattice.Size;
    std::uint64_t weight = 0;
    int ones = 0;
    std::vector<int> classSize(static_cast<std::size_t>(c.Classes), 0);
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y) {
            const auto site = static_cast<std::size_t>(x * side + y);
            const int record = RecordFromLattice(lattice, x, y);
            ASSERT_EQ(c.Records[site], record) << x << ", " << y;
            ASSERT_EQ(c.ClassCount[c.ClassOfRecord[record]], counts[record]);
            weight += counts[record];
            ones += StrategyAt(lattice, x, y);
            ++classSize[c.ClassOfRecord[record]];
        }
    EXPECT_EQ(c.Weight, weight);
    EXPECT_EQ(c.OnesCount, ones);
    EXPECT_EQ(engine.Ones(), ones);
    for (int k = 0; k < c.Classes; ++k) {
        ASSERT_EQ(c.ClassSize[k], static_cast<std::uint32_t>(classSize[static_cast<std::size_t>(k)]));
        if (k > 0) {
            ASSERT_LT(c.ClassCount[k - 1], c.ClassCount[k]);
        }
    }
    const std::uint64_t scale = static_cast<std::uint64_t>(lattice.SiteCount) << 31;
    const int shift = c.Settings.attemptModeShift;
    if (c.Mode == RejectionFreeMode::Attempts) {
        // Entered at p >= 2^-shift, left below half that.
        EXPECT_GE(shift, 0);
        EXPECT_TRUE(weight > 0 && weight >= scale >> (shift + 1));
        EXPECT_EQ(c.Skip, 0);
        EXPECT_EQ(c.NextSite, 0u);
        return;
    }
    EXPECT_TRUE(shift < 0 || weight == 0 || weight < scale >> shift);
    if (weight == 0) {
        EXPECT_EQ(c.Skip, RfNever);
    } else {
        EXPECT_TRUE(c.Skip >= 0 && c.Skip <= RfSkipCap);
        EXPECT_GT(counts[c.Records[c.NextSite]], 0u);
    }
    ASSERT_EQ(c.ClassStart[0], 0u);
    for (int k = 0; k < c.Classes; ++k) {
        ASSERT_EQ(c.ClassStart[k + 1] - c.ClassStart[k], c.ClassSize[k]);
        for (std::uint32_t i = c.ClassStart[k]; i < c.ClassStart[k + 1]; ++i) {
            ASSERT_EQ(c.Place[c.Sites[i]], i);
            ASSERT_EQ(c.ClassOfRecord[c.Records[c.Sites[i]]], k);
        }
    }
}

// The kind of site (x, y) under the pairwise comparison rule, read from the
// lattice: bit i the strategy at FermiSites::Neighbourhood[i] from it.
int FermiKindFromLattice(const Lattice& lattice, int x, int y)
{
    const int side = lattice.Size;
    int kind = 0;
    for (int i = 0; i < FermiSites::KindBits; ++i) {
        const SiteOffset d = FermiSites::Neighbourhood[i];
        kind |= StrategyAt(lattice, ((x + d.dx) % side + side) % side, ((y + d.dy) % side + side) % side) << i;
    }
    return kind;
}

// A site's chance of switching in one attempt under the pairwise comparison
// rule, in units of 2^-33, as the exact sweep decides an update, read from
// the lattice: for each neighbour holding the other strategy, the rule's
// count for the site's strategy and neighbours and that neighbour's
// neighbours.
std::uint64_t FermiRateFromLattice(const FermiRule& rule, const Lattice& lattice, int x, int y)
{
    const int side = lattice.Size;
    const auto at = [&](int i, int j) { return StrategyAt(lattice, (i % side + side) % side, (j % side + side) % side); };
    constexpr int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
    const auto neighbours = [&](int i, int j) {
        int bits = 0;
        for (int k = 0; k < 4; ++k)
            bits |= at(i + dx[k], j + dy[k]) << k;
        return bits;
    };
    const int own = at(x, y);
    const int site = own << 4 | neighbours(x, y);
    std::uint64_t rate = 0;
    for (int n = 0; n < 4; ++n)
        if (at(x + dx[n], y + dy[n]) != own)
            rate += rule.Count[site][neighbours(x + dx[n], y + dy[n])];
    return rate;
}

// The grouped chain's structures against a recount from the lattice and
// the rule: every kind and rate, S (also as a quarter of the unlike pairs
// in chance per attempt: 2^31 a pair, up to 2 more for the rounding of a
// pair's two counts, exactly at K = 0), the 1s, and in Events mode each
// group's weight and list (each site with a rate in it exactly once, Place
// its index) and the blocks holding the lists (with the free ones, all of
// the pool).
void ExpectStructuresMatchARecount(const FermiRejectionFreeEngine& engine)
{
    using Chain = RfGroupedChain<FermiSites>;
    const Chain& c = engine.Chain();
    const Lattice& lattice = engine.Sites();
    const int side = lattice.Size;
    const auto sites = static_cast<std::uint32_t>(lattice.SiteCount);
    const std::uint64_t scale = static_cast<std::uint64_t>(sites) << 33;
    const int shift = c.AttemptModeShift;
    if (c.Mode == RejectionFreeMode::Attempts) {
        // Whole sweeps keep no kinds: the 1s, and the unlike pairs above
        // what sends the chain back to Events mode.
        int ones = 0;
        std::uint64_t pairs = 0;
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y) {
                const int own = StrategyAt(lattice, x, y);
                ones += own;
                pairs += static_cast<std::uint64_t>((own != StrategyAt(lattice, (x + 1) % side, y)) +
                                                    (own != StrategyAt(lattice, x, (y + 1) % side)));
            }
        EXPECT_EQ(engine.Ones(), ones);
        EXPECT_EQ(static_cast<std::uint64_t>(CountUnlikePairs(lattice)), pairs);
        EXPECT_GE(shift, 0);
        EXPECT_GE(pairs << 31, scale >> (shift + 1));
        EXPECT_EQ(c.Skip, 0);
        EXPECT_EQ(c.NextSite, 0u);
        return;
    }
    std::uint64_t weight = 0;
    int ones = 0;
    std::uint64_t pairs = 0;
    std::uint64_t groupWeight[Chain::Groups] = {};
    std::uint32_t groupSize[Chain::Groups] = {};
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y) {
            const auto site = static_cast<std::uint32_t>(x * side + y);
            ASSERT_EQ(c.Kinds[site], FermiKindFromLattice(lattice, x, y)) << x << ", " << y;
            const std::uint64_t rate = FermiRateFromLattice(engine.Rule(), lattice, x, y);
            ASSERT_EQ(c.RateOf(site), rate) << x << ", " << y;
            weight += rate;
            const int own = StrategyAt(lattice, x, y);
            ones += own;
            pairs += static_cast<std::uint64_t>((own != StrategyAt(lattice, (x + 1) % side, y)) +
                                                (own != StrategyAt(lattice, x, (y + 1) % side)));
            const auto j = static_cast<std::size_t>(std::bit_width(rate));
            groupWeight[j] += rate;
            ++groupSize[j];
        }
    EXPECT_EQ(c.Weight, weight);
    const std::uint64_t perPair = pairs << 31;
    EXPECT_GE(weight, perPair);
    EXPECT_LE(weight, perPair + 2 * pairs);
    if (engine.Setup().parameters.K == 0.0) {
        EXPECT_EQ(weight, perPair);
    }
    EXPECT_EQ(c.OnesCount, ones);
    EXPECT_EQ(engine.Ones(), ones);
    EXPECT_TRUE(shift < 0 || weight == 0 || weight < scale >> shift);
    if (weight == 0) {
        EXPECT_EQ(c.Skip, RfNever);
    } else {
        EXPECT_TRUE(c.Skip >= 0 && c.Skip <= RfSkipCap);
        EXPECT_GT(c.RateOf(c.NextSite), 0u);
    }
    EXPECT_EQ(c.GroupWeight[0], 0u);
    std::vector<bool> listed(sites, false);
    std::size_t blocks = c.FreeCount;
    for (int j = 1; j < Chain::Groups; ++j) {
        ASSERT_EQ(c.GroupSize[j], groupSize[j]) << "group " << j;
        ASSERT_EQ(c.GroupWeight[j], groupWeight[j]) << "group " << j;
        for (std::uint32_t i = 0; i < c.GroupSize[j]; ++i) {
            const std::uint32_t site = c.ListEntry(j, i);
            ASSERT_LT(site, sites);
            ASSERT_FALSE(listed[site]) << site;
            listed[site] = true;
            ASSERT_EQ(std::bit_width(c.RateOf(site)), j);
            ASSERT_EQ(c.Place[site], i);
        }
        blocks += (c.GroupSize[j] + (1u << c.BlockShift) - 1) >> c.BlockShift;
    }
    EXPECT_EQ(blocks, c.FreeBlocks.size());
}

// Either rule's engine against a recount.
void ExpectChainMatchesARecount(const Engine& engine)
{
    if (const auto* glauber = dynamic_cast<const RejectionFreeEngine*>(&engine))
        ExpectStructuresMatchARecount(*glauber);
    else
        ExpectStructuresMatchARecount(dynamic_cast<const FermiRejectionFreeEngine&>(engine));
}

// What the tests read of either rule's chain.
struct ChainFacts {
    std::uint64_t switches;
    std::uint64_t firstGeneratorWord;
    std::uint64_t wholeSweeps = 0;  // the pairwise comparison rule's Attempts mode
};

ChainFacts FactsOf(const Engine& engine)
{
    if (const auto* glauber = dynamic_cast<const RejectionFreeEngine*>(&engine))
        return {glauber->Chain().Switches, glauber->Chain().Generator[0]};
    const auto& fermi = dynamic_cast<const FermiRejectionFreeEngine&>(engine);
    return {fermi.Chain().Switches, fermi.Chain().Generator[0], fermi.WholeSweeps()};
}

struct RunCase {
    const char* name;
    GameParameters parameters;
    int side;
    StartRule start;
    int attemptModeShift;  // the rule's own
    RuleKind rule = RuleKind::Glauber;
};

const std::uint8_t* Checkerboard(int side)
{
    static std::vector<std::uint8_t> pattern;
    pattern.assign(static_cast<std::size_t>(side * side), 0);
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            pattern[static_cast<std::size_t>(x * side + y)] = static_cast<std::uint8_t>((x + y) % 2);
    return pattern.data();
}

constexpr int DefaultShift = RejectionFreeSettings{}.attemptModeShift;
constexpr int FermiShift = RejectionFreeSettings{}.fermiAttemptModeShift;
constexpr RuleKind Fermi = RuleKind::Fermi;

std::vector<RunCase> RunCases()
{
    return {
        {"window's game", DefaultParameters, 40, {}, DefaultShift},
        {"window's game, Events mode only", DefaultParameters, 40, {}, -1},
        {"window's game, Attempts mode only", DefaultParameters, 40, {}, 54},
        {"high noise on an odd side", {77, 0.9, 0.5, -0.5}, 23, {}, DefaultShift},
        {"payoffs favouring 1, summed in neighbour order", {5, 0.3, 0.1, -0.3}, 32, {}, DefaultShift},
        {"side 2, each neighbour twice", {11, 0.4, 0.5, -0.5}, 2, {}, DefaultShift},
        {"side 3", {12, 0.4, 0.5, -0.5}, 3, {}, -1},
        {"checkerboard, p near 1, Events mode only", {13, 0.2, 0.5, -0.5}, 16, {StartKind::Pattern, 0.5, nullptr},
         -1},
        {"fermi, window's game", DefaultParameters, 40, {}, FermiShift, Fermi},
        {"fermi, window's game, Events mode only", DefaultParameters, 40, {}, -1, Fermi},
        {"fermi, window's game, whole sweeps only", DefaultParameters, 40, {}, 56, Fermi},
        {"fermi, weak prisoner's dilemma", {21, 0.1, 1.03, 0.0}, 32, {}, FermiShift, Fermi},
        {"fermi, zero noise", {22, 0.0, 0.5, -0.5}, 24, {}, FermiShift, Fermi},
        {"fermi, high noise on an odd side", {23, 2.0, 0.5, -0.5}, 23, {}, FermiShift, Fermi},
        {"fermi, payoffs favouring 1, summed in neighbour order", {24, 0.3, 0.1, -0.3}, 32, {}, FermiShift, Fermi},
        // A snowdrift game, whose strategies coexist, so that a small
        // lattice is long in reaching a uniform state (on side 2, a seed
        // whose lattice takes some 30 switches to reach it).
        {"fermi, snowdrift, side 2, distance two is the site", {35, 0.5, 1.4, 0.6}, 2, {}, -1, Fermi},
        {"fermi, snowdrift, side 3", {26, 0.5, 1.4, 0.6}, 3, {}, -1, Fermi},
        {"fermi, snowdrift, side 4, (2, 0) is (-2, 0)", {27, 0.5, 1.4, 0.6}, 4, {}, -1, Fermi},
        {"fermi, snowdrift, checkerboard, Events mode only", {28, 0.2, 1.4, 0.6}, 16,
         {StartKind::Pattern, 0.5, nullptr}, -1, Fermi},
    };
}

std::unique_ptr<Engine> StartCase(const RunCase& c)
{
    StartRule start = c.start;
    if (start.kind == StartKind::Pattern)
        start.pattern = Checkerboard(c.side);
    EngineSetup setup;
    setup.engine = EngineKind::RejectionFree;
    setup.rule = c.rule;
    setup.side = c.side;
    setup.parameters = c.parameters;
    RejectionFreeSettings& settings = setup.settings.rejectionFree;
    (c.rule == Fermi ? settings.fermiAttemptModeShift : settings.attemptModeShift) = c.attemptModeShift;
    auto engine = MakeEngine(setup);
    engine->Start(start);
    return engine;
}

TEST(RfStructures, MatchARecountAfterEveryFewSweeps)
{
    for (const RunCase& c : RunCases()) {
        SCOPED_TRACE(c.name);
        const auto engine = StartCase(c);
        ExpectChainMatchesARecount(*engine);
        for (int i = 0; i < 40; ++i) {
            engine->Advance(i < 20 ? 1 : 7);
            ExpectChainMatchesARecount(*engine);
            if (HasFatalFailure())
                return;
        }
        const ChainFacts facts = FactsOf(*engine);
        EXPECT_TRUE(facts.switches > static_cast<std::uint64_t>(engine->Sites().SiteCount / 2) ||
                    facts.wholeSweeps > 0);
    }
}

// Everything that decides the engine's future: the lattice as read from its
// bands, and the engine's saved state.
struct EngineState {
    std::vector<std::uint8_t> lattice;
    std::vector<std::uint8_t> saved;
    bool operator==(const EngineState&) const = default;
};

EngineState Capture(const Engine& engine)
{
    EngineState s;
    s.lattice.resize(static_cast<std::size_t>(engine.Sites().SiteCount));
    CopyStrategies(engine.Sites(), s.lattice.data());
    s.saved.resize(engine.StateSize());
    engine.SaveState(s.saved.data());
    return s;
}

// The state at every sweep boundary the calls pass, whatever the calls.
TEST(RfTrajectory, DoesNotDependOnHowTheSweepsAreCut)
{
    const std::vector<std::vector<std::int64_t>> cuts = {{60}, {1, 1, 1, 57}, {2, 3, 0, 55}, {59, 1}, {7, 7, 7, 39}};
    for (const RunCase& c : RunCases()) {
        SCOPED_TRACE(c.name);
        // Sweep by sweep, as the reference.
        const auto reference = StartCase(c);
        std::vector<EngineState> bySweep = {Capture(*reference)};
        for (int t = 1; t <= 60; ++t) {
            reference->Advance(1);
            bySweep.push_back(Capture(*reference));
        }
        EXPECT_NE(bySweep[0].lattice, bySweep[60].lattice);
        for (const auto& cut : cuts) {
            const auto engine = StartCase(c);
            int t = 0;
            for (const std::int64_t sweeps : cut) {
                engine->Advance(sweeps);
                t += static_cast<int>(sweeps);
                ASSERT_TRUE(Capture(*engine) == bySweep[static_cast<std::size_t>(t)]) << "sweep " << t;
            }
        }
    }
}

// A job's trajectory is its own: the same after other jobs, of other sides
// and games, ran in the same process.
TEST(RfTrajectory, DoesNotDependOnTheJobsBefore)
{
    const std::vector<RunCase> cases = RunCases();
    std::vector<EngineState> alone;
    for (const RunCase& c : cases) {
        const auto engine = StartCase(c);
        engine->Advance(200);
        alone.push_back(Capture(*engine));
    }
    for (std::size_t i = cases.size(); i-- > 0;) {
        SCOPED_TRACE(cases[i].name);
        const auto engine = StartCase(cases[i]);
        engine->Advance(200);
        EXPECT_TRUE(Capture(*engine) == alone[i]);
    }
}

// The settings are each engine's own, nothing of them kept for the process:
// engines of one game and start that differ only in their settings, made
// side by side through MakeEngine and advanced in turn, each start in the
// mode their own shift gives and end exactly where each ends made and run
// alone. Each setting changes the trajectory (the four alone end apart), so
// an engine that took another's settings would end elsewhere.
TEST(RfSettings, AreEachEnginesOwn)
{
    struct SettingsCase {
        RejectionFreeSettings settings;
        RejectionFreeMode startMode;  // p >= 1/4 at the window's game's random start
    };
    const SettingsCase cases[] = {
        {{2, 1}, RejectionFreeMode::Attempts},
        {{-1, 1}, RejectionFreeMode::Events},
        {{54, 1}, RejectionFreeMode::Attempts},
        {{-1, 2}, RejectionFreeMode::Events},
    };
    constexpr int Side = 40, Sweeps = 60;
    std::vector<EngineState> alone;
    for (const SettingsCase& c : cases) {
        const auto engine = StartJob(DefaultParameters, Side, {}, c.settings);
        engine->Advance(Sweeps);
        alone.push_back(Capture(*engine));
    }
    for (std::size_t i = 0; i < alone.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(alone[i].lattice, alone[j].lattice) << i << " and " << j;

    std::vector<std::unique_ptr<Engine>> engines;
    for (const SettingsCase& c : cases) {
        EngineSetup setup;
        setup.engine = EngineKind::RejectionFree;
        setup.side = Side;
        setup.settings.rejectionFree = c.settings;
        engines.push_back(MakeEngine(setup));
    }
    for (std::size_t i = 0; i < engines.size(); ++i) {
        engines[i]->Start({});
        const auto* engine = dynamic_cast<const RejectionFreeEngine*>(engines[i].get());
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->Chain().Mode, cases[i].startMode) << i;
    }
    for (int t = 0; t < Sweeps; ++t)
        for (const auto& engine : engines)
            engine->Advance(1);
    for (std::size_t i = 0; i < engines.size(); ++i)
        EXPECT_TRUE(Capture(*engines[i]) == alone[i]) << i;
}

// Saved at a sweep, restored into an engine made afresh from the same setup
// (as a resumed run does), the engine goes on exactly as one never
// interrupted.
TEST(RfTrajectory, RestoredEngineContinuesExactly)
{
    for (const RunCase& c : RunCases()) {
        SCOPED_TRACE(c.name);
        for (const int at : {0, 1, 3, 25}) {
            const auto engine = StartCase(c);
            engine->Advance(at);
            const EngineState saved = Capture(*engine);
            engine->Advance(40 - at);
            const EngineState uninterrupted = Capture(*engine);

            const auto resumed = MakeEngine(engine->Setup());
            ASSERT_EQ(resumed->RestoreState(saved.saved.data(), saved.saved.size()), "") << "at " << at;
            EXPECT_TRUE(Capture(*resumed) == saved);
            ExpectChainMatchesARecount(*resumed);
            resumed->Advance(40 - at);
            EXPECT_TRUE(Capture(*resumed) == uninterrupted) << "saved at " << at;
        }
    }
}

TEST(RfTrajectory, RestoreRefusesAStateThatIsNotOfThisLattice)
{
    const auto engine = StartJob(DefaultParameters, 20);
    engine->Advance(10);
    ASSERT_EQ(engine->Chain().Mode, RejectionFreeMode::Events);  // a next switch drawn and saved
    const EngineState good = Capture(*engine);
    // The chain's bytes follow the lattice's.
    const auto chain = static_cast<std::ptrdiff_t>(PackedBytes(20));
    const auto header = chain + static_cast<std::ptrdiff_t>(RfStateHeaderBytes);
    const auto site = static_cast<std::ptrdiff_t>(RfSiteBytes);
    // What an engine made afresh says of the bytes: "" when it takes them.
    const auto reason = [&](const std::vector<std::uint8_t>& bytes) {
        RejectionFreeEngine fresh(engine->Setup());
        return fresh.RestoreState(bytes.data(), bytes.size());
    };
    EXPECT_EQ(reason(good.saved), "");

    std::vector<std::uint8_t> shorter(good.saved.begin(), good.saved.end() - 1);
    EXPECT_NE(reason(shorter), "");

    // The first listed site put in place of the second: a site listed
    // twice.
    std::vector<std::uint8_t> twice = good.saved;
    std::copy_n(twice.begin() + header, site, twice.begin() + header + site);
    EXPECT_NE(reason(twice), "");

    // A site out of range.
    std::vector<std::uint8_t> outside = good.saved;
    outside[static_cast<std::size_t>(header + 2)] = 0xFF;
    EXPECT_NE(reason(outside), "");

    // The lowest class's first site moved into the last class.
    std::vector<std::uint8_t> wrongClass = good.saved;
    std::swap_ranges(wrongClass.begin() + header, wrongClass.begin() + header + site, wrongClass.end() - site);
    EXPECT_NE(reason(wrongClass), "");

    // A mode that is neither, and Attempts mode in a state that is not in
    // it (p below 2^-3).
    std::vector<std::uint8_t> noMode = good.saved;
    noMode[static_cast<std::size_t>(chain + 44)] = 2;
    EXPECT_NE(reason(noMode), "");
    std::vector<std::uint8_t> wrongMode = good.saved;
    wrongMode[static_cast<std::size_t>(chain + 44)] = 1;
    std::fill(wrongMode.begin() + chain + 32, wrongMode.begin() + chain + 44, 0);
    std::fill(wrongMode.begin() + header, wrongMode.end(), 0);
    EXPECT_NE(reason(wrongMode), "");

    // The next switch at a site beyond the lattice.
    std::vector<std::uint8_t> nextOutside = good.saved;
    nextOutside[static_cast<std::size_t>(chain + 42)] = 0x01;
    EXPECT_NE(reason(nextOutside), "");

    // A negative skip, and a generator of all zeros.
    std::vector<std::uint8_t> negative = good.saved;
    negative[static_cast<std::size_t>(chain + 39)] = 0x80;
    EXPECT_NE(reason(negative), "");
    std::vector<std::uint8_t> zeros = good.saved;
    std::fill(zeros.begin() + chain, zeros.begin() + chain + 32, 0);
    EXPECT_NE(reason(zeros), "");

    RejectionFreeEngine fresh(engine->Setup());
    ASSERT_EQ(fresh.RestoreState(good.saved.data(), good.saved.size()), "");
    EXPECT_TRUE(Capture(fresh) == good);
}

// At a noise so low that even W of a site among its like underflows to 0,
// a uniform lattice has S = 0: nothing ever switches, and any number of
// sweeps costs nothing.
TEST(RfTrajectory, NothingEverSwitchesWhenEveryCountIsZero)
{
    const auto engine = StartJob({3, 0.001, 0.5, -0.5}, 30, {StartKind::Density, 1.0, nullptr});
    const RejectionFreeChain& chain = engine->Chain();
    ASSERT_EQ(chain.Weight, 0u);
    EXPECT_EQ(chain.Skip, RfNever);
    engine->Advance(std::int64_t{1} << 30);
    EXPECT_EQ(chain.Switches, 0u);
    EXPECT_EQ(engine->Ones(), 900);
    EXPECT_EQ(chain.Skip, RfNever);
}

// A lattice of all 1s at K = 0.1: a site among its like switches with
// count 5 of 2^31, so about one switch in 1200 sweeps at side 600; 10^6
// sweeps must take a few thousand switches, not 10^6 sweeps' work.
TEST(RfTrajectory, NearlyFrozenLatticeCrossesManySweepsBySwitches)
{
    const auto engine = StartJob({3, 0.1, 0.5, -0.5}, 600, {StartKind::Density, 1.0, nullptr});
    ASSERT_EQ(engine->Rule().AcceptCount[1 << RecordOwnBit | 15], 5u);
    for (int i = 0; i < 1000; ++i)
        engine->Advance(1000);
    EXPECT_GT(engine->Chain().Switches, 500u);
    EXPECT_LT(engine->Chain().Switches, 5000u);
    ExpectStructuresMatchARecount(*engine);
}

// 1 where x < width, one byte a site in storage order.
const std::uint8_t* Stripe(int side, int width)
{
    static std::vector<std::uint8_t> pattern;
    pattern.assign(static_cast<std::size_t>(side * side), 0);
    std::fill_n(pattern.begin(), width * side, std::uint8_t{1});
    return pattern.data();
}

TEST(RfFermiTrajectory, RestoreRefusesAStateThatIsNotOfThisLattice)
{
    constexpr int Side = 64;
    EngineSetup setup;
    setup.engine = EngineKind::RejectionFree;
    setup.rule = RuleKind::Fermi;
    setup.side = Side;
    setup.parameters = {7, 0.2, 0.5, -0.5};
    FermiRejectionFreeEngine engine(setup);
    engine.Start({StartKind::Pattern, 0.5, Stripe(Side, Side / 2)});
    engine.Advance(10);
    // Two fronts: p below 2^-6, a next switch drawn and saved, and sites in
    // several groups.
    const RfGroupedChain<FermiSites>& c = engine.Chain();
    ASSERT_EQ(c.Mode, RejectionFreeMode::Events);
    std::uint32_t listed = 0;
    int groups = 0;
    for (const std::uint32_t size : c.GroupSize) {
        listed += size;
        groups += size > 0;
    }
    ASSERT_GE(groups, 2);
    const EngineState good = Capture(engine);
    const std::size_t chain = ExactStateSize(Side);
    const std::size_t header = chain + RfStateHeaderBytes;
    const std::size_t lastListed = header + RfSiteBytes * (listed - 1);
    // A site deep inside the stripe of 1s, which cannot switch.
    const auto inside = static_cast<std::uint32_t>(Side / 4 * Side);
    ASSERT_EQ(c.RateOf(inside), 0u);

    struct Damage {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> make;
    };
    const Damage damages[] = {
        {"a byte short", [](auto& b) { b.pop_back(); }},
        {"the first listed site in place of the second",
         [&](auto& b) { std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(header), RfSiteBytes,
                                    b.begin() + static_cast<std::ptrdiff_t>(header + RfSiteBytes)); }},
        {"a site beyond the lattice", [&](auto& b) { b[header + 2] = 0xFF; }},
        {"the lowest group's first site and the highest group's last swapped",
         [&](auto& b) { std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(header),
                                         b.begin() + static_cast<std::ptrdiff_t>(header + RfSiteBytes),
                                         b.begin() + static_cast<std::ptrdiff_t>(lastListed)); }},
        {"the last listed site left out", [&](auto& b) { std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(lastListed), RfSiteBytes, 0); }},
        {"a site listed after the lists", [&](auto& b) { b[lastListed + RfSiteBytes] = 1; }},
        {"a mode that is neither", [&](auto& b) { b[chain + 44] = 2; }},
        {"Attempts mode where p is below 2^-6",
         [&](auto& b) {
             b[chain + 44] = 1;
             std::fill(b.begin() + static_cast<std::ptrdiff_t>(chain + 32),
                       b.begin() + static_cast<std::ptrdiff_t>(chain + 44), 0);
             std::fill(b.begin() + static_cast<std::ptrdiff_t>(header), b.end(), 0);
         }},
        {"the next switch beyond the lattice", [&](auto& b) { b[chain + 42] = 0x01; }},
        {"the next switch at a site that cannot switch",
         [&](auto& b) { PutLittle(b.data() + chain + 40, inside, 4); }},
        {"a negative skip", [&](auto& b) { b[chain + 39] = 0x80; }},
        {"a generator of all zeros", [&](auto& b) { std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(chain), 32, 0); }},
        {"a word of 2^31 or more in the whole sweeps' generator", [](auto& b) { b[4 + 3] |= 0x80; }},
    };
    for (const Damage& d : damages) {
        std::vector<std::uint8_t> bytes = good.saved;
        d.make(bytes);
        FermiRejectionFreeEngine fresh(setup);
        EXPECT_NE(fresh.RestoreState(bytes.data(), bytes.size()), "") << d.what;
    }
    FermiRejectionFreeEngine fresh(setup);
    ASSERT_EQ(fresh.RestoreState(good.saved.data(), good.saved.size()), "");
    EXPECT_TRUE(Capture(fresh) == good);
}

// Every one of the 2^13 kinds, painted around a site of a lattice of side
// 8: its rate is the site's chance of switching as the exact sweep decides
// an update, read from the lattice.
TEST(RfFermiSites, EveryKindsRateIsTheExactSweepsChance)
{
    for (const GameParameters& game : {GameParameters{1, 0.2, 0.5, -0.5}, GameParameters{1, 0.1, 1.03, 0.0},
                                       GameParameters{1, 0.0, 0.3, -0.7}}) {
        FermiRule rule;
        DeriveFermiRule(rule, game);
        FermiSites sites;
        DeriveFermiSites(sites, rule);
        constexpr int Side = 8, X = 3, Y = 4;
        Lattice lattice;
        SizeLattice(lattice, Side);
        BuildNeighbourTables(lattice);
        std::vector<std::uint64_t> seen;
        for (int kind = 0; kind < 1 << FermiSites::KindBits; ++kind) {
            std::vector<std::uint8_t> strategies(Side * Side, 0);
            for (int i = 0; i < FermiSites::KindBits; ++i) {
                const SiteOffset d = FermiSites::Neighbourhood[i];
                strategies[static_cast<std::size_t>((X + d.dx) * Side + Y + d.dy)] =
                    static_cast<std::uint8_t>(kind >> i & 1);
            }
            LoadStrategies(lattice, strategies.data());
            ASSERT_EQ(FermiKindFromLattice(lattice, X, Y), kind);
            ASSERT_EQ(sites.Rate[static_cast<std::size_t>(kind)], FermiRateFromLattice(rule, lattice, X, Y)) << kind;
            seen.push_back(sites.Rate[static_cast<std::size_t>(kind)]);
        }
        std::sort(seen.begin(), seen.end());
        const auto distinct = std::unique(seen.begin(), seen.end()) - seen.begin();
        std::printf("K = %g, T = %g, S = %g: %td distinct rates\n", game.K, game.T, game.S, distinct);
    }
}

// ---------------------------------------------------------------------------
// Zero noise

// Lattices nothing can change (S = 0): under the Glauber rule at K = 0 a
// straight stripe of the coordination game, whose sites at the fronts would
// lose by switching, and a uniform lattice; under the pairwise comparison
// rule a uniform lattice, at K = 0 and at any other K. Each reaches sweep
// 2^31 - 1 in one call, at once, unchanged, and its state then restores.
TEST(RfZeroNoise, FrozenLatticeReachesTheLastSweepAtOnce)
{
    constexpr int Side = 64;
    struct FrozenCase {
        const char* name;
        RuleKind rule;
        double k;
        StartRule start;
    };
    const FrozenCase cases[] = {
        {"glauber, K = 0, a straight stripe", RuleKind::Glauber, 0.0,
         {StartKind::Pattern, 0.5, Stripe(Side, Side / 2)}},
        {"glauber, K = 0, all 0s", RuleKind::Glauber, 0.0, {StartKind::Density, 0.0, nullptr}},
        {"fermi, K = 0, all 1s", RuleKind::Fermi, 0.0, {StartKind::Density, 1.0, nullptr}},
        {"fermi, K = 0, all 0s", RuleKind::Fermi, 0.0, {StartKind::Density, 0.0, nullptr}},
        {"fermi, K = 5, all 1s", RuleKind::Fermi, 5.0, {StartKind::Density, 1.0, nullptr}},
    };
    for (const FrozenCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSetup setup;
        setup.engine = EngineKind::RejectionFree;
        setup.rule = c.rule;
        setup.side = Side;
        setup.parameters = {9, c.k, 0.5, -0.5};
        const auto engine = MakeEngine(setup);
        engine->Start(c.start);
        const EngineState start = Capture(*engine);
        engine->Advance(2147483647);
        EXPECT_EQ(FactsOf(*engine).switches, 0u);
        EXPECT_TRUE(Capture(*engine).lattice == start.lattice);
        ExpectChainMatchesARecount(*engine);
        const EngineState end = Capture(*engine);
        const auto resumed = MakeEngine(setup);
        ASSERT_EQ(resumed->RestoreState(end.saved.data(), end.saved.size()), "");
        EXPECT_TRUE(Capture(*resumed) == end);
    }
}

// ---------------------------------------------------------------------------
// Fixed values

// FNV-1a over the lattice's strategies, one byte a site in storage order.
std::uint64_t LatticeHash(const Lattice& lattice)
{
    std::vector<std::uint8_t> strategies(static_cast<std::size_t>(lattice.SiteCount));
    CopyStrategies(lattice, strategies.data());
    std::uint64_t h = 0xCBF29CE484222325u;
    for (const std::uint8_t b : strategies) {
        h ^= b;
        h *= 0x100000001B3u;
    }
    return h;
}

// The lattice, the 1s, the switches and the generator after 300 sweeps of
// each case, under either rule: the same bits on every processor the tests
// run on. Those of the Glauber rule changed for every case that draws a
// skip when the skip came to be drawn with full relative precision (V from
// UniformFullPrecision, where U was (k + 1) 2^-53 from the top 53 bits of
// one output); the two cases that stay in Attempts mode throughout, which
// draw no skip, kept theirs, and three cases that end on all 0s or all 1s
// kept their lattice. Several of the pairwise comparison rule's cases end
// on all 1s, the switches and the generator telling their runs apart. The
// pairwise comparison rule's changed when its Attempts mode came to make
// whole sweeps with the exact sweep on a generator of its own (the
// switches now those of Events mode alone), and its side-2 case went to
// Events mode only, with a seed that again takes some 30 switches.
struct FixedRun {
    const char* name;
    std::uint64_t latticeHash;
    int ones;
    std::uint64_t switches;
    std::uint64_t firstGeneratorWord;
};

TEST(RfFixedValues, RunsEndOnTheseBytes)
{
    const FixedRun expected[] = {
        {"window's game", 0xb0a8a06f99c2b8d9u, 72, 8719, 0x08b6864f5b1abac1u},
        {"window's game, Events mode only", 0xb55710f6bd3e1be6u, 1303, 10242, 0x093a0137b19a14acu},
        {"window's game, Attempts mode only", 0x257f5e30ad4e0887u, 182, 9721, 0x67a96458280e467bu},
        {"high noise on an odd side", 0x8b77bb98b9d8f85cu, 261, 56960, 0xa60c9c82b080de81u},
        {"payoffs favouring 1, summed in neighbour order", 0xf2929686b07ef725u, 1024, 561, 0xf087d7bb4cfaa18eu},
        {"side 2, each neighbour twice", 0x4d25767f9dce13f5u, 0, 45, 0x269518090a6f5908u},
        {"side 3", 0xe604823a249029bfu, 0, 75, 0x4a57b209aa97958au},
        {"checkerboard, p near 1, Events mode only", 0xd80ac658736bb725u, 0, 768, 0x78b0f8967dc38961u},
        {"fermi, window's game", 0xb47c0569e52dce65u, 1600, 117, 0x0f7d52d69314a959u},
        {"fermi, window's game, Events mode only", 0xb47c0569e52dce65u, 1600, 4565, 0x30898797c193f43du},
        {"fermi, window's game, whole sweeps only", 0xb47c0569e52dce65u, 1600, 0, 0x33b1a7420e478c1bu},
        {"fermi, weak prisoner's dilemma", 0xe0cb863bbfc61347u, 312, 0, 0x06ca0a95b7e825c7u},
        {"fermi, zero noise", 0xdeb232e81e5cfa65u, 576, 39, 0xe4a8e4aa06e764a2u},
        {"fermi, high noise on an odd side", 0x4a7ab46c94e6e31cu, 529, 198, 0xb3c9457425e0ced3u},
        {"fermi, payoffs favouring 1, summed in neighbour order", 0xf2929686b07ef725u, 1024, 12, 0x62797b1413381a72u},
        {"fermi, snowdrift, side 2, distance two is the site", 0x4d25767f9dce13f5u, 0, 37, 0x753236226dfb2b9eu},
        {"fermi, snowdrift, side 3", 0x1c7a09aaa49c9a12u, 5, 623, 0x7af499f70c5668d7u},
        {"fermi, snowdrift, side 4, (2, 0) is (-2, 0)", 0x1cc5801c166c2f09u, 10, 1072, 0x084ac16ec59fa7e4u},
        {"fermi, snowdrift, checkerboard, Events mode only", 0x965f4d27d3dc9ef3u, 126, 17034, 0x780544abaa5f5764u},
    };
    const std::vector<RunCase> cases = RunCases();
    ASSERT_EQ(cases.size(), std::size(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const RunCase& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_STREQ(c.name, expected[i].name);
        const auto engine = StartCase(c);
        engine->Advance(300);
        EXPECT_EQ(LatticeHash(engine->Sites()), expected[i].latticeHash);
        EXPECT_EQ(engine->Ones(), expected[i].ones);
        EXPECT_EQ(FactsOf(*engine).switches, expected[i].switches);
        EXPECT_EQ(FactsOf(*engine).firstGeneratorWord, expected[i].firstGeneratorWord);
    }
}

}  // namespace
