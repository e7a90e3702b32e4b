// Unpacking a large structured file cut in pieces (as the rebuild stores the DocTree): the whole
// stream inflated on one thread against its pieces inflated side by side through their kept
// digests, both with the checksum check. The payload is 96 MiB of source-like text (the rust-src
// DocTree decodes to about 250 MB). Counters: MB/s of decoded payload (wall), pieces.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/artifacts/vxb_reuse.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

namespace vxb = vellix::vxb;
namespace os = vellix::os;

// An empty `bytes` is the sign that the setup failed, and both benchmarks test it first. `decoded`
// cannot serve for that, as it is set before the file is written.
struct PiecedFile {
  std::string bytes;
  vxb::PieceDigests digests;
  uint64_t decoded = 0;
};

// Built on the first call and kept for the process, so both benchmarks decode the same bytes. Each
// calls it before its timed loop, which keeps the setup out of the figures.
const PiecedFile& pieced_file() {
  static const PiecedFile file = [] {
    PiecedFile f;
    std::string payload;
    // Whole lines are added until the size reaches 96 MiB, so the payload may run slightly past
    // it. The multiplier scatters the item numbers: i = 1 gives 7919 and i = 13 gives 102947 %
    // 100003 = 2944. A number comes back only after 100,003 lines.
    for (uint64_t i = 0; payload.size() < (uint64_t{96} << 20); ++i)
      payload +=
          "fn item" + std::to_string(i * 7919 % 100003) + "(x: u32) -> u32 { x + " + std::to_string(i % 977) + " }\n";
    f.decoded = payload.size();
    auto dir = os::make_temp_dir("vellix-pieces-bench-");
    if (!dir.ok()) return f;
    const std::string path = dir.value() + "/doc.vx";
    auto written = vxb::write_cbor_artifact_file_streamed_reusing(
        path, vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion,
        [&](const os::ByteSink& sink) { return sink(payload); }, {}, nullptr, &f.digests, vxb::PieceCut::ByContent);
    if (written.ok()) {
      // The file is held in memory before its directory is removed, so the timed loops read no
      // disk. A failed read leaves `bytes` empty.
      if (auto read = os::read_file(path, uint64_t{1} << 30); read.ok()) f.bytes = std::move(read).value();
    }
    (void)os::remove_tree(dir.value());
    return f;
  }();
  return file;
}

void BM_StructuredUnpackWhole(benchmark::State& state) {
  const PiecedFile& f = pieced_file();
  if (f.bytes.empty()) return state.SkipWithError("the file was not written");
  for (auto _ : state) {
    auto payload = vxb::unpack_structured_view(f.bytes, vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion);
    // The size is compared as well as the status, so a short result cannot pass as a fast one.
    if (!payload.ok() || payload->bytes.size() != f.decoded) return state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(payload->bytes.data());
  }
  // The library multiplies this per-iteration amount by the iterations and divides by the elapsed
  // time: ten iterations of 100.7 MB in 2 s show as about 503 MB/s. A MB here is 10^6 bytes.
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(f.decoded) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StructuredUnpackWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StructuredUnpackInPieces(benchmark::State& state) {
  const PiecedFile& f = pieced_file();
  if (f.bytes.empty()) return state.SkipWithError("the file was not written");
  // With fewer than two pieces nothing could be inflated side by side, and the comparison with the
  // whole-stream run would mean nothing.
  if (f.digests.pieces.size() < 2) return state.SkipWithError("the file was not cut in pieces (one processor)");
  for (auto _ : state) {
    // The digests must be those recorded when these same bytes were written, which is why
    // `PiecedFile` keeps the two together.
    std::optional<vxb::Payload> payload = vxb::unpack_structured_view_in_pieces(f.bytes, vxb::ArtifactKind::DocTree,
                                                                                vxb::kDocTreeSchemaVersion, f.digests);
    if (!payload || payload->bytes.size() != f.decoded) return state.SkipWithError("unpack in pieces failed");
    benchmark::DoNotOptimize(payload->bytes.data());
  }
  state.counters["pieces"] = static_cast<double>(f.digests.pieces.size());
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(f.decoded) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StructuredUnpackInPieces)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
