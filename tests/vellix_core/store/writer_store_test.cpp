// The writer lock, the foreign-layout guard and the active-snapshot pointer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/time.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace {

namespace w = vellix::platform::writer;
namespace os = vellix::os;

// The tests cover the three things that guard a workspace's snapshots directory: the writer lock,
// the removal of a foreign layout, and the pointer to the current snapshot. For the lock,
// `acquire` leaves a JSON record of its holder on disk, and a later `acquire` judges that record
// to decide between taking over and refusing. `judge_lock_holder` is also tested alone, with
// invented process facts. The pointer tests follow one value through writing, reading, damage and
// failed renames. Each fixture test has a temporary directory of its own, and `put` plants files
// at paths relative to it.
class WriterStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::make_temp_dir("writer-store-");
    ASSERT_TRUE(d.ok());
    ws_ = d.value();
  }
  void TearDown() override { (void)os::remove_tree(ws_); }
  void put(const std::string& rel, const std::string& content) {
    ASSERT_TRUE(os::write_atomic(ws_ + "/" + rel, content, {.create_parents = true}).ok());
  }
  std::string ws_;
};

TEST(WriterLayout, SnapshotIdsMustBePlainComponents) {
  // A dot inside a name is fine; only the whole names "." and ".." are refused.
  for (const char* id : {"20250101T000000Z-abcdef12", "x", "a.b"}) EXPECT_TRUE(w::is_plain_snapshot_id(id)) << id;
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "../x"}) EXPECT_FALSE(w::is_plain_snapshot_id(id)) << id;
  // The explicit length keeps the NUL inside the view; without it the id would be just "a" and
  // pass.
  EXPECT_FALSE(w::is_plain_snapshot_id(std::string_view("a\0b", 3)));
  EXPECT_EQ(w::snapshot_dir("/ws", "s1"), "/ws/.vellix/snapshots/s1");
  EXPECT_EQ(w::writer_lock_path("/ws"), "/ws/.vellix/snapshots/.writer.lock");
  EXPECT_EQ(w::current_pointer_path("/ws"), "/ws/.vellix/snapshots/current.vx");
}

// The keys have a fixed order, numbers are written bare, and the record ends with a newline.
TEST(WriterLayout, LockRecordBytes) {
  // The first two keys are what older builds wrote and still read; the host name is escaped.
  EXPECT_EQ(w::writer_lock_record({4242, "2025-03-01T09:30:05Z", "box\"1", "b-1", 77}),
            "{\"pid\":4242,\"created_at\":\"2025-03-01T09:30:05Z\",\"host\":\"box\\\"1\",\"boot_id\":\"b-1\","
            "\"start_time\":77}\n");
}

