// The context pack: its builder (windows and cuts of source excerpts, dependency lists, linked
// invariants, landmines, decision records and public contracts, the one limit of every list),
// the three entry points and the search-hit mapping, and the text form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/os/path.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/search/llm.hpp"

namespace llm_context_pack_test {

namespace g = vellix::graph;
namespace q = vellix::graph::query;
namespace llm = vellix::llm;
namespace inv = vellix::manage::invariants;
namespace mines = vellix::manage::landmines;
using g::EntityKind;
using g::RelationKind;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using vellix::testing::TempDir;

// Gives an entity the position that excerpts are cut from. Leaving `end_line` empty asks for the
// default window around `line`; setting it asks for an exact range.
g::model::Entity at(std::string id, std::string file, uint64_t line, std::optional<uint64_t> end_line = std::nullopt,
                    EntityKind kind = EntityKind::Function) {
  g::model::Entity e = graph_entity(std::move(id), kind, "", std::move(file));
  e.line = line;
  e.end_line = end_line;
  return e;
}

// Resolves the temp directory first, so a temp root that itself sits behind a symlink does not
// reach the builder in unresolved form. `value()` presumes success, so the directory must still
// exist at the time of the call.
std::string canonical(const TempDir& dir) { return vellix::os::canonicalize(dir.path()).value(); }

llm::ContextPack entity_pack(const g::EntityGraph& graph, const std::string& root, std::string_view id,
                             uint64_t max_items = 12) {
  return llm::context_pack_for_entity(graph, root, id, max_items);
}

// Line n holds the n-th letter, so an expected text such as "3: c" shows at once whether number
// and content still belong together.
std::string seven_lines() { return "a\nb\nc\nd\ne\nf\ng\n"; }

// ---- Source excerpts ----------------------------------------------------------------------------

struct SnippetCase {
  const char* name;
  std::string content;
  uint64_t line;
  // Empty selects the default window, which the cases below pin as three lines either side of
  // `line`, with the start held at 1.
  std::optional<uint64_t> end_line;
  bool expected;  // a snippet at all
  // The range asked for, not the lines found: a window of 3 to 9 over a seven-line file still
  // reports 9 as its end.
  uint64_t start = 0;
  uint64_t end = 0;
  // The default lets a case that expects no snippet stop after `expected`.
  std::string text = "";
};

TEST(ContextPackSnippets, WindowsAndLineEnds) {
  // Longer than the byte limit on its own, so the cut has to fall inside the line rather than
  // between two lines.
  const std::string long_line(1300, 'x');
  std::string at_limit = "1: " + std::string(1197, 'y');     // exactly 1,200 bytes
  // The prefix and the z's fill 1,199 bytes, so the two-byte character would take bytes 1,200 and
  // 1,201. Half a character may not be kept, so the expected text ends at 1,199 bytes.
  std::string crossing = std::string(1196, 'z') + "\u00e9";  // "1: " + 1196 bytes + a 2-byte char over byte 1,200
  // Default windows follow from the line: 2 gives 1 to 5, 6 gives 3 to 9, and 1 gives 1 to 4. An
  // end line below the line falls back to that single line. The byte limit counts the "N: "
  // prefixes, and once it is reached no later line is added, which is why "next" and "second" are
  // absent from the expected texts.
  const std::vector<SnippetCase> cases = {
      {"line 2 gets 1 to 5", seven_lines(), 2, std::nullopt, true, 1, 5, "1: a\n2: b\n3: c\n4: d\n5: e"},
      {"end line below line gives one line", seven_lines(), 4, 2, true, 4, 4, "4: d"},
      {"end line spans", seven_lines(), 2, 3, true, 2, 3, "2: b\n3: c"},
      {"window past the end keeps what exists", seven_lines(), 6, std::nullopt, true, 3, 9,
       "3: c\n4: d\n5: e\n6: f\n7: g"},
      {"window entirely past the end", seven_lines(), 20, std::nullopt, false},
      {"crlf line ends", "one\r\ntwo\r\n", 1, std::nullopt, true, 1, 4, "1: one\n2: two"},
      {"lone cr inside a line stays", "a\rb\n", 1, std::nullopt, true, 1, 4, "1: a\rb"},
      {"last line without a newline counts", "a\nb", 2, std::nullopt, true, 1, 5, "1: a\n2: b"},
      {"exactly 1,200 bytes are kept", std::string(1197, 'y') + "\nnext\n", 1, std::nullopt, true, 1, 4, at_limit},
      {"a character across byte 1,200 is dropped", crossing + "\nnext\n", 1, std::nullopt, true, 1, 4,
       "1: " + std::string(1196, 'z')},
      {"a long line is cut and nothing after it is read", long_line + "\nsecond\n", 1, std::nullopt, true, 1, 4,
       "1: " + std::string(1197, 'x')},
      {"invalid UTF-8 anywhere gives nothing", "fine\n\xff\xfe\n", 1, std::nullopt, false},
      {"empty file", "", 1, std::nullopt, false},
  };
  for (const SnippetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so the content of one case can never be read by the next.
    TempDir ws;
    ws.write("src/a.rs", c.content);
    const g::EntityGraph graph = make_graph({at("crate::f", "src/a.rs", c.line, c.end_line)});
    const llm::ContextPack pack = entity_pack(graph, canonical(ws), "crate::f");
    if (!c.expected) {
      EXPECT_EQ(pack.snippets.total, 0u);
      EXPECT_TRUE(pack.snippets.items.empty());
      // A case without a snippet must stop here, since the checks below read `items[0]`.
      continue;
    }
    // An assertion rather than an expectation, because the next line indexes the list and must not
    // run when it is empty.
    ASSERT_EQ(pack.snippets.items.size(), 1u);
    const llm::ContextSnippet& s = pack.snippets.items[0];
    EXPECT_EQ(s.start_line, c.start);
    EXPECT_EQ(s.end_line, c.end);
    EXPECT_EQ(s.text, c.text);
    // Measured in bytes, not characters, and checked in each case that yields a snippet, including
    // those far below the limit.
    EXPECT_LE(s.text.size(), 1200u);
  }
}

// Files are read in pieces of a few tens of KiB: a "\r\n" or a multi-byte character split between
// two pieces reads as if it were whole, wherever the split falls.
TEST(ContextPackSnippets, LineEndsAndCharactersAcrossReadPieces) {
  // The fixed lines end at byte 65,532, four short of 64 KiB, and `pad` moves what follows across
  // that boundary. With 0 the "\r" is byte 65,535 and the "\n" the first byte after it; with 2 the
  // three-byte euro sign is split after two bytes, with 3 after one. This hits the seam for piece
  // sizes that divide 64 KiB.
  for (std::size_t pad = 0; pad < 6; ++pad) {
    SCOPED_TRACE(pad);
    TempDir ws;
    std::string content;
    for (int i = 0; i < 32766; ++i) content += "y\n";  // lines 1..32766, 65,532 bytes
    // The second line carries a citation with a multi-byte blank before its colon, so the citation
    // scan is tested on text read near the same seam.
    content += std::string(pad, 'p') + "\u20ac\r\n" + "// ADR-0009 \u2003: ok\r\n";
    ws.write("src/a.rs", content);
    // Naming the end line limits the excerpt to the two lines of interest; the default window
    // would also bring in the "y" lines before them.
    g::model::Entity e = at("crate::f", "src/a.rs", 32767, 32768);
    const g::EntityGraph graph = make_graph({e});
    const llm::ContextPack pack = entity_pack(graph, canonical(ws), "crate::f");
    ASSERT_EQ(pack.snippets.items.size(), 1u);
    EXPECT_EQ(pack.snippets.items[0].text, "32767: " + std::string(pad, 'p') + "\u20ac\n32768: // ADR-0009 \u2003: ok");
    EXPECT_EQ(pack.linked_adrs.items, (std::vector<std::string>{"ADR-0009"}));
  }
}

TEST(ContextPackSnippets, NoSnippetWithoutLineOrFileOrOutsideTheWorkspace) {
  TempDir ws;
  TempDir outside;
  // Comes before the links and the FIFO because it also creates `src`, the directory two of them
  // are placed in.
  ws.write("src/a.rs", seven_lines());
  outside.write("secret.rs", seven_lines());
  // Each setup call is asserted: if the link were not made, its case would find no file and pass
  // without testing anything.
  ASSERT_EQ(::symlink((outside / "secret.rs").c_str(), (ws / "src/link.rs").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (ws / "out").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
  // builder that opened it like a regular file would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((ws / "src/fifo.rs").c_str(), 0600), 0);
  // One entity for each way to be refused: no line, no file, an absolute path, a climb out with
  // "..", a linked file, a linked directory, a FIFO and a directory. Apart from the first, each
  // has a usable line number, so the path alone decides. The ".." case reaches the outside file
  // when both temp directories share a parent.
  const std::vector<g::model::Entity> entities = {
      at("line0", "src/a.rs", 0),
      at("nofile", "", 3),
      at("absolute", outside / "secret.rs", 2),
      at("dotdot", "../" + std::string(vellix::os::file_name(outside.path())) + "/secret.rs", 2),
      at("link", "src/link.rs", 2),
      at("dirlink", "out/secret.rs", 2),
      at("fifo", "src/fifo.rs", 2),
      at("directory", "src", 2),
  };
  const g::EntityGraph graph = make_graph(entities);
  for (const g::model::Entity& e : entities) {
    SCOPED_TRACE(e.id);
    const llm::ContextPack pack = entity_pack(graph, canonical(ws), e.id);
    EXPECT_EQ(pack.snippets.total, 0u);
  }
}

TEST(ContextPackSnippets, SortedByFileThenLineAndCountedBeyondTheCut) {
  TempDir ws;
  ws.write("b.rs", seven_lines());
  ws.write("a.rs", seven_lines());
  const g::EntityGraph graph = make_graph({at("x::z", "a.rs", 5), at("x::y", "b.rs", 1), at("x::a", "b.rs", 6),
                                           at("x::m", "a.rs", 2), at("x::gone", "a.rs", 40)});
  const std::vector<std::string> ids = {"x::z", "x::y", "x::a", "x::m", "x::gone"};
  for (const uint64_t max_items : {uint64_t{2}, uint64_t{12}}) {
    const llm::ContextPack pack =
        llm::build_context_pack(graph, {"entity", "x"}, ids, {}, {}, {}, canonical(ws), max_items);
    // Four, not five, because the entity past the end of its file yields no snippet. The total
    // stays four under a limit of 2, so it is counted before the cut.
    EXPECT_EQ(pack.snippets.total, 4u);
    std::vector<std::string> order;
    for (const auto& s : pack.snippets.items) order.push_back(s.entity_id);
    const std::vector<std::string> all = {"x::m", "x::z", "x::y", "x::a"};
    // The shorter list must be a prefix of the full order, which shows that sorting happens before
    // cutting. The `min` keeps the end iterator inside the four ids when the limit is 12.
    EXPECT_EQ(order, std::vector<std::string>(all.begin(), all.begin() + std::min<uint64_t>(max_items, 4)));
  }
}

// ---- Dependencies -------------------------------------------------------------------------------

TEST(ContextPackDependencies, OncePerRelationAndNeighbourSortedByNeighbour) {
  // Four edges leave the entries but only three results are due. The two calls to "n::z" come from
  // different entries and fold into one, while "n::y" is reached by two relations and stays twice.
  const g::EntityGraph graph =
      make_graph({graph_entity("e::a", EntityKind::Function), graph_entity("e::b", EntityKind::Function),
                  graph_entity("n::z", EntityKind::Function), graph_entity("n::y", EntityKind::Struct),
                  graph_entity("n::caller", EntityKind::Function)},
                 {{"e::a", "n::z", RelationKind::Calls},
                  {"e::b", "n::z", RelationKind::Calls},
                  {"e::a", "n::y", RelationKind::Calls},
                  {"e::a", "n::y", RelationKind::Uses},
                  {"n::caller", "e::b", RelationKind::Calls}});
  // An id the graph does not hold sits between two real ones, so it has to be skipped without
  // ending the walk.
  const std::vector<std::string> entries = {"e::a", "missing", "e::b"};
  const std::vector<llm::RelatedEntity> out = llm::collect_dependencies(graph, entries, q::EdgeDirection::Outgoing);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].entity.id, "n::y");
  EXPECT_EQ(out[1].entity.id, "n::y");
  // Only the difference is checked: the order of two relations to the same neighbour is left open
  // here.
  EXPECT_NE(out[0].relation, out[1].relation);
  EXPECT_EQ(out[2].entity.id, "n::z");
  EXPECT_EQ(out[2].relation, RelationKind::Calls);
  ASSERT_TRUE(out[2].explanation.has_value());
  EXPECT_EQ(out[2].explanation->budget_bucket, "direct_dependencies");
  // Provenance and the evidence edge come together or not at all; a result with just one of them
  // would make its explanation disagree with its data.
  EXPECT_EQ(out[2].provenance.has_value(), out[2].explanation->evidence_edge.has_value());
  // The expected reason is computed from the relation and the presence of provenance, so rewording
  // the reasons does not break this test.
  EXPECT_EQ(out[2].explanation->selection_reason,
            llm::selection_reason(RelationKind::Calls, true, out[2].provenance.has_value()));

  // Same entries, other direction: the single edge that ends at an entry is the one from
  // "n::caller", and its bucket name changes with the direction.
  const std::vector<llm::RelatedEntity> in = llm::collect_dependencies(graph, entries, q::EdgeDirection::Incoming);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].entity.id, "n::caller");
  EXPECT_EQ(in[0].explanation->budget_bucket, "direct_reverse_dependencies");

  // The builder's lists are the direct form cut to L.
  for (const uint64_t max_items : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{5}}) {
    // The root does not exist, so the lists compared here can come from the graph alone.
    const llm::ContextPack pack =
        llm::build_context_pack(graph, {"entity", "e"}, entries, {}, {}, {}, "/nonexistent", max_items);
    EXPECT_EQ(pack.direct_dependencies, llm::limit_dependencies(out, max_items));
    EXPECT_EQ(pack.direct_reverse_dependencies, llm::limit_dependencies(in, max_items));
  }
}

