// Whole numbers written to and read from bytes least significant first, one
// byte at a time, so that saved states are the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

inline void PutLittle(std::uint8_t* at, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t GetLittle(const std::uint8_t* at, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}

inline void Put32(std::uint8_t* at, std::uint32_t value) { PutLittle(at, value, 4); }
inline void Put64(std::uint8_t* at, std::uint64_t value) { PutLittle(at, value, 8); }
inline std::uint32_t Get32(const std::uint8_t* at) { return static_cast<std::uint32_t>(GetLittle(at, 4)); }
inline std::uint64_t Get64(const std::uint8_t* at) { return GetLittle(at, 8); }
