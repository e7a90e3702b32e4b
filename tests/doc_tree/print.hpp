// Failure messages that show DocTree records as their JSON text instead of raw bytes.
#pragma once

#include <ostream>

#include "doc_tree/doc_tree.hpp"

namespace vellix::doc_tree {

inline void PrintTo(const IndexNode& n, std::ostream* os) { *os << index_node_to_json_string(n); }
inline void PrintTo(const DocTreeDocument& d, std::ostream* os) { *os << doc_tree_document_to_json_string(d); }

}  // namespace vellix::doc_tree
