// platform::public_surface: the user-visible promises a change may touch, and the fix advice
// (`Remediation`) that every check attaches to its findings.
//
// `Remediation` is the record, its constructor and its JSON form, which the layer check, the
// invariant check, the index check, the documentation-symbol lint, the coverage report and the
// contract check all share; each check picks its own texts.
//
// `affected_public_surfaces` classifies a change set: fixed path rules that know this system's own
// repository layout, then the surface-like entities (routes, configuration keys, commands,
// environment variables, features, schema fields) defined in the changed files. The preflight
// report and the task brief call it; `parse_surface_kind` reads a kind a user names. Everything
// here is pure: nothing is opened, printed or kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::platform::public_surface {

using record_enums::Confidence;

// ---- Remediation ------------------------------------------------------------------------------

struct Remediation {
  std::string rule;                       // the rule or finding category that fired
  std::vector<std::string> likely_files;  // left out of the JSON when empty
  std::string example_fix;
  std::string rerun_command;  // the full command line that checks the fix
  Confidence confidence = Confidence::High;

  // Copies of the texts and no likely files; a builder that knows the files sets them after.
  static Remediation make(std::string_view rule, std::string_view example_fix, std::string_view rerun_command,
                          Confidence confidence);

  friend bool operator==(const Remediation&, const Remediation&) = default;
};

const records::read::Table& record_table(const Remediation*);
VELLIX_RECORD_READERS(Remediation, remediation)

// The pretty JSON text (two-space indent) of the record; remediation_to_json_value (above) is
// the value form. Both leave `likely_files` out when it is empty.
std::string write_remediation_json(const Remediation& remediation);

// ---- Public surfaces --------------------------------------------------------------------------

// Declared order is the order of the names; the sort rank is a separate table.
enum class PublicSurfaceKind : uint8_t {
  ApiRoute,
  CliHelp,
  CliTextOutput,
  CliJsonOutput,
  McpToolSchema,
  McpWorkflowTopic,
  ConfigKey,
  EnvVar,
  SchemaField,
  DocPromise,
  FeaturePromise,
  WebsiteCopy,
  PackageContents,
};

// "api_route", "cli_help", ..., "package_contents" (with the final "s"): JSON, ids and parsing.
std::span<const std::string_view> enum_names(PublicSurfaceKind);
std::string_view surface_kind_name(PublicSurfaceKind kind);
// The rank of the final sort of affected_public_surfaces, lower first (MCP surfaces are 0).
unsigned surface_kind_rank(PublicSurfaceKind kind);
// The kind whose name is exactly `text`: no trimming, no case folding, no alias.
std::optional<PublicSurfaceKind> parse_surface_kind(std::string_view text);

// The surface kind of a surface-like entity kind: ApiEndpoint, CliCommand, ConfigKey, EnvVar,
// SchemaField and Feature have one, every other kind none.
std::optional<PublicSurfaceKind> entity_surface_kind(graph::model::EntityKind kind);

struct PublicSurface {
  std::string id;  // "{kind name}::{normalised path or entity id}", unique within one result
  PublicSurfaceKind kind = PublicSurfaceKind::ApiRoute;
  std::optional<std::string> path;  // left out of the JSON when absent
  std::string evidence;
  Confidence confidence = Confidence::High;

  friend bool operator==(const PublicSurface&, const PublicSurface&) = default;
};

const records::read::Table& record_table(const PublicSurface*);
VELLIX_RECORD_READERS(PublicSurface, public_surface)

// The surfaces a change set touches, sorted by confidence (high first), kind rank, then id bytes.
// Every file goes through the path rules (backslashes read as "/", byte-exact prefixes); only the
// files included in the analysis, with their paths exactly as given, match the graph's entities.
// One pass over the nodes whatever the number of files; never fails.
std::vector<PublicSurface> affected_public_surfaces(const graph::EntityGraph& graph,
                                                    std::span<const git_changes::ChangedFile> changed_files);

}  // namespace vellix::platform::public_surface
