/*
 * Pins down how plain text turns into a document graph: which lines count as headings, where the
 * text is cut into sections, and which entities and relations those become. The tests follow that
 * path from heading_of_line through split_text_sections to assemble_document_output, and the
 * nesting test feeds the splitter's result straight into the assembler. Small helpers reduce
 * sections to line spans and relations to strings, so whole results are compared in order. Inputs
 * carry just a relative path, with no file behind it.
 */
#include "vellix_core/analyze/adapters/document_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace vellix::analyze::adapters {
namespace document_output_test {

struct Span {
  uint64_t start, end;
  friend bool operator==(const Span&, const Span&) = default;
};
// gtest finds this through argument-dependent lookup and prints readable spans on failure; without
// it they would show up as raw bytes.
std::ostream& operator<<(std::ostream& os, const Span& s) { return os << "(" << s.start << ", " << s.end << ")"; }

std::vector<Span> spans(const std::vector<TextSection>& sections) {
  std::vector<Span> out;
  for (const auto& s : sections) out.push_back({s.start_line, s.end_line});
  return out;
}

std::string lines_of(int count, const std::function<std::string(int)>& line) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += line(i) + "\n";
  return text;
}

AdapterInput input_for(std::string rel) {
  AdapterInput in;
  in.relative_path = std::move(rel);
  return in;
}

std::vector<std::string> relations_of(const AdapterOutput& out) {
  std::vector<std::string> r;
  for (const auto& rel : out.relations)
    r.push_back(rel.from + " -> " + rel.to + " " + std::string(graph::model::relation_kind_name(rel.kind)));
  return r;
}

TEST(HeadingOfLine, Rules) {
  struct Case {
    std::string_view line;
    std::optional<Heading> heading;
  };
  // Hash marks set the level up to 6, and seven make no heading. For lines that start with a
  // number, the level is the count of dot-separated parts: 4.1.2) gives 3, and seven parts are
  // capped at 6. An empty part, as in 1..2, rules the line out. One leading number is enough, so
  // "2024 was busy" passes at level 1.
  const Case cases[] = {
      {"# Intro", Heading{"Intro", 1}},
      {"#Intro", Heading{"Intro", 1}},
      {"  ## Setup ##  ", Heading{"Setup", 2}},
      {"###### Six", Heading{"Six", 6}},
      {"####### Seven", std::nullopt},
      {"#", std::nullopt},
      {"## ##", std::nullopt},
      {"Page 3", Heading{"Page 3", 1}},
      {"Page ", std::nullopt},  // trimmed to "Page"
      {"Chapter 1", Heading{"Chapter 1", 1}},
      {"Chapter", std::nullopt},
      {"Section 4.2 Scope", Heading{"Section 4.2 Scope", 2}},
      {"section 4", std::nullopt},
      {"1. Introduction", Heading{"1. Introduction", 1}},
      {"2.3 Scope", Heading{"2.3 Scope", 2}},
      {"4.1.2) Limits", Heading{"4.1.2) Limits", 3}},
      {"1.2.3.4.5.6.7 Deep", Heading{"1.2.3.4.5.6.7 Deep", 6}},
      {"2024 was busy", Heading{"2024 was busy", 1}},
      {"2.1\xC2\xA0Scope", Heading{"2.1\xC2\xA0Scope", 2}},  // words end at any Unicode white space
      {"1..2 no", std::nullopt},
      {"v2 no", std::nullopt},
      {"... no", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(heading_of_line(c.line), c.heading) << c.line;
}

TEST(SplitTextSections, PiecesAndAreas) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<Span> want;
  };
  const Case cases[] = {
      {"200 plain lines",
       lines_of(200, [](int i) { return "word " + std::string(i % 7 + 1, 'w'); }),
       {{1, 80}, {81, 160}, {161, 200}}},
      {"blank line 50",
       lines_of(100, [](int i) { return i == 50 ? std::string("  ") : std::string("text"); }),
       {{1, 50}, {51, 100}}},
      {"blank first line",
       lines_of(100, [](int i) { return i == 1 ? std::string() : std::string("text"); }),
       {{1, 1}, {2, 81}, {82, 100}}},
      {"dash break",
       lines_of(100, [](int i) { return i == 30 ? std::string("  -- note") : std::string("text"); }),
       {{1, 30}, {31, 100}}},
      {"headings split mid-piece", "# A\nx\n## B\ny\n", {{1, 2}, {3, 4}}},
      {"== starts an area", "a\n==\nb\n= \nc\n", {{1, 1}, {2, 5}}},
      {"empty", "", {}},
      // 6000-byte budget: 59 lines of 100 bytes plus breaks take 5958; the 60th would pass 6000.
      {"byte budget", lines_of(70, [](int) { return std::string(100, 'b'); }), {{1, 59}, {60, 70}}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans(split_text_sections(c.text)), c.want) << c.name;

  auto ab = split_text_sections("# A\nx\n## B\ny\n");
  ASSERT_EQ(ab.size(), 2u);
  EXPECT_EQ(ab[0].heading, (Heading{"A", 1}));
  EXPECT_EQ(ab[0].text, "# A\nx");
  EXPECT_EQ(ab[1].heading, (Heading{"B", 2}));
  // CRLF becomes LF, and the final line break is left out of the section text.
  EXPECT_EQ(split_text_sections("x\r\ny\r\n")[0].text, "x\ny");
}

TEST(SplitTextSections, OverlongLineIsCutOnACharacterBoundary) {
  auto one = split_text_sections("intro\n\n" + std::string(7000, 'a') + "\n");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1].text, std::string(6000, 'a'));
  EXPECT_EQ(one[1].start_line, 3u);
  EXPECT_EQ(one[1].end_line, 3u);

  // The two-byte character takes up the 6000th and 6001st bytes, so a cut at 6000 would split it;
  // the cut moves back to 5999.
  std::string straddle = std::string(5999, 'x') + "\xC3\xA9" + std::string(100, 'y');
  auto cut = split_text_sections(straddle);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].text, std::string(5999, 'x'));
}

