// The full-text engine on two corpora: every `.rs` file of the installed Rust sources
// (`/usr/src/rustc-*`, Debian package rust-src) cut into 64-line chunks, about 10^5 documents,
// indexed with the 31-field schema of the search artifact; and a Zipf-distributed synthetic
// corpus (10^5 documents by default, 10^6 with VELLIX_BENCH_FULL=1).
//
// Reported: build MB/s, segments, peak accounted memory, bytes per index part, the packed
// payload's DEFLATE size and inflate time through the artifact container; open time from an
// in-memory payload; 1- and 3-word OR queries over the 18 default fields (top 100 and top
// 1,500); a 2-word phrase; 1,500 stored reads; and the filing of 40,000 analysed documents by one
// worker alone (its segments encoded on the same thread), to compare builds of the engine.
// Targets (rust-src): build <= 8 s at 3 threads (>= 15 MB/s on one, >= 2x at 3); open < 2 ms;
// OR queries < 10 ms (top 100) / < 30 ms (top 1,500); phrase < 20 ms; 1,500 reads < 15 ms;
// payload <= 40 MB. At 10^6 documents: no worse than linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "bench_support.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/index.hpp"
#include "fulltext/query.hpp"
#include "fulltext/segment.hpp"
#include "fulltext/writer.hpp"
#include "segment_filing.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/search/build.hpp"

