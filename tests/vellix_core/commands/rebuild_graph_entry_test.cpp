// The built `vellix rebuild` leaves the graph read cache's entry of the snapshot it activates: the
// very bytes the first graph command would have written after loading the graph file, so that
// command and every later one answer from it as they would without it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "e2e/rebuild_fixture_copy.hpp"
#include "support/program_run.hpp"
#include "vellix_core/store/analysis_record.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace rebuild_graph_entry_test {

namespace os = vellix::os;
namespace derived_cache = vellix::derived_cache;

std::optional<std::string> read(const std::string& path) {
  auto bytes = os::read_file(path, std::size_t{1} << 30);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// What the graph commands answer in the workspace, in order.
std::vector<std::string> graph_answers(const std::string& root) {
  std::vector<std::string> answers;
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"stats"},
           {"deps", "app::greet"},
           {"rdeps", "app::greet"},
           {"blast-radius", "app::greet"},
           {"blast-radius", "app::added", "--explain", "--format", "json"},
       }) {
    const vellix::testing::ProgramRun r = vellix::testing::run_vellix(words, root);
    answers.push_back(std::to_string(r.status) + "\n" + r.out + "\n" + r.err);
  }
  return answers;
}

void remove_graph_entries(const std::string& root) {
  auto listed = os::list_dir(root + "/.vellix/cache");
  ASSERT_TRUE(listed.ok());
  for (const os::DirEntry& e : listed.value()) {
    if (e.name.starts_with("graph-")) {
      ASSERT_TRUE(os::remove_file(root + "/.vellix/cache/" + e.name).ok());
    }
  }
}

// A first rebuild makes the entry and an unchanged one carries the previous snapshot's over; a
// rebuild over a previous snapshot with a new graph leaves it to the first graph command.
TEST(RebuildGraphEntry, IsTheEntryTheFirstGraphReadWouldWriteForEachNewSnapshot) {
  const vellix::testing::RebuildFixtureCopy copy;
  const std::string& root = copy.root();
  struct Step {
    const char* name;
    void (*before)(const std::string& root);
    bool made;
  };
  // Ids that sort before and after those there, added last: the stored order is not the analysis's.
  const auto add_items = [](const std::string& root) {
    const std::string lib = root + "/crates/app/src/lib.rs";
    const std::string text = read(lib).value_or("") + "\npub fn added() {}\npub fn aaa() {}\npub mod zz {}\n";
    ASSERT_TRUE(os::write_atomic(lib, text).ok());
  };
  const Step steps[] = {
      {"first rebuild", [](const std::string&) {}, true},
      {"unchanged, the analysis reused", [](const std::string&) {}, true},
      {"unchanged, without the previous snapshot's entry", remove_graph_entries, false},
      {"an edit", add_items, false},
      {"first rebuild of the edited tree",
       [](const std::string& root) { ASSERT_TRUE(os::remove_tree(root + "/.vellix").ok()); }, true},
  };
  std::vector<std::string> entries_seen;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before(root);
    copy.rebuild();
    const std::string snapshot_dir = copy.active_snapshot();
    const std::string graph_path = snapshot_dir + "/graph.vx";
    const std::string entry_path =
        root + "/.vellix/cache/" + derived_cache::graph_cache_name(os::file_name(snapshot_dir));
    if (!step.made) {
      EXPECT_FALSE(os::exists(entry_path));
      const std::vector<std::string> without_entry = graph_answers(root);
      const std::optional<std::string> written = read(entry_path);
      ASSERT_TRUE(written.has_value()) << "the first graph command writes the entry";
      EXPECT_EQ(graph_answers(root), without_entry);
      continue;
    }
    const std::optional<std::string> kept = read(entry_path);
    ASSERT_TRUE(kept.has_value());
    for (const std::string& earlier : entries_seen) EXPECT_NE(*kept, earlier);
    entries_seen.push_back(*kept);

    const std::vector<std::string> with_entry = graph_answers(root);
    EXPECT_TRUE(read(entry_path) == kept) << "the commands took the entry as it stands";
    ASSERT_TRUE(os::remove_file(entry_path).ok());
    ASSERT_TRUE(derived_cache::load_graph(graph_path).ok());
    EXPECT_TRUE(read(entry_path) == kept);
    ASSERT_TRUE(os::remove_file(entry_path).ok());
    EXPECT_EQ(graph_answers(root), with_entry);
    EXPECT_TRUE(read(entry_path) == kept);

    // The analysis's own image holds the same graph in another order: what the entry must not be.
    const std::optional<std::string> analysis_image =
        read(root + "/.vellix/cache/" + std::string(vellix::analysis_record::kGraphImageFileName));
    ASSERT_TRUE(analysis_image.has_value());
    EXPECT_NE(analysis_image->substr(112), kept->substr(112));
  }
}

}  // namespace rebuild_graph_entry_test
