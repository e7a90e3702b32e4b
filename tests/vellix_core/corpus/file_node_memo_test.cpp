// The memo of the code root's file nodes: a build that takes unchanged files' nodes from an
// earlier build gives the corpus a build from scratch gives, and a memo or DocTree that does not
// hold is never used.
#include "vellix_core/corpus/file_node_memo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <tuple>

#include "base/cbor.hpp"
#include "base/os/access_log.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/corpus/corpus_cache.hpp"
#include "vellix_core/corpus/corpus_support.hpp"
#include "vellix_core/corpus/input_status_memo.hpp"
#include "vellix_core/store/analysis_record.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::doc_tree {
namespace {

using namespace corpus_testing;
using vellix::testing::TempDir;

// Ninety lines of one function, so that its node is cut into source chunks.
std::string long_function() {
  // One opening line, 88 statements and a closing brace make the 90 lines that the entity's range
  // 1 to 90 must match; change one and the other has to follow.
  std::string text = "pub fn long() {\n";
  for (int i = 0; i < 88; ++i) text += "    let v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  return text + "}\n";
}

// The files, entities and relations of one workspace.
struct Workspace {
  std::map<std::string, std::string> files;
  std::vector<Entity> entities;
  // From, to and kind, the first two being entity ids. A vector and not a set, because the cases
  // also vary the order in which relations enter the graph.
  std::vector<std::tuple<std::string, std::string, RelationKind>> relations;
};

// Cases reach into the entities by position: 0 is the long function, 1 is "b::b", 2 is the
// feature. New ones belong at the end, or those cases change something else than their names say.
Workspace base_workspace() {
  Workspace s;
  s.files["src/a.rs"] = long_function();
  s.files["src/b.rs"] = "/// Says b.\npub fn b() {}\n";
  // This file has no entity in the graph, just a tag comment, so its node depends on which
  // features are known and not on an entity of its own.
  s.files["tools/c.py"] = "# @feature(auth-x::login)\ndef c():\n    return 1\n\n\ndef d():\n    return 2\n";
  s.entities = {entity("a::long", EntityKind::Function, "src/a.rs", 1, 90, "The long one."),
                entity("b::b", EntityKind::Function, "src/b.rs", 2, 2, "Says b."),
                entity("feature::auth-x::login", EntityKind::Feature, "", 0)};
  s.relations = {{"a::long", "b::b", RelationKind::Calls}};
  return s;
}

// Entities and relations go in as the workspace lists them, so a case that inserts at the front
// changes the graph's order as well as its content.
graph::EntityGraph graph_of(const Workspace& s) {
  graph::EntityGraph g;
  for (const Entity& e : s.entities) add(g, e);
  for (const auto& [from, to, kind] : s.relations) relate(g, from, to, kind);
  return g;
}

// Writes and overwrites but does not delete: a file taken out of the workspace stays on disk
// unless the test removes it.
void lay_out(const TempDir& w, const Workspace& s) {
  for (const auto& [path, text] : s.files) w.write(path, text);
}

// `s` laid out in `w` beside a `.vellix` folder and its corpus built, the file-node keys in `reuse`.
auto lay_out_and_build(const TempDir& w, const Workspace& s, FileNodeReuse& reuse) {
  w.write(".vellix/keep", "");
  lay_out(w, s);
  // Gives the document with its statistics. The keys come back through the pointer, since the memo
  // needs them and the document does not hold them.
  return build_corpus(graph_of(s), w.path(), test_tag_rules(), &reuse);
}

// Stores the corpus as a rebuild does and keeps its memo; gives the DocTree's path.
std::string store(const TempDir& w, const DocTreeDocument& doc, std::vector<FileNodeKey> keys) {
  // The order matters: the DocTree is written first, because the memo records the checksum that
  // the write gives and is valid for just that DocTree.
  const std::string path = w / "doc_tree.vx";
  std::string payload;
  encode_doc_tree_document_cbor(payload, doc, {});
  auto sha =
      vxb::write_cbor_artifact_file(path, vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion, std::move(payload));
  // EXPECT and not ASSERT, since an ASSERT returns without a value and does not compile in a
  // function that gives a string.
  EXPECT_TRUE(sha.ok());
  write_file_node_memo(w.path(), {analysis_record::program_identity(), sha.value_or(""), std::move(keys)});
  return path;
}