// ---- Linked records ------------------------------------------------------------------------------

TEST(ContextPackLinks, DecisionRecordCitations) {
  // Each line is expected to give the ids listed with it; an empty list means the text only
  // resembles a citation.
  struct Case {
    const char* line;
    std::vector<std::string> adrs;
  };
  // A citation is "ADR-", exactly four digits, optional blanks, then a colon. In "ADR-00042:" the
  // fifth digit stands where a blank or the colon is due, so it fails. Blanks include tabs and the
  // Unicode spaces U+00A0 and U+2003. A failed first candidate is not followed by a later one on
  // the same line, so the valid "ADR-0002:" after "ADR-1" is not found.
  const std::vector<Case> cases = {
      {"// see ADR-0042: the reason", {"ADR-0042"}},
      {"// ADR-0042   : blanks", {"ADR-0042"}},
      {"// ADR-0042\t: a tab", {"ADR-0042"}},
      {"// ADR-0042\u00a0\u2003: Unicode blanks", {"ADR-0042"}},
      {"// ADR-042: three digits", {}},
      {"// ADR-00042: five digits", {}},
      {"// ADR-0042 no colon", {}},
      {"// ADR-0042", {}},
      {"// ADR-1 then ADR-0002: only the first counts", {}},
      {"// AADR-0007: a prefix restarts", {"ADR-0007"}},
      {"// ADR-0042x: a letter", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir ws;
    ws.write("src/a.rs", std::string("fn f() {}\n") + c.line + "\r\n");
    const g::EntityGraph graph = make_graph({at("crate::f", "src/a.rs", 1)});
    const llm::ContextPack pack = entity_pack(graph, canonical(ws), "crate::f");
    EXPECT_EQ(pack.linked_adrs.items, c.adrs);
    EXPECT_EQ(pack.linked_adrs.total, c.adrs.size());
  }
}

// The varying parts are the id and the two ways to link, by site or by test. The fixed statement
// makes the linked text predictable: id "INV-1" becomes "INV-1: holds".
inv::Invariant invariant(std::string id, std::vector<std::string> sites, std::vector<std::string> tests) {
  inv::Invariant i;
  i.id = std::move(id);
  i.statement = "holds";
  i.status = "active";
  i.sites = std::move(sites);
  i.tests = std::move(tests);
  i.created_at = "2026-01-01T00:00:00Z";
  return i;
}

TEST(ContextPackLinks, InvariantsLandminesAndContracts) {
  TempDir ws;
  const std::string root = canonical(ws);
  inv::InvariantRegistry invariants;
  // INV-1 links by its site, equal to the entry's file. INV-2 links by its test text, since
  // "parse" occurs in "crate::parse_config". INV-3 links by neither: "./src/a.rs" is not
  // normalised to "src/a.rs", and "nothing" occurs in no entry. INV-4 links through its empty test
  // text, which is contained in every string.
  invariants.invariant = {invariant("INV-1", {"src/a.rs"}, {}), invariant("INV-2", {"src/other.rs"}, {"parse"}),
                          invariant("INV-3", {"./src/a.rs"}, {"nothing"}), invariant("INV-4", {"x"}, {""})};
  // Written to disk because the builder is given only the root and loads the records from there,
  // so saving must come before the pack is built.
  ASSERT_TRUE(inv::save_invariant_registry(root, invariants, false).ok());
  mines::LandmineRegistry landmines;
  mines::Landmine m;
  m.id = "LM-1";
  m.title = "Careful";
  m.severity = "high";
  m.status = "active";
  m.paths = {"src/a.rs"};
  m.created_at = "2026-01-01T00:00:00Z";
  // A copy, so that severity and status stay equal and only the way of linking differs.
  mines::Landmine by_symbol = m;
  by_symbol.id = "LM-2";
  by_symbol.paths = {};
  by_symbol.symbols = {"api::get_user"};
  mines::Landmine unrelated = by_symbol;
  unrelated.id = "LM-3";
  // A prefix of the entry id "api::get_user". Landmine symbols must equal the whole id, unlike the
  // test texts of invariants, so this one must stay out.
  unrelated.symbols = {"api::get"};
  landmines.landmine = {m, by_symbol, unrelated};
  ASSERT_TRUE(mines::save_landmine_registry(root, landmines, false).ok());

  // Two entries of different kinds: only the API endpoint may produce a public contract line, and
  // the plain function must not.
  const g::EntityGraph graph =
      make_graph({at("crate::parse_config", "src/a.rs", 1),
                  at("api::get_user", "src/api.rs", 1, std::nullopt, EntityKind::ApiEndpoint)});
  const llm::ContextPack pack =
      llm::build_context_pack(graph, {"entity", "x"}, {"crate::parse_config", "api::get_user"}, {}, {}, {}, root, 12);
  EXPECT_EQ(pack.linked_invariants.items, (std::vector<std::string>{"INV-1: holds", "INV-2: holds", "INV-4: holds"}));
  EXPECT_EQ(pack.linked_landmines.items, (std::vector<std::string>{"LM-1: Careful [high]", "LM-2: Careful [high]"}));
  EXPECT_EQ(pack.public_contracts.items, (std::vector<std::string>{"api::get_user is a public api surface"}));

  // Without an entry entity nothing links, not even the empty test text.
  const llm::ContextPack none = llm::build_context_pack(graph, {"entity", "x"}, {"missing"}, {}, {}, {}, root, 12);
  EXPECT_EQ(none.linked_invariants.total, 0u);
  EXPECT_EQ(none.linked_landmines.total, 0u);
}

TEST(ContextPackLinks, LinkedSetsKeepFourTimesTheLimit) {
  TempDir ws;
  const std::string root = canonical(ws);
  inv::InvariantRegistry invariants;
  for (int i = 0; i < 10; ++i) invariants.invariant.push_back(invariant("INV-" + std::to_string(i), {"src/a.rs"}, {}));
  ASSERT_TRUE(inv::save_invariant_registry(root, invariants, false).ok());
  const g::EntityGraph graph = make_graph({at("crate::f", "src/a.rs", 1)});
  // A limit of 0 is raised to 1 before it is multiplied, so both rounds keep 4 of the 10 matching
  // invariants and show 1.
  for (const uint64_t max_items : {uint64_t{0}, uint64_t{1}}) {
    const llm::ContextPack pack = entity_pack(graph, root, "crate::f", max_items);
    // The total is that of the kept set, not of all ten matches, so a reader of the pack cannot
    // take it for the full number of links.
    EXPECT_EQ(pack.linked_invariants.total, 4u);
    EXPECT_EQ(pack.linked_invariants.shown, 1u);
    EXPECT_EQ(pack.linked_invariants.items, (std::vector<std::string>{"INV-0: holds"}));
  }
  // Four times 2^62 is 2^64, which wraps to 0 in 64 bits. All ten must still be kept, so the
  // multiplication has to be guarded against overflow.
  const llm::ContextPack wide = entity_pack(graph, root, "crate::f", uint64_t{1} << 62);
  EXPECT_EQ(wide.linked_invariants.total, 10u);
}

TEST(ContextPackJson, LeavesOutEmptyLinksStalenessAndDescription) {
  // With no file there is no source to scan for citations, and with a root that does not exist
  // there are no registries, so the linked lists stay empty.
  const g::EntityGraph graph = make_graph({at("crate::f", "", 1)});
  const std::string json = llm::write_context_pack_json(entity_pack(graph, "/nonexistent", "crate::f"));
  for (const char* key :
       {"linked_invariants", "linked_adrs", "linked_landmines", "public_contracts", "staleness", "description"})
    EXPECT_EQ(json.find(std::string("\"") + key + "\""), std::string::npos) << key;
  // Guards the absence checks above, which an empty output would also pass.
  EXPECT_NE(json.find("\"entry_entities\""), std::string::npos);
}

// ---- Entry points --------------------------------------------------------------------------------

TEST(ContextPackEntry, FilePackMatchesThePathExactly) {
  // Three spellings of one path: the backslash form and the "./" form name different files here,
  // because paths are compared as text.
  const g::EntityGraph graph =
      make_graph({at("c::z", "src/lib.rs", 1), at("c::a", "src/lib.rs", 2), at("c::m", "src/lib.rs", 3),
                  at("c::back", "src\\lib.rs", 1), at("c::dot", "./src/lib.rs", 1)});
  const llm::ContextPack pack = llm::context_pack_for_file(graph, "/nonexistent", "src/lib.rs", 2);
  EXPECT_EQ(pack.subject, (llm::ContextSubject{"file", "src/lib.rs"}));
  // All three matches are counted although the limit lets two through.
  EXPECT_EQ(pack.entry_entities.total, 3u);
  ASSERT_EQ(pack.entry_entities.items.size(), 2u);
  EXPECT_EQ(pack.entry_entities.items[0].id, "c::a");
  EXPECT_EQ(pack.entry_entities.items[1].id, "c::m");
}

// The defaults describe a code hit, whose id is already a graph id; document hits set the kind and
// the file as well.
vellix::search::SearchHit hit(std::string id, std::string kind = "function", std::string file = "") {
  vellix::search::SearchHit h;
  h.id = std::move(id);
  h.kind = std::move(kind);
  h.file_path = std::move(file);
  return h;
}

// The tests of the test module a file declares out of line come one step from the file, ahead of
// a test two calls away whose id sorts first.
TEST(ContextPackEntry, FilePackTakesTheTestsOfTheTestModuleTheFileDeclares) {
  const auto in = [](std::string id, EntityKind kind, std::string file, bool is_private = false) {
    g::model::Entity e = graph_entity(std::move(id), kind, "", std::move(file));
    if (is_private) e.visibility = g::model::Visibility::Private;
    return e;
  };
  // "a::t" reaches the file through two calls, by way of "a::f" to "c::m::api". "c::m::tests::t"
  // lives in another file and is tied to this one only by containment, through the module
  // "c::m::tests".
  const g::EntityGraph graph =
      make_graph({in("c::m", EntityKind::Module, "src/m.rs"), in("c::m::api", EntityKind::Function, "src/m.rs"),
                  in("c::m::tests", EntityKind::Module, "src/m/tests.rs"),
                  in("c::m::tests::helper", EntityKind::Function, "src/m/tests.rs", true),
                  in("c::m::tests::t", EntityKind::TestFunction, "src/m/tests.rs", true),
                  in("a::f", EntityKind::Function, "src/a.rs"), in("a::t", EntityKind::TestFunction, "src/a.rs")},
                 {{"c::m", "c::m::api", RelationKind::ModuleContains},
                  {"c::m", "c::m::tests", RelationKind::ModuleContains},
                  {"c::m::tests", "c::m::tests::helper", RelationKind::ModuleContains},
                  {"c::m::tests", "c::m::tests::t", RelationKind::ModuleContains},
                  {"a::f", "c::m::api", RelationKind::Calls},
                  {"a::t", "a::f", RelationKind::Calls}});
  // A limit of 1 makes the order visible: both tests are counted, but only the nearer is shown,
  // although "a::t" comes first by id.
  const llm::ContextPack pack = llm::context_pack_for_file(graph, "/nonexistent", "src/m.rs", 1);
  EXPECT_EQ(pack.affected_tests.total, 2u);
  EXPECT_EQ(pack.affected_tests.items, (std::vector<std::string>{"c::m::tests::t"}));
}

TEST(ContextPackEntry, QueryPackTakesTheSmallestMappedIds) {
  const g::EntityGraph graph =
      make_graph({graph_entity("e::d", EntityKind::Function), graph_entity("e::b", EntityKind::Function),
                  graph_entity("e::e", EntityKind::Function), graph_entity("e::a", EntityKind::Function),
                  graph_entity("e::c", EntityKind::Function), graph_entity("t::x", EntityKind::TestFunction)},
                 {{"t::x", "e::a", RelationKind::Calls}, {"t::x", "e::b", RelationKind::Calls}});
  // Ranked almost opposite to id order, with one id that maps to nothing and one repeated, so
  // neither rank nor duplicates may decide which entries are taken.
  std::vector<vellix::search::SearchHit> hits = {hit("e::e"), hit("e::d"), hit("nothing"), hit("e::c"),
                                                 hit("e::b"), hit("e::a"), hit("e::b")};
  const llm::ContextPack pack = llm::context_pack_for_query(graph, "/nonexistent", "q", hits, {}, 3);
  std::vector<std::string> ids;
  for (const auto& e : pack.entry_entities.items) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"e::a", "e::b", "e::c"}));
  // Hits are counted as given: the unmapped one and the repeat are part of the seven, although
  // neither adds an entry.
  EXPECT_EQ(pack.search_hits.total, 7u);
  EXPECT_EQ(pack.search_hits.shown, 3u);
  // t::x is reached from two entries and counted once.
  EXPECT_EQ(pack.total_affected, 1u);
  EXPECT_EQ(pack.affected_tests.items, (std::vector<std::string>{"t::x"}));
}

