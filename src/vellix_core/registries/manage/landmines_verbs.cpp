// manage::landmines — the verbs, the import of design/landmines.md, the registry check, the
// record count and the crate grouping (see landmines.hpp).
#include <fmt/format.h>

#include <array>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/registries/adr.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::landmines {

namespace fs = std::filesystem;
using invariants::sorted_unique;
using registry_io::ManagedSurface;
using registry_io::RegistryCheckReport;
using registry_io::RegistryCheckState;
using registry_io::RegistrySource;
using registry_io::RegistryWritePreview;

namespace {

using Saved = Result<RegistryWritePreview, std::string>;

// A title the verb is given is shown one record per line: it may not hold a control character.
Status<std::string> check_given_title(std::string_view title) {
  // Kept apart from validate_landmine on purpose of scope: that rule also runs over stored
  // records, in the check and in an update of other fields, where a control character in an old
  // title must not count as a failure.
  if (text::has_control_character(title)) return Err(std::string("landmine title cannot contain control characters"));
  return ok_unit();
}

// The five lists of a record paired with the same list of a LandmineReferences.
template <class F>
void for_each_list(Landmine& landmine, const LandmineReferences& refs, F&& f) {
  // add, link and unlink reach the reference lists only through these calls, so a list added to
  // Landmine and LandmineReferences but not here would be silently ignored by all three. The
  // callback gets the record's list to change first and the given list second.
  f(landmine.paths, refs.paths);
  f(landmine.symbols, refs.symbols);
  f(landmine.related_adrs, refs.related_adrs);
  f(landmine.related_features, refs.related_features);
  f(landmine.related_invariants, refs.related_invariants);
}

std::string not_found(std::string_view id) { return fmt::format("landmine `{}` not found", id); }

// The registry a verb starts from: the loaded one, or an empty one when there is none.
Result<LandmineRegistry, std::string> registry_or_empty(const fs::path& root) {
  LandmineRegistry empty;
  // Set explicitly because the struct's own default is 0.
  empty.schema_version = 1;
  // The third argument is used only when the load succeeds without a registry. A load error is
  // still returned, so a registry that cannot be read is not replaced by an empty one.
  return registry_io::loaded_registry(load_landmine_registry(root), ManagedSurface::Landmines, std::optional(empty));
}

// Runs `change` on the existing registry under the lock rule and saves it. No registry at all is
// "no managed registry at ...".
template <class Change>
Saved edit_and_save(const fs::path& root, bool dry_run, Change&& change) {
  // Load, change and save are handed over as steps so that all of them run under one lock; loading
  // before this call would let another writer's save be overwritten. An error from the change ends
  // the edit before the save.
  return registry_io::edit_registry_locked(
      root, dry_run,
      [](const fs::path& r) {
        // No fallback is passed here, unlike in registry_or_empty, so the absence of a registry
        // becomes an error. A legacy TOML registry does count as one, and the save then writes its
        // content to the managed file.
        return registry_io::loaded_registry(load_landmine_registry(r), ManagedSurface::Landmines);
      },
      change,
      [](const fs::path& r, LandmineRegistry registry, bool dry) {
        return save_landmine_registry(r, std::move(registry), dry);
      });
}

// edit_and_save for the verbs on the first record with exactly `id`.
template <class Change>
Saved edit_record(const fs::path& root, const std::string& id, bool dry_run, Change&& change) {
  return edit_and_save(root, dry_run, [&](LandmineRegistry& registry) -> Status<std::string> {
    // The search stops at the first match. If two records share an id, only the earlier one is
    // changed, whereas remove_landmine drops both.
    for (Landmine& l : registry.landmine)
      if (l.id == id) return change(l);
    return Err(not_found(id));
  });
}

// A path of a landmine read as a workspace path: it exists when its metadata can be read under
// the workspace and it stays inside it. An absolute path, one with a ".." component or a NUL is
// never looked up; the containment test (which resolves links) runs only for a path that exists.
bool workspace_path_exists(const fs::path& root, const std::string& path) {
  // The NUL test comes first because system calls read a path as a C string: "src/a" followed by a
  // NUL and more text would be looked up as plain "src/a".
  if (path.find('\0') != std::string::npos || !os::check_relative_path(path).ok()) return false;
  // Links are followed, so a link whose target is gone counts as missing. A directory counts as
  // existing, just like a file.
  if (!os::stat(os::join_path(root.string(), path), /*follow_symlinks=*/true).ok()) return false;
  // A link inside the workspace that points outside it passes the lookup above and is turned down
  // here.
  return os::confine(root.string(), path).ok();
}

}  // namespace

