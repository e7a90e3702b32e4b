// commands — the `feature-catalog` command: without a verb the reconciled feature and tag catalog
// of the graph and the declared registry (text or JSON); with a verb the edits and the check of
// the declared feature registry (one file of the commands module; see handlers.hpp).
//
// Every changing verb holds the registry directory's write lock from its load to its one write,
// so two concurrent edits cannot drop each other's change.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/overloaded.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/commands/feature_commands.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/store/artifact_paths.hpp"

namespace vellix::commands {

namespace fs = std::filesystem;
namespace fc = feature_catalog;
namespace feature_catalog_verbs = cli::feature_catalog_verbs;
using manage::registry_io::RegistryWriteLock;

namespace {

// The catalog's text report: the seven header lines, then the tags grouped under a heading per
// phase.
std::string render_feature_catalog_text(const fc::FeatureCatalog& catalog);
// The issues of checklist documents below `<root>/design` whose `@feature` namespaces differ from
// the prefix the document declares; none when there is no such directory.
std::vector<std::string> documented_prefix_issues(const std::string& root);

// The largest checklist document the prefix scan reads.
constexpr std::size_t kMaxChecklistBytes = 32u << 20;

// An absolute path is kept, and a relative one is joined to the workspace and never to the current
// directory: with root `/w`, `cfg/f.toml` becomes `/w/cfg/f.toml`. The verbs that take a catalog
// option go through here, so they agree on which file, and so which lock, they mean.
std::string registry_path(const Root& root, const fs::path& catalog) {
  return (catalog.is_absolute() ? catalog : fs::path(root) / catalog).string();
}

// Returning the status lets callers report and leave in one `return` statement. The newline is
// added here, so messages are passed without one.
ExitStatus failed(Io& io, std::string_view line) {
  io.err << line << '\n';
  return kExitFailure;
}

// The write lock of the registry's directory; a missing directory is created only when `create`.
Result<RegistryWriteLock, ExitStatus> lock_registry(Io& io, const std::string& path, bool create) {
  // The lock belongs to the parent directory, not to the file, so edits of two registries in one
  // directory also wait on the same lock. It lives in the returned object, which callers must keep
  // in a local variable until their save is done, even though they never use it again.
  auto lock = RegistryWriteLock::acquire(fs::path(path).parent_path(), create);
  if (lock.ok()) return std::move(lock).value();
  failed(io, fmt::format("Error writing feature registry {}: {}", path, lock.error().message));
  return Err(kExitFailure);
}

// Writes the registry and prints `message`.
ExitStatus save_and_report(Io& io, const std::string& path, const fc::DeclaredFeatureCatalog& catalog,
                           std::string_view message) {
  // The success message is printed only after the save has succeeded, so output on `out` means
  // that the file was written. The caller must still hold the write lock at this point.
  if (auto saved = fc::save_declared_catalog(path, catalog); !saved.ok())
    return failed(io, fmt::format("Error writing feature registry {}: {}", path, saved.error().message));
  io.out << message << '\n';
  return kExitSuccess;
}

// Loads the registry under the lock, applies `edit` (which returns its refusal text, if any) and
// writes the result; a refusal prints "{error_label}: {reason}".
template <typename Edit>
ExitStatus edit_registry(Io& io, const std::string& path, std::string_view error_label, std::string_view message,
                         Edit&& edit) {
  // The lock comes before the load. If it were taken only around the save, two edits could both
  // start from the same old catalog and the later save would drop the earlier change. Passing
  // false means that an edit does not create the directory, since it needs an existing registry
  // anyway.
  auto lock = lock_registry(io, path, false);
  if (!lock.ok()) return lock.error();
  auto catalog = load_feature_registry_or_exit(path, io.err);
  if (!catalog.ok()) return catalog.error();
  // The edit changes only the catalog in memory. A refusal returns before the save, so the file
  // stays as it was even if the edit had already altered part of the catalog.
  if (Status<std::string> done = edit(*catalog); !done.ok())
    return failed(io, fmt::format("{}: {}", error_label, done.error()));
  return save_and_report(io, path, *catalog, message);
}

// The graph of the `--graph` option, resolved against the workspace and the active snapshot.
Result<graph::EntityGraph, ExitStatus> load_catalog_graph(Io& io, const Root& root, const fs::path& graph) {
  // This is shared by init and the export, so the same `--graph` value leads both to the same
  // artifact.
  return load_graph_or_exit(
      artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::Graph, graph.string()), io.err);
}

ExitStatus run_init(Io& io, const Root& root, const fs::path& graph_option, const feature_catalog_verbs::Init& v) {
  const std::string path = registry_path(root, v.catalog);
  // Locking before the existence test keeps two concurrent inits from both finding no file and
  // then overwriting each other. Unlike run_add, this does not ask for the directory to be
  // created.
  auto lock = lock_registry(io, path, false);
  if (!lock.ok()) return lock.error();
  // This test comes before the graph load, so a refused init costs no graph read. With `--force`
  // the old registry is replaced without being loaded, and nothing from it is merged in.
  if (!v.force && os::exists(path))
    return failed(io, fmt::format("Feature registry already exists at {}. Use --force to overwrite.", path));
  // The graph is loaded whatever the source is, so init fails without a readable graph even when
  // only checklist features are wanted.
  auto graph = load_catalog_graph(io, root, graph_option);
  if (!graph.ok()) return graph.error();
  const fc::ExportConfig config = fc::load_export_config(root);
  // Each flag is phrased as "not the other source", so a value that is neither keeps both. Graph
  // gives (true, false), Checklists gives (false, true), and a combined source gives (true, true).
  const bool keep_graph = v.source != cli::FeatureRegistrySource::Checklists;
  const bool keep_checklist = v.source != cli::FeatureRegistrySource::Graph;
  const fc::DeclaredFeatureCatalog catalog = fc::bootstrap_declared_catalog(*graph, config, keep_graph, keep_checklist);
  return save_and_report(
      io, path, catalog,
      fmt::format("Feature registry initialized at {} ({} features)", path, catalog.features.size()));
}

ExitStatus run_add(Io& io, const Root& root, const feature_catalog_verbs::Add& v) {
  const std::string path = registry_path(root, v.catalog);
  // The first feature creates the directory, so the lock must already cover it.
  auto lock = lock_registry(io, path, true);
  if (!lock.ok()) return lock.error();
  // This uses the plain loader instead of load_feature_registry_or_exit because a missing registry
  // is acceptable here: it comes back as an empty optional and the first feature starts a new
  // catalog. A registry that exists but fails to load must stop the verb, or the save would
  // replace it with a single feature.
  auto loaded = fc::load_declared_catalog(path);
  if (!loaded.ok())
    return failed(io, fmt::format("Error loading feature registry {}: {}", path, loaded.error().message));
  fc::DeclaredFeatureCatalog catalog = loaded->value_or(fc::DeclaredFeatureCatalog{});
  fc::DeclaredFeature feature;
  feature.tag = v.tag;
  feature.name = v.name;
  feature.phase = v.phase;
  // An empty status counts as not given and takes the default, so the stored feature gets the
  // default instead of a blank.
  feature.status = v.status.empty() ? fc::default_feature_status() : v.status;
  feature.description = v.description;
  // Sorting and removing duplicates makes the stored list independent of the order on the command
  // line: `b a b` is stored as `a b`.
  feature.crates = sorted_unique_strings(v.crate_names);
  // `feature` is moved away here, so the success message below must take the tag from `v`.
  if (auto added = fc::add_declared_feature(catalog, std::move(feature)); !added.ok())
    return failed(io, fmt::format("Error adding feature: {}", added.error()));
  return save_and_report(io, path, catalog, fmt::format("Feature `{}` added to {}", v.tag, path));
}

ExitStatus run_remove(Io& io, const Root& root, const feature_catalog_verbs::Remove& v) {
  const std::string path = registry_path(root, v.catalog);
  // The success text is built before the edit runs, but edit_registry prints it only after the
  // save.
  return edit_registry(io, path, "Error removing feature", fmt::format("Feature `{}` removed from {}", v.tag, path),
                       [&](fc::DeclaredFeatureCatalog& catalog) -> Status<std::string> {
                         // erase_if runs over the whole catalog, and comparing sizes afterwards
                         // shows whether anything matched: 5 before and 5 after is a refusal, 5
                         // and 4 is a success.
                         const std::size_t before = catalog.features.size();
                         std::erase_if(catalog.features, [&](const fc::DeclaredFeature& f) {
                           // The match is against each tag that declared_feature_tags gives for
                           // the feature, so naming one of several tags removes the whole feature,
                           // not just that tag. If more than one feature carries the tag, they all
                           // go; untag is the verb that detaches a single tag.
                           const std::vector<std::string> tags = fc::declared_feature_tags(f);
                           return std::find(tags.begin(), tags.end(), v.tag) != tags.end();
                         });
                         if (catalog.features.size() == before)
                           return Err(fmt::format("feature `{}` is not declared", v.tag));
                         return ok_unit();
                       });
}

ExitStatus run_check(Io& io, const Root& root, const feature_catalog_verbs::Check& v) {
  const std::string path = registry_path(root, v.catalog);
  // The check only reads, so it takes no write lock. A registry that cannot be loaded ends it
  // before the documents are scanned.
  auto catalog = load_feature_registry_or_exit(path, io.err);
  if (!catalog.ok()) return catalog.error();
  std::vector<std::string> issues = fc::check_declared_catalog(*catalog);
  // Registry issues come first and document issues follow. The temporary vector lives until the
  // loop ends, so its strings can be moved out.
  for (std::string& issue : documented_prefix_issues(root)) issues.push_back(std::move(issue));
  if (issues.empty()) {
    io.out << fmt::format("Feature registry is valid: {} ({} features)\n", path, catalog->features.size());
    return kExitSuccess;
  }
  // Issues are the command's result and go to `out`, not `err`; the failure status is what tells a
  // script that the check did not pass.
  io.out << "Feature registry issues:\n";
  for (const std::string& issue : issues) io.out << "  - " << issue << '\n';
  return kExitFailure;
}

// The workspace-relative name of the registry file the export reads, when one exists.
std::optional<std::string> export_registry_source(const Root& root) {
  // Only the managed path is tested. Without it the function names the other file without looking
  // for it, so it always returns a value. The answer is meaningful only after a load has found a
  // registry, which is the condition run_export calls it under.
  const std::string managed(fc::kDefaultRegistryPath);
  if (os::exists(os::join_path(root, managed))) return managed;
  return std::string("vellix.features.toml");
}

ExitStatus run_export(Io& io, const Root& root, const cli::cmd::FeatureCatalog& command) {
  // A bad format is refused before the graph or the registry is read.
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto graph = load_catalog_graph(io, root, command.graph);
  if (!graph.ok()) return graph.error();
  const fc::ExportConfig config = fc::load_export_config(root);
  // The export loads from the default registry path and takes no catalog option, unlike the verbs.
  const std::string path = (fs::path(root) / fc::kDefaultRegistryPath).string();
  // A missing registry is allowed: `declared` is then an empty optional, the stored path stays
  // unset, and the catalog is built from the graph and the configuration. Only a failed load stops
  // the export.
  auto declared = fc::load_declared_catalog(path);
  if (!declared.ok())
    return failed(io, fmt::format("Error loading feature registry {}: {}", path, declared.error().message));
  // The stored path names the file actually read, relative to the workspace, so that the JSON an
  // agent reads carries no machine path.
  std::optional<std::string> declared_path;
  if (declared->has_value()) declared_path = export_registry_source(root);
  const fc::FeatureCatalog catalog =
      fc::build_feature_catalog(*graph, time::now_rfc3339_z(), config, *declared, declared_path);
  if (*format == OutputFormat::Json) {
    std::string out;
    fc::write_feature_catalog_json(out, catalog);
    io.out << out << '\n';
  } else {
    io.out << render_feature_catalog_text(catalog);
  }
  return kExitSuccess;
}

std::string render_feature_catalog_text(const fc::FeatureCatalog& catalog) {
  std::string out = "Feature Catalog\n" + std::string(15, '=') + "\n\n";
  out += fmt::format("generated_at: {}\n", catalog.generated_at);
  out += fmt::format("features: {} explicit, {} inferred ({} total)\n", catalog.explicit_feature_count,
                     catalog.inferred_feature_count, catalog.feature_count);
  out += fmt::format("authoritative tags: {} | tag usages: {}\n\n", catalog.valid_tags.size(), catalog.tag_usage_count);
  // This holds the phase of the previous tag. Grouping compares neighbours only, so it relies on
  // `catalog.tags` keeping equal phases together: P1, P1, P2 gives two headings, but P1, P2, P1
  // would print P1 twice.
  std::string phase;
  for (const fc::FeatureCatalogTag& t : catalog.tags) {
    if (t.phase != phase) {
      // The blank line separates groups, so it is skipped before the first heading, where the
      // header has already left one.
      if (!phase.empty()) out += '\n';
      out += fmt::format("{}: {}\n", t.phase, t.phase_name);
      phase = t.phase;
    }
    // The first two columns are padded to 10 and 42 characters so that display names line up;
    // "inferred" has 8 letters and still leaves a gap.
    out += fmt::format("  {} {} {} ({} use(s))\n", pad_right(t.authoritative ? "valid" : "inferred", 10),
                       pad_right(t.tag, 42), t.display_name, t.usage_count);
  }
  return out;
}

std::vector<std::string> documented_prefix_issues(const std::string& root) {
  const std::string design = os::join_path(root, "design");
  // Links are followed here, so `design` may itself be a link to a directory. A missing path or a
  // plain file gives no issues rather than an error, since a workspace need not have such
  // documents.
  auto info = os::stat(design, /*follow_symlinks=*/true);
  if (!info.ok() || info->kind != os::FileKind::Dir) return {};
  // The pattern is compiled once and reused by later calls. Group 1 is the namespace:
  // `@feature(core::login-form)` yields `core`. Both halves accept only ASCII letters, digits and
  // hyphens, so a tag with an underscore is not seen.
  static const auto tag_re = regex::Regex::must_compile(R"(@feature\(([A-Za-z0-9-]+)::[A-Za-z0-9-]+\))");
  const workspace_ignore::WorkspaceIgnore ignore = workspace_ignore::WorkspaceIgnore::load(root);
  std::vector<std::string> issues;
  os::WalkOptions options;
  options.visit = [&](const os::WalkEntry& entry) {
    const bool is_dir = entry.kind == os::FileKind::Dir;
    // Skip on an ignored directory keeps the walk out of everything below it, while Continue lets
    // it go on. The entry kind is translated because ignore rules can treat directories and files
    // differently.
    if (ignore.is_ignored_entry(fs::path(entry.path), is_dir ? fs::file_type::directory : fs::file_type::regular))
      return os::WalkAction::Skip;
    // Directories also leave through this line, with Continue, so that the walk descends into
    // them. The suffix test is case-sensitive.
    if (entry.kind != os::FileKind::File || !entry.rel.ends_with(".md")) return os::WalkAction::Continue;
    // The path is made relative to the workspace, not to `design`, and given forward slashes,
    // because the checklist test, the second ignore test and the issue text all use that form.
    const std::string rel = fc::forward_slash_path(analyze::features::workspace_relative_text(root, entry.path));
    if (!fc::is_checklist_path(rel) || ignore.is_ignored(rel, false)) return os::WalkAction::Continue;
    // The limit is 32 << 20, or 33,554,432 bytes, and links are not followed for the documents
    // themselves. A document that cannot be read or is not valid UTF-8 is passed over without an
    // issue, so one such file does not fail the check.
    auto text = os::read_file(entry.path, kMaxChecklistBytes, {.follow_symlinks = false});
    if (!text.ok() || !text::is_valid_utf8(*text)) return os::WalkAction::Continue;
    // Without a declared prefix there is nothing to compare against, so such a document is free to
    // use any namespace.
    const std::optional<std::string> declared = analyze::features::find_feature_prefix_marker(*text);
    if (!declared) return os::WalkAction::Continue;
    std::vector<std::string> namespaces;
    // Returning true asks for the next match, so the whole document is scanned. Captured text is
    // copied into `namespaces`, which outlives the callback.
    tag_re.for_each_captures(*text, [&](const regex::Captures& caps) {
      if (caps.str(1) != *declared) namespaces.emplace_back(caps.str(1));
      return true;
    });
    // Repeats collapse into one issue per foreign namespace. If the document declares `core` and
    // uses `core::a`, `ui::b` and `ui::c`, the only issue is for `ui`.
    for (const std::string& ns : sorted_unique_strings(std::move(namespaces)))
      issues.push_back(
          fmt::format("{}: feature_prefix `{}` does not match documented @feature prefix `{}`", rel, *declared, ns));
    return os::WalkAction::Continue;
  };
  (void)os::walk(design, options);
  // The walk's own result is discarded, so if it stops early the issues collected up to then are
  // still returned.
  return issues;
}

}  // namespace

