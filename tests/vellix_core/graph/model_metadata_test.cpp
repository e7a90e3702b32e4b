// Feature and document metadata derived from entity texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::graph::model {
namespace {

using Strings = std::vector<std::string>;

// ---- Feature metadata --------------------------------------------------------------------------

TEST(FeatureMetadata, TagAndPhaseFromId) {
  struct Case {
    std::string id, tag, phase;
  };
  // One leading "feature::" is removed to give the tag, and the phase is the tag up to its first
  // "::". So "feature::::x" loses nine characters, leaves "::x", and the text before that "::" is
  // empty. A tag without "::" is its own phase, and an id without the prefix is used whole.
  const Case cases[] = {
      {"feature::phase-2::search", "phase-2::search", "phase-2"},
      {"feature::search", "search", "search"},
      {"Search", "Search", "Search"},
      {"feature::", "", ""},
      {"feature::::x", "::x", ""},
      {"Feature::x", "Feature::x", "Feature"},  // the prefix is case-sensitive
  };
  for (const auto& c : cases) {
    // The id alone decides tag and phase; the name stays the same for each case.
    const FeatureMetadata m = derive_feature_metadata(c.id, "Name");
    EXPECT_EQ(m.entity_id, c.id);
    EXPECT_EQ(m.tag, c.tag) << c.id;
    EXPECT_EQ(m.phase, c.phase) << c.id;
  }
}

TEST(FeatureMetadata, Annotations) {
  struct Case {
    std::string description;
    FeatureAnnotations want;
  };
  // Fields not set here keep their defaults, and the loop below compares whole structs, so a case
  // also fails when the parser fills a field it should have left alone.
  auto make = [](std::string name, std::string source) {
    FeatureAnnotations a;
    a.display_name = std::move(name);
    a.source = std::move(source);
    return a;
  };
  std::vector<Case> cases;
  {
    // The progress group and the FR list are both taken off the end, which leaves only "Search" as
    // the display name.
    FeatureAnnotations a = make("Search", "explicit");
    a.fr_numbers = {"FR-4", "FR-5"};
    a.done = 3;
    a.total = 5;
    cases.push_back({"Search (FR-4, FR-5) [3/5]", a});
  }
  {
    // The marker carries the confidence and then the sources joined by "+". The keys after it are
    // split at ";", except that evidence runs to the end of the text, so "seen in a; b" survives
    // whole.
    FeatureAnnotations a = make("Foo", "inferred");
    a.confidence = "medium";
    a.evidence_sources = {"path", "docs"};
    a.done = 2;
    a.total = 4;
    a.original_tag = "foo";
    a.evidence_count = 7;
    a.evidence_summary = "seen in a; b";
    cases.push_back({"Foo [inferred:medium:path+docs] tasks=2/4; tag=foo; evidence_count=7; evidence=seen in a; b", a});
    // The previous push_back copied the struct, so changing it here leaves that case at 7. With
    // "many" the count becomes 2, for path and docs.
    a.evidence_count = 2;  // unreadable count: the number of sources
    cases.push_back(
        {"Foo [inferred:medium:path+docs] tasks=2/4; tag=foo; evidence_count=many; evidence=seen in a; b", a});
  }
  {
    // Nothing after the last colon is still a valid marker: the confidence is read and the source
    // list stays empty.
    FeatureAnnotations a = make("Foo", "inferred");
    a.confidence = "low";
    cases.push_back({"Foo [inferred:low:]", a});
  }
  // A confidence of "High" is not recognised, so the whole marker stays in the display name and
  // the source falls back to explicit.
  cases.push_back({"Foo [inferred:High:x]", make("Foo [inferred:High:x]", "explicit")});
  {
    // For a catalog marker the evidence summary comes from the tags key, and "bar-x" appears in no
    // expected field.
    FeatureAnnotations a = make("Bar", "catalog");
    a.evidence_summary = "alpha, beta";
    cases.push_back({"Bar [catalog:bar-x] tasks=0/0; tags=alpha, beta", a});
  }
  {
    // A suggested marker has sources but no confidence. Without an evidence_count key the count is
    // the number of sources, here 1.
    FeatureAnnotations a = make("Baz", "suggested");
    a.evidence_sources = {"checklist"};
    a.evidence_count = 1;
    a.done = 1;
    a.total = 2;
    cases.push_back({"Baz [suggested:checklist] tasks=1/2", a});
  }
  {
    // Parentheses are removed only when they hold FR numbers, so "(notes)" remains part of the
    // name while [3/5] is still taken off.
    FeatureAnnotations a = make("Qux (notes)", "explicit");
    a.done = 3;
    a.total = 5;
    cases.push_back({"Qux (notes) [3/5]", a});
  }
  {
    // The two sides of a bracketed count fail separately: the unreadable left side becomes 0, the
    // total of 5 is kept, and the group still leaves the name.
    FeatureAnnotations a = make("Big", "explicit");
    a.total = 5;  // 30 digits do not fit: that number is 0
    cases.push_back({"Big [123456789012345678901234567890/5]", a});
  }
  {
    FeatureAnnotations a = make("Deep", "explicit");
    a.total = 5;  // a Unicode digit matches \d but is no ASCII number
    cases.push_back({"Deep [٣/5]", a});
  }
  // The display name is normalised and trimmed; a marker needs whitespace before it.
  cases.push_back({"  grpc   api [catalog:x]", make("gRPC API", "catalog")});
  cases.push_back({"Name[catalog:x]", make("Name[catalog:x]", "explicit")});
  cases.push_back({"Name\u00A0[catalog:x]", make("Name", "catalog")});  // Unicode whitespace

  for (const auto& c : cases) {
    EXPECT_EQ(parse_feature_annotations(c.description), c.want) << c.description;
  }
}

TEST(FeatureMetadata, TasksProgress) {
  // Unlike the bracketed form, one bad side here zeroes both, so "tasks=/5" gives 0 and 0 rather
  // than 0 and 5. Spaces around the whole value are trimmed but spaces around the slash are not
  // accepted, and a plus sign is allowed where a minus sign is not.
  const std::pair<const char*, std::pair<uint64_t, uint64_t>> cases[] = {
      {"tasks=3", {0, 0}},    {"tasks=/5", {0, 0}},        {"tasks=3 / 5", {0, 0}}, {"tasks=-1/5", {0, 0}},
      {"tasks=+3/5", {3, 5}}, {"tasks= 3/5 ;x=1", {3, 5}}, {"tasks=1/2/3", {0, 0}}, {"", {0, 0}},
  };
  for (const auto& [keys, want] : cases) {
    const std::string description = std::string("F [catalog:f] ") + keys;
    const FeatureAnnotations a = parse_feature_annotations(description);
    // Checking the source shows that the marker itself was parsed, so an expected pair of zeros
    // comes from the tasks value and not from a description that was left unread.
    EXPECT_EQ(a.source, "catalog");
    EXPECT_EQ(std::make_pair(a.done, a.total), want) << keys;
  }
}

TEST(FeatureMetadata, AnnotationValue) {
  // A value ends at the next ";" and is trimmed.
  EXPECT_EQ(annotation_value("a=1; b= 2 ;c=3", "b"), "2");
  // The first "tag=" found is the one inside "xtag=1", so the later real key is not reached.
  EXPECT_EQ(annotation_value("xtag=1; tag=2", "tag"), "1");  // plain substring search
  EXPECT_EQ(annotation_value("evidence=a; b; c", "evidence"), "a; b; c");
  // A value that is blank after trimming counts as absent, just like a key without "=".
  EXPECT_EQ(annotation_value("k=  ;", "k"), std::nullopt);
  EXPECT_EQ(annotation_value("k", "k"), std::nullopt);
  EXPECT_EQ(annotation_value("K=1", "k"), std::nullopt);
}

TEST(FeatureMetadata, DisplayNameNormalisation) {
  // Runs of whitespace become one space, and known words are replaced whole, whatever their case.
  // The two-word "io uring" has to win over "io", or the result would be "I/O uring". A hyphen,
  // slash or quotation mark ends a word, so "wal-e" becomes "WAL-e".
  const std::pair<const char*, const char*> cases[] = {
      {"  grpc over   http  api ", "gRPC over HTTP API"},
      {"IO uring", "io_uring"},
      {"io\u2003uring", "io_uring"},
      {"i o", "I/O"},
      {"io", "I/O"},
      {"apis", "apis"},
      {"wal-e", "WAL-e"},
      {"Json and SIMD and sdk", "JSON and SIMD and SDK"},
      {"mvcc/pki/quic/rbac/ttl/tui/hnsw/gpu/cli", "MVCC/PKI/QUIC/RBAC/TTL/TUI/HNSW/GPU/CLI"},
      {"io_uring", "io_uring"},
      {"api_key", "api_key"},  // '_' is a word character
      {"api2", "api2"},
      // Unicode word characters next to a match keep it from being a word.
      {"caféapi", "caféapi"},
      {"apié", "apié"},
      {"日本api", "日本api"},
      {"api\u0301", "api\u0301"},  // a combining mark is part of the word
      {"café api", "café API"},
      {"«api»", "«API»"},
      {"xapi api", "xapi API"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_feature_display_name(in), want) << in;
}

// ---- Document metadata -------------------------------------------------------------------------

DocumentMetadata of_text(std::string_view text, std::string_view path = "doc.md") {
  // The three numbers are depth, start line and end line. They are fixed so that only the text and
  // the path can change a result.
  return build_document_metadata("doc", path, "T", 1, 1, 1, text);
}

TEST(DocumentMetadata, SourceKinds) {
  // The kind follows from the text after the last dot, or from the whole path when it has no dot,
  // which is why "md" is markdown. "notes.old/README" yields "old/README", which matches nothing,
  // and the match is case-sensitive, so "README.MD" is a plain document.
  const std::pair<const char*, const char*> cases[] = {
      {"guide.md", "markdown"},
      {"README.MD", "document"},
      {"notes.old/README", "document"},
      {"a.tar.ipynb", "notebook"},
      {"x.txt", "text"},
      {"x.rst", "text"},
      {"x.log", "text"},
      {"x.text", "text"},
      {"x.adoc", "text"},
      {"x.pdf", "pdf"},
      {"x.doc", "word"},
      {"x.docx", "word"},
      {"md", "markdown"},
      {"", "document"},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(of_text("", path).source_kind, kind) << path;
}

TEST(DocumentMetadata, HeadingLevels) {
  // Only the first non-blank line counts. One to six "#" give the level, with no space needed, but
  // a title other than "#" must follow. Dotted numbers give one level per component, capped at 6,
  // so seven components give 6 while seven "#" give none. An empty component, as in "1..2",
  // rejects the number.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"## Scope", 2},
      {"####### Deep", std::nullopt},
      {"#", std::nullopt},
      {"## ##", std::nullopt},
      {"###Tight", 3},
      {"Section 4", 2},
      {"Chapter 1", 1},
      {"Page 3", 1},
      {"Page", std::nullopt},
      {"1.2.3 Title", 3},
      {"1.2.3.4.5.6.7 x", 6},
      {"2024 was busy", 1},
      {"1. First", 1},
      {"2) Second", 1},
      {"1..2 x", std::nullopt},
      {"Introduction", std::nullopt},
      {"\n  \n   ## Later first line\n# not this", 2},
      {"", std::nullopt},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(of_text(text).heading_level, level) << text;
}

TEST(DocumentMetadata, TablesListsAndCode) {
  struct Case {
    const char* text;
    uint64_t tables, lists;
    bool code;
  };
  // Lists are counted, not items: "- a" and "- b" form one list and the nested one makes 2. The
  // numbered-line rule needs neither digits before the dot nor a space after it, so ". item" and
  // "3.5 percent" both count, but the marker must start the line. An unclosed fence is already
  // code.
  const Case cases[] = {
      {"| a | b |", 1, 0, false},  // no delimiter row: the line rule still counts it
      {"|", 0, 0, false},
      {"| a | b |\n|---|---|\n| 1 | 2 |", 1, 0, false},
      {"| a |\n|---|\n\ntext\n\n| b |\n|---|", 2, 0, false},
      {". item", 0, 1, false},
      {"3.5 percent", 0, 1, false},
      {"Version 3. notes", 0, 0, false},
      {"- a\n- b\n  - nested", 0, 2, false},
      {"* x", 0, 1, false},
      {"    ", 0, 0, true},  // four spaces alone count as code
      {"\tcode", 0, 0, true},
      {"  ~~~", 0, 0, true},
      {"text\n\n    indented code", 0, 0, true},
      {"plain text", 0, 0, false},
  };
  for (const auto& c : cases) {
    const DocumentMetadata m = of_text(c.text);
    EXPECT_EQ(m.table_count, c.tables) << c.text;
    EXPECT_EQ(m.has_table, c.tables > 0) << c.text;
    EXPECT_EQ(m.list_count, c.lists) << c.text;
    EXPECT_EQ(m.has_list, c.lists > 0) << c.text;
    EXPECT_EQ(m.has_code, c.code) << c.text;
  }
}

// Tables whose padded cells would dwarf the text (or that are absurdly wide) are read without
// the table extension, whose cost grows with the square of the width; the pipe-line rule still
// reports a table, and the rest of the walk is unchanged.
TEST(DocumentMetadata, HostileTablesStayCheap) {
  // The header has 20,000 cells and each of the 50 short rows would be padded to that width,
  // making 1,000,000 cells out of 150 bytes.
  std::string wide = "|";
  for (int i = 0; i < 20000; ++i) wide += "a|";
  wide += "\n|";
  for (int i = 0; i < 20000; ++i) wide += "-|";
  wide += "\n";
  for (int i = 0; i < 50; ++i) wide += "|x\n";
  // The link after the table shows that the text following it is still walked.
  wide += "\nSee [docs](d.md).\n";
  DocumentMetadata m = of_text(wide);
  EXPECT_EQ(m.table_count, 1u);
  EXPECT_EQ(m.link_count, 1u);

  // Here the width is modest and the row count is the problem: 20,000 rows of two bytes each would
  // pad out to 160,000 cells.
  std::string padded = "|a|b|c|d|e|f|g|h|\n|-|-|-|-|-|-|-|-|\n";
  for (int i = 0; i < 20000; ++i) padded += "|\n";
  m = of_text(padded);
  EXPECT_EQ(m.table_count, 1u);
}

// The Markdown library's inline parser is quadratic in unmatched "![" openers that links close
// after them. Ordinary documents, images and nested brackets included, are read as they are;
// past the pre-pass's budget images read as links, with the same counts and destinations.
TEST(DocumentMetadata, LinksAndImagesOfOrdinaryDocuments) {
  struct Case {
    const char* text;
    uint64_t links;
    Strings references;
  };
  // Images count as links, and each use counts, while references are sorted and free of
  // duplicates: two uses of [r] give 2 links but one "ref.md". Brackets without a destination or
  // definition count for nothing. An escaped "!" leaves an ordinary link behind it.
  const Case cases[] = {
      {"![a](b.png) and [c](d.md)", 2, {"b.png", "d.md"}},
      {"![outer [inner](i.md)](o.png)", 2, {"i.md", "o.png"}},
      {"[a] [b] ![c] ![d", 0, {}},
      {"[x][r] and ![y][r]\n\n[r]: ref.md", 2, {"ref.md"}},
      {"Array `a[0]` and [link](l.md) and \\![not an image](n.md)", 2, {"l.md", "n.md"}},
      {"![![nested](in.png)](out.png)", 2, {"in.png", "out.png"}},
      {"| ![i](t.png) | [l](t.md) |\n|---|---|", 2, {"t.md", "t.png"}},
  };
  for (const Case& c : cases) {
    const DocumentMetadata m = of_text(c.text);
    EXPECT_EQ(m.link_count, c.links) << c.text;
    EXPECT_EQ(m.references, c.references) << c.text;
  }
}

// Past the bracket pre-pass's budget the metadata comes from the block structure: lists, tables
// and code blocks as before, links counted by the pass ("](" closing an opener), destinations
// from the reference patterns.
TEST(DocumentMetadata, HostileBracketRunsStayLinear) {
  auto repeat = [](std::string_view unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
  };
  // Each case ends with the same blocks, so the list, table and language checks in the loop hold
  // for all of them. The leading blank line closes the bracket run's paragraph first.
  const std::string blocks =
      "\n\n- item\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```rust\nfn x() {}\n```\n\n[kept](k.md)\n";
  struct Case {
    const char* what;
    std::string text;
    uint64_t links;
    Strings references;
  };
  // The first case counts 10,000 inline links plus [kept], and their empty destinations add no
  // reference. In the second, "[a]" has no "](", so only [kept] is counted and "/x" is not
  // reported.
  const Case cases[] = {
      {"inline links after open images", repeat("![[]()", 10000) + blocks, 10001, {"k.md"}},
      {"reference links after open images", repeat("![[a]", 10000) + "\n\n[a]: /x" + blocks, 1, {"k.md"}},
      // Within the budget: each paragraph's openers end with it, and the parser reads it all.
      {"one paragraph each", repeat("![[]()\n\n", 10000) + blocks, 10001, {"k.md"}},
  };
  for (const Case& c : cases) {
    // The short label identifies a failing case without printing a text of tens of thousands of
    // characters.
    SCOPED_TRACE(c.what);
    const DocumentMetadata m = of_text(c.text);
    EXPECT_EQ(m.link_count, c.links);
    EXPECT_EQ(m.references, c.references);
    EXPECT_EQ(m.list_count, 1u);
    EXPECT_EQ(m.table_count, 1u);
    EXPECT_EQ(m.code_languages, (Strings{"rust"}));
  }
}

TEST(DocumentMetadata, MarkdownWalk) {
  const std::string text =
      "# Guide\n\n"
      "See [the API](docs/api.md) and ![logo]( img/logo.png ) and <https://example.com>.\n"
      "A bare https://bare.example.com is no link; neither is a footnote[^1].\n\n"
      "Use `crate::graph::EntityGraph`, `src/main.rs` and `plain`.\n\n"
      "- [x] done\n- [ ] open\n\n"
      "~~gone~~\n\n"
      "```Rust ignore\nfn main() {}\n```\n\n"
      "~~~ PYTHON\nx = 1\n~~~\n\n"
      "```\nno language\n```\n\n"
      "    indented adds no language\n\n"
      "[^1]: The note with [a link](note.md).\n\n"
      "@feature(graph::model) here.\n";
  const DocumentMetadata m = of_text(text);
  // The language is the first word after the fence, in lower case, and the list is sorted. A fence
  // without a language and an indented block add nothing.
  EXPECT_EQ(m.code_languages, (Strings{"python", "rust"}));
  EXPECT_TRUE(m.has_code);
  // The four are the API link, the logo image, the angle-bracket address and the link inside the
  // footnote.
  EXPECT_EQ(m.link_count, 4u);
  EXPECT_EQ(m.list_count, 1u);
  EXPECT_EQ(m.heading_level, 1u);
  // Besides link destinations, code spans that look like paths or qualified names are collected,
  // and so is the argument of @feature. `plain` has neither "/" nor "::" and is left out.
  EXPECT_EQ(m.references, (Strings{"crate::graph::EntityGraph", "docs/api.md", "graph::model", "https://example.com",
                                   "img/logo.png", "note.md", "src/main.rs"}));
}

TEST(DocumentMetadata, ReferencesAreCut) {
  std::string text;
  // Names run downwards from m129 to m100, so the order of sorting and cutting shows: cutting
  // first would keep m106 to m129, while sorting first keeps m100 to m123.
  for (int i = 29; i >= 0; --i) text += "`m" + std::to_string(100 + i) + "::x` ";
  const DocumentMetadata m = of_text(text);
  ASSERT_EQ(m.references.size(), 24u);
  EXPECT_EQ(m.references.front(), "m100::x");
  EXPECT_EQ(m.references.back(), "m123::x");
}

TEST(DocumentMetadata, DerivedFromEntity) {
  // One entity is changed step by step, so each check depends on the fields set before it.
  Entity e;
  e.kind = EntityKind::DocSection;
  e.id = "doc-section::guide.md#setup";
  e.file_path = "guide.md";
  e.description = "Guide > Setup > Linux";
  e.line = 0;
  e.end_line = 0;
  auto m = derive_document_metadata(e);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->depth, 3u);
  EXPECT_EQ(m->title, "Linux");
  EXPECT_EQ(m->start_line, 1u);
  EXPECT_EQ(m->end_line, 1u);
  EXPECT_EQ(m->source_kind, "markdown");

  // An empty description still counts as one part, and the title comes from the id after "#".
  e.description = "";
  m = derive_document_metadata(e);
  EXPECT_EQ(m->depth, 1u);
  EXPECT_EQ(m->title, "setup");

  // The trailing separator makes a second, blank part, so depth is 2. With no "#" in the id, the
  // whole id becomes the title.
  e.description = "Guide > ";
  e.id = "no-hash";
  e.line = 7;
  e.end_line = 9;
  m = derive_document_metadata(e);
  EXPECT_EQ(m->depth, 2u);
  EXPECT_EQ(m->title, "no-hash");
  EXPECT_EQ(m->start_line, 7u);
  EXPECT_EQ(m->end_line, 9u);

  // The section text is the signature when it has one, else the description.
  e.description = "## Heading";
  m = derive_document_metadata(e);
  EXPECT_EQ(m->heading_level, 2u);
  // An empty signature counts as none, so the heading in the description is still read.
  e.signature = "";
  EXPECT_EQ(derive_document_metadata(e)->heading_level, 2u);
  // A signature with text replaces the description completely, so the heading level disappears.
  e.signature = "| a | b |";
  m = derive_document_metadata(e);
  EXPECT_EQ(m->heading_level, std::nullopt);
  EXPECT_TRUE(m->has_table);

  // A design document has depth 0, although the same description gives a section depth 1.
  e.kind = EntityKind::DesignDoc;
  EXPECT_EQ(derive_document_metadata(e)->depth, 0u);
  // Other kinds, such as a plain file, yield no metadata at all.
  e.kind = EntityKind::File;
  EXPECT_FALSE(derive_document_metadata(e));
}

TEST(DocumentMetadata, StoredFormOmissions) {
  DocumentMetadata m = build_document_metadata("d", "a.md", "T", 0, 5, 2, "");
  EXPECT_EQ(m.end_line, 5u);  // never below the start line
  // Absent, false, zero and empty values are left out, yet a depth of 0 is written. The comparison
  // is textual, so it fixes the key order too.
  EXPECT_EQ(json::to_compact(to_json_value(m)),
            R"({"entity_id":"d","source_path":"a.md","source_kind":"markdown","title":"T","depth":0,)"
            R"("start_line":5,"end_line":5})");
  // This text fills each optional field once, which shows where they stand in the stored form.
  m = build_document_metadata("d", "a.md", "T", 2, 1, 3, "# H\n\n- [l](x/y)\n\n```c\n```\n\n|a|\n|-|\n");
  EXPECT_EQ(json::to_compact(to_json_value(m)),
            R"({"entity_id":"d","source_path":"a.md","source_kind":"markdown","title":"T","depth":2,)"
            R"("heading_level":1,"start_line":1,"end_line":3,"has_table":true,"has_list":true,"has_code":true,)"
            R"("code_languages":["c"],"table_count":1,"list_count":1,"link_count":1,"references":["x/y"]})");
}

}  // namespace
}  // namespace vellix::graph::model