// The query pack combines its entries' blast radii as one merge per entry in turn would: a place
// reached from two entries at the same distance once, at two distances twice; an entity reached
// twice counted once; a test reached at two distances kept at the nearer; documents, features and
// interfaces from every entry. Compared with the pack built from that combined report.
TEST(ContextPackEntry, QueryPackCombinesTheBlastRadiiOfItsEntries) {
  // "e::mid" calls both "e::a" and "e::b", so it is one step from each; it is also two steps from
  // "e::c", through "e::x". "t::far" calls "e::mid" and so lies two steps from the first two
  // entries and three from the last. This gives both a repeat at the same distance and a repeat at
  // another one.
  const g::EntityGraph graph =
      make_graph({graph_entity("e::a", EntityKind::Function), graph_entity("e::b", EntityKind::Function),
                  graph_entity("e::c", EntityKind::Function), graph_entity("e::mid", EntityKind::Function),
                  graph_entity("e::x", EntityKind::Function), graph_entity("t::near", EntityKind::TestFunction),
                  graph_entity("t::far", EntityKind::TestFunction), graph_entity("doc::d.md", EntityKind::DesignDoc),
                  graph_entity("feature::f", EntityKind::Feature), graph_entity("env::HOME", EntityKind::EnvVar)},
                 {{"e::mid", "e::a", RelationKind::Calls},
                  {"e::mid", "e::b", RelationKind::Calls},
                  {"t::far", "e::mid", RelationKind::Calls},
                  {"t::near", "e::b", RelationKind::Calls},
                  {"e::x", "e::c", RelationKind::Calls},
                  {"e::mid", "e::x", RelationKind::Calls},
                  {"doc::d.md", "e::a", RelationKind::DocumentDescribes},
                  {"feature::f", "e::c", RelationKind::FeatureImplementedBy},
                  {"env::HOME", "e::b", RelationKind::Uses}});
  const std::vector<std::string> entries = {"e::a", "e::b", "e::c"};
  std::vector<vellix::search::SearchHit> hits;
  for (const std::string& id : entries) hits.push_back(hit(id));

  // The pack's entries are the first `limit` mapped ids; the combined report is built over them.
  // A report holds views of its ids, so the accumulator and the reached set it is built from are
  // the caller's and outlive it.
  const auto combined_report = [&](const std::vector<std::string>& ids, llm::ImpactAccumulator& acc,
                                   std::set<std::string>& reached) {
    // One report per entry, merged in the order given; this is the plain form that the query
    // pack's result is held against.
    for (const std::string& id : ids) {
      const q::BlastRadiusReport one = q::blast_radius_for_entity(graph, id);
      llm::merge_blast_radius(acc, one);
      // The ids are copied into owned strings, because `one` ends with this round of the loop.
      for (const auto& [kind, found] : one.affected_by_kind) reached.insert(found.begin(), found.end());
    }
    q::BlastRadiusReport combined;
    combined.source = "query";
    combined.affected_crates.assign(acc.affected_crates.begin(), acc.affected_crates.end());
    combined.affected_tests.assign(acc.affected_tests.begin(), acc.affected_tests.end());
    combined.affected_endpoints.assign(acc.affected_endpoints.begin(), acc.affected_endpoints.end());
    combined.impact_paths = acc.impact_paths;
    // Each id came out of a walk over this same graph, so the lookup finds it and the result can
    // be dereferenced. Walking a sorted set also leaves each kind's list sorted.
    for (const std::string& id : reached) combined.affected_by_kind[graph.find_entity(id)->kind].push_back(id);
    // The size of the set, not a sum over entries: "e::mid" is reached from three entries and
    // counts once.
    combined.total_affected = reached.size();
    return combined;
  };
  {
    llm::ImpactAccumulator acc;
    std::set<std::string> reached;
    // Makes sure the graph yields enough paths, so that the comparisons below are not made between
    // nearly empty packs.
    ASSERT_GE(combined_report(entries, acc, reached).impact_paths.size(), 8u);
  }

  // The limit also sets how many entries are combined: 1 takes "e::a", 2 adds "e::b", and 12 takes
  // all three.
  for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{12}}) {
    SCOPED_TRACE(limit);
    // The entries are already in id order, so their first `limit` are the ones the query pack
    // picks. The `min` stops the iterator at the end when the limit is 12.
    const std::vector<std::string> used(entries.begin(), entries.begin() + std::min(limit, entries.size()));
    const llm::ContextPack pack = llm::context_pack_for_query(graph, "/nonexistent", "q", hits, {}, limit);
    // New in each round, since merging adds to what is already there and leftovers from a smaller
    // limit would spoil the comparison.
    llm::ImpactAccumulator acc;
    std::set<std::string> reached;
    EXPECT_EQ(pack, llm::build_context_pack(graph, {"query", "q"}, used, hits, {}, combined_report(used, acc, reached),
                                            "/nonexistent", limit));
    if (limit == 12) {
      // The seven are "e::mid", "e::x", both tests, the document, the feature and the environment
      // variable. "t::near" comes first at distance 1, and "t::far" is kept at 2 rather than 3.
      EXPECT_EQ(pack.total_affected, 7u);
      EXPECT_EQ(pack.affected_tests.items, (std::vector<std::string>{"t::near", "t::far"}));
      EXPECT_EQ(pack.affected_docs.items, (std::vector<std::string>{"doc::d.md"}));
      EXPECT_EQ(pack.affected_features.items, (std::vector<std::string>{"feature::f"}));
      EXPECT_EQ(pack.affected_interfaces.items, (std::vector<std::string>{"env::HOME"}));
    }
  }
}

