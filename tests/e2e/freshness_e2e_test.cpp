// The built `vellix` on a copy of tests/fixtures/rebuild/basic: right after a rebuild nothing is
// stale, whatever the workspace holds that no rebuild reads, while a real edit still warns; a
// failed rebuild's lock does not block the next; a damaged pointer says so; and the errors of
// writing and reading the workspace's files name the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/store/writer.hpp"

namespace freshness_e2e_test {

namespace fs = std::filesystem;
namespace os = vellix::os;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

constexpr std::string_view kStale = "warning: vellix data may be stale";

class FreshnessE2e : public ::testing::Test {
 protected:
  FreshnessE2e() : root_(os::canonicalize(dir_.path()).value_or(dir_.path()) + "/ws") {
    fs::copy(std::string(VELLIX_FIXTURES_DIR) + "/rebuild/basic", root_, fs::copy_options::recursive);
  }

  ProgramRun run(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }
  void write(const std::string& rel, std::string_view content) const {
    ASSERT_TRUE(os::write_atomic(root_ + "/" + rel, content, {.create_parents = true}).ok()) << rel;
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(FreshnessE2e, ARebuildClearsStalenessAndAnEditBringsItBack) {
  // Markdown no documentation walk reads, a document no reader takes, build output and coverage
  // reports: none of them can ever get a slice.
  write("CONTRIBUTING.md", "# Contributing\n");
  write("crates/app/README.md", "# App\n");
  write("notes/n.md", "# Note\n");
  write("docs/bad.md", "# Bad \xff\n");
  write("docs/empty.md", "");
  write("target/debug/build/out.rs", "fn generated() {}\n");
  write("crates/app/tests/coverage/report.rs", "fn covered() {}\n");
  ASSERT_EQ(run({"rebuild"}).status, 0);

  const ProgramRun fresh = run({"search", "greet"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.err.find(kStale), std::string::npos) << fresh.err;
  const ProgramRun trust = run({"trust"});
  EXPECT_NE(trust.out.find("trust: ok\n"), std::string::npos) << trust.out;

  struct Change {
    const char* what;
    std::string path;
    const char* content;  // nullptr: delete the file
    const char* warning;
  };
  const std::vector<Change> changes = {
      {"edit", "crates/app/src/lib.rs", "pub fn greet() -> u8 { 2 }\n", "1 modified, 0 deleted, 0 unindexed"},
      {"delete", "docs/guide.md", nullptr, "0 modified, 1 deleted, 0 unindexed"},
      {"add", "docs/new.md", "# New\n", "0 modified, 0 deleted, 1 unindexed"},
  };
  for (const Change& c : changes) {
    ASSERT_EQ(run({"rebuild"}).status, 0) << c.what;
    if (c.content == nullptr) {
      ASSERT_TRUE(os::remove_file(root_ + "/" + c.path).ok());
    } else {
      write(c.path, c.content);
    }
    const ProgramRun r = run({"search", "greet"});
    EXPECT_NE(r.err.find(std::string(kStale) + ": " + c.warning), std::string::npos) << c.what << ": " << r.err;
  }
}

// Each failure that ends a rebuild after the lock was taken leaves the lock; once the cause is
// gone, the next rebuild takes the lock of the exited process over instead of refusing.
TEST_F(FreshnessE2e, ALockLeftByAFailedRebuildDoesNotBlockTheNext) {
  const std::string lock = root_ + "/.vellix/snapshots/.writer.lock";
  const std::string pointer = root_ + "/.vellix/snapshots/current.vx";
  struct Row {
    const char* what;
    std::function<void()> break_it;
    std::function<void()> mend_it;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"feature registry", [&] { write("vellix.features.toml", "[features]\nx = = 1\n"); },
       [&] { ASSERT_TRUE(os::remove_file(root_ + "/vellix.features.toml").ok()); }, "Error loading feature registry "},
      {"activation",
       [&] {
         (void)os::remove_file(pointer);
         ASSERT_TRUE(os::create_dirs(pointer + "/blocked").ok());
       },
       [&] { ASSERT_TRUE(os::remove_tree(pointer).ok()); }, "Error: failed to activate snapshot: "},
  };
  for (const Row& row : rows) {
    row.break_it();
    const ProgramRun failed = run({"rebuild"});
    EXPECT_EQ(failed.status, 1) << row.what;
    EXPECT_NE(failed.err.find(row.error), std::string::npos) << row.what << ": " << failed.err;
    EXPECT_TRUE(os::exists(lock)) << row.what;
    row.mend_it();
    const ProgramRun next = run({"rebuild"});
    EXPECT_EQ(next.status, 0) << row.what << ": " << next.err;
    EXPECT_NE(next.err.find("Warning: took over the stale writer lock " + lock + " of process "), std::string::npos)
        << row.what << ": " << next.err;
    EXPECT_FALSE(os::exists(lock)) << row.what;
  }
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A damaged pointer: every command says so once, the listing and the rollback take it as none,
// and the rollback mends it.
TEST_F(FreshnessE2e, ADamagedPointerIsReportedOnceAndARollbackMendsIt) {
  const ProgramRun built = run({"rebuild"});
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string marker = "Snapshot activated: ";
  const std::size_t at = built.err.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string id = built.err.substr(at + marker.size(), built.err.find('\n', at) - at - marker.size());
  const std::string pointer = root_ + "/.vellix/snapshots/current.vx";
  std::string bytes = os::read_file(pointer, 4096).value();
  bytes[bytes.size() / 2] ^= 0x55;
  write(".vellix/snapshots/current.vx", bytes);

  const std::string warning = "Warning: active-snapshot pointer " + pointer +
                              " is damaged (container checksum mismatch); generated data is read from .vellix/ "
                              "directly. Run `vellix index-rollback --snapshot <id>` or `vellix rebuild` to mend it.\n";
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"stats"}, {"search", "greet"}, {"context-pack", "--query", "greet"}}) {
    const ProgramRun r = run(words);
    EXPECT_EQ(count_of(r.err, warning), 1u) << words.front() << ": " << r.err;
  }
  const ProgramRun listed = run({"index-snapshot", "--format", "json"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("\"active\": null"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(id), std::string::npos) << listed.out;

  const ProgramRun rolled = run({"index-rollback", "--snapshot", id});
  EXPECT_EQ(rolled.status, 0) << rolled.err;
  const ProgramRun mended = run({"stats"});
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(mended.err, "");
}

TEST_F(FreshnessE2e, ErrorsNameTheFileThatFailed) {
  ASSERT_EQ(run({"rebuild"}).status, 0);
  // The active snapshot's incremental manifest, found when the case runs.
  const auto active_manifest = [&] {
    auto pointer = vellix::platform::writer::read_current_pointer(root_);
    if (!pointer.ok() || !*pointer) return std::string();
    return vellix::platform::writer::snapshot_dir(root_, (*pointer)->snapshot_id) + "/incremental-manifest.vx";
  };
  struct Case {
    const char* what;
    std::function<void()> break_it;
    std::vector<std::string> words;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"generated documents",
       [&] {
         ASSERT_TRUE(os::create_dirs(root_ + "/docs/feature-index.md").ok());
         ASSERT_TRUE(os::create_dirs(root_ + "/docs/adr-index.md").ok());
       },
       {"rebuild", "--emit-docs"},
       {"Error writing feature index: docs/feature-index.md: Is a directory\n",
        "Warning: failed to write ADR index: docs/adr-index.md: Is a directory\n"}},
      {"incremental manifest",
       [&] {
         const std::string manifest = active_manifest();
         ASSERT_TRUE(os::remove_file(manifest).ok()) << manifest;
         ASSERT_TRUE(os::create_dirs(manifest).ok());
       },
       {"incremental-manifest", "--write"},
       {"incremental-manifest: " + root_ + "/.vellix/snapshots/", "/incremental-manifest.vx: Is a directory\n"}},
      {"legacy feature registry",
       [&] { write("vellix.features.toml", "[features]\nx = = 1\n"); },
       {"rebuild"},
       {"Error loading feature registry " + root_ + "/vellix.features.toml: TOML parse error at line 2"}},
      {"writer lock",
       [&] {
         ASSERT_TRUE(os::remove_tree(root_ + "/.vellix").ok());
         write(".vellix", "");
       },
       {"rebuild"},
       {"Error: failed to acquire workspace writer lock: i/o error: " + root_ +
        "/.vellix/snapshots: Not a directory\n"}},
  };
  for (const Case& c : cases) {
    c.break_it();
    const ProgramRun r = run(c.words);
    for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << c.what << ": " << r.err;
  }
}

// A name that is not UTF-8 is left out of every walk and said so; the snapshot then holds no
// path that names no file, so the strict index check passes and nothing reads as stale.
TEST_F(FreshnessE2e, NamesThatAreNotUtf8AreLeftOutAndReported) {
  write("crates/app/src/\xffweird.rs", "pub fn weird() {}\n");
  write("docs/\xfe/x.md", "# X\n");
  const ProgramRun built = run({"rebuild"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.err.find("Warning: left out 2 file(s) or directories whose names are not UTF-8: "
                           "crates/app/src/\\xffweird.rs, docs/\\xfe\n"),
            std::string::npos)
      << built.err;
  const ProgramRun checked = run({"index-check", "--strict"});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(run({"search", "greet"}).err.find(kStale), std::string::npos);
}

}  // namespace freshness_e2e_test
