// A job's saved state: everything needed to continue it from a sweep, and
// what the job is, in a fixed little-endian layout written byte by byte, so
// that it is the same on every platform and whichever way the sweeps were
// made. The command's checkpoints and the Python package's pickles are such
// states.
//
//   offset      size   field
//   0           8      "CGCHKPT1"
//   8           4      format: 3 (1 and 2 were earlier layouts, refused)
//   12          4      flags: bit 0 set for a finished job
//   16          8      hash of the description of the run it belongs to
//   24          8      the job's number in the whole scan
//   32          8      bytes of the job's rows that belong to this point
//   40          4      sweeps done
//   44          4      D: bytes of the job's definition
//   48          D      the job's definition (JobDefinition), ASCII
//   48 + D      8      E: bytes of the engine's state, 0 for a finished job
//   56 + D      E      the engine's state (Engine.h)
//   56 + D + E  8      64-bit FNV-1a hash of every byte before it
//
// The definition binds the state to its job: a state is put back only into
// a job of the same definition. The rows of the table need nothing more:
// which sweeps are due follows from the sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Engine.h"
#include "JobList.h"

constexpr std::uint32_t CheckpointFormat = 3;

struct CheckpointHeader {
    std::uint64_t runHash = 0;
    std::uint64_t job = 0;
    std::int32_t sweep = 0;
    bool finished = false;
    std::uint64_t rowsLength = 0;
};

// The job's definition as the saved state holds it:
// "engine=exact;rule=glauber;L=600;init=random;seed=2593;K=0.2;T=0.5;S=-0.5",
// and for the rejection-free engine the settings its realisation depends on
// (";attempt-mode-shift=2;skip-factor=1"). The exact engine's settings
// change no bit of its run and are left out.
std::string JobDefinition(const JobSetup& job, const EngineSettings& settings);

// Where two definitions differ first, as a message: "K is 0.9 here but 0.2
// in the saved state"; "" when they are the same.
std::string DefinitionDifference(const std::string& here, const std::string& saved);

// Bytes of a saved state of `definition` (the job's) with `engineState`
// bytes of the engine's state (0 for a finished job).
std::size_t CheckpointSize(const std::string& definition, std::size_t engineState);

// Writes the saved state into `out` (CheckpointSize bytes): the header, the
// definition and, unless finished, the engine's state.
void EncodeCheckpoint(const CheckpointHeader& header, const std::string& definition, const Engine* engine,
                      std::uint8_t* out);

// A saved state read back: its header, definition and where the engine's
// state lies.
struct DecodedCheckpoint {
    CheckpointHeader header;
    std::string definition;
    const std::uint8_t* engineState = nullptr;
    std::size_t engineStateSize = 0;
};

// Reads `size` bytes at `data`; "" when they are a whole saved state, else
// what is wrong with them (damaged, cut short, of an earlier format).
std::string DecodeCheckpoint(const std::uint8_t* data, std::size_t size, DecodedCheckpoint& decoded);

// 64-bit FNV-1a of `size` bytes, continuing from `hash`.
std::uint64_t Fnv1a(const void* data, std::size_t size, std::uint64_t hash = 0xcbf29ce484222325u);
