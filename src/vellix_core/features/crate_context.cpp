// crate_context — the writer of the per-crate `ZUDODA.md` files and the legacy reads (see
// crate_context.hpp).
#include "vellix_core/features/crate_context.hpp"

#include <fmt/format.h>

#include <array>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"

namespace vellix::crate_context {

namespace {

// Input paths are relative to the workspace root. The standards map and the layers file must both
// be usable or nothing is written, while the two legacy files are read only when a line source
// gives no answer.
constexpr std::string_view kStandardsMapFile = "design/crate-standards-map.toml";
constexpr std::string_view kLayersFile = "vellix.toml";
constexpr std::string_view kLegacyLandminesFile = "design/landmines.md";
constexpr std::string_view kLegacyInvariantsFile = "design/invariants.toml";
constexpr std::string_view kFileMarker = "**file:**";
// Order matters: crate_directory takes the first parent that holds the crate, so crates/x hides
// tools/x.
constexpr std::array<std::string_view, 3> kCrateParents = {"crates", "tools", "apps"};

// This message and the next each end the run before any file is touched, with both counts still 0.
constexpr std::string_view kStandardsMapMissing =
    "rebuild-crate-claude: design/crate-standards-map.toml missing \u2014 skipping";
constexpr std::string_view kLayersMissing =
    "rebuild-crate-claude: vellix.toml missing or has no [[layer]] entries \u2014 skipping";

// Must stay below the generated header, because the first line alone decides whether an existing
// file may be replaced.
constexpr std::string_view kSecondHeader =
    "<!-- Hand-authored subdirectory ZUDODA.md files under `src/` take precedence -->";
constexpr std::string_view kPurpose =
    "This file is loaded into Zudoda's context automatically when you edit files in this crate. It surfaces the "
    "coding-standards slices, landmines, and invariants most relevant to this layer. See the top-level `ZUDODA.md` "
    "for workspace-wide rules.";
constexpr std::string_view kNoStandards =
    "_No layer-specific standards registered; consult `design/coding-standards/00-overview.md`._";
constexpr std::string_view kNoLandmines =
    "_None registered. See `design/landmines.md` to add one after fixing a recurring bug._";
constexpr std::string_view kNoInvariants =
    "_None registered. See `design/invariants.toml` to add one when documenting a must-hold property._";
constexpr std::string_view kHookCoverage =
    "All PostToolUse hooks run on every edit to a `.rs` file in this crate (`check-tags`, `check-layers`, "
    "`check-invariants`, `check-doc-symbols`, `check-adr-links`, `check-no-internal-json`, "
    "`check-ast-field-usage`).";

// Reads at most kMaxInputFileBytes from a path under the root. Callers treat an empty result as an
// absent input.
std::optional<std::string> read_input(const std::string& root, std::string_view rel) {
  return analyze::docs::read_document_text(root, rel, kMaxInputFileBytes);
}

std::string invariant_line(std::string_view id, std::string_view statement) {
  return fmt::format("- `{}` \u2014 {}", id, statement);
}

// One plain path component: a crate name from `vellix.toml` is joined to the workspace.
bool is_plain_component(std::string_view name) {
  // The explicit length 3 keeps the NUL byte in the forbidden set; a plain literal would end
  // before it. So "my.crate" passes, while "a/b", ".." and the empty name do not.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The first of crates/<c>, tools/<c> and apps/<c> that exists; none when none does, when the name
// is not a plain component, or when the one found leads out of the workspace.
std::optional<std::string> crate_directory(const std::string& root, std::string_view crate) {
  if (!is_plain_component(crate)) return std::nullopt;
  for (std::string_view parent : kCrateParents) {
    const std::string rel = fmt::format("{}/{}", parent, crate);
    if (!os::exists(os::join_path(root, rel))) continue;
    auto confined = os::confine(root, rel);
    // A directory that exists but leads outside ends the search; later parents are not tried.
    if (!confined) return std::nullopt;
    return std::move(*confined);
  }
  return std::nullopt;
}

// Without a newline, find gives npos and the whole text is the line. Dropping a trailing CR lets a
// file with CRLF line ends still match the generated header.
std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Where the lines of one registry come from: its source, else its legacy file.
LinesByCrate lines_from(const std::function<std::optional<LinesByCrate>(const std::string&)>& source,
                        const std::string& root, LinesByCrate (*legacy)(const std::string&)) {
  // An unset source or a nullopt answer falls through to the legacy file. An empty map is an
  // answer, so it suppresses the legacy read.
  if (source)
    if (auto lines = source(root)) return std::move(*lines);
  return legacy(root);
}

// Returns a reference into the map, or to a static empty list that outlives the call, so a crate
// without lines needs no special case. The key is the crate name as written in `vellix.toml`.
const std::vector<std::string>& lines_of(const LinesByCrate& lines, const std::string& crate) {
  static const std::vector<std::string> none;
  auto it = lines.find(crate);
  return it == lines.end() ? none : it->second;
}

}  // namespace

// Both lambdas have the same signature, so swapping them would compile and put each registry's
// lines under the other heading.
CrateLineSources registry_line_sources() {
  return {[](const std::string& root) -> std::optional<LinesByCrate> {
            return manage::landmines::landmines_by_crate_dir(root);
          },
          [](const std::string& root) -> std::optional<LinesByCrate> {
            return manage::invariants::invariants_by_crate_dir(root);
          }};
}

std::optional<std::string> crate_dir_of_path(std::string_view path) { return manage::invariants::crate_dir_of(path); }

// Gives nullopt for a missing or unparsable file and for one without layers, which the writer
// reports. Layers that name no crates give an empty map instead, and the writer then returns
// without a warning.
std::optional<CrateLayers> load_crate_layers(const std::string& root) {
  auto text = read_input(root, kLayersFile);
  if (!text) return std::nullopt;
  auto layers = deserialize_layers_file_from_toml_str(*text);
  if (!layers || layers->layer.empty()) return std::nullopt;
  CrateLayers out;
  // A later layer wins: a crate listed under "core" and then "app" ends up in "app". The crate
  // name is moved, but the layer name is copied because each crate of the layer needs it.
  for (LayerDef& layer : layers->layer)
    for (std::string& crate : layer.crates) out.insert_or_assign(std::move(crate), layer.name);
  return out;
}

// Files a title under the crate of each path in the marker line. For title T and "**file:**
// `crates/a/x.rs, tools/b/y.rs`", the backticks go, the comma splits two paths, and "- T" is added
// for each path that has a crate directory.
void add_legacy_landmine(LinesByCrate& lines, std::string_view title, std::string_view file_line) {
  const size_t at = file_line.find(kFileMarker);
  if (at == std::string_view::npos) return;
  std::string_view files = file_line.substr(at + kFileMarker.size());
  // Keeps only the text between the first marker and a second one, if there is one.
  files = text::trim(files.substr(0, files.find(kFileMarker)));
  while (files.starts_with('`')) files.remove_prefix(1);
  while (files.ends_with('`')) files.remove_suffix(1);
  while (!files.empty()) {
    const size_t comma = files.find(',');
    const std::string_view part = text::trim(files.substr(0, comma));
    // The npos check is needed because npos + 1 wraps to 0, which would restore the same text and
    // loop forever.
    files = comma == std::string_view::npos ? std::string_view() : files.substr(comma + 1);
    if (part.empty()) continue;
    if (auto dir = crate_dir_of_path(part)) lines[std::move(*dir)].push_back(fmt::format("- {}", title));
  }
}

// A single pass that remembers the current "### " title and its marker line, and files the pair
// once the entry is known to be over. The views point into the caller's text, so nothing is copied
// until a line is formatted.
LinesByCrate legacy_landmine_lines_from_text(std::string_view text) {
  LinesByCrate lines;
  std::string_view title;
  std::optional<std::string_view> file_line;
  // An entry lacking a title or a marker line is dropped.
  auto file_current = [&] {
    if (!title.empty() && file_line) add_legacy_landmine(lines, title, *file_line);
  };
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("### ")) {
      file_current();
      title = text::trim(line.substr(4));
      // Without this reset, an entry with no marker line would inherit the paths of the one before
      // it.
      file_line.reset();
    } else if (line.find(kFileMarker) != std::string_view::npos) {
      // When an entry has several marker lines, the last one counts.
      file_line = line;
    }
  }
  // No heading follows the last entry, so it is filed here.
  file_current();
  return lines;
}

