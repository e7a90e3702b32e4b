// The index check and the quality dashboard over synthetic artifacts written by the real writers:
// 10^6 graph entities, 10^5 DocTree nodes and 10^5 search documents (each naming a DocTree node).
// Targets on one core, warm cache: the index check within 1.5 s, the dashboard within 3 s. The
// dashboard's parts run as benchmarks of their own so that the slow one is visible.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/writer.hpp"
#include "vellix_core/analyze/stale_knowledge.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/checks/chunk_health.hpp"
#include "vellix_core/checks/index_check.hpp"
#include "vellix_core/checks/quality/dashboard.hpp"
#include "vellix_core/features/feature_truth.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

using namespace vellix;

// The fixture's loops combine these sizes by remainder. With 1,000 files, 1,000,000 entities come
// to 1,000 per file. kDocNodes counts the file nodes too, so it has to stay above kFiles, or no
// child nodes are left for the search documents to name.
constexpr std::size_t kEntities = 1'000'000;
constexpr std::size_t kDocNodes = 100'000;
constexpr std::size_t kSearchDocs = 100'000;
constexpr std::size_t kFiles = 1000;

// The workspace, written once per process and removed at exit.
class Fixture {
 public:
  // Builds the workspace in dependency order: source files on disk, then the artifacts under
  // .vellix that name those files by the same relative paths. Everything goes through the
  // library's own writers, so the measured readers parse the real formats.
  Fixture() {
    root_ = os::make_temp_dir("vellix-bench-index-check-").value();
    for (std::size_t f = 0; f < kFiles; ++f) (void)os::write_atomic(file(f), "fn f() {}\n", {.create_parents = true});
    const std::string art = root_ + "/.vellix";
    (void)os::create_dirs(art);

    graph::GraphSnapshot g;
    g.nodes.reserve(kEntities);
    for (std::size_t i = 0; i < kEntities; ++i) {
      graph::Entity e;
      // The id carries both the file number and the running number, which keeps it unique. Entity
      // 1234 becomes crate::m234::f1234 in src/m234.rs.
      e.id = "crate::m" + std::to_string(i % kFiles) + "::f" + std::to_string(i);
      e.kind = graph::EntityKind::Function;
      e.file_path = rel(i % kFiles);
      g.nodes.push_back(std::move(e));
    }
    // The nodes are pushed straight into the snapshot, so the count in its stats is set by hand
    // and must match the loop above.
    g.stats.total_nodes = kEntities;
    (void)vxb::write_graph_snapshot_artifact(art + "/graph.vx", g);

    doc_tree::DocTreeDocument doc;
    doc.doc_id = "bench";
    // The file nodes come first, at positions equal to their file numbers, because the next loop
    // finds a parent by index alone.
    doc.structure.resize(kFiles);
    for (std::size_t f = 0; f < kFiles; ++f) {
      doc.structure[f].node_id = "file" + std::to_string(f);
      doc.structure[f].source_path = rel(f);
      doc.structure[f].kind = doc_tree::DocTreeCorpusKind::Code;
    }
    // Starting at kFiles makes the file nodes part of the total: 99,000 children, 99 under each
    // file. Node 1234 becomes n1234 under structure[234], with the source path src/m234.rs.
    for (std::size_t i = kFiles; i < kDocNodes; ++i) {
      doc_tree::IndexNode n;
      n.node_id = "n" + std::to_string(i);
      n.kind = doc_tree::DocTreeCorpusKind::Code;
      n.source_path = rel(i % kFiles);
      n.text = "fn f() {}";
      n.metadata = {{"entity_id", "crate::m::f" + std::to_string(i)}, {"chunk_role", "symbol"}};
      n.links = {doc_tree::DocTreeLink::make("calls", "crate::m0::f" + std::to_string(i))};
      doc.structure[i % kFiles].nodes.push_back(std::move(n));
    }
    (void)vxb::write_doc_tree_document_artifact(art + "/doc_tree.vx", doc);

    // The schema holds just the fields the index check requires, so the page_node_id lookup below
    // depends on that name being in the list.
    fulltext::Schema schema;
    for (std::string_view f : index_check::kRequiredSearchFields)
      schema.add_text_field(std::string(f), fulltext::Indexing::Raw, true);
    const fulltext::Schema built = schema.build().value();
    // The index is built as loose files outside .vellix, packed into the single search.vx artifact
    // and then deleted, so the staging copy is not part of the measured workspace.
    const std::string staging = root_ + "/search.stage";
    (void)os::create_dir(staging);
    {
      // The inner scope destroys the writer before the directory it writes to, and both are gone
      // before the files are packed. The commit and close must also come before packing, so that
      // the pack holds the finished index.
      fulltext::FsDirectory dir(staging);
      auto writer = fulltext::IndexWriter::create(dir, built);
      const fulltext::Field page = built.field("page_node_id").value();
      for (std::size_t i = 0; i < kSearchDocs; ++i) {
        fulltext::Document d;
        // The remainder keeps each name within n1000 to n99999, the ids given to child nodes.
        // Document 98,999 names n99999, and document 99,000 wraps to n1000, so the last 1,000
        // documents repeat ids already used.
        d.add_text(page, "n" + std::to_string(kFiles + i % (kDocNodes - kFiles)));
        (void)writer->add_document(std::move(d));
      }
      (void)writer->commit();
      (void)writer->close();
    }
    (void)vxb::write_raw_artifact_file(art + "/search.vx", vxb::ArtifactKind::Search, 4,
                                       search::pack_index_files(staging).value());
    (void)os::remove_tree(staging);

    // The catalog and the cache manifest below have their versions set but no entries added.
    feature_catalog::FeatureCatalog catalog;
    catalog.schema_version = 1;
    (void)vxb::write_feature_catalog_artifact(art + "/feature-catalog.vx", catalog);
    doc_tree::DocTreeCacheManifest cache;
    cache.version = 4;
    (void)vxb::write_doc_tree_cache_manifest_artifact(art + "/doc_tree-cache.vx", cache);
  }
  ~Fixture() { (void)os::remove_tree(root_); }

