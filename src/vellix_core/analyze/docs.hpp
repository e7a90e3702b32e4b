// analyze::docs: the workspace's Markdown documentation in the graph.
//
// This half (in vellix_core) lists the documentation files and finds what design documents and
// their sections refer to: decision records by number, other documents and sections by link, code
// items, endpoints, features, interface contracts, query-language clauses and Rust examples. The
// other half, which parses the files into heading trees and makes the DesignDoc and DocSection
// entities, needs the DocTree library and lives there (doc_tree/design_docs.hpp), in the same
// namespace. Nothing here fails or prints.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/analyze.hpp"

namespace vellix::analyze::docs {

// Documentation files are read whole; anything bigger is not documentation.
inline constexpr std::size_t kMaxDocumentBytes = 16u << 20;

// README.md and the Markdown files below docs/ and design/ (the two generated indexes left out),
// workspace-relative with "/" separators, in byte order, unique.
std::vector<std::string> discover_documentation_files(const std::string& root);

// The text of a documentation file given by its workspace-relative path: the path is confined
// to the root, only a regular file is read, and it must be UTF-8.
std::optional<std::string> read_document_text(const std::string& root, std::string_view rel);

}  // namespace vellix::analyze::docs
