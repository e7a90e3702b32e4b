// analyze::adapters: the language and document adapters and the run that offers them the
// workspace's files.
//
// An `Adapter` reads one kind of file (Python, Go, PDF, ...) and turns it into graph entities,
// relations and warnings. The workspace adapter run walks the workspace once, keeps the regular
// files the exclusion and ignore rules let through, offers each to the built-in adapters in
// their fixed registration order (the first that `supports` it analyses it), analyses the files
// on a work pool with one result slot per file, and concatenates the outputs in sorted path
// order, so the result is byte-identical for any number of threads. Warnings go to a sink
// (standard error by default), at most 50 lines per run. A code file's output is a function of
// its path, extension and text alone: with a memo, an unchanged one is not parsed again.
//
// The shared assembly the adapters build on lives beside this header: code_output.hpp
// (code files), document_output.hpp (text sections and documents), capabilities.hpp (the
// capability table).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/warnings.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::workspace_ignore {
class WorkspaceIgnore;
}
namespace vellix::analyze::file_memo {
class FileMemo;
}

namespace vellix::analyze::adapters {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;

// One workspace file as the run offers it.
struct AdapterInput {
  std::filesystem::path path;  // the root joined with the file's place below it; read through this
  std::string relative_path;   // "/"-separated, U+FFFD for bytes that are not text, never leading "/"
  std::string extension;       // see path_extension

  friend bool operator==(const AdapterInput&, const AdapterInput&) = default;
};

// A warning about one file.
struct AdapterDiagnostic {
  std::string adapter;  // id of the reporting adapter
  std::string path;     // relative_path of the file
  std::string message;

  friend bool operator==(const AdapterDiagnostic&, const AdapterDiagnostic&) = default;
};

struct AdapterOutput {
  std::vector<Entity> entities;
  std::vector<Relation> relations;
  std::vector<AdapterDiagnostic> diagnostics;
  std::vector<IdCollision> id_collisions;  // symbols left out because an earlier one had their id

