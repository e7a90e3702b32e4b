// The DocTree node table: its lookups answer as the document's own, from a cache entry or not, and
// no damaged, foreign or misplaced entry, nor any change to the artifact, changes an answer or
// an error.
#include "vellix_core/store/doc_tree_nodes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/os/fs.hpp"
#include "fulltext/codec.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::doc_tree_nodes {
namespace {

namespace fs = std::filesystem;
using doc_tree::DocTreeDocument;
using doc_tree::IndexNode;
using vellix::testing::TempDir;

// Leaves place, summaries, text, metadata and links unset, so a test node holds only what its
// caller adds afterwards. The arguments are taken by value and moved, so whole subtrees can be
// handed in without a copy.
IndexNode node_of(std::string title, std::string id, std::vector<IndexNode> children = {}) {
  IndexNode n;
  n.title = std::move(title);
  n.node_id = std::move(id);
  n.nodes = std::move(children);
  return n;
}

// A tree with every case a lookup tells apart: nested nodes with and without a place, a summary,
// a prefix summary, both or neither; an id given twice (the first node keeps it); a node whose
// own id is four digits and so also a legacy number; texts and metadata the table leaves out.
DocTreeDocument sample_document(const std::string& flavour = "") {
  // In preorder, counted from 0, the finished tree is Root A 0, Deep 1, Prefixed 2, Root B 3,
  // First of two 4, Empty id 5, Second of two 6, Named 0001 7. The four-digit ids that are looked
  // up refer to these places, and `0008` is the first past the end.
  IndexNode deep = node_of("Deep", "node-deep");
  deep.source_path = "src/deep.rs";
  deep.line_num = 42;
  // Both summaries are set so that a lookup which prefers the wrong one shows "not this one".
  deep.summary = "the summary";
  deep.prefix_summary = "not this one";
  deep.text = "body text";
  deep.metadata["owner"] = "core";
  IndexNode prefixed = node_of("Prefixed", "node-prefixed");
  // `flavour` changes only this summary. Two flavours therefore have the same ids and shape, and
  // an answer taken from the wrong corpus differs in this text alone.
  prefixed.prefix_summary = "a prefix summary" + flavour;
  prefixed.line_num = 7;
  IndexNode twice_first = node_of("First of two", "node-twice");
  twice_first.source_path = "a.md";
  IndexNode twice_second = node_of("Second of two", "node-twice");
  IndexNode numbered = node_of("Named 0001", "0001");
  IndexNode root_a = node_of("Root A", "node-a", {std::move(deep), std::move(prefixed)});
  IndexNode root_b = node_of("Root B", "node-b", {std::move(twice_first), node_of("Empty id", "")});
  DocTreeDocument doc;
  doc.doc_id = "corpus";
  doc.doc_name = "Corpus";
  doc.structure = {std::move(root_a), std::move(root_b), std::move(twice_second), std::move(numbered)};
  return doc;
}

// What a lookup of each id gives, as text, from the table or from the document itself.
const std::vector<std::string> kLookedUp = {"node-a", "node-deep", "node-prefixed", "node-twice", "node-b",
                                            "0001",   "0002",      "0006",          "0007",       "0008",
                                            "9999",   "",          "node-other",    "000",        "00001"};

// One text form for both sources, so that a table and a document compare as strings. A missing
// source or line prints as "-", and missing crumbs as "none", which keeps them apart from an empty
// list. Each crumb ends in "/", as in "Root A/Deep/".
std::string answer(const std::optional<std::string_view>& title, const std::optional<std::string_view>& source,
                   const std::optional<uint64_t>& line, std::string_view summary,
                   const std::optional<std::vector<std::string>>& crumbs) {
  std::string out = title ? "title=" + std::string(*title) : "none";
  out += " source=" + (source ? std::string(*source) : "-");
  out += " line=" + (line ? std::to_string(*line) : "-");
  out += " summary=" + std::string(summary) + " crumbs=";
  if (!crumbs) return out + "none";
  for (const std::string& c : *crumbs) out += c + "/";
  return out;
}

// Asks for the breadcrumb even when the node is not found, because the two lookups must each agree
// with the document, also on unknown ids.
std::string describe_table(const NodeTable& table) {
  std::string out;
  for (const std::string& id : kLookedUp) {
    const auto f = table.find_node(id);
    out += id + ": " +
           (f ? answer(f->title, f->source_path, f->line_num, f->summary, table.breadcrumb_titles(id))
              : answer(std::nullopt, std::nullopt, std::nullopt, "", table.breadcrumb_titles(id))) +
           "\n";
  }
  return out;
}

// The expected side of the comparisons: it asks the document directly and works out the one
// summary that a table entry carries.
std::string describe_document(const DocTreeDocument& doc) {
  std::string out;
  for (const std::string& id : kLookedUp) {
    const IndexNode* n = doc.find_node(id);
    std::optional<std::string_view> source;
    std::string_view summary;
    if (n && n->source_path) source = *n->source_path;
    // `summary` wins over `prefix_summary`, which counts only when the first is absent. Deep has
    // both and gives "the summary"; Prefixed has only the second and gives that.
    if (n && n->summary)
      summary = *n->summary;
    else if (n && n->prefix_summary)
      summary = *n->prefix_summary;
    // The title needs the explicit optional type, since a string and `nullopt` have no common type
    // for the conditional. The views point into `doc`, which outlives the call.
    out += id + ": " +
           answer(n ? std::optional<std::string_view>(n->title) : std::nullopt, source, n ? n->line_num : std::nullopt,
                  summary, doc.breadcrumb_titles(id)) +
           "\n";
  }
  return out;
}

// The document's answers are the standard. They are first checked for the special cases, because a
// table and a document that both missed one would still compare equal.
TEST(DocTreeNodeTable, LooksNodesUpAsTheDocumentDoes) {
  const DocTreeDocument doc = sample_document();
  const std::string want = describe_document(doc);
  // The cases the tree is made for really occur.
  ASSERT_NE(want.find("node-twice: title=First of two source=a.md"), std::string::npos) << want;
  ASSERT_NE(want.find("0001: title=Named 0001"), std::string::npos) << want;
  ASSERT_NE(want.find("0002: title=Prefixed"), std::string::npos) << want;
  // The two lookups treat `0001` differently: finding the node goes by its own id and gives Named
  // 0001, while the breadcrumb takes the number as preorder place 1 and leads to Deep. The table
  // has to keep this difference.
  ASSERT_NE(want.find("0001: title=Named 0001 source=- line=- summary= crumbs=Root A/Deep/"), std::string::npos)
      << want;
  ASSERT_NE(want.find("summary=the summary crumbs=Root A/Deep/"), std::string::npos) << want;
  EXPECT_EQ(describe_table(NodeTable::of_document(doc)), want);
  EXPECT_EQ(NodeTable::of_document(doc).size(), doc.preorder_nodes().size());
  // A document with no nodes must still give a usable table, whose lookups end without a match.
  EXPECT_EQ(describe_table(NodeTable::of_document(DocTreeDocument{})), describe_document(DocTreeDocument{}));
}

// Bytes that are no table: each count, offset, parent and slot is checked before use.
TEST(DocTreeNodeTable, BytesThatAreNoTableDoNotOpen) {
  // Each case below changes one thing in these valid bytes, so the assertion that they open shows
  // that a refusal comes from the change.
  const std::string good = render_table(sample_document());
  ASSERT_TRUE(NodeTable::open(nullptr, good));
  const std::uint64_t n = fulltext::codec::load_u64(good.data());
  const std::uint64_t s = fulltext::codec::load_u64(good.data() + 8);
  // Overwrites eight bytes at `at`, lowest byte first, in a fresh copy; `good` itself stays as it
  // was for the next case.
  auto with_u64 = [&](std::size_t at, std::uint64_t v) {
    std::string b = good;
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
  };
  auto with_u32 = [&](std::size_t at, std::uint32_t v) {
    std::string b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
  };
  // The layout is the node count and slot count (8 bytes each), then 8 bytes per node for offsets,
  // 4 per node for parents, 4 per slot, then the records. With the sample's 8 nodes, the parents
  // begin at 16 + 64 = 80 and the slots at 80 + 32 = 112.
  const std::size_t parents_at = 16 + 8 * n, slots_at = parents_at + 4 * n;
  std::string full_slots = good;
  // Only the low byte is set, which is enough: with 8 nodes a slot's other bytes are zero, so each
  // slot becomes 1. An empty slot holds 0, and none is left.
  for (std::size_t k = 0; k < s; ++k) full_slots[slots_at + 4 * k] = 1;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A count of 2^61 times 8 bytes wraps to 0 in 64 bits, so the size must be checked without that
  // product. The parent cases edit node 1: a parent has to come before its node, so both 3 and 1
  // are refused. A slot holds a node's index plus one, which makes n the largest valid value and n
  // + 1 the first bad one.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"cut in the head", good.substr(0, 9)},
      {"cut in the records", good.substr(0, good.size() - 3)},
      {"a huge node count", with_u64(0, std::uint64_t{1} << 61)},
      {"more nodes than slots", with_u64(0, s)},
      {"slots not a power of two", with_u64(8, s - 1)},
      {"an offset past the records", with_u64(16, good.size())},
      {"a parent after its node", with_u32(parents_at + 4, 3)},
      {"a parent of itself", with_u32(parents_at + 4, 1)},
      {"a slot past the nodes", with_u32(slots_at, static_cast<std::uint32_t>(n + 1))},
      {"no empty slot", full_slots},
  };
  for (const Case& c : cases) EXPECT_FALSE(NodeTable::open(nullptr, c.bytes)) << c.name;
}

