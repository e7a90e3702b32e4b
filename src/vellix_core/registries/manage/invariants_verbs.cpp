// manage::invariants — the verbs that change the registry and its check (see invariants.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/registries/invariants.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::invariants {

namespace fs = std::filesystem;
using registry_io::RegistryCheckReport;
using registry_io::RegistryCheckState;

namespace {

// Shared by add_invariant and update_invariant, so that both refuse a blank statement with the
// same text.
constexpr std::string_view kEmptyStatement = "invariant statement cannot be empty";

// Trims only for the test: a statement such as "  x " passes and is stored with its spaces.
bool blank(std::string_view s) { return text::trim(s).empty(); }

std::string not_found(std::string_view id) { return fmt::format("invariant `{}` not found", id); }

// The registry a creating verb starts from: the loaded one, else an empty one.
Result<InvariantRegistry, std::string> registry_or_empty(const fs::path& root) {
  // The third argument is the fallback for a root without any registry: no records and schema
  // version 1, the version a save writes. This lets the first add or import create the registry.
  return registry_io::loaded_registry(load_invariant_registry(root), registry_io::ManagedSurface::Invariants,
                                      std::optional(InvariantRegistry{1, {}}));
}

// The registry the record verbs need: a missing one is an error.
Result<InvariantRegistry, std::string> existing_registry(const fs::path& root) {
  // Without a fallback argument, a missing registry comes back as an error instead of an empty
  // registry.
  return registry_io::loaded_registry(load_invariant_registry(root), registry_io::ManagedSurface::Invariants);
}

// Loads (or starts) the registry under the lock rule, lets `change` edit it and saves the result.
template <class Load, class Change>
Result<Preview, std::string> change_and_save(const fs::path& root, bool dry_run, Load&& load, Change&& change) {
  // Load, change and save are handed over as one unit so that they run under a single lock. An
  // error from `change` ends the verb before the save, so edits already made to the loaded copy
  // are lost with it.
  return registry_io::edit_registry_locked(root, dry_run, load, change,
                                           [](const fs::path& r, InvariantRegistry registry, bool dry) {
                                             // The edited registry is moved into the save, which
                                             // takes it by value to normalise and write it.
                                             return save_invariant_registry(r, std::move(registry), dry);
                                           });
}

// The verbs that change one record: it must exist, in a registry that must exist.
template <class Change>
Result<Preview, std::string> change_record(const fs::path& root, const std::string& id, bool dry_run, Change&& change) {
  // The callbacks capture by reference, which holds because the whole edit runs before this call
  // returns.
  return change_and_save(root, dry_run, existing_registry, [&](InvariantRegistry& registry) -> Status<std::string> {
    for (Invariant& record : registry.invariant)
      if (record.id == id) return change(record);
    // Reached only when the loop matched no record; a match returns the status of `change` at
    // once, so later records with the same id stay as they are.
    return Err(not_found(id));
  });
}

// Union of two lists as a new sorted list: {"b", "a"} with {"a", "c"} gives {"a", "b", "c"}.
// Neither input is changed.
std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return sorted_unique(std::move(out));
}

void drop_all(std::vector<std::string>& values, const std::vector<std::string>& unwanted) {
  // Removes every copy of an unwanted value, not just the first: {"b", "a", "b"} without {"b"}
  // leaves {"a"}.
  std::erase_if(values, [&](const std::string& v) { return std::ranges::find(unwanted, v) != unwanted.end(); });
}

}  // namespace

std::vector<std::string> sorted_unique(std::vector<std::string> values) {
  // Sorting has to come first, because std::unique only drops equal neighbours: {"b", "a", "b"}
  // becomes {"a", "b", "b"} and then {"a", "b"}.
  std::ranges::sort(values);
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

Result<std::pair<std::string, Preview>, std::string> add_invariant(const fs::path& root, const NewInvariant& fields,
                                                                   const InvariantClock& now, bool dry_run) {
  using Added = std::pair<std::string, Preview>;
  if (blank(fields.statement)) return Err(std::string(kEmptyStatement));
  // Uses the lock helper directly rather than change_and_save, which can return only a Preview,
  // while this verb must also hand back the id it stored.
  return registry_io::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<Added, std::string> {
    // Loaded inside the locked callback: the choice of the next id and the duplicate check below
    // hold only while no other writer can change the registry before the save.
    auto registry = registry_or_empty(root);
    if (!registry.ok()) return Err(std::move(registry).error());
    std::vector<Invariant>& records = registry->invariant;
    // An allocated id depends on the records just loaded, and it goes through the same duplicate
    // check as an id given by the caller.
    std::string id = fields.id ? *fields.id : graph::model::next_invariant_id(records);
    if (std::ranges::any_of(records, [&](const Invariant& r) { return r.id == id; }))
      return Err(fmt::format("invariant `{}` already exists", id));
    // The initialiser is positional and follows the field order of Invariant: sites, symbols,
    // tests. NewInvariant declares tests before symbols, and since the lists share one type, a
    // swap here would still compile. The id is copied because it is returned after the save.
    records.push_back({id, fields.statement, fields.module, fields.status, sorted_unique(fields.sites),
                       sorted_unique(fields.symbols), sorted_unique(fields.tests), sorted_unique(fields.related_adrs),
                       std::nullopt, now()});
    // `records` refers into the registry that is moved away here, so it must not be used past this
    // point.
    auto saved = save_invariant_registry(root, std::move(registry).value(), dry);
    if (!saved.ok()) return Err(std::move(saved).error());
    return Added(std::move(id), std::move(saved).value());
  });
}

