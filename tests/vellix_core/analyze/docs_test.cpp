/*
 * Checks how the text of documents is turned into relations to other documents, sections, code,
 * clauses, features and contracts. The first tests call the helpers for slugs, links, word matches
 * and names directly. The others write Markdown files, collect document and section entities,
 * append entities for the things mentioned, and pass the whole list to analyze_doc_references.
 * That call gets the workspace path as well and reads the text from there, so the files have to
 * exist when it runs. Relations are compared as dumped strings.
 */
#include "vellix_core/analyze/docs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"
#include "vellix_core/analyze/docs.hpp"

namespace vellix::analyze::docs {
namespace {

using analyze::testing::dump_relation;
using graph::model::Entity;
using graph::model::EntityKind;

TEST(DocReferenceHelpers, AnchorSlugs) {
  // Letters become lower case, runs of spaces and hyphens become one hyphen, and hyphens at the
  // ends are cut. Other characters vanish without leaving a gap: A+B gives ab, Foo_Bar gives
  // foobar and é is dropped. A title of punctuation alone gives an empty slug.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2. Getting Started!", "2-getting-started"},
      {"Foo_Bar", "foobar"},
      {"Foo Bar", "foo-bar"},
      {"A+B Test", "ab-test"},
      {"Café au lait", "caf-au-lait"},
      {"## Title - Two ", "title-two"},
      {"-x", "x"},
      {"!!!", ""},
  };
  for (const auto& [title, slug] : cases) EXPECT_EQ(heading_anchor_slug(title), slug) << title;
}

TEST(DocReferenceHelpers, LinkResolution) {
  struct Case {
    std::string doc, target;
    std::optional<std::string> resolved;
  };
  // Targets are relative to the document's directory, or to the workspace root after a leading
  // slash. Outer spaces are trimmed and backslashes read as slashes. An empty target is the
  // document itself. Steps above the root are dropped: from docs/sub, four of them still give
  // x.md. Web and mail targets give no path.
  const std::vector<Case> cases = {
      {"docs/sub/a.md", "../guide.md", "docs/guide.md"},
      {"docs/sub/a.md", "/design/x.md", "design/x.md"},
      {"docs/sub/a.md", "b.md", "docs/sub/b.md"},
      {"docs/sub/a.md", " ./c\\d.md ", "docs/sub/c/d.md"},
      {"docs/sub/a.md", "", "docs/sub/a.md"},
      {"docs/sub/a.md", "../../../../x.md", "x.md"},
      {"README.md", "docs/x.md", "docs/x.md"},
      {"docs/a.md", "https://example.com/a.md", std::nullopt},
      {"docs/a.md", "http://example.com/a.md", std::nullopt},
      {"docs/a.md", "mailto:x@y", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_doc_link(c.doc, c.target), c.resolved) << c.doc << " " << c.target;
}

TEST(DocReferenceHelpers, WordMentions) {
  struct Case {
    std::string text, name;
    bool mentioned;
  };
  // Letters, digits, underscore and hyphen glue a name to its neighbour, so Graph-based does not
  // mention Graph, while a full stop ends a word. A rejected hit must not stop the search: Graphs
  // then Graph matches at the second place. An empty name is never mentioned.
  const std::vector<Case> cases = {
      {"Graph-based", "Graph", false},       {"the Graph.", "Graph", true}, {"Graphs then Graph", "Graph", true},
      {"my_Graph", "Graph", false},          {"Graph", "Graph", true},      {"x", "", false},
      {"GraphGraph Graph2", "Graph", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mentions_word(c.text, c.name), c.mentioned) << c.text;
}

// The table for some names is the whole table's entries for those names: a name shared by two
// ids stays shared though only one of them is wanted, one id given twice stays unique.
TEST(DocReferenceHelpers, UniqueShortNamesOfSomeNames) {
  // Dup belongs to three ids and is therefore not unique, while One is listed twice under the same
  // id.
  std::vector<Entity> entities;
  for (const char* id : {"a::Dup", "b::Dup", "a::One", "a::One", "x::y::Deep", "Top", "a::b::Dup"}) {
    Entity e;
    e.id = id;
    e.kind = EntityKind::Struct;
    entities.push_back(std::move(e));
  }
  Entity feature;
  feature.id = "feature::One";
  feature.kind = EntityKind::Feature;  // no code kind: it neither shares nor takes a name
  entities.push_back(feature);
  const auto whole = unique_short_names(entities);
  // The wanted names include the empty set, the shared Dup and Absent, which no entity has; none
  // of these may add an entry.
  const std::vector<std::vector<std::string_view>> wanted = {
      {}, {"Dup"}, {"One"}, {"Deep", "Top"}, {"Dup", "One", "Deep", "Top", "Absent"}};
  for (const auto& names : wanted) {
    // The views point into string literals, so they stay valid for the life of the set.
    const std::unordered_set<std::string_view> set(names.begin(), names.end());
    std::unordered_map<std::string, std::string> expected;
    for (const auto& [name, id] : whole)
      if (set.contains(name)) expected.emplace(name, id);
    EXPECT_EQ(unique_short_names(entities, &set), expected) << names.size() << " names";
  }
  // The loop compares the function with itself, so these two lines pin down the whole table
  // against fixed values.
  EXPECT_EQ(whole.count("Dup"), 0u);
  EXPECT_EQ(whole.at("One"), "a::One");
}

TEST(DocReferenceHelpers, ContractKeys) {
  Entity cli;
  cli.id = "cli::vellix::rebuild";
  cli.kind = EntityKind::CliCommand;
  cli.description = "Runs `vellix rebuild` for the workspace";
  // A command gives two keys for one id, the subcommand alone and the full command. A variable
  // gives its name without the env:: prefix, and a struct gives none.
  EXPECT_EQ(contract_keys(cli), (std::vector<std::pair<std::string, std::string>>{
                                    {"rebuild", "cli::vellix::rebuild"}, {"vellix rebuild", "cli::vellix::rebuild"}}));
  Entity env;
  env.id = "env::VELLIX_HOME";
  env.kind = EntityKind::EnvVar;
  EXPECT_EQ(contract_keys(env),
            (std::vector<std::pair<std::string, std::string>>{{"VELLIX_HOME", "env::VELLIX_HOME"}}));
  Entity other;
  other.id = "x::Y";
  other.kind = EntityKind::Struct;
  EXPECT_TRUE(contract_keys(other).empty());
}

Entity code(std::string id, EntityKind kind = EntityKind::Struct) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = "src/lib.rs";
  return e;
}

// SetUp runs the whole analysis and keeps the relations as text, so that a test only has to look
// them up. The entity list stays available because section ids have to be searched for.
class DocReferences : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two files carry number 0007 in design/adr/, one has a date, one has no number, and one
    // numbered file lies outside that directory.
    ws.write("design/adr/0007-cache.md", "# Cache\n\n## Status\nSee ADR-0007.\n");
    ws.write("design/adr/0007-other.md", "# Other\n");
    ws.write("design/adr/2024-05-cache.md", "# Dated\n");
    ws.write("design/adr/intro.md", "# Intro\n");
    ws.write("docs/0007-notes.md", "# Notes\n");
    ws.write("docs/guide.md", "# Guide\n## Setup\ntext\n## Foo_Bar\n");
    // One document holds all mentions: ADR numbers, links with and without anchors, plain and
    // backticked names, code fences, a clause named by its heading, and a last fence that is never
    // closed.
    ws.write("docs/sub/a.md",
             "# A\n"
             "adr-0007 and (ADR-2024). ADR-00071 ADR-7 xADR-0007\n"
             "[Guide](../guide.md#setup) [web](https://example.com/guide.md) [me](a.md) [bad](#foo_bar)\n"
             "[self](#a) the Graph. Graph-based `EntityGraph` `Dup` Dup_Name util_fn cfg Io TwiceSeen\n"
             "## Examples\n"
             "```rust,ignore\nx\n```\n"
             "```rust, ignore\nx\n```\n"
             "```rust,no_run, ignore\nx\n```\n"
             "```rustc\nx\n```\n"
             "~~~rust\nx\n~~~\n"
             "## MATCH\n"
             "`RETURN` and MATCH only\n"
             "```rust\nnever closed\n");
    // This has to follow the writes, as it reads the files, and precede the code entities, as it
    // replaces the list.
    WorkspaceAnalysis docs = analyze_design_docs(ws.path());
    entities = docs.entities;
    for (const char* id : {"graph::EntityGraph", "graph::Graph", "a::Dup", "b::Dup", "a::Dup_Name", "a::util_fn",
                           "a::cfg", "a::Io", "a::TwiceSeen", "a::TwiceSeen"})
      entities.push_back(code(id));
    entities.push_back(code("pellanql::MATCH", EntityKind::PellanQLClause));
    entities.push_back(code("pellanql::RETURN", EntityKind::PellanQLClause));
    entities.push_back(code("pellanql::LIMIT", EntityKind::PellanQLClause));
    for (const auto& r : analyze_doc_references(ws.path(), entities)) relations.push_back(dump_relation(r));
  }

