// The bytes of a file under tests/fixtures/, for golden-file comparisons.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vellix::testing {

// `relative` is a path below tests/fixtures/ ("mcp/tools_list.json"); a missing file fails the test
// and reads as "".
inline std::string read_fixture(std::string_view relative) {
  std::ifstream in(std::string(VELLIX_FIXTURES_DIR) + "/" + std::string(relative), std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vellix::testing
