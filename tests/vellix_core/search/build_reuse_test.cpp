// The search build taking segments of the previous artifact through its segment memo: whatever
// changed, the archive is the one a build from scratch writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/search/build_memo.hpp"
#include "vellix_core/search/build_pieces.hpp"
#include "vellix_core/search/index_cache.hpp"
#include "vellix_core/search/search_fixture.hpp"
#include "vellix_core/store/analysis_record.hpp"

namespace vellix::search {
namespace {

using vellix::testing::TempDir;

std::string artifact_bytes(const std::string& path) {
  auto r = os::read_file(path, 1u << 30);
  EXPECT_TRUE(r.ok()) << path;
  return r.value_or("");
}

// A chunk of code whose words are its own: every chunk adds terms the segment has not seen, so
// a few hundred of them fill more than one segment per writer thread.
doc_tree::IndexNode chunk(const std::string& file, std::size_t n, const std::string& salt) {
  std::string text;
  for (std::size_t k = 0; k < 700; ++k) text += "w" + salt + std::to_string(n) + "x" + std::to_string(k) + " ";
  doc_tree::IndexNode c = testing::node(file + " chunk " + std::to_string(n), text);
  c.kind = doc_tree::DocTreeCorpusKind::Code;
  c.source_path = file;
  c.line_num = 1 + 10 * n;
  c.end_line = 10 + 10 * n;
  return c;
}

// Files of chunks: file `f` has chunks `per_file * f ...`; the first chunk of a file stands for
// the file's function, which calls the next file's; each file's module has a record of its own.
struct Corpus {
  std::vector<std::vector<doc_tree::IndexNode>> files;
  std::vector<graph::Entity> entities;
  std::vector<graph::Relation> relations;
  graph::EntityGraph graph() const {
    graph::EntityGraph g;
    for (const graph::Entity& e : entities) EXPECT_TRUE(g.add_node(e).ok());
    EXPECT_TRUE(g.add_relations(relations).ok());
    return g;
  }
  doc_tree::DocTreeDocument doc() const {
    std::vector<doc_tree::IndexNode> nodes;
    for (std::size_t f = 0; f < files.size(); ++f) {
      doc_tree::IndexNode file = testing::node("src/f" + std::to_string(f) + ".rs");
      file.kind = doc_tree::DocTreeCorpusKind::Code;
      file.source_path = file.title;
      file.nodes = files[f];
      nodes.push_back(std::move(file));
    }
    doc_tree::IndexNode code = testing::node("Code");
    code.kind = doc_tree::DocTreeCorpusKind::Code;
    code.nodes = std::move(nodes);
    return doc_tree::DocTreeDocument::make("corpus", "Corpus", doc_tree::DocTreeCorpusKind::Corpus, {std::move(code)});
  }
};

Corpus base_corpus() {
  Corpus c;
  for (std::size_t f = 0; f < 20; ++f) {
    const std::string path = "src/f" + std::to_string(f) + ".rs";
    const std::string function = "app::f" + std::to_string(f) + "::run";
    auto& file = c.files.emplace_back();
    for (std::size_t n = 0; n < 20; ++n) file.push_back(chunk(path, 20 * f + n, ""));
    file[0].metadata["entity_id"] = function;
    graph::Entity run = testing::entity(function, graph::EntityKind::Function, path, 1, "Runs file " + path);
    run.signature = "fn run()";
    c.entities.push_back(std::move(run));
    c.entities.push_back(testing::entity("app::f" + std::to_string(f), graph::EntityKind::Module, path, 1));
    if (f > 0)
      c.relations.push_back({"app::f" + std::to_string(f - 1) + "::run", function, graph::RelationKind::Calls});
  }
  return c;
}

// Renames a file: its path in its chunks, its entities and its node.
void rename_file(Corpus& c, std::size_t f, const std::string& to) {
  const std::string from = "src/f" + std::to_string(f) + ".rs";
  for (doc_tree::IndexNode& n : c.files[f]) n.source_path = to;
  for (graph::Entity& e : c.entities)
    if (e.file_path == from) e.file_path = to;
}

void flip_byte(const std::string& path, std::size_t from_end) {
  std::string bytes = artifact_bytes(path);
  ASSERT_GT(bytes.size(), from_end);
  bytes[bytes.size() - 1 - from_end] ^= 0x20;
  ASSERT_TRUE(os::write_atomic(path, bytes).ok());
}

struct ReuseCase {
  const char* name;
  std::function<void(Corpus&)> change;
  // Damage done to the previous build's files before the second build (none: nothing).
  std::function<void(const std::string& previous, const std::string& memo, const std::string& records)> damage;
  enum { None, Some, AllButOne, All } reuses;  // how many of the previous build's segments are taken
  // How many of the build's records are known from the record memo rather than made.
  enum Known { SomeKnown, AllKnown, NoneKnown } known = SomeKnown;
  // Whether the container's pieces of the segments taken are taken too.
  bool takes_pieces = true;
};

// Rewrites the segment memo at `path` (sealed again) after `edit`.
void edit_memo(const std::string& path, const std::function<void(SegmentMemo&)>& edit) {
  std::optional<SegmentMemo> m = decode_segment_memo(artifact_bytes(path), kWriterThreads, kWriterMemoryBudget);
  ASSERT_TRUE(m);
  edit(*m);
  const std::string bytes = encode_segment_memo(*m, kWriterThreads, kWriterMemoryBudget);
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(os::write_atomic(path, bytes).ok());
}

// A build taking segments from `previous` by the memo at `memo`, with `packed` done once every
// document is filed the first time; how many times the documents were filed.
struct ReusingBuild {
  SearchBuildTimings timings;
  std::size_t builds = 0;
};
ReusingBuild build_reusing(const graph::EntityGraph& graph, const doc_tree::DocTreeDocument& doc,
                           const std::string& previous, const std::string& memo, const std::string& out,
                           const std::function<void()>& packed) {
  ReusingBuild run;
  SearchBuildOptions options;
  options.previous_artifact = previous;
  options.segment_memo = memo;
  options.timings = &run.timings;
  options.indexed = [&] {
    if (run.builds++ == 0 && packed) packed();
  };
  auto built = build_search_index(graph, out, doc, options);
  EXPECT_TRUE(built.ok()) << built.error().message();
  return run;
}

// The base corpus with one chunk of src/f9.rs edited, and the archive a build from scratch makes
// of it in `dir`: what every reusing build of that edit must give byte for byte.
struct EditedCorpus {
  graph::EntityGraph graph;
  doc_tree::DocTreeDocument doc;
  std::string scratch;
};
EditedCorpus edited_corpus(const Corpus& base, const TempDir& dir) {
  Corpus changed = base;
  changed.files[9][4] = chunk("src/f9.rs", 184, "edited");
  EditedCorpus e{changed.graph(), changed.doc(), {}};
  EXPECT_TRUE(build_search_index(e.graph, dir / "scratch.vx", e.doc).ok());
  e.scratch = artifact_bytes(dir / "scratch.vx");
  return e;
}

// The memos a first build left in `dir`, put back as they were before each case of a test.
struct SavedMemos {
  std::string memo;
  std::string memo_bytes;
  std::string records;
  std::string records_bytes;
  void restore() const {
    ASSERT_TRUE(os::write_atomic(memo, memo_bytes).ok());
    ASSERT_TRUE(os::write_atomic(records, records_bytes).ok());
  }
};
SavedMemos save_memos(const TempDir& dir, const std::string& memo) {
  const std::string records = dir / std::string(kRecordMemoName);
  return SavedMemos{memo, artifact_bytes(memo), records, artifact_bytes(records)};
}

TEST(SearchSegmentReuse, EveryChangeGivesTheArchiveOfABuildFromScratch) {
  const Corpus base = base_corpus();
  TempDir t;
  const std::string previous = t / "previous.vx";
  const std::string memo = t / "segments.memo";
  const std::string records = t / std::string(kRecordMemoName);
  SearchBuildOptions first;
  first.segment_memo = memo;
  ASSERT_TRUE(build_search_index(base.graph(), previous, base.doc(), first).ok());
  const std::string previous_bytes = artifact_bytes(previous);
  const std::string memo_bytes = artifact_bytes(memo);
  const std::string records_bytes = artifact_bytes(records);
  const std::optional<SegmentMemo> decoded = decode_segment_memo(memo_bytes, kWriterThreads, kWriterMemoryBudget);
  ASSERT_TRUE(decoded);
  const std::size_t segments = decoded->segments.size();
  ASSERT_GT(segments, 2 * kWriterThreads);  // more than one per thread, or nothing here is partial

  const std::vector<ReuseCase> cases = {
      {"unchanged", [](Corpus&) {}, nullptr, ReuseCase::All, ReuseCase::AllKnown},
      {"late edit", [](Corpus& c) { c.files[18][3] = chunk("src/f18.rs", 363, "edited"); }, nullptr, ReuseCase::Some},
      {"only a line number moved", [](Corpus& c) { c.files[18][3].line_num = *c.files[18][3].line_num + 1; }, nullptr,
       ReuseCase::Some},
      {"edit at the start", [](Corpus& c) { c.files[0][1] = chunk("src/f0.rs", 1, "edited"); }, nullptr,
       ReuseCase::Some},
      // The segment after the changed one starts at the same document, so it and all after it
      // are taken.
      {"edit of the same size at the start",
       [](Corpus& c) {
         std::string& text = *c.files[0][1].text;
         text.replace(text.find("w1x1 "), 5, "w1y1 ");
       },
       nullptr, ReuseCase::AllButOne},
      {"edit of the same size in the middle",
       [](Corpus& c) {
         std::string& text = *c.files[9][4].text;
         text.replace(text.find("x1 "), 3, "y1 ");
       },
       nullptr, ReuseCase::AllButOne},
      // The changed segment ends before the old one did, so the segments after it are built.
      {"chunk grown at the start",
       [](Corpus& c) {
         for (std::size_t k = 0; k < 3000; ++k) *c.files[0][1].text += " grown" + std::to_string(k);
       },
       nullptr, ReuseCase::Some},
      {"file added at the end",
       [](Corpus& c) {
         c.files.push_back({chunk("src/f20.rs", 400, ""), chunk("src/f20.rs", 401, "")});
       },
       nullptr, ReuseCase::Some},
      {"chunk added in the middle", [](Corpus& c) { c.files[10].push_back(chunk("src/f10.rs", 999, "new")); }, nullptr,
       ReuseCase::Some},
      {"chunk added at the start",
       [](Corpus& c) { c.files[0].insert(c.files[0].begin(), chunk("src/f0.rs", 998, "new")); }, nullptr,
       ReuseCase::None},
      {"chunk added at the end", [](Corpus& c) { c.files.back().push_back(chunk("src/f19.rs", 997, "new")); }, nullptr,
       ReuseCase::Some},
      {"chunk deleted in the middle", [](Corpus& c) { c.files[9].erase(c.files[9].begin() + 4); }, nullptr,
       ReuseCase::Some, ReuseCase::AllKnown},
      // The function's record and those of its callers and callees (their relation context).
      {"entity's data changed", [](Corpus& c) { c.entities[2 * 15].description = "Runs the fifteenth file"; }, nullptr,
       ReuseCase::Some},
      {"relation added",
       [](Corpus& c) {
         c.relations.push_back({"app::f3::run", "app::f17::run", graph::RelationKind::Calls});
       },
       nullptr, ReuseCase::Some},
      {"path renamed", [](Corpus& c) { rename_file(c, 16, "src/renamed.rs"); }, nullptr, ReuseCase::Some},
      {"file deleted", [](Corpus& c) { c.files.erase(c.files.begin() + 12); }, nullptr, ReuseCase::Some},
      {"last chunks deleted", [](Corpus& c) { c.files.back().resize(5); }, nullptr, ReuseCase::Some,
       ReuseCase::AllKnown},
      // The chunks keep their paths but move under the other file's node: their breadcrumbs change.
      {"files reordered", [](Corpus& c) { std::swap(c.files[14], c.files[15]); }, nullptr, ReuseCase::Some},
      {"damaged previous artifact", [](Corpus& c) { c.files[18][3] = chunk("src/f18.rs", 363, "edited"); },
       [](const std::string& p, const std::string&, const std::string&) { flip_byte(p, 1000); }, ReuseCase::None},
      {"truncated previous artifact", [](Corpus&) {},
       [](const std::string& p, const std::string&, const std::string&) {
         const std::string bytes = artifact_bytes(p);
         ASSERT_TRUE(os::write_atomic(p, bytes.substr(0, bytes.size() / 2)).ok());
       },
       ReuseCase::None, ReuseCase::AllKnown},
      {"damaged memo", [](Corpus&) {},
       [](const std::string&, const std::string& m, const std::string&) { flip_byte(m, 40); }, ReuseCase::None,
       ReuseCase::NoneKnown},
      {"memo of another artifact", [](Corpus&) {},
       [](const std::string& p, const std::string&, const std::string&) {
         Corpus other = base_corpus();
         other.files[19][19] = chunk("src/f19.rs", 399, "other");
         ASSERT_TRUE(build_search_index(other.graph(), p, other.doc()).ok());
       },
       ReuseCase::None, ReuseCase::AllKnown},
      // Without the record memo, or with one that does not check, every record is made.
      {"damaged record memo", [](Corpus& c) { c.files[18][3] = chunk("src/f18.rs", 363, "edited"); },
       [](const std::string&, const std::string&, const std::string& r) { flip_byte(r, 100); }, ReuseCase::Some,
       ReuseCase::NoneKnown},
      {"truncated record memo", [](Corpus&) {},
       [](const std::string&, const std::string&, const std::string& r) {
         const std::string bytes = artifact_bytes(r);
         ASSERT_TRUE(os::write_atomic(r, bytes.substr(0, bytes.size() - 33)).ok());
       },
       ReuseCase::All, ReuseCase::NoneKnown},
      {"no record memo", [](Corpus& c) { c.entities[2 * 15].description = "Runs the fifteenth file"; },
       [](const std::string&, const std::string&, const std::string& r) { ASSERT_TRUE(os::remove_file(r).ok()); },
       ReuseCase::Some, ReuseCase::NoneKnown},
      // Without the digests of the previous pieces, the segments are still taken but every piece
      // is compressed again; with digests that name other bytes, nothing they name is found.
      {"memo without piece digests", [](Corpus& c) { c.files[18][3] = chunk("src/f18.rs", 363, "edited"); },
       [](const std::string&, const std::string& m, const std::string&) {
         edit_memo(m, [](SegmentMemo& memo) { memo.piece_digests.clear(); });
       },
       ReuseCase::Some, ReuseCase::SomeKnown, false},
      {"piece digests that name no piece", [](Corpus&) {},
       [](const std::string&, const std::string& m, const std::string&) {
         edit_memo(m, [](SegmentMemo& memo) {
           for (hash::Sha256Digest& d : memo.piece_digests) d[0] ^= 1;
         });
       },
       ReuseCase::All, ReuseCase::AllKnown, false},
      {"piece lengths that do not tile the artifact", [](Corpus&) {},
       [](const std::string&, const std::string& m, const std::string&) {
         edit_memo(m, [](SegmentMemo& memo) {
           ASSERT_GE(memo.pieces.size(), 2u);
           memo.pieces[0].stored += 1;
           memo.pieces[1].stored -= 1;
         });
       },
       ReuseCase::All, ReuseCase::AllKnown, false},
      // Stored where they are said to be, the pieces are said to decode to other lengths: the
      // packed files would be looked for at the wrong places, so the payload is inflated whole.
      {"piece lengths that misplace the payload",
       [](Corpus& c) { c.files[18][3] = chunk("src/f18.rs", 363, "edited"); },
       [](const std::string&, const std::string& m, const std::string&) {
         edit_memo(m, [](SegmentMemo& memo) {
           ASSERT_GE(memo.pieces.size(), 3u);
           memo.pieces[1].decoded += 1;
           memo.pieces[2].decoded -= 1;
         });
       },
       ReuseCase::Some},
      {"edit at the end", [](Corpus& c) { c.files[19][19] = chunk("src/f19.rs", 399, "edited"); }, nullptr,
       ReuseCase::Some},
      // A segment whose documents match but whose file the artifact lacks is built: the worker's
      // segments after it are taken where its own segment ends, never in its place.
      {"memo naming a segment the artifact lacks", [](Corpus&) {},
       [](const std::string&, const std::string& m, const std::string&) {
         edit_memo(m, [](SegmentMemo& memo) {
           const auto first = std::find_if(memo.segments.begin(), memo.segments.end(),
                                           [](const MemoSegment& s) { return s.worker == 1; });
           ASSERT_NE(first, memo.segments.end());
           first->name = "seg-1-999999.vxfs";
         });
       },
       ReuseCase::AllButOne, ReuseCase::AllKnown},
      // The same for a worker's segment in the middle of its run, and for its last one.
      {"memo naming a middle segment the artifact lacks", [](Corpus&) {},
       [](const std::string&, const std::string& m, const std::string&) {
         edit_memo(m, [](SegmentMemo& memo) {
           std::vector<MemoSegment*> mine;
           for (MemoSegment& s : memo.segments)
             if (s.worker == 2) mine.push_back(&s);
           ASSERT_GE(mine.size(), 3u);
           mine[mine.size() / 2]->name = "seg-2-999999.vxfs";
         });
       },
       ReuseCase::AllButOne, ReuseCase::AllKnown},
      {"memo naming a last segment the artifact lacks", [](Corpus&) {},
       [](const std::string&, const std::string& m, const std::string&) {
         edit_memo(m, [](SegmentMemo& memo) {
           const auto last = std::find_if(memo.segments.rbegin(), memo.segments.rend(),
                                          [](const MemoSegment& s) { return s.worker == 0; });
           ASSERT_NE(last, memo.segments.rend());
           last->name = "seg-0-999999.vxfs";
         });
       },
       ReuseCase::AllButOne, ReuseCase::AllKnown},
  };
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Corpus changed = base;
    c.change(changed);
    const doc_tree::DocTreeDocument doc = changed.doc();
    ASSERT_TRUE(os::write_atomic(previous, previous_bytes).ok());
    ASSERT_TRUE(os::write_atomic(memo, memo_bytes).ok());
    ASSERT_TRUE(os::write_atomic(records, records_bytes).ok());
    if (c.damage) c.damage(previous, memo, records);
    const graph::EntityGraph graph = changed.graph();

    const auto scratch = build_search_index(graph, t / "scratch.vx", doc);
    ASSERT_TRUE(scratch.ok());
    SearchBuildTimings timings;
    SearchBuildOptions options;
    options.previous_artifact = previous;
    options.segment_memo = memo;
    options.timings = &timings;
    auto built = build_search_index(graph, t / "reused.vx", doc, options);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_TRUE(artifact_bytes(t / "reused.vx") == artifact_bytes(t / "scratch.vx"));
    // And what the build says of it: the counts the rebuild prints.
    EXPECT_EQ(built.value(), scratch.value());
    switch (c.reuses) {
      case ReuseCase::None: EXPECT_EQ(timings.reused_segments, 0u); break;
      case ReuseCase::Some:
        EXPECT_GT(timings.reused_segments, 0u);
        EXPECT_LT(timings.reused_segments, segments);
        break;
      case ReuseCase::AllButOne: EXPECT_EQ(timings.reused_segments, segments - 1); break;
      case ReuseCase::All: EXPECT_EQ(timings.reused_segments, segments); break;
    }
    // The container's pieces of the segments taken are taken too.
    if (c.reuses != ReuseCase::None && c.takes_pieces) {
      EXPECT_GT(timings.reused_pieces, 0u);
    }
    if (!c.takes_pieces) {
      EXPECT_EQ(timings.reused_pieces, 0u);
    }
    // Every record is known from the record memo but those of the nodes and entities changed.
    switch (c.known) {
      case ReuseCase::SomeKnown:
        EXPECT_GT(timings.known_records, 0u);
        EXPECT_LT(timings.known_records, built->records);
        break;
      case ReuseCase::AllKnown: EXPECT_EQ(timings.known_records, built->records); break;
      case ReuseCase::NoneKnown: EXPECT_EQ(timings.known_records, 0u); break;
    }

    // The memo left behind describes the new artifact: a build of the same documents from it
    // takes every segment and writes the same bytes again.
    SearchBuildTimings again;
    options.previous_artifact = t / "reused.vx";
    options.timings = &again;
    ASSERT_TRUE(build_search_index(graph, t / "again.vx", doc, options).ok());
    EXPECT_TRUE(artifact_bytes(t / "again.vx") == artifact_bytes(t / "scratch.vx"));
    EXPECT_GT(again.reused_segments, 0u);
    EXPECT_GT(again.reused_pieces, 0u);
    EXPECT_EQ(again.known_records, built->records);
  }
}

// More items than the first pass prepares at once, in files of an odd number of chunks, so that
// its blocks of items neither fill the last stretch nor line up with the files: the records known
// and those made are handed over in item order wherever a block ends, and the archive is the one a
// build from scratch writes.
TEST(SearchSegmentReuse, AFirstPassOverManyStretchesOfItemsGivesTheArchiveOfABuildFromScratch) {
  Corpus base;
  for (std::size_t f = 0; f < 37; ++f) {
    const std::string path = "src/f" + std::to_string(f) + ".rs";
    auto& file = base.files.emplace_back();
    for (std::size_t n = 0; n < 487; ++n) {
      doc_tree::IndexNode c = testing::node(path + " chunk " + std::to_string(n), "t" + std::to_string(487 * f + n));
      c.kind = doc_tree::DocTreeCorpusKind::Code;
      c.source_path = path;
      c.line_num = 1 + n;
      file.push_back(std::move(c));
    }
  }
  TempDir t;
  const std::string previous = t / "previous.vx";
  const std::string memo = t / "segments.memo";
  SearchBuildOptions first;
  first.segment_memo = memo;
  ASSERT_TRUE(build_search_index(base.graph(), previous, base.doc(), first).ok());
  const SavedMemos saved = save_memos(t, memo);
  // Edits near the start, in the middle and past the items the pass prepares at once.
  for (const std::size_t f : {std::size_t{2}, std::size_t{20}, std::size_t{36}}) {
    SCOPED_TRACE(f);
    saved.restore();
    Corpus changed = base;
    *changed.files[f][300].text += " edited";
    const graph::EntityGraph graph = changed.graph();
    const doc_tree::DocTreeDocument doc = changed.doc();
    const auto scratch = build_search_index(graph, t / "scratch.vx", doc);
    ASSERT_TRUE(scratch.ok());
    const ReusingBuild run = build_reusing(graph, doc, previous, memo, t / "reused.vx", nullptr);
    EXPECT_TRUE(artifact_bytes(t / "reused.vx") == artifact_bytes(t / "scratch.vx"));
    EXPECT_EQ(run.timings.known_records, scratch->records - 1);
    EXPECT_GT(run.timings.reused_segments, 0u);
  }
}

// Segments of many terms each, so large that the container cuts each into several pieces: a
// segment taken is read back from all of its pieces, and the archive is the one a build from
// scratch writes, with the segments before and after the edited one taken.
TEST(SearchSegmentReuse, SegmentsOfSeveralPiecesAreTakenWhole) {
  Corpus base;
  for (std::size_t f = 0; f < 6; ++f) {
    const std::string path = "src/f" + std::to_string(f) + ".rs";
    auto& file = base.files.emplace_back();
    for (std::size_t n = 0; n < 4; ++n) {
      doc_tree::IndexNode c = chunk(path, 4 * f + n, "");
      for (std::size_t k = 0; k < 30000; ++k)
        *c.text += "big" + std::to_string(4 * f + n) + "t" + std::to_string(k) + " ";
      file.push_back(std::move(c));
    }
  }
  TempDir t;
  const std::string previous = t / "previous.vx";
  const std::string memo = t / "segments.memo";
  SearchBuildOptions first;
  first.segment_memo = memo;
  ASSERT_TRUE(build_search_index(base.graph(), previous, base.doc(), first).ok());
  const std::optional<SegmentMemo> decoded =
      decode_segment_memo(artifact_bytes(memo), kWriterThreads, kWriterMemoryBudget);
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(std::any_of(decoded->pieces.begin(), decoded->pieces.end(),
                          [](const vxb::StoredPiece& p) { return p.decoded == kPackPieceBytes; }));

  Corpus changed = base;
  *changed.files[3][1].text += " edited";
  const graph::EntityGraph graph = changed.graph();
  const doc_tree::DocTreeDocument doc = changed.doc();
  ASSERT_TRUE(build_search_index(graph, t / "scratch.vx", doc).ok());
  SearchBuildTimings timings;
  SearchBuildOptions options;
  options.previous_artifact = previous;
  options.segment_memo = memo;
  options.timings = &timings;
  ASSERT_TRUE(build_search_index(graph, t / "reused.vx", doc, options).ok());
  EXPECT_TRUE(artifact_bytes(t / "reused.vx") == artifact_bytes(t / "scratch.vx"));
  EXPECT_GT(timings.reused_segments, 0u);
  EXPECT_LT(timings.reused_segments, decoded->segments.size());
}

// With the previous snapshot's index cache, the segments taken are views of the mapped cache and
// are read from the cache file when packed. A cache that does not check is not used; one cut short
// or replaced after it was opened fails no build and changes no byte: cut short, the packing fails
// to read it and the build is done again without the previous artifact; replaced, the mapping still
// holds the bytes that were checked.
TEST(SearchSegmentReuse, SegmentsTakenFromTheIndexCacheGiveTheArchiveOfABuildFromScratch) {
  const Corpus base = base_corpus();
  TempDir t;
  const std::string snapshot = t / ".vellix/snapshots/20250101T000000Z-abcdef12";
  std::filesystem::create_directories(snapshot);
  const std::string previous = snapshot + "/search.vx";
  const std::string memo = t / "segments.memo";
  SearchBuildOptions first;
  first.segment_memo = memo;
  ASSERT_TRUE(build_search_index(base.graph(), previous, base.doc(), first).ok());
  ASSERT_TRUE(load_search_artifact(previous).ok());
  const std::optional<std::string> cache = index_cache::cache_path_for(previous, false);
  ASSERT_TRUE(cache);
  const std::string cache_bytes = artifact_bytes(*cache);
  ASSERT_FALSE(cache_bytes.empty());
  const SavedMemos memos = save_memos(t, memo);
  const EditedCorpus edited = edited_corpus(base, t);

  struct CacheCase {
    const char* name;
    std::function<void()> before;  // done to the cache before the build
    std::function<void()> packed;  // done once every document is filed
    std::size_t builds;            // how many times the documents are filed
  };
  const auto cut_short = [&] { ASSERT_TRUE(os::write_atomic(*cache, cache_bytes.substr(0, 200)).ok()); };
  const auto truncate_in_place = [&] { std::filesystem::resize_file(*cache, cache_bytes.size() / 3); };
  const CacheCase cases[] = {
      {"cache as made", nullptr, nullptr, 1},
      {"damaged cache", [&] { flip_byte(*cache, cache_bytes.size() / 2); }, nullptr, 1},
      {"cache cut short before the build", cut_short, nullptr, 1},
      {"cache replaced under the build", nullptr, cut_short, 1},
      {"cache truncated in place under the build", nullptr, truncate_in_place, 2},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(os::write_atomic(*cache, cache_bytes).ok());
    memos.restore();
    if (c.before) c.before();
    const ReusingBuild run = build_reusing(edited.graph, edited.doc, previous, memo, t / "reused.vx", c.packed);
    EXPECT_TRUE(artifact_bytes(t / "reused.vx") == edited.scratch);
    EXPECT_EQ(run.builds, c.builds);
    EXPECT_GT(run.timings.reused_segments, 0u);
  }
}

// Without the index cache, the previous archive is checked a piece at a time and the pieces of the
// segments taken stand in the new archive as stored. Changed once the documents are filed, in place
// (its bytes rewritten, or cut short), it fails the reads of the pieces still to be taken, and the
// build is done again without it: no byte of the archive changes, and none of it is left half made.
TEST(SearchSegmentReuse, APreviousArchiveChangedUnderTheWriteChangesNoByte) {
  const Corpus base = base_corpus();
  TempDir t;
  const std::string previous = t / "previous.vx";
  const std::string memo = t / "segments.memo";
  SearchBuildOptions first;
  first.segment_memo = memo;
  ASSERT_TRUE(build_search_index(base.graph(), previous, base.doc(), first).ok());
  const std::string previous_bytes = artifact_bytes(previous);
  const SavedMemos memos = save_memos(t, memo);
  const EditedCorpus edited = edited_corpus(base, t);

  const auto rewritten = [&] {
    std::string bytes = previous_bytes;
    for (std::size_t i = 100; i < bytes.size(); i += 1000) bytes[i] ^= 0x10;
    std::fstream in_place(previous, std::ios::in | std::ios::out | std::ios::binary);
    in_place.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(in_place.good());
  };
  const auto cut = [&] { std::filesystem::resize_file(previous, previous_bytes.size() / 3); };
  struct Case {
    const char* name;
    std::function<void()> packed;  // done once every document is filed
    std::size_t builds;            // how many times the documents are filed
  };
  const Case cases[] = {
      {"left alone", nullptr, 1},
      {"rewritten in place", rewritten, 2},
      {"cut short in place", cut, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(os::write_atomic(previous, previous_bytes).ok());
    memos.restore();
    const ReusingBuild run = build_reusing(edited.graph, edited.doc, previous, memo, t / "reused.vx", c.packed);
    EXPECT_TRUE(artifact_bytes(t / "reused.vx") == edited.scratch);
    EXPECT_EQ(run.builds, c.builds);
    if (c.builds == 1) {
      EXPECT_GT(run.timings.reused_pieces, 0u);
    }
  }
}

TEST(SearchSegmentMemo, ReadsBackOnlyWhatThisProgramWroteWithTheseSettings) {
  SegmentMemo memo;
  memo.artifact_checksum = std::string(64, 'a');
  memo.segments.push_back(MemoSegment{1, "seg-1-000000.vxfs", 7, hash::sha256("x")});
  memo.pieces = {{1234, 4u << 20}, {17, 0}};
  memo.piece_digests = {hash::sha256("first"), hash::sha256("second")};
  const std::string bytes = encode_segment_memo(memo, 3, 50'000'000);
  ASSERT_FALSE(analysis_record::program_identity().empty());
  EXPECT_EQ(decode_segment_memo(bytes, 3, 50'000'000), memo);
  // Piece digests are optional, but there is one per piece when there are any.
  SegmentMemo without = memo;
  without.piece_digests.clear();
  EXPECT_EQ(decode_segment_memo(encode_segment_memo(without, 3, 50'000'000), 3, 50'000'000), without);
  SegmentMemo short_of_one = memo;
  short_of_one.piece_digests.pop_back();
  EXPECT_TRUE(encode_segment_memo(short_of_one, 3, 50'000'000).empty());
  EXPECT_FALSE(decode_segment_memo(bytes, 2, 50'000'000));
  EXPECT_FALSE(decode_segment_memo(bytes, 3, 40'000'000));
  EXPECT_FALSE(decode_segment_memo(bytes.substr(0, bytes.size() - 1), 3, 50'000'000));
  for (std::size_t at : {std::size_t{0}, std::size_t{20}, bytes.size() - 40}) {
    std::string damaged = bytes;
    damaged[at] ^= 1;
    EXPECT_FALSE(decode_segment_memo(damaged, 3, 50'000'000)) << at;
  }
  // A worker the settings do not have.
  memo.segments[0].worker = 3;
  EXPECT_FALSE(decode_segment_memo(encode_segment_memo(memo, 3, 50'000'000), 3, 50'000'000));
}

}  // namespace
}  // namespace vellix::search

