// The JSON parsing suite: every y_ file is accepted, every n_ file rejected, and the i_ files
// are read either way without crashing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

namespace vellix::json {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(JsonConformance, ParsingSuite) {
  std::filesystem::path dir = std::filesystem::path(VELLIX_SHARED_DIR) / "conformance/json-test-suite/test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::string> wrong;
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    ++seen;
    std::string text = slurp(entry.path());
    auto r = parse(text);
    if (name[0] == 'y' && !r.ok()) wrong.push_back(name + " rejected: " + r.error().to_string());
    if (name[0] == 'n' && r.ok()) wrong.push_back(name + " accepted");
    // whatever was accepted writes out and reads back to the same tree
    if (r.ok()) {
      auto again = parse(to_compact(*r));
      if (!again.ok() || !(to_compact(*again) == to_compact(*r))) wrong.push_back(name + " does not round-trip");
    }
    // the pull side agrees with the tree side
    Reader skipper(text);
    bool skipped = skipper.skip_value().ok() && skipper.finish().ok();
    if (skipped != r.ok()) wrong.push_back(name + " skip and parse disagree");
  }
  EXPECT_GT(seen, 0u);
  std::sort(wrong.begin(), wrong.end());
  for (const auto& w : wrong) ADD_FAILURE() << w;
}

}  // namespace
}  // namespace vellix::json
