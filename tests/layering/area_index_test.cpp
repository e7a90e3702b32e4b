// The core's area index (src/vellix_core/README.md) against the headers that exist.
//
// Every header under src/vellix_core/ must be named in the index by its path relative to
// src/vellix_core/, and every header path the index names must exist, so the index can neither
// miss a new module nor keep pointing at one that was moved or removed. A named path may also be
// written from the repository root ("src/vellix_core/graph/graph.hpp", "src/base/os/fs.hpp").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "layering/core_areas.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = VELLIX_SOURCE_DIR;
const fs::path kCore = kSourceRoot / "src" / "vellix_core";

bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '/';
}

// Every word of `text` that ends in ".hpp", with its leading "./" removed: the longest run of path
// characters before each ".hpp" that is not followed by a letter, digit, '_', '-' or '/' (a full
// stop may end the sentence).
std::vector<std::string> named_headers(std::string_view text) {
  std::vector<std::string> out;
  const std::string_view ext = ".hpp";
  for (size_t at = text.find(ext); at != std::string_view::npos; at = text.find(ext, at + 1)) {
    const size_t end = at + ext.size();
    if (end < text.size() && is_path_char(text[end]) && text[end] != '.') continue;
    size_t begin = at;
    while (begin > 0 && is_path_char(text[begin - 1])) --begin;
    std::string name(text.substr(begin, end - begin));
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    if (name.size() > ext.size() && name[name.size() - ext.size() - 1] != '/') out.push_back(name);
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The headers of the core library, relative to src/vellix_core/, sorted.
std::set<std::string> core_headers() {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(kCore)) {
    if (entry.is_regular_file() && entry.path().extension() == ".hpp") {
      out.insert(fs::relative(entry.path(), kCore).generic_string());
    }
  }
  return out;
}

// A name in the index relative to the repository root when it starts there ("src/base/os/fs.hpp"),
// relative to src/vellix_core/ otherwise.
bool is_from_root(const std::string& name) {
  for (const char* top : {"src/", "tests/", "apps/", "bench/"}) {
    if (name.rfind(top, 0) == 0) return true;
  }
  return false;
}

fs::path file_of(const std::string& name) { return is_from_root(name) ? kSourceRoot / name : kCore / name; }

// The core header a name stands for, relative to src/vellix_core/, or "" for a header elsewhere.
std::string core_header_of(const std::string& name) {
  const std::string prefix = "src/vellix_core/";
  if (name.rfind(prefix, 0) == 0) return name.substr(prefix.size());
  return is_from_root(name) ? "" : name;
}

TEST(AreaIndex, NamedHeadersAreTheWordsThatEndInHpp) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"- `graph/graph.hpp` — the graph", {"graph/graph.hpp"}},
      {"(`vxb.hpp`), vxb_artifacts.hpp; and ./snapshots.hpp.", {"vxb.hpp", "vxb_artifacts.hpp", "snapshots.hpp"}},
      {"`analyze/syntax/tree.hpp`,`analyze/syntax/tokens.hpp`",
       {"analyze/syntax/tree.hpp", "analyze/syntax/tokens.hpp"}},
      {"src/base/os/fs.hpp and doc_tree/cache.hpp", {"src/base/os/fs.hpp", "doc_tree/cache.hpp"}},
      // Not header names: another extension that starts with .hpp, a bare extension, a folder.
      {"notes.hppx, the .hpp files, every `analyze/` header", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(named_headers(c.text), c.names) << c.text;
}

TEST(AreaIndex, NamesEveryHeaderOfTheCore) {
  const fs::path readme = kCore / "README.md";
  ASSERT_TRUE(fs::exists(readme)) << readme;
  std::set<std::string> named;
  for (const std::string& name : named_headers(read_file(readme))) named.insert(core_header_of(name));
  for (const std::string& header : core_headers()) {
    EXPECT_TRUE(named.count(header)) << "src/vellix_core/README.md does not name " << header;
  }
}

TEST(AreaIndex, NamesNoHeaderThatIsGone) {
  const fs::path readme = kCore / "README.md";
  ASSERT_TRUE(fs::exists(readme)) << readme;
  for (const std::string& name : named_headers(read_file(readme))) {
    EXPECT_TRUE(fs::is_regular_file(file_of(name)))
        << "src/vellix_core/README.md names " << name << ", which does not exist";
  }
}

// The line "Order of areas: `a` → `b` → ..." of the index, as the list of its backticked names.
std::vector<std::string> stated_area_order(std::string_view text) {
  const std::string_view label = "\nOrder of areas: ";
  const size_t at = text.find(label);
  if (at == std::string_view::npos) return {};
  const size_t begin = at + label.size();
  const std::string_view line = text.substr(begin, text.find('\n', begin) - begin);
  std::vector<std::string> out;
  for (size_t open = line.find('`'); open != std::string_view::npos; open = line.find('`', open + 1)) {
    const size_t close = line.find('`', open + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(line.substr(open + 1, close - open - 1));
    open = close;
  }
  return out;
}

TEST(AreaIndex, StatesTheOrderOfAreasTheLayeringTestHolds) {
  EXPECT_EQ(stated_area_order("x\nOrder of areas: `a` → `b_c` → `d`\nmore `e`"),
            (std::vector<std::string>{"a", "b_c", "d"}));
  EXPECT_TRUE(stated_area_order("no such line").empty());
  const std::vector<std::string> expected(layering::kCoreAreas.begin(), layering::kCoreAreas.end());
  EXPECT_EQ(stated_area_order(read_file(kCore / "README.md")), expected);
}

}  // namespace
