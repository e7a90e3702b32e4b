// The corpus search: terms, scoring, ties, best lines, snippets, hit JSON and the text listing.
#include "vellix_core/corpus/search.hpp"

#include <gtest/gtest.h>

#include "base/json/write.hpp"

namespace vellix::doc_tree {
namespace search_test {

IndexNode node(std::string title) {
  IndexNode n;
  n.title = std::move(title);
  return n;
}
IndexNode with_text(std::string title, std::string text) {
  IndexNode n = node(std::move(title));
  n.text = std::move(text);
  return n;
}

DocTreeDocument doc_of(std::vector<IndexNode> nodes) {
  return DocTreeDocument::make("d", "Doc", DocTreeCorpusKind::Corpus, std::move(nodes));
}

// A query without hits counts as 0, so the rows that want 0 state that the node is not returned.
// The node is alone in its document, which makes the first hit its own.
uint64_t score_of(IndexNode n, std::string_view query) {
  auto hits = search_nodes(doc_of({std::move(n)}), query, 10);
  return hits.empty() ? 0 : hits[0].score;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DocTreeSearch, Terms) {
  using V = std::vector<std::string>;
  // Bytes outside ASCII separate terms, so the "ï" cuts the word in two.
  EXPECT_EQ(search_terms("naïve"), (V{"na", "ve"}));
  EXPECT_EQ(search_terms("Parser PARSER parser"), (V{"parser"}));
  // Space, comma and dot split, while "::", "/", "-" and "_" stay inside a term. The terms come
  // back lower-cased, sorted and without repeats.
  EXPECT_EQ(search_terms("table Route, src/lib.rs a::b x-y_z"),
            (V{"a::b", "route", "rs", "src/lib", "table", "x-y_z"}));
  EXPECT_EQ(search_terms("éé ??"), V{});

  auto d = doc_of({node("éé ??"), node("Parser")});
  // Elsewhere a limit of 0 still returns one hit. Here a query without terms finds nothing at any
  // limit, even though the first title is the same text as the query.
  EXPECT_TRUE(search_nodes(d, "éé ??", 0).empty());
  EXPECT_TRUE(search_nodes(d, "éé ??", 50).empty());
  EXPECT_EQ(render_search_hits_text(search_nodes(d, "éé ??", 5), "éé ??"), "# 0 DocTree hit(s) for: éé ??\n");
}

TEST(DocTreeSearch, ScoringTable) {
  IndexNode meta = node("m");
  meta.metadata = {{"role", "Parser"}, {"z", "x"}};
  IndexNode meta_phrase = node("m");
  meta_phrase.metadata = {{"route", "table"}};  // the phrase spans key and value
  IndexNode link = node("l");
  link.links = {DocTreeLink::make("uses", "crate::Parser")};
  IndexNode link_detail = node("l");
  link_detail.links = {DocTreeLink::make("uses", "t").with_provenance({"a", "f.rs", 7, "high", "parser"})};
  IndexNode path = node("T");
  path.source_path = "src/Route/table.rs";
  IndexNode summary = node("s");
  summary.summary = "The parser";
  IndexNode prefix = node("s");
  prefix.prefix_summary = "The parser";
  IndexNode empty_summary = node("s");
  empty_summary.summary = "";
  empty_summary.prefix_summary = "parser";  // a present summary hides the prefix summary

  // Sums in the score column show the parts. One metadata term earns 8 plus 16 for the whole
  // query, and two terms whose phrase matches earn 16 + 16. The "Parser example" row adds its
  // parts across fields: 75 for the title, then 2 + 14 + 24 for the body, 115 in all. Occurrences
  // in the body do not overlap and stop counting at 6 per term.
  struct Case {
    std::string name;
    IndexNode n;
    std::string query;
    uint64_t score;
  } cases[] = {
      {"title contains, both orders", node("Route table"), "Route table", 59},
      {"title contains, swapped", node("Route table"), "table Route", 59},
      {"title equals", node("Parser"), "parser", 75},
      {"Parser example", with_text("Parser", "fn parse()\nlet parser = Parser::new();"), "parser", 115},
      {"nine body hits add 6", with_text("x", repeat("foo ", 9)), "foo", 6 + 14 + 24},
      {"aaaa holds aa twice", with_text("x", "aaaa"), "aa", 2 + 14 + 24},
      {"path only", path, "route table", 6},
      {"path, one term", path, "route", 3},
      {"metadata", meta, "parser", 8 + 16},
      {"metadata phrase across key and value", meta_phrase, "route table", 16 + 16},
      {"link", link, "parser", 7 + 14},
      {"link detail is not matched", link_detail, "parser", 0},
      {"link provenance", link_detail, "high", 7 + 14},
      {"summary", summary, "parser", 6 + 20},
      {"prefix summary", prefix, "parser", 6 + 20},
      {"present empty summary", empty_summary, "parser", 0},
      {"best line holds one of two terms", with_text("x", "alpha\nbeta"), "alpha beta", 1 + 1 + 4},
      {"best line holds both", with_text("x", "alpha beta"), "alpha beta", 1 + 1 + 14 + 24},
      {"non-ASCII bytes stay", with_text("x", "ÉCOLE école"), "cole", 2 + 14 + 24},
      {"nothing", node("x"), "y", 0},
  };
  for (auto& c : cases) EXPECT_EQ(score_of(c.n, c.query), c.score) << c.name;
}

TEST(DocTreeSearch, HitFields) {
  IndexNode p = with_text("Parser", "fn parse()\nlet parser = Parser::new();");
  p.source_path = "src/parse.rs";
  // This is the node's own position and is passed on unchanged as the hit's line; it does not
  // point at the line the snippet came from.
  p.line_num = 4;
  p.prefix_summary = "parses";
  auto hits = search_nodes(doc_of({std::move(p)}), "PARSER", 3);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].score, 115u);
  EXPECT_EQ(hits[0].snippet, "let parser = Parser::new();");
  // The node has no summary of its own, so the prefix summary takes its place.
  EXPECT_EQ(hits[0].summary, "parses");
  EXPECT_EQ(hits[0].breadcrumb, std::vector<std::string>{"Parser"});
  EXPECT_EQ(hits[0].line, 4u);
  EXPECT_EQ(
      json::to_compact(doc_tree_search_hit_to_json_value(hits[0])),
      R"({"score":115,"node_id":")" + hits[0].node_id +
          R"(","title":"Parser","breadcrumb":["Parser"],"source_path":"src/parse.rs","line":4,"summary":"parses","snippet":"let parser = Parser::new();"})");

  // No matching line and no summary: no snippet, and no "snippet" or "summary" key.
  auto bare = search_nodes(doc_of({node("foo")}), "foo", 1);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].snippet, "");
  EXPECT_EQ(json::to_compact(doc_tree_search_hit_to_json_value(bare[0])),
            R"({"score":75,"node_id":")" + bare[0].node_id + R"(","title":"foo","breadcrumb":["foo"]})");
}

