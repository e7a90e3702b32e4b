// commands — the `search` command: one query against the active snapshot's search index (one file
// of the commands module; see handlers.hpp).
//
// The checks run in a fixed order — format, the stale-data warning, intent, empty query — so a
// stale workspace shows its warning before a usage error. Ranking, filters, expansion and
// ambiguity belong to the search module; this file assembles the request and prints the result.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/commands/graph_output.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/search/execution.hpp"
#include "vellix_core/search/results.hpp"
#include "vellix_core/search/search.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/staleness.hpp"

namespace vellix::commands {

namespace {

constexpr std::size_t kStaleItems = 20;
constexpr std::size_t kSnippetChars = 200;

// Text scores are the f32 widened to double through printf, so ties round as the C library
// rounds the exact value; JSON keeps the shortest-float form of the search module.
std::string score_text(const char* spec, float score) {
  char buf[64];
  std::snprintf(buf, sizeof buf, spec, static_cast<double>(score));
  return buf;
}

std::string search_index_path(const Root& root, const cli::cmd::Search& command) {
  if (!command.index_dir) return artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::Search);
  const std::filesystem::path& given = *command.index_dir;
  return given.is_absolute() ? given.string() : (std::filesystem::path(root) / given).string();
}

search::SearchOptions search_options(const cli::cmd::Search& command, std::string query, search::SearchIntent intent) {
  search::SearchOptions o;
  o.raw_query = std::move(query);
  o.kind = command.kind;
  o.path = command.path;
  o.chunk_role = command.chunk_role;
  o.feature_phase = command.feature_phase;
  o.feature_source = command.feature_source;
  o.feature_state = command.feature_state;
  o.doc_source_kind = command.doc_source_kind;
  o.doc_code_language = command.doc_code_language;
  o.doc_has_code = command.doc_has_code;
  o.doc_has_table = command.doc_has_table;
  o.doc_has_list = command.doc_has_list;
  o.link_kind = command.link_kind;
  o.limit = command.limit;
  o.intent = intent;
  o.explain = command.explain;
  return o;
}

json::Value search_result_json(const std::string& query, const std::string& expanded,
                               const std::vector<search::SearchHit>& hits,
                               const std::optional<search::SearchAmbiguity>& ambiguity) {
  json::Array items;
  items.reserve(hits.size());
  for (const search::SearchHit& hit : hits) items.push_back(search::search_hit_to_json_value(hit));
  json::Object o;
  o.set("query", query);
  o.set("expanded_query", expanded);
  o.set("hits", json::Value(std::move(items)));
  if (ambiguity) o.set("ambiguity", search::search_ambiguity_to_json_value(*ambiguity));
  return json::Value(std::move(o));
}

std::string render_search_text(const std::string& query, const std::string& expanded,
                               const std::vector<search::SearchHit>& hits,
                               const std::optional<search::SearchAmbiguity>& ambiguity) {
  std::string out;
  if (ambiguity) {
    out += fmt::format("# ambiguous: {} alternative(s) within 1.5 score points\n", ambiguity->alternatives.size());
    for (const search::SearchAlternative& a : ambiguity->alternatives)
      out += fmt::format("#   - [{}] {} (score={})\n", a.kind, a.id, score_text("%.2f", a.score));
    if (!ambiguity->suggested_queries.empty()) {
      out += "# suggested follow-up queries:\n";
      for (const std::string& s : ambiguity->suggested_queries) out += fmt::format("#   - {}\n", s);
    }
  }
  out += fmt::format("# {} hit(s) for: {}\n", hits.size(), query);
  if (expanded != query) out += fmt::format("# expanded query: {}\n", expanded);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const search::SearchHit& hit = hits[i];
    out += fmt::format("{}. [{}] [{}] {}\n", i + 1, score_text("%5.2f", hit.score), hit.kind,
                       text::escape_control_characters(hit.id));
    out += fmt::format("   {}:{}\n", hit.file_path, hit.line);
    if (!hit.snippet.empty())
      out += fmt::format("   {}\n", text::escape_control_characters(text::first_scalars(hit.snippet, kSnippetChars)));
  }
  return out;
}

}  // namespace

ExitStatus run_search(Io& io, const Root& root, const cli::cmd::Search& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const std::optional<search::SearchIntent> intent = search::parse_search_intent(command.intent);
  const bool runs_query = intent && !command.query.empty();
  const std::string index_path = search_index_path(root, command);
  const std::string query = search::join_texts(command.query, " ");
  const std::string expanded = intent ? search::expand_query(query, *intent) : std::string();
  // The staleness record is only wanted for its warning; it, or without the warning the ignore
  // rules' own warnings, is computed beside the query. Under the MCP bridge, which reads standard
  // error only from a run that fails, it is computed only on the way to an error, and the
  // warning still comes before the error.
  const bool warnings_on_failure_only = os::get_env(std::string(BRIDGE_STDERR_ON_FAILURE_ENV)) == "1";
  std::optional<staleness::Staleness> stale;
  std::optional<Result<std::vector<search::SearchHit>, search::SearchError>> found;
  const auto warn = [&] {
    if (command.no_stale_warning) staleness::report_ignore_warnings(root);
    if (!command.no_stale_warning) stale = staleness::check_staleness(root, kStaleItems);
  };
  const auto query_index = [&] {
    if (runs_query) found.emplace(search::search_index(index_path, expanded, search_options(command, query, *intent)));
  };
  // The warnings left for a failure, written just before its error.
  const auto warn_before_error = [&] {
    if (!warnings_on_failure_only) return;
    warn();
    if (stale) staleness::print_stale_warning(*stale, false, io.err);
  };
  if (warnings_on_failure_only) {
    query_index();
  } else {
    os::parallel_for(2, 2, [&](std::size_t task) {
      if (task == 0) warn();
      if (task == 1) query_index();
    });
    if (stale) staleness::print_stale_warning(*stale, false, io.err);
  }

  if (!intent) {
    warn_before_error();
    io.err << fmt::format("search: unknown intent `{}`\n", command.intent)
           << "Valid intents: general, implementation, tests, docs, feature, endpoint, config\n";
    return kExitUsage;
  }
  if (command.query.empty()) {
    warn_before_error();
    io.err << "search: query is empty\n"
           << "usage: vellix search <terms...> [--limit N] [--intent general]\n";
    return kExitUsage;
  }

  auto& hits = *found;
  if (!hits.ok()) {
    warn_before_error();
    io.err << fmt::format("search: {}\n", hits.error().message());
    return kExitFailure;
  }

  if (hits->empty()) {
    if (!os::exists(index_path)) {
      warn_before_error();
      io.err << fmt::format("search: index not found at {} \u2014 run `vellix rebuild` first.\n", index_path);
      return kExitFailure;
    }
    if (*format == OutputFormat::Json)
      io.out << to_pretty_json(search_result_json(query, expanded, *hits, std::nullopt)) << "\n";
    else
      io.out << fmt::format("No matches for: {}\n", query);
    return kExitSuccess;
  }

  const std::optional<search::SearchAmbiguity> ambiguity = search::detect_ambiguity(query, *hits);
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(search_result_json(query, expanded, *hits, ambiguity)) << "\n";
  else
    io.out << render_search_text(query, expanded, *hits, ambiguity);
  return kExitSuccess;
}

}  // namespace vellix::commands
