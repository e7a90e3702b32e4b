#include "vellix_core/analyze/analyze.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/dispatch.hpp"
#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/analyze/interfaces.hpp"
#include "vellix_core/analyze/querylang_docs.hpp"
#include "vellix_core/analyze/routes.hpp"
#include "vellix_core/analyze/schema_fields.hpp"
#include "vellix_core/analyze/syntax/driver.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"

namespace vellix::analyze {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using graph::model::Visibility;

namespace {

syntax::CrateSet crate_identifiers(const std::vector<cargo::WorkspaceCrate>& crates) {
  syntax::CrateSet out;
  for (const cargo::WorkspaceCrate& c : crates) out.insert(syntax::crate_identifier(c.name));
  return out;
}

}  // namespace

void analyze_rust_sources(const std::string& root, const std::vector<cargo::WorkspaceCrate>& crates,
                          const std::vector<RustSourceFile>& files, WorkspaceAnalysis& out) {
  syntax::CrateSet workspace_crates = crate_identifiers(crates);
  auto input = [&](const RustSourceFile& f) {
    return syntax::RustFileInput{f.path, root, f.crate_name, f.crate_dir, &workspace_crates};
  };
  syntax::SymbolTable symbols;
  for (const RustSourceFile& f : files) syntax::index_rust_file(input(f), symbols);

  for (const RustSourceFile& f : files) {
    Entity file;
    file.id = "file::" + f.relative_path;
    file.kind = EntityKind::File;
    file.file_path = f.relative_path;
    file.line = 1;
    file.visibility = Visibility::Private;
    syntax::FileAnalysis analysis;
    auto bytes = os::read_file(f.path, syntax::kMaxRustFileBytes);
    if (bytes && text::is_valid_utf8(*bytes)) {
      file.end_line = cargo::line_count_at_least_one(*bytes);
      analysis = syntax::analyze_rust_text(input(f), *bytes, symbols);
    }
    std::string file_id = file.id;
    out.entities.push_back(std::move(file));
    for (const Entity& e : analysis.entities) out.relations.push_back({file_id, e.id, RelationKind::FileDefines});
    std::move(analysis.entities.begin(), analysis.entities.end(), std::back_inserter(out.entities));
    std::move(analysis.relations.begin(), analysis.relations.end(), std::back_inserter(out.relations));
  }
}

namespace {

constexpr std::string_view kGlobSignature = "glob-reexport ";

bool reexportable(const Entity& e) {
  if (e.visibility == Visibility::Private) return false;
  switch (e.kind) {
    case EntityKind::Trait:
    case EntityKind::Struct:
    case EntityKind::Enum:
    case EntityKind::Function:
    case EntityKind::TypeAlias:
    case EntityKind::Constant:
    case EntityKind::ReExport: return true;
    default: return false;
  }
}

struct RelationKey {
  std::string from, to;
  RelationKind kind;
  bool operator==(const RelationKey&) const = default;
};
struct RelationKeyHash {
  size_t operator()(const RelationKey& k) const {
    size_t h = std::hash<std::string>{}(k.from);
    h = h * 1000003u ^ std::hash<std::string>{}(k.to);
    return h * 31u + static_cast<size_t>(k.kind);
  }
};

}  // namespace

int expand_glob_reexports(WorkspaceAnalysis& analysis) {
  int iterations = 0;
  while (iterations < kMaxGlobExpansionIterations) {
    ++iterations;
    const size_t snapshot = analysis.entities.size();
    std::unordered_set<std::string> ids;
    // Direct members by parent path: an id P + "::" + tail (tail without "::") is filed under P.
    // With a run of three colons both splits are possible, so both parents get the entry.
    std::unordered_map<std::string_view, std::vector<size_t>> by_parent;
    for (size_t i = 0; i < snapshot; ++i) {
      const Entity& e = analysis.entities[i];
      ids.insert(e.id);
      if (!reexportable(e)) continue;
      std::string_view id = e.id;
      size_t p = id.rfind("::");
      if (p == std::string_view::npos || p + 2 == id.size()) continue;
      by_parent[id.substr(0, p)].push_back(i);
      if (p > 0 && id[p - 1] == ':') by_parent[id.substr(0, p - 1)].push_back(i);
    }
    std::unordered_set<RelationKey, RelationKeyHash> present;
    for (const Relation& r : analysis.relations) present.insert({r.from, r.to, r.kind});

    std::vector<Entity> added;
    std::vector<Relation> added_relations;
    for (size_t g = 0; g < snapshot; ++g) {
      const Entity& glob = analysis.entities[g];
      if (glob.kind != EntityKind::ReExport || !glob.signature || glob.signature->size() <= 13 ||
          glob.signature->compare(0, kGlobSignature.size(), kGlobSignature) != 0)
        continue;
      std::string source = glob.signature->substr(kGlobSignature.size());
      size_t star = glob.id.find("::*::");
      if (star == std::string::npos) continue;
      std::string module = glob.id.substr(0, star);
      auto members = by_parent.find(std::string_view(source));
      if (members == by_parent.end()) continue;
      for (size_t c : members->second) {
        const Entity& member = analysis.entities[c];
        std::string_view tail = std::string_view(member.id).substr(source.size() + 2);
        if (tail.empty() || tail.find("::") != std::string_view::npos) continue;
        std::string new_id = module + "::" + std::string(tail);
        if (new_id == member.id) continue;
        if (ids.insert(new_id).second) {
          Entity e;
          e.id = new_id;
          e.kind = EntityKind::ReExport;
          e.file_path = glob.file_path;
          e.line = glob.line;
          e.end_line = glob.end_line;
          e.visibility = glob.visibility;
          e.spec_ids = glob.spec_ids;
          e.description = "Glob re-export of `" + member.id + "`";
          added.push_back(std::move(e));
        }
        if (present.insert({new_id, member.id, RelationKind::Uses}).second)
          added_relations.push_back({new_id, member.id, RelationKind::Uses});
      }
    }
    if (added.empty() && added_relations.empty()) break;
    std::move(added.begin(), added.end(), std::back_inserter(analysis.entities));
    std::move(added_relations.begin(), added_relations.end(), std::back_inserter(analysis.relations));
  }
  return iterations;
}

std::optional<std::string> dispatch_warning(uint64_t count) {
  if (count < 1 || count > 89) return std::nullopt;
  return "warning: dispatch analyzer found only " + std::to_string(count) +
         " Statement arms (expected >=90); something in executor/mod.rs may have moved.";
}

void apply_dispatch_analysis(DispatchAnalysis dispatch, WorkspaceAnalysis& analysis,
                             const warnings::WarningSink& warn) {
  if (auto line = dispatch_warning(dispatch.statement_arm_count)) warnings::emit(warn, *line);
  if (!dispatch.read_fields_by_function.empty())
    for (Entity& e : analysis.entities)
      if (auto it = dispatch.read_fields_by_function.find(e.id); it != dispatch.read_fields_by_function.end())
        e.read_fields = it->second;  // replaced, not merged
  std::move(dispatch.relations.begin(), dispatch.relations.end(), std::back_inserter(analysis.relations));
}

namespace {

// The analyzers after the Rust sources, in their fixed order. Each position is a named step.
// SCAFFOLDING: the feature analyzer is not written yet; its step adds nothing until it lands and
// replaces `append_nothing` here.
struct LaterStep {
  std::string_view name;
  void (*run)(const std::string& root, WorkspaceAnalysis& analysis);
};

void append_nothing(const std::string&, WorkspaceAnalysis&) {}

template <typename Result>
void append(Result&& result, WorkspaceAnalysis& analysis) {
  std::move(result.entities.begin(), result.entities.end(), std::back_inserter(analysis.entities));
  std::move(result.relations.begin(), result.relations.end(), std::back_inserter(analysis.relations));
}

void run_routes(const std::string& root, WorkspaceAnalysis& analysis) {
  append(routes::analyze_routes(root), analysis);
}

void run_adapters(const std::string& root, WorkspaceAnalysis& analysis) {
  append(adapters::run_workspace_adapters(root, analysis.entities), analysis);
}

void run_interfaces(const std::string& root, WorkspaceAnalysis& analysis) {
  append(interfaces::analyze_interfaces(root, analysis.entities), analysis);
}

void run_design_docs(const std::string& root, WorkspaceAnalysis& analysis) {
  append(docs::analyze_design_docs(root), analysis);
}

void run_clause_docs(const std::string& root, WorkspaceAnalysis& analysis) {
  append(querylang_docs::analyze_clause_docs(root, analysis.entities), analysis);
}

void run_schema_fields(const std::string& root, WorkspaceAnalysis& analysis) {
  append(schema_fields::analyze_schema_fields(root), analysis);
}

void run_doc_references(const std::string& root, WorkspaceAnalysis& analysis) {
  auto relations = docs::analyze_doc_references(root, analysis.entities);
  std::move(relations.begin(), relations.end(), std::back_inserter(analysis.relations));
}

void run_dispatch(const std::string& root, WorkspaceAnalysis& analysis) {
  apply_dispatch_analysis(dispatch::analyze_dispatch(root, analysis.entities), analysis, warnings::standard_error());
}

constexpr LaterStep kLaterSteps[] = {
    {"routes", run_routes},         {"design_docs", run_design_docs},       {"adapters", run_adapters},
    {"interfaces", run_interfaces}, {"querylang_docs", run_clause_docs},    {"schema_fields", run_schema_fields},
    {"features", append_nothing},  // analyze::features::analyze_features (root, entities)
    {"dispatch", run_dispatch},     {"doc_references", run_doc_references},
};

}  // namespace

WorkspaceAnalysis analyze_workspace(const std::string& root) {
  WorkspaceAnalysis out;
  workspace_ignore::WorkspaceIgnore ignore = cargo::load_ignore_quietly(root);

  cargo::CargoAnalysis cargo_result = cargo::analyze_cargo_workspace(root, ignore);
  out.entities = std::move(cargo_result.entities);
  out.relations = std::move(cargo_result.relations);

  std::vector<cargo::WorkspaceCrate> crates = cargo::discover_workspace_crates(root, ignore);
  std::vector<RustSourceFile> files = collect_rust_source_files(root, crates, ignore);
  analyze_rust_sources(root, crates, files, out);

  expand_glob_reexports(out);

  for (const LaterStep& step : kLaterSteps) step.run(root, out);
  return out;
}

}  // namespace vellix::analyze
