// doc_symbols — the verbs that change the allowlist and its registry check (fifth file of the
// module; see doc_symbols.hpp).
#include "vellix_core/registries/doc_symbols.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "base/time.hpp"
#include "vellix_core/registries/doc_lint.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::doc_symbols {

namespace fs = std::filesystem;
namespace registry_io = manage::registry_io;
using registry_io::ManagedSurface;
using registry_io::RegistryCheckReport;
using registry_io::RegistryCheckState;

namespace {

// Text made up of white space alone counts as blank, not just the empty string.
bool blank(std::string_view s) { return text::trim(s).empty(); }

std::string not_listed(std::string_view symbol) { return fmt::format("symbol `{}` is not in the allowlist", symbol); }

// The registry the adding verbs start from: the loaded one, else an empty one.
Result<DocSymbolRegistry, std::string> registry_or_empty(const fs::path& root) {
  // The fallback already carries schema version 1 and no entries, so the first symbol can be
  // allowed before a registry exists.
  return registry_io::loaded_registry(load_doc_symbol_registry(root), ManagedSurface::DocSymbols,
                                      std::optional(DocSymbolRegistry{1, {}}));
}

// The registry the entry verbs need: a missing one is an error.
Result<DocSymbolRegistry, std::string> existing_registry(const fs::path& root) {
  // No fallback is passed here, which is the one difference from registry_or_empty.
  return registry_io::loaded_registry(load_doc_symbol_registry(root), ManagedSurface::DocSymbols);
}

// Loads the registry under the lock rule, lets `change` edit it and saves the result.
template <class Load, class Change>
Result<Preview, std::string> change_and_save(const fs::path& root, bool dry_run, Load&& load, Change&& change) {
  // The edit receives the registry by reference, and the save step then takes it over by move. As
  // saving sorts the entries, the edits need not keep the order themselves.
  return registry_io::edit_registry_locked(root, dry_run, load, change,
                                           [](const fs::path& r, DocSymbolRegistry registry, bool dry) {
                                             return save_doc_symbol_registry(r, std::move(registry), dry);
                                           });
}

// The first entry with the symbol, byte for byte, in the registry's (sorted) order.
AllowEntry* find_entry(DocSymbolRegistry& registry, const std::string& symbol) {
  // The pointer returned leads into the allow vector, so it must not be used after an entry is
  // added or erased.
  auto it = std::ranges::find(registry.allow, symbol, &AllowEntry::symbol);
  return it == registry.allow.end() ? nullptr : &*it;
}

}  // namespace

// Adds the symbol or rewrites the entry it already has. On a rewrite the creation time stays,
// while an absent owner or expiry clears the stored one; update_allow_entry leaves such fields as
// they were.
Result<Preview, std::string> allow_symbol(const fs::path& root, const std::string& symbol, const std::string& reason,
                                          const std::vector<std::string>& paths,
                                          const std::optional<std::string>& owner,
                                          const std::optional<std::string>& expires_at, const DocSymbolClock& now,
                                          bool dry_run) {
  // Both checks come before change_and_save, so a blank argument is refused before the registry is
  // loaded.
  if (blank(symbol)) return Err(std::string("doc-symbols allow requires a symbol"));
  if (blank(reason)) return Err(std::string("doc-symbols allow requires a non-empty --reason"));
  return change_and_save(root, dry_run, registry_or_empty, [&](DocSymbolRegistry& registry) -> Status<std::string> {
    if (AllowEntry* entry = find_entry(registry, symbol)) {
      entry->reason = reason;
      entry->paths = normalize_allow_paths(paths);
      entry->owner = owner;
      entry->expires_at = expires_at;
    } else {
      // The values follow the member order of AllowEntry, with the creation time between owner and
      // expiry. The clock is called just for a new entry.
      registry.allow.push_back({symbol, reason, normalize_allow_paths(paths), owner, now(), expires_at});
    }
    return ok_unit();
  });
}

// An absent argument means "leave as is". A given but empty paths list does replace the stored
// paths, whereas an owner or expiry can be changed here but not reset to absent.
Result<Preview, std::string> update_allow_entry(const fs::path& root, const std::string& symbol,
                                                const std::optional<std::string>& reason,
                                                const std::optional<std::vector<std::string>>& paths,
                                                const std::optional<std::string>& owner,
                                                const std::optional<std::string>& expires_at, bool dry_run) {
  return change_and_save(root, dry_run, existing_registry, [&](DocSymbolRegistry& registry) -> Status<std::string> {
    AllowEntry* entry = find_entry(registry, symbol);
    if (entry == nullptr) return Err(not_listed(symbol));
    if (reason) {
      // The lookup comes first, so an unknown symbol is reported ahead of a blank reason.
      if (blank(*reason)) return Err(std::string("doc-symbols update requires a non-empty --reason"));
      entry->reason = *reason;
    }
    if (paths) entry->paths = normalize_allow_paths(*paths);
    if (owner) entry->owner = *owner;
    if (expires_at) entry->expires_at = *expires_at;
    return ok_unit();
  });
}

