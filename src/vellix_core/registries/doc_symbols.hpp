// doc_symbols: the documentation-symbol allowlist and the symbol index the documentation lint
// judges backticked code paths against.
//
// - Records: `AllowEntry` and `DocSymbolRegistry` with their readers and writers (this file's
//   first part, doc_symbols.cpp; the TOML form of `vellix.doc-symbols.toml` in
//   doc_symbols_toml.cpp).
// - The symbol index (doc_symbols_index.cpp): built from the graph for one command, never stored;
//   and the classification of one reference against it.
// - Storage (doc_symbols_storage.cpp): the managed registry `.vellix/registries/doc-symbols.vx`,
//   else the read-only `vellix.doc-symbols.toml`; the oldest form, the plain list
//   `docs/.symbol-allowlist.txt`, still feeds the lint while neither exists.
// - The verbs and the registry check (doc_symbols_verbs.cpp). Each verb holds the registry write
//   lock from its load to its save; on an error nothing is written.
//
// Symbols are compared byte for byte everywhere and stored untrimmed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/records/read.hpp"
#include "base/result.hpp"
#include "base/toml/record.hpp"

namespace vellix::manage::registry_io {
struct RegistryWritePreview;  // registry_io.hpp, which includes this header for the record types
struct RegistryCheckReport;
}  // namespace vellix::manage::registry_io

namespace vellix::graph {
class EntityGraph;
}

namespace vellix::doc_symbols {

struct AllowEntry {
  std::string symbol;
  std::string reason;
  std::vector<std::string> paths;
  std::optional<std::string> owner;
  std::string created_at;
  std::optional<std::string> expires_at;
  friend bool operator==(const AllowEntry&, const AllowEntry&) = default;
};

struct DocSymbolRegistry {
  uint32_t schema_version = 0;
  std::vector<AllowEntry> allow;
  friend bool operator==(const DocSymbolRegistry&, const DocSymbolRegistry&) = default;
};

const records::read::Table& record_table(const AllowEntry*);
const records::read::Table& record_table(const DocSymbolRegistry*);

// Also the value writers allow_entry_to_json_value and doc_symbol_registry_to_json_value, from
// which the registry writer encodes the container payload.
VELLIX_RECORD_READERS(DocSymbolRegistry, doc_symbol_registry)
VELLIX_RECORD_READERS(AllowEntry, allow_entry)
VELLIX_RECORD_LIST_READER(AllowEntry, allow_entry)

// One entry as pretty JSON (keys in field order; paths left out when empty, owner and expires_at
// when absent): the element form of the `list` verb's array.
std::string write_allow_entry_json(const AllowEntry& entry);
// The payload as pretty JSON inside the envelope of a write preview (registry "doc-symbols",
// schema_version 1), ending in a line feed.
std::string write_doc_symbol_registry_json(const DocSymbolRegistry& registry);

// TOML form `vellix.doc-symbols.toml` (read while no managed registry exists); readers in
// doc_symbols_toml.cpp.
// Position of an AllowEntry key in declared order (symbol 0 … expires_at 5), 6 for any other text.
size_t allow_entry_field_index(std::string_view key);

const toml::record::Table& toml_record_table(const AllowEntry*);
const toml::record::Table& toml_record_table(const DocSymbolRegistry*);

VELLIX_TOML_DOCUMENT_READER(DocSymbolRegistry, doc_symbol_registry)
VELLIX_TOML_RECORD_READERS(DocSymbolRegistry, doc_symbol_registry)
VELLIX_TOML_RECORD_READERS(AllowEntry, allow_entry)
VELLIX_TOML_RECORD_LIST_READER(AllowEntry, allow_entry)

// ---------------------------------------------------------------------------------------------
// The symbol index (doc_symbols_index.cpp)

// A path segment names one of the workspace's own crates when it starts with "qdb_" or "pellan_"
// or is "vellix"; the index builder and the classifier share this one rule.
bool is_workspace_crate_name(std::string_view segment);

// A set of texts that live elsewhere (views), hashed with open addressing: one flat array of
// slots, so that building an index over a million entities costs no allocation per text and about
// one cache miss per insert.
class SymbolTextSet {
 public:
  // True when the text was not in the set yet. The viewed bytes must outlive the set.
  bool insert(std::string_view text);
  bool contains(std::string_view text) const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room for `n` texts without growing.
  void reserve(size_t n);
  // The texts, in no particular order.
  std::vector<std::string_view> values() const;

