// The corpus text helpers: shortening, first lines, entity summary lines and inferred headings.
#include "vellix_core/corpus/entity_text.hpp"

#include <gtest/gtest.h>

namespace vellix::doc_tree {
namespace entity_text_test {

using graph::model::Entity;

// Checks how short display texts are drawn from an entity's signature, description and id. Tables
// of cases feed entities through the summary and heading functions, and both tables include a text
// of 100 characters or more to show the same limit of 96 at work. The summary falls back from
// signature to description to id, whereas a heading is inferred from the signature alone.
Entity entity(std::optional<std::string> signature, std::string description, std::string id = "crate::item") {
  Entity e;
  e.id = std::move(id);
  e.signature = std::move(signature);
  e.description = std::move(description);
  return e;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DocTreeText, TruncateCountsCharactersNotBytes) {
  EXPECT_EQ(truncate_with_ellipsis(repeat("a", 96), 96), repeat("a", 96));
  // The dots count towards the limit: 97 characters become 93 and three dots, 96 in all.
  EXPECT_EQ(truncate_with_ellipsis(repeat("a", 97), 96), repeat("a", 93) + "...");
  EXPECT_EQ(truncate_with_ellipsis(repeat("é", 96), 96), repeat("é", 96));
  EXPECT_EQ(truncate_with_ellipsis(repeat("é", 97), 96), repeat("é", 93) + "...");
  EXPECT_EQ(truncate_with_ellipsis("", 96), "");
}

TEST(DocTreeText, FirstNonemptyLine) {
  // The second line holds nothing but spaces and a carriage return, so it is blank too; the third
  // loses its white space at both ends but keeps the space inside.
  EXPECT_EQ(first_nonempty_line("\n  \r\n\t x y \r\nz"), "x y");
  EXPECT_EQ(first_nonempty_line("\u3000\n b"), "b");  // Unicode white space is blank
  EXPECT_EQ(first_nonempty_line(" \n\n"), std::nullopt);
  EXPECT_EQ(first_nonempty_line(""), std::nullopt);
}

TEST(DocTreeText, EntitySummaryLine) {
  // Marks are stripped one kind after another. "## - item" becomes " - item" once its '#' marks
  // are gone, and the space left in front shields the '-' from the next strip.
  struct Case {
    std::optional<std::string> signature;
    std::string description;
    std::string expected;
  } cases[] = {
      {std::nullopt, "  * Parses the manifest.", "Parses the manifest."},
      {"### Overview", "ignored", "Overview"},
      {"\n---\n", "a description", "crate::item"},  // the description is not consulted
      {"## - item", "", "- item"},                  // no trim between the three strips
      {"-- * x", "", "* x"},
      {"\n \n", "second\nline", "second"},  // a blank signature falls through
      {std::nullopt, "", "crate::item"},
      {std::nullopt, " ### ", "crate::item"},
      {"pub fn parse(input: &str)", "", "pub fn parse(input: &str)"},
      {repeat("x", 100), "", repeat("x", 93) + "..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entity_summary_line(entity(c.signature, c.description)), c.expected) << c.description;
  // An empty result gives the id itself, however long.
  std::string long_id = repeat("m::", 40) + "f";
  // The id has 121 characters, over the limit of 96, and is still given whole.
  EXPECT_EQ(entity_summary_line(entity("#", "", long_id)), long_id);
}

TEST(DocTreeText, InferHeading) {
  using H = std::optional<std::pair<uint8_t, std::string>>;
  // The level is the number of '#' marks, with seven too many, or the number of dotted parts, with
  // seven capped at 6: "Section 2.1" gives 2. A '#' wins over a number, so "#1.2 Title" is level
  // 1. The words are matched with their capital, and need a number after them.
  struct Case {
    std::optional<std::string> signature;
    H expected;
  } cases[] = {
      {"### Setup ###", H{{3, "Setup"}}},
      {"####### Deep", std::nullopt},
      {"#", std::nullopt},
      {"# #", std::nullopt},
      {"#Title", H{{1, "Title"}}},
      {"#1.2 Title", H{{1, "1.2 Title"}}},
      {"# 1..2", H{{1, "1..2"}}},
      {"Page 12", H{{1, "Page 12"}}},
      {"Chapter 4: Rules", H{{1, "Chapter 4: Rules"}}},
      {"Section 2.1 Scope", H{{2, "Section 2.1 Scope"}}},
      {"chapter 4", std::nullopt},
      {"Page", std::nullopt},
      {"1.2.3 Scope", H{{3, "1.2.3 Scope"}}},
      {"2) Intro", H{{1, "2) Intro"}}},
      {"4. Rules", H{{1, "4. Rules"}}},
      {"1..2 Intro", std::nullopt},
      {"1.2.3.4.5.6.7 Deep", H{{6, "1.2.3.4.5.6.7 Deep"}}},
      {"pub fn parse()", std::nullopt},
      {".) x", std::nullopt},
      {"\n  \n 3 Later line ", H{{1, "3 Later line"}}},
      {std::nullopt, std::nullopt},
      {" \n ", std::nullopt},
      {"# " + repeat("t", 100), H{{1, repeat("t", 93) + "..."}}},
  };
  // Each entity has a description that would itself pass as a heading, so the cases without a
  // usable signature prove that it is not looked at.
  for (const auto& c : cases)
    EXPECT_EQ(infer_heading(entity(c.signature, "# Described")), c.expected) << c.signature.value_or("<none>");
}

}  // namespace entity_text_test
}  // namespace vellix::doc_tree
