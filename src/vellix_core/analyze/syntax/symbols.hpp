// SymbolTable: the workspace index of Rust functions that call targets are looked up in.
//
// The workspace table is filled once per rebuild (one `add_items` per file) and then only read. A
// file's own view is an *overlay*: a table constructed over the workspace table, to which the file's
// items are added again; lookups see both, and the workspace table is never copied or changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellix_core/analyze/syntax/resolve.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"

namespace vellix::analyze::syntax {

class SymbolTable {
 public:
  SymbolTable() = default;
  SymbolTable(const SymbolTable&) = delete;  // a file's view is an overlay, never a copy
  SymbolTable& operator=(const SymbolTable&) = delete;
  // An empty table whose lookups fall through to `base`, which must outlive it.
  static SymbolTable overlay(const SymbolTable& base) {
    SymbolTable t;
    t.base_ = &base;
    return t;
  }
  SymbolTable(SymbolTable&&) = default;
  SymbolTable& operator=(SymbolTable&&) = default;

  // Registers the free functions, impl-block functions and inline-module functions of `items`.
  void add_items(const std::vector<Item>& items, std::string_view module_path);
  // Adds everything `other` registered itself (its base is not consulted). The table holds sets, so
  // merging per-file tables in any order gives the table one `add_items` per file would.
  void merge(SymbolTable&& other);
  // Room for what merging tables of these many own entries adds, so that the sets are not
  // rehashed again and again as they grow.
  void reserve(size_t function_ids, size_t free_functions) {
    function_ids_.reserve(function_ids);
    free_functions_.reserve(free_functions);
  }
  // Ids of free functions (module path + "::" + name) and impl functions (+ type text).
  bool has_function(std::string_view id) const;
  // Whether the function a call candidate names is in the table.
  bool knows(const CallCandidate& candidate) const;
  // The id of the free function `name` of module `module_path`.
  std::optional<std::string> function_id_by_name(std::string_view module_path, std::string_view name) const;
  size_t own_function_count() const { return function_ids_.size(); }
  // What this table registered itself, and a table of exactly that (no base): a file's table as
  // stored and read back.
  const TextSet& own_function_ids() const { return function_ids_; }
  const TextSet& own_free_functions() const { return free_functions_; }
  static SymbolTable of_own(TextSet function_ids, TextSet free_functions) {
    SymbolTable t;
    t.function_ids_ = std::move(function_ids);
    t.free_functions_ = std::move(free_functions);
    return t;
  }

 private:
  const SymbolTable* base_ = nullptr;
  TextSet function_ids_;
  // The by-name map's value is always module path + "::" + name, so the keys are the ids.
  TextSet free_functions_;
};

}  // namespace vellix::analyze::syntax