namespace {

namespace ft = vellix::fulltext;
namespace fs = std::filesystem;

// Only the presence of the variable counts, so VELLIX_BENCH_FULL=0 also adds the 10^6 sizes. It is
// read while the benchmarks register themselves, before main runs, so setting it later has no
// effect.
bool full() { return std::getenv("VELLIX_BENCH_FULL") != nullptr; }

ft::Schema search_schema() { return vellix::search::search_schema(); }

// The default fields and boosts of search execution (the metadata fields that are present).
std::vector<std::pair<const char*, float>> default_fields() {
  // run_query looks up each name with value(), so all of them must exist in the search schema. In
  // these corpora add_chunk gives text to five of them (name, id, body, breadcrumb, chunk_role);
  // the others are empty or absent and add lookups without matches.
  return {{"name", 5.0f},
          {"identifier_terms", 4.0f},
          {"id", 3.0f},
          {"signature", 2.0f},
          {"doc", 1.3f},
          {"context", 1.1f},
          {"body", 0.7f},
          {"breadcrumb", 1.4f},
          {"metadata", 2.2f},
          {"links", 1.8f},
          {"chunk_role", 1.8f},
          {"feature_phase", 2.5f},
          {"feature_source", 1.8f},
          {"feature_state", 2.0f},
          {"doc_source_kind", 1.6f},
          {"doc_references", 2.0f},
          {"doc_code_languages", 1.8f},
          {"link_kinds", 1.7f}};
}

// Filled through add_chunk alone, which keeps text_bytes in step with docs; run_build divides by
// time to get its MB/s from it.
struct Corpus {
  std::vector<ft::Document> docs;
  std::uint64_t text_bytes = 0;
};

void add_chunk(Corpus& c, const ft::Schema& s, const std::string& path, std::string body, std::uint64_t line,
               std::uint64_t end_line) {
  // value() needs the field to be there, so a field renamed in the search schema must be renamed
  // here too.
  auto f = [&](const char* n) { return s.field(n).value(); };
  ft::Document d;
  const std::string stem = fs::path(path).stem().string();
  std::string id = path + "#" + std::to_string(line);
  std::string crumb;
  for (const auto& part : fs::path(path)) crumb += (crumb.empty() ? "" : " > ") + part.string();
  // Must come before body is moved into the document below. The fixed words, such as FileChunk and
  // code, are not counted.
  c.text_bytes += body.size() + id.size() + stem.size() + path.size() + crumb.size();
  d.add_text(f("kind"), "FileChunk").add_text(f("id"), id).add_text(f("name"), stem);
  for (const char* empty : {"identifier_terms", "signature", "doc", "context", "metadata", "links"}) {
    d.add_text(f(empty), "");
  }
  d.add_text(f("body"), std::move(body)).add_text(f("chunk_role"), "code").add_text(f("file_path"), path);
  d.add_u64(f("line"), line).add_u64(f("end_line"), end_line).add_text(f("page_node_id"), "");
  d.add_text(f("breadcrumb"), crumb);
  c.docs.push_back(std::move(d));
}

// Loaded on the first call and kept until the process ends, so the pointer can serve as a cache
// key in loaded(). It is never null: without the Rust sources docs is empty, and callers test for
// that before they use it.
const Corpus* rust_corpus() {
  static const Corpus* corpus = [] {
    auto* c = new Corpus;
    const std::string root = vellix::bench::rust_src_root();
    if (root.empty()) return static_cast<const Corpus*>(c);
    const ft::Schema schema = search_schema();
    std::vector<std::string> files;
    (void)vellix::os::walk(root, {.visit = [&](const vellix::os::WalkEntry& e) {
                             // The length test comes first so that size() - 3 cannot wrap around;
                             // it also leaves out a file named just ".rs".
                             if (e.kind == vellix::os::FileKind::File && e.rel.size() > 3 &&
                                 e.rel.compare(e.rel.size() - 3, 3, ".rs") == 0) {
                               files.push_back(e.rel);
                             }
                             return vellix::os::WalkAction::Continue;
                           }});
    for (const std::string& rel : files) {
      // The limit passed is 64 MiB. A file that cannot be read is left out of the corpus instead
      // of ending the run.
      auto content = vellix::os::read_file(root + "/" + rel, 64u << 20);
      if (!content) continue;
      const std::string text = vellix::text::from_utf8_lossy(*content);
      const auto lines = vellix::text::lines(text);
      // A file of 150 lines gives chunks 1-64, 65-128 and 129-150: i is 0-based, and end is
      // exclusive here but equals the 1-based last line. An empty file gives no document.
      for (std::size_t i = 0; i < lines.size(); i += 64) {
        std::string body;
        const std::size_t end = std::min(lines.size(), i + 64);
        for (std::size_t j = i; j < end; ++j) (body += lines[j]) += '\n';
        add_chunk(*c, schema, rel, std::move(body), i + 1, end);
      }
    }
    return static_cast<const Corpus*>(c);
  }();
  return corpus;
}

// One corpus per size, kept for the whole process. The fixed seed makes repeated runs index the
// same text, and the unique_ptr keeps each address stable while other sizes are added.
const Corpus* zipf_corpus(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Corpus>> cache;
  auto& slot = cache[n];
  if (slot) return slot.get();
  slot = std::make_unique<Corpus>();
  const ft::Schema schema = search_schema();
  std::mt19937_64 rng(11);
  // Zipf over 50,000 words by inverse transform on the cumulative weights.
  std::vector<double> cdf(50000);
  double sum = 0;
  // The weights are not normalised: the running sums start 1, 1.5, 1.833 and end at sum, about
  // 11.4. The draws below therefore range up to sum rather than 1.
  for (std::size_t i = 0; i < cdf.size(); ++i) cdf[i] = (sum += 1.0 / static_cast<double>(i + 1));
  std::uniform_real_distribution<double> u(0, sum);
  for (std::size_t d = 0; d < n; ++d) {
    std::string body;
    // Between 40 and 239 words a document.
    const int words = 40 + static_cast<int>(rng() % 200);
    for (int w = 0; w < words; ++w) {
      // The first cumulative weight not below the draw gives the word: a draw of 1.2 lies between
      // 1 and 1.5, so k is 1 and the word is w1. Draws up to 1 give w0, about 9% of all words. No
      // draw exceeds the last entry, so k stays within the table.
      const auto k = std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin();
      (body += "w" + std::to_string(k)) += ' ';
    }
    // The directories repeat after 997 documents, but the file name carries d, so every id is
    // distinct. The line range is nominal, as the body has no line breaks.
    add_chunk(*slot, schema, "src/m" + std::to_string(d % 997) + "/f" + std::to_string(d) + ".rs", std::move(body), 1,
              64);
  }
  return slot.get();
}

struct Built {
  std::shared_ptr<ft::RamDirectory> dir;
  ft::WriterStats stats;
};

// Each call indexes into a fresh in-memory directory, so no iteration finds segments of an earlier
// one. The returned directory is shared and outlives the writer.
Built build(const Corpus& c, std::size_t threads) {
  Built b{std::make_shared<ft::RamDirectory>(), {}};
  auto w = ft::IndexWriter::create(*b.dir, search_schema(), {.threads = threads, .memory_budget = 50'000'000});
  for (const ft::Document& d : c.docs) (void)w->add_document(d);
  (void)w->commit();
  b.stats = w->stats();
  (void)w->close();
  return b;
}

// The artifact payload: u32 count, then per file u16 name length, name, u64 length, content.
std::string pack(const ft::Directory& dir) {
  std::string out;
  // Appends the low n bytes of v, least significant first: put(300, 2) writes 0x2C 0x01. The get
  // in unpack() reads the same order, so the two must change together.
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto names = dir.list().value();
  std::vector<std::string> kept;
  for (const auto& n : names) {
    // Lock files are not index content and stay out of the payload. The size test keeps size() - 5
    // from wrapping on short names.
    if (n.size() < 5 || n.compare(n.size() - 5, 5, ".lock") != 0) kept.push_back(n);
  }
  // The count is of the kept files, because unpack() reads exactly that many entries.
  put(kept.size(), 4);
  for (const auto& n : kept) {
    const ft::FileBytes file = dir.read(n).value();
    put(n.size(), 2);
    out += n;
    put(file.bytes.size(), 8);
    out.append(file.bytes);
  }
  return out;
}

// An in-memory directory of views into one unpacked payload.
std::shared_ptr<ft::RamDirectory> unpack(const std::shared_ptr<const std::string>& payload) {
  // Expects exactly what pack() wrote and uses the lengths as read. Names are copied, while
  // contents stay views into the payload, which is handed over with each view as its owner.
  auto dir = std::make_shared<ft::RamDirectory>();
  const std::string& p = *payload;
  auto get = [&](std::size_t& at, int n) {
    std::uint64_t v = 0;
    // The cast to unsigned char prevents sign extension: a byte of 0x80 would otherwise set all
    // the higher bits of v as well.
    for (int i = 0; i < n; ++i) v |= std::uint64_t(static_cast<unsigned char>(p[at + i])) << (8 * i);
    at += n;
    return v;
  };
  std::size_t at = 0;
  const std::uint64_t count = get(at, 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t nl = get(at, 2);
    std::string name = p.substr(at, nl);
    at += nl;
    const std::size_t len = get(at, 8);
    (void)dir->add_view(name, payload, std::string_view(p).substr(at, len));
    at += len;
  }
  return dir;
}

// Adds up the index parts over all segments and fields. A file that does not open as a segment
// counts only towards files_MB.
void report_parts(benchmark::State& state, const ft::Directory& dir) {
  const auto names = dir.list().value();
  std::uint64_t dict = 0, postings = 0, positions = 0, norms = 0, stored = 0, total = 0;
  auto schema = std::make_shared<const ft::Schema>(search_schema());
  for (const auto& n : names) {
    auto file = dir.read(n).value();
    total += file.bytes.size();
    auto seg = ft::segment::Reader::open(n, file, schema);
    if (!seg) continue;
    for (std::size_t f = 0; f < schema->size(); ++f) {
      const auto& s = (*seg)->field(ft::Field{static_cast<std::uint32_t>(f)});
      dict += s.dict_index.length + s.dict_blocks.length;
      postings += s.postings.length;
      positions += s.positions.length;
      norms += s.norms.length;
    }
    stored += file.bytes.size();
  }
  // Until here stored holds the whole size of the segment files; what the four parts do not cover
  // is stored data and headers. With 100 MB of segments and 82 MB of parts, 18 MB remain. The min
  // keeps the unsigned subtraction from wrapping.
  stored -= std::min(stored, dict + postings + positions + norms);
  state.counters["files_MB"] = static_cast<double>(total) / 1e6;
  state.counters["dict_MB"] = static_cast<double>(dict) / 1e6;
  state.counters["postings_MB"] = static_cast<double>(postings) / 1e6;
  state.counters["positions_MB"] = static_cast<double>(positions) / 1e6;
  state.counters["norms_MB"] = static_cast<double>(norms) / 1e6;
  state.counters["stored_and_headers_MB"] = static_cast<double>(stored) / 1e6;
}

// Here the first argument is the thread count, unlike in the read benchmarks, where it selects the
// corpus.
void run_build(benchmark::State& state, const Corpus* c) {
  if (c->docs.empty()) {
    state.SkipWithError("rust-src is not installed (/usr/src/rustc-*)");
    return;
  }
  const auto threads = static_cast<std::size_t>(state.range(0));
  // Declared outside the loop so that the last index built is still there for the counters, which
  // are taken after the timing.
  Built b;
  for (auto _ : state) {
    b = build(*c, threads);
    benchmark::DoNotOptimize(b.dir);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->text_bytes));
  state.counters["docs"] = static_cast<double>(c->docs.size());
  state.counters["segments"] = static_cast<double>(b.stats.segments);
  state.counters["peak_accounted_MB"] = static_cast<double>(b.stats.peak_accounted_bytes) / 1e6;
  report_parts(state, *b.dir);
}

