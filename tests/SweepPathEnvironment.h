// Tests of one way of sweeping: the path is chosen from COORDGAME_SIMD, as
// the programs choose it. CTest runs these tests once for each path; where
// the processor lacks the path, each test is skipped, saying so, and counts
// as not run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "SweepPath.h"

class PathTest : public ::testing::Test {
protected:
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
