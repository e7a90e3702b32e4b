// graph::impact: change impact. Given changed files, what they reach in the graph (the union of
// their blast radii), which public contracts they touch, which tests should run and why, and a
// structural quality summary: the body of the preflight report. Also the affected-test entries
// that turn the test ids a change reaches into `AffectedTest` records, each saying how to run the
// test and why it was picked.
//
// Everything here reads the graph only, prints nothing and never fails; several calls may share
// one graph.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/preflight_report.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_core/graph/reports.hpp"

namespace vellix::graph::impact {

// A path in its written form, exactly the bytes query::write_impact_path_json gives it.
json::Value impact_path_value(const query::ImpactPath& path);

// "cargo test --workspace -- " and the test's name: the id's text after its last "::" (the whole
// id without "::"). A name holding anything outside [A-Za-z0-9_:./-] is single-quoted for a POSIX
// shell, so a hostile test name cannot turn a copied command into something else.
std::string test_command_for_id(std::string_view test_id);

// The first `max_count` ids of `selected`, in its order, as entries. The
// rationale of each is `test_rationale(graph, id, path)` -> reports::TestRationale, where `path`
// points at the impact path recorded in `paths` under exactly that id, or is nullptr when none is.
template <typename IdSet, typename PathMap, typename RationaleFn>
std::vector<reports::AffectedTest> affected_test_entries(const EntityGraph& graph, const IdSet& selected,
                                                         const PathMap& paths, std::size_t max_count,
                                                         RationaleFn&& test_rationale) {
  using Path = typename PathMap::mapped_type;
  std::vector<reports::AffectedTest> out;
  out.reserve(std::min<std::size_t>(max_count, selected.size()));
  for (const std::string& id : selected) {
    if (out.size() >= max_count) break;
    const auto found = paths.find(id);
    const Path* path = found == paths.end() ? nullptr : &found->second;
    out.push_back(reports::AffectedTest{id, test_command_for_id(id), test_rationale(graph, id, path)});
  }
  return out;
}

// The impact path by which a change reaches each entity, by entity id.
using ImpactPathLookup = std::unordered_map<std::string, query::ImpactPath>;

// Api endpoints, frontend surfaces, configuration keys, CLI commands, environment variables and
// schema fields: the entities an outside caller sees whatever their visibility.
bool is_surface_kind(EntityKind kind);
// A surface entity, or a public (not crate-public) code item: trait, struct, enum, variant,
// function, type alias, constant, re-export or trait impl.
bool is_contract_entity(const Entity& entity);

// The combined command for the tests in order: "cargo test --workspace -- " and each test's name,
// quoted as test_command_for_id quotes it, separated by single spaces; repeats are kept.
std::string combined_test_command(const std::vector<std::string>& test_ids);

// Why one test was selected: through the path the change reaches it by (surface contract, direct
// test edge or a longer impact path), or, without a path, a crate or documentation fallback.
reports::TestRationale test_rationale(const EntityGraph& graph, std::string_view test_id,
                                      const query::ImpactPath* path);

// One entry for each of the first `limit` ids of `test_ids`, in their order, explained by the
// path the lookup holds for the id, if any.
std::vector<reports::AffectedTest> build_affected_tests(const EntityGraph& graph,
                                                        const std::vector<std::string>& test_ids,
                                                        const ImpactPathLookup& lookup, std::size_t limit);

// The tests a change selects, nearest first: those defined in a changed file (distance 0, a path
// without steps), those of a test module a changed file declares out of line (distance 1, the
// declaration the one step), then those the changed entities reach, each at its shortest distance.
struct TestSelection {
  std::vector<std::string> ids;  // by distance, then id in byte order
  ImpactPathLookup paths;        // the path of every id
};

// Collects a selection over one or more changed files. A test found twice keeps the shorter
// path; of two equally short ones, the first found.
class TestSelector {
 public:
  // The TestFunction entities among a changed file's own entities, and the tests of the test
  // modules its modules declare out of line (see add_test_modules).
  void add_defined(const EntityGraph& graph, std::span<const NodeIndex> file_entities);
  void add_defined(const Entity& entity);
  // The tests of each module that `module` holds in another file and that is test code: it holds
  // a test itself and no item visible outside it (Trait impls and modules aside). Its tests are
  // those of its own file, in modules it holds in line too; a crate root's other modules, API
  // modules that also hold tests, add none.
  void add_test_modules(const EntityGraph& graph, NodeIndex module);
  // The tests a blast radius of changed entities reached.
  void add_reached(const query::BlastRadiusReport& report);
  TestSelection take();

 private:
  void offer(const query::ImpactPath& path);
  ImpactPathLookup paths_;
};

// Per path, the nodes whose file_path equals it byte for byte, in node order: one walk over the
// entities for all paths together. A path given twice gets its list twice.
std::vector<std::vector<NodeIndex>> entities_of_files(const EntityGraph& graph, const std::vector<std::string>& paths);

// "`{path}` is not a file of the graph (paths are workspace-relative, with `/`)": the note a
// command's text adds for a changed path that no entity has, so that an empty answer is not
// taken for a change without impact.
std::string unknown_file_note(std::string_view path);
// The notes for the given paths that no entity has, each path once, in the given order.
std::vector<std::string> unknown_file_notes(const EntityGraph& graph, const std::vector<std::string>& paths);

// The change-impact body of a preflight report for the changed paths, in the given order (a path
// given twice counts twice; paths are compared as text, never normalised or opened). Every list
// is capped at max(limit, 1) and keeps its full total. The members that preflight adds later
// (staleness, gate status, public surfaces, next action) stay absent.
commands::PreflightReport analyze_changed_files(const EntityGraph& graph, const std::vector<std::string>& paths,
                                                uint64_t limit);

}  // namespace vellix::graph::impact
