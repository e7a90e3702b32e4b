// The layers of the source tree, checked on the sources themselves.
//
// src/base -> src/fulltext -> src/doc_tree -> src/vellix_core -> src/vellix_mcp_core: a library may
// include only the libraries it links (doc_tree and fulltext both sit on base alone), and the tests
// of a library only what that library may include, plus tests/support (which is base-only itself).
// Inside the tree, modules (a header with its .cpp files) must not include each other in a cycle,
// except the few groups listed below, each one design unit inside one area. Inside the core, a folder
// directly below src/vellix_core/ is an area, and the areas stand in one order (core_areas.hpp):
// a file includes only headers of its own area or of an area before it.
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

#include "layering/core_areas.hpp"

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

// Module cycles that are one unit, each inside one area: the store's writer and its snapshot list
// call each other; the JSON value tree, its writers and its CBOR codec are written against each
// other; and a call target is resolved against the symbol table, which is keyed by the module paths
// that resolution computes.
const std::vector<std::set<std::string>> kAllowedCycles = {
    {"vellix_core/store/writer", "vellix_core/store/snapshots"},
    {"base/cbor", "base/json/value", "base/json/read", "base/json/write", "base/json/document",
     "base/json/tree_writers"},
    {"vellix_core/analyze/syntax/resolve", "vellix_core/analyze/syntax/symbols"},
    // registry_io stores the records of the registries; each registry loads and saves through it.
    // The ADR summaries come from the managed registry when it exists, and the registry's verbs
    // seed it from those same documents. The doc-symbols check runs the documentation lint, which
    // reads the doc-symbols allowlist. The invariant declarations come from the managed registry
    // when it exists, and the registry's import and check read the declarations and call sites.
    {"vellix_core/registries/adr", "vellix_core/registries/doc_lint", "vellix_core/registries/doc_symbols",
     "vellix_core/registries/findings_baseline", "vellix_core/registries/invariants",
     "vellix_core/registries/manage/adr", "vellix_core/registries/manage/invariants",
     "vellix_core/registries/manage/landmines", "vellix_core/registries/manage/registry_io"},
    // The layer policy: the check holds the graph against the layer registry, and the registry's
    // own check reports what that check finds.
    {"vellix_core/checks/layers", "vellix_core/checks/manage/layers"},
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

// The module of a source file, as a path below src/ without extension, by the naming rule: a header
// is its own module; a .cpp belongs to the header of its own name beside it, or else to the header
// beside it whose name its own name extends by "_<part>" (layers_verbs.cpp to layers.hpp), the
// longest such; any other .cpp (a registration point, say) is a module of its own. `headers` holds
// the headers of the tree as paths below src/.
std::string module_of(const fs::path& rel, const std::set<std::string>& headers) {
  const fs::path dir = rel.parent_path();
  std::string stem = rel.stem().string();
  if (rel.extension() == ".cpp") {
    for (std::string name = stem;;) {
      if (headers.count((dir / (name + ".hpp")).generic_string())) {
        stem = name;
        break;
      }
      const size_t cut = name.rfind('_');
      if (cut == std::string::npos || cut == 0) break;
      name.resize(cut);
    }
  }
  return (dir / stem).generic_string();
}

std::set<std::string> headers_under_src() {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
    if (entry.is_regular_file() && entry.path().extension() == ".hpp")
      out.insert(fs::relative(entry.path(), kRoot / "src").generic_string());
  }
  return out;
}

TEST(Layering, ModuleOfFollowsTheNamingRule) {
  const std::set<std::string> headers = {
      "vellix_core/checks/manage/layers.hpp", "vellix_core/registries/manage/registry_io.hpp",
      "vellix_core/analyze/docs.hpp",         "vellix_core/analyze/features.hpp",
      "vellix_core/search/llm.hpp",           "vellix_core/search/search.hpp",
      "vellix_core/search/records.hpp",       "vellix_core/store/writer.hpp",
      "vellix_core/store/writer_records.hpp"};
  struct Case {
    std::string file;
    std::string module;
  };
  const std::vector<Case> cases = {
      // A further file of a module, whatever it includes first (after include sorting that is
      // mostly a base header).
      {"vellix_core/checks/manage/layers_verbs.cpp", "vellix_core/checks/manage/layers"},
      {"vellix_core/analyze/docs_design.cpp", "vellix_core/analyze/docs"},
      {"vellix_core/search/llm_context_pack.cpp", "vellix_core/search/llm"},
      {"vellix_core/analyze/features_toml.cpp", "vellix_core/analyze/features"},
      // The longest header a name extends: writer_records.cpp is the second header's, not writer's.
      {"vellix_core/store/writer_records.cpp", "vellix_core/store/writer_records"},
      {"vellix_core/store/writer_staging.cpp", "vellix_core/store/writer"},
      // A header and its own .cpp.
      {"vellix_core/search/records.cpp", "vellix_core/search/records"},
      {"vellix_core/search/records.hpp", "vellix_core/search/records"},
      // Only a header beside the file counts, and only at a whole "_" part.
      {"vellix_core/search/llmish.cpp", "vellix_core/search/llmish"},
      {"vellix_core/checks/layers_verbs.cpp", "vellix_core/checks/layers_verbs"},
      {"vellix_core/analyze/adapters/registry.cpp", "vellix_core/analyze/adapters/registry"},
  };
  for (const Case& c : cases) EXPECT_EQ(module_of(c.file, headers), c.module) << c.file;
}

