// Crash consistency of the workspace store through the built program: SIGKILL in each phase of a
// rebuild, two rebuilds racing for one workspace, writers racing on one registry, and rebuilds
// that run out of space or meet a read-only snapshot store. After every fault the previous state
// must stay whole and readable.
//
// The race counts are small by default; VELLIX_CRASH_RUNS sets the number of races, and of kills at
// random moments on top of the phases, for a long manual run, and VELLIX_CRASH_WORKSPACE names
// another workspace (a scratch copy of a large tree) to kill rebuilds of instead of the fixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hash.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/snapshots.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace crash_test {

namespace fs = std::filesystem;
namespace os = vellix::os;
namespace vxb = vellix::vxb;
namespace w = vellix::platform::writer;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

int env_count(const char* name, int fallback) {
  const std::optional<std::string> value = os::get_env(name);
  if (!value || value->empty()) return fallback;
  try {
    return std::max(1, std::stoi(*value));
  } catch (...) {
    return fallback;
  }
}

int crash_runs(int fallback) { return env_count("VELLIX_CRASH_RUNS", fallback); }

// Kills at random moments on top of the phases: none unless VELLIX_CRASH_RUNS asks for them.
int random_kills() { return os::get_env("VELLIX_CRASH_RUNS").value_or("").empty() ? 0 : crash_runs(0); }

// A program started in the background, its output in files, waited for or killed by the test.
class Child {
 public:
  // file_size: RLIMIT_FSIZE of the child (0: unchanged); SIGXFSZ is then ignored, so that its
  // writes fail with EFBIG.
  Child(std::vector<std::string> argv, const std::string& cwd, rlim_t file_size = 0) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (io_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (io_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The child inherits the limit and the ignored signal at spawn; the test's own are restored.
    rlimit saved{};
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    if (file_size > 0) {
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit limited = saved;
      limited.rlim_cur = file_size;
      setrlimit(RLIMIT_FSIZE, &limited);
      sigaction(SIGXFSZ, &ignore, &old);
    }
    const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    if (file_size > 0) {
      setrlimit(RLIMIT_FSIZE, &saved);
      sigaction(SIGXFSZ, &old, nullptr);
    }
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
    if (rc != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // True when the child has ended (its status is kept).
  bool ended() {
    if (status_) return true;
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    return true;
  }
  // True when the child ended by itself before the kill.
  bool kill_now() {
    if (pid_ <= 0) return false;
    if (ended()) return true;
    kill(pid_, SIGKILL);
    wait();
    return false;
  }
  int wait() {
    if (!status_ && pid_ > 0) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
    }
    return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }
  std::string err() const { return os::read_file(io_ / "err", std::size_t{1} << 28).value_or(""); }

 private:
  TempDir io_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::vector<std::string> vellix_argv(std::vector<std::string> words) {
  words.insert(words.begin(), VELLIX_BIN_PATH);
  return words;
}

// The active snapshot's id, or "" when the pointer is missing or does not decode.
std::string active_id(const std::string& root) {
  auto pointer = w::read_current_pointer(root);
  if (!pointer.ok() || !pointer.value()) return "";
  return pointer.value()->snapshot_id;
}

// The active snapshot is whole: the pointer decodes and names a directory whose manifest decodes,
// names it, and records every artifact of a full rebuild with the digest of the file as it is;
// the directory holds nothing else; every artifact decodes in process. Returns the id.
std::string expect_complete_active(const std::string& root) {
  const std::string id = active_id(root);
  EXPECT_FALSE(id.empty()) << "no readable pointer in " << root;
  if (id.empty()) return "";
  const std::string dir = w::snapshot_dir(root, id);
  auto manifest = vxb::read_snapshot_manifest_artifact(dir + "/manifest.vx");
  EXPECT_TRUE(manifest.ok()) << id << ": " << (manifest.ok() ? "" : manifest.error().message);
  if (!manifest.ok()) return id;
  EXPECT_EQ(manifest->snapshot_id, id);
  std::set<std::string> names, files{"manifest.vx"};
  for (const auto& [name, entry] : manifest->artifacts) {
    names.insert(name);
    files.insert(entry.path);
    auto digest = w::hash_artifact(dir + "/" + entry.path);
    EXPECT_TRUE(digest.ok() && digest.value() == entry.sha256) << id << ": " << name << " differs from the manifest";
  }
  EXPECT_EQ(names, (std::set<std::string>{"cache", "doc_tree", "feature_catalog", "graph", "incremental_manifest",
                                          "quality_dashboard", "search"}))
      << id;
  std::set<std::string> present;
  for (const auto& e : fs::directory_iterator(dir)) present.insert(e.path().filename().string());
  EXPECT_EQ(present, files) << id << ": a committed snapshot holds only its manifest and artifacts";

  auto graph = vellix::graph::EntityGraph::load_from_artifact(dir + "/graph.vx");
  EXPECT_TRUE(graph.ok()) << id;
  if (graph.ok()) {
    EXPECT_GT(graph->stats().total_nodes, 0u) << id;
  }
  EXPECT_TRUE(vxb::read_feature_catalog_artifact(dir + "/feature-catalog.vx").ok()) << id;
  EXPECT_TRUE(vxb::read_doc_tree_document_artifact(dir + "/doc_tree.vx").ok()) << id;
  EXPECT_TRUE(vxb::read_doc_tree_cache_manifest_artifact(dir + "/doc_tree-cache.vx").ok()) << id;
  EXPECT_TRUE(vxb::read_incremental_manifest_artifact(dir + "/incremental-manifest.vx").ok()) << id;
  EXPECT_TRUE(
      vxb::read_json_value_artifact_file(dir + "/quality-dashboard.vx", vxb::ArtifactKind::QualityDashboard, 4).ok())
      << id;
  auto index = vellix::search::load_search_artifact(dir + "/search.vx");
  EXPECT_TRUE(index.ok()) << id;
  if (index.ok()) {
    EXPECT_GT(index->num_docs(), 0u) << id;
  }
  return id;
}

// The read commands answer from the active snapshot. `inspect` reads nothing but the file it is
// given, so its answer is a function of the file's bytes: a file whose bytes were inspected
// before (the digests in `inspected`, kept across calls) is not inspected again.
void expect_commands_answer(const std::string& root, std::set<std::string>& inspected) {
  const std::string dir = w::snapshot_dir(root, active_id(root));
  std::vector<std::vector<std::string>> commands = {{"stats"}, {"search", "main"}};
  for (const char* file : {"graph.vx", "feature-catalog.vx", "search.vx", "doc_tree.vx", "doc_tree-cache.vx",
                           "incremental-manifest.vx", "quality-dashboard.vx", "manifest.vx"}) {
    const std::string path = dir + "/" + file;
    auto bytes = os::read_file(path, std::size_t{1} << 30);
    if (bytes.ok() && !inspected.insert(vellix::hash::sha256_hex(bytes.value())).second) continue;
    commands.push_back({"inspect", path});
  }
  for (const auto& words : commands) {
    const ProgramRun r = vellix::testing::run_vellix(words, root);
    EXPECT_EQ(r.status, 0) << words[0] << (words.size() > 1 ? " " + words[1] : "") << ": " << r.err;
  }
}

// Directories under .vellix/snapshots that are neither committed snapshots nor sessions/.
std::vector<std::string> staged_dirs(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(w::snapshots_dir(root))) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name != "sessions" && !fs::exists(e.path() / "manifest.vx")) out.push_back(name);
  }
  return out;
}

