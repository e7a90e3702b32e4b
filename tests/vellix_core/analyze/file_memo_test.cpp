#include "vellix_core/analyze/file_memo.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "base/hash.hpp"
#include "base/os/access_log.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/warnings_capture.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/features.hpp"

namespace vellix::analyze {
namespace {

namespace fs = std::filesystem;

const std::string kMemoFixture = std::string(VELLIX_FIXTURES_DIR) + "/pipeline/netws";

std::string read(const std::string& path) { return os::read_file(path, 1 << 24).value(); }

void append(const std::string& path, std::string_view text) {
  ASSERT_TRUE(os::write_atomic(path, read(path) + std::string(text)).ok());
}

// Code files of other languages beside the Rust ones: their adapter results are memoised too.
// `tools/dup.py` defines one name twice (an id collision), `tools/broken.go` is not UTF-8.
void add_code_files(const std::string& root) {
  ASSERT_TRUE(os::create_dirs(root + "/tools/py").ok());
  ASSERT_TRUE(os::write_atomic(root + "/tools/py/app.py",
                               "import os\nfrom json import dumps\n\nclass App:\n    def run(self):\n"
                               "        return dumps({})\n\ndef main():\n    App().run()\n")
                  .ok());
  ASSERT_TRUE(os::write_atomic(root + "/tools/dup.py", "def twice():\n    pass\n\ndef twice():\n    pass\n").ok());
  ASSERT_TRUE(os::write_atomic(root + "/tools/broken.go", "package main\n\xff\xfe\n").ok());
  ASSERT_TRUE(os::write_atomic(root + "/tools/web.ts", "export function serve(port: number) {}\n").ok());
}

// Everything an analysis gives that a rebuild shows or stores.
void expect_same_analysis(const WorkspaceAnalysis& got, const WorkspaceAnalysis& want) {
  EXPECT_EQ(testing::dump(got.entities, got.relations), testing::dump(want.entities, want.relations));
  EXPECT_TRUE(got.entities == want.entities);
  EXPECT_TRUE(got.relations == want.relations);
  EXPECT_EQ(got.rust_parse.files_partly_analysed, want.rust_parse.files_partly_analysed);
  EXPECT_EQ(got.rust_parse.items_left_out, want.rust_parse.items_left_out);
  EXPECT_EQ(got.rust_parse.not_parsed, want.rust_parse.not_parsed);
  EXPECT_TRUE(got.id_collisions == want.id_collisions);
  EXPECT_EQ(got.names_not_utf8, want.names_not_utf8);
  EXPECT_TRUE(got.packages == want.packages);
}

// An analysis with the standard-error lines it gave (the adapters' warnings among them).
std::pair<WorkspaceAnalysis, std::vector<std::string>> analyse_with_lines(const std::string& root,
                                                                          file_memo::FileMemo& memo) {
  warnings::StandardErrorCapture capture;
  WorkspaceAnalysis analysis = analyze_workspace(root, memo);
  return {std::move(analysis), capture.finish().lines};
}

// A memo made by one analysis, then a change, then an analysis with that memo: it must give what
// an analysis without any memo gives, whatever the change touched.
TEST(FileMemo, AnalysisWithTheMemoOfAnEarlierOneIsTheFreshAnalysis) {
  struct Case {
    const char* name;
    void (*change)(const std::string& root);
    bool files_kept = true;
  };
  const Case cases[] = {
      {"no change", [](const std::string&) {}},
      {"touch",
       [](const std::string& root) {
         const std::string lib = root + "/crates/net-core/src/lib.rs";
         fs::last_write_time(lib, fs::last_write_time(lib) + std::chrono::seconds(5));
       }},
      {"edit", [](const std::string& root) { append(root + "/tools/store/src/lib.rs", "pub fn added() {}\n"); }},
      {"edit that calls across files",
       [](const std::string& root) {
         append(root + "/src/main.rs", "fn extra() { store::added(); }\n");
         append(root + "/tools/store/src/lib.rs", "pub fn added() {}\n");
       }},
      {"edit that reads the environment",
       [](const std::string& root) {
         append(root + "/tools/store/src/lib.rs",
                "pub fn port() -> String { std::env::var(\"STORE_PORT\").unwrap() }\n");
         append(root + "/src/main.rs", "fn home() { let _ = std::env::var(\"HOME\"); }\n");
       }},
      {"added file",
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/tools/store/src/more.rs", "pub fn more() {}\n").ok());
         append(root + "/tools/store/src/lib.rs", "pub mod more;\n");
       }},
      {"deleted file", [](const std::string& root) { ASSERT_TRUE(os::remove_file(root + "/stray.rs").ok()); }},
      {"same text at another path",
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/tools/store/src/copy.rs", read(root + "/tools/store/src/lib.rs")).ok());
       }},
      {"Cargo.toml declares a dependency",
       [](const std::string& root) {
         append(root + "/tools/store/Cargo.toml", "\n[dependencies]\nserde = \"1\"\n");
         append(root + "/tools/store/src/lib.rs", "pub fn uses() { serde::to_string(); }\n");
       }},
      {"package renamed",
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/tools/store/Cargo.toml", "[package]\nname = \"depot\"\n").ok());
       },
       false},
      {"package gains a declared target",
       [](const std::string& root) {
         append(root + "/crates/net-core/Cargo.toml", "\n[lib]\npath = \"src/broken.rs\"\n");
       }},
      {"included proto file changed",
       [](const std::string& root) { append(root + "/proto/helloworld.proto", "message Added {\n}\n"); }},
      {"vellix.toml change",
       [](const std::string& root) { ASSERT_TRUE(os::write_atomic(root + "/vellix.toml", "[indexing]\n").ok()); }},
      {"Python edit", [](const std::string& root) { append(root + "/tools/py/app.py", "\ndef added():\n    pass\n"); }},
      {"Python file moved",
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/tools/moved.py", read(root + "/tools/py/app.py")).ok());
         ASSERT_TRUE(os::remove_file(root + "/tools/py/app.py").ok());
       }},
      {"Python file renamed to another language",
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/tools/dup.js", read(root + "/tools/dup.py")).ok());
         ASSERT_TRUE(os::remove_file(root + "/tools/dup.py").ok());
       }},
      {"code file becomes unreadable",
       [](const std::string& root) { ASSERT_TRUE(os::write_atomic(root + "/tools/web.ts", "export \xff\n").ok()); }},
      {"unreadable code file mended",
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/tools/broken.go", "package main\n").ok());
       }},
      {"Rust file no longer UTF-8",
       [](const std::string& root) { append(root + "/tools/store/src/lib.rs", "// \xff\xfe\n"); }},
      {"Rust file turned into a link",
       [](const std::string& root) {
         const std::string lib = root + "/tools/store/src/lib.rs";
         ASSERT_TRUE(os::write_atomic(root + "/elsewhere.txt", read(lib) + "pub fn linked() {}\n").ok());
         ASSERT_TRUE(os::remove_file(lib).ok());
         fs::create_symlink(root + "/elsewhere.txt", lib);
       }},
      {"Rust file turned into a FIFO",
       [](const std::string& root) {
         const std::string lib = root + "/tools/store/src/lib.rs";
         ASSERT_TRUE(os::remove_file(lib).ok());
         ASSERT_EQ(::mkfifo(lib.c_str(), 0600), 0);
       }},
      {"Rust file gains a feature tag, a schema field and an environment read",
       [](const std::string& root) {
         append(root + "/tools/store/src/lib.rs",
                "// @feature(net::store)\npub const Q: &str = \"ALTER LABEL P ADD COMPUTED FIELD 'f' AS n.a\";\n"
                "pub fn k() -> Option<&'static str> { option_env!(\"STORE_KEY\") }\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vellix::testing::TempDir dir;
    const std::string root = os::canonicalize(dir.path()).value_or(dir.path()) + "/ws";
    fs::copy(kMemoFixture, root, fs::copy_options::recursive);
    add_code_files(root);

    file_memo::FileMemo first("program one");
    const WorkspaceAnalysis made = analyze_workspace(root, first);
    expect_same_analysis(made, analyze_workspace(root));
    const std::string stored = first.render();

    c.change(root);
    file_memo::FileMemo second("program one", stored);
    const auto [memoised, memoised_lines] = analyse_with_lines(root, second);
    file_memo::FileMemo none;
    const auto [fresh, fresh_lines] = analyse_with_lines(root, none);
    expect_same_analysis(memoised, fresh);
    EXPECT_EQ(memoised_lines, fresh_lines);
    // The unchanged Rust files came from the memo (all of them change their context with a crate
    // name); beside them are at most the three code files of other languages.
    EXPECT_EQ(second.reused() > 3, c.files_kept);
    // The next memo holds this run's results: taken again as they are, it gives the same.
    const std::string restored = second.render();
    file_memo::FileMemo third("program one", restored);
    expect_same_analysis(analyze_workspace(root, third), memoised);
    EXPECT_TRUE(third.unchanged());
  }
}

// Each readable code file is one entry, taken again while its path and bytes stay; a file that
// cannot be read is none.
TEST(FileMemo, CodeFilesAreTakenFromTheMemo) {
  vellix::testing::TempDir dir;
  const std::string root = os::canonicalize(dir.path()).value_or(dir.path()) + "/ws";
  ASSERT_TRUE(os::create_dirs(root).ok());
  add_code_files(root);
  file_memo::FileMemo first("program one");
  (void)analyze_workspace(root, first);
  EXPECT_EQ(first.kept_count(), 3u);
  const std::string stored = first.render();
  append(root + "/tools/dup.py", "# edited\n");
  file_memo::FileMemo second("program one", stored);
  (void)analyze_workspace(root, second);
  EXPECT_EQ(second.kept_count(), 3u);
  EXPECT_EQ(second.reused(), 2u);
}

// A memo of another program, or one whose bytes were damaged anywhere, gives no result that
// differs from computing it: its entries are not found, or are found whole.
TEST(FileMemo, ForeignOrDamagedMemoIsNotUsed) {
  vellix::testing::TempDir dir;
  const std::string root = os::canonicalize(dir.path()).value_or(dir.path()) + "/ws";
  fs::copy(kMemoFixture, root, fs::copy_options::recursive);
  add_code_files(root);
  const WorkspaceAnalysis fresh = analyze_workspace(root);
  file_memo::FileMemo first("program one");
  (void)analyze_workspace(root, first);
  const std::string stored = first.render();

  file_memo::FileMemo foreign("program two", stored);
  expect_same_analysis(analyze_workspace(root, foreign), fresh);
  EXPECT_EQ(foreign.reused(), 0u);

  // Every byte flipped in turn (a stride keeps the run short), and every cut.
  for (std::size_t at = 0; at < stored.size(); at += 7) {
    std::string damaged = stored;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x04);
    file_memo::FileMemo memo("program one", damaged);
    SCOPED_TRACE("flip at " + std::to_string(at));
    expect_same_analysis(analyze_workspace(root, memo), fresh);
    EXPECT_LT(memo.reused(), first.kept_count());
  }
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, stored.size() / 2, stored.size() - 1}) {
    file_memo::FileMemo memo("program one", std::string_view(stored).substr(0, cut));
    SCOPED_TRACE("cut at " + std::to_string(cut));
    expect_same_analysis(analyze_workspace(root, memo), fresh);
    EXPECT_EQ(memo.reused(), 0u);
  }
}