// The corpus is loaded while the argument is evaluated, before run_build starts its timed loop.
void BM_BuildRustSrc(benchmark::State& state) { run_build(state, rust_corpus()); }

// The filing side of one writer worker on its own: the first documents of the Rust corpus,
// analysed once outside the timing (as the search build analyses them on its pool), filed into
// a segment builder that ends a segment at a worker's share of the search build's budget, as a
// worker does, each segment encoded on the same thread.
void BM_FileAnalysedRustSrc(benchmark::State& state) {
  const Corpus* c = rust_corpus();
  if (c->docs.empty()) return state.SkipWithError("rust-src is not installed (/usr/src/rustc-*)");
  const ft::Schema schema = search_schema();
  // Static because the library may call this function several times while it settles on an
  // iteration count; the analysis then runs only once.
  static const std::vector<ft::segment::Analysed> analysed = [&] {
    std::vector<ft::segment::Analysed> out;
    const std::size_t n = std::min<std::size_t>(c->docs.size(), 40'000);
    for (std::size_t i = 0; i < n; ++i) out.push_back(ft::segment::analyse(schema, c->docs[i]));
    return out;
  }();
  vellix::bench::file_like_a_worker(state, schema, analysed);
}
void BM_BuildZipf(benchmark::State& state) { run_build(state, zipf_corpus(static_cast<std::size_t>(state.range(1)))); }

// One index per corpus, built once and shared by the read benchmarks.
struct Loaded {
  // Shared because every directory made by unpack() holds views into it.
  std::shared_ptr<const std::string> payload;
  std::string container;
};

// The first call for a corpus builds the index, so callers make it before their timed loop.
// References stay valid as entries are added, since map nodes do not move.
const Loaded& loaded(const Corpus* c) {
  static std::map<const Corpus*, Loaded> cache;
  auto it = cache.find(c);
  if (it != cache.end()) return it->second;
  Loaded l;
  const Built b = build(*c, 3);
  l.payload = std::make_shared<const std::string>(pack(*b.dir));
  l.container = vellix::vxb::encode_container(vellix::vxb::ArtifactKind::Search, 4, 0x05, *l.payload).value();
  return cache.emplace(c, std::move(l)).first->second;
}

// A first argument of 0 selects the Rust sources; any other value is the document count of the
// synthetic corpus.
const Corpus* corpus_of(const benchmark::State& state) {
  return state.range(0) == 0 ? rust_corpus() : zipf_corpus(static_cast<std::size_t>(state.range(0)));
}

void BM_InflatePayload(benchmark::State& state) {
  const Corpus* c = corpus_of(state);
  if (c->docs.empty()) return state.SkipWithError("rust-src is not installed");
  const Loaded& l = loaded(c);
  for (auto _ : state) {
    auto p = vellix::vxb::decode_raw(l.container, vellix::vxb::ArtifactKind::Search, 4);
    benchmark::DoNotOptimize(p);
  }
  state.counters["payload_MB"] = static_cast<double>(l.payload->size()) / 1e6;
  state.counters["container_MB"] = static_cast<double>(l.container.size()) / 1e6;
  // Counts unpacked bytes, so the rate is that of the inflated output and not of the container
  // read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.payload->size()));
}

void BM_OpenIndex(benchmark::State& state) {
  const Corpus* c = corpus_of(state);
  if (c->docs.empty()) return state.SkipWithError("rust-src is not installed");
  const Loaded& l = loaded(c);
  for (auto _ : state) {
    // Part of the timed work, but the file contents are not copied, so its cost follows the number
    // of files more than their size.
    auto dir = unpack(l.payload);
    auto idx = ft::Index::open(*dir);
    benchmark::DoNotOptimize(idx);
  }
}

// `rust` is the query on the Rust sources, `zipf` the one on the synthetic corpus.
void run_query(benchmark::State& state, const std::string& rust, const std::string& zipf, std::uint64_t k, bool fetch) {
  // Unpacking, opening and parsing happen once before the loop; only the search is timed, together
  // with the stored reads when fetch is set.
  const std::string& text = state.range(0) == 0 ? rust : zipf;
  const Corpus* c = corpus_of(state);
  if (c->docs.empty()) return state.SkipWithError("rust-src is not installed");
  const Loaded& l = loaded(c);
  auto dir = unpack(l.payload);
  auto idx = ft::Index::open(*dir).value();
  std::vector<ft::Field> fields;
  std::vector<std::pair<ft::Field, float>> boosts;
  for (const auto& [name, boost] : default_fields()) {
    fields.push_back(idx.field(name).value());
    boosts.emplace_back(fields.back(), boost);
  }
  ft::QueryParser p(idx.schema(), fields);
  for (const auto& [f, b] : boosts) p.set_boost(f, b);
  const ft::Query q = p.parse(text).value();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = idx.search(q, k).value();
    hits = r.size();
    if (fetch) {
      for (const ft::Hit& h : r) benchmark::DoNotOptimize(idx.doc(h.address));
    }
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_Query1Word(benchmark::State& state) { run_query(state, "iterator", "w20", state.range(1), false); }
void BM_Query3Words(benchmark::State& state) {
  run_query(state, "parse token stream", "w20 w300 w4000", state.range(1), false);
}
void BM_QueryPhrase(benchmark::State& state) { run_query(state, "\"pub fn\"", "\"w1 w2\"", 100, false); }
// The time includes the search that finds the hits, and at most 1,500 documents are read; the hits
// counter tells how many there were.
void BM_StoredReads1500(benchmark::State& state) { run_query(state, "self", "w5", 1500, true); }

// Registers every corpus size with every extra value: {100, 1500} gives (0, 100), (0, 1500),
// (100000, 100) and (100000, 1500). With extra empty there is only one argument, so such a
// benchmark must not read range(1).
void corpora(benchmark::internal::Benchmark* b, std::vector<std::int64_t> extra) {
  std::vector<std::int64_t> sizes = {0, 100000};
  if (full()) sizes.push_back(1000000);
  for (std::int64_t s : sizes) {
    if (extra.empty()) {
      b->Args({s});
    } else {
      for (std::int64_t e : extra) b->Args({s, e});
    }
  }
}

// Wall-clock time is used because the indexing runs on writer threads, whose work the main
// thread's CPU time would miss.
BENCHMARK(BM_BuildRustSrc)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileAnalysedRustSrc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildZipf)
    ->Apply([](benchmark::internal::Benchmark* b) {
      // Arguments are threads, then documents, as run_build and BM_BuildZipf read them.
      b->Args({1, 100000})->Args({3, 100000});
      if (full()) b->Args({3, 1000000});
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InflatePayload)->Apply([](auto* b) { corpora(b, {}); }) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenIndex)->Apply([](auto* b) { corpora(b, {}); }) -> Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Query1Word)->Apply([](auto* b) { corpora(b, {100, 1500}); }) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query3Words)->Apply([](auto* b) { corpora(b, {100, 1500}); }) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryPhrase)->Apply([](auto* b) { corpora(b, {}); }) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredReads1500)->Apply([](auto* b) { corpora(b, {}); }) -> Unit(benchmark::kMillisecond);

}  // namespace