// A report built by hand, its paths out of order and one place twice, is ordered and cut to one
// path per place, as the accumulator orders paths.
TEST(ContextPackEntry, AHandBuiltReportsPathsAreOrderedAndMadeUnique) {
  const g::EntityGraph graph = make_graph({graph_entity("e::a", EntityKind::Function)}, {});
  // The path keeps a view of the id, so callers must pass text that outlives the report; the
  // string literals below do.
  const auto path = [](std::string_view id, uint64_t distance) {
    return q::ImpactPath{id, EntityKind::Function, distance, q::impact_category(distance), {}, std::nullopt};
  };
  q::BlastRadiusReport report;
  // The nearest places are not first, and "x::b" is there twice at the same distance, so both
  // ordering and removal of repeats have work to do.
  report.impact_paths = {path("x::b", 3), path("x::a", 1), path("x::b", 3), path("x::c", 1)};
  report.total_affected = 3;
  const llm::ContextPack pack = llm::build_context_pack(graph, {"entity", "e::a"}, {"e::a"}, {}, {}, report, "/", 12);
  ASSERT_EQ(pack.impact_paths.total, 3u);
  std::vector<std::string> order;
  for (const auto& v : pack.impact_paths.items) order.push_back(v.as_object().find("entity_id")->as_string());
  // Distance decides first and id breaks the tie: "x::a" and "x::c" at 1, then "x::b" at 3.
  EXPECT_EQ(order, (std::vector<std::string>{"x::a", "x::c", "x::b"}));
}

