// analyze::dispatch: which executor method of the query engine handles each statement type, and
// which fields of its statement each handler reads.
//
// The statement types are the one-field variants of `enum Statement` in the query crate's
// parser/ast.rs; the dispatch is the `match` with the most `Statement::X` arms in the executor's
// mod.rs; the handlers are the `impl` methods of the executor directory's files. Each resolved
// arm gives a `DispatchesTo` relation from the statement struct to the handler function, and the
// handler's read fields ("*" when the statement is used whole). Nothing here fails or prints.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::dispatch {

inline constexpr std::string_view kStatementFile = "crates/qdb-query/src/parser/ast.rs";
inline constexpr std::string_view kExecutorDir = "crates/qdb-query/src/executor";
inline constexpr std::string_view kDispatchFile = "mod.rs";

// The fields of its statement a handler reads: ["*"] for a whole use (or no statement
// parameter), else the field names in byte order without duplicates (possibly none).
std::vector<std::string> handler_read_fields(std::string_view param, const syntax::Node& body);

// Variant name → the last segment of its one unnamed field's type path.
void collect_statement_variants(const std::vector<syntax::Item>& items, std::map<std::string, std::string>& variants);

struct ArmRecord {
  std::string variant;
  std::optional<std::string> handler;  // the `self.<method>(..)` the arm delegates to
  friend bool operator==(const ArmRecord&, const ArmRecord&) = default;
};
// The records of one arm: one per `Statement::X(..)` / `Statement::X` alternative of its pattern.
void collect_arm_records(const syntax::Node& pattern, const syntax::Node& body, std::vector<ArmRecord>& out);
// The records of the match with the most of them in the file (the first of equal length).
std::vector<ArmRecord> dispatch_arms(const syntax::SourceFile& file);

struct ExecutorMethod {
  std::string file;         // workspace-relative path of the defining file
  std::string first_param;  // the first plain-identifier parameter after `self`, or ""
  syntax::Node body;
};
using ExecutorMethods = std::unordered_map<std::string, ExecutorMethod>;
// Adds the `impl` methods of one file; a name already in the table keeps its first definition.
void collect_executor_methods(const std::vector<syntax::Item>& items, const std::string& file, ExecutorMethods& table);

// The whole analyzer over the entities produced so far.
DispatchAnalysis analyze_dispatch(const std::string& root, const std::vector<graph::model::Entity>& entities);
// The same with the workspace's ignore rules already loaded.
DispatchAnalysis analyze_dispatch(const std::string& root, const std::vector<graph::model::Entity>& entities,
                                  const workspace_ignore::WorkspaceIgnore& ignore);

}  // namespace vellix::analyze::dispatch
