/*
 * Checks how an entity graph and a document tree become search records, and how the lookups beside
 * that work answer. Most tests build a small graph and tree by hand, pass both to
 * `collect_search_records` and compare the records that come back, node records first in pre-order
 * and then those of entities without a node. Other tests call the pieces directly: link and
 * metadata text, relation contexts, Markdown section ids and the node index, which must agree with
 * the document's own lookups. The last part rebuilds the fixture's records before and after one
 * change at a time, so that a record which differs is shown to have a different input key.
 */
#include "vellix_core/search/records.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vellix_core/search/search_fixture.hpp"

namespace vellix::search {
namespace {

using doc_tree::DocTreeCorpusKind;
using doc_tree::DocTreeDocument;
using doc_tree::IndexNode;
using graph::EntityKind;
using graph::RelationKind;
using testing::add;
using testing::entity;
using testing::node;
using testing::relate;

// The node id the document gave the node titled `title`.
std::string id_of(const DocTreeDocument& doc, std::string_view title) {
  // Pre-order decides between equal titles: the first node met wins.
  for (const IndexNode* n : doc.preorder_nodes())
    if (n->title == title) return n->node_id;
  // `ADD_FAILURE` marks the test failed but carries on, so a value still has to be returned; the
  // fatal `ASSERT_` macros cannot be used in a function that returns something.
  ADD_FAILURE() << "no node " << title;
  return "";
}

// Builds the expected field array by looking up each name's position in `kMetadataFieldNames`, so
// the tests don't depend on the order of the fields. Fields not listed stay empty. A name that is
// not in the table is dropped silently, so a misspelt one shows up as a mismatch with the real
// record and not as an error here.
MetadataFields fields(std::initializer_list<std::pair<std::string_view, std::string>> values) {
  MetadataFields out;
  for (const auto& [name, value] : values)
    for (std::size_t i = 0; i < kMetadataFieldCount; ++i)
      if (kMetadataFieldNames[i] == name) out[i] = value;
  return out;
}

TEST(SearchRecords, FixtureGivesTheGoldenRecordList) {
  graph::EntityGraph g;
  testing::fill_fixture_graph(g);
  const DocTreeDocument doc = testing::fixture_doc_tree();

  SearchRecord parse;
  parse.kind = "Function";
  parse.id = "app::parse";
  parse.name = "parse";
  parse.signature = "fn parse()";
  parse.doc = "Parses input";
  parse.body = "fn parse() {}";
  // Context lines are sorted, so "Calls" comes before "FeatureImplementedBy". Each is kind,
  // direction, neighbour id, description and path joined by spaces, and an empty part keeps its
  // separator: `app::helper` has no description, hence the two spaces, and the feature has no
  // path, hence the space at the end.
  parse.context = "Calls to app::helper  src/lib.rs\nFeatureImplementedBy from feature::search Search the corpus ";
  parse.metadata = "chunk_role symbol\nentity_id app::parse";
  parse.links = "Calls app::helper rust high";
  // The metadata text holds every entry, while the fields hold just the names in the table:
  // `entity_id` is in the text above but has no field here. `link_kinds` is not metadata at all,
  // it comes from the node's links.
  parse.metadata_fields = fields({{"chunk_role", "symbol"}, {"link_kinds", "Calls"}});
  parse.file_path = "src/lib.rs";
  parse.page_node_id = id_of(doc, "app::parse");
  parse.breadcrumb = {"Code", "crate::app", "src/lib.rs", "app::parse"};
  parse.line = 3;
  parse.end_line = 5;

  SearchRecord chunk;
  chunk.kind = "FileChunk";
  // A chunk has no entity to name it, so its id is made from the source path and the line range.
  chunk.id = "file-chunk::src/lib.rs:10-12";
  chunk.name = "lib.rs";
  chunk.doc = "Source chunk not covered by a graph entity";
  chunk.body = "// tail";
  chunk.file_path = "src/lib.rs";
  chunk.page_node_id = id_of(doc, "src/lib.rs residual lines 10-12");
  chunk.breadcrumb = {"Code", "crate::app", "src/lib.rs", "src/lib.rs residual lines 10-12"};
  chunk.line = 10;
  chunk.end_line = 12;

  SearchRecord guide;
  guide.kind = "Markdown";
  // The id of the matching section entity, `doc-section::guide`, without its `doc-section::`
  // prefix.
  guide.id = "guide";
  guide.name = "Documentation > Guide";
  guide.doc = "Welcome";
  guide.metadata = "doc_depth 1\ndoc_has_table false";
  guide.metadata_fields = fields({{"doc_depth", "1"}, {"doc_has_table", "false"}});
  guide.file_path = "docs/guide.md";
  guide.page_node_id = id_of(doc, "Guide");
  guide.breadcrumb = {"Documentation", "Guide"};
  guide.line = 1;
  guide.end_line = 9;

  SearchRecord notes;
  notes.kind = "Markdown";
  // No section entity starts at this path and line, so the id falls back to the source path, "#"
  // and the node id. The node id is read from the document because it is not known beforehand.
  notes.id = "notes.txt#" + id_of(doc, "Notes");
  notes.name = "Notes";
  notes.body = "plain notes";
  notes.file_path = "notes.txt";
  notes.page_node_id = id_of(doc, "Notes");
  notes.breadcrumb = {"Documentation", "Notes"};
  notes.line = 2;
  notes.end_line = 2;

  SearchRecord feature;
  feature.kind = "Feature";
  feature.id = "feature::search";
  feature.name = "search";
  feature.doc = "Search the corpus";
  feature.body = "Search feature";
  feature.context = "FeatureImplementedBy to app::parse Parses input src/lib.rs";
  feature.metadata = "feature_id feature::search\nfeature_state done";
  feature.metadata_fields = fields({{"feature_state", "done"}});
  feature.page_node_id = id_of(doc, "search");
  feature.breadcrumb = {"Features", "search"};
  feature.line = 1;
  feature.end_line = 1;

  // app::helper has no node: its record comes after the nodes'. The guide section is the
  // Markdown record's, so it gets none of its own.
  SearchRecord helper;
  helper.kind = "Function";
  helper.id = "app::helper";
  helper.name = "helper";
  // The same relation as in `parse.context`, seen from its other end: "from" instead of "to", with
  // the caller's description and path.
  helper.context = "Calls from app::parse Parses input src/lib.rs";
  helper.file_path = "src/lib.rs";
  helper.line = 8;
  helper.end_line = 8;

  const std::vector<SearchRecord> want = {parse, chunk, guide, notes, feature, helper};
  const std::vector<SearchRecord> got = collect_search_records(g, doc);
  // Fatal on purpose: the loop below indexes `got` by the positions of `want`, which would run
  // past its end if records were missing.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "record " << i << " " << want[i].id;
}

// The one node record (or none) of a document holding `top` as its only top-level node, whose
// record is the first one found; records of entities without a node are not looked at.
std::optional<SearchRecord> first_record(const graph::EntityGraph& g, IndexNode top) {
  const DocTreeDocument doc = DocTreeDocument::make("d", "D", DocTreeCorpusKind::Corpus, {std::move(top)});
  auto records = collect_search_records(g, doc);
  // An empty `page_node_id` marks a record made from an entity without a node. Node records come
  // first, so if the front one is of that sort the node gave none. Without this check the graph's
  // own entities would be taken for the node's record.
  if (records.empty() || records.front().page_node_id.empty()) return std::nullopt;
  return records.front();
}

TEST(SearchRecords, QualificationAndStructuralTitles) {
  graph::EntityGraph g;
  add(g, entity("m::parent", EntityKind::Module, "src/m.rs", 1));
  IndexNode child = node("child");  // no text, no summary: no record of its own

  // Whitespace does not count as text, so this node has just its summary to qualify by, and a
  // summary counts only for a node without children. The leaf below has the same text and summary
  // and does give a record.
  IndexNode blank_parent = node("m::parent", " \n\t");
  blank_parent.summary = "a summary";
  blank_parent.nodes = {child};
  EXPECT_FALSE(first_record(g, blank_parent));

  IndexNode leaf = node("m::parent", " \n\t");
  leaf.summary = "a summary";
  auto r = first_record(g, leaf);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "Module");
  EXPECT_EQ(r->doc, "a summary");
  EXPECT_EQ(r->body, " \n\t");  // copied whole, untrimmed