LinesByCrate legacy_landmine_lines(const std::string& root) {
  auto text = read_input(root, kLegacyLandminesFile);
  return text ? legacy_landmine_lines_from_text(*text) : LinesByCrate{};
}

LinesByCrate legacy_invariant_lines(const std::string& root) {
  LinesByCrate lines;
  auto text = read_input(root, kLegacyInvariantsFile);
  if (!text) return lines;
  auto registry = deserialize_registry_from_toml_str(*text);
  if (!registry) return lines;
  // An invariant gets one line per site that lies in a crate directory; other sites are passed
  // over.
  for (const InvariantRecord& inv : registry->invariant)
    for (const std::string& site : inv.sites)
      if (auto dir = crate_dir_of_path(site)) lines[std::move(*dir)].push_back(invariant_line(inv.id, inv.statement));
  return lines;
}

// The output depends on the arguments alone and holds no timestamp, so the writer can compare it
// byte for byte with the file on disk and leave unchanged files alone.
std::string render_crate_context(std::string_view crate, std::string_view layer,
                                 const std::vector<std::string>& standards, const std::vector<std::string>& landmines,
                                 const std::vector<std::string>& invariants) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  // An empty list prints its placeholder. The closing blank line separates the section from the
  // next heading.
  auto list = [&](const std::vector<std::string>& lines, std::string_view none) {
    if (lines.empty()) line(none);
    for (const std::string& l : lines) line(l);
    line("");
  };
  // Has to be the first line: the writer recognises its own files by it on the next run.
  line(kGeneratedHeader);
  line(kSecondHeader);
  line(fmt::format("# {}", crate));
  line("");
  line(fmt::format("**Layer:** `{}`", layer));
  line("");
  line(kPurpose);
  line("");
  line("## Relevant coding standards");
  line("");
  std::vector<std::string> standard_lines;
  standard_lines.reserve(standards.size());
  for (const std::string& standard : standards) {
    // "10-errors.md" keeps its full name in the link and shows "10-errors" as its description. The
    // "../../" climbs from crates/<c> to the workspace root, which fits every parent in
    // kCrateParents.
    std::string_view stem = standard;
    while (stem.ends_with(".md")) stem.remove_suffix(3);
    standard_lines.push_back(
        fmt::format("- [`{}`](../../design/coding-standards/{}) \u2014 {}", standard, standard, stem));
  }
  list(standard_lines, kNoStandards);
  line("## Landmines in this crate");
  line("");
  list(landmines, kNoLandmines);
  line("## Invariants in this crate");
  line("");
  list(invariants, kNoInvariants);
  line("## Hook coverage");
  line("");
  line(kHookCoverage);
  return out;
}