  const std::string& root() const { return root_; }

 private:
  // The one source of relative paths: the files on disk, the graph entities and the DocTree nodes
  // all use it, so changing the pattern here keeps them in agreement.
  static std::string rel(std::size_t f) { return "src/m" + std::to_string(f) + ".rs"; }
  std::string file(std::size_t f) const { return root_ + "/" + rel(f); }
  std::string root_;
};

// Built on the first call, so a filtered run that needs no workspace doesn't pay for one. Callers
// fetch it before their timing loop, which keeps the construction out of the results.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_IndexCheck(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t findings = 0;
  for (auto _ : state) {
    // The report lives inside the loop body, so freeing it counts towards the time. The findings
    // counter keeps the value of the last iteration.
    const index_check::IndexCheckReport r = index_check::run_index_check(f.root(), false);
    findings = r.findings.size();
    benchmark::DoNotOptimize(r.clean);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}
// The fixed iteration count stops the library from repeating such long runs to find a count of its
// own.
BENCHMARK(BM_IndexCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Dashboard(benchmark::State& state) {
  const Fixture& f = fixture();
  // The settings don't change between iterations, so they are made once, outside the timing.
  const auto settings = profile::settings_for_profile(profile::Profile::Default);
  for (auto _ : state) {
    const quality::dashboard::QualityDashboard d = quality::dashboard::build_dashboard(f.root(), settings);
    benchmark::DoNotOptimize(d.index_check_clean);
  }
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}
BENCHMARK(BM_Dashboard)->Unit(benchmark::kMillisecond)->Iterations(3);

// The parts of the dashboard other than the index check, each over the loaded artifacts.
void BM_DashboardParts(benchmark::State& state) {
  // The fixture has to come first, since the two loads below read the artifacts it writes.
  const Fixture& f = fixture();
  // Being static, the graph and the document are loaded once and shared by the five argument runs,
  // outside the timed loop. Case 4 reads the graph file again on purpose, as the load is what it
  // measures.
  static const auto graph = std::make_unique<graph::EntityGraph>(
      graph::EntityGraph::load_from_artifact(f.root() + "/.vellix/graph.vx").value());
  static const auto doc = std::make_unique<doc_tree::DocTreeDocument>(
      vxb::read_doc_tree_document_artifact(f.root() + "/.vellix/doc_tree.vx").value());
  for (auto _ : state) {
    // The benchmark argument picks the part. Each case builds its result afresh and drops it at
    // the end of the statement, so destruction is timed as well.
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(feature_truth::build_feature_truth_report(*graph, false).clean); break;
      case 1:
        benchmark::DoNotOptimize(incremental_manifest::build_manifest(f.root(), *graph, doc.get(), false, 1));
        break;
      case 2: benchmark::DoNotOptimize(platform::stale_knowledge::scan_stale_knowledge(*graph, f.root())); break;
      case 3: benchmark::DoNotOptimize(chunk_health::compute_chunk_health(*doc).score); break;
      case 4:
        benchmark::DoNotOptimize(graph::EntityGraph::load_from_artifact(f.root() + "/.vellix/graph.vx").ok());
        break;
    }
  }
}
// 0 feature truth, 1 incremental manifest, 2 stale scan, 3 chunk health, 4 graph load.
BENCHMARK(BM_DashboardParts)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