  // With neither text nor summary, the prefix summary both qualifies the leaf and fills `doc`.
  IndexNode prefix_only = node("m::parent");
  prefix_only.prefix_summary = "prefix";
  ASSERT_TRUE(first_record(g, prefix_only));
  EXPECT_EQ(first_record(g, prefix_only)->doc, "prefix");

  // Without an entity a summary alone makes no record: only text does.
  IndexNode plain_leaf = node("Leaf", " ");
  plain_leaf.summary = "a summary";
  EXPECT_FALSE(first_record(g, plain_leaf));
  auto with_text = first_record(g, node("Leaf", "text"));
  ASSERT_TRUE(with_text);
  EXPECT_EQ(with_text->kind, "DocTree");  // no corpus kind
  EXPECT_EQ(with_text->id, "Leaf");       // no source path: the title

  // U+3000 is the ideographic space, so the test for a blank summary has to know Unicode white
  // space and not just the ASCII characters.
  IndexNode empty_summary = node("m::parent");
  empty_summary.summary = "\u3000";
  EXPECT_FALSE(first_record(g, empty_summary));

  // Titles of grouping nodes give no record even when the node has text. Some are matched whole
  // and some by prefix: "Phase " with its trailing space is enough, and so is "crate::" followed
  // by a name.
  for (std::string title : {"Code", "Crates", "Features", "Explicit", "Inferred", "Linked Code", "Linked Docs",
                            "Documentation", "Phase 2", "Phase ", "crate::x"})
    EXPECT_FALSE(first_record(g, node(title, "text"))) << title;
  // Near misses that must stay searchable. "Phasex", "PhaseA" and "Phase" lack the space after the
  // word, and "code" and "Crate::x" differ in case, so the comparison is case-sensitive.
  for (std::string title : {"Phasex", "PhaseA", "code", "Crate::x", "Phase"})
    EXPECT_TRUE(first_record(g, node(title, "text"))) << title;
}

// A node finds its entity through ids in its metadata or through its title. An id that names no
// entity does not end the search, the next way is tried.
TEST(SearchRecords, EntityMatchOrder) {
  graph::EntityGraph g;
  add(g, entity("a::alpha", EntityKind::Function, "src/a.rs", 7, "Alpha fn"));
  add(g, entity("a::beta", EntityKind::Struct, "src/a.rs", 20));
  add(g, entity("feature::gamma", EntityKind::Feature));
  struct Case {
    const char* name;
    IndexNode node;
    std::string want_id;
  };
  // Takes the node by value and returns it, so that calls can be nested to set several entries
  // inside the table below.
  auto with_meta = [](IndexNode n, std::string key, std::string value) {
    n.metadata[std::move(key)] = std::move(value);
    return n;
  };
  const std::vector<Case> cases = {
      {"entity_id", with_meta(node("x", "t"), "entity_id", "a::beta"), "a::beta"},
      {"stale entity_id rescued by title", with_meta(node("a::alpha", "t"), "entity_id", "a::removed"), "a::alpha"},
      {"feature_id after stale entity_id",
       with_meta(with_meta(node("x", "t"), "entity_id", "gone"), "feature_id", "feature::gamma"), "feature::gamma"},
      {"doc_section_id", with_meta(node("x", "t"), "doc_section_id", "a::beta"), "a::beta"},
      {"title with line range", node("a::alpha lines 3-9", "t"), "a::alpha"},
      {"feature prefix", node("gamma", "t"), "feature::gamma"},
      {"no match", node("unknown", "t"), "unknown"},
  };
  for (const Case& c : cases) {
    auto r = first_record(g, c.node);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->id, c.want_id) << c.name;
  }
  auto alpha = first_record(g, node("a::alpha lines 3-9", "t"));
  EXPECT_EQ(alpha->kind, "Function");
  EXPECT_EQ(alpha->name, "alpha");
  EXPECT_EQ(alpha->file_path, "src/a.rs");
  EXPECT_EQ(alpha->line, 7u);
  EXPECT_EQ(alpha->end_line, 7u);
}

