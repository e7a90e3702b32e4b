/*
 * Works out which public surfaces a set of changed files may affect and returns them as one ranked
 * list without duplicate ids. Candidates come first from path rules applied to each changed file,
 * then from graph entities defined in files that are included in the analysis. Both passes build
 * ids from a surface kind's stored name, and those ids drive the removal of duplicates and the
 * final tie-break. The name and rank tables are indexed by the enumerator's value, so they must
 * stay in step with the enum. Record tables give surfaces and remediations their JSON form.
 */
#include "vellix_core/graph/public_surface.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "vellix_core/graph/reports.hpp"

namespace vellix::platform::public_surface {

namespace r = records::read;
using graph::model::EntityKind;

// Copies the views into owned strings, so the result does not depend on the caller's buffers.
// likely_files is left empty for the caller to fill; until then its key is omitted from the JSON.
Remediation Remediation::make(std::string_view rule, std::string_view example_fix, std::string_view rerun_command,
                              Confidence confidence) {
  Remediation out;
  out.rule = std::string(rule);
  out.example_fix = std::string(example_fix);
  out.rerun_command = std::string(rerun_command);
  out.confidence = confidence;
  return out;
}

const r::Table& record_table(const Remediation*) {
  using R = Remediation;
  static const r::Table t("Remediation",
                          {
                              r::required<&R::rule, r::Str>("rule"),
                              r::defaulted<&R::likely_files, r::List<r::Str>>("likely_files", r::Omit::WhenEmpty),
                              r::required<&R::example_fix, r::Str>("example_fix"),
                              r::required<&R::rerun_command, r::Str>("rerun_command"),
                              r::required<&R::confidence, r::Enum<Confidence>>("confidence"),
                          });
  return t;
}

std::string write_remediation_json(const Remediation& remediation) { return reports::to_pretty_json(remediation); }

// ---- Kinds ------------------------------------------------------------------------------------

namespace {

// Indexed by the numeric value of PublicSurfaceKind, so the order must match the enum's
// declaration. These strings are also the first part of surface ids, so renaming one changes ids
// as well as the stored kind.
constexpr std::array<std::string_view, 13> kKindNames = {
    "api_route",          "cli_help",     "cli_text_output",  "cli_json_output", "mcp_tool_schema",
    "mcp_workflow_topic", "config_key",   "env_var",          "schema_field",    "doc_promise",
    "feature_promise",    "website_copy", "package_contents",
};
// Parallel to kKindNames; a lower rank sorts earlier among surfaces of equal confidence. For
// example, mcp_tool_schema has rank 0 and cli_help rank 6. Kinds that share a rank, such as
// doc_promise and feature_promise at 4, are then ordered by id.
constexpr std::array<unsigned, 13> kKindRanks = {1, 6, 2, 2, 0, 0, 1, 1, 1, 4, 4, 5, 3};

}  // namespace

std::span<const std::string_view> enum_names(PublicSurfaceKind) { return kKindNames; }

std::string_view surface_kind_name(PublicSurfaceKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

unsigned surface_kind_rank(PublicSurfaceKind kind) { return kKindRanks[static_cast<size_t>(kind)]; }

// Matches exactly, including case, and turns the matching index back into the enumerator:
// "env_var" sits at index 7 and gives the kind with value 7.
std::optional<PublicSurfaceKind> parse_surface_kind(std::string_view text) {
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == text) return static_cast<PublicSurfaceKind>(i);
  return std::nullopt;
}

const r::Table& record_table(const PublicSurface*) {
  using R = PublicSurface;
  static const r::Table t("PublicSurface", {
                                               r::required<&R::id, r::Str>("id"),
                                               r::required<&R::kind, r::Enum<PublicSurfaceKind>>("kind"),
                                               r::defaulted<&R::path, r::Opt<r::Str>>("path", r::Omit::WhenAbsent),
                                               r::required<&R::evidence, r::Str>("evidence"),
                                               r::required<&R::confidence, r::Enum<Confidence>>("confidence"),
                                           });
  return t;
}

// ---- Classification ---------------------------------------------------------------------------

namespace {

using Kind = PublicSurfaceKind;

constexpr std::string_view kEntityEvidence = "public surface defined in a changed file";

// substr clamps the length, so text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The surfaces of the path rules, in rule order; one path can match several rules.
void add_path_surfaces(const std::string& path, std::vector<PublicSurface>& out) {
  // The kind name leads the id, so one path that matches two rules yields two distinct ids and
  // both survive the duplicate check. For example, docs/a.md becomes "doc_promise::docs/a.md".
  auto add = [&](Kind kind, Confidence confidence, std::string_view evidence) {
    out.push_back(PublicSurface{std::string(surface_kind_name(kind)) + "::" + path, kind, path, std::string(evidence),
                                confidence});
  };
  if (starts_with(path, "crates/vellix_mcp_core/")) {
    add(Kind::McpToolSchema, Confidence::High, "changed MCP server source (tools/list + input schemas)");
    add(Kind::McpWorkflowTopic, Confidence::Medium, "workflow-guide recipes are defined in the MCP server");
  }
  if (path == "crates/vellix_core/src/lib.rs") {
    add(Kind::CliJsonOutput, Confidence::High, "CLI command definitions and JSON rendering live here");
    add(Kind::CliTextOutput, Confidence::Medium, "CLI human-readable output is rendered here");
  }
  if (starts_with(path, "crates/vellix-website/")) {
    // The slash that ends the website prefix can also open "/assets/", so
    // crates/vellix-website/assets/logo.svg counts as an asset.
    const bool asset = path.find("/assets/") != std::string::npos;
    add(Kind::WebsiteCopy, asset ? Confidence::High : Confidence::Medium, "changed website source");
  }
  // The trailing slashes matter: without them "crates/vellix" would also match crates/vellix_core
  // and crates/vellix_mcp_core.
  if (starts_with(path, "packaging/") || starts_with(path, "crates/vellix/") || starts_with(path, "crates/vellix-mcp/"))
    add(Kind::PackageContents, Confidence::High, "changed packaging wrapper or published stub crate");
  if (starts_with(path, "docs/")) add(Kind::DocPromise, Confidence::Medium, "changed user-facing documentation");
}

// The surface kind and confidence of a surface-like entity kind; features are promises made in
// prose, so they count only as medium.
std::optional<std::pair<Kind, Confidence>> entity_surface(EntityKind kind) {
  const std::optional<Kind> surface = entity_surface_kind(kind);
  if (!surface) return std::nullopt;
  return std::pair{*surface, *surface == Kind::FeaturePromise ? Confidence::Medium : Confidence::High};
}

}  // namespace

// Kinds not listed here yield no surface, so a new EntityKind stays out of the results until it
// gets a case.
std::optional<PublicSurfaceKind> entity_surface_kind(EntityKind kind) {
  switch (kind) {
    case EntityKind::ApiEndpoint: return Kind::ApiRoute;
    case EntityKind::ConfigKey: return Kind::ConfigKey;
    case EntityKind::CliCommand: return Kind::CliHelp;
    case EntityKind::EnvVar: return Kind::EnvVar;
    case EntityKind::Feature: return Kind::FeaturePromise;
    case EntityKind::SchemaField: return Kind::SchemaField;
    default: return std::nullopt;
  }
}

std::vector<PublicSurface> affected_public_surfaces(const graph::EntityGraph& graph,
                                                    std::span<const git_changes::ChangedFile> changed_files) {
  std::vector<PublicSurface> made;
  for (const git_changes::ChangedFile& file : changed_files) {
    // Works on a copy because the path rules are written with forward slashes. This pass covers
    // every changed file, including those not included in the analysis.
    std::string normalised = file.path;
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    add_path_surfaces(normalised, made);
  }

  // Holds views into changed_files, which must stay unmodified while the set is in use.
  std::unordered_set<std::string_view> included;
  for (const git_changes::ChangedFile& file : changed_files)
    if (file.included_in_analysis) included.insert(file.path);
  // Skips the walk over the whole graph when no changed file could match an entity.
  if (!included.empty()) {
    for (const graph::model::Entity& entity : graph.entities()) {
      const auto surface = entity_surface(entity.kind);
      if (!surface || !included.contains(entity.file_path)) continue;
      // Uses the entity id instead of the path, so several surfaces defined in one file remain
      // separate.
      made.push_back(PublicSurface{std::string(surface_kind_name(surface->first)) + "::" + entity.id, surface->first,
                                   entity.file_path, std::string(kEntityEvidence), surface->second});
    }
  }

  std::vector<PublicSurface> out;
  out.reserve(made.size());
  std::unordered_set<std::string> seen;
  // The first surface with a given id wins, which favours path rules over entities. The set keeps
  // its own copy of each id because the surface is moved away right after the insert.
  for (PublicSurface& surface : made)
    if (seen.insert(surface.id).second) out.push_back(std::move(surface));
  // Compares confidence by enumerator value, then kind rank, then id. With equal confidence,
  // config_key (rank 1) comes before cli_help (rank 6). Ids are unique by now, so no two elements
  // tie and the unstable sort still gives a repeatable order.
  std::sort(out.begin(), out.end(), [](const PublicSurface& a, const PublicSurface& b) {
    return std::tuple(static_cast<unsigned>(a.confidence), surface_kind_rank(a.kind), std::string_view(a.id)) <
           std::tuple(static_cast<unsigned>(b.confidence), surface_kind_rank(b.kind), std::string_view(b.id));
  });
  return out;
}

}  // namespace vellix::platform::public_surface