TEST(DocTreeSearch, TiesAndLimit) {
  // The parent's text does not contain the query, so it is no hit itself, but it puts "a" one
  // level deeper than the other three.
  IndexNode parent = with_text("p", "zz");
  parent.nodes = {with_text("a", "x")};
  auto d = doc_of({std::move(parent), with_text("b", "x"), with_text("alpha", "x"), with_text("Alpha", "x")});
  auto hits = search_nodes(d, "x", 10);
  std::vector<std::string> order;
  for (const auto& h : hits) order.push_back(h.title);
  // Equal scores: the nested "a" after every top-level node; "Alpha" before "alpha".
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "alpha", "b", "a"}));
  EXPECT_EQ(hits.back().breadcrumb, (std::vector<std::string>{"p", "a"}));
  // A limit of 0 is treated as 1.
  EXPECT_EQ(search_nodes(d, "x", 0).size(), 1u);
  EXPECT_EQ(search_nodes(d, "x", 2).size(), 2u);
}

TEST(DocTreeSearch, BreadcrumbFollowsTheIdLookup) {
  // A four-digit id names the node at that pre-order position, as breadcrumb_titles does.
  IndexNode top = node("Top");
  top.nodes = {node("Child")};
  auto d = doc_of({std::move(top), node("needle")});
  // Positions count from 0 in pre-order: Top is 0, Child 1 and needle 2. The needle now carries an
  // id that reads as Child's position, so its hit shows Child's path.
  d.structure[1].node_id = "0001";
  auto hits = search_nodes(d, "needle", 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].breadcrumb, (std::vector<std::string>{"Top", "Child"}));
  EXPECT_EQ(hits[0].breadcrumb, *d.breadcrumb_titles("0001"));

  // A repeated id gives the breadcrumb of its first bearer.
  d.structure[1].node_id = d.structure[0].nodes[0].node_id;
  hits = search_nodes(d, "needle", 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].breadcrumb, (std::vector<std::string>{"Top", "Child"}));
}