std::string lock_text(const std::string& root, const std::string& content) {
  return "Error: failed to acquire workspace writer lock: another writer holds the workspace lock: lock file at " +
         w::writer_lock_path(root) + " already exists (" + content +
         "). If a previous writer crashed, delete the file manually.\n";
}

// A template workspace with one good snapshot, copied afresh for every fault.
class CrashE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    template_ = os::canonicalize(dir_.path()).value_or(dir_.path()) + "/template";
    const std::optional<std::string> other = os::get_env("VELLIX_CRASH_WORKSPACE");
    fs::copy(other && !other->empty() ? *other : std::string(VELLIX_FIXTURES_DIR) + "/rebuild/basic", template_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const ProgramRun first = vellix::testing::run_vellix({"rebuild"}, template_);
    ASSERT_EQ(first.status, 0) << first.err;
    previous_ = active_id(template_);
    ASSERT_FALSE(previous_.empty());
  }
  // A fresh copy of the template, at the same depth so that its paths are as long.
  std::string fresh_copy() {
    const std::string root = os::canonicalize(dir_.path()).value_or(dir_.path()) + "/ws" + std::to_string(copies_++);
    fs::copy(template_, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return root;
  }
  void remove_copy(const std::string& root) { (void)os::remove_tree(root); }

  TempDir dir_;
  std::string template_;
  std::string previous_;
  int copies_ = 0;
};