// The entity's description goes before the node's summary in `doc`; an empty description counts as
// none and lets the summary through.
TEST(SearchRecords, DescriptionAgainstSummary) {
  graph::EntityGraph g;
  add(g, entity("m::described", EntityKind::Function, "", 1, "Described"));
  add(g, entity("m::bare", EntityKind::Function, "", 1, ""));
  IndexNode described = node("m::described", "body");
  described.summary = "summary";
  IndexNode bare = node("m::bare", "body");
  bare.summary = "summary";
  EXPECT_EQ(first_record(g, described)->doc, "Described");
  EXPECT_EQ(first_record(g, bare)->doc, "summary");
}

// A start line of 0, a missing line and an end before the start are treated differently by each
// shape of record, so a change to one shape's line handling must not be carried over to the
// others.
TEST(SearchRecords, LineZeroPerShape) {
  graph::EntityGraph g;
  graph::Entity e = entity("m::f", EntityKind::Function, "src/m.rs", 0);
  add(g, e);
  graph::Entity ranged = entity("m::g", EntityKind::Function, "src/m.rs", 4);
  // The end lies before the start, which the record has to level out to 4-4.
  ranged.end_line = 2;
  add(g, ranged);

  struct Case {
    const char* name;
    IndexNode node;
    std::string kind;
    uint64_t line;
    uint64_t end_line;
  };
  auto at = [](IndexNode n, std::optional<std::string> source, std::optional<uint64_t> line,
               std::optional<uint64_t> end) {
    n.source_path = std::move(source);
    n.line_num = line;
    n.end_line = end;
    return n;
  };
  const std::vector<Case> cases = {
      {"entity, node line 0", at(node("m::f", "t"), std::nullopt, 0, 0), "Function", 1, 1},
      {"entity, entity line 0", at(node("m::f", "t"), std::nullopt, std::nullopt, std::nullopt), "Function", 1, 1},
      {"entity, end below start", at(node("m::g", "t"), std::nullopt, std::nullopt, std::nullopt), "Function", 4, 4},
      {"entity, node range wins", at(node("m::g", "t"), std::nullopt, 10, 12), "Function", 10, 12},
      {"file chunk 0", at(node("src/x.rs residual lines 0-0", "t"), "src/x.rs", 0, 0), "FileChunk", 0, 0},
      {"markdown 0", at(node("Intro", "t"), "a.md", 0, std::nullopt), "Markdown", 0, 0},
      {"corpus 0", at(node("Other", "t"), "a.txt", 0, 0), "DocTree", 0, 0},
      {"corpus end below start", at(node("Other", "t"), "a.txt", 5, 2), "DocTree", 5, 5},
      {"corpus no line", at(node("Other", "t"), "a.txt", std::nullopt, std::nullopt), "DocTree", 1, 1},
  };
  for (const Case& c : cases) {
    auto r = first_record(g, c.node);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->kind, c.kind) << c.name;
    EXPECT_EQ(r->line, c.line) << c.name;
    EXPECT_EQ(r->end_line, c.end_line) << c.name;
  }
}

