// commands — the `context-pack` command: the bounded bundle an agent asks for before editing, about
// one entity, one file or the entities a query finds (one file of the commands module; see
// handlers.hpp).
//
// The checks run in a fixed order — format, graph, subject, then the subject's own inputs — so a
// missing graph is reported before a usage error about the subject. The pack itself comes from
// the llm module; this file gathers the query mode's hits, attaches the staleness and prints.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/mapped_guard.hpp"
#include "base/os/work_pool.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/corpus/search.hpp"
#include "vellix_core/graph/impact.hpp"
#include "vellix_core/search/execution.hpp"
#include "vellix_core/search/llm.hpp"
#include "vellix_core/search/search.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/doc_tree_nodes.hpp"
#include "vellix_core/store/staleness.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::commands {

namespace {

using artifact_paths::ArtifactFile;

std::string search_artifact_path(const Root& root, const std::optional<std::filesystem::path>& index_dir) {
  if (!index_dir) return artifact_paths::resolve_artifact_path(root, ArtifactFile::Search);
  return index_dir->is_absolute() ? index_dir->string() : (std::filesystem::path(root) / *index_dir).string();
}

// The node table of the DocTree corpus, when there is one (the index's hits only look nodes
// up); it is read beside the query's search.
using CorpusRead = std::optional<Result<doc_tree_nodes::NodeTable, os::Error>>;
CorpusRead read_corpus(const std::string& corpus_path) {
  if (!os::exists(corpus_path)) return std::nullopt;
  return doc_tree_nodes::load_node_table(corpus_path);
}

template <typename Corpus>
bool warn_unreadable_corpus(Io& io, const Result<Corpus, os::Error>& corpus) {
  if (corpus.ok()) return false;
  io.err << fmt::format("context-pack: warning: DocTree load failed: {}\n",
                        doc_tree::DocTreeError::io_error(corpus.error()).message());
  return true;
}

// The DocTree hits of the query: through the search index first (its request already run), over
// the whole corpus (texts included, so read in full now) when that finds nothing or fails.
// Without a corpus there are none, silently; an unreadable one is warned about.
using IndexHits = Result<std::vector<search::SearchHit>, search::SearchError>;
std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits(Io& io, CorpusRead nodes, const std::string& corpus_path,
                                                      IndexHits indexed, const std::string& query, uint64_t limit) {
  if (!nodes || warn_unreadable_corpus(io, *nodes)) return {};
  if (!indexed.ok()) {
    io.err << fmt::format("context-pack: warning: optimized DocTree search failed: {}\n", indexed.error().message());
  } else {
    std::vector<doc_tree::DocTreeSearchHit> found = search::doc_tree_hits_from(indexed.value(), **nodes, limit);
    if (!(*nodes)->intact()) {
      // The cached table's file shrank while it was read: the lookups again over the outline.
      nodes.emplace(doc_tree_nodes::read_node_table(corpus_path));
      if (warn_unreadable_corpus(io, *nodes)) return {};
      found = search::doc_tree_hits_from(std::move(indexed).value(), **nodes, limit);
    }
    if (!found.empty()) return found;
  }
  nodes.reset();
  auto corpus = vxb::read_doc_tree_document_artifact(corpus_path);
  if (warn_unreadable_corpus(io, corpus)) return {};
  return doc_tree::search_nodes(*corpus, query, limit);
}

// What a query pack reads from the generated data: the search index (loaded once, for the query's
// own hits and its DocTree hits), the results of both requests and the DocTree node table. They
// are read beside the graph and only looked at once the graph has loaded, so the checks keep
// their order.
struct QueryReads {
  std::string index_path;
  std::string corpus_path;
  std::optional<Result<search::LoadedSearchIndex, search::SearchError>> index;
  std::optional<Result<std::vector<search::SearchHit>, search::SearchError>> found;
  std::optional<IndexHits> doc_found;  // the index's request for the DocTree hits
  CorpusRead corpus;
};

void search_query(QueryReads& reads, const cli::cmd::ContextPack& command, const std::string& query,
                  search::SearchIntent intent) {
  search::SearchOptions options;
  options.raw_query = query;
  options.limit = command.max_items;
  options.intent = intent;
  // A cached index whose file shrank under the requests read zeros for what it lost: they are
  // asked again of the artifact itself, read without the cache.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::uint64_t faults = os::damaged_region_count();
    reads.index.emplace(search::load_search_index(
        reads.index_path, attempt == 1 ? search::CacheUse::Allowed : search::CacheUse::Bypassed));
    reads.doc_found.reset();
    if (!reads.index->ok())
      reads.found.emplace(Err(reads.index->error()));
    else
      reads.found.emplace(search::search_index(**reads.index, search::expand_query(query, intent), options));
    if (reads.found->ok())
      reads.doc_found.emplace(search::search_doc_tree_index(**reads.index, query, command.max_items));
    if (os::damaged_region_count() == faults) break;
  }
}

