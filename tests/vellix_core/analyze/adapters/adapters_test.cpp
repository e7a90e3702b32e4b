#include "vellix_core/analyze/adapters/adapters.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/analyze/adapters/code_output.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::adapters {
namespace {

// Test-only adapters: each serves a list of extensions and reads its file the way the real
// code adapters do, so an unreadable file becomes a File entity and a diagnostic.
class ReadingAdapter : public Adapter {
 public:
  ReadingAdapter(std::string id, std::vector<std::string> extensions)
      : id_(std::move(id)), extensions_(std::move(extensions)) {}
  std::string_view id() const override { return id_; }
  bool supports(const AdapterInput& input) const override {
    for (const auto& e : extensions_)
      if (input.extension == e) return true;
    return false;
  }
  AdapterOutput analyze(const AdapterContext& context, const AdapterInput& input) const override {
    auto text = read_source_text(input.path);
    if (!text) return unreadable_file_output(input, id_, "unreadable in test");
    AdapterOutput out;
    out.entities.push_back(adapter_entity("file::" + input.relative_path, EntityKind::File, input.relative_path, 1,
                                          std::nullopt, id_ + " " + input.extension, *text));
    out.entities.push_back(adapter_entity("seen::" + input.relative_path, EntityKind::Module, input.relative_path,
                                          context.entities.size(), std::nullopt, "", std::nullopt));
    out.relations.push_back(
        {"file::" + input.relative_path, "seen::" + input.relative_path, RelationKind::FileDefines});
    return out;
  }

 private:
  std::string id_;
  std::vector<std::string> extensions_;
};

// Plain writes: these trees are many small files, and the suite need not wait for fsync.
void put(const testing::TempDir& ws, std::string_view rel, std::string_view content) {
  std::string path = ws / rel;
  ASSERT_TRUE(os::create_dirs(std::filesystem::path(path).parent_path().native()));
  std::ofstream(path, std::ios::binary) << content;
}

AdapterList test_adapters() {
  AdapterList list;
  list.push_back(std::make_unique<ReadingAdapter>("first", std::vector<std::string>{"py", "txt"}));
  // Also claims "py": never asked for it, because "first" comes before it.
  list.push_back(std::make_unique<ReadingAdapter>("second", std::vector<std::string>{"py", "pdf", "gz"}));
  return list;
}

struct Captured {
  WorkspaceAdapterResult result;
  std::vector<std::string> warnings;
};

Captured run(const std::string& root, std::size_t threads, std::span<const Entity> entities = {}) {
  Captured c;
  AdapterList adapters = test_adapters();
  RunOptions options;
  options.threads = threads;
  options.warn = [&](std::string_view line) { c.warnings.emplace_back(line); };
  c.result = run_workspace_adapters(root, entities, adapters, options);
  return c;
}

std::vector<std::pair<std::string, std::string>> work_list(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& input : collect_adapter_inputs(root)) {
    EXPECT_EQ(input.path, std::filesystem::path(root + "/" + input.relative_path));
    out.emplace_back(input.relative_path, input.extension);
  }
  return out;
}

TEST(AdapterRun, PathExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b/main.PY", "py"},
      {"Archive.Tar.GZ", "gz"},
      {".env", ""},
      {"..env", "env"},
      {"notes.", ""},
      {"Makefile", ""},
      {"docs.d/Makefile", ""},
      {"x.\xC3\x89T", "\xC3\x89t"},  // only ASCII letters are lowered
      {"x.\xFF", ""},                // not text
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(path_extension(path), ext) << path;
}

