#include "Checkpoint.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Lattice.h"
#include "Random.h"
#include "RejectionFree.h"

namespace {

constexpr char Mark[8] = {'C', 'G', 'C', 'H', 'K', 'P', 'T', '1'};
constexpr std::uint32_t ExactFormat = 1;
constexpr std::uint32_t RejectionFreeFormat = 2;
constexpr std::size_t HeaderSize = 56;
constexpr std::size_t TableBytes = 4 * RandomTableSize;
constexpr std::size_t LatticeAt = HeaderSize + TableBytes;

// Draws older than this, counted back from the position, are read by no
// later draw: the longest lag reaches back 9689 draws from the next one.
constexpr std::uint32_t LiveDraws = RandomLags[3];

void Put32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put64(std::uint8_t* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

std::uint64_t Get64(const std::uint8_t* at)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}

std::size_t LatticeBytes(int side)
{
    const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    return (sites + 7) / 8;
}

std::size_t EngineStateBytes(int side)
{
    return RfStateHeaderBytes + RfSiteBytes * static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
}

}  // namespace

std::uint64_t Fnv1a(const void* data, std::size_t size, std::uint64_t hash)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return hash;
}

std::size_t CheckpointSize(int side, bool finished, Engine engine)
{
    if (finished)
        return HeaderSize + 8;
    const std::size_t engineState = engine == Engine::RejectionFree ? EngineStateBytes(side) : 0;
    return LatticeAt + LatticeBytes(side) + engineState + 8;
}

void EncodeCheckpoint(const CheckpointHeader& header, std::uint8_t* out)
{
    const bool rejectionFree = header.engine == Engine::RejectionFree;
    std::memcpy(out, Mark, sizeof Mark);
    Put32(out + 8, rejectionFree ? RejectionFreeFormat : ExactFormat);
    Put32(out + 12, header.finished ? 1u : 0u);
    Put64(out + 16, header.runHash);
    Put64(out + 24, header.job);
    Put32(out + 32, static_cast<std::uint32_t>(header.side));
    Put32(out + 36, static_cast<std::uint32_t>(header.sweep));
    Put64(out + 40, header.rowsLength);
    Put32(out + 48, header.finished ? 0u : RandomPosition);
    Put32(out + 52, rejectionFree ? 1u : 0u);
    std::size_t end = HeaderSize;
    if (!header.finished) {
        const std::uint32_t position = RandomPosition;
        for (std::uint32_t slot = 0; slot < RandomTableSize; ++slot) {
            const std::uint32_t age = (position - slot) & RandomMask;  // draws since it was written
            const auto word = age < LiveDraws ? static_cast<std::uint32_t>(RandomTable[slot]) : 0u;
            Put32(out + HeaderSize + 4 * slot, word);
        }
        std::uint8_t* bits = out + LatticeAt;
        const std::size_t bytes = LatticeBytes(header.side);
        std::memset(bits, 0, bytes);
        // The strategies a block at a time: whole bytes of bits, nothing
        // allocated.
        constexpr int Block = 4096;
        std::uint8_t sites[Block];
        for (int first = 0; first < SiteCount; first += Block) {
            const int count = std::min(Block, SiteCount - first);
            CopyStrategies(sites, first, count);
            for (int k = 0; k < count; ++k) {
                const auto i = static_cast<std::size_t>(first + k);
                bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] | (sites[k] & 1) << (i % 8));
            }
        }
        end = LatticeAt + bytes;
        if (rejectionFree) {
            SaveRejectionFree(out + end);
            end += EngineStateBytes(header.side);
        }
    }
    Put64(out + end, Fnv1a(out, end));
}

bool DecodeCheckpoint(const std::uint8_t* data, std::size_t size, CheckpointHeader& header)
{
    if (size < HeaderSize + 8 || std::memcmp(data, Mark, sizeof Mark) != 0)
        return false;
    const std::uint32_t format = Get32(data + 8);
    const std::uint32_t engine = Get32(data + 52);
    if (!(format == ExactFormat && engine == 0) && !(format == RejectionFreeFormat && engine == 1))
        return false;
    header.engine = engine == 1 ? Engine::RejectionFree : Engine::Exact;
    const std::uint32_t flags = Get32(data + 12);
    const auto side = static_cast<std::int32_t>(Get32(data + 32));
    if (flags > 1 || side < MinLatticeSize || side > MaxLatticeSize ||
        size != CheckpointSize(side, flags == 1, header.engine) || Get64(data + size - 8) != Fnv1a(data, size - 8))
        return false;
    header.finished = flags == 1;
    header.runHash = Get64(data + 16);
    header.job = Get64(data + 24);
    header.side = side;
    header.sweep = static_cast<std::int32_t>(Get32(data + 36));
    header.rowsLength = Get64(data + 40);
    header.randomPosition = Get32(data + 48);
    return header.sweep >= 0;
}

const std::uint8_t* EngineState(const std::uint8_t* data, const CheckpointHeader& header)
{
    return data + LatticeAt + LatticeBytes(header.side);
}

void RestoreCheckpoint(const std::uint8_t* data)
{
    RandomPosition = Get32(data + 48);
    for (std::uint32_t slot = 0; slot < RandomTableSize; ++slot)
        RandomTable[slot] = static_cast<std::int32_t>(Get32(data + HeaderSize + 4 * slot));
    const std::uint8_t* bits = data + LatticeAt;
    std::vector<std::uint8_t> sites(static_cast<std::size_t>(SiteCount));
    for (std::size_t i = 0; i < sites.size(); ++i)
        sites[i] = static_cast<std::uint8_t>(bits[i / 8] >> (i % 8) & 1);
    LoadStrategies(sites.data());
}
