// manage::adr — the ADR registry's records, load and save, and its verbs (see adr.hpp).
#include "vellix_core/registries/manage/adr.hpp"

#include <fmt/format.h>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::adr {

namespace r = records::read;
namespace docs = ::vellix::adr;
namespace fs = std::filesystem;
using registry_io::RegistryCheckReport;
using registry_io::RegistryCheckState;
using registry_io::RegistryWritePreview;

// Describes how a record is read and written. The unused pointer argument picks the overload, and
// the table is built on the first call. `superseded_by` and `body` are left out of the written
// form when they hold nothing, and may therefore be missing on reading, while the other four keys
// must be there.
const r::Table& record_table(const AdrRecord*) {
  using R = AdrRecord;
  static const r::Table t("AdrRecord",
                          {
                              r::required<&R::id, r::Str>("id"),
                              r::required<&R::title, r::Str>("title"),
                              r::required<&R::status, r::Str>("status"),
                              r::defaulted<&R::superseded_by, r::Opt<r::Str>>("superseded_by", r::Omit::WhenAbsent),
                              r::required<&R::created_at, r::Str>("created_at"),
                              r::defaulted<&R::body, r::Str>("body", r::Omit::WhenEmpty),
                          });
  return t;
}

const r::Table& record_table(const AdrRegistry*) {
  using R = AdrRegistry;
  // Neither key is required, so an empty registry still reads. A missing `schema_version` leaves
  // 0, which load_adr_registry then raises to 1.
  static const r::Table t("AdrRegistry", {
                                             r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                             r::defaulted<&R::adr, r::List<r::Rec<AdrRecord>>>("adr"),
                                         });
  return t;
}

Result<std::optional<AdrRegistry>, std::string> load_adr_registry(const std::filesystem::path& root) {
  auto loaded = registry_io::read_managed_adr_registry(root);
  // Only a registry that was really read is normalised; an error or a missing file goes to the
  // caller as it came. The `false` keeps a version larger than 1, whereas the saving side passes
  // `true` and writes version 1.
  if (loaded.ok() && loaded->has_value()) registry_io::normalise_registry(**loaded, &AdrRegistry::adr, false);
  return loaded;
}

Result<registry_io::RegistryWritePreview, std::string> save_adr_registry(const std::filesystem::path& root,
                                                                         AdrRegistry registry, bool dry_run) {
  // `registry` is a by-value parameter, so the sorting and the version change here do not reach an
  // lvalue the caller passed in.
  registry_io::normalise_registry(registry, &AdrRegistry::adr, true);
  return registry_io::write_managed_adr_registry(root, registry, dry_run);
}

// ---------------------------------------------------------------------------------------------
// Records made from the documents

namespace {

constexpr std::string_view kAdrDir = "design/adr";

// Calls f(line) for every line of `text` split at "\n", a "\r" before it removed; f returns
// false to stop.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  // Empty text gives no call at all, and a final "\n" adds no empty line: "a\n\nb\n" gives "a", ""
  // and "b".
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may have no "\n". Without the npos case `nl + 1` would wrap to 0, nothing
    // would be removed and the loop would not end.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Only one "\r" goes, and only when a "\n" followed it; a "\r" at the very end of the text
    // stays in the line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
  }
}

}  // namespace

std::optional<std::string> clean_front_matter_value(std::string_view raw) {
  // The order of the steps decides the result. Dots go before quotes, so `"Accepted".` becomes
  // `Accepted`, but `"Accepted."` keeps its dot, because the dot is not the last character when
  // dots are dropped.
  std::string_view v = text::trim(raw);
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  // Double quotes are removed first, so `"'x'"` becomes `x`, while `'"x"'` loses only its single
  // quotes and becomes `"x"`.
  for (char quote : {'"', '\''}) {
    while (!v.empty() && v.front() == quote) v.remove_prefix(1);
    while (!v.empty() && v.back() == quote) v.remove_suffix(1);
  }
  // Blanks that stood inside the quotes show up only now. Without this second trim `" none "`
  // would not match "none" below and would count as a value.
  v = text::trim(v);
  if (v.empty() || text::eq_ignore_ascii_case(v, "none") || text::eq_ignore_ascii_case(v, "null")) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> front_matter_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  bool inside = false;
  for_each_line(text, [&](std::string_view line) {
    if (text::trim(line) == "---") {
      // The closing "---" ends the whole search, so a line such as "date: x" further down in the
      // document is not taken for front matter.
      if (inside) return false;
      inside = true;
      return true;
    }
    if (!inside) return true;
    // Only the first ":" separates key and value, so `created_at: 10:30` gives "10:30" and not
    // "10".
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !text::eq_ignore_ascii_case(text::trim(line.substr(0, colon)), key))
      return true;
    // The result may be empty, and the search still stops: a second line with the same key is not
    // looked at.
    found = clean_front_matter_value(line.substr(colon + 1));
    return false;
  });
  return found;
}

