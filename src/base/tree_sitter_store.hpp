// A per-thread store for tree-sitter's allocations, emptied at once when a parse is done.
//
// A parse makes and frees hundreds of thousands of small blocks (subtrees, child arrays, stack
// nodes), and freeing a tree walks every node of it to drop reference counts: through malloc this
// costs about as much as the parse's own work. Inside a `Scope`, every block tree-sitter asks for on
// that thread comes from the thread's store by moving a cursor (small blocks freed during the parse
// are kept on free lists by size and handed out again), a tree is never freed node by node, and the
// end of the outermost scope takes the cursor back to the start of the store.
//
// The allocator is installed for the whole process before `main`; outside a scope, and for blocks
// that are not the store's, it is plain malloc, realloc and free, so parsers and trees made outside
// any scope behave as before, and a block malloc gave may be freed or grown inside a scope.
//
// Rules for code inside a scope:
// - Everything tree-sitter hands out there (parsers, trees, cursors, the strings of
//   `ts_node_string`) lives until the outermost scope of the thread ends, and no longer: copy what
//   must outlive it, and never give such a block to `free`.
// - A parser used there is made there: a parser keeps blocks of one parse in its pools for the next,
//   and blocks of the store must not be left behind in a parser that outlives it.
// - Delete the parser before the scope ends (its grammar's scanner keeps malloc memory); a tree
//   need not be deleted.
// - Store blocks are freed on the thread that made them.
#pragma once

#include <cstddef>

namespace vellix::tree_sitter_store {

class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// Bytes the calling thread's store holds from the system, in use or not.
std::size_t reserved_bytes();

// What a store keeps between scopes: a parse larger than this gets what it needs for itself, and
// gives back the part above it when its scope ends.
inline constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

}  // namespace vellix::tree_sitter_store
