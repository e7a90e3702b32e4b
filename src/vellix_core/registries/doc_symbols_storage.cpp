// doc_symbols — where the allowlist is stored, how it is loaded and saved, and what the lint and
// the overview read of it (fourth file of the module; see doc_symbols.hpp).
#include "vellix_core/registries/doc_symbols.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::doc_symbols {

namespace fs = std::filesystem;
namespace registry_io = manage::registry_io;

namespace {

// Byte order of the symbols; entries with one symbol keep their order.
void sort_by_symbol(std::vector<AllowEntry>& entries) {
  // A stable sort keeps entries that share a symbol in their stored order, so a lookup of the
  // first match finds the same entry after each load and save.
  std::ranges::stable_sort(entries, std::less<>{}, &AllowEntry::symbol);
}

}  // namespace

// Takes one symbol per line and drops everything from the first '#', so "a::b  # why" gives "a::b"
// and a line holding just a remark gives nothing. A repeated symbol is kept once.
SymbolSet parse_legacy_allowlist(std::string_view text) {
  SymbolSet out;
  for (std::string_view line : text::lines(text)) {
    line = text::trim(line.substr(0, line.find('#')));
    if (!line.empty() && !out.contains(line)) out.emplace(line);
  }
  return out;
}

// A failed read and a missing file both give the empty set, so callers cannot tell them apart from
// a file without symbols.
SymbolSet read_legacy_allowlist(const fs::path& root) {
  auto text = registry_io::read_legacy_text(root, kLegacyAllowlistFile);
  if (!text.ok() || !text->has_value()) return {};
  return parse_legacy_allowlist(**text);
}

// Errors and an absent registry pass through untouched. A registry that loads gets schema version
// 1 in place of 0 and its entries in symbol order, whatever order the file had.
Result<std::optional<DocSymbolRegistry>, std::string> load_doc_symbol_registry(const fs::path& root) {
  auto loaded = registry_io::read_managed_or_legacy_toml<DocSymbolRegistry>(
      root, kRegistryName, kLegacyTomlFile, &deserialize_doc_symbol_registry_from_toml_str);
  if (loaded.ok() && loaded->has_value()) {
    DocSymbolRegistry& registry = **loaded;
    if (registry.schema_version == 0) registry.schema_version = 1;
    sort_by_symbol(registry.allow);
  }
  return loaded;
}

// A registry that loads is the sole source, even with no entries. The legacy list is read when
// there is none or when loading failed; in the second case the error is kept beside the legacy
// symbols.
AllowedSymbols load_allowed_symbols(const fs::path& root) {
  AllowedSymbols out;
  auto loaded = load_doc_symbol_registry(root);
  if (loaded.ok() && loaded->has_value()) {
    for (AllowEntry& entry : (*loaded)->allow) out.symbols.insert(std::move(entry.symbol));
    return out;
  }
  if (!loaded.ok()) out.registry_error = std::move(loaded).error();
  out.symbols = read_legacy_allowlist(root);
  return out;
}

// The registry is taken by value, so setting the version and sorting leave the caller's object
// alone. Callers may append entries in any order.
Result<registry_io::RegistryWritePreview, std::string> save_doc_symbol_registry(const fs::path& root,
                                                                                DocSymbolRegistry registry,
                                                                                bool dry_run) {
  registry.schema_version = 1;
  sort_by_symbol(registry.allow);
  return registry_io::write_managed_doc_symbol_registry(root, registry, dry_run);
}

// No value means that no source was found. A managed registry that fails to load counts as 0, so a
// zero does not prove that the registry is readable.
std::optional<uint64_t> count_allow_entries(const fs::path& root) {
  using registry_io::RegistrySource;
  switch (registry_io::locate_registry_source(root, registry_io::ManagedSurface::DocSymbols).kind) {
    case RegistrySource::Kind::Managed: {
      auto loaded = load_doc_symbol_registry(root);
      return loaded.ok() && loaded->has_value() ? (*loaded)->allow.size() : 0;
    }
    case RegistrySource::Kind::Legacy: return read_legacy_allowlist(root).size();
    case RegistrySource::Kind::None: break;
  }
  return std::nullopt;
}

// Sorting has to come first because std::unique drops just adjacent repeats: {"b", "a", "b"}
// becomes {"a", "b", "b"}, then {"a", "b"}.
std::vector<std::string> normalize_allow_paths(std::vector<std::string> paths) {
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace vellix::doc_symbols
