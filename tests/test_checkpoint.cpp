// The saved state's bytes read back field by field as the layout gives them,
// damage and earlier formats refused, the same bytes from every way of
// sweeping, and a run continued from a saved state, on any path, ending
// exactly where the uninterrupted run ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Checkpoint.h"
#include "ExactEngine.h"
#include "Job.h"
#include "RejectionFreeEngine.h"
#include "SweepPath.h"
#include "Values.h"

namespace {

// Reads `size` bytes from `at` as a little-endian number, taking the highest byte first so each
// earlier byte lands lower; bytes 05 00 00 00 at offset 40 with size 4 give 5.
std::uint64_t Little(const std::vector<std::uint8_t>& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// A finished header sizes the buffer with no engine state, so the engine's StateSize is asked for
// only when the job is unfinished; EncodeCheckpoint then fills exactly that many bytes.
std::vector<std::uint8_t> Encoded(const CheckpointHeader& header, const std::string& definition, const Engine* engine)
{
    std::vector<std::uint8_t> bytes(CheckpointSize(definition, header.finished ? 0 : engine->StateSize()));
    EncodeCheckpoint(header, definition, engine, bytes.data());
    return bytes;
}

// Only the paths this processor can run, in the order Portable, Avx2, Avx512; the tests take the
// first one here as the reference the others are compared with.
std::vector<SweepPath> Paths()
{
    std::vector<SweepPath> paths;
    for (const SweepPath path : {SweepPath::Portable, SweepPath::Avx2, SweepPath::Avx512})
        if (SweepPathAvailable(path))
            paths.push_back(path);
    return paths;
}

// Every setting is left at its default except the sweep path, which is the active one unless a
// test names another.
EngineSetup SetupOf(EngineKind kind, int side, const GameParameters& parameters, SweepPath path = ActiveSweepPath)
{
    EngineSetup setup;
    setup.engine = kind;
    setup.side = side;
    setup.parameters = parameters;
    setup.settings.sweep.path = path;
    return setup;
}

TEST(Checkpoint, LayoutIsLittleEndianFieldByField)
{
    const int side = 13;  // 169 sites: the last byte of the lattice is partly used
    ExactEngine engine(SetupOf(EngineKind::Exact, side, {77, 0.4, 0.37, -0.91}));
    engine.Start({});
    engine.Advance(5);
    CheckpointHeader header;
    header.runHash = 0x0123456789abcdefu;
    header.job = 0x1122334455u;
    header.sweep = 5;
    header.rowsLength = 0xfedcba98765u;
    const std::string definition = "engine=exact;rule=glauber;L=13";
    const std::vector<std::uint8_t> bytes = Encoded(header, definition, &engine);
    // (169 + 7) / 8 = 22 bytes, of which the last holds only site 168.
    const std::size_t latticeBytes = (side * side + 7) / 8;
    const std::size_t state = 48 + definition.size() + 8;  // where the engine's state begins
    // The engine's state is a 4-byte position, 65536 bytes of table and 22 bytes of lattice,
    // followed by the 8-byte hash that closes every saved state.
    ASSERT_EQ(bytes.size(), state + 4 + 65536 + latticeBytes + 8);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "CGCHKPT1");
    // The format number, 3, sits at offset 8; offset 12 holds the finished flag, 0 here and 1 for
    // the finished copy below.
    EXPECT_EQ(Little(bytes, 8, 4), 3u);
    EXPECT_EQ(Little(bytes, 12, 4), 0u);
    EXPECT_EQ(Little(bytes, 16, 8), 0x0123456789abcdefu);
    EXPECT_EQ(Little(bytes, 24, 8), 0x1122334455u);
    EXPECT_EQ(Little(bytes, 32, 8), 0xfedcba98765u);
    EXPECT_EQ(Little(bytes, 40, 4), 5u);
    EXPECT_EQ(Little(bytes, 44, 4), definition.size());
    EXPECT_EQ(std::string(bytes.begin() + 48, bytes.begin() + 48 + static_cast<long>(definition.size())), definition);
    // The 8 bytes just before the engine's state give its length, so a reader can find where the
    // state ends and the hash begins.
    EXPECT_EQ(Little(bytes, state - 8, 8), 4u + 65536u + latticeBytes);

    // The exact engine's state: the position, the live words of the table,
    // the lattice a bit a site.
    const Simulation& sim = engine.Core();
    const std::uint32_t position = sim.Random.RandomPosition;
    EXPECT_EQ(Little(bytes, state, 4), position);
    int live = 0;
    // A slot's age counts back from the position; slot equal to the position has age 0. Slots up
    // to age 9688 (9689 of them) hold the low 32 bits of their draw, and all older slots are
    // written as zero.
    for (std::uint32_t slot = 0; slot < RandomTableSize; ++slot) {
        // The draw last written there, counted back from the position.
        const std::uint32_t age = (position - slot) % RandomTableSize;
        const std::uint64_t expected = age <= 9688 ? static_cast<std::uint32_t>(sim.Random.RandomTable[slot]) : 0u;
        live += age <= 9688;
        ASSERT_EQ(Little(bytes, state + 4 + 4 * slot, 4), expected) << "slot " << slot;
    }
    EXPECT_EQ(live, 9689);
    const std::size_t lattice = state + 4 + 65536;
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            const int site = x * side + y;
            // Site x * side + y is bit site % 8 of byte site / 8, lowest bit first; site 9, for
            // example, is bit 1 of byte 1.
            ASSERT_EQ(bytes[lattice + static_cast<std::size_t>(site / 8)] >> (site % 8) & 1,
                      StrategyAt(sim.Lattice, x, y))
                << x << "," << y;
        }
    }
    // 169 % 8 is 1, so only bit 0 of the last byte is a site; shifting it out leaves the seven
    // padding bits, which must all be zero.
    EXPECT_EQ(bytes[lattice + latticeBytes - 1] >> (169 % 8), 0) << "bits past the last site";
    std::uint64_t hash = 14695981039346656037u;
    // FNV-1a over every byte except the final 8, which must hold the result.
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211u;
    EXPECT_EQ(Little(bytes, bytes.size() - 8, 8), hash);

    DecodedCheckpoint read;
    // An empty message means the bytes were accepted.
    ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), read), "");
    EXPECT_EQ(read.header.runHash, header.runHash);
    EXPECT_EQ(read.header.job, header.job);
    EXPECT_EQ(read.header.sweep, 5);
    EXPECT_EQ(read.header.rowsLength, header.rowsLength);
    EXPECT_FALSE(read.header.finished);
    EXPECT_EQ(read.definition, definition);
    // The decoded state points into the given buffer rather than into a copy.
    EXPECT_EQ(read.engineState, bytes.data() + state);
    EXPECT_EQ(read.engineStateSize, engine.StateSize());

    // A finished job's is its header and definition alone.
    header.finished = true;
    const std::vector<std::uint8_t> finished = Encoded(header, definition, &engine);
    // A 48-byte header, the definition, a zero state length and the hash: 48 + 16 + 16 = 80 bytes
    // here.
    ASSERT_EQ(finished.size(), 48u + definition.size() + 16u);
    EXPECT_EQ(Little(finished, 12, 4), 1u);
    EXPECT_EQ(Little(finished, state - 8, 8), 0u);
    ASSERT_EQ(DecodeCheckpoint(finished.data(), finished.size(), read), "");
    EXPECT_TRUE(read.header.finished);
    EXPECT_EQ(read.engineStateSize, 0u);
}