 private:
  // 16 bytes, so that four slots share a cache line.
  struct Slot {
    const char* data = nullptr;  // null in an empty slot
    uint32_t size = 0;
    uint32_t hash = 0;  // the low half of the text's hash
    std::string_view text() const { return {data, size}; }
  };
  size_t find_slot(std::string_view text, uint64_t hash) const;
  void grow(size_t capacity);
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t size_ = 0;
};

// What the graph's code entities (Module, Trait, Struct, Enum, EnumVariant, Function, TypeAlias,
// Constant, ReExport, TestFunction) whose id has a "::" and starts with a workspace crate name
// make known. Only looked up, never listed in order, so the sets are hashed; every name and path
// is a part of an indexed id, so they are views into one copy of those ids that the index holds
// (shared by copies of the index, so copying and moving keep the views valid).
struct DocSymbolIndex {
  std::set<std::string, std::less<>> crates;  // first segments of the indexed ids
  // Per crate, the last segments of its ids without their leading '<' and trailing '>' (an empty
  // one is not kept, so a crate may be missing here while it is in `crates`).
  std::map<std::string, SymbolTextSet, std::less<>> names_by_crate;
  // Every leading part of every indexed id, split at each "::" (empty segments kept) and joined
  // again: vellix, vellix::graph, vellix::graph::EntityGraph.
  SymbolTextSet paths;
  std::shared_ptr<const std::string> text;  // what the views of the sets point into