Result<std::pair<std::string, RegistryWritePreview>, std::string> add_landmine(const fs::path& root,
                                                                               const NewLandmine& landmine,
                                                                               const std::function<std::string()>& now,
                                                                               bool dry_run) {
  using Added = std::pair<std::string, RegistryWritePreview>;
  // Choosing the id and saving happen inside one locked run; otherwise two adds at the same time
  // could read the same records and pick the same id.
  return registry_io::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<Added, std::string> {
    auto registry = registry_or_empty(root);
    if (!registry.ok()) return Err(std::move(registry).error());
    Landmine record;
    // Computed from the records as loaded, before the new one is appended. Ids of removed records
    // are not remembered anywhere here.
    record.id = graph::model::next_landmine_id(registry->landmine);
    record.title = landmine.title;
    record.severity = landmine.severity;
    record.status = landmine.status;
    record.summary = landmine.summary;
    const LandmineReferences& refs = landmine.references;
    for_each_list(record, refs, [](std::vector<std::string>& list, const std::vector<std::string>& given) {
      list = sorted_unique(given);
    });
    record.owner = landmine.owner;
    // Runs after the lists are filled, since a record without any reference is refused. It comes
    // before the title check, so a record that breaks both rules reports this error.
    if (auto valid = validate_landmine(record); !valid.ok()) return Err(std::move(valid).error());
    if (auto title = check_given_title(record.title); !title.ok()) return Err(std::move(title).error());
    // The clock is asked only once the record has passed both checks, so a refused add never calls
    // it.
    record.created_at = now();
    // Copied before the record is moved into the registry, because the id is also part of the
    // result. On a dry run it is the id the record would get now; nothing reserves it.
    std::string id = record.id;
    registry->landmine.push_back(std::move(record));
    auto saved = save_landmine_registry(root, std::move(registry).value(), dry);
    if (!saved.ok()) return Err(std::move(saved).error());
    return Added(std::move(id), std::move(saved).value());
  });
}

Result<RegistryWritePreview, std::string> link_landmine(const fs::path& root, const std::string& id,
                                                        const LandmineReferences& add, bool dry_run) {
  return edit_record(root, id, dry_run, [&](Landmine& l) -> Status<std::string> {
    for_each_list(l, add, [](std::vector<std::string>& list, const std::vector<std::string>& given) {
      // Append, then sort and drop repeats: a stored {"b", "a"} linked with {"a", "c"} becomes
      // {"a", "b", "c"}. An empty given list still leaves the stored one sorted and without
      // repeats.
      list.insert(list.end(), given.begin(), given.end());
      list = sorted_unique(list);
    });
    return ok_unit();
  });
}

Result<RegistryWritePreview, std::string> unlink_landmine(const fs::path& root, const std::string& id,
                                                          const LandmineReferences& drop, bool dry_run) {
  return edit_record(root, id, dry_run, [&](Landmine& l) -> Status<std::string> {
    for_each_list(l, drop, [](std::vector<std::string>& list, const std::vector<std::string>& given) {
      if (given.empty()) return;
      const std::unordered_set<std::string> gone(given.begin(), given.end());
      // Every equal entry goes, and a given entry that is not stored is ignored without an error:
      // {"c", "a", "b"} without {"a", "z"} becomes {"c", "b"}.
      std::erase_if(list, [&](const std::string& entry) { return gone.contains(entry); });
    });
    // The last reference may be removed this way. The record is then saved, but the registry check
    // reports it and update_landmine refuses it until a link adds a reference again.
    return ok_unit();
  });
}