TEST(DocTreeSearch, BestMatchingLine) {
  // The terms are handed over already lower-cased, as search_terms yields them; the line keeps its
  // own case in the result.
  auto best = [](std::string text, std::vector<std::string> terms) {
    return best_matching_line(with_text("t", std::move(text)), terms);
  };
  using O = std::optional<std::string>;
  // Lines are ranked by distinct terms, then by occurrences, then by shortness. All three lines
  // here hold "foo" once, so the shortest wins. Two rows down, five occurrences count as four,
  // which ties with the second line and again leaves it to length.
  EXPECT_EQ(best("x foo\nfoo y\nfoo", {"foo"}), O("foo"));
  EXPECT_EQ(best("foo a\nb foo", {"foo"}), O("b foo"));
  EXPECT_EQ(best("foo foo\nfoo", {"foo"}), O("foo foo"));                        // more occurrences
  EXPECT_EQ(best("Foo bar\r\nfoo\r\n", {"bar", "foo"}), O("Foo bar"));           // more terms, CR dropped
  EXPECT_EQ(best("foofoofoofoofoo\nfoofoofoofoo", {"foo"}), O("foofoofoofoo"));  // 4 per term at most
  EXPECT_EQ(best("   foo bar   \n", {"foo"}), O("   foo bar   "));               // untrimmed
  EXPECT_EQ(best("a\nb", {"foo"}), std::nullopt);
  EXPECT_EQ(best("", {"foo"}), std::nullopt);
  EXPECT_EQ(best_matching_line(node("no text"), std::vector<std::string>{"no"}), std::nullopt);
}

TEST(DocTreeSearch, Snippets) {
  auto first_hit = [](IndexNode n, std::string_view q) { return search_nodes(doc_of({std::move(n)}), q, 1).at(0); };
  EXPECT_EQ(first_hit(with_text("t", "x\n   foo bar   \n"), "foo").snippet, "foo bar");
  // The line is 300 characters long and the snippet limit 260, so 257 characters and three dots
  // remain.
  std::string long_line = "foo " + repeat("y", 296);
  EXPECT_EQ(first_hit(with_text("t", long_line), "foo").snippet, long_line.substr(0, 257) + "...");
  // Without text there is no matching line, and the summary serves as the snippet. It is trimmed
  // first and then cut to 220 characters: 217 and the three dots.
  IndexNode s = node("foo");
  s.summary = "  " + repeat("s", 300);
  EXPECT_EQ(first_hit(s, "foo").snippet, repeat("s", 217) + "...");

  // The listing cuts a summary at 220 characters without an ellipsis.
  DocTreeSearchHit h;
  h.score = 3;
  h.node_id = "node-1";
  h.title = "T";
  h.summary = repeat("s", 300);
  EXPECT_EQ(render_search_hits_text(std::vector<DocTreeSearchHit>{h}, "q"),
            "# 1 DocTree hit(s) for: q\n1. [node-1] score=3 T\n   " + repeat("s", 220) + "\n");
}