// The rejection-free engine's state: the lattice, then the chain's own.
TEST(Checkpoint, TheRejectionFreeEnginesStateIsTheLatticeThenTheChain)
{
    const int side = 20;
    RejectionFreeEngine engine(SetupOf(EngineKind::RejectionFree, side, {4, 0.3, 0.5, -0.5}));
    engine.Start({});
    engine.Advance(30);
    std::vector<std::uint8_t> state(engine.StateSize());
    // The state is the lattice packed a bit a site, followed by the chain's own bytes.
    ASSERT_EQ(state.size(), (side * side + 7) / 8 + RejectionFreeStateSize(side));
    engine.SaveState(state.data());
    for (int site = 0; site < side * side; ++site)
        ASSERT_EQ(state[static_cast<std::size_t>(site / 8)] >> (site % 8) & 1,
                  StrategyAt(engine.Sites(), site / side, site % side));
    std::vector<std::uint8_t> chain(RejectionFreeStateSize(side));
    SaveRejectionFree(engine.Chain(), chain.data());
    EXPECT_TRUE(std::equal(chain.begin(), chain.end(), state.begin() + (side * side + 7) / 8));
}

TEST(Checkpoint, DamageAndEarlierFormatsAreRefused)
{
    ExactEngine engine(SetupOf(EngineKind::Exact, 8, {3, 0.2, 0.5, -0.5}));
    engine.Start({});
    const std::string definition = "engine=exact;L=8";
    const std::vector<std::uint8_t> bytes = Encoded(CheckpointHeader{}, definition, &engine);
    DecodedCheckpoint read;
    ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), read), "");
    // The flipped bytes fall in the magic, the flags, the sweep, the definition length, the
    // definition, the engine's table and the hash; a single flipped bit in any of them must be
    // refused.
    for (const std::size_t at : {std::size_t{0}, std::size_t{12}, std::size_t{41}, std::size_t{46}, std::size_t{50},
                                 std::size_t{1000}, bytes.size() - 1}) {
        std::vector<std::uint8_t> damaged = bytes;
        damaged[at] ^= 4;
        EXPECT_NE(DecodeCheckpoint(damaged.data(), damaged.size(), read), "") << "byte " << at;
    }
    // One byte too few is reported as damage, while 40 bytes, less than the 48-byte header, is not
    // taken for a saved state at all.
    EXPECT_EQ(DecodeCheckpoint(bytes.data(), bytes.size() - 1, read), "the saved state is damaged");
    EXPECT_EQ(DecodeCheckpoint(bytes.data(), 40, read), "not a saved state of this program");
    // The formats before this one: 1 (the exact engine's) and 2 (the
    // rejection-free engine's, whose skips were drawn otherwise).
    for (const int format : {1, 2}) {
        std::vector<std::uint8_t> earlier = bytes;
        // Only the format field changes, so the refusal must come from the format alone and not
        // from the hash.
        earlier[8] = static_cast<std::uint8_t>(format);
        EXPECT_EQ(DecodeCheckpoint(earlier.data(), earlier.size(), read),
                  "a saved state of format " + std::to_string(format) +
                      ", which this version (format 3) does not read; run the job again from its start");
    }
}

