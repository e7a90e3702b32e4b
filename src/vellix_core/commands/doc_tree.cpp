// commands — the `doc-tree` command: the outline, search and node views of the DocTree corpus
// (one file of the commands module; see handlers.hpp), and the corpus location and loading that
// `chunk-health` shares (doc_tree_corpus.hpp). Every verb checks its format first; `search`
// then refuses an empty query before the corpus is even located. Nothing is written.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/overloaded.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/commands/doc_tree_corpus.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/corpus/search.hpp"
#include "vellix_core/corpus/views.hpp"
#include "vellix_core/search/execution.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::commands {

namespace doc_tree_verbs = cli::doc_tree_verbs;
using artifact_paths::ArtifactFile;

std::string doc_tree_corpus_path(const std::string& workspace, const std::optional<std::filesystem::path>& index) {
  if (!index) return artifact_paths::resolve_artifact_path(workspace, ArtifactFile::DocTree);
  if (index->is_absolute()) return index->string();
  return os::join_path(workspace, index->string());
}

Result<doc_tree::DocTreeDocument, ExitStatus> load_doc_tree_or_exit(const std::string& path, std::ostream& err) {
  if (!os::stat(path, /*follow_symlinks=*/true).ok()) {
    err << fmt::format("doc_tree: index not found at {} -- run `vellix rebuild` first.\n", path);
    return Err(kExitFailure);
  }
  auto read = vxb::read_doc_tree_document_artifact(path);
  if (!read.ok()) {
    err << fmt::format("doc_tree: {}\n", doc_tree::DocTreeError::io_error(std::move(read).error()).message());
    return Err(kExitFailure);
  }
  return std::move(read).value();
}

namespace {

ExitStatus run_outline(Io& io, const Root& root, const doc_tree_verbs::Outline& verb) {
  auto format = parse_output_format(verb.format, io.err);
  if (!format.ok()) return format.error();
  auto doc = load_doc_tree_or_exit(doc_tree_corpus_path(root, verb.index), io.err);
  if (!doc.ok()) return doc.error();
  if (*format == OutputFormat::Json) {
    io.out << doc_tree::write_outline_json(doc_tree::build_outline(*doc, verb.max_items)) << "\n";
    return kExitSuccess;
  }
  doc_tree::OutlineTextOptions options;
  options.max_items = std::max<uint64_t>(verb.max_items, 1);
  options.include_summaries = true;
  options.include_lines = true;
  io.out << doc->render_outline_text(options);
  return kExitSuccess;
}

// The hits of a query. Without an explicit corpus the search index of the active snapshot is
// asked first; it only gives way to the corpus search when it finds nothing (silently) or fails
// (with a warning). An explicit corpus may not match the snapshot's index, so the index is then
// never opened.
std::vector<doc_tree::DocTreeSearchHit> search_hits(Io& io, const Root& root, const doc_tree_verbs::Search& verb,
                                                    const doc_tree::DocTreeDocument& doc, const std::string& query) {
  if (!verb.index) {
    const std::string artifact = artifact_paths::resolve_artifact_path(root, ArtifactFile::Search);
    auto indexed = search::search_doc_tree_via_index(artifact, doc, query, verb.limit);
    if (!indexed.ok())
      io.err << fmt::format("doc_tree search: warning: optimized search failed: {}\n", indexed.error().message());
    else if (!indexed->empty())
      return std::move(indexed).value();
  }
  return doc_tree::search_nodes(doc, query, verb.limit);
}

ExitStatus run_search(Io& io, const Root& root, const doc_tree_verbs::Search& verb) {
  auto format = parse_output_format(verb.format, io.err);
  if (!format.ok()) return format.error();
  if (verb.query.empty()) {
    io.err << "doc_tree search: query is empty\n";
    return kExitUsage;
  }
  std::string query;
  for (const std::string& term : verb.query) {
    if (!query.empty()) query += ' ';
    query += term;
  }
  auto doc = load_doc_tree_or_exit(doc_tree_corpus_path(root, verb.index), io.err);
  if (!doc.ok()) return doc.error();
  const std::vector<doc_tree::DocTreeSearchHit> hits = search_hits(io, root, verb, *doc, query);
  if (*format == OutputFormat::Json) {
    json::Array items;
    items.reserve(hits.size());
    for (const doc_tree::DocTreeSearchHit& hit : hits)
      items.push_back(doc_tree::doc_tree_search_hit_to_json_value(hit));
    json::Object result;
    result.set("query", query);
    result.set("hits", std::move(items));
    io.out << to_pretty_json(json::Value(std::move(result))) << "\n";
    return kExitSuccess;
  }
  io.out << doc_tree::render_search_hits_text(hits, query);
  return kExitSuccess;
}

ExitStatus run_node(Io& io, const Root& root, const doc_tree_verbs::Node& verb) {
  auto format = parse_output_format(verb.format, io.err);
  if (!format.ok()) return format.error();
  auto doc = load_doc_tree_or_exit(doc_tree_corpus_path(root, verb.index), io.err);
  if (!doc.ok()) return doc.error();
  const std::optional<doc_tree::DocTreeNodeView> view = doc_tree::node_view(*doc, verb.node_id);
  if (!view) {
    io.err << fmt::format("doc_tree node: node `{}` not found\n", verb.node_id);
    return kExitFailure;
  }
  if (*format == OutputFormat::Json)
    io.out << doc_tree::write_node_view_json(*view) << "\n";
  else
    io.out << doc_tree::render_node_view_text(*view);
  return kExitSuccess;
}

}  // namespace

ExitStatus run_doc_tree(Io& io, const Root& root, const cli::cmd::DocTree& command) {
  const cli::DocTreeCommand::variant& verb = command.command;
  return std::visit(Overloaded{
                        [&](const doc_tree_verbs::Outline& v) { return run_outline(io, root, v); },
                        [&](const doc_tree_verbs::Search& v) { return run_search(io, root, v); },
                        [&](const doc_tree_verbs::Node& v) { return run_node(io, root, v); },
                    },
                    verb);
}

}  // namespace vellix::commands
