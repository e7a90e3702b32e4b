// The snapshot store: staging, recording, committing and pruning rebuild after rebuild, and
// listing a store with many snapshots.
//
// Default: 20 snapshots of 1,000 files; VELLIX_BENCH_FULL=1 uses 10,000 files each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/store/snapshots.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace {

namespace w = vellix::platform::writer;
namespace os = vellix::os;

// Only the presence of the variable counts: any value, even an empty one, selects the larger size.
size_t files_per_snapshot() { return std::getenv("VELLIX_BENCH_FULL") ? 10000 : 1000; }

// One iteration is a whole series of 20 rebuilds in one workspace, so each snapshot is committed
// beside what the earlier ones left there.
void BM_StageCommitPrune(benchmark::State& state) {
  const std::string ws = os::make_temp_dir("store-bench-").value();
  const size_t files = files_per_snapshot();
  for (auto _ : state) {
    for (int s = 0; s < 20; ++s) {
      auto b = w::SnapshotBuilder::begin(ws, "0123456789abcdef" + std::to_string(s));
      // `b` is dereferenced below, so a failed begin has to leave this loop first; the workspace
      // is still removed at the end.
      if (!b.ok()) {
        state.SkipWithError("begin failed");
        break;
      }
      const std::string dir = b->snapshot_dir() + "/search";
      // Only the first write asks for parent directories; the others rely on the directory it
      // made.
      for (size_t f = 0; f < files; ++f) {
        (void)os::write_atomic(dir + "/seg" + std::to_string(f), "segment data " + std::to_string(f),
                               {.create_parents = f == 0});
      }
      (void)b->record_artifact("search", "search", 4);
      (void)b->commit([](std::string_view) {});
    }
  }
  (void)os::remove_tree(ws);
}

void BM_ListHundredSnapshots(benchmark::State& state) {
  const std::string ws = os::make_temp_dir("store-bench-").value();
  for (int s = 0; s < 100; ++s) {
    // Starting at 1000 keeps the ids one width, snap1000 to snap1099, so text order and numeric
    // order agree.
    const std::string id = "snap" + std::to_string(1000 + s);
    w::SnapshotManifest m;
    m.schema_version = 1;
    m.snapshot_id = id;
    m.created_at = "2026-01-01T00:00:00Z";
    m.vellix_version = "1.0.16";
    (void)os::write_atomic(w::snapshot_dir(ws, id) + "/graph.vx", std::string(4096, 'g'), {.create_parents = true});
    (void)vellix::vxb::write_snapshot_manifest_artifact(w::snapshot_dir(ws, id) + "/manifest.vx", m);
  }
  // The hundred snapshots are written before this loop, so only the listing is timed.
  for (auto _ : state) benchmark::DoNotOptimize(vellix::snapshots::list_snapshots(ws));
  (void)os::remove_tree(ws);
}

}  // namespace

// Held to one iteration because the ids repeat and the workspace is not emptied between
// iterations.
BENCHMARK(BM_StageCommitPrune)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ListHundredSnapshots)->Unit(benchmark::kMillisecond);
