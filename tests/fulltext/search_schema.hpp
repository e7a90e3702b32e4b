// The search artifact's schema of 31 fields, in order: the largest schema the engine serves.
// Shared by the engine's tests and its benchmark; no test framework in here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fulltext/schema.hpp"

namespace vellix::fulltext::testing {

// Field ids follow the order of the add calls, so moving an entry renumbers those after it: `kind`
// is 0, `file_path` 26, `line` 27, `end_line` 28, `page_node_id` 29 and `breadcrumb` 30. The
// function is inline because several sources may include this header in one program.
inline Schema search_schema() {
  Schema s;
  const std::vector<std::pair<std::string, Indexing>> text = {
      {"kind", Indexing::Raw},
      {"id", Indexing::Default},
      {"name", Indexing::Default},
      {"identifier_terms", Indexing::Default},
      {"signature", Indexing::Default},
      {"doc", Indexing::Default},
      {"body", Indexing::Default},
      {"context", Indexing::Default},
      {"metadata", Indexing::Default},
      {"links", Indexing::Default},
      {"chunk_role", Indexing::Raw},
      {"feature_phase", Indexing::Raw},
      {"feature_source", Indexing::Raw},
      {"feature_state", Indexing::Raw},
      {"doc_depth", Indexing::Raw},
      {"doc_source_kind", Indexing::Raw},
      {"doc_parent_section_id", Indexing::Raw},
      {"doc_has_table", Indexing::Raw},
      {"doc_has_list", Indexing::Raw},
      {"doc_has_code", Indexing::Raw},
      {"doc_references", Indexing::Default},
      {"doc_code_languages", Indexing::Default},
      {"doc_table_count", Indexing::Raw},
      {"doc_list_count", Indexing::Raw},
      {"doc_link_count", Indexing::Raw},
      {"link_kinds", Indexing::Default},
      {"file_path", Indexing::Raw},
  };
  // The 27 table entries differ in name and indexing; the last argument is true for all but
  // `identifier_terms`.
  for (const auto& [name, idx] : text) s.add_text_field(name, idx, name != "identifier_terms");
  // The two numeric fields cannot go in the text table and must be added between `file_path` and
  // `page_node_id` to keep the ids.
  s.add_u64_field("line", true).add_u64_field("end_line", true);
  s.add_text_field("page_node_id", Indexing::Raw, true).add_text_field("breadcrumb", Indexing::Default, true);
  return s.build().value();
}

}  // namespace vellix::fulltext::testing
