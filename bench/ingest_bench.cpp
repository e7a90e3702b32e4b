// Result ingestion and the contract graph at scale.
//
// - BM_IngestLcov: an LCOV tracefile of 10^6 "DA:" lines in 10^4 records;
// - BM_IngestCargoTest: 10^5 libtest JSON events (each test's "started" and its outcome);
// - BM_IngestJunit: a JUnit document of 10^5 test cases, one in ten failed;
// - BM_BuildContractGraph: 10^6 entities, one in ten of a contract kind, with 10^6 relations.
// Targets: each reader at least 100 MB/s (the `bytes_per_second` figure) with its peak heap growth
// (`peak_heap_mb`, the file read and the XML element tree included) under three times the input (`input_mb`); the
// contract graph in under a second.
#include <benchmark/benchmark.h>

#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/graph/contract_graph.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/ingest.hpp"

namespace {

using namespace vellix;
namespace in = platform::ingest;

// A file with `text` in a fresh temporary directory, removed at exit.
class InputFile {
 public:
  explicit InputFile(const std::string& text) : dir_(os::make_temp_dir("ingest-bench-").value()) {
    (void)os::write_atomic(path(), text);
    size_ = text.size();
  }
  ~InputFile() { (void)os::remove_tree(dir_); }
  std::string path() const { return dir_ + "/input"; }
  std::size_t size() const { return size_; }

 private:
  std::string dir_;
  std::size_t size_ = 0;
};

std::string lcov_text() {
  std::string t;
  for (int r = 0; r < 10000; ++r) {
    t += "TN:\nSF:crates/vellix_core/src/module_" + std::to_string(r) + ".rs\n";
    for (int line = 1; line <= 100; ++line)
      t += "DA:" + std::to_string(line * 3) + "," + std::to_string((line * 7 + r) % 5) + "\n";
    t += "LF:100\nLH:80\nend_of_record\n";
  }
  return t;
}

std::string libtest_text() {
  std::string t = "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 50000 }\n";
  for (int i = 0; i < 50000; ++i) {
    const std::string name = "graph::query::tests::resolves_case_" + std::to_string(i);
    t += "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }\n";
    t += "{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"" + (i % 50 == 0 ? "failed" : "ok") +
         "\", \"exec_time\": 0.00" + std::to_string(i % 10) + " }\n";
  }
  return t;
}

std::string junit_text() {
  std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  for (int s = 0; s < 100; ++s) {
    t += "  <testsuite name=\"vellix.suite" + std::to_string(s) + "\" tests=\"1000\">\n";
    for (int i = 0; i < 1000; ++i) {
      t += "    <testcase classname=\"vellix.suite" + std::to_string(s) + ".Cases\" name=\"test_case_" +
           std::to_string(i) + "\" time=\"0.001\"";
      if (i % 10 == 0)
        t += "><failure message=\"assertion failed\">left != right</failure></testcase>\n";
      else
        t += "/>\n";
    }
    t += "  </testsuite>\n";
  }
  return t + "</testsuites>\n";
}

using Reader = Result<in::Records, in::IngestError> (*)(const std::string&);

void run_reader(benchmark::State& state, const InputFile& input, Reader read, std::size_t expected) {
  double peak = 0;
  for (auto _ : state) {
    peak = bench::peak_heap_mb_during([&] {
      auto records = read(input.path());
      if (!records.ok() || records->size() != expected) state.SkipWithError("unexpected record count");
      benchmark::DoNotOptimize(records);
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["input_mb"] = static_cast<double>(input.size()) / (1024.0 * 1024.0);
  state.counters["peak_heap_mb"] = peak;
}

void BM_IngestLcov(benchmark::State& state) {
  static const InputFile input(lcov_text());
  run_reader(state, input, in::parse_lcov, 10000);
}
BENCHMARK(BM_IngestLcov)->Unit(benchmark::kMillisecond);

void BM_IngestCargoTest(benchmark::State& state) {
  static const InputFile input(libtest_text());
  run_reader(state, input, in::parse_cargo_test_json, 50000);
}
BENCHMARK(BM_IngestCargoTest)->Unit(benchmark::kMillisecond);

void BM_IngestJunit(benchmark::State& state) {
  static const InputFile input(junit_text());
  // pugixml allocates its element tree with malloc; through operator new it is counted too.
  pugi::set_memory_management_functions([](std::size_t n) { return ::operator new(n); },
                                        [](void* p) { ::operator delete(p); });
  run_reader(state, input, in::parse_junit_xml, 100000);
}
BENCHMARK(BM_IngestJunit)->Unit(benchmark::kMillisecond);

const graph::EntityGraph& contract_bench_graph() {
  static const graph::EntityGraph g = [] {
    using graph::EntityKind;
    using graph::RelationKind;
    constexpr int kEntities = 1000000;
    const EntityKind contract_kinds[] = {EntityKind::ApiEndpoint, EntityKind::CliCommand,  EntityKind::ConfigKey,
                                         EntityKind::EnvVar,      EntityKind::SchemaField, EntityKind::DesignDoc,
                                         EntityKind::Feature};
    graph::EntityGraph out;
    out.reserve(kEntities, kEntities);
    std::vector<graph::Entity> entities(kEntities);
    for (int i = 0; i < kEntities; ++i) {
      graph::Entity& e = entities[static_cast<std::size_t>(i)];
      const bool contract = i % 10 == 0;
      e.id = (contract ? "contract::c" : "crate::m::f") + std::to_string(i);
      e.kind = contract ? contract_kinds[(i / 10) % 7] : EntityKind::Function;
      e.file_path = "crates/c" + std::to_string(i % 100) + "/src/lib.rs";
      e.description = contract ? "A promise" : "";
      if (contract) e.signature = "pub fn f()";
    }
    (void)out.adopt_nodes(std::move(entities));
    // Every function points at the contract of its group: tests, handlers, documents, features.
    const RelationKind kinds[] = {RelationKind::Tests, RelationKind::EndpointHandler, RelationKind::Calls,
                                  RelationKind::DocumentDescribesCode};
    std::vector<graph::Relation> relations;
    relations.reserve(kEntities);
    for (int i = 0; i < kEntities; ++i) {
      if (i % 10 == 0) {
        relations.push_back({"contract::c" + std::to_string(i), "crate::m::f" + std::to_string(i + 1),
                             RelationKind::FeatureImplementedBy});
        continue;
      }
      relations.push_back(
          {"crate::m::f" + std::to_string(i), "contract::c" + std::to_string(i / 10 * 10), kinds[i % 4]});
    }
    (void)out.add_relations(relations);
    return out;
  }();
  return g;
}

void BM_BuildContractGraph(benchmark::State& state) {
  const graph::EntityGraph& g = contract_bench_graph();
  for (auto _ : state) {
    auto doc = platform::contract_graph::build_contract_graph(g);
    benchmark::DoNotOptimize(doc);
  }
  state.counters["entities"] = static_cast<double>(g.node_count());
  state.counters["relations"] = static_cast<double>(g.edge_count());
}
BENCHMARK(BM_BuildContractGraph)->Unit(benchmark::kMillisecond);

}  // namespace
