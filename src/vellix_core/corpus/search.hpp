// doc_tree (core side): the index-free corpus search. Every node of a document held in memory is
// scored straight from its own fields (title, summary, source path, text, metadata, links)
// against the terms of a free-text query; the result is a short ranked list of hits with a
// breadcrumb and a snippet each. The doc-tree search command and the context pack fall back to
// it when the search index has no answer.
//
// Nothing is kept between calls. Each call walks every node once and lower-cases the node's texts
// into buffers it reuses, so the extra memory is bounded by the largest node (plus a few words
// per node for the breadcrumbs), never by a lower-cased copy of the document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/corpus/search_hit.hpp"

namespace vellix::doc_tree {

// The query's terms: maximal runs of ASCII letters, digits, "_", "-", ":" and "/", lower-cased,
// sorted by bytes and de-duplicated. Any other character (a non-ASCII one included) ends a term.
std::vector<std::string> search_terms(std::string_view query);

// The best hits for `query`, best first, at most max(limit, 1) of them; empty when the query has
// no term or no node scores above zero.
std::vector<DocTreeSearchHit> search_nodes(const DocTreeDocument& doc, std::string_view query, uint64_t limit);

// The line of the node's text that holds the most of the (lower-case) terms, then the most
// occurrences (at most 4 counted per term), then the fewest bytes; the last of equal lines. The
// line is returned as written (untrimmed, without its line break), and only when it holds a term.
std::optional<std::string> best_matching_line(const IndexNode& node, std::span<const std::string> terms);

// Per link: "{kind} {target}", then " {label}", " {target_node_id}" when present, then the
// provenance's " {analyzer} {confidence}" and " {file_path}" (when not empty). The provenance's
// line and detail are never part of it.
std::vector<std::string> link_match_texts(std::span<const DocTreeLink> links);

// "# {count} DocTree hit(s) for: {query}", then per hit its rank line, breadcrumb path, location
// and the snippet (first 260 characters) or summary (first 220 characters).
std::string render_search_hits_text(std::span<const DocTreeSearchHit> hits, std::string_view query);

// Breadcrumb titles joined with " > ", as the text views print them.
std::string join_titles(std::span<const std::string> titles);

}  // namespace vellix::doc_tree
