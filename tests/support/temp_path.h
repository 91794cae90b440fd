// A path in the system's temporary folder for a file that a test writes and
// reads back; `name` tells the files of a suite apart, the process id those
// of runs at the same time (two builds' suites, or two checkouts').
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#define KORIMBAL_TEST_PID _getpid()
#else
#include <unistd.h>
#define KORIMBAL_TEST_PID getpid()
#endif

namespace korimbal {

inline std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("korimbal-test-" + std::to_string(KORIMBAL_TEST_PID) + "-" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name))
      .string();
}

}  // namespace korimbal