// The processes among `pids` that /proc/locks shows waiting for a lock.
std::set<pid_t> waiting_for_a_lock(const std::vector<pid_t>& pids) {
  std::set<pid_t> out;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "N: -> FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF" is a waiter.
    std::istringstream words(line);
    std::string number, arrow, kind, advisory, mode;
    pid_t pid = 0;
    if (!(words >> number >> arrow >> kind >> advisory >> mode >> pid) || arrow != "->") continue;
    if (std::find(pids.begin(), pids.end(), pid) != pids.end()) out.insert(pid);
  }
  return out;
}

// Where a rebuild is killed: right after its start; once it holds the writer lock; once its
// staging directory exists (the graph being written); once the search artifact is staged (the
// later artifacts being written); once the staged manifest is written but the pointer not yet
// switched; once the pointer names the new snapshot (the prune, the trend record and the lock's
// removal still to come); or not at all, after it finished. Until the pointer's phase the test
// holds the advisory lock that the pointer's write takes on the snapshots directory, so a kill in
// those phases always lands before the switch.
enum class Phase { Start, Locked, Staged, SearchStaged, ManifestStaged, Switched, Finished, RandomMoment };

struct KillPoint {
  std::string name;
  Phase phase;
  double delay = 0;  // seconds, for a random moment
};

// A staging directory of `root` other than the snapshot `previous`, or "".
std::string staging_dir_other_than(const std::string& root, const std::string& previous) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(w::snapshots_dir(root), ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name != "sessions" && name != previous) return e.path().string();
  }
  return "";
}

