// search::build_search_index over a generated corpus the size of the Rust toolchain's sources:
// 10^5 DocTree nodes with about 200 MB of text, 3 x 10^5 relations and ten hubs of 10^4
// relations each. (scaffolding: a generated corpus until the DocTree corpus assembly can build
// the rust-src corpus with the pipeline graph.)
//
// BM_BuildSearchIndexFromSnapshot builds from the graph and DocTree of a snapshot instead; with a
// previous snapshot too (a rebuild after an edit), after a build of that one, taking from it the
// segments that are the same.
//
// Each build is given a segment memo path, as a rebuild's is: a first build then takes the input
// key of every record and writes the record memo beside the artifact.
//
// Reported per run: the seconds of each step (maps, records, indexing, commit, packing,
// container write) and, of the indexing, the wait for the index writer's threads, the CPU seconds of the whole build,
// the payload and file sizes, and the peak RSS growth over the loaded graph and corpus. Targets: under 15 s at 3
// threads, RSS growth under 1 GB, payload within 40 MB for rust-src. From a rust-src snapshot on 8 cores, the whole
// build (every step) within 3 s, and within 0.6 s after a one-file edit (a comment appended to library/std/src/env.rs,
// with the snapshot before it as the previous one); from a Python 3.11 standard library snapshot within 0.4 s, and
// within 0.1 s after an edit (a comment appended to json/encoder.py).
//
// BM_AnalyseSnapshotRecords and BM_FileSnapshotRecords take the two halves of the indexing apart on
// one thread: the analysis of every record of the snapshot (tokens, terms, positions, the stored
// record), and the filing of those analyses into segments cut at one writer thread's share of the
// budget, each written out. Their CPU seconds are the indexing's work whatever the machine's load.
// Targets: each at most three quarters of what it took before the fused term scan and the segment
// builder's slabs (Python 3.11 standard library, one core: analysis 0.85 s, filing 0.61 s of CPU).
// BM_DigestSnapshotRecords: the record digests of the segment memo over the same records.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "doc_tree/doc_tree.hpp"
#include "fulltext/segment.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/search/build_memo.hpp"
#include "vellix_core/search/records.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::search {
namespace {

constexpr std::size_t kNodes = 100'000;
constexpr std::size_t kFiles = 5'000;
constexpr std::size_t kRelations = 300'000;
constexpr std::size_t kHubs = 10;
constexpr std::size_t kTextBytes = 2'000;  // per node: 10^5 x 2 KB = 200 MB

// Deterministic words: identifiers of a few families, so the index has a realistic vocabulary.
std::string node_text(std::size_t i) {
  static const char* kWords[] = {"parse", "Config", "index", "search", "HttpServer", "read_file", "token",
                                 "graph", "Node",   "query", "result", "Error",      "unwrap",    "iter"};
  std::string out;
  out.reserve(kTextBytes + 32);
  std::size_t x = i * 2654435761u + 1;
  while (out.size() < kTextBytes) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    out += kWords[(x >> 33) % 14];
    out += std::to_string((x >> 20) % 97);
    out += (x >> 40) % 9 == 0 ? "\n" : " ";
  }
  return out;
}

struct Corpus {
  graph::EntityGraph graph;
  doc_tree::DocTreeDocument doc;
};

Corpus make_corpus() {
  Corpus c;
  std::vector<doc_tree::IndexNode> files;
  for (std::size_t f = 0; f < kFiles; ++f) {
    doc_tree::IndexNode file;
    file.title = "src/m" + std::to_string(f) + ".rs";
    file.kind = doc_tree::DocTreeCorpusKind::Code;
    file.source_path = file.title;
    file.summary = "module " + std::to_string(f);
    files.push_back(std::move(file));
  }
  for (std::size_t i = 0; i < kNodes; ++i) {
    graph::Entity e;
    e.id = "app::m" + std::to_string(i % kFiles) + "::item" + std::to_string(i);
    e.kind = graph::EntityKind::Function;
    e.file_path = "src/m" + std::to_string(i % kFiles) + ".rs";
    e.line = 1 + (i / kFiles) * 20;
    e.description = "Item " + std::to_string(i) + " of the generated corpus";
    e.signature = "pub fn item" + std::to_string(i) + "(input: &str) -> Result<Config, Error>";
    doc_tree::IndexNode n;
    n.title = e.id;
    n.kind = doc_tree::DocTreeCorpusKind::Code;
    n.source_path = e.file_path;
    n.line_num = e.line;
    n.end_line = e.line + 19;
    n.text = node_text(i);
    n.metadata = {{"entity_id", e.id}, {"chunk_role", "symbol"}};
    files[i % kFiles].nodes.push_back(std::move(n));
    (void)c.graph.add_node(std::move(e));
  }
  std::vector<graph::Relation> relations;
  relations.reserve(kRelations);
  auto id = [](std::size_t i) { return "app::m" + std::to_string(i % kFiles) + "::item" + std::to_string(i); };
  for (std::size_t r = 0; r < kRelations; ++r) {
    const std::size_t from = r < kHubs * 10'000 ? (r / 10'000) * 7919 : (r * 48271) % kNodes;
    const std::size_t to = (r * 69621 + 1) % kNodes;
    if (from != to) relations.push_back({id(from), id(to), graph::RelationKind::Calls});
  }
  (void)c.graph.add_relations(relations);
  doc_tree::IndexNode code;
  code.title = "Code";
  code.nodes = std::move(files);
  c.doc = doc_tree::DocTreeDocument::make("corpus", "Corpus", doc_tree::DocTreeCorpusKind::Corpus, {std::move(code)});
  return c;
}

