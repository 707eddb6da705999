// The checkpoint's bytes read back field by field as the layout gives them,
// the same bytes from every way of sweeping, and a run continued from a
// checkpoint, on any path, ending exactly where the uninterrupted run ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Checkpoint.h"
#include "CoreState.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "Random.h"
#include "SweepPath.h"

namespace {

std::uint64_t Little(const std::vector<std::uint8_t>& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

std::vector<std::uint8_t> Encoded(const CheckpointHeader& header)
{
    std::vector<std::uint8_t> bytes(CheckpointSize(header.side, header.finished));
    EncodeCheckpoint(header, bytes.data());
    return bytes;
}

void Sweeps(int count)
{
    for (int i = 0; i < count; ++i)
        SweepLattice();
}

std::vector<SweepPath> Paths()
{
    std::vector<SweepPath> paths;
    for (const SweepPath path : {SweepPath::Portable, SweepPath::Avx2, SweepPath::Avx512})
        if (SweepPathAvailable(path))
            paths.push_back(path);
    return paths;
}

class Checkpoints : public ::testing::Test {
protected:
    void TearDown() override { ActiveSweepPath = BestSweepPath(); }
};

TEST_F(Checkpoints, LayoutIsLittleEndianFieldByField)
{
    const int side = 13;  // 169 sites: the last byte of the lattice is partly used
    FirstRunInitialState({77, 0.4, 0.37, -0.91}, side);
    Sweeps(5);
    CheckpointHeader header;
    header.runHash = 0x0123456789abcdefu;
    header.job = 0x1122334455u;
    header.side = side;
    header.sweep = 5;
    header.rowsLength = 0xfedcba98765u;
    const std::vector<std::uint8_t> bytes = Encoded(header);
    const std::size_t latticeBytes = (side * side + 7) / 8;
    ASSERT_EQ(bytes.size(), 56u + 65536u + latticeBytes + 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "CGCHKPT1");
    EXPECT_EQ(Little(bytes, 8, 4), 1u);
    EXPECT_EQ(Little(bytes, 12, 4), 0u);
    EXPECT_EQ(Little(bytes, 16, 8), 0x0123456789abcdefu);
    EXPECT_EQ(Little(bytes, 24, 8), 0x1122334455u);
    EXPECT_EQ(Little(bytes, 32, 4), 13u);
    EXPECT_EQ(Little(bytes, 36, 4), 5u);
    EXPECT_EQ(Little(bytes, 40, 8), 0xfedcba98765u);
    EXPECT_EQ(Little(bytes, 48, 4), RandomPosition);
    EXPECT_EQ(Little(bytes, 52, 4), 0u);
    int live = 0;
    for (std::uint32_t slot = 0; slot < RandomTableSize; ++slot) {
        // The draw last written there, counted back from the position.
        const std::uint32_t age = (RandomPosition - slot) % RandomTableSize;
        const std::uint64_t expected = age <= 9688 ? static_cast<std::uint32_t>(RandomTable[slot]) : 0u;
        live += age <= 9688;
        ASSERT_EQ(Little(bytes, 56 + 4 * slot, 4), expected) << "slot " << slot;
    }
    EXPECT_EQ(live, 9689);
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            const int site = x * side + y;
            ASSERT_EQ(bytes[56 + 65536 + static_cast<std::size_t>(site / 8)] >> (site % 8) & 1, StrategyAt(x, y))
                << x << "," << y;
        }
    }
    EXPECT_EQ(bytes[56 + 65536 + latticeBytes - 1] >> (169 % 8), 0) << "bits past the last site";
    std::uint64_t hash = 14695981039346656037u;
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211u;
    EXPECT_EQ(Little(bytes, bytes.size() - 8, 8), hash);

    CheckpointHeader read;
    ASSERT_TRUE(DecodeCheckpoint(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.runHash, header.runHash);
    EXPECT_EQ(read.job, header.job);
    EXPECT_EQ(read.sweep, 5);
    EXPECT_EQ(read.rowsLength, header.rowsLength);
    EXPECT_FALSE(read.finished);

    // A finished job's checkpoint is its header alone.
    header.finished = true;
    const std::vector<std::uint8_t> finished = Encoded(header);
    ASSERT_EQ(finished.size(), 64u);
    EXPECT_EQ(Little(finished, 12, 4), 1u);
    ASSERT_TRUE(DecodeCheckpoint(finished.data(), finished.size(), read));
    EXPECT_TRUE(read.finished);
}

TEST_F(Checkpoints, DamageIsFound)
{
    FirstRunInitialState({3, 0.2, 0.5, -0.5}, 8);
    CheckpointHeader header;
    header.side = 8;
    const std::vector<std::uint8_t> bytes = Encoded(header);
    CheckpointHeader read;
    ASSERT_TRUE(DecodeCheckpoint(bytes.data(), bytes.size(), read));
    for (const std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{33}, std::size_t{1000}, bytes.size() - 1}) {
        std::vector<std::uint8_t> damaged = bytes;
        damaged[at] ^= 4;
        EXPECT_FALSE(DecodeCheckpoint(damaged.data(), damaged.size(), read)) << "byte " << at;
    }
    EXPECT_FALSE(DecodeCheckpoint(bytes.data(), bytes.size() - 1, read));
}

// Lattices of 64 x 64 and, above 2^20 sites where the wide sweep generates
// draws ahead of its position, 1040 x 1040.
TEST_F(Checkpoints, EveryPathGivesTheSameBytesAndContinuesAnyOther)
{
    for (const int side : {64, 1040}) {
        SCOPED_TRACE(side);
        const GameParameters parameters = {5, 0.3, 0.45, -0.55};
        const int before = side == 64 ? 40 : 3;
        const int after = side == 64 ? 25 : 2;
        CheckpointHeader header;
        header.side = side;
        std::vector<std::uint8_t> first;      // after `before` sweeps
        std::vector<std::uint8_t> end;        // after before + after sweeps, uninterrupted
        for (const SweepPath path : Paths()) {
            SCOPED_TRACE(SweepPathName(path));
            ActiveSweepPath = path;
            FirstRunInitialState(parameters, side);
            Sweeps(before);
            const std::vector<std::uint8_t> bytes = Encoded(header);
            if (first.empty())
                first = bytes;
            EXPECT_TRUE(bytes == first) << "the checkpoint differs from the " << SweepPathName(Paths()[0]) << " path's";
            Sweeps(after);
            const std::vector<std::uint8_t> ended = Encoded(header);
            if (end.empty())
                end = ended;
            EXPECT_TRUE(ended == end);
        }
        // Continued from the first path's checkpoint on every path, after
        // the core was put back to a fresh process's state.
        for (const SweepPath path : Paths()) {
            SCOPED_TRACE(std::string("continued on ") + SweepPathName(path));
            ActiveSweepPath = path;
            ResetCoreState();
            SizeLattice(side);
            Parameters = parameters;
            BuildNeighbourTables();
            RestoreCheckpoint(first.data());
            WritePayoffTable();
            DeriveAcceptCounts();
            Sweeps(after);
            EXPECT_TRUE(Encoded(header) == end);
        }
    }
}

}  // namespace
