// analyze::syntax: the Rust syntax layer the Rust analyzers work on. It parses with the tree-sitter
// Rust grammar and gives what a typed Rust syntax tree would: items with their attributes and doc
// comments, decoded string literals, the path and use-tree models, the token-text printer, the
// attribute readers, path resolution and module paths, the symbol table and the reference and call
// collectors. The pieces live in analyze/syntax/; this header brings them together.
#pragma once

#include "vellix_core/analyze/syntax/attributes.hpp"
#include "vellix_core/analyze/syntax/driver.hpp"
#include "vellix_core/analyze/syntax/items.hpp"
#include "vellix_core/analyze/syntax/paths.hpp"
#include "vellix_core/analyze/syntax/proto.hpp"
#include "vellix_core/analyze/syntax/references.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"
#include "vellix_core/analyze/syntax/symbols.hpp"
#include "vellix_core/analyze/syntax/tokens.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"
