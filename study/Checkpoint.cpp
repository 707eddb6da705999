/*
 * Writes and reads a saved state laid out as a 48-byte header, the job's definition text, the
 * engine state's length and bytes, and a 64-bit FNV-1a digest of everything before it.
 * JobDefinition renders a job's settings as ordered "key=value" fields joined by ';'. When a
 * stored definition does not match, DefinitionDifference names the first value that differs. A
 * caller sizes the buffer with CheckpointSize before EncodeCheckpoint fills it. DecodeCheckpoint
 * checks the mark, format, lengths, digest and flags before filling DecodedCheckpoint, whose
 * engine state points into the caller's bytes.
 */
#include "Checkpoint.h"

#include <cstring>
#include <utility>
#include <vector>

#include "LittleEndian.h"
#include "Values.h"

namespace {

constexpr char Mark[8] = {'C', 'G', 'C', 'H', 'K', 'P', 'T', '1'};
// Header offsets: mark at 0, format 8, flags 12, run hash 16, job 24, rows length 32, sweep 40,
// definition length 44.
constexpr std::size_t HeaderSize = 48;
// The longest definition taken: far more than any job's.
constexpr std::size_t MaxDefinition = 1 << 16;

// "key=value;key=value" as pairs, in order.
std::vector<std::pair<std::string, std::string>> Fields(const std::string& definition)
{
    // A field without '=' gets an empty value, so "L=64;x" gives (L, 64) and (x, ""). An empty
    // definition gives no pairs, and a trailing ';' adds none.
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t at = 0;
    while (at < definition.size()) {
        std::size_t end = definition.find(';', at);
        if (end == std::string::npos)
            end = definition.size();
        const std::string field = definition.substr(at, end - at);
        const std::size_t equals = field.find('=');
        if (equals == std::string::npos)
            fields.emplace_back(field, "");
        else
            fields.emplace_back(field.substr(0, equals), field.substr(equals + 1));
        at = end + 1;
    }
    return fields;
}

}  // namespace

// Each byte is xored in and then multiplied by the 64-bit FNV prime, wrapping mod 2^64. Because
// the starting hash is passed in, one call can carry on from another.
std::uint64_t Fnv1a(const void* data, std::size_t size, std::uint64_t hash)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return hash;
}

std::string JobDefinition(const JobSetup& job, const EngineSettings& settings)
{
    const GameParameters& p = job.parameters;
    // A start's text may hold any character but a line break's kin; a ';' or
    // '=' in it stays inside its field, which is compared whole.
    std::string text = std::string("engine=") + EngineName(job.engine) + ";rule=" + RuleName(job.rule) +
                       ";L=" + std::to_string(job.side) + ";init=" + job.start->text +
                       ";seed=" + std::to_string(p.Seed) + ";K=" + FormatNumber(p.K) + ";T=" + FormatNumber(p.T) +
                       ";S=" + FormatNumber(p.S);
    // Only rejection-free jobs carry these settings, so changing them leaves other jobs'
    // definitions the same.
    if (job.engine == EngineKind::RejectionFree) {
        // The shift of the job's rule's chain.
        const RejectionFreeSettings& rf = settings.rejectionFree;
        const int shift = job.rule == RuleKind::Fermi ? rf.fermiAttemptModeShift : rf.attemptModeShift;
        text += ";attempt-mode-shift=" + std::to_string(shift) + ";skip-factor=" + std::to_string(rf.skipFactor);
    }
    return text;
}

std::string DefinitionDifference(const std::string& here, const std::string& saved)
{
    if (here == saved)
        return "";
    const auto ours = Fields(here);
    const auto theirs = Fields(saved);
    // Fields are compared pairwise in order until the keys part. L=64 against L=32 gives "L is 64
    // here but 32 in the saved state". If they differ only in key order or in trailing fields, the
    // generic message follows.
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        if (ours[i].first != theirs[i].first)
            break;
        if (ours[i].second != theirs[i].second)
            return ours[i].first + " is " + ours[i].second + " here but " + theirs[i].second +
                   " in the saved state";
    }
    return "the saved state is of another job (" + saved + ")";
}

std::size_t CheckpointSize(const std::string& definition, std::size_t engineState)
{
    // The two eights are the engine state's length word and the trailing digest.
    return HeaderSize + definition.size() + 8 + engineState + 8;
}

void EncodeCheckpoint(const CheckpointHeader& header, const std::string& definition, const Engine* engine,
                      std::uint8_t* out)
{
    std::memcpy(out, Mark, sizeof Mark);
    Put32(out + 8, CheckpointFormat);
    Put32(out + 12, header.finished ? 1u : 0u);
    Put64(out + 16, header.runHash);
    Put64(out + 24, header.job);
    Put64(out + 32, header.rowsLength);
    Put32(out + 40, static_cast<std::uint32_t>(header.sweep));
    Put32(out + 44, static_cast<std::uint32_t>(definition.size()));
    std::memcpy(out + HeaderSize, definition.data(), definition.size());
    std::size_t at = HeaderSize + definition.size();
    // A finished state stores no engine state, and the decoder ties flag 1 to a length of zero.
    const std::size_t engineState = header.finished || engine == nullptr ? 0 : engine->StateSize();
    Put64(out + at, engineState);
    at += 8;
    if (engineState > 0)
        engine->SaveState(out + at);
    at += engineState;
    // The digest takes the last 8 bytes and covers every byte before it.
    Put64(out + at, Fnv1a(out, at));
}

std::string DecodeCheckpoint(const std::uint8_t* data, std::size_t size, DecodedCheckpoint& decoded)
{
    // The 16 bytes are the engine-state length and the digest, which even an empty definition and
    // engine state need.
    if (size < HeaderSize + 16 || std::memcmp(data, Mark, sizeof Mark) != 0)
        return "not a saved state of this program";
    const std::uint32_t format = Get32(data + 8);
    if (format != CheckpointFormat)
        return "a saved state of format " + std::to_string(format) + ", which this version (format " +
               std::to_string(CheckpointFormat) + ") does not read; run the job again from its start";
    const std::uint32_t flags = Get32(data + 12);
    const std::size_t definition = Get32(data + 44);
    // Capping the length first keeps the sums below from running past size.
    if (definition > MaxDefinition || HeaderSize + definition + 16 > size)
        return "the saved state is damaged";
    const std::uint64_t engineState = Get64(data + HeaderSize + definition);
    // The stored length must account for every remaining byte exactly.
    if (engineState != size - (HeaderSize + definition + 16) || Get64(data + size - 8) != Fnv1a(data, size - 8))
        return "the saved state is damaged";
    if (flags > 1 || (flags == 1) != (engineState == 0))
        return "the saved state is damaged";
    CheckpointHeader& header = decoded.header;
    header.finished = flags == 1;
    header.runHash = Get64(data + 16);
    header.job = Get64(data + 24);
    header.rowsLength = Get64(data + 32);
    header.sweep = static_cast<std::int32_t>(Get32(data + 40));
    // The sweep is stored as 32 unsigned bits, so values above 2^31 - 1 read back negative and are
    // refused.
    if (header.sweep < 0)
        return "the saved state is damaged";
    decoded.definition.assign(reinterpret_cast<const char*>(data + HeaderSize), definition);
    // The engine state is not copied, so `data` must outlive its use.
    decoded.engineState = data + HeaderSize + definition + 8;
    decoded.engineStateSize = static_cast<std::size_t>(engineState);
    // An empty message means the state was read.
    return "";
}