TEST(ContextPackEntry, SearchHitMapping) {
  const g::EntityGraph graph = make_graph({graph_entity("crate::f", EntityKind::Function),
                                           graph_entity("doc-section::docs/a.md#intro", EntityKind::DocSection),
                                           graph_entity("doc::docs/b.md", EntityKind::DesignDoc)});
  struct Case {
    vellix::search::SearchHit hit;
    std::optional<std::string> expected;
  };
  // A graph id maps to itself. A Markdown hit is tried as a section first and then as its whole
  // document, so "docs/b.md#missing" falls back to "doc::docs/b.md". The kind is compared without
  // regard to case but must match in full: "markdownx" gets no such treatment. A hit of another
  // kind does not fall back to its file, even when that document exists.
  const std::vector<Case> cases = {
      {hit("crate::f", "function"), "crate::f"},
      {hit("docs/a.md#intro", "Markdown", "docs/a.md"), "doc-section::docs/a.md#intro"},
      {hit("docs/b.md#missing", "MARKDOWN", "docs/b.md"), "doc::docs/b.md"},
      {hit("docs/b.md", "markdown", "docs/b.md"), "doc::docs/b.md"},
      {hit("docs/a.md#intro", "markdownx", "docs/b.md"), std::nullopt},
      {hit("docs/c.md#x", "markdown", "docs/c.md"), std::nullopt},
      {hit("unknown", "function", "docs/b.md"), std::nullopt},
  };
  for (const Case& c : cases) {
    // Both parts are needed to tell the cases apart, as "docs/a.md#intro" appears with two kinds.
    SCOPED_TRACE(c.hit.id + " " + c.hit.kind);
    EXPECT_EQ(llm::graph_id_for_search_hit(graph, c.hit), c.expected);
  }
}