Result<Preview, std::string> link_invariant(const fs::path& root, const std::string& id,
                                            const std::vector<std::string>& sites,
                                            const std::vector<std::string>& tests, bool dry_run) {
  // Both lists are rebuilt even when nothing is given for one of them, so a link of tests alone
  // also sorts the record's sites and removes their duplicates.
  return change_record(root, id, dry_run, [&](Invariant& record) -> Status<std::string> {
    record.sites = joined(record.sites, sites);
    record.tests = joined(record.tests, tests);
    return ok_unit();
  });
}

Result<Preview, std::string> unlink_invariant(const fs::path& root, const std::string& id,
                                              const std::vector<std::string>& sites,
                                              const std::vector<std::string>& tests, bool dry_run) {
  // Unlike link_invariant this does not sort, and a value that is not in the list is no error, so
  // the registry is saved even when nothing was dropped.
  return change_record(root, id, dry_run, [&](Invariant& record) -> Status<std::string> {
    drop_all(record.sites, sites);
    drop_all(record.tests, tests);
    return ok_unit();
  });
}

Result<Preview, std::string> update_invariant(const fs::path& root, const std::string& id,
                                              const std::optional<std::string>& statement,
                                              const std::optional<std::string>& module,
                                              const std::optional<std::string>& owner, bool dry_run) {
  return change_record(root, id, dry_run, [&](Invariant& record) -> Status<std::string> {
    // An absent optional leaves its field alone. The blank test sits inside this branch so that an
    // update of only the module or owner does not judge the stored statement.
    if (statement) {
      if (blank(*statement)) return Err(std::string(kEmptyStatement));
      record.statement = *statement;
    }
    // An empty string counts as given: it is stored as a present but empty value, which differs
    // from having no module.
    if (module) record.module = *module;
    if (owner) record.owner = *owner;
    return ok_unit();
  });
}

Result<Preview, std::string> set_invariant_status(const fs::path& root, const std::string& id,
                                                  const std::string& status, bool dry_run) {
  return change_record(root, id, dry_run, [&](Invariant& record) -> Status<std::string> {
    record.status = status;
    return ok_unit();
  });
}

Result<Preview, std::string> remove_invariant(const fs::path& root, const std::string& id, bool dry_run) {
  // Goes through change_and_save because change_record stops at the first match, while a removal
  // has to take out duplicates of the id as well. A count of zero erased records is what reports a
  // missing id.
  return change_and_save(root, dry_run, existing_registry, [&](InvariantRegistry& registry) -> Status<std::string> {
    if (std::erase_if(registry.invariant, [&](const Invariant& r) { return r.id == id; }) == 0)
      return Err(not_found(id));
    return ok_unit();
  });
}

