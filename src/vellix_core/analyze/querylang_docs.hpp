// analyze::querylang_docs: the clauses of the workspace's query language (PellanQL) as graph
// entities, tied to their documentation pages (`DocumentsClause`) and to the parser functions and
// AST types that handle them (`HandlesClause`).
//
// The clause set is a fixed table of keywords and pages, extended by the clauses that the H1
// titles of the pages in `docs/pellan-ql/` name. A clause with neither a page nor a handler has no
// entity. Nothing here fails or prints.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellix_core/analyze/analysis.hpp"

namespace vellix::analyze::querylang_docs {

inline constexpr std::string_view kClausePageDir = "docs/pellan-ql";

// (clause keyword, page relative to the workspace root)
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 32> CLAUSE_DOC_PAGES = {{
    {"SELECT", "docs/pellan-ql/05-patterns.md"},      {"FROM", "docs/pellan-ql/05-patterns.md"},
    {"WHERE", "docs/pellan-ql/07-where.md"},          {"ORDER BY", "docs/pellan-ql/07-where.md"},
    {"LIMIT", "docs/pellan-ql/07-where.md"},          {"MATCH", "docs/pellan-ql/06-match.md"},
    {"RETURN", "docs/pellan-ql/08-return.md"},        {"CREATE", "docs/pellan-ql/11-create.md"},
    {"UPDATE", "docs/pellan-ql/12-set-remove.md"},    {"SET", "docs/pellan-ql/12-set-remove.md"},
    {"UNSET", "docs/pellan-ql/12-set-remove.md"},     {"REMOVE", "docs/pellan-ql/12-set-remove.md"},
    {"DELETE", "docs/pellan-ql/13-delete.md"},        {"DETACH DELETE", "docs/pellan-ql/13-delete.md"},
    {"RELATE", "docs/pellan-ql/05-patterns.md"},      {"UPSERT", "docs/pellan-ql/14-upsert-merge.md"},
    {"MERGE", "docs/pellan-ql/14-upsert-merge.md"},   {"BEGIN", "docs/pellan-ql/15-transactions.md"},
    {"COMMIT", "docs/pellan-ql/15-transactions.md"},  {"ROLLBACK", "docs/pellan-ql/15-transactions.md"},
    {"LET", "docs/pellan-ql/09-let-bindings.md"},     {"RETRIEVE", "docs/pellan-ql/20-retrieve-fuse.md"},
    {"VIA", "docs/pellan-ql/20-retrieve-fuse.md"},    {"FUSE", "docs/pellan-ql/20-retrieve-fuse.md"},
    {"AT TIME", "docs/pellan-ql/18-temporal.md"},     {"SAMPLE NEIGHBORHOOD", "docs/pellan-ql/21-sample.md"},
    {"CREATE LABEL", "docs/pellan-ql/03-labels.md"},  {"DELETE LABEL", "docs/pellan-ql/03-labels.md"},
    {"ALTER LABEL", "docs/pellan-ql/03-labels.md"},   {"INSERT INTO", "docs/pellan-ql/03-labels.md"},
    {"SHOW INDEXES", "docs/pellan-ql/48-grammar.md"}, {"DESCRIBE INDEX", "docs/pellan-ql/48-grammar.md"},
}};

// Names of the code that may handle one clause (shown for ORDER BY).
struct ClauseHandlerNames {
  std::string parser_prefix;              // parse_order_by
  std::array<std::string, 6> type_names;  // OrderBy, OrderByStatement, …Stmt, …Command, …Cmd, …Clause
  std::string variant_name;               // OrderBy
};

std::string clause_snake_form(std::string_view clause);  // order_by
std::string clause_type_base(std::string_view clause);   // OrderBy
ClauseHandlerNames clause_handler_names(std::string_view clause);

// The clause names a page's H1 title gives: "CREATE / DROP INDEX" gives CREATE INDEX and
// DROP INDEX; "BEGIN / COMMIT" gives BEGIN and COMMIT.
std::vector<std::string> expand_clause_title(std::string_view title);

bool is_query_language_entity(const graph::model::Entity& entity);
bool matches_clause_handler(const ClauseHandlerNames& names, const graph::model::Entity& entity);

// The table extended by the scanned pages (sorted by file name), as (clause, page) pairs.
std::vector<std::pair<std::string, std::string>> clause_list(const std::string& root);

WorkspaceAnalysis analyze_clause_docs(const std::string& root, const std::vector<graph::model::Entity>& entities);
// The same under the workspace's ignore rules already loaded (the pipeline's one load).
WorkspaceAnalysis analyze_clause_docs(const std::string& root, const std::vector<graph::model::Entity>& entities,
                                      const workspace_ignore::WorkspaceIgnore& ignore);

}  // namespace vellix::analyze::querylang_docs
