// The ways of sweeping and which one is in use.
//
// Every path gives the same trajectory, bit for bit: the portable path
// decides updates one by one from draws generated a chunk at a time; on
// x86-64, the AVX2 path decides eight at a time and the AVX-512 path
// sixteen. The best path the processor has is used unless the environment
// variable COORDGAME_SIMD names another (avx512, avx2 or portable; unset or
// empty means the best).
#pragma once

#include <string>

enum class SweepPath { Portable, Avx2, Avx512 };

extern SweepPath ActiveSweepPath;

bool SweepPathAvailable(SweepPath path);
SweepPath BestSweepPath();
const char* SweepPathName(SweepPath path);

// Sets ActiveSweepPath from COORDGAME_SIMD; false with `error` set when it
// names no path or one the processor lacks.
bool ChooseSweepPathFromEnvironment(std::string& error);
