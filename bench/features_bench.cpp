// The feature text helpers on generated input: slugs of checklist headings and the mention test
// of checklist text against code entities. The argument scales the input (1 and 2), so the
// reported rates show whether twice the input takes twice the time.
// Targets: at least 2×10^5 slugs/s and 5×10^5 mention tests/s on one core; 10^4 typo lookups
// against 10^3 known tags (maximum 2) under 1 s; checklists at 20 MB/s or more.
// The feature analyzer over the Debian `rust-src` tree (input entities from one untimed pipeline
// run): explicit mode under 1 s and at most 1.5× BM_TagScanReadFloor, a bare walk-and-read of the
// same files; hybrid with all five sources under 2 s. On a generated hybrid workspace (10^4 files,
// 10^5 entities, 10^4 document sections, 10^3 tags) under 3 s, twice every count at most 2.2× that.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/analyze/source_chunks.hpp"

namespace {

using namespace vellix;
namespace f = analyze::features;
namespace gm = graph::model;

// Sixteen words chosen for variety: capitals, digits, brackets, a colon, a bare "--" and a
// non-ASCII letter, so generated text is more than plain lower-case ASCII.
const char* const kWords[] = {"Ingest",   "pipeline", "(legacy)", "WAL", "writer", "Café",  "search", "query",
                              "planner:", "cost",     "model",    "--",  "store",  "flush", "v2",     "snapshot"};

// Draws a length in bytes from [min_bytes, max_bytes], joins random words with single spaces until
// that length is reached, then cuts to it exactly. min_bytes must not exceed max_bytes, as the
// distribution requires. Each call advances rng, so adding or reordering calls changes all text
// generated after them.
std::string words(std::mt19937& rng, size_t min_bytes, size_t max_bytes) {
  std::uniform_int_distribution<size_t> len(min_bytes, max_bytes);
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  const size_t want = len(rng);
  std::string out;
  while (out.size() < want) {
    if (!out.empty()) out += ' ';
    out += kWords[pick(rng)];
  }
  // The loop ends with at least `want` bytes, so this only shortens, possibly in the middle of a
  // word.
  out.resize(want);
  return out;
}

// Builds all input before the timed loop, then runs two phases per iteration, slugs first and
// mention tests second. The time the library reports is the sum of both; the separate rates come
// from the clock readings taken between them.
void BM_FeatureSlugAndMentions(benchmark::State& state) {
  const size_t scale = static_cast<size_t>(state.range(0));
  std::mt19937 rng(7);
  std::vector<std::string> headings;
  for (size_t i = 0; i < 1000000 * scale; ++i) headings.push_back(words(rng, 20, 80));
  std::vector<std::string> texts;
  std::vector<gm::Entity> entities;
  for (size_t i = 0; i < 100000 * scale; ++i) {
    texts.push_back(words(rng, 200, 200));
    gm::Entity e;
    // For example, i = 17 gives the id "store::engine::pipeline17" and the signature "pub fn
    // writer(x: u32)". The offset of 3 makes the name in the signature differ from the one in the
    // id.
    e.id = "store::engine::" + std::string(kWords[i % std::size(kWords)]) + std::to_string(i % 97);
    e.kind = gm::EntityKind::Function;
    e.signature = "pub fn " + std::string(kWords[(i + 3) % std::size(kWords)]) + "(x: u32)";
    entities.push_back(std::move(e));
  }
  // Sums the results of both phases and is handed to DoNotOptimize after the loop, so the compiler
  // cannot drop the calls as unused.
  size_t total = 0;
  double slug_seconds = 0, mention_seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& h : headings) total += f::feature_slug(h).size();
    auto t1 = std::chrono::steady_clock::now();
    // Text i is tested against entity i only, so the number of tests grows linearly with the scale
    // and not with its square.
    for (size_t i = 0; i < texts.size(); ++i) total += f::text_mentions_entity(texts[i], entities[i]);
    auto t2 = std::chrono::steady_clock::now();
    slug_seconds += std::chrono::duration<double>(t1 - t0).count();
    mention_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  benchmark::DoNotOptimize(total);
  const double runs = static_cast<double>(state.iterations());
  state.counters["slugs_per_s"] = static_cast<double>(headings.size()) * runs / slug_seconds;
  state.counters["mentions_per_s"] = static_cast<double>(texts.size()) * runs / mention_seconds;
}
BENCHMARK(BM_FeatureSlugAndMentions)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Makes 8 to 40 random letters and overwrites two neighbouring ones with "::" about a third of the
// way in. With n = 8 the colons take places 2 and 3, leaving two letters before and four after;
// both indices stay in range for every length drawn.
std::string random_tag(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> len(8, 40);
  std::uniform_int_distribution<int> letter('a', 'z');
  const size_t n = len(rng);
  std::string tag;
  for (size_t i = 0; i < n; ++i) tag += static_cast<char>(letter(rng));
  tag[n / 3] = ':';
  tag[n / 3 + 1] = ':';
  return tag;
}

