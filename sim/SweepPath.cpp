/*
 * Picks the sweep path the process uses: each path is checked against the running processor with
 * the compiler's CPU-feature builtin, the widest one present is chosen at static initialisation,
 * and the environment variable can override it by name. The names SweepPathName gives are also the
 * names the variable is matched against.
 */
#include "SweepPath.h"

#include <cstdlib>
#include <cstring>

bool SweepPathAvailable(SweepPath path)
{
    switch (path) {
    case SweepPath::Portable:
        return true;
#if defined(__x86_64__)
    case SweepPath::Avx2:
        return __builtin_cpu_supports("avx2");
    case SweepPath::Avx512:
        return __builtin_cpu_supports("avx512f");
#else
    case SweepPath::Avx2:
    case SweepPath::Avx512:
        return false;
#endif
    }
    // Reached only for a value outside the enum's three members, which counts as unavailable.
    return false;
}

SweepPath BestSweepPath()
{
    for (const SweepPath path : {SweepPath::Avx512, SweepPath::Avx2})
        if (SweepPathAvailable(path))
            return path;
    return SweepPath::Portable;
}

// Set before main runs, and read as the default path of each SweepSettings made afterwards;
// ChooseSweepPathFromEnvironment may replace it.
SweepPath ActiveSweepPath = BestSweepPath();

const char* SweepPathName(SweepPath path)
{
    switch (path) {
    case SweepPath::Avx512:
        return "avx512";
    case SweepPath::Avx2:
        return "avx2";
    case SweepPath::Portable:
        break;
    }
    return "portable";
}

bool ChooseSweepPathFromEnvironment(std::string& error)
{
    const char* wanted = std::getenv("COORDGAME_SIMD");
    if (wanted == nullptr || *wanted == '\0') {
        // Unset and empty both restore the best path, even after an earlier call chose another.
        ActiveSweepPath = BestSweepPath();
        return true;
    }
    for (const SweepPath path : {SweepPath::Avx512, SweepPath::Avx2, SweepPath::Portable}) {
        if (std::strcmp(wanted, SweepPathName(path)) != 0)
            continue;
        // A known name the processor lacks fails and leaves ActiveSweepPath unchanged.
        if (!SweepPathAvailable(path)) {
            error = std::string("COORDGAME_SIMD=") + wanted + ": this processor has no " + wanted;
            return false;
        }
        ActiveSweepPath = path;
        return true;
    }
    error = "COORDGAME_SIMD must be avx512, avx2 or portable";
    return false;
}
