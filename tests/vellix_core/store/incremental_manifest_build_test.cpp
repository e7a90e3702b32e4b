// Building the incremental manifest over fixture workspaces and graphs made here, storing and
// loading it, and its JSON form.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/hash.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/time.hpp"
#include "doc_tree/doc_tree.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::incremental_manifest {
namespace {

using graph::RelationKind;
using vellix::testing::TempDir;
using Strings = std::vector<std::string>;

// A function that returns a value cannot use ASSERT, so a failed read is recorded with EXPECT and
// an empty string is returned.
std::string fixture(std::string_view name) {
  auto bytes = os::read_file(std::string(VELLIX_FIXTURES_DIR) + "/incremental_manifest/" + std::string(name), 1 << 20);
  EXPECT_TRUE(bytes.ok()) << name;
  return bytes ? *bytes : std::string();
}

doc_tree::IndexNode node(std::string id, std::optional<std::string> source,
                         std::vector<doc_tree::IndexNode> kids = {}) {
  doc_tree::IndexNode n;
  // The title copies `id` before the next line moves from it; swapping the two lines could leave
  // the title empty.
  n.title = id;
  n.node_id = std::move(id);
  n.source_path = std::move(source);
  n.nodes = std::move(kids);
  return n;
}

class ManifestBuild : public ::testing::Test {
 protected:
  // `ws` is built from `base`, so `base` must be declared first. The workspace is a directory
  // inside it, which leaves room for files that lie outside the workspace but are still cleaned up
  // with the test.
  TempDir base;
  std::string ws = base / "ws";
  // The graph starts empty for each test and grows through `add` and `relate`; a later `build` in
  // the same test sees everything added so far.
  graph::EntityGraph g;

  void SetUp() override { ASSERT_TRUE(os::create_dir(ws).ok()); }

  void write(std::string_view rel, std::string_view content) {
    ASSERT_TRUE(os::write_atomic(ws + "/" + std::string(rel), content, {.create_parents = true}).ok());
  }
  // An empty `file` makes an entity that belongs to no file, like `crate` below. A path that is
  // never written makes an input that is missing on disk.
  void add(std::string id, std::string file) {
    graph::Entity e;
    e.id = std::move(id);
    e.kind = graph::EntityKind::Function;
    e.file_path = std::move(file);
    ASSERT_TRUE(g.add_node(std::move(e)).ok());
  }
  // `ok()` alone would let a relation pass that added nothing, such as a repeat, and the exact
  // edge counts in the tests would then be wrong.
  void relate(std::string from, std::string to, RelationKind kind) {
    auto r = g.add_relation({std::move(from), std::move(to), kind});
    ASSERT_TRUE(r.ok() && r->added());
  }
  // The defaults mean no force, no document and 0 for the thread count. The slice states depend on
  // what is stored in the workspace at the time of the call, so tests call `store` first when they
  // want a comparison.
  IncrementalManifest build(bool force = false, const doc_tree::DocTreeDocument* doc = nullptr, size_t threads = 0) {
    return build_manifest(ws, g, doc, force, threads);
  }
  void store(const IncrementalManifest& m) { ASSERT_TRUE(write_manifest(ws, m).ok()); }

