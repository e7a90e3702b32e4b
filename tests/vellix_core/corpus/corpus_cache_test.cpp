// The DocTree cache operations: input paths, the inputs fingerprint, the manifest, the reuse
// check and the cache health.
#include "vellix_core/corpus/corpus_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "base/hash.hpp"
#include "base/os/access_log.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/corpus/corpus_support.hpp"
#include "vellix_core/corpus/file_node_memo.hpp"
#include "vellix_core/store/analysis_record.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::doc_tree {
namespace {

using namespace corpus_testing;
using vellix::testing::TempDir;
namespace fs = std::filesystem;

const char kGuide[] = "# Guide\nalpha\nbeta\ngamma\n## Next\ndelta\n";

TEST(CacheFingerprint, GuideWorkspaceAndEmptyWorkspace) {
  graph::EntityGraph g;
  TempDir empty;
  EXPECT_EQ(compute_cache_fingerprint(g, empty.path()), "0845a1c5cf958ca0");
  EXPECT_TRUE(cache_input_paths(g.entities(), empty.path()).empty());

  TempDir w;
  w.write("docs/guide.md", kGuide);
  EXPECT_EQ(compute_cache_fingerprint(g, w.path()), "cb490a1727c88cf5");
  const std::string manifest = w / "cache.vx";
  ASSERT_TRUE(write_cache_manifest(g, w.path(), DocTreeStats{0, 0, 3}, manifest));
  auto m = vxb::read_doc_tree_cache_manifest_artifact(manifest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 4u);
  EXPECT_EQ(m->fingerprint, "cb490a1727c88cf5");
  EXPECT_EQ(m->inputs, (std::vector<DocTreeCacheInput>{{"docs/guide.md", "efc66b82b3577cdc", 39}}));
  EXPECT_EQ(m->stats, (DocTreeStats{0, 0, 3}));
  EXPECT_EQ(doc_tree_cache_manifest_to_json_string(*m),
            "{\n"
            "  \"version\": 4,\n"
            "  \"fingerprint\": \"cb490a1727c88cf5\",\n"
            "  \"inputs\": [\n"
            "    {\n"
            "      \"path\": \"docs/guide.md\",\n"
            "      \"fingerprint\": \"efc66b82b3577cdc\",\n"
            "      \"bytes\": 39\n"
            "    }\n"
            "  ],\n"
            "  \"stats\": {\n"
            "    \"code_nodes\": 0,\n"
            "    \"feature_nodes\": 0,\n"
            "    \"doc_nodes\": 3\n"
            "  }\n"
            "}");
}

TEST(CacheInputs, ConfigRegistriesAndSourcesInByteOrder) {
  TempDir w;
  w.write("vellix.toml", "");
  w.write(".vellix/registries/landmines.vx", "x");
  w.write(".vellix/registries/unknown.vx", "x");
  w.write("src/b.rs", "fn b() {}\n");
  w.write("README.md", "# R\n");
  graph::EntityGraph g;
  add(g, entity("a", EntityKind::Function, "src/a.rs", 1));
  add(g, entity("b", EntityKind::Function, "src/b.rs", 1));
  EXPECT_EQ(cache_input_paths(g.entities(), w.path()),
            (std::vector<std::string>{".vellix/registries/landmines.vx", "README.md", "src/a.rs", "src/b.rs",
                                      "vellix.toml"}));
  // A registry created later changes the fingerprint.
  const std::string before = compute_cache_fingerprint(g, w.path());
  w.write(".vellix/registries/adr.vx", "");
  EXPECT_NE(compute_cache_fingerprint(g, w.path()), before);
}

TEST(CacheInputs, EmptyAndMissingFilesShareEntriesButNotFingerprints) {
  graph::EntityGraph g;
  add(g, entity("x", EntityKind::Function, "src/x.rs", 1));
  TempDir missing;
  TempDir empty;
  empty.write("src/x.rs", "");
  const CacheFingerprint a = compute_cache_inputs(g, missing.path());
  const CacheFingerprint b = compute_cache_inputs(g, empty.path());
  EXPECT_EQ(a.inputs, b.inputs);
  EXPECT_EQ(a.inputs, (std::vector<DocTreeCacheInput>{{"src/x.rs", "cbf29ce484222325", 0}}));
  EXPECT_NE(a.fingerprint, b.fingerprint);
}

TEST(CacheInputs, PathsOutsideTheWorkspaceAndNonFilesAreMissing) {
  TempDir top;
  top.write("outside.rs", "fn secret() {}\n");
  top.write("ws/keep.txt", "");
  ASSERT_TRUE(os::create_dirs(top / "ws/dir.rs"));
  graph::EntityGraph g;
  add(g, entity("x", EntityKind::Function, "../outside.rs", 1));
  add(g, entity("y", EntityKind::Function, "dir.rs", 1));
  const CacheFingerprint f = compute_cache_inputs(g, top / "ws");
  EXPECT_EQ(f.inputs, (std::vector<DocTreeCacheInput>{{"../outside.rs", "cbf29ce484222325", 0},
                                                      {"dir.rs", "cbf29ce484222325", 0}}));
}

TEST(CacheInputs, LinksOnTheWayAreFollowedInsideOnly) {
  TempDir top;
  top.write("out/x.rs", "fn x() {}\n");
  top.write("ws/real/x.rs", "fn x() {}\n");
  ASSERT_EQ(::symlink("../out", (top / "ws/outlink").c_str()), 0);
  ASSERT_EQ(::symlink("real", (top / "ws/inlink").c_str()), 0);
  ASSERT_EQ(::symlink((top / "ws/real").c_str(), (top / "ws/abslink").c_str()), 0);
  ASSERT_EQ(::symlink("real/x.rs", (top / "ws/filelink.rs").c_str()), 0);
  graph::EntityGraph g;
  for (const char* p : {"outlink/x.rs", "inlink/x.rs", "abslink/x.rs", "filelink.rs", "./real/x.rs", "real//x.rs"})
    add(g, entity(p, EntityKind::Function, p, 1));
  const CacheFingerprint f = compute_cache_inputs(g, top / "ws");
  // A directory link that stays inside is followed, one that leads out is not, and a link in the
  // file's own place is no file; paths are taken as spelled.
  const std::string x = "fn x() {}\n";
  const DocTreeCacheInput present{"", hash::fnv1a64_hex(x), x.size()};
  auto at = [&](const char* p, bool there) {
    return DocTreeCacheInput{p, there ? present.fingerprint : "cbf29ce484222325", there ? present.bytes : 0};
  };
  EXPECT_EQ(f.inputs,
            (std::vector<DocTreeCacheInput>{at("./real/x.rs", true), at("abslink/x.rs", true), at("filelink.rs", false),
                                            at("inlink/x.rs", true), at("outlink/x.rs", false), at("real//x.rs", true),
                                            at("real/x.rs", true)}));
}

TEST(CacheFingerprint, HashedEntityFieldsAndDuplicateRelationsCount) {
  TempDir w;
  auto fingerprint = [&](auto&& build) {
    graph::EntityGraph g;
    build(g);
    return compute_cache_fingerprint(g, w.path());
  };
  auto base = [](graph::EntityGraph& g) {
    add(g, entity("b", EntityKind::Function, "", 1));
    add(g, entity("a", EntityKind::Function, "", 1));
    relate(g, "a", "b", RelationKind::Calls);
  };
  const std::string plain = fingerprint(base);
  // Entities are hashed by id order, not insertion order.
  EXPECT_EQ(fingerprint([](graph::EntityGraph& g) {
              add(g, entity("a", EntityKind::Function, "", 1));
              add(g, entity("b", EntityKind::Function, "", 1));
              relate(g, "a", "b", RelationKind::Calls);
            }),
            plain);
  EXPECT_NE(fingerprint([&](graph::EntityGraph& g) {
              base(g);
              relate(g, "a", "b", RelationKind::Calls);
            }),
            plain);
  // Relations are hashed in (source id, target id, kind name) order, whatever order they came in;
  // kinds whose names sort otherwise than the enumeration included.
  auto relations = [](bool reversed) {
    return [reversed](graph::EntityGraph& g) {
      for (const char* id : {"b", "a", "c"}) add(g, entity(id, EntityKind::Function, "", 1));
      std::vector<std::tuple<const char*, const char*, RelationKind>> edges = {
          {"a", "b", RelationKind::Calls}, {"a", "b", RelationKind::Uses},  {"a", "b", RelationKind::CrateDependsOn},
          {"c", "a", RelationKind::Calls}, {"a", "c", RelationKind::Calls}, {"b", "a", RelationKind::Calls}};
      if (reversed) std::reverse(edges.begin(), edges.end());
      for (const auto& [from, to, kind] : edges) relate(g, from, to, kind);
    };
  };
  EXPECT_EQ(fingerprint(relations(false)), fingerprint(relations(true)));
  EXPECT_NE(fingerprint([](graph::EntityGraph& g) {
              add(g, entity("b", EntityKind::Function, "", 1, std::nullopt, "changed"));
              add(g, entity("a", EntityKind::Function, "", 1));
              relate(g, "a", "b", RelationKind::Calls);
            }),
            plain);
  EXPECT_NE(fingerprint([](graph::EntityGraph& g) {
              Entity b = entity("b", EntityKind::Function, "", 1);
              b.stmt_fields.push_back({"f", std::nullopt});
              add(g, std::move(b));
              add(g, entity("a", EntityKind::Function, "", 1));
              relate(g, "a", "b", RelationKind::Calls);
            }),
            plain);
}

// A workspace whose .vellix holds a corpus and its manifest, as the last rebuild left them.
struct StoredCorpus {
  TempDir w;
  graph::EntityGraph g;
  DocTreeDocument doc;
  std::string corpus_path() const { return w / ".vellix/doc_tree.vx"; }
  std::string manifest_path() const { return w / ".vellix/doc_tree-cache.vx"; }
  StoredCorpus() {
    w.write("docs/guide.md", kGuide);
    add(g, entity("a", EntityKind::Function, "", 1, std::nullopt, "first"));
    auto built = build_corpus(g, w.path(), test_tag_rules());
    doc = std::move(built.first);
    EXPECT_TRUE(vxb::write_doc_tree_document_artifact(corpus_path(), doc));
    EXPECT_TRUE(write_cache_manifest(g, w.path(), built.second, manifest_path()));
  }
};

TEST(LoadReusableCorpus, ReturnsStoredCorpusUntilAnInputChanges) {
  {
    StoredCorpus s;
    auto reused = load_reusable_corpus(s.g, s.w.path(), s.corpus_path());
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->first, s.doc);
    EXPECT_EQ(reused->second, (DocTreeStats{0, 0, 3}));
    EXPECT_FALSE(load_reusable_corpus(s.g, s.w.path(), s.w / "nothing.vx"));
    s.w.write("vellix.toml", "");
    EXPECT_FALSE(load_reusable_corpus(s.g, s.w.path(), s.corpus_path()));
  }
  {
    StoredCorpus s;
    graph::EntityGraph changed;
    add(changed, entity("a", EntityKind::Function, "", 1, std::nullopt, "second"));
    EXPECT_FALSE(load_reusable_corpus(changed, s.w.path(), s.corpus_path()));
  }
}

