// analyze::features — the feature analyzer: checklist documents, the declared registry and
// suggestions become Feature entities, then the `@feature` tags are attributed and, when the
// settings ask for it, candidates are inferred (see features.hpp).
#include <fmt/format.h>

#include <algorithm>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::analyze::features {

using graph::model::Entity;
using graph::model::EntityKind;

namespace {

// The largest checklist document read; a bigger one counts as unreadable.
constexpr size_t kMaxChecklistBytes = kMaxTagScanFileBytes;

// A feature is anchored to a single line, so end_line repeats line, and it is always marked
// public. Fields not set here keep the defaults of Entity.
Entity feature_entity(std::string id, std::string file_path, uint64_t line, std::string description) {
  Entity e;
  e.id = std::move(id);
  e.kind = EntityKind::Feature;
  e.file_path = std::move(file_path);
  e.line = line;
  e.end_line = line;
  e.description = std::move(description);
  e.visibility = graph::model::Visibility::Public;
  return e;
}

// "{name} ({FR numbers}) [{done}/{total}]", the FR group left out when there are none; a
// suggestion reads "… [suggested:checklist] tasks={done}/{total}".
std::string checklist_description(const ChecklistFeature& r, bool suggested) {
  // With the display name "Login", FR1 and FR2, and 2 of 5 tasks done, the result is "Login (FR1,
  // FR2) [2/5]", or "Login (FR1, FR2) [suggested:checklist] tasks=2/5" for a suggestion.
  const std::string name =
      r.fr_numbers.empty() ? r.display_name : fmt::format("{} ({})", r.display_name, fmt::join(r.fr_numbers, ", "));
  if (suggested) return fmt::format("{} [suggested:checklist] tasks={}/{}", name, r.done, r.total);
  return fmt::format("{} [{}/{}]", name, r.done, r.total);
}

// The text of a regular file (never through a link), when it is valid UTF-8.
std::optional<std::string> read_checklist_text(const std::string& path) {
  // An unreadable file, an oversized one and one with invalid UTF-8 all give nullopt, and the
  // callers then skip that document without reporting it.
  auto bytes = os::read_file(path, kMaxChecklistBytes, {.follow_symlinks = false});
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The text after a file name's last '.' that is not its first character.
std::string_view file_extension(std::string_view name) {
  // "plan.v2.md" gives "md", while ".md", "README" and "name." all give an empty view.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Collects features in stages over shared state: the checklists, the registry and the suggestions
// fill out_ and records_, then tag attribution and inference read and extend them. known_ids in
// out_ is what lets a later stage see that an id is already taken. An instance serves one run,
// because run() moves the results out of it.
class FeatureAnalyzer {
 public:
  // root and entities are kept by reference and must outlive the analyzer; only the settings are
  // held by value.
  FeatureAnalyzer(const std::string& root, const std::vector<Entity>& entities, FeatureSettings settings)
      : root_(root), entities_(entities), settings_(std::move(settings)) {}

  // Loads the ignore rules and discovers the crates itself when they are not given.
  WorkspaceAnalysis run(const workspace_ignore::WorkspaceIgnore* ignore = nullptr,
                        const std::vector<cargo::WorkspaceCrate>* crates = nullptr,
                        const WorkspaceFiles* listing = nullptr, file_memo::FileMemo* memo = nullptr);

 private:
  // In Inferred mode this is false: checklist and registry features are then still gathered in
  // records_ for the inference, but become no entities. Suggestions do not consult it.
  bool emits_known_features() const {
    return settings_.recognition == FeatureRecognitionMode::Explicit ||
           settings_.recognition == FeatureRecognitionMode::Hybrid;
  }
  // Goes through out_.feature_crates, so a pair of feature and crate that was already linked gets
  // no second relation.
  void link_crates(const std::string& id, const std::vector<std::string>& crates) {
    for (const std::string& crate : crates) add_feature_crate_relation(out_.relations, out_.feature_crates, id, crate);
  }
  void checklist_document(const std::string& text, const std::string& full_path, const std::string& rel);
  void checklists(const workspace_ignore::WorkspaceIgnore& ignore);
  void declared(const std::optional<feature_catalog::DeclaredFeatureCatalog>& catalog);
  void suggested();

  const std::string& root_;
  const std::vector<Entity>& entities_;
  FeatureSettings settings_;
  std::vector<std::string> crate_names_;
  NameMap crate_name_map_;
  std::vector<FeatureNamespaceRule> rules_;
  FeatureOutput out_;
  // Checklist and registry features, kept whether or not they were emitted as entities, because
  // the inference reads them.
  std::vector<ChecklistFeature> records_;
  // Held back until the checklists and the registry are done, so that a known feature takes an id
  // before a suggestion can.
  std::vector<ChecklistFeature> suggestions_;
};

// Derives the features of one document and routes them: suggestions are parked for suggested(),
// the others are emitted if the mode allows it and are kept in records_ in either case.
void FeatureAnalyzer::checklist_document(const std::string& text, const std::string& full_path,
                                         const std::string& rel) {
  for (ChecklistFeature& record :
       derive_checklist_features(text, checklist_document_name(full_path), rel, crate_names_, rules_,
                                 settings_.checklist_derivation, settings_.process_step_headings)) {
    if (record.classification == ChecklistHeadingClass::Suggested) {
      suggestions_.push_back(std::move(record));
      continue;
    }
    if (emits_known_features()) {
      std::string id = feature_entity_id(record);
      // Recording the id here is what makes declared() and suggested() skip a feature that a
      // checklist has already supplied.
      out_.known_ids.insert(id);
      out_.entities.push_back(
          feature_entity(id, record.source_path, record.line, checklist_description(record, false)));
      link_crates(id, record.crates);
    }
    // The move has to come last, since the id, the entity and the crate links above still read the
    // record.
    records_.push_back(std::move(record));
  }
}

// Works in two passes below design: first the .md files in directories named "checklist", then the
// files named checklist.md. Without a design directory it does nothing.
void FeatureAnalyzer::checklists(const workspace_ignore::WorkspaceIgnore& ignore) {
  const std::string design = root_ + "/design";
  if (!os::is_directory(design, false)) return;
  std::vector<std::string> dirs;
  walk_feature_tree(root_, design, ignore, [&](const FeatureWalkEntry& e) {
    if (e.kind == os::FileKind::Dir && e.name == "checklist") dirs.push_back(e.rel);
  });
  // Sorting fixes the order in which directories are handled, whatever order the walk reports them
  // in, and drops repeated paths.
  dirs = sorted_unique_names(std::move(dirs));
  for (const std::string& rel_dir : dirs) {
    const std::string dir = root_ + "/" + rel_dir;
    if (!os::is_directory(dir, false)) continue;
    // Only regular files: a FIFO, directory or link named x.md neither blocks nor leads out.
    walk_feature_tree(root_, dir, ignore, [&](const FeatureWalkEntry& e) {
      if (e.kind != os::FileKind::File || file_extension(e.name) != "md") return;
      if (ignore.is_ignored(e.rel, false)) return;
      if (auto text = read_checklist_text(e.path)) checklist_document(*text, e.path, e.rel);
    });
  }
  // The paths are collected first and read afterwards, so these documents are processed in sorted
  // order and not in walk order.
  std::vector<std::string> files;
  walk_feature_tree(root_, design, ignore, [&](const FeatureWalkEntry& e) {
    if (e.kind == os::FileKind::File && e.name == "checklist.md" && !ignore.is_ignored(e.rel, false))
      files.push_back(e.rel);
  });
  for (const std::string& rel : sorted_unique_names(std::move(files))) {
    const std::string path = root_ + "/" + rel;
    if (auto text = read_checklist_text(path)) checklist_document(*text, path, rel);
  }
}

// Turns each registry entry into a record for the inference, and into an entity when known
// features are emitted and no earlier stage holds the id. Does nothing when no catalog was loaded.
void FeatureAnalyzer::declared(const std::optional<feature_catalog::DeclaredFeatureCatalog>& catalog) {
  if (!catalog) return;
  const std::string source(feature_catalog::kDefaultRegistryPath);
  for (const feature_catalog::DeclaredFeature& f : catalog->features) {
    std::string id = fmt::format("feature::{}", f.tag);
    ChecklistFeature record;
    // Only the first "::" splits the tag: "phase-1::login" has the slug "login", "a::b::c" has
    // "b::c", and a tag without a separator is its own slug.
    const size_t sep = f.tag.find("::");
    record.slug = sep == std::string::npos ? f.tag : f.tag.substr(sep + 2);
    record.display_name = f.name;
    record.phase = feature_catalog::declared_feature_phase(f);
    record.source_path = source;
    record.crates = f.crates;
    record.line = 1;
    records_.push_back(std::move(record));
    // The order of the tests matters: when known features are not emitted, the insert is never
    // evaluated, so known_ids does not claim an id that has no entity.
    if (!emits_known_features() || !out_.known_ids.insert(id).second) continue;
    // A registry entry carries no checklist tasks, hence the fixed 0/0; its line is likewise fixed
    // at 1.
    out_.entities.push_back(feature_entity(id, source, 1,
                                           fmt::format("{} [catalog:{}] tasks=0/0; tags={}", f.name, f.status,
                                                       fmt::join(feature_catalog::declared_feature_tags(f), ","))));
    link_crates(id, f.crates);
  }
}

// Runs after checklists() and declared(), so a suggestion whose id is already known is dropped,
// and of two suggestions with the same id the first one stays. Suggestions are emitted in every
// mode that reaches this point.
void FeatureAnalyzer::suggested() {
  for (const ChecklistFeature& record : suggestions_) {
    std::string id = feature_entity_id(record);
    if (!out_.known_ids.insert(id).second) continue;
    out_.entities.push_back(feature_entity(id, record.source_path, record.line, checklist_description(record, true)));
    link_crates(id, record.crates);
  }
}

// The order of the steps is fixed by their data: ignore rules, then crates, then namespace rules
// must be ready before a checklist is parsed, and all entities must exist before tags are mapped
// to them.
WorkspaceAnalysis FeatureAnalyzer::run(const workspace_ignore::WorkspaceIgnore* given_ignore,
                                       const std::vector<cargo::WorkspaceCrate>* given_crates,
                                       const WorkspaceFiles* listing, file_memo::FileMemo* memo) {
  // With recognition off, the result is empty and nothing is read from disk.
  if (settings_.recognition == FeatureRecognitionMode::Off) return {};
  std::optional<workspace_ignore::WorkspaceIgnore> loaded_ignore;
  // The optional lives in this scope so that rules loaded here stay valid for the reference below
  // until the function ends.
  if (!given_ignore) given_ignore = &loaded_ignore.emplace(cargo::load_ignore_quietly(root_));
  const workspace_ignore::WorkspaceIgnore& ignore = *given_ignore;
  std::vector<cargo::WorkspaceCrate> discovered;
  // Discovery takes the ignore rules, so it has to follow them; the local vector keeps the
  // discovered crates alive behind the pointer.
  if (!given_crates) given_crates = &(discovered = cargo::discover_workspace_crates(root_, ignore));
  for (const cargo::WorkspaceCrate& c : *given_crates) crate_names_.push_back(c.name);
  // Must happen before the map is built and the documents are parsed: the parser refers to crates
  // by their index in this list, so the sorted order is also the order of the mentions.
  crate_names_ = sorted_unique_names(std::move(crate_names_));
  build_crate_name_map(crate_names_, crate_name_map_);
  rules_ = load_feature_namespace_rules(root_);
  // Only a feature id is ever looked up among the ids made before this analyzer (a `file::` target
  // is looked up in the entity index first): the other ids need no copy in the set.
  for (const Entity& e : entities_)
    if (e.id.starts_with("feature::")) out_.known_ids.insert(e.id);

  // The sequence of checklists, registry and suggestions is also the precedence when several of
  // them produce the same id.
  checklists(ignore);
  auto loaded =
      feature_catalog::load_declared_catalog(root_ + "/" + std::string(feature_catalog::kDefaultRegistryPath));
  // A registry that fails to load leaves this empty: declared() then returns at once and no
  // registry tags are added below.
  std::optional<feature_catalog::DeclaredFeatureCatalog> catalog;
  if (loaded) catalog = std::move(*loaded);
  declared(catalog);
  suggested();

  NameMap tags;
  // Tags of the emitted entities go in first. The registry tags follow with insert_or_assign, so
  // for a tag that both define, the registry's feature id wins.
  map_feature_entity_tags(out_.entities, tags);
  if (catalog)
    for (const feature_catalog::DeclaredFeature& f : catalog->features)
      for (const std::string& tag : feature_catalog::declared_feature_tags(f))
        tags.insert_or_assign(tag, fmt::format("feature::{}", f.tag));

  const bool infers = settings_.recognition == FeatureRecognitionMode::Inferred ||
                      settings_.recognition == FeatureRecognitionMode::Hybrid;
  const std::vector<FeatureTagOccurrence> occurrences = scan_feature_tags(root_, ignore, listing, memo);
  // The indexes over every entity are read only for a tag found or for the inference; most
  // workspaces have neither, and on a large one building them is most of this analyzer's time.
  const std::vector<Entity> none;
  // none is a named local so that this reference stays valid for as long as targets and index are
  // in use.
  const std::vector<Entity>& indexed = infers || !occurrences.empty() ? entities_ : none;
  const TagTargetIndex targets(indexed);
  const EntityIndex index = index_entities_by_id(indexed);
  // Occurrences that could not be attributed come back as unknown and are passed on to the
  // inference.
  const std::vector<FeatureTagOccurrence> unknown =
      attribute_feature_tags(occurrences, tags, targets, index, crate_name_map_, out_);

  if (infers)
    infer_feature_candidates(
        {root_, entities_, index, targets, records_, unknown, crate_names_, crate_name_map_, settings_}, out_);
  // Only the entities and relations are filled; they are moved out, which leaves the analyzer
  // spent.
  return {std::move(out_.entities), std::move(out_.relations), {}, {}, {}, {}, {}, {}};
}

}  // namespace

WorkspaceAnalysis analyze_features(const std::string& root, const std::vector<Entity>& entities) {
  return FeatureAnalyzer(root, entities, load_feature_config(root)).run();
}

// Reuses the caller's ignore rules and crates, so neither is loaded again; the settings still come
// from the configuration under root.
WorkspaceAnalysis analyze_features(const std::string& root, const std::vector<Entity>& entities,
                                   const workspace_ignore::WorkspaceIgnore& ignore,
                                   const std::vector<cargo::WorkspaceCrate>& crates) {
  return FeatureAnalyzer(root, entities, load_feature_config(root)).run(&ignore, &crates);
}

// In addition hands the file listing and the memo to the tag scan, the only step of run() that
// uses them.
WorkspaceAnalysis analyze_features(const std::string& root, const std::vector<Entity>& entities,
                                   const workspace_ignore::WorkspaceIgnore& ignore,
                                   const std::vector<cargo::WorkspaceCrate>& crates, const WorkspaceFiles& listing,
                                   file_memo::FileMemo* memo) {
  return FeatureAnalyzer(root, entities, load_feature_config(root)).run(&ignore, &crates, &listing, memo);
}

// Takes the settings as given and does not read the feature configuration; the ignore rules and
// crates are still looked up by run().
WorkspaceAnalysis analyze_features(const std::string& root, const std::vector<Entity>& entities,
                                   const FeatureSettings& settings) {
  return FeatureAnalyzer(root, entities, settings).run();
}

}  // namespace vellix::analyze::features