TEST(SearchRecords, MarkdownSectionIds) {
  graph::EntityGraph g;
  add(g, entity("doc-section::docs/a.md::intro", EntityKind::DocSection, "docs/a.md", 0));
  add(g, entity("doc-section::docs/a.md::shadowed", EntityKind::DocSection, "docs/a.md", 1));
  // An id that is nothing but the prefix is still a valid entry; the table further down shows the
  // record id it leads to.
  add(g, entity("doc-section::", EntityKind::DocSection, "docs/b.md", 4));
  add(g, entity("plain-section", EntityKind::DocSection, "docs/c.md", 2));
  add(g, entity("doc-section::short", EntityKind::DocSection, ".md", 1));
  // This entity and the next are left out of the map: one is a section in a file that does not end
  // in ".md", the other lies in a Markdown file but is not a section. The bare path ".md" above
  // does count as Markdown.
  add(g, entity("doc-section::notmd", EntityKind::DocSection, "docs/d.txt", 1));
  add(g, entity("doc-section::fn", EntityKind::Function, "docs/e.md", 1));

  const MarkdownSectionMap map = markdown_section_ids(g);
  const MarkdownSectionMap want = {
      {{"docs/a.md", 1}, "doc-section::docs/a.md::intro"},
      {{"docs/b.md", 4}, "doc-section::"},
      {{"docs/c.md", 2}, "plain-section"},
      {{".md", 1}, "doc-section::short"},
  };
  EXPECT_EQ(map, want);

  struct Case {
    std::string source;
    uint64_t line;
    std::string want_id;  // "#" stands for "{source}#{node_id}"
  };
  const std::vector<Case> cases = {
      {"docs/a.md", 1, "docs/a.md::intro"},
      {"docs/b.md", 4, ""},
      {"docs/c.md", 2, "#"},
      {"docs/a.md", 2, "#"},
  };
  for (const Case& c : cases) {
    IndexNode n = node("Heading", "text");
    n.source_path = c.source;
    n.line_num = c.line;
    // The expected id is built from `doc.structure[0].node_id` and not from `n`, since the id in
    // question is the one the document holds.
    const DocTreeDocument doc = DocTreeDocument::make("d", "D", DocTreeCorpusKind::Markdown, {n});
    auto records = collect_search_records(g, doc);  // the node's, then the sections' own
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].kind, "Markdown");
    EXPECT_EQ(records[0].id, c.want_id == "#" ? c.source + "#" + doc.structure[0].node_id : c.want_id) << c.source;
  }
}

// A "residual lines" title makes a file chunk only together with a source path. Without one the
// node is an ordinary corpus record: its kind comes from the node's corpus kind, its id is the
// whole title and its path is empty.
TEST(SearchRecords, ResidualChunkWithAndWithoutSourcePath) {
  graph::EntityGraph g;
  IndexNode with = node("src/x.rs residual lines 4-6", "let x = 1;");
  with.source_path = "src/x.rs";
  with.line_num = 4;
  with.end_line = 6;
  auto chunk = first_record(g, with);
  EXPECT_EQ(chunk->kind, "FileChunk");
  EXPECT_EQ(chunk->id, "file-chunk::src/x.rs:4-6");
  EXPECT_EQ(chunk->name, "x.rs");

  IndexNode without = node("src/x.rs residual lines 4-6", "let x = 1;");
  without.kind = DocTreeCorpusKind::Code;
  auto corpus = first_record(g, without);
  EXPECT_EQ(corpus->kind, "Code");
  EXPECT_EQ(corpus->id, "src/x.rs residual lines 4-6");
  EXPECT_EQ(corpus->file_path, "");

  IndexNode blank = node("src/x.rs residual lines 4-6", "  ");
  blank.source_path = "src/x.rs";
  blank.summary = "leaf summary";
  EXPECT_FALSE(first_record(g, blank));  // qualifies through its summary, but has no text
}

TEST(SearchRecords, TwoNodesForOneEntityGiveTwoRecords) {
  graph::EntityGraph g;
  add(g, entity("m::f", EntityKind::Function, "src/m.rs", 1));
  // The second title matches `m::f` after its range is taken off. The entity then counts as
  // matched, so it adds no third record of its own.
  const DocTreeDocument doc = DocTreeDocument::make("d", "D", DocTreeCorpusKind::Code,
                                                    {node("m::f", "first"), node("m::f lines 1-2", "second")});
  auto records = collect_search_records(g, doc);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, "m::f");
  EXPECT_EQ(records[1].id, "m::f");
  // Records of one entity share their id, so the id alone does not tell them apart; the page node
  // id does.
  EXPECT_NE(records[0].page_node_id, records[1].page_node_id);
}

TEST(SearchRecords, LinkTextsAndKinds) {
  using doc_tree::DocTreeLink;
  struct Case {
    DocTreeLink link;
    std::string want;
  };
  DocTreeLink labelled = DocTreeLink::make("describes", "a::b");
  labelled.label = "see";
  labelled.target_node_id = "node-1";
  const std::vector<Case> cases = {
      {DocTreeLink::make("contains", "x"), "contains x"},
      {labelled, "describes a::b see node-1"},
      {DocTreeLink::make("calls", "f")
           .with_provenance(
               {.analyzer = "rust", .file_path = "", .line = 9, .confidence = "high", .detail = std::nullopt}),
       "calls f rust high"},
      {DocTreeLink::make("calls", "f")
           .with_provenance(
               {.analyzer = "rust", .file_path = "src/a.rs", .line = 9, .confidence = "low", .detail = "via use"}),
       "calls f rust low src/a.rs via use"},
  };
  for (const Case& c : cases) EXPECT_EQ(search_link_text(c.link), c.want);

  IndexNode n = node("n", "t");
  // Added out of order and with "references" twice, so the result shows that the kinds are sorted
  // and named once.
  n.links = {DocTreeLink::make("references", "a"), DocTreeLink::make("contains", "b"),
             DocTreeLink::make("references", "c")};
  EXPECT_EQ(link_kinds(n), "contains references");
  // The last field is the one derived from the links; the loops over copied names in the next test
  // stop one short of it for that reason.
  EXPECT_EQ(record_metadata_fields(n)[kMetadataFieldCount - 1], "contains references");
  EXPECT_EQ(link_kinds(node("empty")), "");
}