Result<RegistryWritePreview, std::string> update_landmine(const fs::path& root, const std::string& id,
                                                          const LandmineCorrection& correction, bool dry_run) {
  return edit_record(root, id, dry_run, [&](Landmine& l) -> Status<std::string> {
    // The fields are changed in the loaded copy before anything is validated; a failure below
    // returns an error, so the altered copy is never saved. An owner can be replaced or emptied
    // here but not made absent.
    if (correction.title) l.title = *correction.title;
    if (correction.severity) l.severity = *correction.severity;
    if (correction.summary) l.summary = *correction.summary;
    if (correction.owner) l.owner = *correction.owner;
    // The whole record is tested, not just the passed fields, so changing only the summary still
    // fails if the stored record has no reference.
    if (auto valid = validate_landmine(l); !valid.ok()) return valid;
    // Only a title given here is checked: a stored one is shown escaped, never refused.
    return correction.title ? check_given_title(*correction.title) : ok_unit();
  });
}

Result<RegistryWritePreview, std::string> remove_landmine(const fs::path& root, const std::string& id, bool dry_run) {
  return edit_and_save(root, dry_run, [&](LandmineRegistry& registry) -> Status<std::string> {
    // The number of erased records doubles as the search: zero means that the id was not there,
    // and returning the error prevents a needless save.
    if (std::erase_if(registry.landmine, [&](const Landmine& l) { return l.id == id; }) == 0) return Err(not_found(id));
    return ok_unit();
  });
}

Result<RegistryWritePreview, std::string> import_legacy_landmines(const fs::path& root,
                                                                  const std::function<std::string()>& now,
                                                                  bool dry_run) {
  return registry_io::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Saved {
    // The Markdown file is read before the registry, so when it has no sections that error is
    // reported even if the registry would not load either.
    std::vector<LegacyLandmine> entries = parse_legacy_landmines(root);
    if (entries.empty()) return Err(fmt::format("no legacy landmines found at {}", kLegacyMarkdownFile));
    auto registry = registry_or_empty(root);
    if (!registry.ok()) return Err(std::move(registry).error());
    // The titles before the import: two equal sections of one file are both imported.
    std::unordered_set<std::string> known;
    // Titles are compared exactly and this set is not extended in the loop. A repeated import
    // therefore skips what is already there, but a section whose record has since been retitled
    // comes in again.
    for (const Landmine& l : registry->landmine) known.insert(l.title);
    // Each new id is the largest so far, so the next one follows from it alone: one pass over
    // the records however many sections the file has.
    std::optional<std::string> last_id;
    for (LegacyLandmine& entry : entries) {
      // Tested before an id is chosen, so a skipped section leaves no gap in the numbering.
      if (known.contains(entry.title)) continue;
      Landmine record;
      // With sections A, B and C where B is known, A takes its id from the loaded records and C
      // takes the one after A's. The view into last_id is used only during the call, before
      // last_id is overwritten below.
      record.id = last_id ? graph::model::next_landmine_id(std::array<std::string_view, 1>{*last_id})
                          : graph::model::next_landmine_id(registry->landmine);
      last_id = record.id;
      record.title = std::move(entry.title);
      // The Markdown form yields only a title, files and a summary, so severity and status get
      // fixed values.
      record.severity = "medium";
      record.status = "active";
      record.summary = std::move(entry.summary);
      // A section without a file line gives a record with no reference at all. It is saved as it
      // is, and the registry check then reports it.
      record.paths = sorted_unique(std::move(entry.files));
      record.created_at = now();
      registry->landmine.push_back(std::move(record));
    }
    return save_landmine_registry(root, std::move(registry).value(), dry);
  });
}

