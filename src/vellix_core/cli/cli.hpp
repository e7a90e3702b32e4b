// The command line of `vellix`: the root command with its two options and the 59 top-level
// subcommands, as parser tables, and the typed value `Cli` that a parsed command line becomes.
//
// `Cli::command` builds the root definition; `parse_cli` parses an argument list against it and
// converts the result, returning either `Cli` or the text, stream and exit status that `main`
// prints (help, version, usage errors). Nested verbs come from verbs.hpp (same module).
//
// `Commands` derives from std::variant with one struct per top-level subcommand in declaration
// order (`Commands::Rebuild`, `Commands::BlastRadius`, ...); each field is named after the
// argument id that fills it. The id `new` is a C++ keyword, so that field is spelled `new_`.
// A struct's fields, in their order, are what its command's handler works from. The four
// snapshot-backed reads (`Search`, `ContextPack`, `Preflight`, `ChangeSummary`) end with
// `no_stale_warning`: the global --no-stale-warning flag, which `Cli::from_arg_matches` copies
// from `Cli::no_stale_warning` into them; no other struct carries it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cli/parser.hpp"
#include "base/result.hpp"
#include "vellix_core/cli/verbs.hpp"

namespace vellix::cli {

namespace cmd {
struct Rebuild {
  Path output{};
  OptText profile{};
  bool emit_docs = false;
  bool force = false;
  bool operator==(const Rebuild&) const = default;
};
struct Update {
  OptText version{};
  std::optional<Path> bin_dir{};
  bool dry_run = false;
  bool operator==(const Update&) const = default;
};
struct BlastRadius {
  OptText entity{};
  OptText file{};
  Path graph{};
  std::string mode{};
  bool explain = false;
  std::string format{};
  bool operator==(const BlastRadius&) const = default;
};
struct Deps {
  std::string entity{};
  Path graph{};
  std::optional<std::size_t> limit{};
  std::string format{};
  bool operator==(const Deps&) const = default;
};
struct Rdeps {
  std::string entity{};
  Path graph{};
  std::string format{};
  bool operator==(const Rdeps&) const = default;
};
struct Stats {
  Path graph{};
  bool operator==(const Stats&) const = default;
};
struct Export {
  std::string format{};
  Path graph{};
  bool operator==(const Export&) const = default;
};
struct Diff {
  Path old{};
  std::optional<Path> new_{};
  Path graph{};
  std::size_t max_items = 0;
  std::string format{};
  bool operator==(const Diff&) const = default;
};
struct ExplainRelation {
  std::string from{};
  std::string kind{};
  std::string to{};
  Path graph{};
  std::string format{};
  bool operator==(const ExplainRelation&) const = default;
};
struct Reachability {
  std::string entity{};
  Path graph{};
  std::string format{};
  bool operator==(const Reachability&) const = default;
};
struct List {
  std::string kind{};
  Path graph{};
  std::optional<std::size_t> limit{};
  std::string format{};
  bool operator==(const List&) const = default;
};
struct Features {
  OptText phase{};
  bool incomplete = false;
  Path graph{};
  std::string format{};
  bool operator==(const Features&) const = default;
};
struct FeatureCatalog {
  Path graph{};
  std::string format{};
  std::optional<FeatureCatalogCommand> command{};
  bool operator==(const FeatureCatalog&) const = default;
};
struct CheckTags {
  Path graph{};
  std::string format{};
  bool new_ = false;
  bool all = false;
  bool worktree = false;
  OptText since{};
  bool operator==(const CheckTags&) const = default;
};
struct CheckLayers {
  Path graph{};
  std::string format{};
  bool operator==(const CheckLayers&) const = default;
};
struct CheckQuality {
  Path graph{};
  Path baseline{};
  bool write_baseline = false;
  bool operator==(const CheckQuality&) const = default;
};
struct AffectedTests {
  Texts files{};
  Path graph{};
  std::size_t max_items = 0;
  std::string format{};
  bool operator==(const AffectedTests&) const = default;
};
struct Search {
  Texts query{};
  std::size_t limit = 0;
  std::string intent{};
  OptText kind{};
  OptText path{};
  OptText chunk_role{};
  OptText feature_phase{};
  OptText feature_source{};
  OptText feature_state{};
  OptText doc_source_kind{};
  OptText doc_code_language{};
  OptText doc_has_code{};
  OptText doc_has_table{};
  OptText doc_has_list{};
  OptText link_kind{};
  std::string format{};
  std::optional<Path> index_dir{};
  bool explain = false;
  bool no_stale_warning = false;  // the global flag, copied from Cli
  bool operator==(const Search&) const = default;
};
struct ContextPack {
  OptText entity{};
  OptText file{};
  OptText query{};
  std::size_t max_items = 0;
  std::string intent{};
  std::string format{};
  Path graph{};
  std::optional<Path> index_dir{};
  bool no_stale_warning = false;  // the global flag, copied from Cli
  bool operator==(const ContextPack&) const = default;
};
struct DocTree {
  DocTreeCommand command{};
  bool operator==(const DocTree&) const = default;
};
struct IndexHealth {
  std::string format{};
  bool operator==(const IndexHealth&) const = default;
};
struct ChunkHealth {
  std::string format{};
  std::optional<Path> index{};
  bool strict = false;
  bool operator==(const ChunkHealth&) const = default;
};
struct ChangePlan {
  std::string target{};
  std::string kind{};
  OptText hint{};
  std::string format{};
  bool operator==(const ChangePlan&) const = default;
};
struct Ingest {
  std::string format{};
  Path input{};
  std::string output_format{};
  bool operator==(const Ingest&) const = default;
};
struct WorkflowBench {
  OptText suite{};
  bool strict = false;
  std::string format{};
  bool operator==(const WorkflowBench&) const = default;
};
struct PartialRebuildPlan {
  std::string format{};
  bool operator==(const PartialRebuildPlan&) const = default;
};
struct ContractGraph {
  std::string format{};
  bool operator==(const ContractGraph&) const = default;
};
struct IndexSnapshot {
  std::string format{};
  bool operator==(const IndexSnapshot&) const = default;
};
struct IndexRollback {
  std::string snapshot{};
  std::string format{};
  bool operator==(const IndexRollback&) const = default;
};
struct IndexDiff {
  std::string from{};
  std::string to{};
  OptText cursor{};
  std::string format{};
  bool operator==(const IndexDiff&) const = default;
};
struct IndexPrune {
  std::size_t keep = 0;
  std::uint64_t keep_days = 0;
  bool dry_run = false;
  std::string format{};
  bool operator==(const IndexPrune&) const = default;
};
struct IndexCheck {
  std::string format{};
  bool strict = false;
  bool operator==(const IndexCheck&) const = default;
};
struct ArtifactRepair {
  bool dry_run = false;
  std::string format{};
  bool operator==(const ArtifactRepair&) const = default;
};
struct Adapters {
  AdaptersCommand command{};
  bool operator==(const Adapters&) const = default;
};
struct QualityDashboard {
  std::string format{};
  bool write = false;
  bool operator==(const QualityDashboard&) const = default;
};
struct Trust {
  std::string format{};
  std::size_t max_items = 0;
  Path graph{};
  bool operator==(const Trust&) const = default;
};
struct FeatureTruth {
  std::string format{};
  bool strict = false;
  bool new_ = false;
  bool all = false;
  bool worktree = false;
  OptText since{};
  bool operator==(const FeatureTruth&) const = default;
};
struct IncrementalManifest {
  std::string format{};
  bool write = false;
  bool operator==(const IncrementalManifest&) const = default;
};
struct ContractCheck {
  std::string format{};
  bool strict = false;
  bool operator==(const ContractCheck&) const = default;
};
struct Preflight {
  Texts files{};
  bool worktree = false;
  OptText since{};
  bool gate = false;
  bool strict = false;
  std::size_t max_items = 0;
  std::string format{};
  Path graph{};
  bool no_stale_warning = false;  // the global flag, copied from Cli
  bool operator==(const Preflight&) const = default;
};
struct TaskBrief {
  std::string goal{};
  OptText file{};
  OptText entity{};
  OptText kind{};
  std::size_t max_items = 0;
  std::string format{};
  Path graph{};
  bool operator==(const TaskBrief&) const = default;
};
struct ChangeSummary {
  Texts files{};
  bool worktree = false;
  OptText since{};
  std::size_t max_items = 0;
  std::string format{};
  Path graph{};
  bool no_stale_warning = false;  // the global flag, copied from Cli
  bool operator==(const ChangeSummary&) const = default;
};
struct MissingLinks {
  std::size_t max_items = 0;
  std::string severity{};
  OptText category{};
  std::string format{};
  bool strict = false;
  bool new_ = false;
  bool all = false;
  bool worktree = false;
  OptText since{};
  Path graph{};
  bool operator==(const MissingLinks&) const = default;
};
struct QualityTrends {
  std::size_t max_items = 0;
  std::string severity{};
  std::string format{};
  Path graph{};
  bool operator==(const QualityTrends&) const = default;
};
struct CheckDocSymbols {
  Path graph{};
  std::string format{};
  bool operator==(const CheckDocSymbols&) const = default;
};
struct CheckInvariants {
  Path graph{};
  std::string format{};
  bool operator==(const CheckInvariants&) const = default;
};
struct CheckAdrLinks {
  bool operator==(const CheckAdrLinks&) const = default;
};
struct CheckNoInternalJson {
  bool operator==(const CheckNoInternalJson&) const = default;
};
struct CheckAstFieldUsage {
  Path graph{};
  bool operator==(const CheckAstFieldUsage&) const = default;
};
struct Coverage {
  std::string kind{};
  Path graph{};
  bool strict = false;
  std::string format{};
  bool operator==(const Coverage&) const = default;
};
struct Manage {
  ManageCommand command{};
  bool operator==(const Manage&) const = default;
};
struct Adr {
  AdrCommand command{};
  bool operator==(const Adr&) const = default;
};
struct Layers {
  LayersCommand command{};
  bool operator==(const Layers&) const = default;
};
struct QualityBaseline {
  QualityBaselineCommand command{};
  bool operator==(const QualityBaseline&) const = default;
};
struct FindingsBaseline {
  FindingsBaselineCommand command{};
  bool operator==(const FindingsBaseline&) const = default;
};
struct Landmines {
  LandminesCommand command{};
  bool operator==(const Landmines&) const = default;
};
struct Invariants {
  InvariantsCommand command{};
  bool operator==(const Invariants&) const = default;
};
struct DocSymbols {
  DocSymbolsCommand command{};
  bool operator==(const DocSymbols&) const = default;
};
struct Inspect {
  Path path{};
  bool operator==(const Inspect&) const = default;
};
}  // namespace cmd

struct Commands
    : std::variant<
          cmd::Rebuild, cmd::Update, cmd::BlastRadius, cmd::Deps, cmd::Rdeps, cmd::Stats, cmd::Export, cmd::Diff,
          cmd::ExplainRelation, cmd::Reachability, cmd::List, cmd::Features, cmd::FeatureCatalog, cmd::CheckTags,
          cmd::CheckLayers, cmd::CheckQuality, cmd::AffectedTests, cmd::Search, cmd::ContextPack, cmd::DocTree,
          cmd::IndexHealth, cmd::ChunkHealth, cmd::ChangePlan, cmd::Ingest, cmd::WorkflowBench, cmd::PartialRebuildPlan,
          cmd::ContractGraph, cmd::IndexSnapshot, cmd::IndexRollback, cmd::IndexDiff, cmd::IndexPrune, cmd::IndexCheck,
          cmd::ArtifactRepair, cmd::Adapters, cmd::QualityDashboard, cmd::Trust, cmd::FeatureTruth,
          cmd::IncrementalManifest, cmd::ContractCheck, cmd::Preflight, cmd::TaskBrief, cmd::ChangeSummary,
          cmd::MissingLinks, cmd::QualityTrends, cmd::CheckDocSymbols, cmd::CheckInvariants, cmd::CheckAdrLinks,
          cmd::CheckNoInternalJson, cmd::CheckAstFieldUsage, cmd::Coverage, cmd::Manage, cmd::Adr, cmd::Layers,
          cmd::QualityBaseline, cmd::FindingsBaseline, cmd::Landmines, cmd::Invariants, cmd::DocSymbols, cmd::Inspect> {
  using variant::variant;
  using Rebuild = cmd::Rebuild;
  using Update = cmd::Update;
  using BlastRadius = cmd::BlastRadius;
  using Deps = cmd::Deps;
  using Rdeps = cmd::Rdeps;
  using Stats = cmd::Stats;
  using Export = cmd::Export;
  using Diff = cmd::Diff;
  using ExplainRelation = cmd::ExplainRelation;
  using Reachability = cmd::Reachability;
  using List = cmd::List;
  using Features = cmd::Features;
  using FeatureCatalog = cmd::FeatureCatalog;
  using CheckTags = cmd::CheckTags;
  using CheckLayers = cmd::CheckLayers;
  using CheckQuality = cmd::CheckQuality;
  using AffectedTests = cmd::AffectedTests;
  using Search = cmd::Search;
  using ContextPack = cmd::ContextPack;
  using DocTree = cmd::DocTree;
  using IndexHealth = cmd::IndexHealth;
  using ChunkHealth = cmd::ChunkHealth;
  using ChangePlan = cmd::ChangePlan;
  using Ingest = cmd::Ingest;
  using WorkflowBench = cmd::WorkflowBench;
  using PartialRebuildPlan = cmd::PartialRebuildPlan;
  using ContractGraph = cmd::ContractGraph;
  using IndexSnapshot = cmd::IndexSnapshot;
  using IndexRollback = cmd::IndexRollback;
  using IndexDiff = cmd::IndexDiff;
  using IndexPrune = cmd::IndexPrune;
  using IndexCheck = cmd::IndexCheck;
  using ArtifactRepair = cmd::ArtifactRepair;
  using Adapters = cmd::Adapters;
  using QualityDashboard = cmd::QualityDashboard;
  using Trust = cmd::Trust;
  using FeatureTruth = cmd::FeatureTruth;
  using IncrementalManifest = cmd::IncrementalManifest;
  using ContractCheck = cmd::ContractCheck;
  using Preflight = cmd::Preflight;
  using TaskBrief = cmd::TaskBrief;
  using ChangeSummary = cmd::ChangeSummary;
  using MissingLinks = cmd::MissingLinks;
  using QualityTrends = cmd::QualityTrends;
  using CheckDocSymbols = cmd::CheckDocSymbols;
  using CheckInvariants = cmd::CheckInvariants;
  using CheckAdrLinks = cmd::CheckAdrLinks;
  using CheckNoInternalJson = cmd::CheckNoInternalJson;
  using CheckAstFieldUsage = cmd::CheckAstFieldUsage;
  using Coverage = cmd::Coverage;
  using Manage = cmd::Manage;
  using Adr = cmd::Adr;
  using Layers = cmd::Layers;
  using QualityBaseline = cmd::QualityBaseline;
  using FindingsBaseline = cmd::FindingsBaseline;
  using Landmines = cmd::Landmines;
  using Invariants = cmd::Invariants;
  using DocSymbols = cmd::DocSymbols;
  using Inspect = cmd::Inspect;

  // Selects the variant by the chosen subcommand's exact name and takes each field by its id,
  // in field order. The subcommand is moved out of `matches` whether this succeeds or not.
  static Result<Commands, parser::Error> from_arg_matches(parser::ArgMatches& matches);

  // The subcommand name of the held variant ("rebuild", "doc_tree", ...).
  std::string_view name() const;
};

struct Cli {
  Path workspace{};
  bool no_stale_warning = false;
  Commands command;

  // Builds the root command definition: name "vellix", version, about, the root options and
  // every subcommand in declaration order, with their verbs. (The field `command` takes the
  // plain name, so the builder is spelled `build_command`.)
  static parser::Command build_command();
  static Result<Cli, parser::Error> from_arg_matches(parser::ArgMatches& matches);
};

// An extraction error rendered against the root command: the message, the root usage line and
// the pointer to --help.
std::string format_cli_error(const parser::Error& error);

// Parses the process arguments (args[0] is the program path) and converts them. Help, version
// and usage errors come back as the `Exit` to print.
Result<Cli, parser::Exit> parse_cli(const std::vector<std::string>& args);

// The root definition built once per process and shared read-only.
const parser::Command& root_command();

// Every command path of the grammar with its definition (root first, then depth first in
// declaration order, hidden ones included), for tests that build command lines from it.
std::vector<parser::CommandEntry> command_paths();

}  // namespace vellix::cli