  friend bool operator==(const AdapterOutput&, const AdapterOutput&) = default;
};

// What every analyze call of one run shares, read-only, from any thread.
struct AdapterContext {
  std::filesystem::path workspace_root;
  std::span<const Entity> entities;  // what the analyzers before the run produced
};

// A language or document adapter. Implementations keep no state: one value serves every file
// of a run, from several threads at once.
class Adapter {
 public:
  virtual ~Adapter() = default;
  // A constant id ("python", "c-family", ...), which the adapter also puts in its diagnostics.
  virtual std::string_view id() const = 0;
  // Whether this adapter handles the file; the built-in adapters compare `extension` only.
  virtual bool supports(const AdapterInput& input) const = 0;
  // Never fails: problems with the file become entities that describe it and diagnostics.
  virtual AdapterOutput analyze(const AdapterContext& context, const AdapterInput& input) const = 0;
};

// An adapter whose output is a function of the input (its path and extension) and its file's
// text alone, analysed in two parts so that the run can key a memo on the very bytes analysed.
class FileTextAdapter : public Adapter {
 public:
  // The file's text as `analyze` reads it; nothing when `analyze` would find it unreadable.
  virtual std::optional<std::string> read_text(const AdapterInput& input) const = 0;
  // What `analyze` gives for that text, and for a file whose text could not be read.
  virtual AdapterOutput analyze_text(const AdapterInput& input, std::string_view text) const = 0;
  // analyze_text, also leaving in `declaration_lines` what a parse of the text found for the
  // corpus's chunk cuts (unset when the text was not parsed).
  virtual AdapterOutput analyze_text(const AdapterInput& input, std::string_view text,
                                     std::optional<TreeDeclarationLines>& declaration_lines) const {
    declaration_lines.reset();
    return analyze_text(input, text);
  }
  virtual AdapterOutput unreadable_output(const AdapterInput& input) const = 0;
};

using AdapterList = std::vector<std::unique_ptr<const Adapter>>;

// The built-in adapters, in registration order: python, go, java, c-family, typescript,
// javascript, zig, clojure, notebook, pdf, word, text. This order decides which adapter is asked
// first; it is not the row order of the capability table. Defined in registry.cpp.
AdapterList builtin_adapters();

// The extension of the last component of a path: the text after its last ".", ASCII letters
// lower-cased, without the dot. Empty when the name has no ".", when its only "." is its first
// character (".env"), when it ends with ".", or when the extension is not valid UTF-8.
std::string path_extension(std::string_view path);

// Files the system writes into the workspace itself; never offered to an adapter.
inline constexpr std::string_view kGeneratedDocuments[] = {"docs/adr-index.md", "docs/feature-index.md"};

// The sorted work list of a run: every regular file below the root that neither the workspace
// ignore rules, the source exclusion rules nor the generated-document rule drop, sorted by
// relative_path bytes. Symbolic links are neither followed nor offered; ignored directories are
// not entered; unreadable entries are skipped without a message.
std::vector<AdapterInput> collect_adapter_inputs(const std::filesystem::path& workspace_root);
// The same under rules already loaded for the workspace.
std::vector<AdapterInput> collect_adapter_inputs(const std::filesystem::path& workspace_root,
                                                 const workspace_ignore::WorkspaceIgnore& ignore,
                                                 std::vector<std::string>* names_not_utf8 = nullptr);
// The same from the listing of the workspace under those rules.
std::vector<AdapterInput> collect_adapter_inputs(const workspace_ignore::WorkspaceIgnore& ignore,
                                                 const WorkspaceFiles& listing);

using warnings::WarningSink;

inline constexpr std::size_t kMaxAdapterWarnings = 50;

struct RunOptions {
  std::size_t threads = 0;  // 0: one worker per logical processor
  WarningSink warn{};       // unset: standard error
  // The workspace's ignore rules when the caller has them loaded; unset: loaded for the run, with
  // their warnings on standard error.
  const workspace_ignore::WorkspaceIgnore* ignore = nullptr;
  // The per-file results of an earlier run (analyze/file_memo.hpp): a code file whose path,
  // extension and bytes are unchanged takes its earlier output. Unset: every file is analysed.
  file_memo::FileMemo* memo = nullptr;
  // The run's listing of the workspace under `ignore` (which must then be set): the work list is
  // taken from it instead of walking the tree again.
  const WorkspaceFiles* listing = nullptr;
  // Lists the run's entities and relations are appended to, after what they hold already, instead
  // of the result's: a caller that keeps them there has each moved once rather than twice. They
  // may be the very list `entities` views, which is not read once the files are analysed.
  std::vector<Entity>* entities_into = nullptr;
  std::vector<Relation>* relations_into = nullptr;
};

// The stored form of one file's adapter output, and back; nothing for bytes that are not a whole
// one.
std::string encode_adapter_output(const AdapterOutput& output);
std::optional<AdapterOutput> decode_adapter_output(std::string_view bytes);

struct WorkspaceAdapterResult {
  std::vector<Entity> entities;
  std::vector<Relation> relations;
  std::vector<IdCollision> id_collisions;
  // On-disk relative paths the walk left out because their names are not UTF-8, in walk order.
  std::vector<std::string> names_not_utf8;
  // What the parses of the run found for the corpus's chunk cuts, by relative path (files taken
  // from the memo were not parsed and have none).
  TreeDeclarationLineTable declaration_lines;

  friend bool operator==(const WorkspaceAdapterResult&, const WorkspaceAdapterResult&) = default;
};

// The pipeline's entry: the built-in adapters over the workspace, warnings to standard error.
WorkspaceAdapterResult run_workspace_adapters(const std::filesystem::path& workspace_root,
                                              std::span<const Entity> entities);

// The same run with the given adapters (in their order) and options. The output of each file
// follows the sorted work list; entities and relations are neither sorted further nor
// de-duplicated. The first 50 diagnostics, in that order, go to the sink as
// "vellix adapter warning [{adapter}] {path}: {message}"; the rest are dropped silently.
WorkspaceAdapterResult run_workspace_adapters(const std::filesystem::path& workspace_root,
                                              std::span<const Entity> entities, const AdapterList& adapters,
                                              const RunOptions& options);

}  // namespace vellix::analyze::adapters
