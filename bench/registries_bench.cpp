// The policy registries' storage: load and save of a landmine registry with 100,000 records
// from the managed file and from the legacy TOML file, and the reader of the hand-written
// landmines Markdown over 50 MB of text. Each should stay within half a second on one core.
#include <benchmark/benchmark.h>

#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace {

namespace lm = vellix::manage::landmines;
namespace os = vellix::os;

// Shared by both builders below, so the managed and the TOML cases handle the same number of
// records.
constexpr size_t kRecords = 100000;

lm::LandmineRegistry big_registry() {
  lm::LandmineRegistry r;
  r.schema_version = 1;
  r.landmine.reserve(kRecords);
  for (size_t i = 0; i < kRecords; ++i) {
    lm::Landmine l;
    // The numbers run from 200000 down to 100001, all six digits long, so the ids are unique and
    // text order agrees with number order.
    l.id = "LM-" + std::to_string(kRecords * 2 - i);  // reverse order: the sort has work to do
    l.title = "hazard " + std::to_string(i);
    l.severity = "high";
    l.status = "active";
    l.paths = {"src/a" + std::to_string(i) + ".rs"};
    l.created_at = "2024-05-01T09:30:00Z";
    r.landmine.push_back(std::move(l));
  }
  return r;
}

// Writes the records of big_registry as TOML text, field for field, so that the load times of the
// two formats can be compared; a change to one builder belongs in the other too.
std::string big_toml() {
  std::string out = "schema_version = 1\n";
  for (size_t i = 0; i < kRecords; ++i)
    out += "[[landmine]]\nid='LM-" + std::to_string(kRecords * 2 - i) + "'\ntitle='hazard " + std::to_string(i) +
           "'\nseverity='high'\nstatus='active'\npaths=['src/a" + std::to_string(i) +
           ".rs']\ncreated_at='2024-05-01T09:30:00Z'\n";
  return out;
}

// Each round creates the managed file anew.
void save_rounds(benchmark::State& state, const std::string& ws, const lm::LandmineRegistry& registry) {
  // The loop below deletes only this file between rounds. The whole workspace goes at the end, so
  // callers must hand over a directory they no longer need.
  const std::string file = vellix::manage::registry_io::managed_registry_path(ws, "landmines").string();
  for (auto _ : state) {
    // Keeps the deletion out of the measured time, which covers the save and the check of its
    // result.
    state.PauseTiming();
    (void)os::remove_file(file);
    state.ResumeTiming();
    auto saved = lm::save_landmine_registry(ws, registry, false);
    if (!saved.ok()) state.SkipWithError(saved.error().c_str());
  }
  (void)os::remove_tree(ws);
}

void BM_LandmineSaveManaged(benchmark::State& state) {
  // Both arguments are built before the first round, so creating the records is not timed, and the
  // temporary registry lives until save_rounds returns.
  save_rounds(state, os::make_temp_dir("registries-bench-").value(), big_registry());
}
BENCHMARK(BM_LandmineSaveManaged)->Unit(benchmark::kMillisecond);

void BM_LandmineLoadManaged(benchmark::State& state) {
  const std::string ws = os::make_temp_dir("registries-bench-").value();
  (void)lm::save_landmine_registry(ws, big_registry(), false);
  for (auto _ : state) {
    // The result is destroyed at the end of the round, so freeing its records counts towards the
    // time as well.
    auto loaded = lm::load_landmine_registry(ws);
    if (!loaded.ok()) state.SkipWithError(loaded.error().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  (void)os::remove_tree(ws);
}
BENCHMARK(BM_LandmineLoadManaged)->Unit(benchmark::kMillisecond);

void BM_LandmineLoadLegacyToml(benchmark::State& state) {
  // The fresh workspace receives only the TOML file, so there is no managed file for the loader to
  // find.
  const std::string ws = os::make_temp_dir("registries-bench-").value();
  (void)os::write_atomic(ws + "/" + std::string(lm::kLegacyTomlFile), big_toml());
  for (auto _ : state) {
    auto loaded = lm::load_landmine_registry(ws);
    if (!loaded.ok()) state.SkipWithError(loaded.error().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  (void)os::remove_tree(ws);
}
BENCHMARK(BM_LandmineLoadLegacyToml)->Unit(benchmark::kMillisecond);

// Saving what was loaded from the TOML file: the first save that migrates it.
void BM_LandmineMigrateLegacyToml(benchmark::State& state) {
  const std::string ws = os::make_temp_dir("registries-bench-").value();
  (void)os::write_atomic(ws + "/" + std::string(lm::kLegacyTomlFile), big_toml());
  // The load happens once, before timing starts; the rounds save the same in-memory registry.
  save_rounds(state, ws, lm::load_landmine_registry(ws).value().value());
}
BENCHMARK(BM_LandmineMigrateLegacyToml)->Unit(benchmark::kMillisecond);

void BM_LegacyLandminesMarkdown50MB(benchmark::State& state) {
  const std::string section =
      "### Hazard with a long enough title\n"
      "- **file:** `crates/a/src/lib.rs`, `crates/b/src/main.rs`\n"
      "- **symptom:** the build breaks when the cache is stale\n"
      "- **fix:** clear the cache\n"
      "Some prose that explains what happened, to be ignored by the reader.\n\n";
  std::string text;
  // 50 << 20 is 52,428,800 bytes. The loop stops at the first size that reaches it, so the text
  // ends on a whole section and can be slightly longer.
  text.reserve(size_t{50} << 20);
  while (text.size() < (size_t{50} << 20)) text += section;
  for (auto _ : state) benchmark::DoNotOptimize(lm::parse_legacy_landmines_text(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LegacyLandminesMarkdown50MB)->Unit(benchmark::kMillisecond);

}  // namespace