// The corpus built for `changed` from the memo stored at `path` against one built from scratch:
// the same document, statistics and keys, with `reused` file nodes taken.
void expect_reuse_is_a_build_from_scratch(const TempDir& w, const std::string& path, const graph::EntityGraph& changed,
                                          std::size_t reused_files) {
  auto earlier = earlier_file_nodes_of_rebuild(w.path(), path);
  ASSERT_TRUE(earlier.has_value());
  // Holds a pointer to `earlier`, which therefore has to live until the build is done.
  FileNodeReuse second{&*earlier, {}, 0};
  auto reused = build_corpus(changed, w.path(), test_tag_rules(), &second);
  // Started without earlier nodes, this build can take none; it is asked for its keys only to
  // compare them.
  FileNodeReuse fresh_keys;
  auto fresh = build_corpus(changed, w.path(), test_tag_rules(), &fresh_keys);
  // Without this count the test would also pass if nothing were taken and both builds started from
  // scratch.
  EXPECT_EQ(second.reused, reused_files);
  EXPECT_EQ(fresh_keys.reused, 0u);
  // The keys go into the next memo, so a wrong key for a file that was taken would spoil a later
  // rebuild even when this corpus is right.
  EXPECT_EQ(second.keys, fresh_keys.keys);
  EXPECT_EQ(reused.second, fresh.second);
  EXPECT_TRUE(reused.first == fresh.first) << outline(reused.first.structure) << "\n" << outline(fresh.first.structure);
}