ExitStatus run_feature_catalog(Io& io, const Root& root, const cli::cmd::FeatureCatalog& command) {
  // The verb is optional, and the visit below dereferences it, so this return must come first.
  if (!command.command) return run_export(io, root, command);
  return std::visit(
      Overloaded{
          [&](const feature_catalog_verbs::Init& v) { return run_init(io, root, command.graph, v); },
          [&](const feature_catalog_verbs::Add& v) { return run_add(io, root, v); },
          [&](const feature_catalog_verbs::Update& v) {
            const std::string path = registry_path(root, v.catalog);
            // Update, tag and untag differ only in the function they run on the loaded catalog and
            // in their wording. Locking, loading, refusal and saving are left to edit_registry,
            // which a new editing verb should use as well.
            return edit_registry(
                io, path, "Error updating feature", fmt::format("Feature `{}` updated in {}", v.tag, path),
                [&](fc::DeclaredFeatureCatalog& catalog) {
                  return fc::update_declared_feature(catalog, v.tag, v.name, v.phase, v.status, v.description,
                                                     sorted_unique_strings(v.crate_names));
                });
          },
          [&](const feature_catalog_verbs::Tag& v) {
            const std::string path = registry_path(root, v.catalog);
            // `feature_tag` selects the feature to change and `tag` is the one being attached. The
            // message names them in the opposite order to the call, so take care when editing
            // either.
            return edit_registry(
                io, path, "Error adding feature tag",
                fmt::format("Feature tag `{}` added to `{}`", v.tag, v.feature_tag),
                [&](fc::DeclaredFeatureCatalog& catalog) { return fc::tag_feature(catalog, v.feature_tag, v.tag); });
          },
          [&](const feature_catalog_verbs::Untag& v) {
            const std::string path = registry_path(root, v.catalog);
            // Detaching changes the tags of one feature chosen by `feature_tag`, whereas
            // run_remove erases whole features.
            return edit_registry(
                io, path, "Error removing feature tag",
                fmt::format("Feature tag `{}` removed from `{}`", v.tag, v.feature_tag),
                [&](fc::DeclaredFeatureCatalog& catalog) { return fc::untag_feature(catalog, v.feature_tag, v.tag); });
          },
          [&](const feature_catalog_verbs::Remove& v) { return run_remove(io, root, v); },
          [&](const feature_catalog_verbs::Check& v) { return run_check(io, root, v); },
      },
      *command.command);
}

}  // namespace vellix::commands