void BM_ClosestKnownTag(benchmark::State& state) {
  std::mt19937 rng(11);
  // The set ignores duplicates, so the loop counts its size and not the number of draws.
  std::set<std::string> known;
  while (known.size() < 1000) known.insert(random_tag(rng));
  std::vector<std::string> queries;
  for (size_t i = 0; i < 10000; ++i) {
    // Even i gives a fresh random tag, odd i a tag taken from the known set. std::next steps
    // through the set one node at a time, which is slow but happens before the timed loop.
    std::string q = i % 2 ? *std::next(known.begin(), static_cast<long>(i % 1000)) : random_tag(rng);
    // Changes the last letter of every second known tag: i = 1 is one substitution away from a
    // known tag, while i = 3 stays an exact match. The test for 'a' ensures that the letter really
    // changes.
    if (i % 4 == 1) q.back() = q.back() == 'a' ? 'b' : 'a';  // a near miss
    queries.push_back(std::move(q));
  }
  size_t found = 0;
  for (auto _ : state)
    for (const std::string& q : queries) found += f::closest_known_tag(q, known, 2).has_value();
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClosestKnownTag)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A checklist of about 10 MB × the argument: a heading every 10 lines, task lines of 60 bytes,
// 100 crate names.
void BM_DeriveChecklistFeatures(benchmark::State& state) {
  const size_t target = 10000000 * static_cast<size_t>(state.range(0));
  std::vector<std::string> crates;
  // 7919 and 1000 share no factor, so the hundred numbers are distinct (0, 919, 838, ...) and come
  // out of order. The sort and unique below therefore only put the names in text order.
  for (int i = 0; i < 100; ++i) crates.push_back("crate-" + std::to_string(i * 7919 % 1000));
  std::sort(crates.begin(), crates.end());
  crates.erase(std::unique(crates.begin(), crates.end()), crates.end());
  std::mt19937 rng(5);
  std::string text;
  for (size_t line = 0; text.size() < target; ++line) {
    if (line % 10 == 0) {
      text += std::string(line % 30 == 0 ? "## " : "### ") + words(rng, 20, 50) + " (FR" + std::to_string(line % 97) +
              ")\n";
      continue;
    }
    std::string task =
        std::string(line % 3 ? "- [ ] " : "- [x] ") + words(rng, 30, 40) + " in " + crates[line % crates.size()];
    // Only pads: the box takes 6 bytes, the words at most 40, " in " 4 and the longest crate name
    // 9, which is 59. The crate name is thus never cut, and the newline makes 60.
    task.resize(59, ' ');
    text += task + "\n";
  }
  size_t records = 0;
  for (auto _ : state)
    records += f::derive_checklist_features(text, "phase-2-storage", "design/checklist/phase-2-storage.md", crates, {},
                                            f::ChecklistDerivation::Legacy, {})
                   .size();
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
  state.counters["records"] = static_cast<double>(records) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DeriveChecklistFeatures)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The analyzer -------------------------------------------------------------------------------

// The entities the earlier analyzers give for rust-src, computed once (untimed).
const std::vector<gm::Entity>& rust_src_entities(const std::string& root) {
  // A function-local static is filled on the first call and kept until the process ends, so later
  // calls ignore `root`. Callers must all pass the same tree, as the benchmarks here do.
  static const std::vector<gm::Entity> entities = analyze::analyze_workspace(root).entities;
  return entities;
}

void BM_TagScanReadFloor(benchmark::State& state) {
  const std::string root = bench::rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src)");
    return;
  }
  uint64_t files = 0, bytes = 0;
  for (auto _ : state) {
    // Loaded inside the loop, so that reading the ignore rules counts towards the floor in each
    // iteration.
    const auto ignore = analyze::cargo::load_ignore_quietly(root);
    f::walk_feature_tree(root, root, ignore, [&](const f::FeatureWalkEntry& e) {
      if (e.kind != os::FileKind::File) return;
      if (!e.rel.ends_with(".md") && !source_chunks::has_source_extension(e.rel)) return;
      // All three filters work on the entry's kind and path alone, so rejected files are never
      // opened. Changing them changes which bytes the floor stands for.
      if (f::is_excluded_from_tag_scan(e.rel)) return;
      auto text = os::read_file(e.path, f::kMaxTagScanFileBytes, {.follow_symlinks = false});
      // A file that cannot be read is passed over and enters neither count.
      if (!text) return;
      ++files;
      bytes += text->size();
    });
  }
  state.counters["files"] = static_cast<double>(files) / static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TagScanReadFloor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shared body of the two rust-src benchmarks, which differ only in settings. The input entities