// A workspace with one snapshot's DocTree artifact; `artifact` and `cache` are its paths.
struct CorpusWorkspace {
  TempDir t;
  // Members are initialised in the order they are declared, and each path is built from the ones
  // above it, so this order must stay.
  std::string root = t.path();
  std::string snapshot = root + "/.vellix/snapshots/20250101T000000Z-abcdef12";
  std::string artifact = snapshot + "/doc_tree.vx";
  // The entry is named after the snapshot's directory, which ties one entry to one snapshot.
  std::string cache = root + "/.vellix/cache/doc-tree-20250101T000000Z-abcdef12.nodes";
  // Only the snapshot directory is made. The cache directory is left to the code under test, so a
  // test that plants an entry before the first read has to create it.
  CorpusWorkspace() {
    fs::create_directories(snapshot);
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(vxb::write_doc_tree_document_artifact(artifact, sample_document()).ok());
  }
};

// Reads through the cache, using or making the entry as needed. An error becomes text too, so one
// string comparison covers answers and failures.
std::string cached_read(const std::string& artifact) {
  auto t = load_node_table(artifact);
  return t.ok() ? describe_table(*t) : "error: " + t.error().message;
}
// Reads the artifact without making a cache entry, so its text is the expected one whatever state
// the cache is in.
std::string outline_read(const std::string& artifact) {
  auto d = vxb::read_doc_tree_outline_artifact(artifact);
  return d.ok() ? describe_document(*d) : "error: " + d.error().message;
}