// A checklist of two features, and files outside the Rust members that the tag scan reads, each
// tagged with one of them: a change to a tag changes the analysis.
void add_tagged_files(const std::string& root) {
  ASSERT_TRUE(os::create_dirs(root + "/notes").ok());
  ASSERT_TRUE(os::create_dirs(root + "/design/storage/checklist").ok());
  ASSERT_TRUE(os::write_atomic(root + "/design/storage/checklist/phase-2-storage.md",
                               "# Storage plan\n<!-- vellix_checklist: features -->\n## Storage engine\n"
                               "### WAL writer\n- [ ] flush\n### Compaction\n- [ ] merge runs\n")
                  .ok());
  ASSERT_TRUE(
      os::write_atomic(root + "/tools/tagged.py", "# @feature(phase-2::wal-writer)\ndef tagged():\n    pass\n").ok());
  ASSERT_TRUE(os::write_atomic(root + "/notes/plan.md", "# Plan\n\n<!-- @feature(phase-2::compaction) -->\n").ok());
}

// Puts the modification time of every file below `root` an hour back, so that reads of them are
// settled and their results may be found by status.
void age_files(const std::string& root) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    if (e.symlink_status().type() == fs::file_type::regular) fs::last_write_time(e.path(), old);
}

// Rewrites `path` in place with `text` (of the same length as before, in the cases below) and
// gives it back the modification time it had: only the status-change time tells of the write.
void rewrite_keeping_mtime(const std::string& path, std::string_view text) {
  const auto mtime = fs::last_write_time(path);
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
  fs::last_write_time(path, mtime);
}