TEST(DocTreeSearch, TextListing) {
  DocTreeSearchHit a{.score = 9,
                     .node_id = "node-a",
                     .title = "A",
                     .breadcrumb = {"Top", "A"},
                     .source_path = "src/a.rs",
                     .line = 3,
                     .summary = "sum",
                     .snippet = "snip"};
  // This hit has no breadcrumb, line or snippet: the "path:" row is left out and the source path
  // stands without a colon and number. In the first hit the snippet is shown and the summary "sum"
  // is not.
  DocTreeSearchHit b;
  b.score = 2;
  b.node_id = "node-b";
  b.title = "B";
  b.source_path = "docs/b.md";
  EXPECT_EQ(render_search_hits_text(std::vector<DocTreeSearchHit>{a, b}, "two words"),
            "# 2 DocTree hit(s) for: two words\n"
            "1. [node-a] score=9 A\n"
            "   path: Top > A\n"
            "   src/a.rs:3\n"
            "   snip\n"
            "2. [node-b] score=2 B\n"
            "   docs/b.md\n");
}

TEST(DocTreeSearch, LinkMatchTexts) {
  // Kind and target come first, then label and target node id, then the provenance. Its confidence
  // is placed before the path, an empty path is skipped, and line number and detail are left out,
  // so a query cannot match them.
  std::vector<DocTreeLink> links = {
      DocTreeLink::make("uses", "a::b"),
      [] {
        DocTreeLink l = DocTreeLink::make("tests", "t").with_provenance({"rust", "", 9, "high", "detail"});
        l.label = "lbl";
        l.target_node_id = "node-x";
        return l;
      }(),
      DocTreeLink::make("k", "t").with_provenance({"an", "src/x.rs", 3, "low", std::nullopt}),
  };
  EXPECT_EQ(link_match_texts(links),
            (std::vector<std::string>{"uses a::b", "tests t lbl node-x rust high", "k t an low src/x.rs"}));
}

TEST(DocTreeSearch, HostileInput) {
  // A huge query, non-UTF-8 titles, a deep tree: results by the rules, no recursion.
  std::string query = repeat("ab ", 300000) + "\xff\xfe zz";
  auto d = doc_of({node("\xff"
                        "zz\xc3"),
                   with_text("x", repeat("zz\n", 100000))});
  auto hits = search_nodes(d, query, 5);
  ASSERT_EQ(hits.size(), 2u);
  // One term in the title beats 100,000 occurrences in a body, because the body count is capped.
  EXPECT_EQ(hits[0].score, 12u);
  EXPECT_EQ(hits[1].title, "x");  // 6 in the body, 4 for one of two terms in the best line
  EXPECT_EQ(hits[1].score, 10u);

  constexpr size_t kDepth = 100000;
  // Built from the leaf upwards, moving the finished part into each new parent, so that no step
  // copies or descends into the tree.
  IndexNode deep = node("leaf");
  for (size_t i = 0; i < kDepth; ++i) {
    IndexNode up = node("level");
    up.line_num = i + 1;  // a position keeps the ids from naming every ancestor
    up.nodes.push_back(std::move(deep));
    deep = std::move(up);
  }
  DocTreeDocument tall;
  tall.structure.push_back(std::move(deep));
  // The document is put together by hand here, so ids are assigned explicitly before the search,
  // whose breadcrumbs are looked up by id.
  tall.assign_node_ids();
  auto deep_hits = search_nodes(tall, "leaf", 1);
  ASSERT_EQ(deep_hits.size(), 1u);
  EXPECT_EQ(deep_hits[0].breadcrumb.size(), kDepth + 1);
  // All levels score the same, and among equals the shallowest node comes first, so the top node
  // is returned with a breadcrumb of one title.
  EXPECT_EQ(search_nodes(tall, "level", 3).at(0).breadcrumb.size(), 1u);
  // Take the tree apart level by level: destroying it whole would recurse.
  std::vector<IndexNode> rest = std::move(tall.structure);
  while (!rest.empty()) {
    // The children are moved out before the assignment destroys their parent, so each round frees
    // one node that no longer has any. Every level holds a single node, which is why taking the
    // last one is enough.
    std::vector<IndexNode> next = std::move(rest.back().nodes);
    rest = std::move(next);
  }
}

}  // namespace search_test
}  // namespace vellix::doc_tree