std::string read_all(const std::string& path) { return os::read_file(path, 1 << 30).value(); }
// A failed ASSERT here returns from this helper only; the calling test runs on, already marked as
// failed.
void write_all(const std::string& path, const std::string& bytes) { ASSERT_TRUE(os::write_atomic(path, bytes).ok()); }

TEST(DocTreeNodeCache, TheFirstReadMakesItAndLaterReadsAnswerAlike) {
  CorpusWorkspace w;
  const std::string want = outline_read(w.artifact);
  EXPECT_FALSE(fs::exists(w.cache));
  EXPECT_EQ(cached_read(w.artifact), want);
  ASSERT_TRUE(os::is_regular_file(w.cache));
  // The entry alone gives the table.
  auto stamp = derived_cache::stamp_artifact(w.artifact);
  ASSERT_TRUE(stamp);
  const std::string entry = read_all(w.cache);
  // The stamp taken from the artifact is passed along with the entry's bytes, since an entry
  // counts only for the artifact it was made from.
  auto from_cache = table_from_cache(nullptr, entry, *stamp);
  ASSERT_TRUE(from_cache);
  EXPECT_EQ(describe_table(*from_cache), want);
  EXPECT_EQ(cached_read(w.artifact), want);
}

TEST(DocTreeNodeCache, ADamagedOrForeignEntryIsIgnored) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below can capture nothing and get the path as their
    // argument.
    void (*damage)(const std::string& cache);
  };
  // For the FIFO, a plain blocking open would wait forever for a writer, so the reader must not
  // open the entry that way. A flipped bit changes its byte whatever the byte held.
  const Case cases[] = {
      {"truncated", [](const std::string& c) { write_all(c, read_all(c).substr(0, read_all(c).size() / 2)); }},
      {"header only", [](const std::string& c) { write_all(c, read_all(c).substr(0, 40)); }},
      {"empty", [](const std::string& c) { write_all(c, ""); }},
      {"table byte flipped",
       [](const std::string& c) {
         std::string b = read_all(c);
         b[b.size() - 5] ^= 0x20;
         write_all(c, b);
       }},
      {"header byte flipped",
       [](const std::string& c) {
         std::string b = read_all(c);
         b[20] ^= 0x01;
         write_all(c, b);
       }},
      {"another format version",
       [](const std::string& c) {
         std::string b = read_all(c);
         b[8] = 9;
         write_all(c, b);
       }},
      {"a byte appended", [](const std::string& c) { write_all(c, read_all(c) + "x"); }},
      {"a directory", [](const std::string& c) { ASSERT_TRUE(fs::remove(c) && fs::create_directory(c)); }},
      {"a FIFO", [](const std::string& c) { ASSERT_TRUE(fs::remove(c) && ::mkfifo(c.c_str(), 0600) == 0); }},
      {"unreadable", [](const std::string& c) { ASSERT_EQ(::chmod(c.c_str(), 0), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorpusWorkspace w;
    const std::string want = outline_read(w.artifact);
    (void)cached_read(w.artifact);
    ASSERT_TRUE(os::is_regular_file(w.cache));
    c.damage(w.cache);
    EXPECT_EQ(cached_read(w.artifact), want);
    // The first read meets the damaged entry, the second whatever the first left in its place;
    // both must give the artifact's answer.
    EXPECT_EQ(cached_read(w.artifact), want);
  }
}

TEST(DocTreeNodeCache, AnEntryForAnotherCorpusOrOutsideTheWorkspaceIsNeverUsed) {
  CorpusWorkspace w, other;
  ASSERT_TRUE(vxb::write_doc_tree_document_artifact(other.artifact, sample_document(" (other)")).ok());
  const std::string want = outline_read(w.artifact);
  (void)cached_read(other.artifact);
  // Makes sure the two corpora really answer differently; otherwise using the wrong entry would go
  // unnoticed.
  ASSERT_NE(outline_read(other.artifact), want);
  fs::create_directories(w.root + "/.vellix/cache");
  fs::copy_file(other.cache, w.cache);
  EXPECT_EQ(cached_read(w.artifact), want);

  // A link to another workspace's entry is neither read nor written through.
  CorpusWorkspace v;
  const std::string want_v = outline_read(v.artifact);
  fs::create_directories(v.root + "/.vellix/cache");
  const std::string before = read_all(other.cache);
  fs::create_symlink(other.cache, v.cache);
  EXPECT_EQ(cached_read(v.artifact), want_v);
  // Writing v's entry through the link would have replaced the other workspace's bytes.
  EXPECT_EQ(read_all(other.cache), before);

  // A cache directory that links out of the workspace is not used.
  CorpusWorkspace d;
  const std::string want_d = outline_read(d.artifact);
  TempDir outside;
  fs::create_directory(outside / "dir");
  fs::create_directory_symlink(outside / "dir", d.root + "/.vellix/cache");
  EXPECT_EQ(cached_read(d.artifact), want_d);
  EXPECT_TRUE(fs::is_empty(outside / "dir"));
}

TEST(DocTreeNodeCache, AChangedArtifactGivesItsOwnAnswerOrError) {
  struct Case {
    const char* name;
    // Whether the changed artifact still reads; if not, the result must be an error even though an
    // entry of the old content is present.
    bool readable;
    void (*change)(const std::string& artifact, const std::string& snapshot);
  };
  const Case cases[] = {
      {"byte flipped in place", false,
       [](const std::string& a, const std::string&) {
         std::string b = read_all(a);
         b[b.size() / 2] ^= 0x40;
         write_all(a, b);
       }},
      {"truncated", false,
       [](const std::string& a, const std::string&) { write_all(a, read_all(a).substr(0, read_all(a).size() - 9)); }},
      {"deleted", false, [](const std::string& a, const std::string&) { ASSERT_TRUE(fs::remove(a)); }},
      {"replaced by another corpus", true,
       [](const std::string& a, const std::string&) {
         ASSERT_TRUE(vxb::write_doc_tree_document_artifact(a, sample_document(" (new)")).ok());
       }},
      {"rolled back to an older copy with its old times", true,
       [](const std::string& a, const std::string& snapshot) {
         const std::string old = snapshot + "/old.vx";
         ASSERT_TRUE(vxb::write_doc_tree_document_artifact(old, sample_document(" (old)")).ok());
         // The older copy gets the current file's modification time, and the rename keeps it, so
         // that time alone cannot reveal the change.
         fs::last_write_time(old, fs::last_write_time(a));
         fs::rename(old, a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorpusWorkspace w;
    const std::string original = cached_read(w.artifact);
    ASSERT_TRUE(os::is_regular_file(w.cache));
    c.change(w.artifact, w.snapshot);
    const std::string got = cached_read(w.artifact);
    EXPECT_EQ(got, outline_read(w.artifact));
    EXPECT_NE(got, original);
    // `rfind` with position 0 tests for a prefix: it gives 0 only when the text starts with
    // "error: ", so any other result means that the artifact was readable.
    EXPECT_EQ(got.rfind("error: ", 0) != 0, c.readable) << got;
    EXPECT_EQ(cached_read(w.artifact), got);
  }
}

TEST(DocTreeNodeCache, OnlyASnapshotsArtifactIsCachedAndAReadOnlyStoreIsNoFault) {
  TempDir t;
  const std::string loose = t / "doc_tree.vx";
  ASSERT_TRUE(vxb::write_doc_tree_document_artifact(loose, sample_document()).ok());
  EXPECT_FALSE(cache_path_for(loose, false));
  EXPECT_EQ(cached_read(loose), outline_read(loose));
  EXPECT_FALSE(fs::exists(t / ".vellix"));

  CorpusWorkspace w;
  // Without write permission on `.vellix` the cache directory cannot be created, and the read must
  // answer all the same.
  ASSERT_EQ(::chmod((w.root + "/.vellix").c_str(), 0555), 0);
  EXPECT_EQ(cached_read(w.artifact), outline_read(w.artifact));
  ::chmod((w.root + "/.vellix").c_str(), 0755);
}

TEST(DocTreeNodeCache, RacingReadsAllAnswerAndPruneRemovesTheEntryOfAGoneSnapshot) {
  CorpusWorkspace w;
  const std::string want = outline_read(w.artifact);
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  // `got` has its full size before the threads start, and each thread writes only its own element,
  // so no lock is needed. `i` is captured by value because the loop goes on changing it.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = cached_read(w.artifact); });
  for (std::thread& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
  ASSERT_TRUE(os::is_regular_file(w.cache));
  // While the snapshot exists its entry is kept and nothing is counted as removed; once the
  // snapshot's directory is gone, the same call removes one.
  EXPECT_EQ(derived_cache::prune(w.root), 0u);
  fs::remove_all(w.snapshot);
  EXPECT_EQ(derived_cache::prune(w.root), 1u);
  EXPECT_FALSE(fs::exists(w.cache));
}

TEST(DocTreeNodeCache, AnEntryThatShrinksUnderItsLookupsFailsIntactAndTheOutlineAnswers) {
  CorpusWorkspace w;
  const std::string want = outline_read(w.artifact);
  ASSERT_EQ(cached_read(w.artifact), want);  // makes the entry
  auto table = load_node_table(w.artifact);  // from the entry, read in place
  ASSERT_TRUE(table.ok());
  EXPECT_TRUE(table->intact());
  // Another process empties the entry: the lookups read zeros, end, and say so.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through `_exit`, which runs no destructors or exit handlers, so it cannot
  // delete the workspace that the parent still uses. Its status tells whether the truncation
  // worked.
  if (pid == 0) ::_exit(::truncate(w.cache.c_str(), 0) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(status, 0);
  (void)describe_table(*table);
  // The flag turns false only once lookups have touched the lost bytes, so a caller has to check
  // it after its lookups and discard their answers when it is false.
  EXPECT_FALSE(table->intact());
  auto outline = read_node_table(w.artifact);
  ASSERT_TRUE(outline.ok());
  EXPECT_TRUE(outline->intact());
  EXPECT_EQ(describe_table(*outline), want);
  EXPECT_EQ(cached_read(w.artifact), want);  // the emptied entry is refused, then made again
  EXPECT_EQ(cached_read(w.artifact), want);
}

}  // namespace
}  // namespace vellix::doc_tree_nodes