RegistryCheckReport check_landmine_registry(const fs::path& root, const graph::EntityGraph& graph) {
  RegistryCheckReport report;
  report.surface = std::string(registry_io::surface_registry_name(ManagedSurface::Landmines));
  report.source = registry_io::locate_registry_source(root, ManagedSurface::Landmines);
  auto loaded = load_landmine_registry(root);
  // A failed load ends the check with the error as its single finding, since there are no records
  // to go through.
  if (!loaded.ok()) {
    report.state = RegistryCheckState::Failed;
    report.findings.push_back(std::move(loaded).error());
    report.summary = "registry is invalid";
    return report;
  }
  // Only the Markdown file is worth a note here, as the load does not read it; any other case
  // without a registry is reported as skipped. The state is left at its initial value.
  if (!loaded->has_value()) {
    if (report.source.kind != RegistrySource::Kind::Legacy || report.source.path != kLegacyMarkdownFile)
      return registry_io::skipped_registry_check_report(ManagedSurface::Landmines);
    report.notes.push_back(fmt::format("{} legacy landmine(s) in {}; run `landmines import` to manage them",
                                       parse_legacy_landmines(root).size(), kLegacyMarkdownFile));
    report.summary = "legacy landmines present";
    return report;
  }
  const LandmineRegistry& registry = **loaded;
  // With an empty graph no symbol could resolve, and each one would produce a useless note. The
  // same reasoning guards the ADR test with known_adrs below.
  const bool graph_has_entities = graph.node_count() > 0;
  std::unordered_set<std::string> known_adrs;
  for (const ::vellix::adr::AdrSummary& s : ::vellix::adr::current_adr_summaries(root)) known_adrs.insert(s.id);
  // Holds views into the id strings of the loaded registry, which is not modified while the loop
  // runs.
  std::unordered_set<std::string_view> seen;
  for (const Landmine& l : registry.landmine) {
    // A failure does not end the work on this record: the tests below still run, so one record can
    // add several findings.
    if (auto valid = validate_landmine(l); !valid.ok())
      report.findings.push_back(fmt::format("{}: {}", l.id, valid.error()));
    // The first record with an id is accepted and each further one is reported, so three records
    // sharing an id give two findings.
    if (!seen.insert(l.id).second) report.findings.push_back(fmt::format("duplicate landmine ID `{}`", l.id));
    for (const std::string& p : l.paths)
      if (!workspace_path_exists(root, p))
        report.findings.push_back(fmt::format("{}: path `{}` no longer exists", l.id, p));
    if (graph_has_entities)
      for (const std::string& s : l.symbols)
        if (graph.find_entity(s) == nullptr)
          report.notes.push_back(fmt::format("{}: symbol `{}` does not resolve in the current graph", l.id, s));
    if (!known_adrs.empty())
      for (const std::string& a : l.related_adrs)
        if (!known_adrs.contains(a)) report.findings.push_back(fmt::format("{}: related ADR `{}` not found", l.id, a));
  }
  report.summary = fmt::format("{} landmine(s)", registry.landmine.size());
  // Decided after the loop from the findings alone. Unresolved symbols went into the notes, so
  // they never make the check fail.
  report.state = report.findings.empty() ? RegistryCheckState::Ok : RegistryCheckState::Failed;
  return report;
}

std::optional<uint64_t> count_landmine_records(const fs::path& root) {
  const RegistrySource source = registry_io::locate_registry_source(root, ManagedSurface::Landmines);
  switch (source.kind) {
    // No value means that there is no source at all, which callers can tell apart from a registry
    // holding 0 records.
    case RegistrySource::Kind::None: return std::nullopt;
    case RegistrySource::Kind::Managed: {
      auto loaded = load_landmine_registry(root);
      // A managed registry that does not load gives 0 and does not fall back to the Markdown
      // count.
      return loaded.ok() && loaded->has_value() ? (*loaded)->landmine.size() : 0;
    }
    case RegistrySource::Kind::Legacy: break;
  }
  // A TOML registry that loads is counted by its records, not by the Markdown file beside it.
  if (source.path == kLegacyTomlFile) {
    // A TOML file that does not load falls through to the Markdown count: with a broken TOML file
    // and three sections in design/landmines.md the result is 3.
    auto loaded = load_landmine_registry(root);
    if (loaded.ok() && loaded->has_value()) return (*loaded)->landmine.size();
  }
  return parse_legacy_landmines(root).size();
}

std::optional<LandmineLinesByCrate> landmines_by_crate_dir(const fs::path& root) {
  auto loaded = load_landmine_registry(root);
  // A load error and a missing registry look the same to the caller. A registry without matching
  // paths gives an empty map instead.
  if (!loaded.ok() || !loaded->has_value()) return std::nullopt;
  LandmineLinesByCrate out;
  // A landmine with two paths in one crate adds its title twice under that crate, and a path for
  // which no crate is found adds nothing. The load sorted the records, so the lines of a crate
  // follow id order.
  for (const Landmine& l : (*loaded)->landmine)
    for (const std::string& path : l.paths)
      if (auto dir = invariants::crate_dir_of(path)) out[std::move(*dir)].push_back(fmt::format("- {}", l.title));
  return out;
}

}  // namespace vellix::manage::landmines
