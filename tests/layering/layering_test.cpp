// The layers of the source tree, checked on the sources themselves.
//
// src/base -> src/fulltext -> src/doc_tree -> src/vellix_core -> src/vellix_mcp_core: a library may
// include only the libraries it links (doc_tree and fulltext both sit on base alone), and the tests
// of a library only what that library may include, plus tests/support (which is base-only itself).
// Inside the tree, modules (a header with its .cpp files) must not include each other in a cycle,
// except the few pairs listed below, which are one design unit split over two files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = VELLIX_SOURCE_DIR;

// What each layer may include, by the first component of the include path ("base/json/value.hpp").
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"base", {"base"}},
    {"fulltext", {"base", "fulltext"}},
    {"doc_tree", {"base", "doc_tree"}},
    {"vellix_core", {"base", "fulltext", "doc_tree", "vellix_core"}},
    {"vellix_mcp_core", {"base", "fulltext", "doc_tree", "vellix_core", "vellix_mcp_core"}},
};

// Module cycles that are one unit: the store's writer and its snapshot list call each other; the
// JSON value tree, its writers and its CBOR codec are written against each other; and a call
// target is resolved against the symbol table, which is keyed by the module paths that resolution
// computes.
const std::vector<std::set<std::string>> kAllowedCycles = {
    {"vellix_core/platform/writer", "vellix_core/snapshots"},
    {"base/cbor", "base/json/value", "base/json/read", "base/json/write", "base/json/document",
     "base/json/tree_writers"},
    {"vellix_core/analyze/syntax/resolve", "vellix_core/analyze/syntax/symbols"},
    // registry_io stores the records of every registry; each registry loads and saves through it.
    // The ADR summaries come from the managed registry when it exists, and the registry's verbs
    // seed it from those same documents. The doc-symbols check runs the documentation lint, which
    // reads the doc-symbols allowlist.
    {"vellix_core/adr", "vellix_core/doc_lint", "vellix_core/doc_symbols", "vellix_core/findings_baseline",
     "vellix_core/manage/adr", "vellix_core/manage/invariants", "vellix_core/manage/landmines",
     "vellix_core/manage/layers", "vellix_core/manage/registry_io"},
    // The loop hands each tools/call to the router, creates the scoped context store and releases
    // the session pin when it ends; the router, the session and the scoped contexts take the
    // loop's ServerState and answer with its envelopes.
    {"vellix_mcp_core/mcp/protocol", "vellix_mcp_core/mcp/scoped_context", "vellix_mcp_core/mcp/session",
     "vellix_mcp_core/mcp/tools/tools"},
};

struct Source {
  fs::path path;                      // relative to the repository root
  std::vector<std::string> includes;  // quoted includes, as written
};

std::vector<std::string> quoted_includes(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    size_t open = line.find('"', i + 7);
    if (open == std::string::npos) continue;
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    out.push_back(line.substr(open + 1, close - open - 1));
  }
  return out;
}

std::vector<Source> sources_under(const fs::path& dir) {
  std::vector<Source> out;
  if (!fs::exists(kRoot / dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".hpp" && ext != ".cpp" && ext != ".h") continue;
    out.push_back({fs::relative(entry.path(), kRoot), quoted_includes(entry.path())});
  }
  std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
  return out;
}

std::string first_component(const std::string& path) { return path.substr(0, path.find('/')); }

// The layer an include names, or "" for an include relative to the including file.
std::string layer_of_include(const std::string& include) {
  const std::string first = first_component(include);
  return kMayInclude.count(first) && fs::exists(kRoot / "src" / include) ? first : "";
}

std::vector<std::string> upward_includes(const std::vector<Source>& sources, const std::set<std::string>& allowed,
                                         bool tests) {
  std::vector<std::string> bad;
  for (const Source& s : sources) {
    for (const std::string& inc : s.includes) {
      std::string layer = layer_of_include(inc);
      if (tests && layer.empty()) {
        // A test helper: shared helpers must be base-only, which their own check below covers.
        continue;
      }
      if (!layer.empty() && !allowed.count(layer)) bad.push_back(s.path.string() + " includes " + inc);
    }
  }
  return bad;
}

TEST(Layering, NoLibraryIncludesALayerAboveIt) {
  std::vector<std::string> bad;
  for (const auto& [layer, allowed] : kMayInclude) {
    auto found = upward_includes(sources_under(fs::path("src") / layer), allowed, false);
    bad.insert(bad.end(), found.begin(), found.end());
  }
  for (const std::string& b : bad) ADD_FAILURE() << b;
}