TEST(SearchRecords, MetadataTextAndFields) {
  IndexNode n = node("n", "t");
  EXPECT_EQ(node_metadata_text(n), "");
  // The text lists entries by key, not in the order given here. Values are copied untrimmed, and
  // the empty value of "a" still gives a line, "a" and a space. "a" and "z" are in the text but
  // are not field names.
  n.metadata = {{"z", "last"}, {"chunk_role", " Summary "}, {"doc_link_count", "3"}, {"a", ""}};
  EXPECT_EQ(node_metadata_text(n), "a \nchunk_role  Summary \ndoc_link_count 3\nz last");
  const MetadataFields f = record_metadata_fields(n);
  EXPECT_EQ(f[0], " Summary ");
  EXPECT_EQ(f[14], "3");
  for (std::size_t i = 1; i < 14; ++i) EXPECT_EQ(f[i], "") << kMetadataFieldNames[i];

  // Every copied name at once, among keys that sort before, between and after them or extend
  // them; a "link_kinds" entry is not copied, the field is derived from the links.
  IndexNode all = node("all", "t");
  for (std::size_t i = 0; i + 1 < kMetadataFieldCount; ++i)
    all.metadata.emplace(std::string(kMetadataFieldNames[i]), "v" + std::to_string(i));
  // "doc_" and "doc_has_tabl" stop short of field names and "doc_depthx" and "feature_state_" run
  // past them, so a lookup that compares prefixes, or loses its place while walking the sorted
  // keys, would put "other" into a field.
  for (const char* other : {"", "a", "doc_", "doc_depthx", "doc_has_tabl", "feature_state_", "link_kinds", "zz"})
    all.metadata.emplace(other, "other");
  const MetadataFields g = record_metadata_fields(all);
  for (std::size_t i = 0; i + 1 < kMetadataFieldCount; ++i)
    EXPECT_EQ(g[i], "v" + std::to_string(i)) << kMetadataFieldNames[i];
  // The node has no links, so the field is empty although the metadata holds a "link_kinds" entry.
  EXPECT_EQ(g[kMetadataFieldCount - 1], "");
}

// A context is limited to 64 lines, taken after sorting and after dropping repeats. The hub has 71
// different lines, 70 calls and one use, so t64 to t69 and the "Uses" line fall away.
TEST(RelationContexts, SmallestSixtyFourDistinctLines) {
  graph::EntityGraph g;
  add(g, entity("hub", EntityKind::Module, "src/hub.rs", 1, "Hub"));
  for (int i = 0; i < 70; ++i) {
    char id[16];
    // The zero padding makes text order equal number order. Without it "t10" would sort before
    // "t2", and the 64 smallest lines would not be t00 to t63.
    std::snprintf(id, sizeof id, "t%02d", i);
    add(g, entity(id, EntityKind::Function, "", 1, ""));
    relate(g, "hub", id, RelationKind::Calls);
  }
  add(g, entity("caller", EntityKind::Function, "src/c.rs", 1, "Caller"));
  relate(g, "caller", "hub", RelationKind::Uses);
  relate(g, "caller", "hub", RelationKind::Uses);  // the same line twice
  add(g, entity("alone", EntityKind::Function, "src/a.rs", 1, "Alone"));

  auto context = [&](std::string_view id) { return relation_context(g, g.node_index(id).value()); };
  std::vector<std::string> want;
  for (int i = 0; i < 64; ++i) {
    char line[32];
    // Two spaces at the end: these entities have neither description nor path, and both empty
    // parts keep their separator.
    std::snprintf(line, sizeof line, "Calls to t%02d  ", i);
    want.push_back(line);
  }
  std::string joined;
  for (const auto& l : want) joined += (joined.empty() ? "" : "\n") + l;
  EXPECT_EQ(context("hub"), joined);  // "Uses from caller ..." sorts after every "Calls" line
  // One line, although the relation was added twice. The limit is counted per entity, so the use
  // that was cut from the hub's context is still present in the caller's.
  EXPECT_EQ(context("caller"), "Uses to hub Hub src/hub.rs");
  EXPECT_EQ(context("t05"), "Calls from hub Hub src/hub.rs");
  EXPECT_EQ(context("alone"), "");
}

TEST(RelationContexts, DuplicateLinesCountOnce) {
  graph::EntityGraph g;
  add(g, entity("a", EntityKind::Function));
  add(g, entity("b", EntityKind::Function));
  relate(g, "a", "b", RelationKind::Calls);
  relate(g, "a", "b", RelationKind::Calls);
  // Another kind between the same two entities makes a different line, so it is kept; only the
  // repeated call is merged.
  relate(g, "a", "b", RelationKind::Uses);
  EXPECT_EQ(relation_context(g, g.node_index("a").value()), "Calls to b  \nUses to b  ");
  EXPECT_EQ(relation_context(g, g.node_index("b").value()), "Calls from a  \nUses from a  ");
}

