#include <gtest/gtest.h>
TEST(Dynamics, Placeholder) { SUCCEED(); }
