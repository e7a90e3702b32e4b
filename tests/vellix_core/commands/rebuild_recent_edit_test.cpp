// The built `vellix rebuild` right after an edit: a file changed too recently for its status to
// vouch for it is vouched for by its content. The analysis is taken from its record only when the
// bytes it read are the bytes there now, and every rebuild gives what a forced one gives.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "e2e/rebuild_fixture_copy.hpp"
#include "e2e/snapshot_payloads.hpp"
#include "support/program_run.hpp"
#include "vellix_core/store/analysis_record.hpp"

namespace rebuild_recent_edit_test {

namespace os = vellix::os;

std::string read(const std::string& path) { return os::read_file(path, std::size_t{1} << 30).value_or(""); }

// Sets a file's modification time `seconds_ago` seconds before now (0: now, inside the window in
// which its status cannot vouch for its bytes).
void set_mtime(const std::string& path, int seconds_ago) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtime_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// Rewrites a file in place (same inode) and puts its modification time back to `mtime`.
void rewrite_keeping_mtime(const std::string& path, const std::string& text, const struct timespec& mtime) {
  ASSERT_TRUE(os::write_in_place(path, text).ok());
  const struct timespec times[2] = {mtime, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// What the analysis record holds as asked, for telling a reuse (the record kept as it was) from
// an analysis made again (a new record).
std::optional<vellix::os::access_log::Log> recorded_inputs(const std::string& root) {
  auto record = vellix::analysis_record::read_record(root);
  if (!record) return std::nullopt;
  return record->inputs;
}

TEST(RebuildRightAfterAnEdit, ContentVouchesForARecentFileAndOnlyEqualContentIsReused) {
  struct Case {
    const char* name;
    // Done right after the rebuild that followed the edit, to lib.rs (`edited`: its text then).
    void (*again)(const std::string& lib, const std::string& edited);
    bool analysis_reused;
    const char* in_graph;  // an id the graph must hold afterwards
  };
  const Case cases[] = {
      {"nothing more", [](const std::string&, const std::string&) {}, true, "app::added"},
      {"touched within the window", [](const std::string& lib, const std::string&) { set_mtime(lib, 0); }, true,
       "app::added"},
      {"written again with the same text",
       [](const std::string& lib, const std::string& edited) { ASSERT_TRUE(os::write_atomic(lib, edited).ok()); }, true,
       "app::added"},
      {"other text of the same size, in place, modification time put back",
       [](const std::string& lib, const std::string& edited) {
         std::string text = edited;
         text.replace(text.find("pub fn added()"), 14, "pub fn addex()");
         rewrite_keeping_mtime(lib, text, mtime_of(lib));
       },
       false, "app::addex"},
      {"other size",
       [](const std::string& lib, const std::string& edited) {
         ASSERT_TRUE(os::write_atomic(lib, edited + "pub fn more() {}\n").ok());
       },
       false, "app::more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vellix::testing::RebuildFixtureCopy copy;
    const std::string& root = copy.root();
    const std::string lib = root + "/crates/app/src/lib.rs";
    auto run = [&copy](std::vector<std::string> words) { return copy.rebuild(std::move(words)); };
    run({});
    run({});
    // The edit, and a rebuild at once: the read of lib.rs falls inside the window.
    const std::string edited = read(lib) + "\n/// Added.\npub fn added() {}\n";
    ASSERT_TRUE(os::write_atomic(lib, edited).ok());
    run({});
    const auto after_edit = recorded_inputs(root);
    ASSERT_TRUE(after_edit.has_value());
    c.again(lib, edited);
    run({});
    const auto after = recorded_inputs(root);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->accesses == after_edit->accesses, c.analysis_reused);
    const auto payloads = vellix::testing::snapshot_payloads(vellix::testing::active_snapshot_dir(root));
    EXPECT_NE(payloads.at("graph.vx").find(c.in_graph), std::string::npos);
    // And once more, unchanged: the record made or kept stands.
    run({});
    const auto unchanged = recorded_inputs(root);
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_TRUE(unchanged->accesses == after->accesses);
    EXPECT_TRUE(vellix::testing::snapshot_payloads(vellix::testing::active_snapshot_dir(root)) == payloads);
    run({"--force"});
    const auto forced = vellix::testing::snapshot_payloads(vellix::testing::active_snapshot_dir(root));
    ASSERT_EQ(forced.size(), payloads.size());
    for (const auto& [file, payload] : forced) EXPECT_TRUE(payloads.at(file) == payload) << file;
  }
}

}  // namespace rebuild_recent_edit_test
