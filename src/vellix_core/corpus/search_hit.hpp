// doc_tree (core side): one DocTree search result, as the corpus search, the index-backed DocTree
// search and the context pack produce and carry it, with its JSON forms. A hit holds copies of
// the node's data, never references into a document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records/read.hpp"

namespace vellix::doc_tree {

struct DocTreeSearchHit {
  uint64_t score = 0;
  std::string node_id;
  std::string title;
  std::vector<std::string> breadcrumb;  // top-level title down to the node's; empty when not found
  std::optional<std::string> source_path;
  std::optional<uint64_t> line;
  std::string summary;  // the node's summary, else its prefix summary, else empty
  std::string snippet;  // the best matching line or the summary, shortened; may be empty
  friend bool operator==(const DocTreeSearchHit&, const DocTreeSearchHit&) = default;
};

// "score", "node_id", "title" and "breadcrumb" always; "source_path" and "line" when present;
// "summary" and "snippet" when not empty.
const records::read::Table& record_table(const DocTreeSearchHit*);

VELLIX_RECORD_READERS(DocTreeSearchHit, doc_tree_search_hit)
VELLIX_RECORD_LIST_READER(DocTreeSearchHit, doc_tree_search_hit)

// The pretty JSON text of one hit (the value form is doc_tree_search_hit_to_json_value).
std::string doc_tree_search_hit_to_json_string(const DocTreeSearchHit& hit);

}  // namespace vellix::doc_tree
