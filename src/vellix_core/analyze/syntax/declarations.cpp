// analyze::syntax — the declaration lines of a parsed Rust file (one file of the layer; see declarations.hpp).
#include "vellix_core/analyze/syntax/declarations.hpp"

#include <limits>

#include "base/hash.hpp"

namespace vellix::analyze::syntax {

namespace {

// Collects the line numbers at which a Rust file's items begin and end. Each item adds a span, and
// enums, impls, traits and inline modules add the spans of their members too. The text entry point
// parses and forwards to the one for a parsed file, while the table lookup lets a caller reuse an
// earlier result.
uint64_t item_first_line(const Item& item) {
  return item.attrs.empty() ? item.node.line() : item.attrs.front().node.line();
}

void add_span(uint64_t first, uint64_t last, std::vector<uint64_t>& out) {
  if (first != 0) out.push_back(first);
  if (last != 0) out.push_back(last == std::numeric_limits<uint64_t>::max() ? last : last + 1);
}

}  // namespace

void item_declaration_lines(const Item& item, std::vector<uint64_t>& out, int depth) {
  add_span(item_first_line(item), item.node.end_line(), out);
  switch (item.kind) {
    case ItemKind::Enum: {
      if (auto body = item.node.field("body"))
        for (const auto& v : variants_of(body))
          add_span(v.attrs.empty() ? v.node.line() : v.attrs.front().node.line(), v.node.end_line(), out);
      break;
    }
    case ItemKind::Impl:
    case ItemKind::Trait: {
      if (auto body = item.node.field("body"))
        for (const auto& member : items_of(body)) add_span(item_first_line(member), member.node.end_line(), out);
      break;
    }
    case ItemKind::Mod: {
      // Bounds the recursion; the module's own span has already been added.
      if (depth >= 256) break;
      if (auto body = item.node.field("body"))
        for (const auto& member : items_of(body)) item_declaration_lines(member, out, depth + 1);
      break;
    }
    default: break;
  }
}

std::optional<std::vector<uint64_t>> file_declaration_lines(const SourceFile& file) {
  if (file.has_errors()) return std::nullopt;
  std::vector<uint64_t> out;
  for (const Item& item : file.items()) item_declaration_lines(item, out);
  return out;
}

std::optional<std::vector<uint64_t>> text_declaration_lines(std::string_view text) {
  std::optional<SourceFile> file = parse(text);
  if (!file) return std::nullopt;
  return file_declaration_lines(*file);
}

const KnownDeclarationLines* find_declaration_lines(const DeclarationLineTable& table, const std::string& path,
                                                    std::string_view text) {
  auto it = table.find(path);
  // The digest is computed only when the lengths agree.
  if (it == table.end() || it->second.text_size != text.size() || it->second.text_digest != hash::fnv1a64(text))
    return nullptr;
  return &it->second;
}

}  // namespace vellix::analyze::syntax
