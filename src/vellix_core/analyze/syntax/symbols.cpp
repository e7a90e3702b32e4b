// analyze::syntax — the workspace function table (one file of the Rust syntax layer; see symbols.hpp).
// The workspace function index.
#include "vellix_core/analyze/syntax/symbols.hpp"

#include <utility>

#include "vellix_core/analyze/syntax/paths.hpp"

namespace vellix::analyze::syntax {

// Fills the function table from parsed items and answers lookups by id. Free functions go into
// both sets but impl functions only into the id set, so a lookup limited to free functions cannot
// land on a method. Lookups start at the table itself and follow its base chain to the first hit,
// while adding and merging change only the table's own sets.
void SymbolTable::add_items(const std::vector<Item>& items, std::string_view module_path) {
  const Kinds& k = kinds();
  // Inline modules are handled with a work list: their nesting depth is the input's.
  std::vector<std::pair<std::vector<Item>, std::string>> work;
  work.emplace_back(std::vector<Item>(), std::string(module_path));
  bool first = true;
  while (!work.empty()) {
    auto [list, m] = std::move(work.back());
    work.pop_back();
    // The first pass reads the caller's `items` in place, since its queue entry holds an empty
    // list. Later passes read `list`, already moved out of the queue, so the `emplace_back` below
    // cannot invalidate it.
    const std::vector<Item>& current = first ? items : list;
    first = false;
    for (const Item& item : current) {
      if (item.kind == ItemKind::Fn) {
        Node name = item.node.field("name");
        if (!name) continue;
        std::string id = join_path(m, name.text());
        // Copied here and moved on the next line; the order matters because both sets need the id.
        function_ids_.insert(id);
        free_functions_.insert(std::move(id));
      } else if (item.kind == ItemKind::Impl) {
        std::string x = type_path_text(item.node.field("type"));
        Node body = item.node.field("body");
        if (!body) continue;
        for (const Item& member : items_of(body)) {
          if (!member.node.is(k.function_item)) continue;
          // A `new` in an impl of `Foo` in module `app::a` becomes `app::a::Foo::new`; another
          // impl giving the same id adds nothing.
          if (Node name = member.node.field("name")) function_ids_.insert(join_path3(m, x, name.text()));
        }
      } else if (item.kind == ItemKind::Mod) {
        // A `mod a;` without a body queues nothing.
        if (Node body = item.node.field("body")) {
          Node name = item.node.field("name");
          if (name) work.emplace_back(items_of(body), join_path(m, name.text()));
        }
      }
    }
  }
}

void SymbolTable::merge(SymbolTable&& other) {
  // Splices nodes across; ids already present here stay behind in `other`.
  function_ids_.merge(other.function_ids_);
  free_functions_.merge(other.free_functions_);
}

bool SymbolTable::has_function(std::string_view id) const {
  for (const SymbolTable* t = this; t != nullptr; t = t->base_) {
    if (t->function_ids_.find(id) != t->function_ids_.end()) return true;
  }
  return false;
}

bool SymbolTable::knows(const CallCandidate& candidate) const {
  if (!candidate.free_function_only) return has_function(candidate.id);
  for (const SymbolTable* t = this; t != nullptr; t = t->base_) {
    if (t->free_functions_.find(candidate.id) != t->free_functions_.end()) return true;
  }
  return false;
}

std::optional<std::string> SymbolTable::function_id_by_name(std::string_view module_path, std::string_view name) const {
  CallCandidate candidate{join_path(module_path, name), true};
  if (!knows(candidate)) return std::nullopt;
  return std::move(candidate.id);
}

}  // namespace vellix::analyze::syntax
