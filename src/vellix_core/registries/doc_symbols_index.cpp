// doc_symbols — the symbol index and the classification of references (third file of the module;
// see doc_symbols.hpp).
#include "vellix_core/registries/doc_symbols.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::doc_symbols {

namespace {

using graph::model::EntityKind;

constexpr std::string_view kSep = "::";

bool indexed_kind(EntityKind kind) {
  switch (kind) {
    case EntityKind::Module:
    case EntityKind::Trait:
    case EntityKind::Struct:
    case EntityKind::Enum:
    case EntityKind::EnumVariant:
    case EntityKind::Function:
    case EntityKind::TypeAlias:
    case EntityKind::Constant:
    case EntityKind::ReExport:
    case EntityKind::TestFunction: return true;
    default: return false;
  }
}

// The last "::"-segment (the whole text when there is none).
std::string_view last_segment(std::string_view path) {
  const size_t at = path.rfind(kSep);
  return at == std::string_view::npos ? path : path.substr(at + kSep.size());
}

// Adds the id and each of its leading parts to `paths`, longest first. Every part of a kept text
// was kept with it, so the first part already present ends the walk: ids that share their module
// path cost one lookup past their own text.
// `ends` is scratch space the caller reuses.
void add_leading_parts(SymbolTextSet& paths, std::string_view id, std::vector<size_t>& ends) {
  // The cut points are the separators found scanning left to right (so ":::" splits once), then
  // the end of the id.
  ends.clear();
  for (size_t at = id.find(kSep); at != std::string_view::npos; at = id.find(kSep, at + kSep.size()))
    ends.push_back(at);
  ends.push_back(id.size());
  for (size_t i = ends.size(); i-- > 0;) {
    const std::string_view part = id.substr(0, ends[i]);
    if (!paths.insert(part)) return;
  }
}

// The hash of the texts; a zero-length view still gets a slot whose data() is not null.
uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

size_t SymbolTextSet::find_slot(std::string_view text, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const auto low = static_cast<uint32_t>(hash);
  for (size_t i = low & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.data == nullptr || (slot.hash == low && slot.text() == text)) return i;
  }
}

void SymbolTextSet::grow(size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  const size_t mask = capacity - 1;
  // The slot is chosen by the low bits of the hash, which the slot keeps.
  for (const Slot& slot : old) {
    if (slot.data == nullptr) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].data != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void SymbolTextSet::reserve(size_t n) {
  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  if (capacity > slots_.size()) grow(capacity);
}

bool SymbolTextSet::insert(std::string_view text) {
  static constexpr char kEmpty = '\0';
  // Texts are the parts of entity ids; one of 4 GiB or more cannot be kept.
  if (text.size() > UINT32_MAX) return false;
  if (text.data() == nullptr) text = std::string_view(&kEmpty, 0);
  if (2 * (size_ + 1) > slots_.size()) grow(slots_.empty() ? 16 : 2 * slots_.size());
  const uint64_t hash = text_hash(text);
  Slot& slot = slots_[find_slot(text, hash)];
  if (slot.data != nullptr) return false;
  slot = {text.data(), static_cast<uint32_t>(text.size()), static_cast<uint32_t>(hash)};
  ++size_;
  return true;
}

bool SymbolTextSet::contains(std::string_view text) const {
  if (size_ == 0 || text.size() > UINT32_MAX) return false;
  return slots_[find_slot(text, text_hash(text))].data != nullptr;
}

std::vector<std::string_view> SymbolTextSet::values() const {
  std::vector<std::string_view> out;
  out.reserve(size_);
  for (const Slot& slot : slots_)
    if (slot.data != nullptr) out.push_back(slot.text());
  return out;
}

bool is_workspace_crate_name(std::string_view segment) {
  return segment.starts_with("qdb_") || segment.starts_with("pellan_") || segment == "vellix";
}

bool DocSymbolIndex::has_name(std::string_view crate, std::string_view name) const {
  auto it = names_by_crate.find(crate);
  return it != names_by_crate.end() && it->second.contains(name);
}

DocSymbolIndex build_symbol_index(const graph::EntityGraph& graph) {
  // The crate segment of an indexed entity's id; empty for one the index leaves out.
  auto crate_of = [](const graph::model::Entity& entity) -> std::string_view {
    if (!indexed_kind(entity.kind)) return {};
    const std::string_view id = entity.id;
    const size_t first = id.find(kSep);
    if (first == std::string_view::npos || !is_workspace_crate_name(id.substr(0, first))) return {};
    return id.substr(0, first);
  };
  // One copy of the indexed ids, laid out before any view into it is taken so that it never moves.
  std::vector<const graph::model::Entity*> indexed;
  size_t bytes = 0;
  for (const graph::model::Entity& entity : graph.entities())
    if (!crate_of(entity).empty()) {
      indexed.push_back(&entity);
      bytes += entity.id.size();
    }
  auto storage = std::make_shared<std::string>();
  storage->reserve(bytes);
  for (const graph::model::Entity* entity : indexed) storage->append(entity->id);

  DocSymbolIndex index;
  index.paths.reserve(indexed.size());
  std::vector<size_t> ends;
  size_t offset = 0;
  for (const graph::model::Entity* entity : indexed) {
    const std::string_view id(storage->data() + offset, entity->id.size());
    offset += id.size();
    const std::string_view crate = crate_of(*entity);
    auto known = index.crates.find(crate);
    if (known == index.crates.end()) known = index.crates.emplace(crate).first;

    std::string_view name = last_segment(id);
    while (!name.empty() && name.front() == '<') name.remove_prefix(1);
    while (!name.empty() && name.back() == '>') name.remove_suffix(1);
    if (!name.empty()) {
      auto names = index.names_by_crate.find(crate);
      if (names == index.names_by_crate.end()) names = index.names_by_crate.emplace(*known, SymbolTextSet{}).first;
      names->second.insert(name);
    }
    add_leading_parts(index.paths, id, ends);
  }
  index.text = std::move(storage);
  return index;
}

DocSymbolClass classify_reference(std::string_view reference, const DocSymbolIndex& index) {
  static constexpr std::array<std::string_view, 3> kRelative = {"self", "super", "crate"};
  const std::string_view text = text::trim(reference);
  for (std::string_view word : kRelative)
    if (text == word || (text.starts_with(word) && text.substr(word.size()).starts_with(kSep)))
      return DocSymbolClass::Skip{};

  // The standard library's crates (std, core, alloc, proc_macro) and every other crate outside
  // the workspace fail the crate-name rule.
  const std::string_view crate = text.substr(0, text.find(kSep));
  if (!is_workspace_crate_name(crate)) return DocSymbolClass::Skip{};
  if (!index.crates.contains(crate)) return DocSymbolClass::UnknownCrate{std::string(crate)};

  std::string_view path = text.substr(0, text.find('<'));
  while (!path.empty() && (path.back() == '(' || path.back() == ')')) path.remove_suffix(1);
  if (path == crate || index.paths.contains(path)) return DocSymbolClass::Resolved{};
  const std::string_view leaf = last_segment(path);
  if (leaf.empty() || index.has_name(crate, leaf)) return DocSymbolClass::Resolved{};
  return DocSymbolClass::UnknownLeaf{std::string(crate), std::string(leaf)};
}

}  // namespace vellix::doc_symbols
