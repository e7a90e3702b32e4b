// Stale knowledge: the graph counts, the Rust example fences, the decision-record mentions, and
// which documents are read (once each, only regular UTF-8 files inside the workspace).
#include "vellix_core/analyze/stale_knowledge.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace vellix::platform::stale_knowledge {
namespace {

using graph::EntityGraph;
using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;

// The empty file path default is for entities without a document, and the description matters only
// to the feature claim cases.
Entity entity(std::string id, EntityKind kind, std::string file = "", std::string description = "") {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.description = std::move(description);
  return e;
}

// Entities go in before relations because a relation must join two entities the graph already has.
// A refused entity or an unadded relation is reported here, so a wrong fixture is not mistaken for
// a wrong count.
EntityGraph graph_of(std::vector<Entity> entities, const std::vector<Relation>& relations = {}) {
  EntityGraph g;
  for (Entity& e : entities) EXPECT_TRUE(g.add_node(std::move(e)).ok());
  for (const Relation& r : relations) EXPECT_TRUE(g.add_relation(r).value().added()) << r.from << " -> " << r.to;
  return g;
}

// One document under the root, scanned as the graph's only design document.
StaleTotals scan_document(const testing::TempDir& dir, std::string_view text, std::vector<Entity> more = {}) {
  // Every call writes the same path, so one directory can serve a whole table, with each text
  // replacing the one before.
  dir.write("docs/guide.md", text);
  more.push_back(entity("doc::docs/guide.md", EntityKind::DesignDoc, "docs/guide.md"));
  return scan_stale_knowledge(graph_of(std::move(more)), dir.path());
}

// A fence counts as dead when its body cannot stand as a Rust source file. A bare let is not an
// item and counts, while a function, a struct, a macro call ending in a semicolon and an empty
// body do not.
TEST(StaleKnowledge, DeadRustExamples) {
  // The tag is matched as a case-sensitive prefix, so rustc is checked and Rust is not. The words
  // ignore and compile_fail exempt a block, but no_run does not, as such code must still parse.
  // The last case gives 2 because each fence is judged alone: the unclosed brace in the first does
  // not swallow the second.
  const std::pair<const char*, uint64_t> cases[] = {
      {"```rust\nlet x = 1;\n```\n", 1},
      {"```rust\nfn main(){let x=1;}\n```\n", 0},
      {"```rust\nprintln!(\"x\");\n```\n", 0},
      {"```rust\n```\n", 0},
      {"```rust,ignore\nlet x = 1;\n```\n", 0},
      {"```rust, compile_fail\nlet x = 1;\n```\n", 0},
      {"```rust ignore\nlet x = 1;\n```\n", 0},
      {"```rust,,ignore\nlet x = 1;\n```\n", 0},
      // The last piece keeps its leading space, so it is not the word ignore.
      {"```rust,no_run, ignore\nlet x = 1;\n```\n", 1},
      {"```rust,no_run\nlet x = 1;\n```\n", 1},
      {"```rustc\nlet x = 1;\n```\n", 1},
      {"```Rust\nlet x = 1;\n```\n", 0},
      {"```\nlet x = 1;\n```\n", 0},
      {"   ```rust\nlet x = 1;\n  ```\n", 1},
      {"\u3000```rust\nlet x = 1;\n```\n", 1},
      {"```rust\r\nlet x = 1;\r\n```\r\n", 1},
      {"```rust\nlet x = 1;\n", 0},  // never closed
      {"```rust\nlet x = 1;\n```tail\n", 1},
      {"```rust\nfn a() {}\n```\ntext\n```rust\nlet y = 2;\n```\n```rust\nstruct S;\n```", 1},
      {"```rust\nfn a() {\n```\n```rust\nlet y = 2;\n```\n", 2},
  };
  testing::TempDir dir;
  for (const auto& [text, dead] : cases) {
    SCOPED_TRACE(text);
    const StaleTotals t = scan_document(dir, text);
    EXPECT_EQ(t.dead_rust_example, dead);
    // None of the texts mentions a decision record, so fence handling must leave this count at
    // zero.
    EXPECT_EQ(t.stale_adr_link, 0u);
  }
}

TEST(StaleKnowledge, AdrMentions) {
  struct Case {
    const char* text;
    std::vector<const char*> adr_docs;  // DesignDoc paths that make ids known
    uint64_t stale;
  };
  // Mentions are counted one by one, not per id, so the first text gives 2. A mention needs
  // exactly four digits and no word character on either side, accented letters included, while a
  // hyphen may follow. A known id is read more loosely from the file stem: x12345 makes 1234
  // known, but notes.1234 has the stem notes and gives nothing.
  const Case cases[] = {
      {"ADR-0042 and adr-0042", {}, 2},
      {"ADR-0042 and adr-0042", {"design/adr/0042-cache.md"}, 0},
      {"See ADR-0042 and ADR-0043.", {"design/adr/0042-cache.md"}, 1},
      {"(ADR-0007), ADR-0007.", {"docs/adrs/ADR-0007-x.md"}, 0},
      // Not mentions, whatever the known set.
      {"ADR-00421 xADR-0042 _ADR-0042 \u00e9ADR-0042 ADR-0042\u00e9 ADR-042", {}, 0},
      {"ADR-0042-cache", {}, 1},
      // Only documents under adr/ or adrs/ make ids known; the stem is the name without its last extension.
      {"ADR-0042", {"design/0042-cache.md"}, 1},
      {"ADR-1234", {"design/adr/notes.1234"}, 1},
      {"ADR-1234", {"design/adr/1234.md"}, 0},
      {"ADR-1234", {"design/adr/x12345.md"}, 0},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Entity> docs;
    // These documents exist only as graph entities and are never written to disk, so the ids
    // become known from the paths alone.
    for (const char* path : c.adr_docs)
      docs.push_back(entity(std::string("doc::") + path, EntityKind::DesignDoc, path));
    EXPECT_EQ(scan_document(dir, c.text, std::move(docs)).stale_adr_link, c.stale);
  }
}

TEST(StaleKnowledge, OrphanedFeatureClaims) {
  struct Case {
    const char* description;
    std::optional<RelationKind> relation;
    uint64_t orphaned;
  };
  // A claim is orphaned when the first number reaches a non-zero second one and no implementing or
  // tagging relation backs it. So [4/3] counts like [3/3], while [0/0] and [2/3] claim nothing
  // complete.
  const Case cases[] = {
      {"Ranking [3/3]", std::nullopt, 1},
      {"Ranking [3/3]", RelationKind::FeatureImplementedBy, 0},
      {"Ranking [3/3]", RelationKind::FeatureTaggedBy, 0},
      {"Ranking [3/3]", RelationKind::DocumentDescribes, 1},
      {"Ranking [4/3]", std::nullopt, 1},
      {"Ranking [0/0]", std::nullopt, 0},
      {"Ranking [2/3]", std::nullopt, 0},
      {"Ranking", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<Relation> relations;
    // Both entities are in the graph in every case, so the outcome depends on the description and
    // the relation kind alone.
    if (c.relation) relations.push_back({"feature::search::ranking", "crate::rank", *c.relation});
    const EntityGraph g = graph_of({entity("feature::search::ranking", EntityKind::Feature, "", c.description),
                                    entity("crate::rank", EntityKind::Function, "src/lib.rs")},
                                   relations);
    // Feature claims are judged from the graph, so the count works without a workspace root.
    EXPECT_EQ(scan_stale_knowledge(g, std::nullopt).orphaned_feature_claim, c.orphaned);
  }
}

TEST(StaleKnowledge, DocumentsReadOnceAndOnlyWithRoot) {
  testing::TempDir dir;
  dir.write("docs/guide.md", "# Guide\n\n```rust\nlet x = 1;\n```\nSee ADR-0009.\n");
  // Three entities share one path, so reading the file per entity would give 3 and 3 where 1 and 1
  // is expected. The design document with an empty path must add nothing.
  const EntityGraph g = graph_of(
      {
          entity("doc::docs/guide.md::intro", EntityKind::DocSection, "docs/guide.md"),
          entity("doc::docs/guide.md::usage", EntityKind::DocSection, "docs/guide.md"),
          entity("doc::docs/guide.md", EntityKind::DesignDoc, "docs/guide.md"),
          entity("crate::f", EntityKind::Function, "src/lib.rs"),
          entity("doc::nowhere", EntityKind::DesignDoc, ""),
      },
      {{"doc::docs/guide.md", "crate::f", RelationKind::DocumentDescribesCode},
       {"doc::docs/guide.md::intro", "doc::docs/guide.md", RelationKind::DocumentDescribes}});
  // Every relation the graph keeps joins two of its entities.
  EXPECT_EQ(scan_stale_knowledge(g, dir.path()), (StaleTotals{0, 1, 1, 0}));
  // Without a root no document can be located, so both counts that come from text fall to zero.
  EXPECT_EQ(scan_stale_knowledge(g, std::nullopt), (StaleTotals{}));
}

TEST(StaleKnowledge, UnreadableDocumentsAreSkipped) {
  testing::TempDir dir;
  // Reading this text would add one dead example and one stale mention, so totals of zero show
  // that none of the documents below was scanned.
  const std::string dead = "```rust\nlet x = 1;\n```\nADR-0001\n";
  // This file really exists, so the relative and the absolute path to it are skipped for lying
  // outside ws, not for being missing.
  dir.write("outside.md", dead);
  dir.write("ws/docs/binary.md", "\xff\xfe" + dead);
  // mkdir does not create parent directories; ws/docs is already there from the write before it.
  ASSERT_EQ(::mkdir((dir / "ws/docs/dir.md").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir / "ws/docs/pipe.md").c_str(), 0600), 0);  // must not block the scan
  const EntityGraph g = graph_of({
      entity("doc::a", EntityKind::DesignDoc, "docs/binary.md"),
      entity("doc::b", EntityKind::DesignDoc, "docs/dir.md"),
      entity("doc::c", EntityKind::DesignDoc, "docs/pipe.md"),
      entity("doc::d", EntityKind::DesignDoc, "docs/missing.md"),
      entity("doc::e", EntityKind::DocSection, "../outside.md"),
      entity("doc::f", EntityKind::DocSection, dir / "outside.md"),
  });
  EXPECT_EQ(scan_stale_knowledge(g, dir / "ws"), (StaleTotals{}));
}

TEST(StaleKnowledge, TotalsJson) {
  // Four different values make a swap of any two fields visible in the JSON text.
  const StaleTotals t{1, 2, 3, 4};
  EXPECT_EQ(write_stale_totals_json(t),
            "{\n  \"doc_to_removed_symbol\": 1,\n  \"dead_rust_example\": 2,\n  \"stale_adr_link\": 3,\n"
            "  \"orphaned_feature_claim\": 4\n}");
  EXPECT_EQ(deserialize_stale_totals_from_json_value(stale_totals_to_json_value(t)).value(), t);
}

}  // namespace
}  // namespace vellix::platform::stale_knowledge
