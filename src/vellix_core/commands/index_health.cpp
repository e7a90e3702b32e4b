// commands — the `index-health` command: whether each generated artifact of the active snapshot
// is there and how much it holds (one file of the commands module; see handlers.hpp). Nothing
// that goes wrong with an artifact is an error here: it only shows as missing, or as present with
// a count of 0 when its metadata reads but its content does not. Every artifact is opened as a
// regular file through the container's bounded readers, so a directory or FIFO in its place
// cannot hang the command.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/index_health_report.hpp"
#include "vellix_core/corpus/corpus_cache.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/search/execution.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::commands {

using artifact_paths::ArtifactFile;

namespace {

std::string_view state(bool exists) { return exists ? "present" : "missing"; }

IndexHealthReport assemble_index_health(const Root& root) {
  IndexHealthReport report;
  const auto path = [&](ArtifactFile file) { return artifact_paths::resolve_artifact_path(root, file); };
  report.cache = doc_tree::load_cache_health(root);

  if (auto info = os::stat(path(ArtifactFile::Graph), /*follow_symlinks=*/true);
      info.ok() && info->kind == os::FileKind::File) {
    report.graph_exists = true;
    report.graph_bytes = info->size;
  }
  if (auto doc = vxb::read_doc_tree_document_artifact(path(ArtifactFile::DocTree)); doc.ok()) {
    report.doc_tree_exists = true;
    report.doc_tree_nodes = doc->preorder_nodes().size();
  }
  const std::string search_path = path(ArtifactFile::Search);
  report.search_exists = os::stat(search_path, /*follow_symlinks=*/true).ok();
  report.search_records = search::search_record_count(search_path).value_or(0);
  if (auto catalog = vxb::read_feature_catalog_artifact(path(ArtifactFile::FeatureCatalog)); catalog.ok()) {
    report.feature_catalog_exists = true;
    report.feature_catalog_features = catalog->feature_count;
    report.feature_catalog_tags = catalog->tag_count;
  }
  return report;
}

}  // namespace

json::Value index_health_report_to_json_value(const IndexHealthReport& report) {
  json::Array filters;
  for (std::string_view name : kStructuredFilters) filters.emplace_back(name);
  json::Object o;
  o.set("schema_version", report.schema_version);
  o.set("graph_exists", report.graph_exists);
  o.set("graph_bytes", report.graph_bytes);
  o.set("feature_catalog_exists", report.feature_catalog_exists);
  o.set("feature_catalog_features", report.feature_catalog_features);
  o.set("feature_catalog_tags", report.feature_catalog_tags);
  o.set("doc_tree_exists", report.doc_tree_exists);
  o.set("doc_tree_nodes", report.doc_tree_nodes);
  o.set("search_exists", report.search_exists);
  o.set("search_records", report.search_records);
  o.set("structured_filters", std::move(filters));
  o.set("cache", doc_tree::doc_tree_cache_health_to_json_value(report.cache));
  return json::Value(std::move(o));
}

std::string render_index_health_text(const IndexHealthReport& report) {
  std::string out = "Index Health\n" + std::string(12, '=') + "\n";
  out += fmt::format("schema_version: {}\n", report.schema_version);
  out += fmt::format("graph: {} ({} bytes)\n", state(report.graph_exists), report.graph_bytes);
  out += fmt::format("doc_tree: {} ({} nodes)\n", state(report.doc_tree_exists), report.doc_tree_nodes);
  out += fmt::format("feature_catalog: {} ({} features, {} tags)\n", state(report.feature_catalog_exists),
                     report.feature_catalog_features, report.feature_catalog_tags);
  out += fmt::format("search: {} ({} records)\n", state(report.search_exists), report.search_records);
  const doc_tree::DocTreeCacheHealth& cache = report.cache;
  out += fmt::format("cache: {} version={} inputs={} bytes={}\n", state(cache.exists),
                     cache.version ? fmt::format("Some({})", *cache.version) : std::string("None"), cache.input_count,
                     cache.total_input_bytes);
  out += "structured_filters: " + fmt::format("{}", fmt::join(kStructuredFilters, ", ")) + "\n";
  return out;
}

ExitStatus run_index_health(Io& io, const Root& root, const cli::cmd::IndexHealth& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const IndexHealthReport report = assemble_index_health(root);
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(index_health_report_to_json_value(report)) << "\n";
  else
    io.out << render_index_health_text(report);
  return kExitSuccess;
}

}  // namespace vellix::commands
