// A path in the system's temporary folder for a file that a test writes and
// reads back; `name` tells the files of a suite apart.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace korimbal {

inline std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("korimbal-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + name))
      .string();
}

}  // namespace korimbal