// An advisory lock on a directory (the one os::FileLock takes), held while alive. Its descriptor is
// closed on exec:
// a rebuild that inherited it would share the lock and then wait on itself.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << dir;
    if (fd_ >= 0) {
      EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
  }
  ~DirectoryLock() { release(); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Each kill leaves the old snapshot or the new one active, whole; a left lock names the killed
// writer and is removed by hand, after which the next rebuild succeeds and its commit clears
// what the killed one staged. Every phase's kill is made first, each in its own copy, and the
// copies checked after, so that the next rebuild of a copy seldom falls in the second of the
// killed one's snapshot id (it would then take the next sequenced id of that second).
TEST_F(CrashE2e, KillDuringRebuildLeavesAWholeSnapshot) {
  std::vector<KillPoint> points = {
      {"at the start", Phase::Start},
      {"holding the writer lock", Phase::Locked},
      {"writing the graph", Phase::Staged},
      {"writing the artifacts after search", Phase::SearchStaged},
      {"between the staged manifest and the pointer", Phase::ManifestStaged},
      {"after the pointer's switch", Phase::Switched},
      {"after it finished", Phase::Finished},
  };
  if (const int extra = random_kills(); extra > 0) {
    // The rebuild's own duration on a copy: one run, the range of the random moments.
    const std::string root = fresh_copy();
    const auto start = std::chrono::steady_clock::now();
    Child child(vellix_argv({"rebuild"}), root);
    ASSERT_EQ(child.wait(), 0) << child.err();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    remove_copy(root);
    std::mt19937_64 rng(std::random_device{}());
    std::uniform_real_distribution<double> delay(0.0, seconds);
    for (int i = 0; i < extra; ++i) points.push_back({"at a random moment", Phase::RandomMoment, delay(rng)});
  }

  struct Killed {
    std::string root;
    pid_t pid = 0;
    bool ended = false;
  };
  std::vector<Killed> killed;
  for (const KillPoint& point : points) {
    SCOPED_TRACE("kill " + point.name);
    Killed k{fresh_copy()};
    const std::string snapshots = w::snapshots_dir(k.root), lock = w::writer_lock_path(k.root);
    DirectoryLock gate(snapshots);
    if (point.phase == Phase::Finished || point.phase == Phase::RandomMoment) gate.release();
    Child child(vellix_argv({"rebuild"}), k.root);
    k.pid = child.pid();
    // Whether the phase is reached; polled every millisecond while the rebuild runs.
    const auto reached = [&]() -> bool {
      switch (point.phase) {
        case Phase::Start: return true;
        case Phase::Locked: return os::exists(lock);
        case Phase::Staged: return !staging_dir_other_than(k.root, previous_).empty();
        case Phase::SearchStaged:
        case Phase::ManifestStaged: {
          const std::string staging = staging_dir_other_than(k.root, previous_);
          return !staging.empty() &&
                 os::exists(staging + (point.phase == Phase::SearchStaged ? "/search.vx" : "/manifest.vx"));
        }
        case Phase::Switched: {
          if (active_id(k.root) != previous_) return true;
          const std::string staging = staging_dir_other_than(k.root, previous_);
          if (!staging.empty() && os::exists(staging + "/manifest.vx")) gate.release();
          return false;
        }
        case Phase::Finished:
        case Phase::RandomMoment: return false;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    const auto random_moment =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(point.delay));
    for (;;) {
      // Before the pointer's phase a rebuild that waits for the gate has written its manifest.
      const bool at_gate = point.phase < Phase::Switched && !waiting_for_a_lock({k.pid}).empty();
      if (reached()) break;
      ASSERT_FALSE(at_gate) << "the rebuild went on to the pointer's write before the phase: " << child.err();
      if (point.phase == Phase::RandomMoment && std::chrono::steady_clock::now() >= random_moment) break;
      if (child.ended()) {
        EXPECT_TRUE(point.phase == Phase::Finished || point.phase == Phase::RandomMoment)
            << "the rebuild ended before the phase: " << child.err();
        EXPECT_EQ(child.wait(), 0) << child.err();
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        std::string listing;
        for (const auto& e : fs::recursive_directory_iterator(snapshots)) listing += e.path().string() + "\n";
        FAIL() << "the phase is never reached: " << child.err() << listing;
      }
      usleep(1000);
    }
    k.ended = child.kill_now();
    gate.release();
    killed.push_back(std::move(k));
  }

  std::set<std::string> inspected;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const KillPoint& point = points[i];
    const auto& [root, pid, ended] = killed[i];
    SCOPED_TRACE("kill " + point.name);
    const std::string id = expect_complete_active(root);
    const bool kept_old = id == previous_;
    std::printf("[ crash    ] kill %s: %s snapshot%s\n", point.name.c_str(), kept_old ? "old" : "new",
                ended ? " (had finished)" : "");
    std::fflush(stdout);
    const std::string lock = w::writer_lock_path(root);
    if (point.phase >= Phase::Locked && point.phase <= Phase::ManifestStaged) {
      EXPECT_TRUE(kept_old) << "killed before the pointer's switch";
      EXPECT_TRUE(os::exists(lock)) << "killed while holding the lock";
    }
    if (point.phase >= Phase::Staged && point.phase <= Phase::ManifestStaged) {
      EXPECT_EQ(staged_dirs(root).size(), point.phase == Phase::ManifestStaged ? 0u : 1u) << "killed while staging";
    }
    if (point.phase == Phase::Switched || point.phase == Phase::Finished) {
      EXPECT_FALSE(kept_old) << "killed after the pointer's switch";
    }
    if (point.phase == Phase::Finished) {
      EXPECT_FALSE(os::exists(lock));
    }
    if (!kept_old) {
      auto manifest = vxb::read_snapshot_manifest_artifact(w::snapshot_dir(root, id) + "/manifest.vx");
      if (manifest.ok()) {
        EXPECT_EQ(manifest->parent_snapshot_id, previous_);
      }
    }
    expect_commands_answer(root, inspected);

    // Nothing but snapshots, the pointer (and its temporary sibling) and the lock at the top.
    for (const auto& e : fs::directory_iterator(w::snapshots_dir(root))) {
      const std::string name = e.path().filename().string();
      if (e.is_directory()) continue;
      EXPECT_TRUE(name == "current.vx" || name == "current.vx.tmp" || name == ".writer.lock") << name;
    }
    // Unfinished staging directories are not listed.
    auto listed = vellix::snapshots::list_snapshots(root);
    ASSERT_TRUE(listed.ok());
    const std::vector<std::string> staged = staged_dirs(root);
    for (const auto& entry : listed->snapshots) {
      EXPECT_EQ(std::count(staged.begin(), staged.end(), entry.snapshot_id), 0) << entry.snapshot_id;
    }

    if (os::exists(lock)) {
      const std::string content = os::read_file(lock, 4096).value_or("");
      EXPECT_TRUE(content.empty() || content.starts_with("{\"pid\":" + std::to_string(pid) + ",")) << content;
      // A record names the killed process, so the next rebuild takes the lock over; an empty
      // file (killed before the record was written) names nobody and is refused.
      if (content.empty()) {
        const ProgramRun refused = vellix::testing::run_vellix({"rebuild"}, root);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.err.ends_with(lock_text(root, ""))) << refused.err;
        EXPECT_EQ(active_id(root), id) << "a refused rebuild changes nothing";
        ASSERT_TRUE(os::remove_file(lock).ok());
      }
    }
    const bool stale_lock = os::exists(lock);
    const ProgramRun next = vellix::testing::run_vellix({"rebuild"}, root);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.find("Warning: took over the stale writer lock " + lock + " of process " + std::to_string(pid) +
                            "\n") != std::string::npos,
              stale_lock)
        << next.err;
    const std::string recovered = expect_complete_active(root);
    EXPECT_NE(recovered, id);
    EXPECT_FALSE(os::exists(lock));
    EXPECT_FALSE(os::exists(w::current_pointer_path(root) + ".tmp"));
    EXPECT_EQ(staged_dirs(root), std::vector<std::string>{}) << "the commit's prune clears dead staging";
    remove_copy(root);
  }
}

