/*
 * Pins the number GetDllVer returns, so changing it fails here.
 */
#include <gtest/gtest.h>

#include "korimbal.h"

TEST(GetDllVer, ReportsTheDateCodeVersion) { EXPECT_EQ(GetDllVer(), 2012031800); }