std::string document_created_at(std::string_view body) {
  // A key that is missing and a key whose value is empty, "none" or "null" look the same here, so
  // either one moves on to the next source.
  if (auto v = front_matter_value(body, "created_at")) return std::move(*v);
  if (auto v = front_matter_value(body, "date")) return std::move(*v);
  std::optional<std::string> found;
  // This scan starts again at the top of the text, so it passes over the front-matter lines too.
  // The first line that yields a date by either form wins, whichever form it has.
  for_each_line(body, [&](std::string_view raw) {
    const std::string_view line = text::trim(raw);
    for (std::string_view prefix : {std::string_view("**Date:**"), std::string_view("- **Date:**")}) {
      if (line.starts_with(prefix)) {
        found = clean_front_matter_value(line.substr(prefix.size()));
        return false;  // a date line ends the search, with or without a value
      }
    }
    // The status marker is matched in any ASCII case and anywhere in the line, unlike the date
    // prefixes, which must match exactly at its start. For example "**Status:** Accepted (May)"
    // gives "May".
    if (text::ascii_lower(line).find("**status:**") == std::string::npos) return true;
    const size_t open = line.find('(');
    if (open == std::string_view::npos) return true;
    // Searching from `open + 1` skips a ")" that stands before the "(", which keeps the length
    // computed below from going under zero.
    const size_t close = line.find(')', open + 1);
    if (close == std::string_view::npos) return true;
    found = clean_front_matter_value(line.substr(open + 1, close - open - 1));
    // Parentheses without a usable value, such as "(none)", let the search go on to later lines,
    // whereas a date line ends it either way.
    return !found.has_value();
  });
  return found.value_or("");
}

AdrRecord adr_record_from_document(const fs::path& root, const docs::AdrSummary& summary) {
  // The values are given by position, in the order in which AdrRecord declares its members. As
  // nearly all of them are strings, a changed member order would still compile and mix them up.
  AdrRecord record{summary.id, summary.title, summary.status, summary.superseded_by, "", ""};
  auto body = registry_io::read_legacy_text(root, summary.file);
  // A document that cannot be read is not an error here: the record keeps its summary fields, with
  // an empty body and so an empty `created_at`.
  if (body.ok() && body->has_value()) record.body = std::move(**body);
  // Must follow the assignment of the body, since the date is searched in that text.
  record.created_at = document_created_at(record.body);
  return record;
}

// ---------------------------------------------------------------------------------------------
// The verbs

namespace {

AdrRegistry registry_from_documents(const fs::path& root, const std::vector<docs::AdrSummary>& documents) {
  AdrRegistry registry;
  // This registry has not gone through load_adr_registry, so the version is set by hand. The
  // records keep the order of the documents until saving sorts them.
  registry.schema_version = 1;
  registry.adr.reserve(documents.size());
  for (const docs::AdrSummary& s : documents) registry.adr.push_back(adr_record_from_document(root, s));
  return registry;
}

// The registry every mutating verb starts from: the managed one (its load error ends the verb),
// else one seeded from the documents.
Result<AdrRegistry, std::string> working_registry(const fs::path& root) {
  auto loaded = load_adr_registry(root);
  // A broken registry must not fall back to the documents: the verb would then save that seed over
  // the managed file and lose its records.
  if (!loaded.ok()) return Err(std::move(loaded).error());
  if (loaded->has_value()) return std::move(**loaded);
  return registry_from_documents(root, docs::parse_adr_directory(root));
}

// Gives the first match when an id occurs twice. The pointer refers into `registry.adr` and is
// valid only until that vector grows or is reordered.
AdrRecord* find_record(AdrRegistry& registry, std::string_view id) {
  for (AdrRecord& r : registry.adr)
    if (r.id == id) return &r;
  return nullptr;
}

std::string not_found(std::string_view id) { return fmt::format("ADR `{}` not found", id); }

// A path that does not exist and one that cannot be examined both give false. The kind of the
// entry is not checked.
bool metadata_readable(const fs::path& p) { return os::stat(p.string(), /*follow_symlinks=*/true).ok(); }

// Runs `change` on the working registry under the lock rule and saves the result; one preview.
template <class Change>
Result<Previews, std::string> change_and_save(const fs::path& root, bool dry_run, Change&& change) {
  // Loading, changing and saving all happen inside the callback, so another verb under the same
  // lock cannot save between them. The save obeys the `dry` handed to the callback.
  return registry_io::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<Previews, std::string> {
    auto registry = working_registry(root);
    if (!registry.ok()) return Err(std::move(registry).error());
    // An error from `change` leaves before the save, so a half-made change stays in memory and is
    // dropped.
    if (auto changed = change(*registry); !changed.ok()) return Err(std::move(changed).error());
    auto saved = save_adr_registry(root, std::move(registry).value(), dry);
    if (!saved.ok()) return Err(std::move(saved).error());
    Previews previews;
    previews.push_back(std::move(saved).value());
    return previews;
  });
}

}  // namespace