TEST(Layering, TestsIncludeOnlyWhatTheirLibraryMay) {
  std::vector<std::string> bad;
  const std::map<std::string, std::string> test_dirs = {
      {"tests/base", "base"},
      {"tests/support", "base"},
      {"tests/fulltext", "fulltext"},
      {"tests/doc_tree", "doc_tree"},
      {"tests/vellix_core", "vellix_core"},
      {"tests/e2e", "vellix_core"},
      {"tests/vellix_mcp_core", "vellix_mcp_core"},
  };
  for (const auto& [dir, layer] : test_dirs) {
    auto found = upward_includes(sources_under(dir), kMayInclude.at(layer), true);
    bad.insert(bad.end(), found.begin(), found.end());
  }
  // A test of a lower layer must not reach into the helpers of a higher one either.
  for (const auto& [dir, layer] : test_dirs) {
    for (const Source& s : sources_under(dir)) {
      for (const std::string& inc : s.includes) {
        if (!layer_of_include(inc).empty()) continue;
        const fs::path helper =
            fs::exists(kRoot / "tests" / inc) ? fs::path("tests") / inc : s.path.parent_path() / inc;
        const std::string helper_dir = helper.lexically_normal().string();
        for (const auto& [other_dir, other_layer] : test_dirs) {
          if (helper_dir.rfind(other_dir + "/", 0) == 0 && !kMayInclude.at(layer).count(other_layer)) {
            bad.push_back(s.path.string() + " includes the helper " + helper_dir);
          }
        }
      }
    }
  }
  for (const std::string& b : bad) ADD_FAILURE() << b;
}

// The module of a source file, as a path below src/ without extension: a header with the .cpp
// of the same name, and the further .cpp files of a module, which include its header first and
// carry its name in theirs (interfaces_rust.cpp and design_docs.cpp of interfaces.hpp and docs.hpp).
// Any other .cpp (a registration point, say) is a module of its own.
std::string module_of(const Source& s) {
  fs::path rel = s.path.lexically_relative("src");
  const std::string stem = rel.stem().string();
  if (s.path.extension() == ".cpp" && !s.includes.empty() &&
      !fs::exists(kRoot / s.path.parent_path() / (stem + ".hpp"))) {
    fs::path own = s.includes.front();
    const std::string own_stem = own.stem().string();
    const bool named_after = stem.rfind(own_stem + "_", 0) == 0 ||
                             (stem.size() > own_stem.size() &&
                              stem.compare(stem.size() - own_stem.size() - 1, std::string::npos, "_" + own_stem) == 0);
    if (own.extension() == ".hpp" && own.parent_path() == rel.parent_path() && named_after) {
      return own.replace_extension().string();
    }
  }
  return rel.replace_extension().string();
}

TEST(Layering, ModulesIncludeEachOtherWithoutCycles) {
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& [layer, allowed] : kMayInclude) {
    for (const Source& s : sources_under(fs::path("src") / layer)) {
      const std::string from = module_of(s);
      edges[from];
      for (const std::string& inc : s.includes) {
        if (layer_of_include(inc).empty()) continue;
        const std::string to = fs::path(inc).replace_extension().string();
        if (to != from) edges[from].insert(to);
      }
    }
  }
  // Tarjan's strongly connected components.
  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> on_stack;
  std::vector<std::set<std::string>> cycles;
  int counter = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack.insert(v);
    for (const std::string& w : edges[v]) {
      if (!index.count(w)) {
        visit(w);
        low[v] = std::min(low[v], low[w]);
      } else if (on_stack.count(w)) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] == index[v]) {
      std::set<std::string> component;
      std::string w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack.erase(w);
        component.insert(w);
      } while (w != v);
      if (component.size() > 1) cycles.push_back(component);
    }
  };
  std::vector<std::string> modules;
  for (const auto& [m, _] : edges) modules.push_back(m);
  for (const std::string& m : modules)
    if (!index.count(m)) visit(m);
  for (const auto& cycle : cycles) {
    const bool allowed = std::any_of(kAllowedCycles.begin(), kAllowedCycles.end(), [&](const auto& group) {
      return std::includes(group.begin(), group.end(), cycle.begin(), cycle.end());
    });
    if (allowed) continue;
    std::ostringstream names;
    for (const std::string& m : cycle) names << " " << m;
    ADD_FAILURE() << "modules include each other in a cycle:" << names.str();
  }
}

}  // namespace