TEST(ContextPackBudget, ZeroItemsActsAsOne) {
  TempDir ws;
  ws.write("src/a.rs", seven_lines());
  // Two entries in the file and two tests calling into it, so a limit of 1 really cuts lists and
  // the comparison is not between packs that were short anyway.
  const g::EntityGraph graph = make_graph({at("c::a", "src/a.rs", 1), at("c::b", "src/a.rs", 4),
                                           at("t::t", "src/t.rs", 1, std::nullopt, EntityKind::TestFunction),
                                           at("t::u", "src/t.rs", 2, std::nullopt, EntityKind::TestFunction)},
                                          {{"t::t", "c::a", RelationKind::Calls},
                                           {"t::u", "c::a", RelationKind::Calls},
                                           {"c::a", "c::b", RelationKind::Calls}});
  EXPECT_EQ(llm::context_pack_for_file(graph, canonical(ws), "src/a.rs", 0),
            llm::context_pack_for_file(graph, canonical(ws), "src/a.rs", 1));
}

// ---- Large inputs -------------------------------------------------------------------------------

TEST(ContextPackBudget, LargeInputsStayWithinTheLimit) {
  TempDir ws;
  const std::string root = canonical(ws);
  // A single line of 10 MiB: reading by whole lines without a bound would hold all of it, while
  // the snippet may keep 1,200 bytes.
  ws.write("src/hub.rs", std::string(10 * 1024 * 1024, 'h') + "\n");
  std::vector<g::model::Entity> entities = {at("hub::h", "src/hub.rs", 1)};
  std::vector<g::model::Relation> relations;
  // Each dependent calls the hub directly, so all 100,000 lie one step away. Every tenth is a test
  // function, which gives the 10,000 affected tests expected below.
  for (int i = 0; i < 100000; ++i) {
    const std::string id = "dep::d" + std::to_string(i);
    entities.push_back(
        at(id, "src/dep.rs", 1, std::nullopt, i % 10 == 0 ? EntityKind::TestFunction : EntityKind::Function));
    relations.push_back({id, "hub::h", RelationKind::Calls});
  }
  const g::EntityGraph graph = make_graph(std::move(entities), relations);
  inv::InvariantRegistry invariants;
  for (int i = 0; i < 10000; ++i)
    invariants.invariant.push_back(invariant("INV-" + std::to_string(i), {"src/hub.rs"}, {}));
  ASSERT_TRUE(inv::save_invariant_registry(root, invariants, false).ok());

  const llm::ContextPack pack = entity_pack(graph, root, "hub::h", 12);
  EXPECT_EQ(pack.direct_reverse_dependencies.total, 100000u);
  EXPECT_EQ(pack.affected_tests.total, 10000u);
  EXPECT_EQ(pack.impact_paths.total, 100000u);
  EXPECT_EQ(pack.total_affected, 100000u);
  // Four times the limit of 12, out of 10,000 matching invariants. The graph lists, by contrast,
  // report their full totals.
  EXPECT_EQ(pack.linked_invariants.total, 48u);
  for (const auto shown : {pack.entry_entities.shown, pack.direct_reverse_dependencies.shown, pack.affected_tests.shown,
                           pack.impact_paths.shown, pack.snippets.shown, pack.linked_invariants.shown})
    EXPECT_LE(shown, 12u);
  for (const auto& s : pack.snippets.items) EXPECT_LE(s.text.size(), 1200u);
  // The size of the output must follow the limit and not the input: 100,000 dependents and a 10
  // MiB source still give less than 1 MiB.
  EXPECT_LT(llm::write_context_pack_json(pack).size(), 1024u * 1024u);
}