// ---- The areas of the core ----

const fs::path kCoreDir = fs::path("src") / "vellix_core";

// The position of an area in the order, or -1 for a name that is no area.
int area_rank(std::string_view area) {
  for (size_t i = 0; i < layering::kCoreAreas.size(); ++i)
    if (layering::kCoreAreas[i] == area) return static_cast<int>(i);
  return -1;
}

// The area of a path below src/vellix_core/ ("graph/model.hpp" -> "graph"), "" for a top-level file.
std::string area_of(const fs::path& rel_to_core) {
  auto it = rel_to_core.begin();
  if (it == rel_to_core.end() || std::next(it) == rel_to_core.end()) return "";
  return it->string();
}

// The includes of core sources that point into a later area than their file's, or into no area:
// "<file> includes <header>" for each. `sources` are core files with paths below src/vellix_core/.
std::vector<std::string> includes_against_area_order(const std::vector<Source>& sources) {
  std::vector<std::string> bad;
  const std::string prefix = "vellix_core/";
  for (const Source& s : sources) {
    const std::string from = area_of(s.path);
    for (const std::string& inc : s.includes) {
      if (inc.rfind(prefix, 0) != 0) continue;
      const std::string to = area_of(inc.substr(prefix.size()));
      const int from_rank = area_rank(from), to_rank = area_rank(to);
      if (from_rank < 0 || to_rank < 0 || to_rank > from_rank)
        bad.push_back(s.path.generic_string() + " (" + (from.empty() ? "no area" : from) + ") includes " + inc);
    }
  }
  return bad;
}

TEST(Layering, AreaOrderRefusesAnIncludeOfALaterArea) {
  struct Case {
    Source source;
    std::vector<std::string> bad;
  };
  const std::vector<Case> cases = {
      // Own area, an earlier area, another library: fine.
      {{"store/writer.cpp", {"vellix_core/store/writer.hpp", "vellix_core/graph/graph.hpp", "base/os/fs.hpp"}}, {}},
      {{"commands/stats.cpp", {"vellix_core/cli/cli.hpp", "vellix_core/artifacts/vxb.hpp"}}, {}},
      // One area up.
      {{"graph/impact.cpp", {"vellix_core/search/llm.hpp"}},
       {"graph/impact.cpp (graph) includes vellix_core/search/llm.hpp"}},
      {{"artifacts/vxb.hpp", {"vellix_core/graph/model.hpp"}},
       {"artifacts/vxb.hpp (artifacts) includes vellix_core/graph/model.hpp"}},
      // A loose file at the top, and a folder that is no area.
      {{"llm.cpp", {"vellix_core/graph/graph.hpp"}}, {"llm.cpp (no area) includes vellix_core/graph/graph.hpp"}},
      {{"platform/writer.cpp", {"vellix_core/graph/graph.hpp"}},
       {"platform/writer.cpp (platform) includes vellix_core/graph/graph.hpp"}},
      {{"graph/diff.cpp", {"vellix_core/platform/writer.hpp"}},
       {"graph/diff.cpp (graph) includes vellix_core/platform/writer.hpp"}},
  };
  for (const Case& c : cases) EXPECT_EQ(includes_against_area_order({c.source}), c.bad) << c.source.path;
}

TEST(Layering, CoreIncludesFollowTheAreaOrder) {
  std::vector<Source> sources = sources_under(kCoreDir);
  for (Source& s : sources) s.path = s.path.lexically_relative(kCoreDir);
  for (const std::string& b : includes_against_area_order(sources)) ADD_FAILURE() << b;
}

// The entries of a folder that are neither an area nor one of `also`.
std::vector<std::string> entries_that_are_no_area(const fs::path& dir, const std::set<std::string>& also) {
  std::vector<std::string> bad;
  for (const auto& entry : fs::directory_iterator(kRoot / dir)) {
    const std::string name = entry.path().filename().string();
    if (also.count(name)) continue;
    if (!entry.is_directory() || area_rank(name) < 0) bad.push_back((dir / name).generic_string());
  }
  std::sort(bad.begin(), bad.end());
  return bad;
}

TEST(Layering, CoreTopLevelHoldsOnlyTheAreas) {
  for (const std::string& b : entries_that_are_no_area(kCoreDir, {"README.md"}))
    ADD_FAILURE() << b << " is neither README.md nor one of the core's areas (tests/layering/core_areas.hpp)";
  // The core's tests mirror its areas.
  for (const std::string& b : entries_that_are_no_area(fs::path("tests") / "vellix_core", {}))
    ADD_FAILURE() << b << " is not one of the core's areas";
}

TEST(Layering, ModulesIncludeEachOtherWithoutCycles) {
  std::map<std::string, std::set<std::string>> edges;
  const std::set<std::string> headers = headers_under_src();
  for (const auto& [layer, allowed] : kMayInclude) {
    for (const Source& s : sources_under(fs::path("src") / layer)) {
      const std::string from = module_of(s.path.lexically_relative("src"), headers);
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