// A large tree's listing is tested in blocks on the pool: the files dropped at the edges of those
// blocks stay dropped, and no kept one is lost or given twice.
TEST(AdapterRun, WorkListOfALargeListingKeepsEveryFileOnce) {
  testing::TempDir ws;
  const workspace_ignore::WorkspaceIgnore ignore = cargo::load_ignore_quietly(ws.path());
  WorkspaceFiles listing;
  std::vector<std::string> expected;
  constexpr int kFiles = 3100;
  for (int k = 0; k < kFiles; ++k) {
    const int i = (k * 2003) % kFiles;  // listed out of byte order
    std::string rel = fmt::format("src/m{:04}.py", i);
    if (k == 0 || k == 1023 || k == 1024 || k == 2047 || k == kFiles - 1) {
      rel = fmt::format("d{}/Cargo.lock", i);  // dropped by the source exclusion rules
    } else {
      expected.push_back(rel);
    }
    listing.files.push_back({ws.path() + "/" + rel, rel, rel});
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got;
  for (const AdapterInput& input : collect_adapter_inputs(ignore, listing)) {
    EXPECT_EQ(input.extension, "py");
    got.push_back(input.relative_path);
  }
  EXPECT_EQ(got, expected);
}

TEST(AdapterRun, EmptyWorkspaceGivesNothing) {
  testing::TempDir ws;
  Captured c = run(ws.path(), 4);
  EXPECT_TRUE(c.result.entities.empty());
  EXPECT_TRUE(c.result.relations.empty());
  EXPECT_TRUE(c.warnings.empty());
}

TEST(AdapterRun, SelectsRegularFilesThatNoRuleDrops) {
  testing::TempDir ws;
  for (const char* rel : {"dist/app.js",
                          "web/dist/app.js",
                          "node_modules/x.js",
                          "a/node_modules/x.js",
                          "coverage/c.js",
                          "a/coverage/c.js",
                          "target/x.py",
                          "sub/target/x.py",
                          "docs/adr-index.md",
                          "docs/feature-index.md",
                          "sub/docs/adr-index.md",
                          "Makefile",
                          "notes.",
                          ".env",
                          "README.TXT",
                          "paper.PDF",
                          "a.py",
                          "a/b.py",
                          "lib/Cargo.lock",
                          "gen/out.py",
                          "keep.log",
                          "skip.log"})
    put(ws, rel, "x\n");
  put(ws, ".gitignore", "gen/\nskip.log\n");
  ASSERT_EQ(::symlink((ws / "a.py").c_str(), (ws / "link.py").c_str()), 0);
  ASSERT_EQ(::symlink((ws / "a").c_str(), (ws / "linkdir").c_str()), 0);
  ASSERT_EQ(::mkfifo((ws / "pipe.py").c_str(), 0600), 0);

  // "." (0x2E) sorts before "/" (0x2F): a.py comes before a/b.py. Top-level node_modules and
  // coverage directories are the ignore rules' business (dependency caches), not the "/x/" rules'.
  std::vector<std::pair<std::string, std::string>> want = {
      {".gitignore", ""},    {"Makefile", ""},
      {"README.TXT", "txt"}, {"a.py", "py"},
      {"a/b.py", "py"},      {"dist/app.js", "js"},
      {"keep.log", "log"},   {"notes.", ""},
      {"paper.PDF", "pdf"},  {"sub/docs/adr-index.md", "md"},
  };
  auto got = work_list(ws.path());
  // The dependency-cache rules of the ignore layer may drop the top-level node_modules and
  // coverage files; everything else is fixed.
  std::erase_if(got, [](const auto& p) { return p.first == "node_modules/x.js" || p.first == "coverage/c.js"; });
  EXPECT_EQ(got, want);
}

TEST(AdapterRun, FirstSupportingAdapterAnalysesAndOthersProduceNothing) {
  testing::TempDir ws;
  put(ws, "m.py", "print()\n");
  put(ws, "doc.txt", "hello\n");
  put(ws, "paper.PDF", "pdf\n");
  put(ws, "notes.md", "# n\n");
  put(ws, "src/lib.rs", "fn x() {}\n");
  std::vector<Entity> before(3);
  Captured c = run(ws.path(), 2, before);
  std::vector<std::string> ids, descriptions;
  for (const auto& e : c.result.entities) {
    ids.push_back(e.id);
    if (e.kind == EntityKind::File) descriptions.push_back(e.description);
    if (e.kind == EntityKind::Module) {
      EXPECT_EQ(e.line, 3u);  // the context carries the entities so far
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"file::doc.txt", "seen::doc.txt", "file::m.py", "seen::m.py",
                                           "file::paper.PDF", "seen::paper.PDF"}));
  EXPECT_EQ(descriptions, (std::vector<std::string>{"first txt", "first py", "second pdf"}));
  EXPECT_EQ(c.result.relations.size(), 3u);
  EXPECT_TRUE(c.warnings.empty());
}