  // A small workspace: two source files, one deleted since the graph was built, the fixed inputs.
  void small_workspace() {
    write("src/lib.rs", "pub fn a() {}\n");
    write("src/main.rs", "fn main() { lib::a(); }\n");
    write("vellix.toml", "[features]\n");
    write(".gitignore", "target/\n");
    write(".vellix/registries/adr.vx", "not checked here");
    ASSERT_TRUE(os::create_dirs(ws + "/.vellix/registries/layers.vx").ok());  // a directory: no slice
    add("lib::a", "src/lib.rs");
    add("lib::b", "src/lib.rs");
    add("main::main", "src/main.rs");
    // This file is never written, so its slice can come only from the graph.
    add("gone::f", "src/gone.rs");
    add("crate", "");
    relate("main::main", "lib::a", RelationKind::Calls);
    relate("lib::a", "lib::b", RelationKind::Calls);
    relate("crate", "lib::a", RelationKind::ModuleContains);
    relate("gone::f", "lib::b", RelationKind::Uses);
  }
};

// The result refers into `m`, so it lives no longer than the manifest does. Passing a temporary,
// as in `slice(build(), ...).reason`, works only within that one expression.
const IncrementalSlice& slice(const IncrementalManifest& m, std::string_view path) {
  for (const auto& s : m.slices)
    if (s.path == path) return s;
  // A reference has to point at something even when the path is not found, so a static empty slice
  // is returned and the failure recorded. The test then runs on against empty fields.
  static const IncrementalSlice none;
  ADD_FAILURE() << "no slice " << path;
  return none;
}

Strings paths(const IncrementalManifest& m) {
  Strings out;
  for (const auto& s : m.slices) out.push_back(s.path);
  return out;
}

// Comparing this list checks three things at once: which slices exist, their order and the reason
// for each.
Strings reasons(const IncrementalManifest& m) {
  Strings out;
  for (const auto& s : m.slices) out.push_back(s.path + ": " + s.reason);
  return out;
}

TEST_F(ManifestBuild, FirstBuildAttributesEverythingAndMarksEverySliceNew) {
  small_workspace();
  const IncrementalManifest m = build();
  EXPECT_EQ(m.schema_version, 1u);
  EXPECT_EQ(m.workspace, ws);
  EXPECT_TRUE(time::parse_rfc3339(m.generated_at).ok());
  EXPECT_EQ(m.generated_at.back(), 'Z');
  EXPECT_EQ(m.generated_at.size(), 20u);  // whole seconds
  // Slices are ordered by path text, so the names beginning with a dot come first. `crate`, with
  // its empty path, and the directory `layers.vx` give no slice.
  EXPECT_EQ(reasons(m),
            (Strings{".gitignore: new_slice", ".vellix/registries/adr.vx: new_slice", "src/gone.rs: input_file_missing",
                     "src/lib.rs: new_slice", "src/main.rs: new_slice", "vellix.toml: new_slice"}));

  const auto& lib = slice(m, "src/lib.rs");
  EXPECT_EQ(lib.state, SliceState::Rebuilt);
  EXPECT_EQ(lib.fingerprint, hash::fnv1a64_hex("pub fn a() {}\n"));
  EXPECT_EQ(lib.bytes, 14u);
  EXPECT_EQ(lib.parser_version, "tree-sitter-rust");
  EXPECT_EQ(lib.adapter_version, "vellix-core-v3");
  EXPECT_EQ(lib.graph_entities, (Strings{"lib::a", "lib::b"}));
  // A relation inside the file once; one from an entity without a file under its target; one
  // between two files under both.
  EXPECT_EQ(lib.graph_edges, (Strings{"crate --ModuleContains--> lib::a", "gone::f --Uses--> lib::b",
                                      "lib::a --Calls--> lib::b", "main::main --Calls--> lib::a"}));
  // The relation from `main::main` to `lib::a` is listed here as well as under `src/lib.rs`,
  // because each end lies in a different file.
  EXPECT_EQ(slice(m, "src/main.rs").graph_edges, Strings{"main::main --Calls--> lib::a"});

  // Deleted since the graph was built: still a slice, missing, with its lists.
  const auto& gone = slice(m, "src/gone.rs");
  EXPECT_EQ(gone.state, SliceState::Missing);
  EXPECT_EQ(gone.fingerprint, "missing");
  EXPECT_EQ(gone.bytes, 0u);
  EXPECT_EQ(gone.parser_version, "tree-sitter-rust");
  EXPECT_EQ(gone.graph_entities, Strings{"gone::f"});
  // The relation is listed under the missing file and, above, under `src/lib.rs`, so neither end
  // loses it when one file is gone.
  EXPECT_EQ(gone.graph_edges, Strings{"gone::f --Uses--> lib::b"});

  const auto& toml = slice(m, "vellix.toml");
  EXPECT_EQ(toml.parser_version, "generic-text");
  EXPECT_EQ(toml.adapter_version, "vellix-core-v3");
  EXPECT_TRUE(toml.graph_entities.empty());
  for (const auto& s : m.slices) {
    EXPECT_TRUE(s.doc_tree_nodes.empty());
    // The search records mirror the DocTree node list; with no document given, both are empty.
    EXPECT_EQ(s.search_records, s.doc_tree_nodes);
  }

  // Missing slices count in `slices` only; the cross-file relations count twice in `edges`.
  const uint64_t bytes = 14 + 24 + 11 + 8 + 16;
  // Six slices, none reused and five rebuilt, since the missing one is neither. The entities are 2
  // in `src/lib.rs` plus 1 in `src/main.rs`, so `gone::f` is left out; the edges are 4 plus 1,
  // without the one listed under `src/gone.rs`.
  EXPECT_EQ(m.totals, (IncrementalTotals{6, 0, 5, bytes, 3, 5, 0, 0}));
}

TEST_F(ManifestBuild, StatesFollowTheStoredManifest) {
  small_workspace();
  store(build());

  IncrementalManifest again = build();
  // The stored slice of `src/gone.rs` also says "missing", yet the reason stays
  // `input_file_missing` and not `fingerprint_unchanged`: an unreadable file is decided before any
  // comparison counts.
  EXPECT_EQ(reasons(again),
            (Strings{".gitignore: fingerprint_unchanged", ".vellix/registries/adr.vx: fingerprint_unchanged",
                     "src/gone.rs: input_file_missing", "src/lib.rs: fingerprint_unchanged",
                     "src/main.rs: fingerprint_unchanged", "vellix.toml: fingerprint_unchanged"}));
  EXPECT_EQ(again.totals.rebuilt_slices, 0u);
  // Six slices less the missing one.
  EXPECT_EQ(again.totals.reused_slices, 5u);

  // Force: known slices rebuilt, a new one still new, a missing one still missing.
  add("fresh::f", "src/fresh.rs");
  write("src/fresh.rs", "");
  // The stored manifest is still the one from the start of the test, which has no `src/fresh.rs`.
  // That is why this slice is new even under force.
  IncrementalManifest forced = build(/*force=*/true);
  EXPECT_EQ(slice(forced, "src/lib.rs").reason, "forced_rebuild");
  EXPECT_EQ(slice(forced, "src/fresh.rs").reason, "new_slice");
  EXPECT_EQ(slice(forced, "src/gone.rs").reason, "input_file_missing");
  // An empty file: the offset basis, 0 bytes, a state like any readable file.
  EXPECT_EQ(slice(forced, "src/fresh.rs").fingerprint, "cbf29ce484222325");
  EXPECT_EQ(slice(forced, "src/fresh.rs").bytes, 0u);
  EXPECT_EQ(slice(forced, "src/fresh.rs").state, SliceState::Rebuilt);

  // The stored slice's state plays no part; its fingerprint and versions decide.
  IncrementalManifest stored = build();
  // Each edit touches one field of a different slice, so every reason in the final list can be
  // traced to one cause.
  for (auto& s : stored.slices) {
    if (s.path == "src/lib.rs") s.state = SliceState::Missing;
    if (s.path == "vellix.toml") s.adapter_version = "vellix-core-v2";
    if (s.path == ".gitignore") s.parser_version = "other";
  }
  // Storing comes before the two writes below, so the stored fingerprints describe the old
  // contents. It also makes `src/fresh.rs` a known slice, which then counts as unchanged.
  store(stored);
  write("src/main.rs", "fn main() {}\n");
  write("src/gone.rs", "back again\n");
  IncrementalManifest changed = build();
  // `src/gone.rs` was stored with the fingerprint "missing" and is now readable. Its path was
  // already known, so it counts as changed and not as new.
  EXPECT_EQ(reasons(changed),
            (Strings{".gitignore: parser_or_adapter_version_changed",
                     ".vellix/registries/adr.vx: fingerprint_unchanged", "src/fresh.rs: fingerprint_unchanged",
                     "src/gone.rs: content_or_metadata_changed", "src/lib.rs: fingerprint_unchanged",
                     "src/main.rs: content_or_metadata_changed", "vellix.toml: parser_or_adapter_version_changed"}));
}

TEST_F(ManifestBuild, DocTreeNodesInPreOrderSkippingRootAndEmptySources) {
  write("docs/a.md", "# A\n");
  doc_tree::DocTreeDocument doc;
  // The nodes with ".", an empty source or no source give no slice. `n-a` occurs again below
  // `n-a2`, with the same source, and must be listed once.
  doc.structure.push_back(node("n-a", "docs/a.md",
                               {node("n-dot", "."), node("n-empty", ""), node("n-none", std::nullopt),
                                node("n-a2", "docs/a.md", {node("n-a", "docs/a.md")}), node("n-b", "docs/b.md")}));
  doc.structure.push_back(node("n-top", "docs/a.md"));

  const IncrementalManifest m = build(false, &doc);
  // `docs/b.md` was never written, but being named by a node is enough to make it a slice.
  EXPECT_EQ(paths(m), (Strings{"docs/a.md", "docs/b.md"}));
  const auto& a = slice(m, "docs/a.md");
  EXPECT_EQ(a.doc_tree_nodes, (Strings{"n-a", "n-a2", "n-top"}));
  EXPECT_EQ(a.search_records, a.doc_tree_nodes);
  EXPECT_TRUE(a.graph_entities.empty());
  EXPECT_TRUE(a.graph_edges.empty());
  EXPECT_EQ(a.parser_version, "cmark-gfm");
  EXPECT_EQ(a.adapter_version, "markdown-docs-v3");
  EXPECT_EQ(slice(m, "docs/b.md").state, SliceState::Missing);
  // `n-b` is not counted because its file is missing, so the total is the three nodes of
  // `docs/a.md`.
  EXPECT_EQ(m.totals.doc_tree_nodes, 3u);
  EXPECT_EQ(m.totals.search_records, 3u);

  // Without a document there is no DocTree data, so these paths are no inputs.
  EXPECT_TRUE(build().slices.empty());
}

TEST_F(ManifestBuild, UnsafeOrSpecialPathsAreMissingAndNeverRead) {
  // The outside file's content differs from the "x" inside the workspace, so reading it by mistake
  // would show in the fingerprint.
  ASSERT_TRUE(os::write_atomic(base / "outside.rs", "secret").ok());
  write("src/lib.rs", "x");
  // Opening a FIFO for reading normally blocks until a writer appears, so a build that opened it
  // carelessly would hang here.
  ASSERT_EQ(::mkfifo((ws + "/pipe.rs").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((ws + "/dir.rs").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((base / "outside.rs").c_str(), (ws + "/link_out.rs").c_str()), 0);
  // A relative link target is resolved from the link's own directory, so this one stays inside the
  // workspace and is readable.
  ASSERT_EQ(::symlink("src/lib.rs", (ws + "/link_in.rs").c_str()), 0);
  ASSERT_EQ(::symlink((base / "outside.rs").c_str(), (ws + "/vellix.toml").c_str()), 0);
  // The flag says whether the path may be read. A backslash is an ordinary character in a POSIX
  // file name, so `src\lib.rs` names a file that does not exist. `src/./lib.rs` is readable and
  // keeps a slice under its own spelling, apart from `src/lib.rs`.
  const std::vector<std::pair<std::string, bool>> files = {
      {"pipe.rs", false},       {"dir.rs", false},
      {"../outside.rs", false}, {base / "outside.rs", false},
      {"link_out.rs", false},   {"link_in.rs", true},
      {"src\\lib.rs", false},   {"src/lib.rs", true},
      {"src/./lib.rs", true},   {"src/../../outside.rs", false},
  };
  // Each path gets its own entity, since a path becomes a slice by being some entity's file.
  for (size_t i = 0; i < files.size(); ++i) add("e" + std::to_string(i), files[i].first);

  const IncrementalManifest m = build();  // returns: the FIFO is never waited on
  // One slice for each listed path and one for the fixed input `vellix.toml`. No two spellings are
  // merged, even where they reach the same file.
  ASSERT_EQ(m.slices.size(), files.size() + 1);
  for (const auto& [path, readable] : files) {
    SCOPED_TRACE(path);
    const auto& s = slice(m, path);
    EXPECT_EQ(s.state, readable ? SliceState::Rebuilt : SliceState::Missing);
    // Every readable path leads to the same file, so all of them share the fingerprint of "x".
    EXPECT_EQ(s.fingerprint, readable ? hash::fnv1a64_hex("x") : "missing");
    EXPECT_EQ(s.reason, readable ? "new_slice" : "input_file_missing");
  }
  // A fixed input that is a regular file only through a link out of the workspace.
  EXPECT_EQ(slice(m, "vellix.toml").state, SliceState::Missing);
}

TEST_F(ManifestBuild, SameResultOnAnyNumberOfWorkers) {
  for (int i = 0; i < 300; ++i) {
    std::string path = "src/f" + std::to_string(i) + ".rs";
    // Sizes run from 100 to 29900 bytes in steps of 100, so the workers get uneven loads. Indices
    // divisible by 7 are never written, which mixes missing files in between.
    if (i % 7 != 0) write(path, std::string(size_t(i) * 100, char('a' + i % 26)));
    add("f" + std::to_string(i), path);
  }
  // Relations inside a file, between two files and to an entity without a file, over more than
  // one block of the key making.
  add("crate", "");
  add("f0::inner", "src/f0.rs");
  relate("f0::inner", "f0", RelationKind::Calls);
  for (int i = 0; i < 300; ++i) {
    relate("crate", "f" + std::to_string(i), RelationKind::ModuleContains);
    // With 15 steps around a ring of 300, no entity reaches itself and no pair repeats, which
    // `relate` would reject.
    for (int step = 1; step <= 15; ++step)
      relate("f" + std::to_string(i), "f" + std::to_string((i + step) % 300), RelationKind::Calls);
  }
  // The loops give 300 times 16 relations plus the inner one, 4801 in all. Fewer files or steps
  // could drop below this bound, and the test would no longer cover more than one block.
  ASSERT_GT(g.edge_count(), 4096u);
  IncrementalManifest one = build(false, nullptr, 1);
  IncrementalManifest many = build(false, nullptr, 8);
  // The two builds may fall in different seconds, so the time is copied over before the manifests
  // are compared as wholes.
  many.generated_at = one.generated_at;
  EXPECT_EQ(one, many);
  // The multiples of 7 from 0 to 294 are 43 files; nothing is stored, so every other slice is
  // rebuilt.
  EXPECT_EQ(one.totals.slices - one.totals.rebuilt_slices, 43u);  // every seventh file is missing
  // One relation inside the file, one from `crate`, 15 going out and 15 coming in. The file itself
  // is missing, which does not shorten its list.
  EXPECT_EQ(slice(one, "src/f0.rs").graph_edges.size(), 1u + 1u + 15u + 15u);
}

// The encoder hands on, a window of slices at a time, the bytes the whole manifest encodes to;
// relation keys are ordered by their whole text, which is not the order of their parts.
TEST_F(ManifestBuild, EncoderStreamsTheBytesOfTheWholeManifest) {
  add("a", "src/a.rs");
  // The byte 0x1f sorts just below the space that follows an id in a relation key. By id alone "a"
  // comes first, but as whole keys the one starting with "a\x1f" comes before the one starting
  // with "a ".
  add(std::string("a\x1f"), "src/a.rs");
  add("b", "src/b.rs");
  add("z", "src/b.rs");
  relate("a", "z", RelationKind::Calls);
  relate(std::string("a\x1f"), "b", RelationKind::Calls);
  write("src/a.rs", "fn a() {}\n");
  // More slices than one window holds, most of them missing files.
  for (int i = 0; i < 5000; ++i) add("m" + std::to_string(i), "src/m/" + std::to_string(i) + ".rs");
  doc_tree::DocTreeDocument doc;
  doc.structure.push_back(node("n-2", "src/a.rs", {node("n-1", "src/a.rs"), node("n-2", "src/a.rs")}));

  const ManifestEncoder encoder(ws, g, &doc, false, 0, &fingerprint_files);
  // The whole manifest is taken from the same encoder, because a separate build could carry
  // another `generated_at` and the byte comparison would then fail.
  const IncrementalManifest m = encoder.manifest();
  EXPECT_EQ(slice(m, "src/b.rs").graph_edges, (Strings{std::string("a\x1f --Calls--> b"), "a --Calls--> z"}));
  // The walk meets `n-2` first, then `n-1`, then `n-2` again. The list shows that ids end up in
  // text order and without repeats.
  EXPECT_EQ(slice(m, "src/a.rs").doc_tree_nodes, (Strings{"n-1", "n-2"}));
  EXPECT_EQ(encoder.totals(), m.totals);
  // The 5000 files of the loop plus `src/a.rs` and `src/b.rs`.
  EXPECT_EQ(m.totals.slices, 5002u);
  std::string whole;
  encode_incremental_manifest_cbor(whole, m, {});

  for (int pass = 0; pass < 2; ++pass) {  // may be run again
    std::string streamed;
    size_t calls = 0;
    ASSERT_TRUE(encoder
                    .encode([&](std::string_view bytes) {
                      ++calls;
                      streamed.append(bytes);
                      return Status<os::Error>(ok_unit());
                    })
                    .ok());
    // More than two calls show that the bytes come in pieces and not as one block.
    EXPECT_GT(calls, 2u);
    // Comparing inside EXPECT_TRUE keeps a failure short: it prints the pass number and not two
    // very long byte strings.
    EXPECT_TRUE(streamed == whole) << pass;
  }

  // With an editor, which sees the records one after another (this one numbers the paths in the
  // order it sees them), the bytes the whole manifest gives with that editor.
  std::uint64_t seen = 0;
  // The number written depends on how many records came before, so the edited bytes match only if
  // the streaming form calls the editor on the same records in the same order.
  const std::function<void(json::Value&)> numbered = [&seen](json::Value& record) {
    json::Object& o = record.as_object();
    // Only a record with a string under `path` is changed, but each record moves the counter on.
    if (const json::Value* path = o.find("path"); path != nullptr && path->is_string())
      o.set("path", json::Value(path->as_string() + "#" + std::to_string(seen)));
    ++seen;
  };
  std::string whole_edited;
  encode_incremental_manifest_cbor(whole_edited, m, numbered);
  // 5002 slices and one further record pass through the editor.
  EXPECT_EQ(seen, 5003u);
  // Proves that the editor changed something; otherwise the comparison below would only repeat the
  // one without an editor.
  EXPECT_FALSE(whole_edited == whole);
  // The counter is shared by reference, so without this reset the second run would number from
  // 5003 and its bytes could not match.
  seen = 0;
  std::string streamed_edited;
  ASSERT_TRUE(encoder
                  .encode(
                      [&](std::string_view bytes) {
                        streamed_edited.append(bytes);
                        return Status<os::Error>(ok_unit());
                      },
                      numbered)
                  .ok());
  EXPECT_TRUE(streamed_edited == whole_edited);

  // The sink's first error ends it.
  size_t calls = 0;
  // The sink fails on its first call, so a call count of 1 afterwards shows that no further bytes
  // were offered once it had failed.
  auto failed = encoder.encode([&](std::string_view) {
    ++calls;
    return Status<os::Error>(Err(os::os_error(ENOSPC)));
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(calls, 1u);
}

TEST_F(ManifestBuild, WorkspaceIsItsLossyDisplayText) {
  // The byte 0xff never occurs in valid UTF-8. In the manifest it appears as the replacement
  // character U+FFFD, the three bytes EF BF BD, while the directory on disk keeps its real name.
  const std::string odd = base / "w\xff";
  ASSERT_TRUE(os::create_dir(odd).ok());
  EXPECT_EQ(build_manifest(odd, g, nullptr, false).workspace, base.path() + "/w\xEF\xBF\xBD");
}

TEST(ManifestVersions, ExtensionOfTheWholePath) {
  struct Case {
    std::string_view path, parser, adapter;
  };
  // The extension is what follows the last dot of the whole path, or the whole path if there is no
  // dot: "h" counts as a C file, and "notes.d/readme" gives "d/readme", which matches nothing.
  // Case matters, so "RS" is not "rs". Parser and adapter are decided separately: `lib/x.zig` has
  // a source adapter but the generic parser.
  const Case cases[] = {
      {"notes.d/readme", "generic-text", "workspace-input-v3"},
      {"src/Main.RS", "generic-text", "workspace-input-v3"},
      {"Makefile", "generic-text", "workspace-input-v3"},
      {"h", "tree-sitter-c", "source-adapters-v3"},
      {"c", "tree-sitter-c", "source-adapters-v3"},
      {"lib/x.zig", "generic-text", "source-adapters-v3"},
      {"vellix.toml", "generic-text", "vellix-core-v3"},
      {"a/b.hxx", "tree-sitter-cpp", "source-adapters-v3"},
      {"a.pyw", "tree-sitter-python", "source-adapters-v3"},
      {"a.go", "tree-sitter-go", "source-adapters-v3"},
      {"A.java", "tree-sitter-java", "source-adapters-v3"},
      {"a.cjs", "tree-sitter-javascript", "source-adapters-v3"},
      {"a.tsx", "tree-sitter-typescript", "source-adapters-v3"},
      {"src/lib.rs", "tree-sitter-rust", "vellix-core-v3"},
      {"README.md", "cmark-gfm", "markdown-docs-v3"},
      {"doc/x.pdf", "poppler-cpp", "document-adapters-v3"},
      {"n.ipynb", "ipynb-json", "document-adapters-v3"},
      {"w.docx", "zip-xml", "document-adapters-v3"},
      {"w.doc", "zip-xml", "document-adapters-v3"},
      {"notes.adoc", "generic-text", "document-adapters-v3"},
      {"x.", "generic-text", "workspace-input-v3"},
      {".gitignore", "generic-text", "workspace-input-v3"},
      {"", "generic-text", "workspace-input-v3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parser_version_for_path(c.path), c.parser) << c.path;
    EXPECT_EQ(adapter_version_for_path(c.path), c.adapter) << c.path;
  }
}

TEST_F(ManifestBuild, StoredManifestRoundTripsAndBadOnesGiveNothing) {
  small_workspace();
  // A workspace without a stored manifest gives no value, the same answer as for an unusable one
  // further down.
  EXPECT_FALSE(load_manifest(ws).has_value());
  const IncrementalManifest m = build();
  auto path = write_manifest(ws, m);
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(*path, ws + "/.vellix/incremental-manifest.vx");
  // These bytes serve twice: to show that storing the loaded manifest again gives an identical
  // file, and as the base of the truncated file below.
  const std::string first = *os::read_file(*path, 1 << 20);
  auto back = load_manifest(ws);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, m);
  ASSERT_TRUE(write_manifest(ws, *back).ok());
  EXPECT_EQ(*os::read_file(*path, 1 << 20), first);
  EXPECT_EQ(write_incremental_manifest_json(*back), write_incremental_manifest_json(m));

  // A stored slice without `reason`: the reader fails, so there is no stored manifest.
  std::string text = write_incremental_manifest_json(m);
  // Each round removes one occurrence, comma included, so the text remains valid JSON and the loop
  // ends. The slice of the missing file has another reason and keeps it.
  for (size_t at; (at = text.find("\"reason\": \"new_slice\",")) != std::string::npos;)
    text.erase(at, std::string("\"reason\": \"new_slice\",").size());
  auto tree = json::parse(text);
  ASSERT_TRUE(tree.ok());
  // Kind and schema are the right ones here, so the container reads well and only the missing
  // field can cause the failure.
  ASSERT_TRUE(vxb::write_json_value_artifact_file(*path, vxb::ArtifactKind::IncrementalManifest, 1, *tree).ok());
  // The direct reader is called as well because it names the cause, while `load_manifest` reports
  // every failure as no value.
  auto direct = vxb::read_incremental_manifest_artifact(*path);
  ASSERT_FALSE(direct.ok());
  EXPECT_NE(direct.error().message.find("missing field `reason`"), std::string::npos) << direct.error().message;
  EXPECT_FALSE(load_manifest(ws).has_value());
  // Without it every readable input is new again.
  EXPECT_EQ(slice(build(), "src/lib.rs").reason, "new_slice");

  // Damaged bytes, another kind or schema, a FIFO in its place: nothing.
  ASSERT_TRUE(os::write_atomic(*path, first.substr(0, first.size() - 1)).ok());
  EXPECT_FALSE(load_manifest(ws).has_value());
  // The content is a good manifest; only the schema number, 2 in place of 1, makes it unusable.
  ASSERT_TRUE(vxb::write_json_value_artifact_file(*path, vxb::ArtifactKind::IncrementalManifest, 2,
                                                  incremental_manifest_to_json_value(m))
                  .ok());
  EXPECT_FALSE(load_manifest(ws).has_value());
  // `mkfifo` fails if the name already exists, so the file must go first.
  ASSERT_TRUE(os::remove_file(*path).ok());
  ASSERT_EQ(::mkfifo(path->c_str(), 0644), 0);
  EXPECT_FALSE(load_manifest(ws).has_value());
}

// The build keeps only a few texts of each stored slice, but takes the stored manifest exactly
// when load_manifest gives one.
TEST_F(ManifestBuild, StoredManifestCountsOnlyWhenItReadsWhole) {
  small_workspace();
  const std::string good = write_incremental_manifest_json(build());
  // Replaces the first occurrence only. If the pattern is not found, the check fails, since the
  // unchanged text would silently repeat the "as written" case.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    bool taken;
  };
  // The patterns rely on the JSON writer's layout: an empty list is `[]` on one line, and a filled
  // one starts a new line after the bracket. The first matches lie in slices other than
  // `src/lib.rs`, so the `src/lib.rs` check below shows that one bad slice discards the whole
  // stored manifest.
  const Case cases[] = {
      {"as written", good, true},
      {"a number among the relation keys", replaced("\"graph_edges\": [\n", "\"graph_edges\": [\n1,\n"), false},
      {"a number among the node ids", replaced("\"search_records\": []", "\"search_records\": [7]"), false},
      {"the older key of the search records", replaced("\"search_records\": []", "\"index_documents\": []"), true},
      {"both keys", replaced("\"search_records\": []", "\"search_records\": [], \"index_documents\": []"), false},
      {"a slice that is no record", replaced("\"slices\": [\n", "\"slices\": [\n3,\n"), false},
  };
  const std::string path = ws + "/.vellix/incremental-manifest.vx";
  for (const Case& c : cases) {
    auto tree = json::parse(c.text);
    ASSERT_TRUE(tree.ok()) << c.name;
    ASSERT_TRUE(vxb::write_json_value_artifact_file(path, vxb::ArtifactKind::IncrementalManifest, 1, *tree).ok());
    // `load_manifest` and the build read the stored file in different ways, so each case asks both
    // and expects the same verdict.
    EXPECT_EQ(load_manifest(ws).has_value(), c.taken) << c.name;
    const IncrementalManifest m = build();
    EXPECT_EQ(slice(m, "src/lib.rs").reason, c.taken ? "fingerprint_unchanged" : "new_slice") << c.name;
    // The five readable inputs are reused together or not at all.
    EXPECT_EQ(m.totals.reused_slices, c.taken ? 5u : 0u) << c.name;
  }
}

TEST_F(ManifestBuild, WriteGoesToTheActiveSnapshot) {
  small_workspace();
  auto builder = platform::writer::SnapshotBuilder::begin(ws, "fingerprint");
  ASSERT_TRUE(builder.ok());
  const std::string dir = builder->snapshot_dir();
  // `write_manifest` is called only after the commit, because it is the committed snapshot that
  // receives the file; with no snapshot the file goes directly into `.vellix`, as the round-trip
  // test shows.
  ASSERT_TRUE(builder->commit([](std::string_view) {}).ok());
  auto path = write_manifest(ws, build());
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(*path, dir + "/incremental-manifest.vx");
  EXPECT_TRUE(load_manifest(ws).has_value());

  // The container writer's error comes back unchanged: here the target is a directory.
  ASSERT_TRUE(os::remove_file(*path).ok());
  ASSERT_TRUE(os::create_dir(*path).ok());
  auto failed = write_manifest(ws, build());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, os::Error::Kind::Os);
}

TEST_F(ManifestBuild, JsonMatchesTheGoldenFile) {
  small_workspace();
  doc_tree::DocTreeDocument doc;
  doc.structure.push_back(node("node-1", "src/lib.rs"));
  IncrementalManifest m = build(false, &doc);
  // The time and the temporary workspace path differ from run to run, so both are replaced by the
  // fixed values the golden file holds.
  m.generated_at = "2024-05-01T12:00:00Z";
  m.workspace = "/work/example";
  // The fixture ends with a newline that the writer does not produce, so it is added here. The
  // comparison is on exact text, so a change in key order or indentation also fails it.
  EXPECT_EQ(write_incremental_manifest_json(m) + "\n", fixture("manifest.json"));
}

}  // namespace
}  // namespace vellix::incremental_manifest