Result<RegistryWritePreview, std::string> init_adr_registry(const fs::path& root, bool dry_run) {
  return registry_io::run_locked_registry_verb(root, dry_run,
                                               [&](bool dry) -> Result<RegistryWritePreview, std::string> {
                                                 // Saves the working registry without a change, which
                                                 // is what turns the documents into a registry when
                                                 // there is none yet.
                                                 auto registry = working_registry(root);
                                                 if (!registry.ok()) return Err(std::move(registry).error());
                                                 return save_adr_registry(root, std::move(registry).value(), dry);
                                               });
}

std::string adr_skeleton_body(std::string_view id, std::string_view title, std::string_view status,
                              std::string_view created_at) {
  // The numbered arguments let id and title appear in both the front matter and the heading. The
  // quotes around `created_at` are removed again by clean_front_matter_value, and the "null" of
  // `superseded_by` reads as no value.
  return fmt::format(
      "---\nid: {0}\ntitle: \"{1}\"\nstatus: {2}\nsuperseded_by: null\ncreated_at: \"{3}\"\n---\n\n# {0}: {1}\n\n"
      "## Context\n\n## Decision\n\n## Consequences\n",
      id, title, status, created_at);
}

Result<std::pair<std::string, RegistryWritePreview>, std::string> add_adr(const fs::path& root,
                                                                          const std::string& title,
                                                                          const std::string& status,
                                                                          const std::function<std::string()>& now,
                                                                          bool dry_run) {
  using Added = std::pair<std::string, RegistryWritePreview>;
  if (text::trim(title).empty()) return Err(std::string("ADR title cannot be empty"));
  // The title is placed on one front-matter line and in the heading; a line feed in it would break
  // both apart.
  if (text::has_control_character(title)) return Err(std::string("ADR title cannot contain control characters"));
  return registry_io::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<Added, std::string> {
    // The id comes from the workspace's ADRs: the registry's records when it loads, else the
    // documents, which are also the working registry then. A registry that fails to load ends the
    // verb with its error, so the documents' id would never be shown.
    auto loaded = load_adr_registry(root);
    if (!loaded.ok()) return Err(std::move(loaded).error());
    AdrRegistry registry;
    std::string id;
    if (loaded->has_value()) {
      registry = std::move(**loaded);
      id = graph::model::next_adr_id(registry.adr);
    } else {
      // The directory is read once and serves both the numbering and the seed, so the new id is
      // chosen against exactly the records it will join.
      const std::vector<docs::AdrSummary> documents = docs::parse_adr_directory(root);
      id = graph::model::next_adr_id(documents);
      registry = registry_from_documents(root, documents);
    }
    // The clock is asked once, after loading has succeeded, so the record and the front matter of
    // its body carry the same time.
    const std::string created_at = now();
    std::string body = adr_skeleton_body(id, title, status, created_at);
    // `id` is copied here because it is still needed for the returned pair, while the body has no
    // further use and is moved.
    registry.adr.push_back({id, title, status, std::nullopt, created_at, std::move(body)});
    auto saved = save_adr_registry(root, std::move(registry), dry);
    if (!saved.ok()) return Err(std::move(saved).error());
    return Added(std::move(id), std::move(saved).value());
  });
}

Result<Previews, std::string> set_adr_status(const fs::path& root, const std::string& id, const std::string& status,
                                             bool dry_run) {
  return change_and_save(root, dry_run, [&](AdrRegistry& registry) -> Status<std::string> {
    AdrRecord* record = find_record(registry, id);
    if (record == nullptr) return Err(not_found(id));
    record->status = status;
    return ok_unit();
  });
}

