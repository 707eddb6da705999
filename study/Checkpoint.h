// A job's checkpoint: everything needed to continue it from a sweep, in a
// fixed little-endian layout written byte by byte, so that a checkpoint is
// the same on every platform and whichever way the sweeps were made.
//
//   offset  size         field
//   0       8            "CGCHKPT1"
//   8       4            format: 1 for the exact engine, 2 for the
//                        rejection-free engine
//   12      4            flags: bit 0 set for a finished job
//   16      8            hash of the description of the run it belongs to
//   24      8            the job's number in the whole scan
//   32      4            L
//   36      4            sweeps done
//   40      8            bytes of the job's rows that belong to this point
//   48      4            the generator's position (RandomPosition)
//   52      4            the engine: 0 exact, 1 rejection-free
//   -- the rest only for a job not finished --
//   56      65536        the generator's table, RandomTable[0..16383], each
//                        word signed 32-bit; a word not read by any later
//                        draw (written more than 9688 draws before the
//                        position) is 0, so that what a sweep may have
//                        generated ahead does not show
//   65592   ceil(L^2/8)  the lattice, site x * L + y in bit (x * L + y) % 8
//                        of byte (x * L + y) / 8
//   -- the rest only for the rejection-free engine --
//   ...     48 + 3 L^2   the engine's own state (RejectionFree.h)
//   -- always --
//   end     8            64-bit FNV-1a hash of every byte before it
//
// The rows of the table need nothing more: which sweeps are due follows
// from the sweep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JobList.h"

struct CheckpointHeader {
    std::uint64_t runHash = 0;
    std::uint64_t job = 0;
    std::int32_t side = 0;
    std::int32_t sweep = 0;
    bool finished = false;
    std::uint64_t rowsLength = 0;
    std::uint32_t randomPosition = 0;
    Engine engine = Engine::Exact;
};

// Bytes of a checkpoint of a job on a side x side lattice.
std::size_t CheckpointSize(int side, bool finished, Engine engine = Engine::Exact);

// Writes the checkpoint into `out` (CheckpointSize bytes): `header` and,
// unless finished, the core's generator and lattice (of side header.side,
// the position taken from the core) and, for the rejection-free engine, its
// state.
void EncodeCheckpoint(const CheckpointHeader& header, std::uint8_t* out);

// Reads the header of `size` bytes at `data`; false when they are not a
// whole checkpoint (wrong length, mark or format, or a hash that does not
// match).
bool DecodeCheckpoint(const std::uint8_t* data, std::size_t size, CheckpointHeader& header);

// Puts the generator and the lattice of a checkpoint of a job not finished
// back into the core, whose lattice is sized for its side already; the
// dynamics rebuild their records before the next sweep.
void RestoreCheckpoint(const std::uint8_t* data);

// The rejection-free engine's state in a checkpoint of `header` (decoded
// from it) of a job not finished, RejectionFreeStateSize bytes.
const std::uint8_t* EngineState(const std::uint8_t* data, const CheckpointHeader& header);

// 64-bit FNV-1a of `size` bytes, continuing from `hash`.
std::uint64_t Fnv1a(const void* data, std::size_t size, std::uint64_t hash = 0xcbf29ce484222325u);