// A neighbour's description stands in every context line that names it, so it is cut: a document
// whose first line is huge would otherwise be copied into the context of each of its sections.
TEST(RelationContexts, LongDescriptionsAreCutAtACharacterBoundary) {
  graph::EntityGraph g;
  // The two bytes after the 255 d's are one character in UTF-8, é. Keeping 256 bytes would leave
  // its first half alone and make the context invalid text, so the cut falls back to 255. The e's
  // make the description larger than a megabyte.
  const std::string description = std::string(255, 'd') + "\xc3\xa9" + std::string(1 << 20, 'e');
  add(g, entity("doc", EntityKind::DesignDoc, "docs/a.md", 1, description));
  for (int i = 0; i < 3; ++i) {
    const std::string id = "doc-section::docs/a.md#s" + std::to_string(i);
    add(g, entity(id, EntityKind::DocSection, "docs/a.md", 1, "S"));
    relate(g, "doc", id, RelationKind::DocumentContains);
  }
  // The path follows the shortened description, so the cut applies to the description and not to
  // the finished line.
  EXPECT_EQ(relation_context(g, g.node_index("doc-section::docs/a.md#s1").value()),
            "DocumentContains from doc " + std::string(255, 'd') + " docs/a.md");
}

TEST(DocTreeNodeIndex, EqualsTheDocumentsOwnLookups) {
  IndexNode c = node("c");
  IndexNode b = node("b");
  // In pre-order the nodes are a, b, c, "0001" and z, at positions 0 to 4. The title "0001" looks
  // like a position, which must not matter to a lookup by id.
  b.nodes = {c, node("0001")};
  IndexNode a = node("a");
  a.nodes = {b};
  DocTreeDocument doc = DocTreeDocument::make("d", "D", DocTreeCorpusKind::Corpus, {a, node("z")});
  doc.structure[1].node_id = "0002";  // a stored legacy id: position 2 wins over the node itself
  doc.structure[0].nodes[0].nodes[1].node_id = doc.structure[0].node_id;  // a repeated id
  // Built after the ids were changed, so that the index and the document answer from the same ids.
  const DocTreeNodeIndex index(doc);
  // Positions within the tree, positions past its five nodes ("0005", "9999"), text that is no
  // number and the empty id; the ids the nodes really hold are added below.
  std::vector<std::string> ids = {"0000", "0001", "0002", "0003", "0004", "0005", "9999", "missing", ""};
  for (const IndexNode* n : doc.preorder_nodes()) ids.push_back(n->node_id);
  for (const std::string& id : ids) {
    EXPECT_EQ(index.breadcrumb_titles(id), doc.breadcrumb_titles(id)) << id;
    EXPECT_EQ(index.find_node(id), doc.find_node(id)) << id;
  }
}

// Documents whose ids fill the index's table well past its first size, with ids shared by many
// nodes, ids that are prefixes of others and empty ids: each lookup answers as the document does.
TEST(DocTreeNodeIndex, LargeDocumentsAnswerAsTheDocument) {
  struct Case {
    std::string name;
    std::size_t parents;
    std::size_t children;
    // The id of the `k`-th node made (parents and children alike, in the order made).
    std::function<std::string(std::size_t)> id;
  };
  // Apart from the empty one, the documents have from 1020 nodes (20 parents with 50 children
  // each) to 2730. In the third, k = 0 and k = 21 both give "shared-0". In the fourth the lengths
  // run from 1 to 150 and start over, so k = 0 and k = 150 are both "p".
  const std::vector<Case> cases = {
      {"empty", 0, 0, [](std::size_t k) { return std::to_string(k); }},
      {"distinct ids", 40, 60, [](std::size_t k) { return "node-" + std::to_string(k); }},
      {"every seventh id shared", 30, 90,
       [](std::size_t k) { return k % 7 == 0 ? "shared-" + std::to_string(k % 3) : "n" + std::to_string(k); }},
      {"prefixes of one another", 10, 200, [](std::size_t k) { return std::string(1 + k % 150, 'p'); }},
      {"empty ids among others", 20, 50,
       [](std::size_t k) { return k % 5 == 0 ? std::string() : "x" + std::to_string(k); }},
  };
  for (const Case& c : cases) {
    std::vector<IndexNode> roots;
    std::size_t made = 0;
    for (std::size_t p = 0; p < c.parents; ++p) {
      IndexNode parent = node("parent " + std::to_string(p));
      // The parent takes its number before its children do, so the numbers follow pre-order. With
      // 60 children the second parent is number 61.
      parent.node_id = c.id(made++);
      for (std::size_t k = 0; k < c.children; ++k) {
        IndexNode child = node("child " + std::to_string(p) + "." + std::to_string(k));
        child.node_id = c.id(made++);
        parent.nodes.push_back(std::move(child));
      }
      roots.push_back(std::move(parent));
    }
    // The document is made empty and its nodes are put in afterwards, so the ids chosen above do
    // not pass through `make`. The index has to come after that, since it is built from the
    // finished structure.
    DocTreeDocument doc = DocTreeDocument::make("d", "D", DocTreeCorpusKind::Corpus, {});
    doc.structure = std::move(roots);
    const DocTreeNodeIndex index(doc);
    EXPECT_EQ(index.preorder(), doc.preorder_nodes()) << c.name;
    // Ids that miss: "shared-9" is not made because k % 3 stays below 3, and 151 p's are one more
    // than the longest id, which tests a lookup for a string that extends a real one.
    std::vector<std::string> ids = {"missing", "", "0000", "shared-9", std::string(151, 'p')};
    for (std::size_t k = 0; k < made; ++k) ids.push_back(c.id(k));
    for (const std::string& id : ids) {
      EXPECT_EQ(index.find_node(id), doc.find_node(id)) << c.name << ": " << id;
      EXPECT_EQ(index.breadcrumb_titles(id), doc.breadcrumb_titles(id)) << c.name << ": " << id;
    }
  }
}

}  // namespace
}  // namespace vellix::search