  // Section ids are not predictable, so a section is found by its file and breadcrumb. If there is
  // none, the failure is recorded and the placeholder id returned, because a function with a
  // result cannot use the fatal macros.
  std::string section(const std::string& file, const std::string& breadcrumb) const {
    for (const Entity& e : entities)
      if (e.kind == EntityKind::DocSection && e.file_path == file && e.description == breadcrumb) return e.id;
    ADD_FAILURE() << "no section " << file << " " << breadcrumb;
    return "?";
  }
  // Requiring exactly one match makes a repeated relation fail a case that expects it.
  bool has(const std::string& from, const std::string& kind, const std::string& to) const {
    return std::count(relations.begin(), relations.end(), "R " + from + " -" + kind + "-> " + to) == 1;
  }

  vellix::testing::TempDir ws;
  std::vector<Entity> entities;
  std::vector<std::string> relations;
};

TEST_F(DocReferences, EdgeCases) {
  const std::string a = "doc::docs/sub/a.md";
  const std::string adr7 = "doc::design/adr/0007-cache.md";
  const std::string examples = section("docs/sub/a.md", "A > Examples");
  struct Case {
    std::string what, from, kind, to;
    bool expected;
  };
  // The #foo_bar link points into a.md, while the heading Foo_Bar stands in guide.md, so no
  // section is reached. A self link gives no relation from the document to itself, but an anchor
  // in it still reaches the section. An unquoted code name needs an upper-case letter and enough
  // length: Dup_Name passes, util_fn and Io do not.
  const std::vector<Case> cases = {
      {"lower-case ADR mention", a, "DocumentReferencesAdr", adr7, true},
      {"both documents of one number", a, "DocumentReferencesAdr", "doc::design/adr/0007-other.md", true},
      {"dated ADR takes the first four digits", a, "DocumentReferencesAdr", "doc::design/adr/2024-05-cache.md", true},
      {"a document outside adr/ is no ADR", a, "DocumentReferencesAdr", "doc::docs/0007-notes.md", false},
      {"an ADR document does not reference itself", adr7, "DocumentReferencesAdr", adr7, false},
      {"its section does", section("design/adr/0007-cache.md", "Cache > Status"), "DocumentReferencesAdr", adr7, true},
      {"link to a document with an anchor", a, "DocumentReferencesDocument", "doc::docs/guide.md", true},
      {"anchor reaches the section", a, "DocumentDescribes", section("docs/guide.md", "Guide > Setup"), true},
      {"anchor reference to the section", a, "DocumentReferencesDocument", section("docs/guide.md", "Guide > Setup"),
       true},
      {"foo_bar slugs like Foo_Bar, but only in the same file", a, "DocumentDescribes",
       section("docs/guide.md", "Guide > Foo_Bar"), false},
      {"a link to itself", a, "DocumentReferencesDocument", a, false},
      {"a self anchor still relates the document to the section", a, "DocumentDescribes", section("docs/sub/a.md", "A"),
       true},
      {"but not the section to itself", section("docs/sub/a.md", "A"), "DocumentDescribes",
       section("docs/sub/a.md", "A"), false},
      {"backticked unique short name", a, "DocumentDescribesCode", "graph::EntityGraph", true},
      {"distinctive name with a boundary", a, "DocumentDescribesCode", "graph::Graph", true},
      {"shared short name", a, "DocumentDescribesCode", "a::Dup", false},
      {"distinctive name with underscore", a, "DocumentDescribesCode", "a::Dup_Name", true},
      {"one id given twice is still one name", a, "DocumentDescribesCode", "a::TwiceSeen", true},
      {"no upper-case letter", a, "DocumentDescribesCode", "a::util_fn", false},
      {"too short", a, "DocumentDescribesCode", "a::cfg", false},
      {"too short, upper case", a, "DocumentDescribesCode", "a::Io", false},
      {"clause by heading", a, "DocumentsClause", "pellanql::MATCH", true},
      {"clause in backticks", a, "DocumentsClause", "pellanql::RETURN", true},
      {"clause name alone", a, "DocumentsClause", "pellanql::LIMIT", false},
      {"example under a heading", a, "DocumentContainsExample", examples, true},
      {"scanning the section itself", examples, "DocumentContainsExample", examples, false},
  };
  for (const Case& c : cases) EXPECT_EQ(has(c.from, c.kind, c.to), c.expected) << c.what;

  // However often a reference recurs, its triple is emitted once.
  std::vector<std::string> sorted = relations;
  // adjacent_find compares neighbours only, so equal strings have to be brought together first.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// Feature, endpoint and contract names are found per section in one pass; what is found and the
// order of the relations must be those of testing every name of the list with mentions_word, in
// list order (not text order): names of glue characters only, names with other characters,
// prefixes of longer names, names glued to a neighbour and one name listed twice.
TEST(DocReferenceMentions, ListNamesInListOrder) {
  vellix::testing::TempDir w;
  // item-2x, -item-4 and item-5- are glued and must not count for item-2, item-4 and item-5.
  // Finding item-10 must not hide item-1, nor GET /api/xy the shorter GET /api/x.
  const std::string text =
      "item-10 and GET /api/x, item-2x item_3 -item-4 item-5- (item-1). Bare item-6. GET /api/xy ENV_X.\n";
  w.write("docs/m.md", "# M\n" + text);
  auto docs = analyze_design_docs(w.path());
  std::vector<Entity> entities = docs.entities;
  const std::vector<std::string> features = {"item-6", "item-1", "item-10",    "item-2",      "item_3", "item-4",
                                             "item-5", "item-1", "GET /api/x", "Bare item-6", "nowhere"};
  for (const std::string& name : features) entities.push_back(code("feature::" + name, EntityKind::Feature));
  entities.push_back(code("endpoint::GET /api/xy", EntityKind::ApiEndpoint));
  entities.push_back(code("endpoint::GET /api", EntityKind::ApiEndpoint));

  // The document entity yields relations too; keeping those that start at the section leaves one
  // pass over the text to compare.
  std::vector<std::string> got;
  std::string section_id;
  for (const Entity& e : docs.entities)
    if (e.kind == EntityKind::DocSection) section_id = e.id;
  for (const auto& r : analyze_doc_references(w.path(), entities))
    if (r.from == section_id && (r.to.starts_with("feature::") || r.to.starts_with("endpoint::")))
      got.push_back(dump_relation(r));

  std::vector<std::string> expected;
  // Builds the expected relations of one list: a DocumentDescribes for each mentioned id in list
  // order, then the second kind for the same ids. An id listed twice is taken once, as item-1
  // shows.
  auto passes = [&](const std::vector<std::string>& ids, const std::string& second) {
    std::vector<std::string> seen;
    for (const std::string& id : ids) {
      // Cuts at the first :: and keeps the rest, spaces and slashes included.
      const std::string name = id.substr(id.find("::") + 2);
      if (!mentions_word(text, name) || std::count(seen.begin(), seen.end(), id)) continue;
      seen.push_back(id);
      expected.push_back("R " + section_id + " -DocumentDescribes-> " + id);
    }
    for (const std::string& id : seen) expected.push_back("R " + section_id + " -" + second + "-> " + id);
  };
  // Contracts come before features in the result, although the endpoints were added to the entity
  // list last.
  passes({"endpoint::GET /api/xy", "endpoint::GET /api"}, "DocumentCitesContract");
  std::vector<std::string> feature_ids;
  for (const std::string& name : features) feature_ids.push_back("feature::" + name);
  passes(feature_ids, "DocumentDescribesFeature");
  EXPECT_EQ(got, expected);
  EXPECT_GE(expected.size(), 10u);  // the fixture does mention names of both kinds
}

// Documents are scanned apart and their relations joined: the order is still the entities' order,
// and a repeated entity adds no triple an earlier one gave.
TEST(DocReferenceOrder, EntityOrderAndOneTripleAcrossEntities) {
  vellix::testing::TempDir w;
  w.write("docs/b.md", "# B\nsee `EntityGraph` and the Graph.\n");
  w.write("docs/a.md", "# A\nthe Graph, then `EntityGraph`.\n");
  std::vector<Entity> entities;
  // b.md stands before a.md, so sorting by path would show up, and its second entry must add
  // nothing. These entities are made by hand and hold no text, so it has to come from the files.
  for (const char* file : {"docs/b.md", "docs/a.md", "docs/b.md"}) {
    Entity doc = code(std::string("doc::") + file, EntityKind::DesignDoc);
    doc.file_path = file;
    entities.push_back(doc);
  }
  entities.push_back(code("graph::EntityGraph"));
  entities.push_back(code("graph::Graph"));
  std::vector<std::string> got;
  for (const auto& r : analyze_doc_references(w.path(), entities)) got.push_back(dump_relation(r));
  // Three document entities give eight relations, four from each file. In a.md the text names
  // Graph first, yet the relations of EntityGraph lead, so the order of mention does not decide.
  const std::vector<std::string> expected = {
      "R doc::docs/b.md -DocumentDescribes-> graph::EntityGraph",
      "R doc::docs/b.md -DocumentDescribesCode-> graph::EntityGraph",
      "R doc::docs/b.md -DocumentDescribes-> graph::Graph",
      "R doc::docs/b.md -DocumentDescribesCode-> graph::Graph",
      "R doc::docs/a.md -DocumentDescribes-> graph::EntityGraph",
      "R doc::docs/a.md -DocumentDescribesCode-> graph::EntityGraph",
      "R doc::docs/a.md -DocumentDescribes-> graph::Graph",
      "R doc::docs/a.md -DocumentDescribesCode-> graph::Graph",
  };
  EXPECT_EQ(got, expected);
}

TEST_F(DocReferences, ExampleFenceInfo) {
  // Each fence in its own document section so that which ones open an example is visible.
  vellix::testing::TempDir w;
  w.write("docs/f.md",
          "# R\n## A\n```rust,ignore\n```\n## B\n```rust, ignore\n```\n## C\n```rust,compile_fail\n```\n"
          "## D\n```rust,no_run\n```\n## E\n```rust,no_run, ignore\n```\n## F\n```rustc\n```\n## G\n  ```rust\n```\n"
          "## H\n~~~rust\n~~~\n");
  auto docs = analyze_design_docs(w.path());
  std::vector<std::string> got;
  // Sections are scanned as well, so the list is limited to relations from the document and then
  // turned into breadcrumbs.
  for (const auto& r : analyze_doc_references(w.path(), docs.entities))
    if (r.kind == graph::model::RelationKind::DocumentContainsExample && r.from == "doc::docs/f.md")
      for (const Entity& e : docs.entities)
        if (e.id == r.to) got.push_back(e.description);
  // ignore or compile_fail right after rust keeps a fence from counting, with or without a space.
  // An ignore after no_run does not, as E shows. rustc and an indented fence count, a tilde fence
  // does not.
  EXPECT_EQ(got, (std::vector<std::string>{"R > D", "R > E", "R > F", "R > G"}));
}

TEST(DocReferencesEmpty, NoDocumentsReadsNothing) {
  // No entity here is a document, so the call has to return an empty list even for a directory
  // that does not exist.
  std::vector<Entity> entities = {code("graph::EntityGraph")};
  EXPECT_TRUE(analyze_doc_references("/nonexistent", entities).empty());
}

}  // namespace
}  // namespace vellix::analyze::docs
