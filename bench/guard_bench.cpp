// The guard scans over large inputs: the no-internal-JSON scan over the `.rs` files of the Debian
// `rust-src` package (its `library` directory, and the whole tree of about 22,000 files; skipped
// with a message when the package is absent), and the spec-anchor scan over 10^4 generated Markdown
// documents. Targets, with the files in the page cache: the whole-tree scan within 1 s, the anchor
// scan within 0.5 s. Also the hostile sizes, which must stay linear: a Rust file of 10^6 lines, an
// anchor line of 1 MB, and a graph with 10^6 dispatch relations.
#include <benchmark/benchmark.h>

#include <string>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/checks/ast_field_usage.hpp"
#include "vellix_core/checks/coverage.hpp"
#include "vellix_core/checks/no_internal_json.hpp"

namespace {

using namespace vellix;

void BM_NoInternalJsonRustSrc(benchmark::State& state, std::string scanned) {
  const std::string root = bench::rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to scan");
    return;
  }
  check::no_internal_json::NoInternalJsonConfig config;
  config.scanned_paths = {scanned};
  config.forbidden_patterns = check::no_internal_json::default_forbidden_patterns();
  std::size_t findings = 0;
  for (auto _ : state) {
    findings = check::no_internal_json::scan_workspace(root, config).size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK_CAPTURE(BM_NoInternalJsonRustSrc, library, std::string("library"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NoInternalJsonRustSrc, whole_tree, std::string("."))->Unit(benchmark::kMillisecond);

// 10^4 documents of 200 lines in 100 directories, every line holding other HTML. Dense: every
// tenth line declares an anchor and one more line holds 50 of them (700,000 anchors in all);
// typical: one anchor every 40 lines (50,000).
class SpecTree {
 public:
  explicit SpecTree(bool dense) {
    auto dir = os::make_temp_dir("vellix-bench-spec-");
    root_ = dir.value_or("");
    const std::string spec = root_ + "/" + std::string(coverage::kSpecDir);
    const int stride = dense ? 10 : 40;
    for (int d = 0; d < 100; ++d) {
      for (int f = 0; f < 100; ++f) {
        std::string text;
        for (int line = 0; line < 200; ++line) {
          if (line % stride == 0)
            text += "## Requirement <a id=\"REQ" + std::to_string(d) + "-" + std::to_string(100000 + f * 200 + line) +
                    "\"/>\n";
          else
            text += "Ordinary prose about the requirement, with <b>markup</b> and an <a href=\"x\">link</a>.\n";
        }
        if (dense) {
          for (int i = 0; i < 50; ++i) text += "<a id=\"ROW-" + std::to_string(1000 + i) + "\" /> ";
          text += "\n";
        }
        (void)os::write_atomic(spec + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".md", text,
                               {.create_parents = true});
      }
    }
  }
  ~SpecTree() {
    if (!root_.empty()) (void)os::remove_tree(root_);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void BM_SpecAnchorScan(benchmark::State& state) {
  static const SpecTree dense(true), typical(false);
  const SpecTree& tree = state.range(0) != 0 ? dense : typical;
  std::size_t anchors = 0;
  for (auto _ : state) {
    anchors = coverage::collect_spec_anchors(tree.root()).size();
    benchmark::DoNotOptimize(anchors);
  }
  state.counters["anchors"] = static_cast<double>(anchors);
}
BENCHMARK(BM_SpecAnchorScan)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 10^6 lines, every third a forbidden call, every hundredth a test marker closed two lines on.
void BM_NoInternalJsonMillionLines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1'000'000; ++i) {
    if (i % 100 == 0)
      text += "#[test]\n";
    else if (i % 100 == 2)
      text += "}\n";
    else if (i % 3 == 0)
      text += "    let v = serde_json::to_vec(&value).unwrap();\n";
    else
      text += "    let total = items.iter().map(|x| x.len()).sum::<usize>();\n";
  }
  const auto& patterns = check::no_internal_json::default_forbidden_patterns();
  std::size_t findings = 0;
  for (auto _ : state) {
    std::vector<check::no_internal_json::InternalJsonFinding> out;
    check::no_internal_json::scan_source_text("/w/src/big.rs", text, patterns, out);
    findings = out.size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_NoInternalJsonMillionLines)->Unit(benchmark::kMillisecond);

// One line of 1 MB: near-miss tags ("<a id=" without a valid id) with a real anchor every 64th.
void BM_SpecAnchorLongLine(benchmark::State& state) {
  std::string line;
  for (int i = 0; line.size() < (1u << 20); ++i)
    line += i % 64 == 0 ? "<a id=\"LONG-" + std::to_string(100 + i) + "\"/>" : std::string("<a  id = \"ab-1\" ");
  std::size_t anchors = 0;
  for (auto _ : state) {
    std::vector<coverage::SpecAnchor> out;
    coverage::collect_text_anchors("long.md", line, out);
    anchors = out.size();
    benchmark::DoNotOptimize(anchors);
  }
  state.counters["anchors"] = static_cast<double>(anchors);
}
BENCHMARK(BM_SpecAnchorLongLine)->Unit(benchmark::kMillisecond);

// 10^6 DispatchesTo relations from 10^3 statement structs to 10^3 handlers.
void BM_StmtFieldUsageMillionRelations(benchmark::State& state) {
  graph::EntityGraph graph;
  for (int i = 0; i < 1000; ++i) {
    graph::model::Entity s;
    s.id = "q::ast::S" + std::to_string(i) + "Stmt";
    s.kind = graph::model::EntityKind::Struct;
    s.stmt_fields = {{"table", std::nullopt}, {"columns", std::nullopt}, {"filter", std::nullopt}};
    (void)graph.add_node(std::move(s));
    graph::model::Entity h;
    h.id = "q::exec::h" + std::to_string(i);
    h.kind = graph::model::EntityKind::Function;
    h.read_fields = {"columns", "table"};
    (void)graph.add_node(std::move(h));
  }
  std::vector<graph::model::Relation> relations;
  relations.reserve(1'000'000);
  for (int i = 0; i < 1000; ++i)
    for (int j = 0; j < 1000; ++j)
      relations.push_back({"q::ast::S" + std::to_string(i) + "Stmt", "q::exec::h" + std::to_string(j),
                           graph::model::RelationKind::DispatchesTo});
  (void)graph.add_relations(relations);
  std::size_t findings = 0;
  for (auto _ : state) {
    const ast_field_usage::StmtFieldUsageReport r = ast_field_usage::check_stmt_field_usage(graph);
    findings = r.findings.size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_StmtFieldUsageMillionRelations)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