TEST(AssembleDocument, NestingByHeadingStack) {
  auto sections = split_text_sections("# A\nx\n## B\ny\n==\nz\n# C\nw\n");
  ASSERT_EQ(spans(sections), (std::vector<Span>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
  AdapterOutput out = assemble_document_output(input_for("d/g.txt"), "Plain text document", sections);
  const std::string p = "doc-section::d/g.txt#chunk-";
  // A section is linked from the document and, if a heading of a lower level is still open, from
  // the nearest such section too. The expected order puts the document link first.
  EXPECT_EQ(relations_of(out), (std::vector<std::string>{
                                   "file::d/g.txt -> doc::d/g.txt FileDefines",
                                   "doc::d/g.txt -> " + p + "0001 DocumentContains",
                                   "doc::d/g.txt -> " + p + "0002 DocumentContains",
                                   p + "0001 -> " + p + "0002 DocumentContains",
                                   // "==" area: no heading, attached to the open B as well
                                   "doc::d/g.txt -> " + p + "0003 DocumentContains",
                                   p + "0002 -> " + p + "0003 DocumentContains",
                                   // a later level-1 heading closes A and B
                                   "doc::d/g.txt -> " + p + "0004 DocumentContains",
                               }));
  ASSERT_EQ(out.entities.size(), 6u);
  const Entity& file = out.entities[0];
  EXPECT_EQ(file.kind, EntityKind::File);
  EXPECT_EQ(file.end_line, std::optional<uint64_t>(8));
  EXPECT_EQ(out.entities[1].kind, EntityKind::DesignDoc);
  EXPECT_EQ(out.entities[1].description, "Plain text document");
  const Entity& b = out.entities[3];
  EXPECT_EQ(b.kind, EntityKind::DocSection);
  EXPECT_EQ(b.description, "B");
  EXPECT_EQ(b.signature, std::optional<std::string>("## B\ny"));
  EXPECT_EQ(b.line, 3u);
  EXPECT_EQ(b.end_line, std::optional<uint64_t>(4));
  // With no heading, the description is the section's text with each run of white space collapsed
  // to one space.
  EXPECT_EQ(out.entities[4].description, "== z");
  EXPECT_TRUE(out.diagnostics.empty());
}

TEST(AssembleDocument, NumbersBlankSectionsAndDescriptions) {
  // A chunk number is the position in this list. The blank second section yields no entity but
  // still uses up its number, so the third stays chunk 0003.
  std::vector<TextSection> sections = {
      {"first  \t words\n  here", std::nullopt, 1, 2},
      {" \n\t", std::nullopt, 3, 4},
      {"third", std::nullopt, 5, 5},
  };
  AdapterOutput out = assemble_document_output(input_for("n.txt"), "Plain text document", sections);
  ASSERT_EQ(out.entities.size(), 4u);
  EXPECT_EQ(out.entities[2].id, "doc-section::n.txt#chunk-0001");
  EXPECT_EQ(out.entities[2].description, "first words here");
  EXPECT_EQ(out.entities[3].id, "doc-section::n.txt#chunk-0003");
  // Four digits are a minimum width, so larger numbers are not cut.
  EXPECT_EQ(doc_section_id("x", 12345), "doc-section::x#chunk-12345");

  // Only blank lines: sections, but no DocSection.
  auto blank = split_text_sections("\n \n\t\n");
  EXPECT_FALSE(blank.empty());
  EXPECT_EQ(assemble_document_output(input_for("b.txt"), "d", blank).entities.size(), 2u);

  // No sections: the file and document without an end line.
  AdapterOutput none = assemble_document_output(input_for("e.txt"), "d", {});
  ASSERT_EQ(none.entities.size(), 2u);
  EXPECT_EQ(none.entities[0].end_line, std::nullopt);
  EXPECT_EQ(none.relations.size(), 1u);

  // 2000 words: 1197 characters and "...", counted in characters, not bytes.
  std::string words;
  // One word is 4 characters in 6 bytes, so a limit counted in bytes would leave about 800
  // characters and miss the expected 1200.
  for (int i = 0; i < 2000; ++i) words += "\xC3\xA9t\xC3\xA9 ";
  AdapterOutput longer = assemble_document_output(input_for("l.txt"), "d", {{words, std::nullopt, 1, 1}});
  const std::string& desc = longer.entities[2].description;
  EXPECT_EQ(text::scalar_count(desc), 1200u);
  EXPECT_TRUE(desc.ends_with("..."));
}

}  // namespace document_output_test
}  // namespace vellix::analyze::adapters