// A job's definition as a saved state holds it, and what tells two apart.
TEST(Checkpoint, DefinitionsNameTheJobAndWhereTwoDiffer)
{
    const StartSetup droplet = ParseStart("init", "droplet:5");
    const JobSetup exact{{2593, 0.2, 0.5, -0.5}, 600, &droplet};
    EXPECT_EQ(JobDefinition(exact, {}), "engine=exact;rule=glauber;L=600;init=droplet:5;seed=2593;K=0.2;T=0.5;S=-0.5");
    EngineSettings settings;
    // The definition does not include this setting, so it leaves the text unchanged, as the
    // comparison two lines below confirms.
    settings.sweep.recordSideLimit = 0;  // changes no bit: not part of it
    settings.rejectionFree.attemptModeShift = 4;
    JobSetup rejectionFree = exact;
    rejectionFree.engine = EngineKind::RejectionFree;
    EXPECT_EQ(JobDefinition(exact, settings), JobDefinition(exact, {}));
    EXPECT_EQ(JobDefinition(rejectionFree, settings),
              "engine=rejection-free;rule=glauber;L=600;init=droplet:5;seed=2593;K=0.2;T=0.5;S=-0.5;"
              "attempt-mode-shift=4;skip-factor=1");
    EXPECT_EQ(DefinitionDifference("a=1;b=2", "a=1;b=2"), "");
    // The first definition is the current job's and the second the saved state's, and the first
    // key whose value differs is the one reported.
    EXPECT_EQ(DefinitionDifference("a=1;b=3", "a=1;b=2"), "b is 3 here but 2 in the saved state");
    // When a key is missing on one side, the saved state's whole definition is reported instead of
    // a single key.
    EXPECT_EQ(DefinitionDifference("a=1", "a=1;b=2"), "the saved state is of another job (a=1;b=2)");
}

// Lattices of 64 x 64 and, above 2^20 sites where the wide sweep generates
// draws ahead of its position, 1040 x 1040: the saved states of every path
// are the same bytes, and one continues on every path to the same end.
TEST(Checkpoint, EveryPathGivesTheSameBytesAndContinuesAnyOther)
{
    const StartSetup random;
    for (const int side : {64, 1040}) {
        SCOPED_TRACE(side);
        const JobSetup definition{{5, 0.3, 0.45, -0.55}, side, &random};
        // 1040 x 1040 is 1,081,600 sites, past 2^20 = 1,048,576, so a few sweeps are enough to
        // reach the wide path's draws ahead of its position while keeping the test short.
        const int before = side == 64 ? 40 : 3;
        const int after = side == 64 ? 25 : 2;
        std::vector<std::uint8_t> first;  // after `before` sweeps
        std::vector<std::uint8_t> end;    // after before + after sweeps, uninterrupted
        for (const SweepPath path : Paths()) {
            SCOPED_TRACE(SweepPathName(path));
            EngineSettings settings;
            settings.sweep.path = path;
            Job job(definition, settings);
            job.Start();
            RowCollector ignored(definition, false);
            JobControl freely;
            job.Advance(before, RowPlan{}, ignored, freely);
            const std::vector<std::uint8_t> bytes = job.State();
            // The first path's bytes become the reference; every later path must match them byte
            // for byte.
            if (first.empty())
                first = bytes;
            EXPECT_TRUE(bytes == first) << "the state differs from the " << SweepPathName(Paths()[0]) << " path's";
            job.Advance(before + after, RowPlan{}, ignored, freely);
            const std::vector<std::uint8_t> ended = job.State();
            if (end.empty())
                end = ended;
            EXPECT_TRUE(ended == end);
        }
        // Each path restores the reference path's state after `before` sweeps and, continued from
        // there, must reach the bytes of the uninterrupted run, so a state saved on one path can
        // be continued on any other.
        for (const SweepPath path : Paths()) {
            SCOPED_TRACE(std::string("continued on ") + SweepPathName(path));
            EngineSettings settings;
            settings.sweep.path = path;
            Job job(definition, settings);
            ASSERT_EQ(job.Restore(first.data(), first.size(), true), "");
            RowCollector ignored(definition, false);
            JobControl freely;
            job.Advance(before + after, RowPlan{}, ignored, freely);
            EXPECT_TRUE(job.State() == end);
        }
    }
}

}  // namespace