CrateContextCounts write_crate_context_files(const std::string& root, const warnings::WarningSink& warn) {
  return write_crate_context_files(root, registry_line_sources(), warn);
}

// Handles each crate on its own, so one failure does not stop the rest. Only files actually
// written count as written; unchanged and failed ones appear in neither count.
CrateContextCounts write_crate_context_files(const std::string& root, const CrateLineSources& sources,
                                             const warnings::WarningSink& warn) {
  CrateContextCounts counts;
  std::optional<StandardsMap> standards;
  if (auto text = read_input(root, kStandardsMapFile))
    if (auto map = deserialize_standards_map_from_toml_str(*text)) standards = std::move(*map);
  // A map that is missing and one that does not parse end up here alike.
  if (!standards) {
    warnings::emit(warn, kStandardsMapMissing);
    return counts;
  }
  const std::optional<CrateLayers> layers = load_crate_layers(root);
  if (!layers) {
    warnings::emit(warn, kLayersMissing);
    return counts;
  }
  if (layers->empty()) return counts;
  const LinesByCrate landmines = lines_from(sources.landmines, root, legacy_landmine_lines);
  const LinesByCrate invariants = lines_from(sources.invariants, root, legacy_invariant_lines);

  for (const auto& [crate, layer] : *layers) {
    const std::optional<std::string> dir = crate_directory(root, crate);
    if (!dir) {
      ++counts.skipped;
      continue;
    }
    // Starts from the default standards and switches to the first entry named after the layer. A
    // matching entry with an empty list still replaces the default, so the placeholder is shown.
    // The pointer refers into the standards map, which outlives the loop.
    const std::vector<std::string>* layer_standards = &standards->default_.standards;
    for (const LayerEntry& entry : standards->layer) {
      if (entry.name != layer) continue;
      layer_standards = &entry.standards;
      break;
    }
    const std::string text =
        render_crate_context(crate, layer, *layer_standards, lines_of(landmines, crate), lines_of(invariants, crate));

    const std::string path = os::join_path(*dir, kContextFileName);
    auto failed = [&](std::string_view why) {
      warnings::emit(warn, fmt::format("rebuild-crate-claude: failed to write {}: {}", path, why));
    };
    auto existing = os::read_file(path, kMaxContextFileBytes, os::ReadOptions{.follow_symlinks = false});
    if (existing) {
      // Identical content is not rewritten.
      if (*existing == text) continue;
      // Only a file this writer made is replaced: a hand-written one stays as it is.
      if (first_line(*existing) != kGeneratedHeader) {
        failed("not a generated file");
        continue;
      }
    } else if (!existing.error().not_found()) {
      failed(existing.error().message);
      continue;
    }
    if (auto written = os::write_in_place(path, text, 0644); !written) {
      failed(written.error().message);
      continue;
    }
    ++counts.written;
  }
  return counts;
}

}  // namespace vellix::crate_context
