// The built `vellix rebuild` run unchanged right after a first rebuild and right after an edit, on a
// copy of tests/fixtures/rebuild/basic: it takes the stored corpus, search data and manifest over,
// and what it stores is what a forced rebuild stores, the manifest's slices aside, which it reports
// reused where the forced one reports them rebuilt.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "e2e/rebuild_fixture_copy.hpp"
#include "e2e/snapshot_payloads.hpp"
#include "support/program_run.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/store/writer.hpp"

namespace unchanged_rebuild_e2e_test {

namespace os = vellix::os;
namespace vxb = vellix::vxb;
using vellix::testing::ProgramRun;

std::string read(const std::string& path) { return os::read_file(path, std::size_t{1} << 30).value_or(""); }

// A forced rebuild's manifest as an unchanged one reports it: every readable slice reused.
void as_unchanged(vellix::json::Value& manifest) {
  std::uint64_t rebuilt = 0;
  for (auto& slice : manifest.as_object().find("slices")->as_array()) {
    vellix::json::Object& s = slice.as_object();
    if (s.find("state")->as_string() == "missing") continue;
    ++rebuilt;
    s.set("state", vellix::json::Value("reused"));
    s.set("reason", vellix::json::Value("fingerprint_unchanged"));
  }
  vellix::json::Object& totals = manifest.as_object().find("totals")->as_object();
  const std::uint64_t slices = totals.find("slices")->as_u64();
  totals.set("reused_slices", vellix::json::Value(rebuilt));
  totals.set("rebuilt_slices", vellix::json::Value(std::uint64_t{0}));
  EXPECT_LE(rebuilt, slices);
}

// The decoded payloads of the active snapshot, the manifest among them, time stamps aside (the
// search archive as its bytes).
std::map<std::string, std::string> payloads(const std::string& dir, bool manifest_as_unchanged) {
  return vellix::testing::snapshot_payloads(dir, /*with_manifest=*/true,
                                            manifest_as_unchanged ? as_unchanged : nullptr);
}

TEST(UnchangedRebuildE2e, AfterAFirstRebuildOrAnEditItReusesAndStoresWhatAForcedOneStores) {
  struct Case {
    const char* name;
    void (*before)(const std::string& root);  // between the first rebuild and the one before the unchanged
  };
  const Case cases[] = {
      {"right after the first rebuild", nullptr},
      {"right after an edit",
       [](const std::string& root) {
         const std::string lib = root + "/crates/app/src/lib.rs";
         ASSERT_TRUE(os::write_atomic(lib, read(lib) + "\n/// A new doc line.\npub fn added() {}\n").ok());
       }},
      {"right after a documentation edit",
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/docs/guide.md", read(root + "/docs/guide.md") + "\n## More\n").ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vellix::testing::RebuildFixtureCopy copy;
    const std::string& root = copy.root();
    auto run = [&copy](std::vector<std::string> words) { return copy.rebuild(std::move(words)); };
    auto active = [&copy] { return copy.active_snapshot(); };
    run({});
    if (c.before) {
      c.before(root);
      run({});
    }
    const ProgramRun unchanged = run({});
    EXPECT_NE(unchanged.err.find("DocTree corpus reused from previous snapshot: "), std::string::npos) << unchanged.err;
    EXPECT_NE(unchanged.err.find("Search data reused from previous snapshot at "), std::string::npos) << unchanged.err;
    EXPECT_NE(unchanged.err.find(" reused, 0 rebuilt\n"), std::string::npos) << unchanged.err;
    const auto reused = payloads(active(), false);

    run({"--force"});
    const auto forced = payloads(active(), true);
    ASSERT_EQ(reused.size(), 6u);
    ASSERT_EQ(forced.size(), 6u);
    for (const auto& [file, payload] : forced) EXPECT_TRUE(reused.at(file) == payload) << file;
  }
}

}  // namespace unchanged_rebuild_e2e_test
