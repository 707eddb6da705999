// The record of how a table was made, as a JSON object:
//
//   program, version   this program and its version
//   source             the git commit of the source it was built from, with
//                      "-dirty" when that tree had changes, or "unknown"
//   command            the argument vector, program name first
//   started, finished  ISO 8601 times in UTC, to the second
//   host               the machine's name
//   jobs, shard        the jobs of this run's shard, and the shard as "I/N"
//   engines            each engine with the numbers of this shard's jobs it
//                      ran ("4-7": jobs 4 to 7 of the whole scan)
//   columns            each column of the table and its meaning, in order
//
// Strings are written as JSON strings; bytes that are not UTF-8 (arguments
// are bytes) appear as the four characters \xNN, so that the record is valid
// UTF-8 JSON whatever the command held.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "JobList.h"
#include "Options.h"

// `bytes` as a JSON string, quotes included.
std::string JsonString(std::string_view bytes);

// "2026-01-31T23:59:59Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

// The git commit the program was built from, as above.
const char* SourceCommit();

std::string RunRecord(const Options& options, JobRange range, std::chrono::system_clock::time_point started,
                      std::chrono::system_clock::time_point finished);