// The CPU seconds of every thread of the process so far.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The graph and DocTree of a snapshot directory; none when either does not load.
struct Loaded {
  graph::EntityGraph graph;
  doc_tree::DocTreeDocument doc;
};
std::optional<Loaded> load_snapshot(const std::string& dir) {
  auto graph = graph::EntityGraph::load_from_artifact(dir + "/graph.vx");
  auto doc = vxb::read_doc_tree_document_artifact(dir + "/doc_tree.vx");
  if (!graph || !doc) return std::nullopt;
  return Loaded{std::move(graph).value(), std::move(doc).value()};
}

// Builds the search artifact from `graph` and `doc` once per iteration and reports the laps of
// each step, the sizes and the peak RSS growth over what was loaded before. With `previous`, each
// timed build follows an untimed build of that snapshot, whose artifact and segment memo it may
// take segments from, as a rebuild after an edit does.
void run_search_build(benchmark::State& state, const graph::EntityGraph& graph, const doc_tree::DocTreeDocument& doc,
                      const Loaded* previous = nullptr) {
  const double rss_before = bench::peak_rss_mb();
  auto dir = os::make_temp_dir("vellix-search-bench-");
  if (!dir) {
    state.SkipWithError("cannot create a temporary directory");
    return;
  }
  const std::string path = *dir + "/search.vx";
  SearchBuildTimings timings;
  SearchBuildOptions options;
  options.timings = &timings;
  // As a rebuild builds: with the segment memo path of its cache, so that a first build takes
  // every record's input key and leaves the record memo for the next one.
  options.segment_memo = *dir + "/search-segments.memo";
  std::uint64_t iterations = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    if (previous != nullptr) {
      state.PauseTiming();
      SearchBuildOptions first;
      first.segment_memo = options.segment_memo;
      options.previous_artifact = *dir + "/previous.vx";
      const bool built = build_search_index(previous->graph, options.previous_artifact, previous->doc, first).ok();
      state.ResumeTiming();
      if (!built) {
        state.SkipWithError("the previous snapshot's build failed");
        break;
      }
    }
    const double cpu_before = process_cpu_seconds();
    auto stats = build_search_index(graph, path, doc, options);
    cpu_seconds += process_cpu_seconds() - cpu_before;
    if (!stats) {
      state.SkipWithError(stats.error().message().c_str());
      break;
    }
    ++iterations;
  }
  const double n = iterations ? static_cast<double>(iterations) : 1.0;
  state.counters["cpu_s"] = cpu_seconds / n;
  state.counters["maps_s"] = timings.maps / n;
  state.counters["records_s"] = timings.records / n;
  state.counters["keying_s"] = timings.keying / n;
  state.counters["taking_s"] = timings.taking / n;
  state.counters["indexing_s"] = timings.indexing / n;
  state.counters["writer_wait_s"] = timings.writer_wait / n;
  state.counters["commit_s"] = timings.commit / n;
  state.counters["packing_s"] = timings.packing / n;
  state.counters["container_write_s"] = timings.container_write / n;
  state.counters["reused_segments"] = static_cast<double>(timings.reused_segments) / n;
  state.counters["reused_documents"] = static_cast<double>(timings.reused_documents) / n;
  state.counters["reused_pieces"] = static_cast<double>(timings.reused_pieces) / n;
  state.counters["known_records"] = static_cast<double>(timings.known_records) / n;
  state.counters["payload_MB"] = static_cast<double>(timings.payload_bytes) / 1e6;
  auto info = os::stat(path);
  state.counters["file_MB"] = info ? static_cast<double>(info->size) / 1e6 : 0.0;
  state.counters["rss_growth_MB"] = bench::peak_rss_mb() - rss_before;
  (void)os::remove_tree(*dir);
}

