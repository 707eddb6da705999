/*
 * Builds the JSON record that goes with a table. JsonString escapes arbitrary bytes into a JSON
 * string, keeping well-formed UTF-8 as it stands and writing every other byte as \xNN. IsoTime
 * formats a time in UTC, and RunRecord assembles the object from the options, the shard's job
 * range and the run's start and finish.
 */
#include "Provenance.h"

#include <algorithm>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>

#include "Rows.h"
#include "SourceCommit.h"
#include "Version.h"

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0
// when there is none (overlong forms, surrogates and code points beyond
// U+10FFFF are not well formed).
std::size_t Utf8Length(std::string_view text)
{
    // Reads byte(0) unchecked, so text must not be empty; JsonString calls it only while bytes
    // remain.
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // Narrowing the second byte's range rules out what the lead alone would allow: after 0xe0
        // it must be at least 0xa0 (else overlong), after 0xed at most 0x9f (0xed 0xa0 begins a
        // surrogate), after 0xf0 at least 0x90, after 0xf4 at most 0x8f (beyond U+10FFFF).
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        // Continuation bytes 0x80 to 0xbf, the overlong leads 0xc0 and 0xc1, and 0xf5 upwards
        // start no sequence.
        return 0;
    }
    // The size test comes first, so byte(1) is read only when it exists.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}

}  // namespace

std::string JsonString(std::string_view bytes)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string json = "\"";
    while (!bytes.empty()) {
        const auto c = static_cast<unsigned char>(bytes[0]);
        const std::size_t length = Utf8Length(bytes);
        if (length == 0) {
            // A byte outside any well-formed sequence, say 0xff, becomes \\xff in the JSON text,
            // which a reader decodes to the four characters \xff; the following byte is then tried
            // afresh.
            json += "\\\\x";
            json += Hex[c >> 4];
            json += Hex[c & 15];
            bytes.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\t') {
            json += "\\t";
        } else if (c == '\r') {
            json += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            json += "\\u00";
            json += Hex[c >> 4];
            json += Hex[c & 15];
        } else {
            json.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return json + "\"";
}

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    // The 20 characters of this form fit the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

const char* SourceCommit() { return CoordgameSource; }

std::string RunRecord(const Options& options, JobRange range, std::chrono::system_clock::time_point started,
                      std::chrono::system_clock::time_point finished)
{
    // The engine is the outermost axis and the rule the next: the jobs of
    // each engine and rule are one run of numbers, cut to this shard's.
    const std::size_t pairs = options.engines.size() * options.rules.size();
    // Example: 2 engines, 3 rules and 60 jobs make 6 pairs of 10 jobs each. A shard with first 15
    // and last 35 (last exclusive) lists pair 1 as "15-19", pair 2 as "20-29" and pair 3 as
    // "30-34", and skips the others. A pair holding a single job is listed as one number.
    const std::size_t perPair = JobCount(options) / pairs;
    std::string engines;
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        const std::size_t first = std::max(range.first, pair * perPair);
        const std::size_t last = std::min(range.last, (pair + 1) * perPair);
        if (first >= last)
            continue;
        std::string jobs = std::to_string(first);
        if (last - first > 1) {
            jobs += '-';
            jobs += std::to_string(last - 1);
        }
        // In that example, pair 1 is engine 1 / 3 = 0 with rule 1 % 3 = 1.
        const EngineKind engine = options.engines[pair / options.rules.size()];
        const RuleKind rule = options.rules[pair % options.rules.size()];
        engines += std::string(engines.empty() ? "" : ", ") + "{\"engine\": " + JsonString(EngineName(engine)) +
                   ", \"rule\": " + JsonString(RuleName(rule)) + ", \"jobs\": \"" + jobs + "\"}";
    }
    // A failed gethostname leaves the name empty, and a truncated name need not be terminated, so
    // the last byte is set to null.
    char host[HOST_NAME_MAX + 1] = "";
    if (gethostname(host, sizeof host) != 0)
        host[0] = '\0';
    host[HOST_NAME_MAX] = '\0';
    std::string command;
    for (const std::string& arg : options.command)
        command += (command.empty() ? "" : ", ") + JsonString(arg);
    std::string columns;
    for (const auto& [name, meaning] : TableColumns(options.clusters))
        columns += std::string(columns.empty() ? "" : ",\n") + "    " + JsonString(name) + ": " + JsonString(meaning);
    return "{\n"
           "  \"program\": \"coordgame-headless\",\n"
           "  \"version\": " + JsonString(CoordgameVersion) + ",\n"
           "  \"source\": " + JsonString(CoordgameSource) + ",\n"
           "  \"command\": [" + command + "],\n"
           "  \"started\": " + JsonString(IsoTime(started)) + ",\n"
           "  \"finished\": " + JsonString(IsoTime(finished)) + ",\n"
           "  \"host\": " + JsonString(host) + ",\n"
           "  \"jobs\": " + std::to_string(range.last - range.first) + ",\n"
           "  \"engines\": [" + engines + "],\n"
           "  \"shard\": \"" + std::to_string(options.shardIndex) + "/" + std::to_string(options.shardCount) + "\",\n"
           "  \"columns\": {\n" + columns + "\n  }\n"
           "}\n";
}