// Two rebuilds started together: one wins, the other is refused with the lock text at once and
// leaves no trace.
TEST_F(CrashE2e, RacingRebuildsOneWinsTheOtherChangesNothing) {
  const int races = crash_runs(5);
  int retries = 0;
  for (int race = 0; race < races; ++race) {
    SCOPED_TRACE("race " + std::to_string(race));
    const std::string root = fresh_copy();
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(w::snapshots_dir(root))) before.insert(e.path().filename().string());
    Child a(vellix_argv({"rebuild"}), root);
    Child b(vellix_argv({"rebuild"}), root);
    const int status_a = a.wait(), status_b = b.wait();
    // On a loaded machine one may finish before the other reaches the lock: then they did not
    // race, and the round is run again.
    if (status_a == 0 && status_b == 0 && retries++ < 10) {
      --race;
      remove_copy(root);
      continue;
    }
    ASSERT_TRUE((status_a == 0 && status_b == 1) || (status_a == 1 && status_b == 0))
        << status_a << " " << status_b << "\n"
        << a.err() << "\n"
        << b.err();
    const std::string loser = status_a == 1 ? a.err() : b.err();
    const std::string winner = status_a == 0 ? a.err() : b.err();
    const pid_t winner_pid = status_a == 0 ? a.pid() : b.pid();
    const std::string lines = "Analyzing workspace: " + root + "\nProfile: default\n";
    const std::string held = lines +
                             "Error: failed to acquire workspace writer lock: another writer holds the "
                             "workspace lock: lock file at " +
                             w::writer_lock_path(root) + " already exists (";
    const std::string tail = "). If a previous writer crashed, delete the file manually.\n";
    // The winner's record, or "()" when the loser read the lock between its creation and the
    // write of the record.
    EXPECT_TRUE(loser == held + tail ||
                (loser.starts_with(held + "{\"pid\":" + std::to_string(winner_pid) + ",\"created_at\":\"") &&
                 loser.ends_with("}" + tail)))
        << loser;
    EXPECT_FALSE(os::exists(w::writer_lock_path(root)));
    const std::string id = expect_complete_active(root);
    EXPECT_NE(id, previous_);
    EXPECT_NE(winner.find("Snapshot activated: " + id + "\n"), std::string::npos) << winner;
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(w::snapshots_dir(root))) after.insert(e.path().filename().string());
    before.insert(id);
    EXPECT_EQ(after, before) << "only the winner's snapshot is new";
    remove_copy(root);
  }
}

