// The artifact container: SHA-256, DEFLATE and CBOR throughput measured separately, whole-file
// writes and reads, and loading a stored graph into an EntityGraph — whole, and in its phases
// (file to records; file read, checksum and inflate alone) over the same artifact file.
//
// Default sizes keep `make bench` short; VELLIX_BENCH_FULL=1 adds the 512 MB payload and the
// graph artifact of 10^6 entities (target: loaded in under 3 s on one core).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "base/cbor.hpp"
#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "vellix_core/artifacts/deflate_blocks.hpp"
#include "vellix_core/artifacts/vxb_reuse.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

namespace vxb = vellix::vxb;
using vellix::json::Value;

bool full() { return std::getenv("VELLIX_BENCH_FULL") != nullptr; }

// Text-like payload that compresses roughly like a serialized graph.
std::string payload(size_t bytes) {
  std::mt19937_64 rng(7);
  static const char* words[] = {"crate", "module", "fn", "struct", "::", "src/lib.rs", "Calls", "Uses", "\"id\"", "42"};
  std::string out;
  out.reserve(bytes + 16);
  while (out.size() < bytes) out += words[rng() % 10];
  out.resize(bytes);
  return out;
}

void BM_VxbSha256(benchmark::State& state) {
  const std::string p = payload(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(vellix::hash::sha256(p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}

void BM_EncodeContainer(benchmark::State& state) {
  const std::string p = payload(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(vxb::encode_container(vxb::ArtifactKind::Search, 4, 0x05, p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}

void BM_UnpackContainer(benchmark::State& state) {
  const std::string p = payload(static_cast<size_t>(state.range(0)) << 20);
  const std::string bytes = vxb::encode_container(vxb::ArtifactKind::Search, 4, 0x05, p).value();
  for (auto _ : state) benchmark::DoNotOptimize(vxb::decode_raw(bytes, vxb::ArtifactKind::Search, 4));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}

Value tree(size_t objects) {
  vellix::json::Array a;
  a.reserve(objects);
  for (size_t i = 0; i < objects; ++i) {
    vellix::json::Object o;
    o.set("id", "crate::module::item" + std::to_string(i));
    o.set("kind", "Function");
    o.set("line", static_cast<uint64_t>(i % 5000));
    a.emplace_back(std::move(o));
  }
  return Value(std::move(a));
}

void BM_VxbCborDecode(benchmark::State& state) {
  const std::string bytes = vellix::cbor::encode(tree(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(vellix::cbor::decode(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_FileRoundTrip(benchmark::State& state) {
  const std::string p = payload(static_cast<size_t>(state.range(0)) << 20);
  const std::string dir = vellix::os::make_temp_dir("vxb-bench-").value();
  for (auto _ : state) {
    (void)vxb::write_raw_artifact_file(dir + "/search.vx", vxb::ArtifactKind::Search, 4, p);
    benchmark::DoNotOptimize(vxb::read_raw_artifact_file(dir + "/search.vx", vxb::ArtifactKind::Search, 4));
  }
  (void)vellix::os::remove_tree(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}

// A graph artifact of n entities (+ n-1 edges), written once per size and shared by the load,
// read and unpack benchmarks so that their times add up.
const std::string& graph_artifact(size_t n) {
  struct Fixture {
    std::string dir;
    std::map<size_t, std::string> paths;
    ~Fixture() {
      if (!dir.empty()) (void)vellix::os::remove_tree(dir);
    }
  };
  static Fixture fx;
  if (auto it = fx.paths.find(n); it != fx.paths.end()) return it->second;
  if (fx.dir.empty()) fx.dir = vellix::os::make_temp_dir("vxb-bench-").value();
  vellix::graph::GraphSnapshot snap;
  for (size_t i = 0; i < n; ++i) {
    vellix::graph::model::Entity e;
    e.id = "crate" + std::to_string(i % 50) + "::m" + std::to_string(i % 997) + "::item" + std::to_string(i);
    e.kind = vellix::graph::model::EntityKind::Function;
    e.file_path = "src/m" + std::to_string(i % 997) + ".rs";
    e.line = i % 5000;
    e.description = "Function item";
    snap.nodes.push_back(std::move(e));
  }
  std::sort(snap.nodes.begin(), snap.nodes.end(), [](auto& a, auto& b) { return a.id < b.id; });
  for (size_t i = 1; i < n; ++i) {
    vellix::graph::model::RelationRecord r;
    r.from = snap.nodes[i - 1].id;
    r.to = snap.nodes[i].id;
    r.kind = vellix::graph::model::RelationKind::Calls;
    r.provenance = vellix::graph::model::legacy_provenance();
    snap.edges.push_back(std::move(r));
  }
  const std::string path = fx.dir + "/graph-" + std::to_string(n) + ".vx";
  (void)vxb::write_graph_snapshot_artifact(path, snap);
  return fx.paths[n] = path;
}

void BM_LoadGraphArtifact(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string& path = graph_artifact(n);
  for (auto _ : state) benchmark::DoNotOptimize(vellix::graph::EntityGraph::load_from_artifact(path));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The first half of a load: file to GraphSnapshot records.
void BM_ReadGraphSnapshotArtifact(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string& path = graph_artifact(n);
  for (auto _ : state) benchmark::DoNotOptimize(vxb::read_graph_snapshot_artifact(path));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The part of that read before the records: file read, checksum and inflate.
void BM_UnpackGraphArtifact(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string& path = graph_artifact(n);
  size_t decoded = 0;
  for (auto _ : state) {
    auto bytes = vellix::os::read_file(path, SIZE_MAX);
    auto u = vxb::unpack_container(bytes.value(), vxb::ArtifactKind::Graph, vellix::graph::kGraphSnapshotSchemaVersion);
    decoded = u->payload.size();
    benchmark::DoNotOptimize(u);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded));
}

// A raw file written from 3 MB pieces (the size of a search segment), compressed side by side and
// written in order; with range(1) = 1 from a previous file of the same pieces but every eighth
// one changed, so that the rest are copied (on rust-src the search container is to be written in
// 0.5 s, 0.3 s after a one-file edit: BM_BuildSearchIndexFromSnapshot's container_write_s).
constexpr size_t kPiece = 3u << 20;
void BM_RawFileInPieces(benchmark::State& state) {
  const std::string p = payload(static_cast<size_t>(state.range(0)) << 20);
  const bool reusing = state.range(1) != 0;
  auto dir = vellix::os::make_temp_dir("vxb-pieces-bench-");
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::string changed = p;
  for (size_t at = 0; at < changed.size(); at += 8 * kPiece) changed[at + 100] ^= 1;
  const auto pieces_of = [&](const std::string& bytes) {
    vxb::PayloadPieces pieces;
    for (size_t at = 0; at < bytes.size(); at += kPiece) pieces.sizes.push_back(std::min(kPiece, bytes.size() - at));
    pieces.fill = [&bytes](size_t i, std::string& out) -> vellix::Status<vellix::os::Error> {
      out.assign(std::string_view(bytes).substr(i * kPiece, kPiece));
      return vellix::ok_unit();
    };
    return pieces;
  };
  const std::string previous = *dir + "/previous.vx", target = *dir + "/search.vx";
  vxb::PieceDigests digests;
  if (reusing)
    (void)vxb::write_raw_artifact_file_reusing_digests(previous, vxb::ArtifactKind::Search, 4, pieces_of(p), {},
                                                       nullptr, &digests);
  size_t taken = 0;
  for (auto _ : state) {
    vxb::PayloadPieces pieces = pieces_of(changed);
    pieces.taken = &taken;
    auto written = reusing ? vxb::write_raw_artifact_file_reusing_digests(target, vxb::ArtifactKind::Search, 4, pieces,
                                                                          previous, &digests, nullptr)
                           : vxb::write_raw_artifact_file_in_pieces(target, vxb::ArtifactKind::Search, 4, pieces);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
  state.counters["taken_pieces"] = static_cast<double>(taken);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
  (void)vellix::os::remove_tree(*dir);
}

// A raw file of 1 MB pieces that each end in 30 % zstd frames (their share of the search container
// on rust-src: a segment's stored documents), with range(1) = 1 told that the frames are
// incompressible, so that they go to the file as stored blocks. Target: the told write in at most
// three quarters of the time of the untold one. (On rust-src the stored stretches make the search
// container 0.2 % longer; these frames of a made-up text leave DEFLATE more to find.)
void BM_RawFileWithStoredStretches(benchmark::State& state) {
  constexpr size_t kSmallPiece = 1u << 20;
  constexpr size_t kNoise = kSmallPiece * 3 / 10;
  std::string p = payload(static_cast<size_t>(state.range(0)) << 20);
  std::string frames;
  {
    std::mt19937_64 rng(11);
    std::string text;
    // Words of random letters: zstd takes them to their entropy, after which DEFLATE finds
    // nothing, as in stored documents.
    while (text.size() < 4 * p.size() / 10) {
      for (size_t k = 2 + rng() % 9; k > 0; --k) text.push_back(static_cast<char>('a' + rng() % 26));
      text.push_back(' ');
    }
    for (size_t at = 0; at < text.size(); at += 16 * 1024) {
      const std::string_view block = std::string_view(text).substr(at, 16 * 1024);
      std::string frame(ZSTD_compressBound(block.size()), '\0');
      frame.resize(ZSTD_compress(frame.data(), frame.size(), block.data(), block.size(), 3));
      frames += frame;
    }
  }
  for (size_t at = 0, from = 0; at < p.size() && from < frames.size(); at += kSmallPiece, from += kNoise)
    for (size_t k = at + kSmallPiece - kNoise; k < std::min(p.size(), at + kSmallPiece); ++k)
      p[k] = frames[(from + k - (at + kSmallPiece - kNoise)) % frames.size()];
  const bool told = state.range(1) != 0;
  auto dir = vellix::os::make_temp_dir("vxb-stretch-bench-");
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string target = *dir + "/search.vx";
  for (auto _ : state) {
    vxb::PayloadPieces pieces;
    for (size_t at = 0; at < p.size(); at += kSmallPiece) pieces.sizes.push_back(std::min(kSmallPiece, p.size() - at));
    pieces.fill = [&p](size_t i, std::string& out) -> vellix::Status<vellix::os::Error> {
      out.assign(std::string_view(p).substr(i * kSmallPiece, kSmallPiece));
      return vellix::ok_unit();
    };
    if (told) {
      pieces.incompressible = [&pieces](size_t i) {
        const uint64_t size = pieces.sizes[i];
        return size > kNoise ? std::vector<vxb::IncompressibleStretch>{{size - kNoise, kNoise}}
                             : std::vector<vxb::IncompressibleStretch>{};
      };
    }
    auto written = vxb::write_raw_artifact_file_in_pieces(target, vxb::ArtifactKind::Search, 4, pieces);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
  if (auto info = vellix::os::stat(target)) state.counters["file_bytes"] = static_cast<double>(info->size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
  (void)vellix::os::remove_tree(*dir);
}

// The graph file written as its payload is produced (160 MB on rust-src, in chunks of a few
// hundred kilobytes), compressed in pieces while it comes; with range(1) = 1 over a previous file
// of the same payload but its first and one middle piece changed, whose piece digests are known,
// so that the other pieces are copied. Target on rust-src, 8 cores: graph and graph_artifact
// steps together in 0.5 s on a first rebuild and 0.3 s after a one-file edit.
void BM_GraphFileStreamed(benchmark::State& state) {
  const std::string p = payload(static_cast<size_t>(state.range(0)) << 20);
  const bool reusing = state.range(1) != 0;
  auto dir = vellix::os::make_temp_dir("vxb-graph-bench-");
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::string changed = p;
  changed[100] ^= 1;
  changed[changed.size() / 2] ^= 1;
  const auto produce = [](const std::string& bytes) {
    return [&bytes](const vellix::os::ByteSink& sink) -> vellix::Status<vellix::os::Error> {
      constexpr size_t kChunk = 700'001;
      for (size_t at = 0; at < bytes.size(); at += kChunk) {
        if (auto st = sink(std::string_view(bytes).substr(at, kChunk)); !st) return st;
      }
      return vellix::ok_unit();
    };
  };
  const std::string previous_path = *dir + "/previous.vx", target = *dir + "/graph.vx";
  vxb::PieceDigests digests;
  std::string previous;
  if (reusing) {
    (void)vxb::write_cbor_artifact_file_streamed_reusing(previous_path, vxb::ArtifactKind::Graph, 4, produce(p), {},
                                                         nullptr, &digests);
    previous = vellix::os::read_file(previous_path, SIZE_MAX).value();
  }
  for (auto _ : state) {
    auto written = vxb::write_cbor_artifact_file_streamed_reusing(target, vxb::ArtifactKind::Graph, 4, produce(changed),
                                                                  previous, reusing ? &digests : nullptr, nullptr);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
  (void)vellix::os::remove_tree(*dir);
}

// Finding the final block and the end of a 4 MiB piece compressed at level 6, as every piece of
// a payload but the last needs: range(0) = 0 walks its blocks, 1 inflates it (the fallback).
// Target: the walk in under two thirds of the inflate's time.
void BM_LocateDeflateBlocks(benchmark::State& state) {
  const std::string p = payload(size_t{4} << 20);
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string stream(libdeflate_deflate_compress_bound(c, p.size()), '\0');
  stream.resize(libdeflate_deflate_compress(c, p.data(), p.size(), stream.data(), stream.size()));
  libdeflate_free_compressor(c);
  std::string sink(64 * 1024, '\0');
  for (auto _ : state) {
    if (state.range(0) == 0) {
      const auto layout = vellix::deflate_blocks::walk(stream);
      if (!layout || layout->decoded_bytes != p.size()) state.SkipWithError("the walk failed");
      benchmark::DoNotOptimize(layout);
      continue;
    }
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = reinterpret_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
      zs.next_out = reinterpret_cast<Bytef*>(sink.data());
      zs.avail_out = static_cast<uInt>(sink.size());
      rc = inflate(&zs, Z_BLOCK);
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) state.SkipWithError("the inflate failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64);
  if (full()) b->Arg(512);
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

BENCHMARK(BM_VxbSha256)->Apply(Sizes);
BENCHMARK(BM_EncodeContainer)->Apply(Sizes);
BENCHMARK(BM_UnpackContainer)->Apply(Sizes);
BENCHMARK(BM_FileRoundTrip)->Apply(Sizes);
BENCHMARK(BM_LocateDeflateBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFileInPieces)->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawFileWithStoredStretches)->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GraphFileStreamed)->Args({160, 0})->Args({160, 1})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VxbCborDecode)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadGraphArtifact)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadGraphSnapshotArtifact)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnpackGraphArtifact)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
[[maybe_unused]] const bool kFullGraphRun = [] {
  if (full()) {
    benchmark::RegisterBenchmark("BM_LoadGraphArtifact/1000000", BM_LoadGraphArtifact)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_ReadGraphSnapshotArtifact/1000000", BM_ReadGraphSnapshotArtifact)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_UnpackGraphArtifact/1000000", BM_UnpackGraphArtifact)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();