Result<Previews, std::string> supersede_adr(const fs::path& root, const std::string& old_id, const std::string& new_id,
                                            bool dry_run) {
  return change_and_save(root, dry_run, [&](AdrRegistry& registry) -> Status<std::string> {
    // The replacement is checked first, so when both ids are missing the error names the new one.
    // Nothing has been changed by then.
    if (find_record(registry, new_id) == nullptr)
      return Err(fmt::format("superseding ADR `{}` not found \u2014 create it first with `adr add`", new_id));
    AdrRecord* old_record = find_record(registry, old_id);
    if (old_record == nullptr) return Err(not_found(old_id));
    // Status and replacement are set together, since check_adr_registry reports a superseded
    // record that has no valid `superseded_by`.
    old_record->status = "superseded";
    old_record->superseded_by = new_id;
    return ok_unit();
  });
}

std::vector<docs::AdrSummary> list_adrs(const fs::path& root, const warnings::WarningSink& warn) {
  auto loaded = load_adr_registry(root);
  if (!loaded.ok()) {
    warnings::emit(warn, fmt::format("warning: {}; using {}", loaded.error(), kAdrDir));
    // Listing saves nothing, so it can go on with the documents where the mutating verbs must
    // stop.
    return docs::parse_adr_directory(root);
  }
  if (!loaded->has_value()) return docs::parse_adr_directory(root);
  return docs::registry_summaries(std::move(**loaded));
}

json::Value adr_summaries_to_json(std::span<const docs::AdrSummary> adrs) {
  json::Array out;
  out.reserve(adrs.size());
  for (const docs::AdrSummary& s : adrs) {
    json::Object o;
    o.set("id", json::Value(s.id));
    o.set("title", json::Value(s.title));
    o.set("status", json::Value(s.status));
    // The key is written even without a replacement, so each object has the same five keys.
    o.set("superseded_by", s.superseded_by ? json::Value(*s.superseded_by) : json::Value(nullptr));
    o.set("file", json::Value(s.file));
    out.push_back(json::Value(std::move(o)));
  }
  return json::Value(std::move(out));
}

RegistryCheckReport check_adr_registry(const fs::path& root) {
  using registry_io::ManagedSurface;
  RegistryCheckReport report;
  report.surface = std::string(registry_io::surface_registry_name(ManagedSurface::Adr));
  // The source is found before loading, so the report of a failed load names it too.
  report.source = registry_io::locate_registry_source(root, ManagedSurface::Adr);
  auto loaded = load_adr_registry(root);
  if (!loaded.ok()) {
    report.state = RegistryCheckState::Failed;
    report.findings.push_back(std::move(loaded).error());
    report.summary = "registry is invalid";
    return report;
  }
  // Reached only when loading did not fail. An existing registry is checked even if the documents'
  // directory is gone.
  if (!loaded->has_value() && !metadata_readable(root / kAdrDir))
    return registry_io::skipped_registry_check_report(ManagedSurface::Adr);
  std::vector<docs::AdrSummary> adrs =
      loaded->has_value() ? docs::registry_summaries(std::move(**loaded)) : docs::parse_adr_directory(root);
  const docs::AdrLinkReport links = docs::analyze_adr_links(std::move(adrs), docs::scan_adr_citations(root));
  // The findings keep a fixed order: duplicate ids, superseded records without a replacement,
  // unknown citations, then citations of superseded records.
  for (const std::string& id : links.duplicate_ids) report.findings.push_back(fmt::format("duplicate ADR ID `{}`", id));
  for (const docs::AdrSummary& s : links.superseded_without_replacement)
    report.findings.push_back(fmt::format("ADR `{}` is superseded with no valid `superseded_by` ({})", s.id, s.file));
  for (const docs::AdrCitation& c : links.unknown_citations)
    report.findings.push_back(fmt::format("citation to unknown ADR `{}` at {}:{}", c.adr_id, c.file, c.line));
  for (const docs::AdrCitation& c : links.superseded_citations)
    report.findings.push_back(fmt::format("citation points at superseded ADR `{}` at {}:{}", c.adr_id, c.file, c.line));
  // The counts come from the link report because `adrs` was moved into the analysis.
  report.summary = fmt::format("{} ADR(s), {} citation(s)", links.adrs.size(), links.citations.size());
  report.state = report.findings.empty() ? RegistryCheckState::Ok : RegistryCheckState::Failed;
  return report;
}

std::optional<std::size_t> count_adr_records(const fs::path& root) {
  auto loaded = load_adr_registry(root);
  // Unlike list_adrs, a registry that fails to load gives no warning here; the count goes on to
  // the documents.
  if (loaded.ok() && loaded->has_value()) return (*loaded)->adr.size();
  // No value, rather than 0, tells the caller that there is nothing to count in.
  if (!metadata_readable(root / kAdrDir)) return std::nullopt;
  return docs::current_adr_summaries(root).size();
}

}  // namespace vellix::manage::adr