// A rebuild starts the read of its stored corpus beside the analysis, which records what it asks
// of the file system: nothing that read asks, in any of its ways, lands in that record. (The
// stored files are rewritten by every rebuild, so a read of them in the record would make it
// stand for nothing on the next one.)
TEST(StoredCorpusRead, LeavesNothingInARecordingBesideIt) {
  struct Case {
    const char* name;
    bool undecoded;  // the caller holds what it needs of the file and reads a cache entry for it
    bool document;
    bool file_nodes;
  };
  const Case cases[] = {
      {"decoded", false, false, false},
      {"left undecoded", true, false, false},
      {"left undecoded, then the document asked for", true, true, false},
      {"the document and the file nodes asked for", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredCorpus s;
    s.w.write(".vellix/cache/kept.bin", "kept");
    os::access_log::Log log;
    bool asked = false;
    {
      os::access_log::Recording recording;
      std::function<bool(const std::string&)> undecoded;
      if (c.undecoded)
        undecoded = [&](const std::string&) {
          asked = true;
          return os::read_file(s.w / ".vellix/cache/kept.bin", 100).ok();
        };
      StoredCorpusRead read = StoredCorpusRead::start(s.corpus_path(), std::move(undecoded));
      if (c.document) read.want_document();
      if (c.file_nodes) read.want_file_nodes(s.w.path());
      const StoredCorpusRead::Stored stored = read.take();
      EXPECT_FALSE(stored.bytes.empty());
      log = recording.finish();
    }
    EXPECT_EQ(asked, c.undecoded);
    EXPECT_TRUE(log.complete);
    // Only the status of the stored file (as the read is started) and the file-node memo with what
    // it names are asked for on the caller's own thread.
    for (const os::access_log::Access& a : log.accesses) {
      if (a.subject == s.corpus_path() && a.query == os::access_log::Query::Status) continue;
      EXPECT_TRUE(c.file_nodes) << a.subject;
      EXPECT_NE(a.subject, s.corpus_path());
      EXPECT_EQ(a.subject.find("kept.bin"), std::string::npos) << a.subject;
    }
  }
}

TEST(LoadReusableCorpus, RefusesOtherVersionsAndBrokenFiles) {
  {
    StoredCorpus s;
    auto m = vxb::read_doc_tree_cache_manifest_artifact(s.manifest_path());
    ASSERT_TRUE(m);
    m->version = 3;
    ASSERT_TRUE(vxb::write_doc_tree_cache_manifest_artifact(s.manifest_path(), *m));
    EXPECT_FALSE(load_reusable_corpus(s.g, s.w.path(), s.corpus_path()));
    EXPECT_EQ(load_cache_health(s.w.path()).version, 3u);
  }
  {
    StoredCorpus s;
    auto bytes = os::read_file(s.corpus_path(), 1 << 20);
    ASSERT_TRUE(bytes);
    s.w.write(".vellix/doc_tree.vx", bytes->substr(0, bytes->size() / 2));  // truncated
    EXPECT_FALSE(load_reusable_corpus(s.g, s.w.path(), s.corpus_path()));
  }
  {
    StoredCorpus s;
    s.w.write(".vellix/doc_tree-cache.vx", "VXB1 not a container");
    EXPECT_FALSE(load_reusable_corpus(s.g, s.w.path(), s.corpus_path()));
  }
  {
    StoredCorpus s;
    // A foreign artifact kind at the manifest path.
    ASSERT_TRUE(os::rename_file(s.corpus_path(), s.manifest_path()));
    EXPECT_FALSE(load_reusable_corpus(s.g, s.w.path(), s.manifest_path()));
  }
}

// A build beside the fingerprint decides what the reuse check decides, and its build is always
// handed the file nodes the memo names when the check would hand them over.
TEST(BuildBesideFingerprint, DecidesAsTheReuseCheckWithOneBuild) {
  struct Case {
    const char* name;
    std::function<void(StoredCorpus&)> change;
  };
  auto flip_last = [](const std::string& path) {
    std::string bytes = os::read_file(path, size_t{1} << 20).value_or("");
    ASSERT_FALSE(bytes.empty());
    bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
    ASSERT_TRUE(os::write_atomic(path, bytes));
  };
  const Case cases[] = {
      {"no change", [](StoredCorpus&) {}},
      {"an input file added", [](StoredCorpus& s) { s.w.write("vellix.toml", ""); }},
      {"a documentation edit", [](StoredCorpus& s) { s.w.write("docs/guide.md", std::string(kGuide) + "more\n"); }},
      {"a documentation edit that keeps the length",
       [](StoredCorpus& s) {
         std::string text = kGuide;
         text[2] = 'X';
         s.w.write("docs/guide.md", text);
         // A status of its own, however fast the write came after the one before.
         const std::string path = s.w / "docs/guide.md";
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
       }},
      {"a documentation file emptied", [](StoredCorpus& s) { s.w.write("docs/guide.md", ""); }},
      {"a documentation file removed", [](StoredCorpus& s) { ASSERT_TRUE(os::remove_file(s.w / "docs/guide.md")); }},
      {"a source file edited", [](StoredCorpus& s) { s.w.write("src/a.rs", "fn a() {}\n// more\n"); }},
      {"an entity changed",
       [](StoredCorpus& s) {
         graph::EntityGraph changed;
         add(changed, entity("a", EntityKind::Function, "", 1, std::nullopt, "second"));
         s.g = std::move(changed);
       }},
      {"a manifest of another version",
       [](StoredCorpus& s) {
         auto m = vxb::read_doc_tree_cache_manifest_artifact(s.manifest_path());
         ASSERT_TRUE(m);
         m->version = 3;
         ASSERT_TRUE(vxb::write_doc_tree_cache_manifest_artifact(s.manifest_path(), *m));
       }},
      {"a damaged manifest", [&](StoredCorpus& s) { flip_last(s.manifest_path()); }},
      {"a damaged corpus", [&](StoredCorpus& s) { flip_last(s.corpus_path()); }},
      {"a damaged file node memo",
       [&](StoredCorpus& s) { flip_last(s.w / (".vellix/cache/" + std::string(kFileNodeMemoFileName))); }},
      {"no stored corpus", [](StoredCorpus& s) { ASSERT_TRUE(os::remove_file(s.corpus_path())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredCorpus s;
    // The memo of the stored corpus's file nodes, as the rebuild that stored it left it.
    s.w.write("src/a.rs", "fn a() {}\n");
    add(s.g, entity("b", EntityKind::Function, "src/a.rs", 1));
    FileNodeReuse keys;
    auto built = build_corpus(s.g, s.w.path(), test_tag_rules(), &keys);
    ASSERT_TRUE(vxb::write_doc_tree_document_artifact(s.corpus_path(), built.first));
    ASSERT_TRUE(write_cache_manifest(s.g, s.w.path(), built.second, s.manifest_path()));
    auto stored = os::read_file(s.corpus_path(), size_t{1} << 24);
    ASSERT_TRUE(stored);
    write_file_node_memo(s.w.path(), {analysis_record::program_identity(), hash::sha256_hex(*stored), keys.keys});
    // The inputs' statuses as the rebuild that stored the corpus recorded them.
    const InputStatusUse recording{.enabled = true, .settle_nanos = 0};
    (void)compute_cache_inputs(s.g, s.w.path(), nullptr, recording);
    c.change(s);

    std::optional<CacheFingerprint> checked_inputs;
    PreviousCorpus checked = load_previous_corpus(s.g, s.w.path(), s.corpus_path(), true, checked_inputs);
    // A check that may leave its fingerprint to finish: set in `inputs` or left in `left`, never
    // both, and the reuse check's own fingerprint and entries either way.
    const auto expect_checked_inputs = [&](std::optional<CacheFingerprint>& inputs,
                                           std::future<CacheFingerprint>& left) {
      if (left.valid()) {
        EXPECT_FALSE(inputs.has_value());
        inputs = left.get();
      }
      ASSERT_EQ(inputs.has_value(), checked_inputs.has_value());
      if (inputs) {
        EXPECT_EQ(inputs->fingerprint, checked_inputs->fingerprint);
        EXPECT_EQ(inputs->inputs, checked_inputs->inputs);
      }
    };
    std::optional<CacheFingerprint> inputs;
    StoredCorpusRead read = StoredCorpusRead::start(s.corpus_path());
    int builds = 0;
    bool given_earlier = false;
    PreviousCorpus beside =
        build_beside_fingerprint(s.g, s.w.path(), read, inputs, nullptr, {}, [&](EarlierFileNodes* earlier) {
          ++builds;
          given_earlier = earlier != nullptr;
        });
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(given_earlier, earlier_file_nodes_of_rebuild(s.w.path(), s.corpus_path()).has_value());
    EXPECT_FALSE(beside.earlier.has_value());
    ASSERT_EQ(beside.whole.has_value(), checked.whole.has_value());
    ASSERT_EQ(inputs.has_value(), checked_inputs.has_value());
    if (inputs) {
      EXPECT_EQ(inputs->fingerprint, checked_inputs->fingerprint);
    }
    if (beside.whole) {
      EXPECT_TRUE(beside.whole->document == checked.whole->document);
      EXPECT_EQ(beside.whole->stats, checked.whole->stats);
      EXPECT_EQ(beside.whole->stored, checked.whole->stored);
    }

    // Again with the ignore rules lent, the recorded statuses used and a place for a fingerprint
    // that no longer decides: the same decision, and wherever the fingerprint was left, the same
    // fingerprint and entries. One that decides a reuse is never left.
    std::optional<CacheFingerprint> lent_inputs;
    std::future<CacheFingerprint> pending;
    StoredCorpusRead again = StoredCorpusRead::start(s.corpus_path());
    const auto ignore =
        std::make_shared<const workspace_ignore::WorkspaceIgnore>(workspace_ignore::WorkspaceIgnore::load(s.w.path()));
    PreviousCorpus lent = build_beside_fingerprint(s.g, s.w.path(), again, lent_inputs, nullptr, recording,
                                                   [](EarlierFileNodes*) {}, {ignore, &pending});
    ASSERT_EQ(lent.whole.has_value(), checked.whole.has_value());
    if (lent.whole) {
      EXPECT_FALSE(pending.valid());
      EXPECT_TRUE(lent.whole->document == checked.whole->document);
    }
    expect_checked_inputs(lent_inputs, pending);

    // With the file nodes made on the read's own thread: the same nodes handed over, the same
    // decision.
    std::optional<CacheFingerprint> early_inputs;
    StoredCorpusRead early = StoredCorpusRead::start(s.corpus_path());
    early.want_document();
    early.want_file_nodes(s.w.path());
    bool early_earlier = false;
    size_t early_nodes = 0;
    PreviousCorpus made =
        build_beside_fingerprint(s.g, s.w.path(), early, early_inputs, nullptr, {}, [&](EarlierFileNodes* earlier) {
          early_earlier = earlier != nullptr;
          early_nodes = earlier ? earlier->size() : 0;
        });
    EXPECT_EQ(early_earlier, given_earlier);
    auto loaded_nodes = earlier_file_nodes_of_rebuild(s.w.path(), s.corpus_path());
    EXPECT_EQ(early_nodes, loaded_nodes ? loaded_nodes->size() : 0);
    ASSERT_EQ(made.whole.has_value(), checked.whole.has_value());
    if (made.whole) {
      EXPECT_TRUE(made.whole->document == checked.whole->document);
    }

    // The reuse check hands over the file nodes the memo names wherever it does not take the
    // corpus whole. So it does with the stored bytes left undecoded (as a read that holds what it
    // needs of them elsewhere leaves them), the recorded statuses used and a place for a
    // fingerprint that no longer decides: the same decision, and wherever the fingerprint was
    // left, the same fingerprint and entries. One that decides a reuse is never left.
    EXPECT_EQ(checked.earlier.has_value(), !checked.whole && given_earlier);
    std::optional<CacheFingerprint> left_inputs;
    std::future<CacheFingerprint> left;
    // Left undecoded only when the bytes read are those stored, as the rebuild vouches for them.
    const std::string stored_sha256 = hash::sha256_hex(*stored);
    StoredCorpusRead undecoded =
        StoredCorpusRead::start(s.corpus_path(), [&](const std::string& sha256) { return sha256 == stored_sha256; });
    PreviousCorpus loaded =
        load_previous_corpus(s.g, s.w.path(), undecoded, true, left_inputs, nullptr, recording, {ignore, &left});
    ASSERT_EQ(loaded.whole.has_value(), checked.whole.has_value());
    if (loaded.whole) {
      EXPECT_FALSE(left.valid());
      EXPECT_FALSE(loaded.whole->decoded);
      EXPECT_EQ(loaded.whole->stored, checked.whole->stored);
    }
    ASSERT_EQ(loaded.earlier.has_value(), !loaded.whole && given_earlier);
    if (loaded.earlier) {
      ASSERT_TRUE(loaded_nodes);
      EXPECT_EQ(loaded.earlier->size(), loaded_nodes->size());
    }
    expect_checked_inputs(left_inputs, left);
  }
}

TEST(LoadCacheHealth, MissingCorruptDirectoryAndGood) {
  const DocTreeCacheHealth unreadable{true, std::nullopt, 0, 0, std::nullopt};
  {
    TempDir w;
    EXPECT_EQ(load_cache_health(w.path()), DocTreeCacheHealth{});
    EXPECT_EQ(doc_tree_cache_health_to_json_string(load_cache_health(w.path())),
              "{\n  \"exists\": false,\n  \"version\": null,\n  \"input_count\": 0,\n"
              "  \"total_input_bytes\": 0,\n  \"stats\": null\n}");
    w.write(".vellix/doc_tree-cache.vx", "garbage");
    EXPECT_EQ(load_cache_health(w.path()), unreadable);
  }
  {
    TempDir w;
    ASSERT_TRUE(os::create_dirs(w / ".vellix/doc_tree-cache.vx"));
    EXPECT_EQ(load_cache_health(w.path()), unreadable);
  }
  {
    StoredCorpus s;
    EXPECT_EQ(load_cache_health(s.w.path()), (DocTreeCacheHealth{true, 4u, 1, 39, DocTreeStats{0, 0, 3}}));
  }
}

}  // namespace
}  // namespace vellix::doc_tree