// With files old enough for their reads to be settled, the tag scan takes an unchanged file's
// result by its status without reading it; whatever changed, the analysis with the memo is the
// fresh one, and the reads it stands for are in the access log, so that the next rebuild sees a
// change made after it.
TEST(FileMemo, TagScanByStatusSeesEveryChange) {
  struct Case {
    const char* name;
    void (*change)(const std::string& root);
    bool changes_analysis = true;
  };
  const Case cases[] = {
      {"no change", [](const std::string&) {}, false},
      {"touch only",
       [](const std::string& root) {
         const std::string py = root + "/tools/tagged.py";
         fs::last_write_time(py, fs::last_write_time(py) + std::chrono::seconds(30));
       },
       false},
      {"same-size edit, modification time kept",
       [](const std::string& root) {
         rewrite_keeping_mtime(root + "/tools/tagged.py", "# @feature(phase-2::compaction)\ndef tagged():\n    pass\n");
       }},
      {"same-size edit in the second of the first read",
       [](const std::string& root) {
         rewrite_keeping_mtime(root + "/tools/fresh.py", "# @feature(phase-2::compaction)\n");
       }},
      {"replaced by a new file of the same size and time",
       [](const std::string& root) {
         const std::string md = root + "/notes/plan.md";
         const auto mtime = fs::last_write_time(md);
         ASSERT_TRUE(os::write_atomic(md, "# Plan\n\n<!-- @feature(phase-2::wal-writer) -->\n").ok());
         fs::last_write_time(md, mtime);
       }},
      {"deleted", [](const std::string& root) { ASSERT_TRUE(os::remove_file(root + "/tools/tagged.py").ok()); }},
      {"added",
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/tools/more.py", "# @feature(phase-2::compaction)\n").ok());
         age_files(root);
       }},
      {"renamed", [](const std::string& root) { fs::rename(root + "/tools/tagged.py", root + "/tools/renamed.py"); }},
      {"turned into a link",
       [](const std::string& root) {
         const std::string py = root + "/tools/tagged.py";
         fs::rename(py, root + "/elsewhere.txt");
         fs::create_symlink(root + "/elsewhere.txt", py);
       }},
      {"turned into a FIFO",
       [](const std::string& root) {
         const std::string py = root + "/tools/tagged.py";
         ASSERT_TRUE(os::remove_file(py).ok());
         ASSERT_EQ(::mkfifo(py.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vellix::testing::TempDir dir;
    const std::string root = os::canonicalize(dir.path()).value_or(dir.path()) + "/ws";
    fs::copy(kMemoFixture, root, fs::copy_options::recursive);
    add_code_files(root);
    add_tagged_files(root);
    age_files(root);
    // Written now and read at once: its read is not settled, so its result is never found by
    // status, however its status looks later.
    ASSERT_TRUE(os::write_atomic(root + "/tools/fresh.py", "# @feature(phase-2::wal-writer)\n").ok());

    file_memo::FileMemo first("program one");
    const WorkspaceAnalysis before = analyze_workspace(root, first);
    const std::string stored = first.render();

    c.change(root);
    file_memo::FileMemo second("program one", stored);
    os::access_log::Log log;
    WorkspaceAnalysis memoised;
    {
      os::access_log::Recording recording;
      memoised = analyze_workspace(root, second);
      log = recording.finish();
    }
    const WorkspaceAnalysis fresh = analyze_workspace(root);
    expect_same_analysis(memoised, fresh);
    EXPECT_EQ(testing::dump(before.entities, before.relations) != testing::dump(fresh.entities, fresh.relations),
              c.changes_analysis);
    EXPECT_TRUE(os::access_log::unchanged(log));
    if (std::string_view(c.name) == "no change") {
      EXPECT_TRUE(second.unchanged());
    }

    // A same-size edit after the run that keeps the modification time is still a change to
    // what the run saw.
    rewrite_keeping_mtime(root + "/notes/plan.md", "# Plan\n\n<!-- @feature(phase-2::xxxxxxxxxx) -->\n");
    EXPECT_FALSE(os::access_log::unchanged(log));
  }
}

// Only a settled read gives a result found by status: a file modified in the two seconds before
// its read may change again in the same clock tick without its status showing it, so such a read
// is kept under no key, and an entry claiming one is refused.
TEST(FileMemo, OnlySettledReadsAreFoundByStatus) {
  vellix::testing::TempDir dir;
  const std::string path = os::canonicalize(dir.path()).value_or(dir.path()) + "/a.py";
  ASSERT_TRUE(os::write_atomic(path, "# text\n").ok());
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto read = os::read_file_known(path, 1 << 20);
  ASSERT_TRUE(read.ok());
  const std::int64_t mtime = read->info.mtime_seconds;
  struct Case {
    std::int64_t read_at;
    bool settled;
  };
  const Case cases[] = {{mtime, false}, {mtime + 1, false}, {mtime + 2, false}, {mtime + 3, true}, {mtime - 60, false}};
  file_memo::FileMemo none;
  EXPECT_FALSE(file_memo::status_key_of_read(none, "work", path, false, *read).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_at - mtime);
    os::KnownRead at = *read;
    at.read_at = c.read_at;
    file_memo::FileMemo memo("program one");
    EXPECT_EQ(file_memo::status_key_of_read(memo, "work", path, false, at).has_value(), c.settled);
    // The same result stored under the key of the file's status, claiming this read.
    os::KnownRead settled = *read;
    settled.read_at = mtime + 3;
    memo.keep(*file_memo::status_key_of_read(memo, "work", path, false, settled),
              file_memo::encode_status_result(at, "result"));
    const std::string stored = memo.render();
    file_memo::FileMemo later("program one", stored);
    const file_memo::StatusEntry found = file_memo::find_by_status(later, "work", path, false);
    EXPECT_EQ(found.earlier.has_value(), c.settled);
    if (c.settled) {
      EXPECT_EQ(found.result, "result");
    }
    EXPECT_FALSE(file_memo::find_by_status(later, "other work", path, false).earlier.has_value());
  }
}

// A memo whose status entries were damaged gives the fresh analysis: a damaged entry is no entry.
TEST(FileMemo, DamagedStatusEntriesAreNotUsed) {
  vellix::testing::TempDir dir;
  const std::string root = os::canonicalize(dir.path()).value_or(dir.path()) + "/ws";
  ASSERT_TRUE(os::create_dirs(root + "/tools").ok());
  add_tagged_files(root);
  age_files(root);
  const WorkspaceAnalysis fresh = analyze_workspace(root);
  file_memo::FileMemo first("program one");
  (void)analyze_workspace(root, first);
  ASSERT_GT(first.kept_count(), 0u);
  const std::string stored = first.render();
  for (std::size_t at = 0; at < stored.size(); ++at) {
    std::string damaged = stored;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    file_memo::FileMemo memo("program one", damaged);
    SCOPED_TRACE("flip at " + std::to_string(at));
    expect_same_analysis(analyze_workspace(root, memo), fresh);
  }
}

// A stored tag scan reads back as it was; bytes that are not a whole one are refused.
TEST(FileMemo, TagOccurrencesReadBackAsTheyWere) {
  const std::vector<features::FeatureTagOccurrence> lists[] = {
      {},
      {{"net::alpha", "tools/a.py", 1, true}},
      {{"net::alpha", "notes/plan.md", 3, false}, {"x::y", "notes/plan.md", 900, false}},
  };
  for (const auto& list : lists) {
    const std::string bytes = features::encode_tag_occurrences(list);
    std::vector<features::FeatureTagOccurrence> back;
    ASSERT_TRUE(features::decode_tag_occurrences(bytes, back));
    EXPECT_EQ(back, list);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(features::decode_tag_occurrences(std::string_view(bytes).substr(0, cut), back)) << cut;
    EXPECT_FALSE(features::decode_tag_occurrences(bytes + "x", back));
  }
}

// A stored parse reads back as the parse it was, for the shapes a file can give: items with
// signatures and fields, calls left to settle, syntax errors, a statement fragment.
TEST(FileMemo, RustParseReadsBackAsItWas) {
  const syntax::CrateSet crates{"app"};
  const char* texts[] = {
      "",
      "pub struct S { pub a: u32 }\nimpl S { pub fn new() -> Self { helper(); Self { a: 1 } } }\nfn helper() {}\n",
      "/// Doc.\n#[test]\nfn t() { crate::x::y(); Self::z(); }\nmod inner { pub fn f() {} }\n",
      "pub fn broken( {\n",
      "let x = 1;\nx + 1\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const syntax::RustFileInput input{"/ws/src/lib.rs", "/ws", "app", "/ws", &crates, nullptr};
    const syntax::ExtractedRustFile parsed = syntax::extract_rust_text(input, text);
    const std::string bytes = file_memo::encode_rust_file(parsed);
    std::optional<syntax::ExtractedRustFile> back = file_memo::decode_rust_file(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(file_memo::encode_rust_file(*back), bytes);
    EXPECT_TRUE(back->analysis.entities == parsed.analysis.entities);
    EXPECT_TRUE(back->analysis.relations == parsed.analysis.relations);
    EXPECT_EQ(back->analysis.report.reason, parsed.analysis.report.reason);
    EXPECT_EQ(back->pending_calls.size(), parsed.pending_calls.size());
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(file_memo::decode_rust_file(std::string_view(bytes).substr(0, cut)).has_value()) << cut;
  }
}

// A key is the SHA-256 of the program, the tag and each part after its length, whether a part is
// gathered with the others or hashed where it lies (a text past the threshold, first or between
// short parts).
TEST(FileMemo, KeyIsTheDigestOfTheLengthPrefixedParts) {
  const std::size_t big = file_memo::KeyBuilder::kHashedInPlace;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"text"},
      {std::string(big - 1, 'a')},
      {std::string(big, 'b')},
      {std::string(3 * big + 5, 'c'), "after"},
      {"before", std::string(big, 'd'), "between", std::string(2 * big, 'e'), ""},
      {std::string(big, 'f'), std::string(big + 1, 'g')},
  };
  const auto length = [](std::uint64_t n) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out;
  };
  for (const std::vector<std::string>& parts : cases) {
    std::string input = length(7) + "program" + length(3) + "tag";
    file_memo::KeyBuilder builder("program", "tag");
    for (const std::string& p : parts) {
      builder.part(p);
      input += length(p.size()) + p;
    }
    builder.part(std::uint64_t{42});
    input += length(42);
    SCOPED_TRACE(parts.size());
    EXPECT_EQ(builder.finish(), hash::sha256(input));
  }
}

// A flip of a low or a high bit of any byte of a stored memo (its header, the entry's key, its
// length, its result's words or tail bytes, its checksum) leaves the entry not found.
TEST(FileMemo, DamagedEntryIsNotFound) {
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{32}, std::size_t{33}, std::size_t{100}}) {
    std::string result;
    for (std::size_t i = 0; i < size; ++i) result.push_back(static_cast<char>(i * 37 + 11));
    const file_memo::Key key = file_memo::KeyBuilder("program", "work").part(result).finish();
    file_memo::FileMemo first("program");
    first.keep(key, result);
    const std::string stored = first.render();
    ASSERT_EQ(file_memo::FileMemo("program", stored).find(key), std::optional<std::string_view>(result));
    for (std::size_t at = 0; at < stored.size(); ++at) {
      for (char bit : {'\x01', '\x80'}) {
        std::string damaged = stored;
        damaged[at] = static_cast<char>(damaged[at] ^ bit);
        EXPECT_FALSE(file_memo::FileMemo("program", damaged).find(key).has_value())
            << "size " << size << ", byte " << at;
      }
    }
  }
}

}  // namespace
}  // namespace vellix::analyze