  // True when the crate has a name set and it holds the name.
  bool has_name(std::string_view crate, std::string_view name) const;
};

// Reads each entity once, in storage order. Never fails.
DocSymbolIndex build_symbol_index(const graph::EntityGraph& graph);

namespace doc_symbol_class {
struct Skip {
  friend bool operator==(const Skip&, const Skip&) = default;
};
struct Resolved {
  friend bool operator==(const Resolved&, const Resolved&) = default;
};
struct UnknownCrate {
  std::string crate;
  friend bool operator==(const UnknownCrate&, const UnknownCrate&) = default;
};
struct UnknownLeaf {
  std::string crate;
  std::string leaf;
  friend bool operator==(const UnknownLeaf&, const UnknownLeaf&) = default;
};
}  // namespace doc_symbol_class

// Skip: not a path into a workspace crate (relative, the standard library, another crate);
// Resolved: the index knows it; UnknownCrate: a workspace crate the index lacks; UnknownLeaf: the
// crate is indexed but neither the path nor its last segment is.
struct DocSymbolClass : std::variant<doc_symbol_class::Skip, doc_symbol_class::Resolved, doc_symbol_class::UnknownCrate,
                                     doc_symbol_class::UnknownLeaf> {
  using Skip = doc_symbol_class::Skip;
  using Resolved = doc_symbol_class::Resolved;
  using UnknownCrate = doc_symbol_class::UnknownCrate;
  using UnknownLeaf = doc_symbol_class::UnknownLeaf;
  using variant::variant;
};

// The reference is trimmed; generics (from the first '<') and trailing call parentheses are cut
// before the path is looked up. A known last segment of the same crate resolves a path whatever
// its module part (deliberately lenient). Pure.
DocSymbolClass classify_reference(std::string_view reference, const DocSymbolIndex& index);

// ---------------------------------------------------------------------------------------------
// Storage (doc_symbols_storage.cpp). No lock is taken here: the verbs hold it.

inline constexpr std::string_view kRegistryName = "doc-symbols";
inline constexpr std::string_view kLegacyTomlFile = "vellix.doc-symbols.toml";
inline constexpr std::string_view kLegacyAllowlistFile = "docs/.symbol-allowlist.txt";

using SymbolSet = std::set<std::string, std::less<>>;

// The symbols of the legacy list's text: split at line feeds (a carriage return before one
// dropped), everything from the first "#" of a line removed, White_Space trimmed, blank lines
// skipped; duplicates collapse and the set is in byte order.
SymbolSet parse_legacy_allowlist(std::string_view text);
// The set of `docs/.symbol-allowlist.txt`; empty when it is missing or cannot be read (not a
// regular file, above 16 MiB, a link leading out of the workspace, not UTF-8).
SymbolSet read_legacy_allowlist(const std::filesystem::path& root);

// The managed registry, else `vellix.doc-symbols.toml`, else none. Errors: the managed reader's
// text unchanged, "read {}: {}", "parse {}: {}" (the joined path, then the reason). The result is
// normalised: schema_version 0 becomes 1 (larger values stay) and the entries are sorted by
// symbol (stable, byte order).
Result<std::optional<DocSymbolRegistry>, std::string> load_doc_symbol_registry(const std::filesystem::path& root);

struct AllowedSymbols {
  SymbolSet symbols;
  // Why the registry did not load when the legacy list stands in for it (none when the registry
  // loaded or there is none), so that a caller can say that a broken registry was passed over.
  std::optional<std::string> registry_error;
};

// The symbols of every entry of the loaded registry (an empty registry gives an empty set, the
// legacy list then unread); without a registry, or when it does not load, the legacy list.
AllowedSymbols load_allowed_symbols(const std::filesystem::path& root);

// Saves schema_version 1 with the entries sorted by symbol, or only plans it with `dry_run`; the
// writer's preview or error text.
Result<manage::registry_io::RegistryWritePreview, std::string> save_doc_symbol_registry(
    const std::filesystem::path& root, DocSymbolRegistry registry, bool dry_run);

// The record count of `manage status`: a managed registry's entries (0 when it does not load),
// the legacy list's size when a legacy file is the source (entries only in the TOML file are not
// counted), none without a source.
std::optional<uint64_t> count_allow_entries(const std::filesystem::path& root);

// A copy sorted in byte order without repeated elements; nothing trimmed.
std::vector<std::string> normalize_allow_paths(std::vector<std::string> paths);

// ---------------------------------------------------------------------------------------------
// The verbs and the check (doc_symbols_verbs.cpp)

using Preview = manage::registry_io::RegistryWritePreview;
using DocSymbolClock = std::function<std::string()>;  // manage::Clock

// Adds an entry (created_at from one clock reading), or gives the first entry with the symbol the
// new reason, paths, owner and expiry, clearing the omitted ones; symbol and created_at stay.
// "doc-symbols allow requires a symbol" and "doc-symbols allow requires a non-empty --reason"
// (blank after trimming) are tested before anything is read.
Result<Preview, std::string> allow_symbol(const std::filesystem::path& root, const std::string& symbol,
                                          const std::string& reason, const std::vector<std::string>& paths,
                                          const std::optional<std::string>& owner,
                                          const std::optional<std::string>& expires_at, const DocSymbolClock& now,
                                          bool dry_run);

// Replaces what is given in the first entry with the symbol; cannot clear anything. Errors, in
// this order: "no managed registry at .vellix/registries/doc-symbols.vx", "symbol `{}` is not in
// the allowlist", "doc-symbols update requires a non-empty --reason".
Result<Preview, std::string> update_allow_entry(const std::filesystem::path& root, const std::string& symbol,
                                                const std::optional<std::string>& reason,
                                                const std::optional<std::vector<std::string>>& paths,
                                                const std::optional<std::string>& owner,
                                                const std::optional<std::string>& expires_at, bool dry_run);

// Deletes every entry with the symbol; the errors of update_allow_entry's first two.
Result<Preview, std::string> remove_allow_entry(const std::filesystem::path& root, const std::string& symbol,
                                                bool dry_run);

// An entry for each symbol of `docs/.symbol-allowlist.txt` that has none, in byte order, with the
// reason "imported from docs/.symbol-allowlist.txt; needs a real reason on review" and one clock
// reading each; saves also when nothing is added. An empty list is "no legacy allowlist entries at
// docs/.symbol-allowlist.txt".
Result<Preview, std::string> import_legacy_allowlist(const std::filesystem::path& root, const DocSymbolClock& now,
                                                     bool dry_run);

// Whether an entry expiring at `expires_at` has expired at `now`: both parsed as RFC 3339 (a
// strictly earlier instant); when either does not parse, a strictly smaller text in byte order.
bool allow_entry_expired(std::string_view expires_at, std::string_view now);

// The check of surface "doc-symbols": the lint's unresolved references as findings, then a review
// of each entry (a blank reason is a finding; an expired entry and one that now resolves are
// notes). A registry that does not load fails the check with only its error; no registry, no
// legacy file and no unresolved reference skip it. Writes nothing, never fails.
manage::registry_io::RegistryCheckReport check_doc_symbol_registry(const std::filesystem::path& root,
                                                                   const DocSymbolIndex& index,
                                                                   const DocSymbolClock& now);

}  // namespace vellix::doc_symbols