// From the analysis's listing the run offers only the files some adapter supports: what it gives
// (outputs in path order, warnings, the context each adapter sees) is what the walking run gives,
// with the files no adapter takes lying between those it does.
TEST(AdapterRun, ListingRunGivesWhatTheWalkingRunGives) {
  testing::TempDir ws;
  put(ws, "a.rs", "fn a() {}\n");
  put(ws, "a/m.py", "print()\n");
  put(ws, "a/z.stderr", "error\n");
  put(ws, "b.txt", "\xFF not text");
  put(ws, "b/c.md", "# c\n");
  put(ws, "c/Makefile", "all:\n");
  put(ws, "d/paper.pdf", "pdf\n");
  put(ws, "e.lock", "dropped\n");
  std::vector<Entity> before(2);
  const Captured walked = run(ws.path(), 2, before);
  const workspace_ignore::WorkspaceIgnore ignore = cargo::load_ignore_quietly(ws.path());
  const WorkspaceFiles listing = list_workspace_files(ws.path(), ignore);
  for (const std::size_t threads : {1, 4}) {
    Captured listed;
    AdapterList adapters = test_adapters();
    RunOptions options;
    options.threads = threads;
    options.warn = [&](std::string_view line) { listed.warnings.emplace_back(line); };
    options.ignore = &ignore;
    options.listing = &listing;
    listed.result = run_workspace_adapters(ws.path(), before, adapters, options);
    EXPECT_EQ(listed.result, walked.result) << threads;
    EXPECT_EQ(listed.warnings, walked.warnings) << threads;
  }
  ASSERT_EQ(walked.result.entities.size(), 5u);  // b.txt unreadable: its File entity only
  EXPECT_EQ(walked.warnings, std::vector<std::string>{"vellix adapter warning [first] b.txt: unreadable in test"});
}

TEST(AdapterRun, FiftyOneUnreadableFilesPrintFiftyWarningsAndThreadCountChangesNothing) {
  testing::TempDir ws;
  for (int i = 0; i < 51; ++i) put(ws, fmt::format("bad/f{:02}.py", i), "\xFF\xFE not text");
  for (int i = 0; i < 40; ++i) put(ws, fmt::format("good/g{:02}.txt", i), fmt::format("text {}\n", i));
  put(ws, "big/archive.tar.gz", std::string(1000, 'g'));

  Captured serial = run(ws.path(), 1);
  Captured parallel = run(ws.path(), 8);

  ASSERT_EQ(serial.warnings.size(), kMaxAdapterWarnings);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(serial.warnings[i], fmt::format("vellix adapter warning [first] bad/f{:02}.py: unreadable in test", i));
  EXPECT_EQ(parallel.warnings, serial.warnings);
  EXPECT_EQ(parallel.result, serial.result);

  // Every file contributes, in sorted path order; the 51st unreadable file still has its entity.
  ASSERT_EQ(serial.result.entities.size(), 51u + 2 * 41u);
  EXPECT_EQ(serial.result.entities[0].id, "file::bad/f00.py");
  EXPECT_EQ(serial.result.entities[50].id, "file::bad/f50.py");
  EXPECT_EQ(serial.result.entities[51].id, "file::big/archive.tar.gz");
  EXPECT_EQ(serial.result.entities.back().id, "seen::good/g39.txt");
}

// The built-in code adapters leave what their parses found for the corpus by path: for every
// file parsed (with lines or without, as its tree gives), none for a file that is not text or
// has no grammar, and the same for any thread count.
TEST(AdapterRun, ParsedFilesLeaveTheirDeclarationLinesByPath) {
  testing::TempDir ws;
  put(ws, "pkg/good.py", "def f():\n    pass\n");
  put(ws, "pkg/broken.py", "def f(:\n");
  put(ws, "pkg/bytes.py", "def f():\n    \xFF\n");
  put(ws, "web/a.js", "function f() {\n}\n");
  put(ws, "lib/a.zig", "fn f() void {}\n");
  put(ws, "notes.txt", "def f():\n");
  AdapterList adapters = builtin_adapters();
  auto run_with = [&](std::size_t threads) {
    RunOptions options;
    options.threads = threads;
    options.warn = [](std::string_view) {};
    return run_workspace_adapters(ws.path(), {}, adapters, options);
  };
  const WorkspaceAdapterResult serial = run_with(1);
  std::vector<std::string> paths;
  for (const auto& [path, lines] : serial.declaration_lines) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"pkg/broken.py", "pkg/good.py", "web/a.js"}));
  const std::string good = "def f():\n    pass\n";
  EXPECT_EQ(serial.declaration_lines.at("pkg/good.py"),
            (TreeDeclarationLines{"python", good.size(), hash::fnv1a64(good), std::vector<uint64_t>{1, 3}}));
  EXPECT_FALSE(serial.declaration_lines.at("pkg/broken.py").lines);
  EXPECT_EQ(serial.declaration_lines.at("web/a.js").grammar, "javascript");
  EXPECT_EQ(run_with(8), serial);
}