// are fetched before the loop, so whichever benchmark runs first pays for the pipeline outside its
// timing.
void feature_step(benchmark::State& state, const f::FeatureSettings& settings) {
  const std::string root = bench::rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src)");
    return;
  }
  const std::vector<gm::Entity>& entities = rust_src_entities(root);
  size_t out = 0;
  for (auto _ : state) out += f::analyze_features(root, entities, settings).entities.size();
  state.counters["entities_in"] = static_cast<double>(entities.size());
  state.counters["entities_out"] = static_cast<double>(out) / static_cast<double>(state.iterations());
}

void BM_FeatureStepRustSrc(benchmark::State& state) { feature_step(state, f::FeatureSettings{}); }
BENCHMARK(BM_FeatureStepRustSrc)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts from the default settings and changes two fields; any other source keeps its default.
f::FeatureSettings hybrid_everything() {
  f::FeatureSettings s;
  s.recognition = f::FeatureRecognitionMode::Hybrid;
  s.infer_from_paths = true;
  return s;
}

void BM_FeatureStepRustSrcHybrid(benchmark::State& state) { feature_step(state, hybrid_everything()); }
BENCHMARK(BM_FeatureStepRustSrcHybrid)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A workspace of 10^4 × scale tagged source files, 10^4 × scale document sections (100 per
// document) and 10^3 × scale distinct tags, with 10^5 × scale input entities.
struct GeneratedWorkspace {
  // Stays empty when no temporary directory could be made; the destructor and the benchmark both
  // test for that.
  std::string root;
  std::vector<gm::Entity> entities;
  // Deletes the whole tree, so the object must outlive every use of the files. It is handed around
  // by unique_ptr, which keeps the deletion to one.
  ~GeneratedWorkspace() {
    if (!root.empty()) (void)os::remove_tree(root);
  }
};

std::unique_ptr<GeneratedWorkspace> generate_workspace(size_t scale) {
  auto ws = std::make_unique<GeneratedWorkspace>();
  auto dir = os::make_temp_dir("vellix-features-bench-");
  // Returns an object with an empty root, not a null pointer, so the caller may look at ws->root
  // without a check.
  if (!dir) return ws;
  ws->root = *dir;
  std::mt19937 rng(11);
  const size_t files = 10000 * scale, tags = 1000 * scale, docs = 100 * scale;
  auto write = [&](const std::string& rel, const std::string& text) {
    (void)os::write_atomic(ws->root + "/" + rel, text, {.create_parents = true});
  };
  write("Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n");
  for (size_t c = 0; c < 20; ++c)
    write(fmt::format("crates/c{}/Cargo.toml", c), fmt::format("[package]\nname = \"c{}\"\n", c));
  for (size_t i = 0; i < files; ++i) {
    // File 57 becomes crates/c17/src/m7/f57.rs. The modulus 20 must match the number of crate
    // manifests written above, or files would land in crates without one.
    const std::string rel = fmt::format("crates/c{}/src/m{}/f{}.rs", i % 20, i % 50, i);
    std::string text = fmt::format("// @feature(gen{}::tag-{})\n", i % 7, i % tags);
    for (size_t k = 0; k < 10; ++k) {
      text += fmt::format("pub fn f{}_{}() {{}}\n", i, k);
      gm::Entity e;
      e.id = fmt::format("c{}::m{}::f{}_{}", i % 20, i % 50, i, k);
      e.kind = gm::EntityKind::Function;
      e.file_path = rel;
      e.line = 2 + k;
      e.signature = fmt::format("pub fn f{}_{}()", i, k);
      ws->entities.push_back(std::move(e));
    }
    // One File entity per file joins its ten functions, so each file adds eleven entities.
    gm::Entity file;
    file.id = "file::" + rel;
    file.kind = gm::EntityKind::File;
    file.file_path = rel;
    file.line = 1;
    ws->entities.push_back(std::move(file));
    write(rel, text);
  }
  for (size_t d = 0; d < docs; ++d) {
    std::string text = fmt::format("# Document {}\n", d);
    // Each section has a heading, a body, a ticked task naming a generated function and an open
    // task with a link. Document 3, section 5 names f305_1; with 100 sections per document, the
    // sections name each file exactly once.
    for (size_t s = 0; s < 100; ++s)
      text += fmt::format("## {} feature {}\n{}\n- [x] f{}_1 done\n- [ ] see [x](y.md)\n", words(rng, 8, 20), s,
                          words(rng, 100, 300), (d * 100 + s) % files);
    write(fmt::format("docs/d{}.md", d), text);
  }
  return ws;
}

// The workspace is generated before the loop and removed when `ws` goes out of scope, so neither
// is timed.
void BM_FeatureStepGenerated(benchmark::State& state) {
  const auto ws = generate_workspace(static_cast<size_t>(state.range(0)));
  if (ws->root.empty()) {
    state.SkipWithError("cannot create a temporary directory");
    return;
  }
  size_t out = 0;
  for (auto _ : state) out += f::analyze_features(ws->root, ws->entities, hybrid_everything()).entities.size();
  state.counters["entities_in"] = static_cast<double>(ws->entities.size());
  state.counters["entities_out"] = static_cast<double>(out) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FeatureStepGenerated)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