namespace vellix::search {
namespace {

// What the records of the fixture are made from, in a form each test case can change.
struct RecordInputs {
  // Kept as plain lists because a case edits entities and relations in place; `graph()` then
  // builds a new graph from them. The entities are copied in node index order and added back in
  // that order.
  std::vector<graph::Entity> entities;
  std::vector<graph::Relation> relations;
  DocTreeDocument doc = testing::fixture_doc_tree();

  RecordInputs() {
    graph::EntityGraph g;
    testing::fill_fixture_graph(g);
    for (graph::NodeIndex n = 0; n < g.node_count(); ++n) entities.push_back(g.entity(n));
    // Written out by hand to repeat the fixture's relations, so they must be kept in step with it.
    // The order matters too: the "relation kind" case changes the first one.
    relations = {{"app::parse", "app::helper", RelationKind::Calls},
                 {"feature::search", "app::parse", RelationKind::FeatureImplementedBy}};
  }
  // Entities go in before the relations that name them. The checks are `EXPECT_` because the
  // function returns a value.
  graph::EntityGraph graph() const {
    graph::EntityGraph g;
    for (const graph::Entity& e : entities) EXPECT_TRUE(g.add_node(e).ok());
    EXPECT_TRUE(g.add_relations(relations).ok());
    return g;
  }
  IndexNode& node_titled(std::string_view title) {
    // A `std::function` and not a plain lambda, so that the search can call itself for the nodes
    // below. It stops at the first match in pre-order.
    std::function<IndexNode*(std::vector<IndexNode>&)> find = [&](std::vector<IndexNode>& nodes) -> IndexNode* {
      for (IndexNode& n : nodes) {
        if (n.title == title) return &n;
        if (IndexNode* below = find(n.nodes)) return below;
      }
      return nullptr;
    };
    IndexNode* found = find(doc.structure);
    EXPECT_NE(found, nullptr) << title;
    // Static so that the reference returned after a failed search stays valid once the function is
    // left; the failed check above has already marked the test.
    static IndexNode none;
    return found != nullptr ? *found : none;
  }
  graph::Entity& entity_of(std::string_view id) {
    for (graph::Entity& e : entities)
      if (e.id == id) return e;
    ADD_FAILURE() << id;
    return entities.front();
  }
};

// Per node, by pre-order position: its record and input key; per unmatched entity, by id, the same.
struct Made {
  // Keyed by position because a case may change a node's id or title, after which neither would
  // find the same node before and after.
  std::map<std::size_t, std::pair<std::optional<SearchRecord>, hash::Sha256Digest>> nodes;
  std::map<std::string, std::pair<SearchRecord, hash::Sha256Digest>> entities;
};
// Makes each record and its key one by one, with the calls the tests want to compare. Nodes go
// first, because the entities left over are known only when every node has had its chance to
// match.
Made make_all(const RecordInputs& in) {
  const graph::EntityGraph g = in.graph();
  const MarkdownSectionMap sections = markdown_section_ids(g);
  const DocTreeNodeIndex index(in.doc);
  // The graph, section map and index are locals declared before `sources`, so they outlive it
  // however it holds them.
  const RecordSources sources{g, in.doc, sections, index};
  Made out;
  std::vector<bool> matched(g.node_count(), false);
  for (const IndexNode* n : in.doc.preorder_nodes()) {
    std::optional<SearchRecord> r = record_from_doc_tree_node(sources, *n);
    // Tested in one direction: when `may_give_record` says no there must be no record, but a yes
    // promises nothing.
    if (!may_give_record(*n)) {
      EXPECT_FALSE(r) << n->title;
    }
    if (r)
      if (auto e = record_entity(g, *r)) matched[*e] = true;
    // The size before the insertion is the node's position: 0, 1, 2 and so on. Nodes without a
    // record are stored as well, so positions stay complete and a record that appears or goes away
    // counts as a change. `r` is moved here, so its entity has to be read first.
    out.nodes[out.nodes.size()] = {std::move(r), record_input_key(sources, *n)};
  }
  for (graph::NodeIndex n : unmatched_entities(g, matched))
    out.entities[g.entity(n).id] = {entity_record(g, n), entity_record_input_key(g, n)};
  return out;
}

// Every input a record is made from, changed one at a time: each record that comes out otherwise
// has another input key, so a record known by its key is never one whose inputs changed.
TEST(SearchRecordInputKeys, EveryChangedRecordHasAnotherKey) {
  struct Case {
    const char* name;
    std::function<void(RecordInputs&)> change;
    // Done before and after the change (none: nothing).
    std::function<void(RecordInputs&)> setup = nullptr;
  };
  // Some changes reach a record from a distance. A new title for `crate::app` alters the
  // breadcrumbs below it, a description for `app::helper` alters the context of `app::parse`, and
  // a new `feature::Notes` turns the node "Notes" into that entity's record. An input added to the
  // records needs a row here as well as a place in the key.
  const std::vector<Case> cases = {
      {"node text", [](RecordInputs& in) { in.node_titled("app::parse").text = "fn parse() { 1 }"; }},
      {"node title", [](RecordInputs& in) { in.node_titled("Notes").title = "Remarks"; }},
      {"node id", [](RecordInputs& in) { in.node_titled("Notes").node_id = "node-renamed"; }},
      {"node kind", [](RecordInputs& in) { in.node_titled("Notes").kind = DocTreeCorpusKind::Code; }},
      {"node source path", [](RecordInputs& in) { in.node_titled("Notes").source_path = "notes2.txt"; }},
      {"node first line", [](RecordInputs& in) { in.node_titled("src/lib.rs residual lines 10-12").line_num = 11; }},
      {"node last line", [](RecordInputs& in) { in.node_titled("src/lib.rs residual lines 10-12").end_line = 13; }},
      {"node summary", [](RecordInputs& in) { in.node_titled("Notes").summary = "a summary"; }},
      {"node prefix summary",
       [](RecordInputs& in) {
         // The feature's own description still fills `doc`, so what changes in the record is its
         // body, which loses "Search feature".
         IndexNode& n = in.node_titled("search");
         n.text.reset();
         n.prefix_summary = "prefix";
       }},
      // A node with a summary and no text gives a record only without children.
      {"node children gone", [](RecordInputs& in) { in.node_titled("src/lib.rs").nodes.clear(); },
       [](RecordInputs& in) { in.entities.push_back(entity("src/lib.rs", EntityKind::File, "src/lib.rs", 1)); }},
      {"metadata value", [](RecordInputs& in) { in.node_titled("Guide").metadata["doc_depth"] = "2"; }},
      {"metadata added", [](RecordInputs& in) { in.node_titled("Notes").metadata["doc_has_code"] = "true"; }},
      {"link target", [](RecordInputs& in) { in.node_titled("app::parse").links[0].target = "app::other"; }},
      {"link label", [](RecordInputs& in) { in.node_titled("app::parse").links[0].label = "helper"; }},
      {"link provenance",
       [](RecordInputs& in) { in.node_titled("app::parse").links[0].provenance->detail = "a detail"; }},
      {"link added",
       [](RecordInputs& in) { in.node_titled("Notes").links.push_back(doc_tree::DocTreeLink::make("Mentions", "x")); }},
      {"ancestor title", [](RecordInputs& in) { in.node_titled("crate::app").title = "crate::app2"; }},
      {"entity description", [](RecordInputs& in) { in.entity_of("app::parse").description = "Reads input"; }},
      {"entity signature", [](RecordInputs& in) { in.entity_of("app::parse").signature = "fn parse(x: u8)"; }},
      {"entity path", [](RecordInputs& in) { in.entity_of("app::helper").file_path = "src/util.rs"; }},
      {"entity line", [](RecordInputs& in) { in.entity_of("app::helper").line = 9; }},
      {"entity last line", [](RecordInputs& in) { in.entity_of("app::helper").end_line = 12; }},
      {"entity kind", [](RecordInputs& in) { in.entity_of("app::helper").kind = EntityKind::Constant; }},
      {"neighbour description", [](RecordInputs& in) { in.entity_of("app::helper").description = "Helps"; }},
      {"relation kind", [](RecordInputs& in) { in.relations[0].kind = RelationKind::Uses; }},
      {"relation added",
       [](RecordInputs& in) {
         // This gives `app::helper`, which has no node, one more context line, so the key under
         // test is the entity's and not a node's.
         in.relations.push_back({"app::helper", "doc-section::guide", RelationKind::Uses});
       }},
      {"entity a node title names",
       [](RecordInputs& in) { in.entities.push_back(entity("feature::Notes", EntityKind::Feature, "", 0, "n")); }},
      {"markdown section line", [](RecordInputs& in) { in.entity_of("doc-section::guide").line = 4; }},
      {"markdown section added",
       [](RecordInputs& in) {
         in.entities.push_back(entity("doc-section::notes", EntityKind::DocSection, "docs/notes.md", 1));
         in.node_titled("Notes").source_path = "docs/notes.md";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New inputs for each case, so that one change does not carry over into the next.
    RecordInputs in;
    if (c.setup) c.setup(in);
    const Made before = make_all(in);
    c.change(in);
    const Made after = make_all(in);
    std::size_t changed = 0;
    for (const auto& [at, made] : after.nodes) {
      const auto was = before.nodes.find(at);
      // Positions without a counterpart and equal records are passed over. A key may therefore
      // change while its record stays the same, which costs a needless rebuild; the reverse, a
      // changed record under an old key, is what fails.
      if (was == before.nodes.end() || was->second.first == made.first) continue;
      ++changed;
      EXPECT_NE(was->second.second, made.second) << at;
    }
    for (const auto& [id, made] : after.entities) {
      const auto was = before.entities.find(id);
      // Entities are compared by id, so one that gains or loses its node between the two runs is
      // skipped here.
      if (was == before.entities.end() || was->second.first == made.first) continue;
      ++changed;
      EXPECT_NE(was->second.second, made.second) << id;
    }
    // A case that changes no record shows nothing.
    EXPECT_GT(changed, 0u);
  }
  // The same inputs give the same keys, and a node's key is never an entity's.
  const Made before = make_all(RecordInputs());
  const Made again = make_all(RecordInputs());
  for (const auto& [at, made] : again.nodes) EXPECT_EQ(made.second, before.nodes.at(at).second) << at;
  for (const auto& [id, made] : again.entities) {
    EXPECT_EQ(made.second, before.entities.at(id).second) << id;
    // Each entity key is compared with each node key: a match would let a record stored for one be
    // taken for the other.
    for (const auto& [at, node] : again.nodes) EXPECT_NE(made.second, node.second) << id << " " << at;
  }
}

}  // namespace
}  // namespace vellix::search