Result<Preview, std::string> import_legacy_invariants(const fs::path& root, const InvariantClock& now, bool dry_run) {
  return registry_io::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<Preview, std::string> {
    // The declarations are read before the registry, so when both would fail, the error about the
    // declarations is the one returned.
    auto decls = vellix::invariants::load_invariant_decls(root);
    if (!decls.ok()) return Err(std::move(decls).error());
    if (decls->empty()) return Err(fmt::format("no legacy invariants found at {}", vellix::invariants::kDesignFile));
    auto registry = registry_or_empty(root);
    if (!registry.ok()) return Err(std::move(registry).error());
    // Ids identify records: a declaration whose id the registry or an earlier declaration of
    // this import already has is skipped (the first one wins).
    std::set<std::string, std::less<>> taken;
    // Seeding the set with the registry's ids lets the one insert below cover both kinds of
    // duplicate.
    for (const Invariant& r : registry->invariant) taken.insert(r.id);
    for (vellix::invariants::InvariantDecl& d : *decls) {
      // The insert tests and reserves the id in one step. With A in the registry and declarations
      // A, B, B, only the first B is added. The set keeps its own copy, so d.id can be moved into
      // the record afterwards.
      if (!taken.insert(d.id).second) continue;
      // The two empty lists are symbols and related_adrs, which an import leaves unset. The clock
      // is read once per added record, so created_at can differ within one import.
      registry->invariant.push_back({std::move(d.id),
                                     std::move(d.statement),
                                     std::move(d.module),
                                     "active",
                                     sorted_unique(std::move(d.sites)),
                                     {},
                                     sorted_unique(std::move(d.tests)),
                                     {},
                                     std::nullopt,
                                     now()});
    }
    // Runs also when every declaration was skipped; an import with nothing new is a save of the
    // loaded records, not an error.
    return save_invariant_registry(root, std::move(registry).value(), dry);
  });
}

Result<Preview, std::string> import_from_call_sites(const fs::path& root, const InvariantClock& now, bool dry_run) {
  return change_and_save(root, dry_run, registry_or_empty, [&](InvariantRegistry& registry) -> Status<std::string> {
    std::set<std::string, std::less<>> known;
    for (const Invariant& r : registry.invariant) known.insert(r.id);
    // The ordered containers do the sorting and removal of duplicates: ids come out ascending and
    // each id's files are distinct. Call sites of one id in b.cpp, a.cpp and b.cpp give the sites
    // {"a.cpp", "b.cpp"}, so sorted_unique is not needed below.
    std::map<std::string, std::set<std::string>> files_by_id;
    // The id is looked up before it is moved into the map key. Moving out of the call sites is
    // allowed because the scan result belongs to this loop alone.
    for (vellix::invariants::CallSite& c : vellix::invariants::scan_call_sites(root))
      if (!known.contains(c.id)) files_by_id[std::move(c.id)].insert(std::move(c.file));
    // The placeholder statement is not blank, so a draft does not raise the "empty statement"
    // finding of check_invariant_records.
    for (auto& [id, files] : files_by_id)
      registry.invariant.push_back({id,
                                    fmt::format("TODO: document invariant {} (drafted from call sites)", id),
                                    std::nullopt,
                                    "draft",
                                    std::vector<std::string>(files.begin(), files.end()),
                                    {},
                                    {},
                                    {},
                                    std::nullopt,
                                    now()});
    return ok_unit();
  });
}

// ---------------------------------------------------------------------------------------------
// The check

namespace {

// The characters a debug rendering escapes besides the named ones: the control characters and
// the invisible separators and format marks.
bool unprintable(char32_t cp) {
  // Both ends of each range are included. Newline, carriage return, tab and NUL also lie below
  // 0x20, but append_debug_string handles them before it asks here.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  text::Utf8Iterator it(s);
  text::Decoded d;
  // Works on decoded code points, not bytes, so a character of several bytes is either kept whole
  // or escaped as one unit.
  while (it.next(d)) {
    switch (d.cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (unprintable(d.cp))
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(d.cp));
        else
          text::append_utf8(out, d.cp);
    }
  }
  out += '"';
}

// A site that lies outside the workspace (absolute, with "..", or through a link leading out) is
// stale without a probe: registry content never makes the check look at other paths.
bool site_exists(const fs::path& root, const std::string& site) {
  auto confined = os::confine(root.string(), site);
  // The stat uses the confined path, not the raw site text, and runs only if confinement
  // succeeded. Links are followed, so a link whose target is gone counts as missing.
  return confined.ok() && os::stat(*confined, /*follow_symlinks=*/true).ok();
}

}  // namespace

std::string debug_list(std::span<const std::string> values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    // The separator goes before every entry but the first, so an empty list gives "[]" and one
    // entry gets no comma.
    if (i > 0) out += ", ";
    append_debug_string(out, values[i]);
  }
  return out + "]";
}