TEST(WriterLockHolder, WhoseLockMayBeTakenOver) {
  w::ProcessFacts here;
  here.host = "box";
  here.boot_id = "boot-a";
  here.now = vellix::time::parse_rfc3339("2025-03-01T10:00:00Z").value();
  // Process 100 runs with a known start time, 200 runs but its start time cannot be read, and any
  // other pid, such as 300, does not exist.
  here.exists = [](uint32_t pid) { return pid == 100 || pid == 200; };
  here.start_time = [](uint32_t pid) -> std::optional<uint64_t> {
    if (pid == 100) return 5000;
    return std::nullopt;  // 200: running, start time unreadable
  };
  // The values are pasted in without escaping, and `pid` and `start` without quotes, so a case can
  // pass a number that does not fit the field.
  auto record = [](std::string pid, std::string host, std::string boot, std::string start,
                   std::string at = "2025-03-01T09:00:00Z") {
    return "{\"pid\":" + pid + ",\"created_at\":\"" + at + "\",\"host\":\"" + host + "\",\"boot_id\":\"" + boot +
           "\",\"start_time\":" + start + "}\n";
  };
  using State = w::LockHolderState;
  struct Case {
    const char* what;
    std::string record;
    State state;
  };
  // Gone needs proof from this host: another boot, no such process, or a start time that differs,
  // as 4000 against 5000. Whatever leaves doubt is Unknown. Process 300 on host "other" is Unknown
  // although no 300 runs here, because a pid says nothing across hosts. 4294967296 is one more
  // than 32 bits can hold, and 11:00 lies an hour after the `now` set above.
  const Case cases[] = {
      {"running, same start", record("100", "box", "boot-a", "5000"), State::Live},
      {"pid reused", record("100", "box", "boot-a", "4000"), State::Gone},
      {"no such process", record("300", "box", "boot-a", "5000"), State::Gone},
      {"another boot", record("100", "box", "boot-b", "5000"), State::Gone},
      {"start time unreadable", record("200", "box", "boot-a", "5000"), State::Unknown},
      {"another host", record("300", "other", "boot-a", "5000"), State::Unknown},
      {"older build", "{\"pid\":300,\"created_at\":\"2025-03-01T09:00:00Z\"}\n", State::Unknown},
      {"pid 0", record("0", "box", "boot-a", "5000"), State::Unknown},
      {"pid too big", record("4294967296", "box", "boot-a", "5000"), State::Unknown},
      {"future time", record("300", "box", "boot-a", "5000", "2025-03-01T11:00:00Z"), State::Unknown},
      {"bad time", record("300", "box", "boot-a", "5000", "yesterday"), State::Unknown},
      {"truncated", record("300", "box", "boot-a", "5000").substr(0, 40), State::Unknown},
      {"empty", "", State::Unknown},
      {"not an object", "[300]", State::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(w::judge_lock_holder(c.record, here), c.state) << c.what;
}

TEST_F(WriterStore, LockIsExclusiveAndSurvivesTheValue) {
  {
    auto lock = w::WriterLock::acquire(ws_);
    ASSERT_TRUE(lock.ok()) << lock.error().text();
    // The workspace started empty, so `acquire` itself made the directory that the lock file lives
    // in.
    EXPECT_TRUE(os::is_directory(ws_ + "/.vellix/snapshots"));
  }
  // Destroying the value does not delete the file: a second writer is refused with its contents.
  auto second = w::WriterLock::acquire(ws_);
  ASSERT_FALSE(second.ok());
  const std::string text = second.error().text();
  // The expected text stops where the creation time begins, since that value varies from run to
  // run.
  const std::string prefix = "another writer holds the workspace lock: lock file at " + w::writer_lock_path(ws_) +
                             " already exists ({\"pid\":" + std::to_string(::getpid()) + ",\"created_at\":\"";
  // `rfind` with position 0 can match only at the start, so this is a starts-with check.
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_NE(text.find("}). If a previous writer crashed, delete the file manually."), std::string::npos) << text;
}

TEST_F(WriterStore, ReleaseDeletesTheLockAndReportsAFailure) {
  auto lock = w::WriterLock::acquire(ws_);
  ASSERT_TRUE(lock.ok()) << lock.error().text();
  EXPECT_TRUE(lock->release().ok());
  EXPECT_FALSE(os::exists(w::writer_lock_path(ws_)));
  // The caller hears of a lock it could not remove (here: one already gone).
  EXPECT_FALSE(lock->release().ok());
}

TEST_F(WriterStore, EmptyLockFileShowsEmptyParentheses) {
  // Blank content is trimmed before it goes into the message, hence the empty parentheses. It
  // names no holder, so the lock is not taken over either.
  put(".vellix/snapshots/.writer.lock", "  \n");
  auto lock = w::WriterLock::acquire(ws_);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().text(), "another writer holds the workspace lock: lock file at " + w::writer_lock_path(ws_) +
                                     " already exists (). If a previous writer crashed, delete the file manually.");
}

// A lock whose holder has exited is taken over with a warning; what cannot be shown to be stale
// is refused with the file's content, whatever sits at the lock path.
TEST_F(WriterStore, StaleLocksAreTakenOverAndEverythingElseRefused) {
  const std::string path = w::writer_lock_path(ws_);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // `_exit` skips the exit handlers and buffered output that the child inherited from the test
  // process.
  if (child == 0) ::_exit(0);
  int status = 0;
  // Until it is reaped, an exited child remains as a zombie and its pid still exists, so the wait
  // must come before the lock is tried.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Starting from this process's own record keeps the host and boot id right; only the pid is
  // swapped for that of the dead child, which makes the holder provably gone.
  w::LockHolder gone = w::current_lock_holder();
  gone.pid = static_cast<uint32_t>(child);
  put(".vellix/snapshots/.writer.lock", w::writer_lock_record(gone));

  std::vector<std::string> warnings;
  auto warn = [&](std::string_view m) { warnings.emplace_back(m); };
  auto taken = w::WriterLock::acquire(ws_, warn);
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_EQ(warnings, (std::vector<std::string>{"Warning: took over the stale writer lock " + path + " of process " +
                                                std::to_string(child)}));
  // The comma after the pid keeps a longer number with the same leading digits from matching.
  EXPECT_NE(os::read_file(path, 4096).value().find("\"pid\":" + std::to_string(::getpid()) + ","), std::string::npos);

  // This process is alive: its own lock is not stale.
  auto live = w::WriterLock::acquire(ws_, warn);
  ASSERT_FALSE(live.ok());
  // The count is still the one from the takeover, so a refusal gives no warning.
  EXPECT_EQ(warnings.size(), 1u);
  // The lock path must be free before the cases below plant their own files there.
  ASSERT_TRUE(taken->release().ok());

  const std::string refused = "another writer holds the workspace lock: lock file at " + path + " already exists (";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  // Each copy spoils one field of a record that would otherwise be judged stale, so the refusal
  // can only come from that field.
  w::LockHolder zero = gone, future = gone;
  zero.pid = 0;
  future.created_at = "2999-01-01T00:00:00Z";
  const Case cases[] = {
      {"empty", [&] { put(".vellix/snapshots/.writer.lock", ""); }},
      {"truncated", [&] { put(".vellix/snapshots/.writer.lock", w::writer_lock_record(gone).substr(0, 30)); }},
      {"pid 0", [&] { put(".vellix/snapshots/.writer.lock", w::writer_lock_record(zero)); }},
      {"future time", [&] { put(".vellix/snapshots/.writer.lock", w::writer_lock_record(future)); }},
      {"older build",
       [&] { put(".vellix/snapshots/.writer.lock", "{\"pid\":1,\"created_at\":\"2020-01-01T00:00:00Z\"}"); }},
      {"directory", [&] { ASSERT_TRUE(os::create_dir(path).ok()); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link to a stale record",
       [&] {
         // The link leads to a record that would be taken over if it lay at the lock path itself,
         // so a refusal shows that a link there is not accepted in its place.
         put("stale.lock", w::writer_lock_record(gone));
         ASSERT_EQ(::symlink((ws_ + "/stale.lock").c_str(), path.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    c.plant();
    // A FIFO has no writer here, so `acquire` must also come back without waiting on it.
    auto r = w::WriterLock::acquire(ws_, warn);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().text().rfind(refused, 0), 0u) << c.what << ": " << r.error().text();
    // A refused lock stays where it was; only the test removes it.
    EXPECT_TRUE(os::exists(path)) << c.what;
    // `remove_tree` is used because the planted object may be a file, a directory, a FIFO or a
    // link, and the next case needs the path empty.
    ASSERT_TRUE(os::remove_tree(path).ok());
  }
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(WriterStore, TwoProcessesRacingGetExactlyOneLock) {
  constexpr int kProcs = 6;
  // Each child sends one byte through `results`. Nothing is ever written to `release`; closing it
  // is the signal to exit.
  int results[2], release[2];
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(release[1]);  // so that the parent's close is the end of the release pipe
      auto lock = w::WriterLock::acquire(ws_);
      // '2' stands for any other error. It is counted neither as a winner nor as held, so it makes
      // the final totals fail.
      const char result = lock.ok() ? '0' : (lock.error().variant == w::WriterError::Variant::LockHeld ? '1' : '2');
      // Every process stays alive until all have tried: a holder that has exited may be taken
      // over, which is a different story.
      (void)!::write(results[1], &result, 1);
      // This read blocks until the last write end of the pipe is closed, which the parent does
      // after it has all the results.
      char done = 0;
      (void)!::read(release[0], &done, 1);
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  int winners = 0, held = 0;
  for (int i = 0; i < kProcs; ++i) {
    char result = 0;
    // One byte is read for each child, so the loop ends only when all six have tried; their order
    // does not matter.
    ASSERT_EQ(::read(results[0], &result, 1), 1);
    if (result == '0') ++winners;
    if (result == '1') ++held;
  }
  ::close(release[1]);
  // The children can exit only now that the release pipe is closed; waiting for them earlier would
  // never return.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  // One winner and five refusals make six, so no child failed in another way.
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(held, kProcs - 1);
}

TEST_F(WriterStore, ForeignLayoutGuard) {
  std::vector<std::string> notices;
  auto warn = [&](std::string_view m) { notices.emplace_back(m); };

  // No .vellix at all, and a legacy file beside a pointer: nothing happens.
  EXPECT_FALSE(w::clean_foreign_layout(ws_, warn).value());
  // The pointer file decides here even though its content is just "x": with it present the old
  // graph.json is left alone.
  put(".vellix/graph.json", "{}");
  put(".vellix/snapshots/current.vx", "x");
  EXPECT_FALSE(w::clean_foreign_layout(ws_, warn).value());
  EXPECT_TRUE(os::exists(ws_ + "/.vellix/graph.json"));
  // Both files go so that the next step starts without a pointer and without a legacy file.
  ASSERT_TRUE(os::remove_file(ws_ + "/.vellix/snapshots/current.vx").ok());
  ASSERT_TRUE(os::remove_file(ws_ + "/.vellix/graph.json").ok());

  // graph.json that is a directory is no legacy file.
  ASSERT_TRUE(os::create_dirs(ws_ + "/.vellix/graph.json").ok());
  EXPECT_FALSE(w::clean_foreign_layout(ws_, warn).value());
  ASSERT_TRUE(os::remove_tree(ws_ + "/.vellix/graph.json").ok());

  // A doc_tree.json is enough to mark the layout as foreign, without any graph.json.
  put(".vellix/doc_tree.json", "{}");
  put(".vellix/search.vx", "old");
  put(".vellix/old/cache.bin", "old");
  put(".vellix/trends/trends.log", "history");
  put(".vellix/quality-baseline.json", "{}");
  put(".vellix/registries/adr.vx", "adr");
  // An empty snapshots directory does not count as a current layout; it is the pointer inside that
  // matters.
  ASSERT_TRUE(os::create_dirs(ws_ + "/.vellix/snapshots").ok());
  EXPECT_TRUE(w::clean_foreign_layout(ws_, warn).value());
  // The list was never cleared, so a single entry also shows that the three earlier calls gave no
  // notice.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "vellix: foreign-version .vellix/ detected; regenerating from source");
  EXPECT_FALSE(os::exists(ws_ + "/.vellix/doc_tree.json"));
  EXPECT_FALSE(os::exists(ws_ + "/.vellix/search.vx"));
  // Cleaning removes whole directories it does not keep, not just files at the top level.
  EXPECT_FALSE(os::exists(ws_ + "/.vellix/old"));
  EXPECT_TRUE(os::exists(ws_ + "/.vellix/registries/adr.vx"));
  EXPECT_TRUE(os::exists(ws_ + "/.vellix/snapshots"));
  // The user's own history and baseline are kept.
  EXPECT_TRUE(os::exists(ws_ + "/.vellix/trends/trends.log"));
  EXPECT_TRUE(os::exists(ws_ + "/.vellix/quality-baseline.json"));
}

TEST_F(WriterStore, PointerRoundTripAndReadFailures) {
  auto none = w::read_current_pointer(ws_);
  ASSERT_TRUE(none.ok());
  // A missing pointer is a success with no value, so callers can tell a new workspace from a
  // broken one.
  EXPECT_FALSE(none.value().has_value());

  ASSERT_TRUE(w::write_current_pointer(ws_, "20250101T000000Z-abcdef12").ok());
  auto read = w::read_current_pointer(ws_);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read.value().has_value());
  EXPECT_EQ(read.value()->snapshot_id, "20250101T000000Z-abcdef12");
  EXPECT_EQ(read.value()->schema_version, 1u);
  // The pointer is written under a temporary name and then renamed, so that file must be gone
  // after a success.
  EXPECT_FALSE(os::exists(w::current_pointer_path(ws_) + ".tmp"));

  auto bytes = os::read_file(w::current_pointer_path(ws_), 1 << 20).value();
  // One flipped bit in the last byte is enough for the checksum to fail.
  bytes.back() ^= 1;
  put(".vellix/snapshots/current.vx", bytes);
  auto damaged = w::read_current_pointer(ws_);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message, "container checksum mismatch");

  // A pointer that names a path instead of one snapshot is unusable.
  auto sneaky = vellix::vxb::encode_current_pointer(w::CurrentPointer{1, "../../etc"});
  // Encoding accepts the bad id, so the refusal below comes from the check made when the pointer
  // is read.
  ASSERT_TRUE(sneaky.ok());
  put(".vellix/snapshots/current.vx", sneaky.value());
  auto refused = w::read_current_pointer(ws_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, os::Error::Kind::InvalidData);
}

TEST_F(WriterStore, PointerRenameRetriesOnlyBusyAndDenied) {
  ASSERT_TRUE(w::write_current_pointer(ws_, "first").ok());
  struct Case {
    int code;
    int expected_attempts;
    std::vector<uint32_t> expected_waits;
  };
  // Six attempts have five waits between them, doubling from 40 to 640 ms, 1240 ms in all, with
  // none after the last failure. A full disk is not expected to pass, so ENOSPC is tried once.
  const Case cases[] = {
      {EBUSY, 6, {40, 80, 160, 320, 640}},
      {EACCES, 6, {40, 80, 160, 320, 640}},
      {ENOSPC, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    int attempts = 0;
    std::vector<uint32_t> waits;
    w::PointerWriteHooks hooks;
    // The hook fails without touching the disk, so what is found there afterwards is the work of
    // `write_current_pointer` alone.
    hooks.rename = [&](const std::string&, const std::string&) -> vellix::Status<os::Error> {
      ++attempts;
      return vellix::Err(os::os_error(c.code));
    };
    hooks.sleep = [&](uint32_t ms) { waits.push_back(ms); };
    auto r = w::write_current_pointer(ws_, "second", hooks);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(attempts, c.expected_attempts);
    EXPECT_EQ(waits, c.expected_waits);
    // Giving up also cleans up: the temporary file is removed and the old pointer still reads as
    // "first".
    EXPECT_FALSE(os::exists(w::current_pointer_path(ws_) + ".tmp"));
    EXPECT_EQ(w::read_current_pointer(ws_).value()->snapshot_id, "first");
  }
  // A busy file that frees up on the third attempt is replaced.
  int attempts = 0;
  w::PointerWriteHooks hooks;
  hooks.rename = [&](const std::string& from, const std::string& to) -> vellix::Status<os::Error> {
    // Attempts 1 and 2 report busy; the third falls through to a real rename.
    if (++attempts < 3) return vellix::Err(os::os_error(EBUSY));
    if (::rename(from.c_str(), to.c_str()) != 0) return vellix::Err(os::last_os_error());
    return vellix::ok_unit();
  };
  hooks.sleep = [](uint32_t) {};
  ASSERT_TRUE(w::write_current_pointer(ws_, "third", hooks).ok());
  EXPECT_EQ(w::read_current_pointer(ws_).value()->snapshot_id, "third");
}

TEST_F(WriterStore, CurrentPointerDecodeOfAManifestIsAKindMismatch) {
  w::SnapshotManifest m;
  m.schema_version = 1;
  m.snapshot_id = "s";
  const std::string path = ws_ + "/manifest.vx";
  ASSERT_TRUE(vellix::vxb::write_snapshot_manifest_artifact(path, m).ok());
  auto back = vellix::vxb::read_snapshot_manifest_artifact(path);
  ASSERT_TRUE(back.ok()) << back.error().message;
  // The fields not set above must also come back equal, so defaults survive the round trip.
  EXPECT_EQ(back.value(), m);
  auto bytes = os::read_file(path, 1 << 20).value();
  // The bytes are a valid container, as the read above showed, so the failure is about the kind
  // alone, and the message names both kinds.
  auto r = vellix::vxb::decode_current_pointer(bytes, vellix::vxb::ArtifactKind::CurrentPointer, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "artifact kind mismatch: expected current_pointer, found snapshot_manifest");
}

}  // namespace