TEST(FileNodeMemo, UnchangedFilesTakeTheirNodesAndTheCorpusIsABuildsFromScratch) {
  struct Case {
    const char* name;
    std::function<void(Workspace&)> change;
    size_t reused;  // of the files after the change
  };
  // A file's nodes depend on more than its text: entities, their links and known features count
  // too. So a new relation between two files costs both of them, 3 - 2 = 1, while an added file
  // costs none of the three that were there. The count must be exact: one more means a stale node
  // was taken, one less that work is done again for nothing.
  const Case cases[] = {
      {"nothing", [](Workspace&) {}, 3},
      {"the text of one file", [](Workspace& s) { s.files["tools/c.py"] += "\ndef e():\n    return 3\n"; }, 2},
      {"a byte of a long entity's text", [](Workspace& s) { s.files["src/a.rs"][30] = '7'; }, 2},
      {"an entity's description", [](Workspace& s) { s.entities[0].description = "Longer."; }, 2},
      {"an entity's end line", [](Workspace& s) { s.entities[0].end_line = 80; }, 2},
      {"an entity's signature", [](Workspace& s) { s.entities[1].signature = "pub fn b()"; }, 2},
      {"a relation: links at both ends",
       [](Workspace& s) { s.relations.emplace_back("b::b", "a::long", RelationKind::Calls); }, 1},
      {"a feature tagging an entity: the file's feature links",
       [](Workspace& s) { s.relations.emplace_back("feature::auth-x::login", "b::b", RelationKind::FeatureTaggedBy); },
       2},
      {"a tag comment that now names a known feature",
       [](Workspace& s) { s.entities[2].id = "feature::auth-y::login"; }, 2},
      {"an entity moved to another file",
       [](Workspace& s) {
         // The file it leaves and the file it enters both change, which leaves one to take. Its
         // end line stays 2, so the range now ends before it starts, and both builds must treat
         // that alike.
         s.entities[1].file_path = "src/a.rs";
         s.entities[1].line = 91;
       },
       1},
      {"a file added", [](Workspace& s) { s.files["src/n.rs"] = "pub fn n() {}\n"; }, 3},
      {"a new function called from another file, its relation ahead of the others",
       [](Workspace& s) {
         // The text of b and the links of a change, so just the Python file is taken. Both inserts
         // go to the front to show that the result does not rest on positions in the graph.
         s.files["src/b.rs"] += "pub fn b2() {}\n";
         s.entities.insert(s.entities.begin(), entity("b::b2", EntityKind::Function, "src/b.rs", 3, 3));
         s.relations.insert(s.relations.begin(), {"a::long", "b::b2", RelationKind::Calls});
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    w.write(".vellix/keep", "");
    Workspace setup = base_workspace();
    lay_out(w, setup);
    FileNodeReuse first;
    auto [doc, stats] = build_corpus(graph_of(setup), w.path(), test_tag_rules(), &first);
    ASSERT_EQ(first.keys.size(), 3u);
    // No earlier nodes were handed in, so the count has to stay at zero.
    EXPECT_EQ(first.reused, 0u);
    const std::string path = store(w, doc, first.keys);

    // The change is made after the memo is stored, then all files are written again. Those with
    // the same bytes are thus new writes, and must still be found unchanged.
    c.change(setup);
    lay_out(w, setup);
    expect_reuse_is_a_build_from_scratch(w, path, graph_of(setup), c.reused);
  }
}

// A rebuild also holds the input status memo of its last fingerprint: a file whose status is the
// recorded one is taken by its recorded bytes, unread. Only what changed is written again here,
// so every other file keeps its status.
TEST(FileNodeMemo, FilesOfTheRecordedStatusAreTakenAndTheCorpusIsABuildsFromScratch) {
  struct Case {
    const char* name;
    std::function<void(Workspace&)> change;
    size_t reused;
    // An extra step run once the changed files are on disk; empty for cases that need none.
    std::function<void(const TempDir&)> after = {};
  };
  // A status is a shortcut and not the last word: a file rewritten with its own bytes has a new
  // status, yet all three are still taken, because its content matches. A renamed file is not
  // recognised under its new path, so two are left. An edited document is no file of the code root
  // and costs none of them.
  const Case cases[] = {
      {"nothing", [](Workspace&) {}, 3},
      {"a byte of one file, its length kept", [](Workspace& s) { s.files["src/a.rs"][30] = '7'; }, 2},
      {"a file rewritten with its own bytes", [](Workspace&) {}, 3,
       [](const TempDir& w) { w.write("src/b.rs", base_workspace().files["src/b.rs"]); }},
      {"a file added", [](Workspace& s) { s.files["src/n.rs"] = "pub fn n() {}\n"; }, 3},
      {"a file deleted", [](Workspace& s) { s.files.erase("tools/c.py"); }, 2},
      {"a file renamed",
       [](Workspace& s) {
         // Copied before the old entry is erased; the other way round the lookup would make a new,
         // empty entry.
         s.files["tools/d.py"] = s.files["tools/c.py"];
         s.files.erase("tools/c.py");
       },
       2},
      {"an entity a file links to renamed",
       [](Workspace& s) {
         // The relation is renamed too, or it would point at an id the graph no longer has. The
         // file that defines the entity and the one that calls it both change, leaving one to
         // take.
         s.entities[1].id = "b::bb";
         std::get<1>(s.relations[0]) = "b::bb";
       },
       1},
      {"a documentation file edited", [](Workspace& s) { s.files["docs/guide.md"] = "# Guide\nmore\n"; }, 3},
      {"a damaged status memo", [](Workspace&) {}, 3,
       [](const TempDir& w) {
         const std::string path = w / (".vellix/cache/" + std::string(kInputStatusMemoFileName));
         std::string bytes = os::read_file(path, size_t{1} << 20).value_or("");
         ASSERT_FALSE(bytes.empty());
         // One flipped bit in the middle makes the status memo useless. The file-node memo is
         // untouched, so the three nodes must still be taken.
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
         ASSERT_TRUE(os::write_atomic(path, bytes));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    w.write(".vellix/keep", "");
    Workspace setup = base_workspace();
    setup.files["docs/guide.md"] = "# Guide\ntext\n";
    lay_out(w, setup);
    FileNodeReuse first;
    const graph::EntityGraph before = graph_of(setup);
    auto [doc, stats] = build_corpus(before, w.path(), test_tag_rules(), &first);
    const std::string path = store(w, doc, first.keys);
    (void)compute_cache_inputs(before, w.path(), nullptr, {.enabled = true, .settle_nanos = 0});
    // Makes sure that there is a status memo; without it the cases below would pass by content and
    // not show what the name of the test says.
    ASSERT_TRUE(read_input_status_memo(w.path()).has_value());

    // Kept from before the change, to tell which files differ; writing the others again would give
    // them a new status.
    const Workspace old = setup;
    c.change(setup);
    for (const auto& [file, text] : setup.files)
      if (auto it = old.files.find(file); it == old.files.end() || it->second != text) w.write(file, text);
    for (const auto& [file, text] : old.files) {
      // Files the change dropped have to be removed by hand, as nothing else deletes them and the
      // build would still find them.
      if (!setup.files.contains(file)) {
        ASSERT_TRUE(os::remove_file(w / file));
      }
    }
    // Has to come last: a step that rewrites a file or damages the memo must act on the final
    // state of the folder.
    if (c.after) c.after(w);
    expect_reuse_is_a_build_from_scratch(w, path, graph_of(setup), c.reused);
  }
}

// The files' statuses are asked where their nodes are built, in runs of neighbouring paths: over
// many files in many directories, in and out of crates, each file is weighed by its own status.
TEST(FileNodeMemo, ManyFilesInManyDirectoriesAreEachTakenByTheirOwnStatus) {
  // Six directories with 15 files make 90, and every third file has an entity, 30 in all, so files
  // with and without one lie next to each other.
  Workspace setup;
  const char* dirs[] = {"src", "src/deep/er", "crates/core/src", "crates/core/src/x", "tools/t", "zz"};
  for (size_t d = 0; d < std::size(dirs); ++d)
    for (int i = 0; i < 15; ++i) {
      const std::string name = std::string(dirs[d]) + "/f" + std::to_string(i) + ".rs";
      setup.files[name] = "/// Doc.\npub fn f" + std::to_string(i) + "() {}\n";
      if (i % 3 == 0)
        setup.entities.push_back(
            entity("m" + std::to_string(d) + "::f" + std::to_string(i), EntityKind::Function, name, 2, 2, "Doc."));
    }
  const size_t files = setup.files.size();
  struct Case {
    const char* name;
    std::vector<std::string> changed;
  };
  // Paths are ordered as text, so "f9.rs" comes after "f14.rs". That makes "crates/core/src/f0.rs"
  // the first path of all and "zz/f9.rs" the last, the two ends of the runs.
  const Case cases[] = {
      {"nothing", {}},
      {"one file in the middle", {"crates/core/src/f7.rs"}},
      {"the first and the last", {"crates/core/src/f0.rs", "zz/f9.rs"}},
      {"neighbours in two directories", {"src/deep/er/f14.rs", "src/f0.rs", "src/f1.rs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    w.write(".vellix/keep", "");
    lay_out(w, setup);
    FileNodeReuse first;
    const graph::EntityGraph g = graph_of(setup);
    auto [doc, stats] = build_corpus(g, w.path(), test_tag_rules(), &first);
    const std::string path = store(w, doc, first.keys);
    (void)compute_cache_inputs(g, w.path(), nullptr, {.enabled = true, .settle_nanos = 0});
    ASSERT_TRUE(read_input_status_memo(w.path()).has_value());
    for (const std::string& file : c.changed) w.write(file, setup.files.at(file) + "// changed\n");
    auto earlier = earlier_file_nodes_of_rebuild(w.path(), path);
    ASSERT_TRUE(earlier.has_value());
    FileNodeReuse second{&*earlier, {}, 0};
    // Begun after the memo and the DocTree are read and finished before the build from scratch,
    // which reads each file; either would blur which files this build opened.
    os::access_log::Recording recording;
    auto reused = build_corpus(g, w.path(), test_tag_rules(), &second);
    const os::access_log::Log log = recording.finish();
    // Only the changed files are read; the others are taken by their status alone.
    std::set<std::string> read;
    // Reads of other files, such as the memos, are left out, and the root with its slash is cut
    // off so that the paths compare with those of the case.
    for (const os::access_log::Access& a : log.accesses)
      if (a.query == os::access_log::Query::Read && a.subject.ends_with(".rs"))
        read.insert(a.subject.substr(w.path().size() + 1));
    // Compared both ways: a changed file that was not read would be as wrong as an unchanged one
    // that was.
    EXPECT_EQ(read, std::set<std::string>(c.changed.begin(), c.changed.end()));
    // With one of the 90 files changed, 89 are taken.
    EXPECT_EQ(second.reused, files - c.changed.size());
    FileNodeReuse fresh_keys;
    auto fresh = build_corpus(g, w.path(), test_tag_rules(), &fresh_keys);
    EXPECT_EQ(second.keys, fresh_keys.keys);
    EXPECT_EQ(reused.second, fresh.second);
    EXPECT_TRUE(reused.first == fresh.first) << outline(reused.first.structure) << "\n"
                                             << outline(fresh.first.structure);
  }
}

// Damage, a foreign program, another DocTree and lists that do not fit each other must all end in
// the same answer, no earlier nodes at all, so that a rebuild starts from scratch and does not mix
// in doubtful ones.
TEST(FileNodeMemo, MemoOrDocTreeThatDoesNotHoldIsNoMemo) {
  struct Case {
    const char* name;
    // (workspace, memo path, DocTree path)
    std::function<void(const TempDir&, const std::string&, const std::string&)> spoil;
  };
  // Counts from the end starting at 1, the last byte; 0 would point one past it.
  auto flip = [](const std::string& path, size_t from_end) {
    std::string bytes = os::read_file(path, size_t{1} << 20).value_or("");
    ASSERT_GT(bytes.size(), from_end);
    bytes[bytes.size() - from_end] = static_cast<char>(bytes[bytes.size() - from_end] ^ 0x10);
    ASSERT_TRUE(os::write_atomic(path, bytes));
  };
  // Reads, edits and writes the memo through its own functions, so it stays well formed with a
  // matching checksum and is refused for its content alone.
  auto rewrite_memo = [](const TempDir& w, const std::function<void(FileNodeMemo&)>& edit) {
    auto memo = read_file_node_memo(w.path());
    ASSERT_TRUE(memo.has_value());
    edit(*memo);
    write_file_node_memo(w.path(), *memo);
  };
  const Case cases[] = {
      {"memo byte flip", [&](const TempDir&, const std::string& m, const std::string&) { flip(m, 12); }},
      {"memo checksum flip", [&](const TempDir&, const std::string& m, const std::string&) { flip(m, 1); }},
      {"memo truncated",
       [](const TempDir&, const std::string& m, const std::string&) {
         std::string bytes = os::read_file(m, size_t{1} << 20).value_or("");
         ASSERT_TRUE(os::write_atomic(m, bytes.substr(0, bytes.size() / 2)));
       }},
      {"memo removed",
       [](const TempDir& w, const std::string&, const std::string&) { remove_file_node_memo(w.path()); }},
      {"another program's memo",
       [&](const TempDir& w, const std::string&, const std::string&) {
         rewrite_memo(w, [](FileNodeMemo& m) { m.program += " other"; });
       }},
      {"DocTree byte flip", [&](const TempDir&, const std::string&, const std::string& d) { flip(d, 40); }},
      {"DocTree of another build",
       [&](const TempDir& w, const std::string&, const std::string&) {
         // Picks a character that differs from the present one whatever that is, so the checksum
         // is sure to change.
         rewrite_memo(w, [](FileNodeMemo& m) { m.doc_tree_sha256[0] = m.doc_tree_sha256[0] == 'a' ? 'b' : 'a'; });
       }},
      {"memo names a node the DocTree lacks",
       [&](const TempDir& w, const std::string&, const std::string&) {
         // The memo and the DocTree each hold on their own, but the list now asks for one node
         // more than the tree has.
         rewrite_memo(w, [](FileNodeMemo& m) { m.files.push_back({"src/z.rs", 1, true}); });
       }},
      {"memo's files out of the DocTree's order",
       [&](const TempDir& w, const std::string&, const std::string&) {
         // The nodes are matched to the files by their order in the tree, so swapped entries could
         // give a file its neighbour's node.
         rewrite_memo(w, [](FileNodeMemo& m) { std::swap(m.files[0], m.files[1]); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    FileNodeReuse first;
    auto built = lay_out_and_build(w, base_workspace(), first);
    const std::string doc_path = store(w, built.first, first.keys);
    // Proves that the pair holds before it is spoiled; otherwise a broken setup would pass each
    // case.
    ASSERT_TRUE(earlier_file_nodes_of_rebuild(w.path(), doc_path).has_value());
    c.spoil(w, w / (".vellix/cache/" + std::string(kFileNodeMemoFileName)), doc_path);
    EXPECT_FALSE(earlier_file_nodes_of_rebuild(w.path(), doc_path).has_value());
  }
}

// Every earlier result of the memo's files, taken out in the memo's order.
std::vector<std::optional<IndexNode>> take_all(EarlierFileNodes& earlier, const FileNodeMemo& memo) {
  // The outer optional tells whether the path and digest are known, the inner one whether the file
  // gave a node. A known file without a node is thus kept as an empty entry, and the lists compare
  // entry by entry.
  std::vector<std::optional<IndexNode>> out;
  for (const FileNodeKey& key : memo.files) {
    auto taken = earlier.take(key.path, key.digest);
    EXPECT_TRUE(taken.has_value()) << key.path;
    if (taken) out.push_back(std::move(*taken));
  }
  return out;
}

// The file nodes are found in the stored bytes and decoded alone: they must be the nodes of the
// decoded document, over crates, files that give no node and the other roots beside the code.
TEST(FileNodeMemo, NodesDecodedFromTheBytesAreThoseOfTheDecodedDocument) {
  // The base workspace is widened by a crate, an empty file and a document, since the walk through
  // the bytes has to step over what it does not want as well as find what it does.
  TempDir w;
  Workspace s = base_workspace();
  s.files["crates/x/src/lib.rs"] = "pub fn x() {}\n\n\n\npub fn y() {}\n";
  // An empty file gives no node but still has a key, so the memo has to say that there is nothing
  // to look for.
  s.files["crates/x/src/empty.rs"] = "";
  s.files["docs/guide.md"] = "# Guide\ntext\n";
  s.entities.push_back(entity("x::x", EntityKind::Function, "crates/x/src/lib.rs", 1, 1, "X."));
  s.entities.push_back(entity("x::y", EntityKind::Function, "crates/x/src/lib.rs", 5, 5));
  s.relations.emplace_back("x::y", "b::b", RelationKind::Uses);
  s.relations.emplace_back("feature::auth-x::login", "x::x", RelationKind::FeatureTaggedBy);
  FileNodeReuse first;
  auto built = lay_out_and_build(w, s, first);
  const std::string path = store(w, built.first, first.keys);
  auto bytes = vxb::read_artifact_bytes(path, vxb::ArtifactKind::DocTree);
  ASSERT_TRUE(bytes.ok());
  auto memo = read_file_node_memo(w.path());
  ASSERT_TRUE(memo.has_value());
  auto doc = vxb::decode_record<DocTreeDocument>(bytes.value(), vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion);
  ASSERT_TRUE(doc.ok());
  // Without a second root the test would not show that the walk gets past the code root's
  // neighbours.
  ASSERT_GT(doc.value().structure.size(), 1u);

  // The decoded document is moved in and must not be used afterwards; the next call gets the bytes
  // alone and has to find the nodes itself.
  auto from_doc = earlier_file_nodes(*memo, bytes.value(), std::move(doc).value());
  auto from_bytes = earlier_file_nodes(*memo, bytes.value());
  ASSERT_TRUE(from_doc.has_value());
  ASSERT_TRUE(from_bytes.has_value());
  const auto expected = take_all(*from_doc, *memo);
  // Five source files have keys and the empty one gives no node, which leaves four.
  EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const auto& n) { return n.has_value(); }), 4);
  EXPECT_EQ(take_all(*from_bytes, *memo), expected);

  // Through piece digests: the stream as one piece is inflated so; digests of another file or
  // that do not tile the stream are passed over, and the nodes are those of the whole unpack.
  const std::string& stored = bytes.value();
  vxb::PieceDigests whole_stream;
  // The container's last bytes are its checksum; copied here, they tie the digests to this very
  // file.
  std::copy_n(reinterpret_cast<const unsigned char*>(stored.data()) + stored.size() - vxb::kTrailerLen,
              vxb::kTrailerLen, whole_stream.checksum.begin());
  auto payload = vxb::unpack_structured_view(stored, vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion);
  ASSERT_TRUE(payload.ok());
  // One piece from the start of the packed stream to its end, which is the file without header and
  // trailer, with the length it unpacks to.
  whole_stream.pieces.push_back(
      {0, stored.size() - vxb::kHeaderLen - vxb::kTrailerLen, payload.value().bytes.size(), {}});
  // Shows that this description is accepted by the unpacking in pieces; the loop below could not
  // tell, since it also succeeds by falling back to the whole.
  ASSERT_TRUE(vxb::unpack_structured_view_in_pieces(stored, vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion,
                                                    whole_stream));
  vxb::PieceDigests other_file = whole_stream;
  // One changed bit makes these the digests of some other file.
  other_file.checksum[0] ^= 1;
  vxb::PieceDigests short_of_the_end = whole_stream;
  // The piece now ends one byte early, so the pieces no longer cover the stream.
  short_of_the_end.pieces[0].stored_end -= 1;
  for (const vxb::PieceDigests* pieces : {&whole_stream, &other_file, &short_of_the_end}) {
    auto from_pieces = earlier_file_nodes(*memo, stored, pieces);
    ASSERT_TRUE(from_pieces.has_value());
    EXPECT_EQ(take_all(*from_pieces, *memo), expected);
  }
  // A memo that names another file gives nothing, whatever the pieces.
  FileNodeMemo other = *memo;
  other.doc_tree_sha256[0] = other.doc_tree_sha256[0] == '0' ? '1' : '0';
  EXPECT_FALSE(earlier_file_nodes(other, stored, &whole_stream).has_value());
}

// A container whose checksum and memo hold but whose payload is not the document the walk
// expects gives no nodes, never a part of them.
TEST(FileNodeMemo, PayloadThatDoesNotWalkOrDecodeIsNoMemo) {
  struct Case {
    const char* name;
    // Edits the document's value in place and gives the bytes to store, which lets a case also
    // damage the encoding itself.
    std::function<std::string(json::Value&)> payload;
    bool usable;
  };
  // The member `key` of an object, and the first crate's list of files.
  auto at = [](json::Value& v, std::string_view key) -> json::Value& { return v.as_object()[key]; };
  auto code_root = [at](json::Value& v) -> json::Value& { return at(v, "structure").as_array()[0]; };
  // A node's metadata moved after its other members, so that its children come before its role.
  auto role_last = [](json::Value& node) {
    // The copy has to be taken before the member is erased; setting it again then places it behind
    // the others.
    json::Value metadata = node.as_object()["metadata"];
    node.as_object().erase("metadata");
    node.as_object()["metadata"] = std::move(metadata);
  };
  // Goes down from the code root to its first crate and to that crate's first file.
  auto first_file = [at, code_root](json::Value& v) -> json::Value& {
    return at(at(code_root(v), "nodes").as_array()[0], "nodes").as_array()[0];
  };
  const Case cases[] = {
      {"the document as stored", [](json::Value& v) { return cbor::encode(v); }, true},
      {"a file node's title a number",
       [&](json::Value& v) {
         at(first_file(v), "title") = json::Value(uint64_t{5});
         return cbor::encode(v);
       },
       false},
      {"a file node's links not a list",
       [&](json::Value& v) {
         at(first_file(v), "links") = json::Value("none");
         return cbor::encode(v);
       },
       false},
      {"the code root's crates not a list",
       [&](json::Value& v) {
         at(code_root(v), "nodes") = json::Value("none");
         return cbor::encode(v);
       },
       false},
      {"the code root's role after its crates",
       [&](json::Value& v) {
         // The order of members in an object carries no meaning, so the document stays usable
         // although the walk reaches the crates before it knows which root it is in.
         role_last(code_root(v));
         return cbor::encode(v);
       },
       true},
      {"the code root's role after a crate that is not a node",
       [&](json::Value& v) {
         // The crate is spoiled first and the role moved afterwards: the walk meets the bad crate
         // while the role is still unknown, and must refuse it once the role turns up.
         at(code_root(v), "nodes").as_array()[0] = json::Value(uint64_t{5});
         role_last(code_root(v));
         return cbor::encode(v);
       },
       false},
      {"a crate that is not a node",
       [&](json::Value& v) {
         at(code_root(v), "nodes").as_array()[0] = json::Value(uint64_t{5});
         return cbor::encode(v);
       },
       false},
      {"a crate's files not a list",
       [&](json::Value& v) {
         at(at(code_root(v), "nodes").as_array()[0], "nodes") = json::Value("none");
         return cbor::encode(v);
       },
       false},
      {"a crate's metadata not texts",
       [&](json::Value& v) {
         // A number in place of the crate's role: the metadata must hold texts, and the walk may
         // not skip past a value it cannot read.
         at(at(at(code_root(v), "nodes").as_array()[0], "metadata"), "chunk_role") = json::Value(uint64_t{5});
         return cbor::encode(v);
       },
       false},
      {"another root's children not a list",
       [&](json::Value& v) {
         json::Array& roots = at(v, "structure").as_array();
         EXPECT_GT(roots.size(), 1u);
         // The damage is in a root beside the code, from which no file node is taken, so the nodes
         // remain usable. The check on the size is repeated because EXPECT goes on after a
         // failure, and the last root might then be the code root itself.
         if (roots.size() > 1) at(roots.back(), "nodes") = json::Value("none");
         return cbor::encode(v);
       },
       true},
      {"an item after the document", [](json::Value& v) { return cbor::encode(v) + cbor::encode(json::Value(true)); },
       false},
      {"cut short",
       [](json::Value& v) {
         // Three bytes are missing at the end, behind the file nodes; a walk that stopped as soon
         // as it had them would not notice.
         std::string bytes = cbor::encode(v);
         return bytes.substr(0, bytes.size() - 3);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    FileNodeReuse first;
    auto built = lay_out_and_build(w, base_workspace(), first);
    json::Value value = doc_tree_document_to_json_value(built.first);
    const std::string path = w / "doc_tree.vx";
    // Writing the spoiled payload through the normal function gives it a matching checksum, so
    // nothing but the payload itself can be the reason for a refusal.
    auto sha =
        vxb::write_cbor_artifact_file(path, vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion, c.payload(value));
    ASSERT_TRUE(sha.ok());
    // Takes the checksum of the spoiled file, so that memo and DocTree agree and the reader has to
    // look inside.
    const FileNodeMemo memo{analysis_record::program_identity(), sha.value(), first.keys};
    write_file_node_memo(w.path(), memo);
    auto decoded = earlier_file_nodes_of_rebuild(w.path(), path);
    EXPECT_EQ(decoded.has_value(), c.usable);
    // The same when the file nodes are asked for only after the read has gone on to decode the
    // whole document (as in a rebuild, whose read is done long before): how far the read had got
    // must not change the answer.
    {
      // The promise is declared before the read that refers to it, and so outlives it.
      std::promise<void> read;
      std::future<void> has_read = read.get_future();
      StoredCorpusRead late = StoredCorpusRead::start(path, [&](const std::string&) {
        read.set_value();
        return false;
      });
      // Waits until the callback has run, so that the file nodes are asked for late in each run
      // and not just when the threads happen to fall that way.
      has_read.wait();
      late.want_file_nodes(w.path());
      EXPECT_EQ(late.take().earlier.has_value(), c.usable);
    }
    // The file nodes found in the bytes alone, with no decoded document: the same answer.
    auto bytes = vxb::read_artifact_bytes(path, vxb::ArtifactKind::DocTree);
    ASSERT_TRUE(bytes.ok());
    auto walked = earlier_file_nodes(memo, bytes.value());
    EXPECT_EQ(walked.has_value(), c.usable);
    // Being usable is not enough: when both ways give nodes, they have to be the same ones. Taking
    // empties both, so this is the last use of either.
    if (decoded && walked) {
      EXPECT_EQ(take_all(*walked, memo), take_all(*decoded, memo));
    }
  }
}

}  // namespace
}  // namespace vellix::doc_tree