Result<llm::ContextPack, ExitStatus> query_pack(Io& io, const Root& root, const cli::cmd::ContextPack& command,
                                                const graph::EntityGraph& graph, const std::string& query,
                                                std::optional<QueryReads>& reads) {
  const std::optional<search::SearchIntent> intent = search::parse_search_intent(command.intent);
  if (!intent || !reads) {
    io.err << fmt::format("context-pack: unknown intent `{}`\n", command.intent)
           << "Valid intents: general, implementation, tests, docs, feature, endpoint, config\n";
    return Err(kExitUsage);
  }
  auto& hits = *reads->found;
  if (!hits.ok()) {
    io.err << fmt::format("context-pack search: {}\n", hits.error().message());
    return Err(kExitFailure);
  }
  if (hits->empty() && !os::exists(reads->index_path)) {
    io.err << fmt::format("context-pack: search data not found at {} -- run `vellix rebuild` first.\n",
                          reads->index_path);
    return Err(kExitFailure);
  }
  std::vector<doc_tree::DocTreeSearchHit> doc_hits = doc_tree_hits(
      io, std::move(reads->corpus), reads->corpus_path, std::move(*reads->doc_found), query, command.max_items);
  return llm::context_pack_for_query(graph, root, query, std::move(hits).value(), std::move(doc_hits),
                                     command.max_items);
}

// The pack of the one subject the command names, or the exit status of a failure already reported.
Result<llm::ContextPack, ExitStatus> build_pack(Io& io, const Root& root, const cli::cmd::ContextPack& command) {
  const int subjects = int(command.entity.has_value()) + int(command.file.has_value()) + int(command.query.has_value());
  std::optional<search::SearchIntent> intent;
  std::optional<QueryReads> reads;
  if (subjects == 1 && command.query) intent = search::parse_search_intent(command.intent);
  if (intent) {
    reads.emplace();
    reads->index_path = search_artifact_path(root, command.index_dir);
    reads->corpus_path = artifact_paths::resolve_artifact_path(root, ArtifactFile::DocTree);
  }
  std::optional<Result<graph::EntityGraph, ExitStatus>> loaded;
  os::parallel_for(3, 3, [&](std::size_t task) {
    if (task == 0)
      loaded.emplace(load_workspace_graph_or_exit(root, command.graph, io.err));
    else if (task == 1 && reads)
      search_query(*reads, command, *command.query, *intent);
    else if (task == 2 && reads)
      reads->corpus = read_corpus(reads->corpus_path);
  });
  auto& graph = *loaded;
  if (!graph.ok()) return Err(graph.error());
  if (subjects != 1) {
    io.err << "context-pack: specify exactly one of --entity, --file, or --query\n";
    return Err(kExitUsage);
  }
  if (command.entity) {
    const std::optional<std::string> id = resolve_entity_id(*graph, *command.entity, io.err);
    if (!id) return Err(kExitFailure);
    return llm::context_pack_for_entity(*graph, root, *id, command.max_items);
  }
  if (command.file) return llm::context_pack_for_file(*graph, root, *command.file, command.max_items);
  return query_pack(io, root, command, *graph, *command.query, reads);
}

}  // namespace

ExitStatus run_context_pack(Io& io, const Root& root, const cli::cmd::ContextPack& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();

  // The staleness record the pack embeds is computed beside the pack itself.
  std::optional<Result<llm::ContextPack, ExitStatus>> built;
  std::optional<staleness::Staleness> stale;
  os::parallel_for(2, 2, [&](std::size_t task) {
    if (task == 0)
      built.emplace(build_pack(io, root, command));
    else
      stale = staleness::check_staleness(root, llm::pack_limit(command.max_items));
  });
  if (!built->ok()) return built->error();
  llm::ContextPack pack = std::move(*built).value();

  staleness::print_stale_warning(*stale, command.no_stale_warning, io.err);
  pack.staleness = staleness::staleness_to_json_value(*stale);

  if (*format == OutputFormat::Json)
    io.out << llm::write_context_pack_json(pack) << "\n";
  else {
    io.out << llm::render_context_pack_text(pack);
    if (command.file && pack.entry_entities.total == 0)
      io.out << graph::impact::unknown_file_note(*command.file) << '\n';
  }
  return kExitSuccess;
}

}  // namespace vellix::commands