void BM_BuildSearchIndex(benchmark::State& state) {
  static const Corpus corpus = make_corpus();
  run_search_build(state, corpus.graph, corpus.doc);
}
BENCHMARK(BM_BuildSearchIndex)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same build from the graph and DocTree of a real snapshot: VELLIX_BENCH_SNAPSHOT names a
// snapshot directory (for example one of a rust-src rebuild), VELLIX_BENCH_PREVIOUS_SNAPSHOT the
// snapshot before an edit; skipped without the first.
void BM_BuildSearchIndexFromSnapshot(benchmark::State& state) {
  const char* snapshot = std::getenv("VELLIX_BENCH_SNAPSHOT");
  if (snapshot == nullptr || *snapshot == '\0') {
    state.SkipWithError("set VELLIX_BENCH_SNAPSHOT to a snapshot directory");
    return;
  }
  const std::optional<Loaded> loaded = load_snapshot(snapshot);
  if (!loaded) {
    state.SkipWithError("the snapshot's graph.vx or doc_tree.vx does not load");
    return;
  }
  const char* previous_dir = std::getenv("VELLIX_BENCH_PREVIOUS_SNAPSHOT");
  std::optional<Loaded> previous;
  if (previous_dir != nullptr && *previous_dir != '\0') {
    previous = load_snapshot(previous_dir);
    if (!previous) {
      state.SkipWithError("the previous snapshot's graph.vx or doc_tree.vx does not load");
      return;
    }
  }
  run_search_build(state, loaded->graph, loaded->doc, previous ? &*previous : nullptr);
}
BENCHMARK(BM_BuildSearchIndexFromSnapshot)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The records of the snapshot named by VELLIX_BENCH_SNAPSHOT, made once; none without it.
const std::vector<SearchRecord>* snapshot_records(benchmark::State& state) {
  static const std::optional<std::vector<SearchRecord>> records = []() -> std::optional<std::vector<SearchRecord>> {
    const char* snapshot = std::getenv("VELLIX_BENCH_SNAPSHOT");
    if (snapshot == nullptr || *snapshot == '\0') return std::nullopt;
    const std::optional<Loaded> loaded = load_snapshot(snapshot);
    if (!loaded) return std::nullopt;
    return collect_search_records(loaded->graph, loaded->doc);
  }();
  if (!records) state.SkipWithError("set VELLIX_BENCH_SNAPSHOT to a snapshot directory whose graph and DocTree load");
  return records ? &*records : nullptr;
}

void BM_AnalyseSnapshotRecords(benchmark::State& state) {
  const std::vector<SearchRecord>* records = snapshot_records(state);
  if (records == nullptr) return;
  const fulltext::Schema schema = search_schema();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const SearchRecord& r : *records) bytes += analyse_search_record(schema, r).analysed.held_bytes();
  }
  state.counters["records"] = static_cast<double>(records->size());
  state.counters["analysed_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_AnalyseSnapshotRecords)->Unit(benchmark::kSecond)->Iterations(3);

// The record digests a build takes of every record for its segment memo, on one thread.
void BM_DigestSnapshotRecords(benchmark::State& state) {
  const std::vector<SearchRecord>* records = snapshot_records(state);
  if (records == nullptr) return;
  std::uint8_t mixed = 0;
  for (auto _ : state) {
    for (const SearchRecord& r : *records) mixed ^= record_digest(r)[0];
    benchmark::DoNotOptimize(mixed);
  }
  state.counters["records"] = static_cast<double>(records->size());
}
BENCHMARK(BM_DigestSnapshotRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FileSnapshotRecords(benchmark::State& state) {
  const std::vector<SearchRecord>* records = snapshot_records(state);
  if (records == nullptr) return;
  const fulltext::Schema schema = search_schema();
  std::vector<fulltext::segment::Analysed> analysed;
  analysed.reserve(records->size());
  for (const SearchRecord& r : *records) analysed.push_back(analyse_search_record(schema, r).analysed);
  constexpr std::uint64_t kShare = 50'000'000 / 3;
  std::uint64_t written = 0;
  std::size_t segments = 0;
  for (auto _ : state) {
    written = 0;
    segments = 0;
    fulltext::segment::Builder builder(schema);
    for (std::size_t k = 0; k < analysed.size(); ++k) {
      builder.add(analysed[k], k);
      if (builder.accounted_reaches(kShare) || k + 1 == analysed.size()) {
        written += builder.finish().size();
        ++segments;
      }
    }
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["segment_MB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_FileSnapshotRecords)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
}  // namespace vellix::search