// A caller may have the outputs appended to its own lists, among them the very list the adapters
// are shown: they still see it as it was before the run, and the lists end as what they held
// followed by the result a run without them gives.
TEST(AdapterRun, OutputsAppendedToTheCallersListsAfterWhatTheyHeld) {
  testing::TempDir ws;
  for (int i = 0; i < 40; ++i) put(ws, fmt::format("m{:02}.py", i), std::string(static_cast<std::size_t>(i), 'x'));
  put(ws, "notes.txt", "text\n");
  const std::vector<Entity> before = {
      adapter_entity("py::a", EntityKind::Module, "a.py", 1, std::nullopt, "", std::nullopt),
      adapter_entity("py::b", EntityKind::Module, "b.py", 1, std::nullopt, "", std::nullopt)};
  const std::vector<Relation> relations_before = {{"py::a", "py::b", RelationKind::Uses}};
  const Captured plain = run(ws.path(), 1, before);
  ASSERT_FALSE(plain.result.entities.empty());
  std::vector<Entity> entities_expected = before;
  entities_expected.insert(entities_expected.end(), plain.result.entities.begin(), plain.result.entities.end());
  std::vector<Relation> relations_expected = relations_before;
  relations_expected.insert(relations_expected.end(), plain.result.relations.begin(), plain.result.relations.end());
  for (std::size_t threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    std::vector<Entity> entities = before;
    entities.shrink_to_fit();  // any append moves the list the adapters are shown
    std::vector<Relation> relations = relations_before;
    AdapterList adapters = test_adapters();
    RunOptions options;
    options.threads = threads;
    options.warn = [](std::string_view) {};
    options.entities_into = &entities;
    options.relations_into = &relations;
    const WorkspaceAdapterResult result = run_workspace_adapters(ws.path(), entities, adapters, options);
    EXPECT_TRUE(result.entities.empty());
    EXPECT_TRUE(result.relations.empty());
    EXPECT_EQ(result.declaration_lines, plain.result.declaration_lines);
    EXPECT_EQ(entities, entities_expected);
    EXPECT_EQ(relations, relations_expected);
  }
}

// An exception that escapes an adapter is a broken invariant; it reaches the caller instead of
// ending the process from a worker thread.
TEST(AdapterRun, AdapterExceptionReachesTheCaller) {
  struct Throwing : Adapter {
    std::string_view id() const override { return "boom"; }
    bool supports(const AdapterInput&) const override { return true; }
    AdapterOutput analyze(const AdapterContext&, const AdapterInput& input) const override {
      if (input.relative_path == "c.txt") throw std::runtime_error("c failed");
      return {};
    }
  };
  testing::TempDir ws;
  for (const char* rel : {"a.txt", "b.txt", "c.txt", "d.txt"}) put(ws, rel, "");
  AdapterList adapters;
  adapters.push_back(std::make_unique<Throwing>());
  RunOptions options;
  options.threads = 4;
  EXPECT_THROW((void)run_workspace_adapters(ws.path(), {}, adapters, options), std::runtime_error);
}

// Files are taken largest first, but what a run says does not follow that order: with two
// failing files the caller sees the failure of the one first in path order, whichever was
// analysed first, as a serial run in path order would.
TEST(AdapterRun, FirstFailureInPathOrderReachesTheCallerWhateverTheSizes) {
  struct Throwing : Adapter {
    std::string_view id() const override { return "boom"; }
    bool supports(const AdapterInput&) const override { return true; }
    AdapterOutput analyze(const AdapterContext&, const AdapterInput& input) const override {
      if (input.relative_path != "b.txt") throw std::runtime_error(input.relative_path + " failed");
      return {};
    }
  };
  testing::TempDir ws;
  put(ws, "a.txt", "");
  put(ws, "b.txt", std::string(10000, 'b'));
  put(ws, "z.txt", std::string(100000, 'z'));
  AdapterList adapters;
  adapters.push_back(std::make_unique<Throwing>());
  for (std::size_t threads : {1, 4}) {
    RunOptions options;
    options.threads = threads;
    try {
      (void)run_workspace_adapters(ws.path(), {}, adapters, options);
      ADD_FAILURE() << "no failure reached the caller with " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "a.txt failed") << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace vellix::analyze::adapters
