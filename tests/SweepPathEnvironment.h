// Chooses the way of sweeping for a test program from COORDGAME_SIMD, as the
// programs do. CTest runs the sweep's tests once for each path; on a
// processor that lacks the path they are skipped, saying so, and count as
// not run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "SweepPath.h"

class SweepPathEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string error;
        if (ChooseSweepPathFromEnvironment(error))
            return;
        if (error.find("has no") == std::string::npos)
            FAIL() << error;  // a name that is no path
        GTEST_SKIP() << error;
    }
};

inline ::testing::Environment* const ChosenSweepPath =
    ::testing::AddGlobalTestEnvironment(new SweepPathEnvironment);