RegistryCheckReport check_invariant_registry(const fs::path& root, const graph::EntityGraph& graph) {
  using registry_io::ManagedSurface;
  using registry_io::RegistrySource;
  RegistryCheckReport report;
  report.surface = std::string(registry_io::surface_registry_name(ManagedSurface::Invariants));
  // Recorded before the load so that the report carries its source even if the load fails; the
  // branch without a registry also decides by it.
  report.source = registry_io::locate_registry_source(root, ManagedSurface::Invariants);
  auto loaded = load_invariant_registry(root);
  // The load error becomes the only finding, and the return skips the call-site scan, as there are
  // no records to compare with.
  if (!loaded.ok()) {
    report.state = RegistryCheckState::Failed;
    report.findings.push_back(std::move(loaded).error());
    report.summary = "registry is invalid";
    return report;
  }
  if (!loaded->has_value()) {
    // With no legacy source either, a separate skipped report is returned and the one begun above
    // is dropped.
    if (report.source.kind != RegistrySource::Kind::Legacy)
      return registry_io::skipped_registry_check_report(ManagedSurface::Invariants);
    auto decls = vellix::invariants::load_invariant_decls(root);
    // Only the number of declarations goes into the note, and a failed load of them counts as 0.
    // They are not checked against call sites until they are imported.
    report.notes.push_back(fmt::format("{} legacy invariant(s) in {}; `invariants import` to manage them",
                                       decls.ok() ? decls->size() : 0, vellix::invariants::kDesignFile));
    report.summary = "legacy invariants present";
    report.state = RegistryCheckState::Ok;
    return report;
  }
  // The scan result is a temporary that lives until this call ends, which is long enough because
  // the callee keeps no view of it in the report.
  check_invariant_records(report, root, (*loaded)->invariant, vellix::invariants::scan_call_sites(root), graph);
  return report;
}

void check_invariant_records(RegistryCheckReport& report, const fs::path& root, std::span<const Invariant> records,
                             std::span<const vellix::invariants::CallSite> sites, const graph::EntityGraph& graph) {
  // This map and the sets below hold views into the arguments rather than copies, so the records,
  // call sites and graph must stay unchanged while the function runs. The findings are formatted
  // into strings of their own.
  std::map<std::string_view, size_t> sites_per_id;
  for (const auto& c : sites) ++sites_per_id[c.id];
  std::set<std::string_view> record_ids;
  for (const Invariant& r : records) record_ids.insert(r.id);
  std::vector<std::string_view> test_names;
  for (const graph::model::Entity& e : graph.entities())
    if (e.kind == graph::model::EntityKind::TestFunction) test_names.push_back(e.id);
  const vellix::invariants::TestNames tests(test_names);

  // record_ids already holds every id, so it cannot reveal a repeat. This set grows with the loop
  // instead: the first record with an id passes and each further one is reported, so three equal
  // ids give two findings.
  std::set<std::string_view> seen;
  std::vector<std::string>& findings = report.findings;
  for (const Invariant& r : records) {
    if (!seen.insert(r.id).second) findings.push_back(fmt::format("duplicate invariant ID `{}`", r.id));
    if (blank(r.statement)) findings.push_back(fmt::format("{}: empty statement", r.id));
    // Applies only to records that list sites; one without any makes no claim to be instrumented
    // and is passed over.
    if (!r.sites.empty() && !sites_per_id.contains(r.id))
      findings.push_back(
          fmt::format("{0}: uninstrumented \u2014 no `debug_assert_invariant!(\"{0}\", ...)` call site", r.id));
    // Each missing path is a finding of its own, so one record can add several.
    for (const std::string& site : r.sites)
      if (!site_exists(root, site)) findings.push_back(fmt::format("{}: stale site path `{}`", r.id, site));
    // One matching test is enough to clear the record; the finding then lists all its test
    // entries, escaped by debug_list. A record without tests is not reported.
    if (!r.tests.empty() && !tests.any_matches(r.tests))
      findings.push_back(fmt::format("{}: untested \u2014 no test name matches {}", r.id, debug_list(r.tests)));
  }
  // The reverse comparison, from code to registry. It reports per call site, not per id, so an
  // unknown id used in three places gives three findings, each with its own file and line.
  for (const auto& c : sites)
    if (!record_ids.contains(c.id))
      findings.push_back(fmt::format("orphaned call site `{}` at {}:{} (ID not in registry)", c.id, c.file, c.line));
  // A note rather than a finding, because the state below depends on findings alone.
  if (test_names.empty()) report.notes.push_back("graph has no test functions \u2014 `untested` checks limited");
  report.summary = fmt::format("{} invariant(s), {} call site(s)", records.size(), sites.size());
  // Has to come last, after every loop has added its findings. Findings the caller had already put
  // into the report count too.
  report.state = findings.empty() ? RegistryCheckState::Ok : RegistryCheckState::Failed;
}

}  // namespace vellix::manage::invariants