// ---- Text ----------------------------------------------------------------------------------------

TEST(ContextPackText, SectionsSnippetsAndDependencies) {
  // Filled by hand, without a graph or files, so a failure here points at the rendering and not at
  // the builder.
  llm::ContextPack pack;
  pack.subject = {"entity", "crate::f"};
  pack.total_affected = 5;
  pack.entry_entities = vellix::reports::make_limited_list(
      std::vector<vellix::reports::EntitySummary>{{"crate::f", EntityKind::Function, "src/a.rs", 2, ""}}, 12);
  llm::RelatedEntity with;
  with.relation = RelationKind::Calls;
  with.provenance = g::model::RelationProvenance{"rust", "src/a.rs", 3, "high", false, std::nullopt};
  with.entity = {"crate::g", EntityKind::Function, "src/b.rs", 7, ""};
  // Identical apart from the provenance, so the two expected lines differ only in the
  // "[rust:high]" part.
  llm::RelatedEntity without = with;
  without.provenance.reset();
  // Set directly rather than through `make_limited_list`, which lets the total exceed the items
  // and the heading read "2/5".
  pack.direct_dependencies.total = 5;
  pack.direct_dependencies.shown = 2;
  pack.direct_dependencies.items = {with, without};
  pack.linked_adrs = vellix::reports::make_limited_list(std::vector<std::string>{"ADR-0001"}, 12);
  // The text mixes a "\r\n" with a final "\n". Rendering must drop the "\r", indent each line, and
  // add no empty line for the final newline.
  pack.snippets = vellix::reports::make_limited_list(
      std::vector<llm::ContextSnippet>{{"crate::f", EntityKind::Function, "src/a.rs", 2, 1, 5, "1: a\r\n2: b\n"}}, 12);
  // Compared as one whole string, so the order of sections and the blank lines between them are
  // fixed too, including the two before the snippets. Sections with no items leave no heading
  // behind.
  EXPECT_EQ(llm::render_context_pack_text(pack),
            "Vellix Context Pack\n"
            "=====================\n"
            "Subject: entity crate::f\n"
            "Total affected: 5\n"
            "\n"
            "Entry entities (showing 1/1):\n"
            "  - [Function] crate::f (src/a.rs:2)\n"
            "\n"
            "Direct dependencies (showing 2/5):\n"
            "  - --Calls [rust:high]--> [Function] crate::g (src/b.rs:7)\n"
            "  - --Calls--> [Function] crate::g (src/b.rs:7)\n"
            "\n"
            "Linked ADRs (showing 1/1):\n"
            "  - ADR-0001\n"
            "\n"
            "\n"
            "Snippets (showing 1/1):\n"
            "  - [Function] crate::f (src/a.rs:2):\n"
            "    1: a\n"
            "    2: b\n");
  std::string empty;
  // An empty list appends nothing at all, not even its title.
  llm::render_dependency_section("Direct dependencies", {}, empty);
  EXPECT_EQ(empty, "");
}

}  // namespace llm_context_pack_test