// Writers race on one registry: in each round the test holds the registry directory's lock while
// three adds and a dry run start, waits until each of them waits for that lock (or has ended),
// and lets them all go at once, so that every round is a race at the lock however the machine
// schedules the processes. No add is lost, ids are not shared, the file decodes, no dry run wrote
// anything and no temporary file is left.
TEST(CrashRegistryE2e, RacingRegistryEditsLoseNothing) {
  TempDir dir;
  const std::string root = os::canonicalize(dir.path()).value_or(dir.path());
  ASSERT_EQ(vellix::testing::run_vellix({"adr", "init"}, root).status, 0);
  const std::string registries = root + "/" + std::string(vellix::manage::registry_io::kRegistriesDir);
  constexpr int kRounds = 5, kWriters = 3;
  std::vector<std::string> failures;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> titles;
    for (int writer = 0; writer < kWriters; ++writer) {
      titles.push_back("w" + std::to_string(writer) + "-" + std::to_string(round));
    }
    titles.push_back("dry-" + std::to_string(round));
    std::vector<std::unique_ptr<Child>> children;
    std::vector<pid_t> pids;
    {
      DirectoryLock gate(registries);
      for (const std::string& title : titles) {
        std::vector<std::string> words = {"adr", "add", "--title", title};
        if (title.starts_with("dry-")) words.push_back("--dry-run");
        children.push_back(std::make_unique<Child>(vellix_argv(words), root));
        pids.push_back(children.back()->pid());
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        const std::set<pid_t> waiting = waiting_for_a_lock(pids);
        bool all = true;
        for (std::size_t i = 0; i < children.size(); ++i) {
          all = all && (waiting.contains(pids[i]) || children[i]->ended());
        }
        if (all || std::chrono::steady_clock::now() >= deadline) break;
        usleep(1000);
      }
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i]->wait() != 0) failures.push_back(titles[i] + ": " + children[i]->err());
    }
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  auto stored = vellix::manage::registry_io::read_managed_adr_registry(root);
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_TRUE(stored->has_value());
  std::set<std::string> titles, ids;
  for (const auto& record : (*stored)->adr) {
    titles.insert(record.title);
    ids.insert(record.id);
  }
  EXPECT_EQ(titles.size(), size_t{kRounds * kWriters});
  EXPECT_EQ(ids.size(), size_t{kRounds * kWriters});
  for (const std::string& title : titles) EXPECT_FALSE(title.starts_with("dry-")) << title;
  // No temporary file is left beside the registry.
  for (const auto& e : fs::directory_iterator(registries)) {
    EXPECT_TRUE(e.path().filename() == "adr.vx") << e.path();
  }
}

// A rebuild whose writes fail part-way (a file-size limit standing in for a full disk: the tests
// cannot count on mounting a small file system) stops at the graph with its line, exit 1, the
// previous snapshot still active and whole.
TEST_F(CrashE2e, WritesFailingPartWayKeepThePreviousSnapshot) {
  const std::string root = fresh_copy();
  const rlim_t graph_size = fs::file_size(w::snapshot_dir(root, previous_) + "/graph.vx");
  ASSERT_GT(graph_size, 200u);
  Child child(vellix_argv({"rebuild"}), root, graph_size / 2);
  EXPECT_EQ(child.wait(), 1);
  const std::string err = child.err();
  const size_t failed = err.find("\nError saving graph: ");
  ASSERT_NE(failed, std::string::npos) << err;
  // The line ends the rebuild: nothing that ran beside the write is said after it.
  EXPECT_EQ(err.find('\n', failed + 1), err.size() - 1) << err;
  EXPECT_EQ(err.find("Snapshot activated"), std::string::npos) << err;
  EXPECT_EQ(expect_complete_active(root), previous_);
  EXPECT_TRUE(os::exists(w::writer_lock_path(root))) << "a failed rebuild leaves its lock";
}

// Whether `unshare -Urm` can give a child its own mount namespace here.
bool can_unshare() {
  static const bool ok = [] {
    const vellix::testing::ProgramResult r =
        vellix::testing::run_program({"/usr/bin/unshare", "-Urm", "/bin/true"}, "", "", {.timeout_seconds = 20});
    return r.exit_code == 0;
  }();
  return ok;
}

// A snapshot store that is read-only (a read-only bind mount in the child's own mount namespace,
// since permission bits do not stop root): the rebuild fails at the lock with its line and the
// previous snapshot stays active and whole.
TEST_F(CrashE2e, ReadOnlySnapshotStoreKeepsThePreviousSnapshot) {
  const std::string root = fresh_copy();
  const std::string snapshots = w::snapshots_dir(root);
  vellix::testing::ProgramResult r;
  if (geteuid() != 0) {
    fs::permissions(snapshots, fs::perms::owner_read | fs::perms::owner_exec);
    r = vellix::testing::run_program({VELLIX_BIN_PATH, "rebuild"}, "", root, {.timeout_seconds = 60});
    fs::permissions(snapshots, fs::perms::owner_all);
  } else {
    if (!can_unshare()) GTEST_SKIP() << "no mount namespace for a read-only bind mount";
    r = vellix::testing::run_program(
        {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
         "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\" rebuild", "sh", snapshots,
         VELLIX_BIN_PATH},
        "", root, {.timeout_seconds = 60});
  }
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("\nError: failed to acquire workspace writer lock: i/o error: "), std::string::npos) << r.err;
  EXPECT_EQ(expect_complete_active(root), previous_);
  EXPECT_FALSE(os::exists(w::writer_lock_path(root)));
}

}  // namespace crash_test