Result<Preview, std::string> remove_allow_entry(const fs::path& root, const std::string& symbol, bool dry_run) {
  return change_and_save(root, dry_run, existing_registry, [&](DocSymbolRegistry& registry) -> Status<std::string> {
    // Erases every entry with this symbol, not just the one find_entry would return. A count of
    // zero means there was nothing to remove and becomes the error.
    if (std::erase_if(registry.allow, [&](const AllowEntry& e) { return e.symbol == symbol; }) == 0)
      return Err(not_listed(symbol));
    return ok_unit();
  });
}

// Reading the legacy list, loading the registry and saving all happen inside one locked callback.
// An unreadable legacy file gives the same "no entries" error as an empty one, since the reader
// returns an empty set for both.
Result<Preview, std::string> import_legacy_allowlist(const fs::path& root, const DocSymbolClock& now, bool dry_run) {
  return registry_io::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<Preview, std::string> {
    const SymbolSet legacy = read_legacy_allowlist(root);
    if (legacy.empty()) return Err(fmt::format("no legacy allowlist entries at {}", kLegacyAllowlistFile));
    auto registry = registry_or_empty(root);
    if (!registry.ok()) return Err(std::move(registry).error());
    // Symbols already in the registry keep their own reason and dates. With a legacy list of a and
    // b and a registry holding b, just a is added, so a second import adds nothing.
    SymbolSet present;
    for (const AllowEntry& e : registry->allow) present.insert(e.symbol);
    const std::string reason = fmt::format("imported from {}; needs a real reason on review", kLegacyAllowlistFile);
    for (const std::string& symbol : legacy)
      if (!present.contains(symbol)) registry->allow.push_back({symbol, reason, {}, std::nullopt, now(), std::nullopt});
    return save_doc_symbol_registry(root, std::move(registry).value(), dry);
  });
}

// ---------------------------------------------------------------------------------------------
// The check

bool allow_entry_expired(std::string_view expires_at, std::string_view now) {
  // Parsed times are compared as instants because offsets can mislead a text comparison: on one
  // day 12:00+02:00 is 10:00Z and so lies before 11:00Z, though its text sorts later. An expiry
  // equal to the current time has not yet passed.
  auto expiry = time::parse_rfc3339(expires_at);
  auto current = time::parse_rfc3339(now);
  if (expiry.ok() && current.ok()) return *expiry < *current;
  // If either side does not parse, byte order decides. An expiry that is a proper prefix of the
  // current time's text sorts before it and so counts as expired.
  return expires_at < now;
}

// Findings make the check fail; notes are advice and leave the state alone. Unresolved references
// and entries without a reason are findings, while expired or no longer needed entries are notes.
RegistryCheckReport check_doc_symbol_registry(const fs::path& root, const DocSymbolIndex& index,
                                              const DocSymbolClock& now) {
  RegistryCheckReport report;
  report.surface = std::string(registry_io::surface_registry_name(ManagedSurface::DocSymbols));
  report.source = registry_io::locate_registry_source(root, ManagedSurface::DocSymbols);
  const std::vector<doc_lint::DocLintViolation> violations = doc_lint::lint_doc_symbols(root, index);
  for (const doc_lint::DocLintViolation& v : violations)
    report.findings.push_back(fmt::format("{}:{} `{}` [{}]", v.file, v.line, v.reference, v.kind));

  auto loaded = load_doc_symbol_registry(root);
  if (!loaded.ok()) {
    report.state = RegistryCheckState::Failed;
    // The assignment replaces the lint findings gathered above, so an invalid registry reports its
    // load error alone.
    report.findings = {std::move(loaded).error()};
    report.summary = "registry is invalid";
    return report;
  }
  // Skipping takes all three conditions. A workspace without any registry but with an unresolved
  // reference goes on and fails.
  if (!loaded->has_value() && report.source.kind == registry_io::RegistrySource::Kind::None && violations.empty())
    return registry_io::skipped_registry_check_report(ManagedSurface::DocSymbols);

  // The clock is read once, so all entries are judged against the same moment.
  const std::string current = now();
  const std::vector<AllowEntry> none;
  // Both branches name existing vectors, so the entries are not copied. The empty one is a named
  // local because the reference must stay valid until the summary is built.
  const std::vector<AllowEntry>& entries = loaded->has_value() ? (*loaded)->allow : none;
  for (const AllowEntry& e : entries) {
    if (blank(e.reason)) report.findings.push_back(fmt::format("allowlist entry `{}` has no reason", e.symbol));
    if (e.expires_at && allow_entry_expired(*e.expires_at, current))
      report.notes.push_back(
          fmt::format("allowlist entry `{}` expired at {} \u2014 remove it", e.symbol, *e.expires_at));
    // Skipped references and unknown crates or leaves give no note; just a symbol the index now
    // resolves does.
    if (std::holds_alternative<DocSymbolClass::Resolved>(classify_reference(e.symbol, index)))
      report.notes.push_back(
          fmt::format("allowlist entry `{}` now resolves \u2014 the exception is no longer needed", e.symbol));
  }
  // The second number counts lint violations, not findings. Three entries, one with a blank
  // reason, and a clean lint give "3 allowlist entry(ies), 0 unresolved doc reference(s)" with a
  // failed state.
  report.summary =
      fmt::format("{} allowlist entry(ies), {} unresolved doc reference(s)", entries.size(), violations.size());
  report.state = report.findings.empty() ? RegistryCheckState::Ok : RegistryCheckState::Failed;
  return report;
}

}  // namespace vellix::doc_symbols