namespace vellix::search {
namespace {

TEST(SearchRecordMemo, ReadsBackOnlyAWholeMemoOfThisProgram) {
  const auto known = [](std::string_view key_text, bool present, std::string id) {
    KnownRecord r;
    r.key = hash::sha256(key_text);
    r.present = present;
    if (present) {
      r.digest = hash::sha256(id);
      r.kind = "Function";
      r.id = std::move(id);
      r.reference = true;
    }
    return r;
  };
  const std::vector<KnownRecord> records = {known("a", true, "app::a"), known("b", false, ""),
                                            known("c", true, "app::c"), known("a", true, "app::a2")};
  std::vector<RecordMemoEntry> entries;
  for (const KnownRecord& r : records) entries.push_back(record_memo_entry(r));
  const std::string bytes = encode_record_memo(entries);
  ASSERT_FALSE(bytes.empty());
  std::optional<RecordMemo> memo = RecordMemo::decode(bytes);
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->size(), 3u);  // of a key given twice, the first
  for (std::size_t i = 0; i < 3; ++i) {
    auto found = memo->find(records[i].key);
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(found->record, records[i]);
    // An entry taken over from a memo read is written again as it was.
    EXPECT_EQ(found->entry, record_memo_entry(records[i]).bytes());
  }
  EXPECT_FALSE(memo->find(hash::sha256("d")));
  EXPECT_FALSE(RecordMemo::decode(bytes.substr(0, bytes.size() - 1)));
  for (std::size_t at : {std::size_t{0}, std::size_t{6}, bytes.size() / 2, bytes.size() - 40}) {
    std::string damaged = bytes;
    damaged[at] ^= 1;
    EXPECT_FALSE(RecordMemo::decode(damaged)) << at;
  }
  // A key given twice (written by something else, with a checksum that holds) is refused: the
  // lookup expects each key once, in order.
  const std::string empty = encode_record_memo({});
  std::string twice = empty.substr(0, empty.size() - 32);
  twice.replace(twice.size() - 4, 4, std::string("\x02\0\0\0", 4));
  const std::string entry(record_memo_entry(records[0]).bytes());
  twice += entry + entry;
  const hash::Sha256Digest sum = hash::sha256(twice);
  twice.append(reinterpret_cast<const char*>(sum.data()), sum.size());
  EXPECT_FALSE(RecordMemo::decode(twice));
}

// A lookup goes straight to the keys that share the wanted key's leading bytes: keys at the ends
// of that range, several in one range, and keys absent from ranges that are empty, full or past
// the last key are all found or missed as a search of the whole list would.
TEST(SearchRecordMemo, FindsEveryKeyWhateverItsLeadingBytes) {
  const auto key = [](unsigned char b0, unsigned char b1, unsigned char last) {
    hash::Sha256Digest k{};
    k[0] = b0;
    k[1] = b1;
    k[31] = last;
    return k;
  };
  const std::vector<hash::Sha256Digest> stored = {
      key(0, 0, 0),       key(0, 0, 5),       key(0, 1, 0),       key(0x12, 0x34, 1), key(0x12, 0x34, 2),
      key(0x12, 0x34, 3), key(0x12, 0x35, 0), key(0xff, 0xfe, 9), key(0xff, 0xff, 0), key(0xff, 0xff, 0xff)};
  std::vector<RecordMemoEntry> entries;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    KnownRecord r;
    r.key = stored[i];
    r.present = true;
    r.kind = "FileChunk";
    r.id = "chunk-" + std::to_string(i);
    entries.push_back(record_memo_entry(r));
  }
  const std::optional<RecordMemo> memo = RecordMemo::decode(encode_record_memo(std::move(entries)));
  ASSERT_TRUE(memo);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto found = memo->find(stored[i]);
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(found->record.id, "chunk-" + std::to_string(i));
  }
  for (const hash::Sha256Digest& absent : {key(0, 0, 1), key(0, 2, 0), key(0x12, 0x34, 0), key(0x12, 0x34, 4),
                                           key(0x80, 0, 0), key(0xff, 0xff, 1), key(0xff, 0xfe, 0)})
    EXPECT_FALSE(memo->find(absent));
  // An empty memo finds nothing.
  const std::optional<RecordMemo> empty = RecordMemo::decode(encode_record_memo({}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->find(stored[0]));
}

}  // namespace
}  // namespace vellix::search
