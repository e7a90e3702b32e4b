// Chunk health: the rules for chunk text, roles, extensions, sizes and normalised text, the
// findings, ratios, score and verdict, and the exact JSON and text forms.
#include "vellix_core/checks/chunk_health.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "base/json/write.hpp"
#include "base/text.hpp"

namespace vellix::chunk_health {
namespace {

using doc_tree::DocTreeCorpusKind;
using doc_tree::DocTreeDocument;
using doc_tree::IndexNode;

// Absent text and empty text are different inputs: a summary can stand in for nullopt but not for
// "". The title is neutral and no kind is set, so the role of such a node is "structural" unless a
// test changes it.
IndexNode node(std::optional<std::string> text, std::optional<std::string> path = std::nullopt) {
  IndexNode n;
  n.title = "node";
  n.text = std::move(text);
  n.source_path = std::move(path);
  return n;
}

// Takes the node by value and returns it, so it can wrap node() inside an initialiser list. Either
// end may be nullopt, which leaves that line unknown.
IndexNode with_lines(IndexNode n, std::optional<uint64_t> start, std::optional<uint64_t> end) {
  n.line_num = start;
  n.end_line = end;
  return n;
}

// The report depends on the nodes, so the id and name are the same for each document.
DocTreeDocument doc(std::vector<IndexNode> nodes) {
  DocTreeDocument d;
  d.doc_id = "d";
  d.doc_name = "d";
  d.structure = std::move(nodes);
  return d;
}

// Text of `n` scalar values with four distinct characters, so that it is never low-signal.
std::string varied(std::size_t n, std::string_view unit = "abcd") {
  std::string out;
  // Whole units are added until at least `n` scalar values are there. For 6001 and "abcd" that
  // takes 1501 units, or 6004 characters. `unit` must not be empty, because `have` would then stay
  // at 0.
  for (std::size_t per = text::scalar_count(unit), have = 0; have < n; have += per) out += unit;
  // The surplus is cut by scalar values and not by bytes, so a unit such as "éabc" is never split
  // inside a character.
  return std::string(text::first_scalars(out, n));
}

// Joins severity and metric, as in "high oversized_chunk", so that one vector comparison checks
// which findings there are, how grave they are and in what order.
std::vector<std::string> metrics_of(const ChunkHealthReport& r) {
  std::vector<std::string> out;
  for (const auto& f : r.findings) out.push_back(f.severity + " " + f.metric);
  return out;
}

// The extension is taken from the last path component, after its last dot. A name whose only dot
// leads it has none, while "..rs" has "rs". Trailing slashes and a final "." component are dropped
// first, so "a/b.rs/." gives "rs". An extension that is not valid UTF-8 counts as none. Only ASCII
// letters are lowered, so "ÉTÉ" becomes "ÉtÉ".
TEST(ChunkHealthRules, Extensions) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"src/lib.RS", "rs"}, {"a/b.tar.gz", "gz"}, {".gitignore", ""}, {"a/.hidden", ""},
      {"a.b/c", ""},        {"noext", ""},        {"", ""},           {"x.", ""},
      {"..rs", "rs"},       {"dir/a.md/", "md"},  {"a/b.rs/.", "rs"}, {"a/..", ""},
      {"a.\xff", ""},       {"Ä.PDF", "pdf"},     {"doc.ÉTÉ", "ÉtÉ"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(file_extension(path), ext) << path;
}

// Several extensions share a language, such as h for c and hxx for cpp, and an empty extension is
// "unknown". The keys are lower case and carry no dot, which is the form file_extension returns.
TEST(ChunkHealthRules, Languages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "unknown"}, {"rs", "rust"},        {"pyw", "python"}, {"tsx", "typescript"}, {"cjs", "javascript"},
      {"h", "c"},      {"hxx", "cpp"},        {"bb", "clojure"}, {"md", "markdown"},    {"docx", "word"},
      {"log", "text"}, {"ipynb", "notebook"}, {"zig", "zig"},    {"go", "go"},          {"java", "java"},
  };
  for (const auto& [ext, language] : cases) EXPECT_EQ(language_for_extension(ext), language) << ext;
}

// Normalised text is what duplicates are judged by: runs of whitespace become one space, the ends
// are trimmed, ASCII letters are lowered and words past the 200th are dropped.
TEST(ChunkHealthRules, NormalisedText) {
  std::string many;
  // 250 words with a capital and a trailing space. Words 0 to 199 have to remain, lowered and
  // without a space at the end.
  for (int i = 0; i < 250; ++i) many += "W" + std::to_string(i) + " ";
  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += (i ? " w" : "w") + std::to_string(i);
  const std::pair<std::string, std::string> cases[] = {
      {"  Hello\u00a0WORLD\t x \n", "hello world x"},
      {"\u3000\u2028", ""},
      {"ÉCOLE Straße", "École straße"},
      {many, first200},
      {"", ""},
      {" \t\n\r", ""},
      // Runs of ASCII between other characters: a byte that is not UTF-8 stays in its word, a
      // letter beyond ASCII is kept as it is, and a wide space ends a word as a space does.
      {"Ab\xff"
       "Cd  eF",
       "ab\xff"
       "cd ef"},
      {"xÉy\u00a0\u00a0Z\u2003Q", "xÉy z q"},
      {"A\u2003\u3000B\u00a0", "a b"},
  };
  // One buffer serves each case in turn, so normalise_text has to replace what is in it. The empty
  // input comes straight after the 200 words and would show any leftover text.
  std::string out;
  for (const auto& [text, want] : cases) {
    normalise_text(text, out);
    EXPECT_EQ(out, want) << text;
  }
}

// A quantile is the sorted value at index round(q * (n - 1)). For {4, 4, 1, 9, 2} and 0.5 the
// index is round(2.0) = 2 in 1, 2, 4, 4, 9, which gives 4. An empty list gives 0.
TEST(ChunkHealthRules, QuantilesAndDecimals) {
  struct Case {
    std::vector<uint64_t> values;
    double q;
    uint64_t want;
  };
  const Case cases[] = {
      {{}, 0.5, 0},
      {{7, 3}, 0.5, 7},                             // round(0.5) = 1: the larger of two
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0.95, 10},  // round(8.55) = 9
      {{5, 1, 3}, 0.0, 1},
      {{5, 1, 3}, 1.0, 5},
      {{4, 4, 1, 9, 2}, 0.5, 4},
  };
  // The case is copied, so the constant table stays as it is even if the values get reordered
  // while the quantile is found.
  for (Case c : cases) EXPECT_EQ(quantile(c.values, c.q), c.want);
  EXPECT_EQ(three_decimals(0.25), "0.250");
  EXPECT_EQ(three_decimals(1.0 / 3), "0.333");
  // 0.0625 is exact in binary and lies midway between 0.062 and 0.063, so this pins ties going to
  // the even digit. The score rounds its halves differently, away from zero.
  EXPECT_EQ(three_decimals(0.0625), "0.062");
  EXPECT_EQ(three_decimals(0.2), "0.200");
}

// With no chunks there is nothing to divide by: each ratio has to be 0, as in a default totals
// record, and the document passes with the full score.
TEST(ChunkHealth, EmptyDocument) {
  const ChunkHealthReport r = compute_chunk_health(doc({}));
  EXPECT_EQ(r.score, 100);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.totals, ChunkHealthTotals{});
  EXPECT_TRUE(r.roles.empty() && r.extensions.empty() && r.languages.empty() && r.files.empty());
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.threshold, 90);
  EXPECT_EQ(r.schema_version, 1u);
}

// The cases of one document each, with the figures that show the rule.
TEST(ChunkHealth, EdgeCases) {
  // `passed` is listed apart from `score` because one does not follow from the other: a single
  // oversized chunk scores 94, above the threshold of 90, and still fails, since its finding is of
  // high severity.
  struct Case {
    const char* name;
    DocTreeDocument document;
    uint64_t chunks;
    uint8_t score;
    bool passed;
    std::vector<std::string> findings;
  };
  // Builds a node with children. Without text such a node still counts as a chunk, an empty one,
  // whereas a leaf without text is left out.
  auto inner = [](std::optional<std::string> text, std::vector<IndexNode> children) {
    IndexNode n = node(std::move(text));
    n.nodes = std::move(children);
    return n;
  };
  // Shows when the summary is used: it replaces text that is absent but not text that is present
  // and empty. The optional child turns the same node from a leaf into an inner node.
  auto summary_only = [](std::optional<std::string> text, std::string summary, bool children) {
    IndexNode n = node(std::move(text));
    n.summary = std::move(summary);
    if (children) n.nodes.push_back(node("child text here"));
    return n;
  };
  // Gives `n` short texts that differ only in their number, so they stay distinct after
  // normalisation and none is oversized or low-signal.
  auto distinct = [](int n) {
    std::vector<IndexNode> nodes;
    for (int i = 0; i < n; ++i) nodes.push_back(node("chunk number " + std::to_string(i)));
    return nodes;
  };
  // Four distinct texts and one repeat give a ratio of 1 / 5 = 0.2. That costs round(20 * 0.2) = 4
  // points but gives no finding, since the ratio has to be above the limit.
  std::vector<IndexNode> dup5 = distinct(4);
  dup5.push_back(node("chunk number 0"));
  // Two distinct texts and one repeat give 1 / 3, which is above the limit and costs round(6.67) =
  // 7 points, leaving 93.
  std::vector<IndexNode> dup3 = distinct(2);
  dup3.push_back(node("CHUNK   number\t0"));  // equal once normalised
  // The scores show the cost of each fault. An oversized chunk takes 6 points and a low-signal one
  // 2. An empty chunk takes 6 in all, 4 for being empty and 2 because it is counted as low-signal
  // too. The length cases stand in pairs on both sides of a limit: 6000 and 6001 characters, 80
  // and 81 bytes.
  const Case cases[] = {
      {"leaf without any text is no chunk", doc({node(std::nullopt), node("")}), 0, 100, true, {}},
      {"inner node without text is an empty chunk",
       doc({inner(std::nullopt, {node("hello world")})}),
       2,
       94,
       true,
       {"medium empty_chunk"}},
      {"empty text hides the summary of a leaf", doc({summary_only("", "a summary", false)}), 0, 100, true, {}},
      {"empty text hides the summary of an inner node",
       doc({summary_only("", "a summary", true)}),
       2,
       94,
       true,
       {"medium empty_chunk"}},
      {"summary stands in for absent text", doc({summary_only(std::nullopt, "a summary", false)}), 1, 100, true, {}},
      {"6000 characters are not oversized", doc({node(varied(6000))}), 1, 100, true, {}},
      {"6000 scalars of multi-byte text", doc({node(varied(6000, "éabc"))}), 1, 100, true, {}},
      {"6001 characters are oversized", doc({node(varied(6001))}), 1, 94, false, {"high oversized_chunk"}},
      {"80 bytes of one character", doc({node(std::string(80, 'a'))}), 1, 100, true, {}},
      {"81 bytes of one character", doc({node(std::string(81, 'a'))}), 1, 98, true, {"medium low_signal_chunk"}},
      {"three distinct characters",
       doc({node(std::string(41, 'a') + std::string(40, 'b') + "c")}),
       1,
       98,
       true,
       {"medium low_signal_chunk"}},
      {"duplicate ratio of exactly 0.2", doc(dup5), 5, 96, true, {}},
      {"duplicate ratio above 0.2", doc(dup3), 3, 93, true, {"medium duplicate_text_ratio"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkHealthReport r = compute_chunk_health(c.document);
    EXPECT_EQ(r.totals.chunks, c.chunks);
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(metrics_of(r), c.findings);
    // Handing the tables it worked with to the caller changes nothing of the report.
    std::shared_ptr<void> spent;
    // This overload must give an equal report.
    EXPECT_EQ(compute_chunk_health(c.document, spent), r);
    // Shows that something really was handed over. The pointer hides the type, and the tables are
    // freed when its last owner lets go, which leaves the moment to the caller.
    EXPECT_NE(spent, nullptr);
  }
}

// Checks each field of a finding, then the order in which line values are looked up.
TEST(ChunkHealth, CountsAndFindingFields) {
  IndexNode parent = with_lines(node(std::nullopt), 3, 9);
  // A one-letter child is not low-signal, because texts of up to 80 bytes are let off. The counts
  // below therefore belong to the parent alone.
  parent.nodes.push_back(node("x"));
  // Set beside line_num 3 so that the two disagree, and the finding shows which one wins.
  parent.start_index = 1;
  const ChunkHealthReport r = compute_chunk_health(doc({parent}));
  ASSERT_EQ(r.findings.size(), 1u);
  const ChunkHealthFinding& f = r.findings[0];
  EXPECT_EQ(f.severity, "medium");
  EXPECT_EQ(f.file_path, "");
  EXPECT_EQ(f.line_start, 3u);  // line_num before start_index
  EXPECT_EQ(f.line_end, 9u);
  EXPECT_EQ(f.chunk_role, "structural");
  // The observed value is the character count of the chunk. The threshold given with it is the
  // size limit, the same one an oversized chunk is measured against.
  EXPECT_EQ(f.observed, "0");
  EXPECT_EQ(f.threshold, "6000");
  EXPECT_EQ(r.totals.empty_chunks, 1u);
  // The empty chunk is counted as low-signal as well, yet the report holds a single finding for
  // it, the empty_chunk one.
  EXPECT_EQ(r.totals.low_signal_chunks, 1u);

  // Line values fall back: start_index for line_num; end_index, then line_num, for end_line.
  IndexNode a = node(std::string(81, 'z'));
  a.start_index = 4;
  // The end lies before the start on purpose. A finding reports both as they are, 4 and 2, whereas
  // the spans used for overlap raise such an end.
  a.end_index = 2;
  IndexNode b = node(std::string(81, 'y'));
  // With only line_num set, both ends of the finding become 7.
  b.line_num = 7;
  const ChunkHealthReport fallback = compute_chunk_health(doc({a, b}));
  ASSERT_EQ(fallback.findings.size(), 2u);
  EXPECT_EQ(fallback.findings[0].line_start, 4u);
  EXPECT_EQ(fallback.findings[0].line_end, 2u);
  EXPECT_EQ(fallback.findings[1].line_start, 7u);
  EXPECT_EQ(fallback.findings[1].line_end, 7u);
  EXPECT_EQ(fallback.findings[0].chunk_role, "structural");
}

// The first match decides: chunk_role metadata, then a residual title, then links or an entity id,
// then the kind, and "structural" when nothing else applies. Most cases also set a weaker sign, so
// a changed order would give another role.
TEST(ChunkHealth, Roles) {
  struct Case {
    const char* name;
    IndexNode node;
    std::string role;
  };
  // Starts from the same plain node each time and applies one change, so a case shows only what
  // matters for its role.
  auto with = [](auto change) {
    IndexNode n = node("some chunk text");
    change(n);
    return n;
  };
  const Case cases[] = {
      {"chunk_role metadata first", with([](IndexNode& n) {
         // The metadata text is used as it stands, with its capitals and space, even though the
         // title and entity id set below would each give another role.
         n.metadata["chunk_role"] = "Custom Role";
         n.title = "f residual lines 1-9";
         n.metadata["entity_id"] = "x";
       }),
       "Custom Role"},
      {"residual title", with([](IndexNode& n) {
         // The link added next would make this node a "symbol", so the case shows that the title
         // is looked at first.
         n.title = "src/a.rs residual lines 1-9";
         n.links.push_back(doc_tree::DocTreeLink::make("defines", "x"));
       }),
       "residual"},
      {"residual needs the spaces", with([](IndexNode& n) { n.title = "residual lines 1-9"; }), "structural"},
      {"links", with([](IndexNode& n) {
         // A link outranks the markdown kind set after it.
         n.links.push_back(doc_tree::DocTreeLink::make("defines", "x"));
         n.kind = DocTreeCorpusKind::Markdown;
       }),
       "symbol"},
      {"entity id", with([](IndexNode& n) {
         // The value is empty: the key being there is what counts, not what it holds.
         n.metadata["entity_id"] = "";
         n.kind = DocTreeCorpusKind::Markdown;
       }),
       "symbol"},
      {"markdown", with([](IndexNode& n) { n.kind = DocTreeCorpusKind::Markdown; }), "markdown_section"},
      {"documentation", with([](IndexNode& n) { n.kind = DocTreeCorpusKind::Documentation; }), "markdown_section"},
      {"code", with([](IndexNode& n) { n.kind = DocTreeCorpusKind::Code; }), "structural"},
      {"no kind", with([](IndexNode&) {}), "structural"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkHealthReport r = compute_chunk_health(doc({c.node}));
    // One chunk must give exactly one role group, and the name is read from index 0.
    ASSERT_EQ(r.roles.size(), 1u);
    EXPECT_EQ(r.roles[0].name, c.role);
  }
}

TEST(ChunkHealth, ResidualAndFallbackCounts) {
  IndexNode residual = node("residual source text");
  // This role is counted twice, as residual and as parser fallback, while "pattern_fallback"
  // counts only as the latter. That is why the four chunks below give 1 residual and 2 fallback
  // chunks.
  residual.metadata["chunk_role"] = "residual_source";
  IndexNode fallback = node("fallback text here");
  fallback.metadata["chunk_role"] = "pattern_fallback";
  const ChunkHealthReport r = compute_chunk_health(doc({residual, fallback, node("plain text here"), node("more")}));
  EXPECT_EQ(r.totals.residual_chunks, 1u);
  EXPECT_EQ(r.totals.parser_fallback_chunks, 2u);
  // Exact comparison is fine here, since 1 / 4 and 2 / 4 have exact binary forms.
  EXPECT_EQ(r.totals.residual_chunk_ratio, 0.25);
  EXPECT_EQ(r.totals.parser_fallback_rate, 0.5);
  // round(15 * 0.25) = 4, round(10 * 0.5) = 5.
  EXPECT_EQ(r.score, 91);
  EXPECT_TRUE(r.passed);

  // Residual chunks that dominate fail the check whatever the score.
  const ChunkHealthReport dominated = compute_chunk_health(doc({residual, node("plain text"), residual}));
  EXPECT_EQ(metrics_of(dominated),
            (std::vector<std::string>{"medium duplicate_text_ratio", "high residual_chunk_ratio"}));
  EXPECT_EQ(dominated.findings[1].observed, "0.667");
  EXPECT_EQ(dominated.findings[1].threshold, "0.400");
  // A finding about the whole document has no chunk to point to, so its role is "all", its path is
  // empty and its lines are absent.
  EXPECT_EQ(dominated.findings[1].chunk_role, "all");
  EXPECT_EQ(dominated.findings[1].file_path, "");
  EXPECT_FALSE(dominated.findings[1].line_start.has_value());
  EXPECT_FALSE(dominated.passed);
}

// Overlap is measured within a file, from the line spans of its chunks, as shared lines over the
// sum of the span lengths.
TEST(ChunkHealth, SpansAndOverlap) {
  // (1, 10) and (5, 12): overlap 6 of 18 covered lines.
  const ChunkHealthReport r = compute_chunk_health(doc({
      with_lines(node("first chunk", "src/a.rs"), 1, 10),
      with_lines(node("second chunk", "src/a.rs"), 5, 12),
      with_lines(node("alone", "src/b.rs"), 1, 100),
  }));
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_DOUBLE_EQ(r.files[0].overlap_ratio, 6.0 / 18.0);
  EXPECT_EQ(r.files[1].overlap_ratio, 0.0);
  // The 100 lines of src/b.rs, a file with a single span, do not thin out the total: it stays 6 /
  // 18 and does not become 6 / 118.
  EXPECT_DOUBLE_EQ(r.totals.overlap_ratio, 6.0 / 18.0);
  EXPECT_EQ(metrics_of(r), (std::vector<std::string>{"medium overlap_ratio"}));
  EXPECT_EQ(r.findings[0].observed, "0.333");
  EXPECT_EQ(r.findings[0].threshold, "0.300");
  EXPECT_EQ(r.score, 93);  // round(20 / 3) = 7

  // An inner node never gives a span; an end before the start is raised to it; a span needs both ends.
  IndexNode parent = with_lines(node("parent text", "src/a.rs"), 1, 50);
  // The end 3 is raised to the start, giving the one-line span (20, 20).
  parent.nodes.push_back(with_lines(node("child text", "src/a.rs"), 20, 3));
  parent.nodes.push_back(with_lines(node("child two", "src/a.rs"), 20, 25));
  parent.nodes.push_back(with_lines(node("no start", "src/a.rs"), std::nullopt, 30));
  const ChunkHealthReport nested = compute_chunk_health(doc({parent}));
  // Spans (20, 20) and (20, 25): the running maximum 20 reaches the second start, overlap 1 of 7.
  EXPECT_DOUBLE_EQ(nested.totals.overlap_ratio, 1.0 / 7.0);
}

TEST(ChunkHealth, ChunksWithoutPath) {
  const ChunkHealthReport r = compute_chunk_health(doc({node(std::string(81, 'q')), node("text", "docs/a.md")}));
  // Only chunks with a path count towards the number of files, although the file list has an entry
  // for the others too, as the next lines show.
  EXPECT_EQ(r.totals.files, 1u);
  ASSERT_EQ(r.files.size(), 2u);
  // The lists are sorted by name, and "(" comes before letters, so "(unknown)" and "(none)" stand
  // first. Among the languages the plain word "unknown" sorts after "markdown".
  EXPECT_EQ(r.files[0].path, "(unknown)");
  EXPECT_EQ(r.files[1].path, "docs/a.md");
  std::vector<std::string> exts, langs;
  for (const auto& g : r.extensions) exts.push_back(g.name);
  for (const auto& g : r.languages) langs.push_back(g.name);
  EXPECT_EQ(exts, (std::vector<std::string>{"(none)", "md"}));
  EXPECT_EQ(langs, (std::vector<std::string>{"markdown", "unknown"}));
  ASSERT_EQ(r.findings.size(), 1u);
  // The placeholder belongs to the file list; a finding leaves the path of such a chunk empty.
  EXPECT_EQ(r.findings[0].file_path, "");

  // The language metadata wins over the extension unless it is empty.
  IndexNode tagged = node("code", "docs/a.md");
  // The metadata value is one language name and is not split at the comma, so the group is called
  // "rust,toml".
  tagged.metadata["doc_code_languages"] = "rust,toml";
  IndexNode blank = node("code", "src/x.py");
  // An empty value is passed over, and the extension py decides.
  blank.metadata["doc_code_languages"] = "";
  const ChunkHealthReport l = compute_chunk_health(doc({tagged, blank}));
  ASSERT_EQ(l.languages.size(), 2u);
  EXPECT_EQ(l.languages[0].name, "python");
  EXPECT_EQ(l.languages[1].name, "rust,toml");
}

TEST(ChunkHealth, SizesAndPercentiles) {
  // Lines: feeds, plus one when the text does not end in one.
  const ChunkHealthReport r = compute_chunk_health(doc({node("a\nb"), node("a\nb\n"), node("\n\n")}));
  EXPECT_EQ(r.totals.min_lines, 2u);
  EXPECT_EQ(r.totals.max_lines, 2u);
  // Line feeds are characters too: "\n\n" has 2 and "a\nb\n" has 4.
  EXPECT_EQ(r.totals.min_chars, 2u);
  EXPECT_EQ(r.totals.max_chars, 4u);

  // Lengths 5 and 30. The median index is round(0.5) = 1, so the larger is taken and no average is
  // formed.
  std::vector<IndexNode> two = {node("ab cd"), node(varied(30))};
  const ChunkHealthReport pair = compute_chunk_health(doc(two));
  EXPECT_EQ(pair.totals.median_chars, 30u);  // the larger of two

  std::vector<IndexNode> ten;
  // Lengths 10, 20 and so on up to 100, so a percentile tells directly which index was chosen.
  for (int i = 1; i <= 10; ++i) ten.push_back(node(varied(static_cast<std::size_t>(10 * i))));
  const ChunkHealthReport tens = compute_chunk_health(doc(ten));
  // Index round(0.95 * 9) = round(8.55) = 9, the last of the ten.
  EXPECT_EQ(tens.totals.p95_chars, 100u);
  EXPECT_EQ(tens.totals.median_chars, 60u);  // index round(4.5) = 5
  ASSERT_EQ(tens.roles.size(), 1u);
  // All ten chunks share one role, so the group must show the same figures as the totals.
  EXPECT_EQ(tens.roles[0].p95_chars, 100u);
  EXPECT_EQ(tens.roles[0].min_chars, 10u);
}

// Penalties are capped: however large the counts, the score stays between 0 and 100.
TEST(ChunkHealth, ScoreClampsWithoutOverflow) {
  ChunkHealthTotals t;
  t.oversized_chunks = 1'000'000;
  EXPECT_EQ(score_for(t), 0);
  // Multiplying such a count by its penalty in 64 bits would wrap and could leave a small
  // deduction, so a score of 0 here shows that the arithmetic does not.
  t.oversized_chunks = UINT64_MAX;
  t.empty_chunks = UINT64_MAX;
  t.low_signal_chunks = UINT64_MAX;
  t.duplicate_text_ratio = t.overlap_ratio = t.residual_chunk_ratio = t.parser_fallback_rate = 1.0;
  EXPECT_EQ(score_for(t), 0);
  EXPECT_EQ(score_for(ChunkHealthTotals{}), 100);
  ChunkHealthTotals halves;
  halves.duplicate_text_ratio = 0.025;  // 20 * 0.025 = 0.5 rounds away from zero
  // The half counts as a full point. Rounding to even would make it 0 and leave 100.
  EXPECT_EQ(score_for(halves), 99);
}

// A document far larger than the pieces it is measured in: every count, list and finding is still
// that of one pass in chunk order, and texts repeated far apart are still found the same.
TEST(ChunkHealth, LargeDocumentsAreTakenInChunkOrder) {
  // The sizes are a power of two, one more than it, one more than its double, and a much larger
  // odd count, so a last piece holding a single chunk is covered.
  for (const std::size_t count : {std::size_t{8192}, std::size_t{8193}, std::size_t{16385}, std::size_t{50001}}) {
    SCOPED_TRACE(count);
    std::vector<IndexNode> nodes;
    std::vector<uint64_t> oversized_at;  // the line of each oversized chunk, in chunk order
    // A set of raw texts is enough to foretell the duplicates, because these texts have no
    // capitals or whitespace and normalising leaves them as they are.
    std::set<std::string> distinct;
    uint64_t in_a = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Every 97th chunk is oversized; the others hold one of 1000 texts, each met again 1000 chunks on.
      const bool oversized = i % 97 == 5;
      // Oversized texts are 6001 to 6003 characters long, the others 20 to 1019. Within each kind
      // texts differ only in length, so equal lengths mean duplicates. The other unit keeps the
      // two kinds apart.
      std::string text = oversized ? varied(6001 + i % 3, "wxyz") : varied(20 + i % 1000);
      // The first third of the chunks goes to src/a.rs, so the change of file falls at a different
      // place for each size.
      const std::string path = i < count / 3 ? "src/a.rs" : "src/b.rs";
      in_a += path == "src/a.rs";
      // Has to come before the text is moved into the node on the next line.
      distinct.insert(text);
      // The line number is the position plus one, which lets a finding be traced to its chunk.
      // One-line spans at different lines also keep the overlap at zero.
      nodes.push_back(with_lines(node(std::move(text), path), i + 1, i + 1));
      if (oversized) oversized_at.push_back(i + 1);
    }
    const ChunkHealthReport r = compute_chunk_health(doc(std::move(nodes)));
    EXPECT_EQ(r.totals.chunks, count);
    EXPECT_EQ(r.totals.oversized_chunks, oversized_at.size());
    // Each chunk beyond the first with its text is a duplicate, so the number of duplicates is the
    // chunk count less the number of distinct texts.
    EXPECT_DOUBLE_EQ(r.totals.duplicate_text_ratio,
                     static_cast<double>(count - distinct.size()) / static_cast<double>(count));
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].path, "src/a.rs");
    EXPECT_EQ(r.files[0].chunks, in_a);
    EXPECT_EQ(r.files[1].chunks, count - in_a);
    // The chunk at index 5 is the first oversized one, since 5 % 97 == 5, and has 6001 + 5 % 3 =
    // 6003 characters. It lies in src/a.rs if the first third reaches past index 5.
    EXPECT_EQ(r.files[0].max_chars, count / 3 > 5 ? 6003u : 0u);
    std::vector<uint64_t> found;
    for (const ChunkHealthFinding& f : r.findings)
      if (f.metric == "oversized_chunk") found.push_back(f.line_start.value_or(0));
    // Comparing the lists in order shows that no oversized chunk is lost, reported twice or moved
    // when there are many of them.
    EXPECT_EQ(found, oversized_at);
  }
}

// A document with every kind of chunk, as the command prints it.
DocTreeDocument mixed_document() {
  IndexNode intro = with_lines(node("Intro text about search", "docs/guide.md"), 1, 10);
  intro.kind = DocTreeCorpusKind::Markdown;
  IndexNode details = with_lines(node("Details about ranking\nand more\n", "docs/guide.md"), 5, 12);
  details.kind = DocTreeCorpusKind::Markdown;
  intro.nodes.push_back(details);
  IndexNode code = with_lines(node("fn main() {}\n", "src/main.rs"), 1, 3);
  code.kind = DocTreeCorpusKind::Code;
  // The entity id makes this chunk a "symbol" although its kind is Code.
  code.metadata["entity_id"] = "main";
  // No text, path or lines, but a child: this becomes the empty chunk, listed under "(unknown)"
  // and "(none)", and the source of the one finding.
  IndexNode group = node(std::nullopt);
  group.title = "(root)";
  // Equal to the intro text once normalised, so 1 of 5 chunks is a duplicate. The two lie in
  // different files, and the ratio of each file stays 0 while the total is 0.2.
  group.nodes.push_back(with_lines(node("intro TEXT about search", "docs/other.md"), 2, 2));
  return doc({intro, code, group});
}

// The score is exactly the threshold and still passes. The empty chunk takes 4 points and another
// 2 as low-signal, and the duplicate ratio takes round(20 * 0.2) = 4, which leaves 90.
TEST(ChunkHealth, GoldenJsonAndText) {
  const ChunkHealthReport r = compute_chunk_health(mixed_document());
  const std::string json = write_chunk_health_report_json(r);
  // There are two ways to the JSON, the direct writer and the value tree printed with indentation.
  // They must agree to the byte, so a key added to one has to be added to the other.
  EXPECT_EQ(json::to_pretty(chunk_health_report_to_json_value(r)), json);
  EXPECT_EQ(json, R"json({
  "schema_version": 1,
  "score": 90,
  "threshold": 90,
  "passed": true,
  "totals": {
    "chunks": 5,
    "files": 3,
    "empty_chunks": 1,
    "oversized_chunks": 0,
    "low_signal_chunks": 1,
    "residual_chunks": 0,
    "parser_fallback_chunks": 0,
    "duplicate_text_ratio": 0.2,
    "overlap_ratio": 0.0,
    "residual_chunk_ratio": 0.0,
    "parser_fallback_rate": 0.0,
    "min_chars": 0,
    "median_chars": 23,
    "p95_chars": 31,
    "max_chars": 31,
    "min_lines": 0,
    "median_lines": 1,
    "p95_lines": 2,
    "max_lines": 2
  },
  "roles": [
    {
      "name": "markdown_section",
      "chunks": 2,
      "empty_chunks": 0,
      "oversized_chunks": 0,
      "low_signal_chunks": 0,
      "min_chars": 23,
      "median_chars": 31,
      "p95_chars": 31,
      "max_chars": 31,
      "min_lines": 1,
      "median_lines": 2,
      "p95_lines": 2,
      "max_lines": 2
    },
    {
      "name": "structural",
      "chunks": 2,
      "empty_chunks": 1,
      "oversized_chunks": 0,
      "low_signal_chunks": 1,
      "min_chars": 0,
      "median_chars": 23,
      "p95_chars": 23,
      "max_chars": 23,
      "min_lines": 0,
      "median_lines": 1,
      "p95_lines": 1,
      "max_lines": 1
    },
    {
      "name": "symbol",
      "chunks": 1,
      "empty_chunks": 0,
      "oversized_chunks": 0,
      "low_signal_chunks": 0,
      "min_chars": 13,
      "median_chars": 13,
      "p95_chars": 13,
      "max_chars": 13,
      "min_lines": 1,
      "median_lines": 1,
      "p95_lines": 1,
      "max_lines": 1
    }
  ],
  "extensions": [
    {
      "name": "(none)",
      "chunks": 1,
      "empty_chunks": 1,
      "oversized_chunks": 0,
      "low_signal_chunks": 1,
      "min_chars": 0,
      "median_chars": 0,
      "p95_chars": 0,
      "max_chars": 0,
      "min_lines": 0,
      "median_lines": 0,
      "p95_lines": 0,
      "max_lines": 0
    },
    {
      "name": "md",
      "chunks": 3,
      "empty_chunks": 0,
      "oversized_chunks": 0,
      "low_signal_chunks": 0,
      "min_chars": 23,
      "median_chars": 23,
      "p95_chars": 31,
      "max_chars": 31,
      "min_lines": 1,
      "median_lines": 1,
      "p95_lines": 2,
      "max_lines": 2
    },
    {
      "name": "rs",
      "chunks": 1,
      "empty_chunks": 0,
      "oversized_chunks": 0,
      "low_signal_chunks": 0,
      "min_chars": 13,
      "median_chars": 13,
      "p95_chars": 13,
      "max_chars": 13,
      "min_lines": 1,
      "median_lines": 1,
      "p95_lines": 1,
      "max_lines": 1
    }
  ],
  "languages": [
    {
      "name": "markdown",
      "chunks": 3,
      "empty_chunks": 0,
      "oversized_chunks": 0,
      "low_signal_chunks": 0,
      "min_chars": 23,
      "median_chars": 23,
      "p95_chars": 31,
      "max_chars": 31,
      "min_lines": 1,
      "median_lines": 1,
      "p95_lines": 2,
      "max_lines": 2
    },
    {
      "name": "rust",
      "chunks": 1,
      "empty_chunks": 0,
      "oversized_chunks": 0,
      "low_signal_chunks": 0,
      "min_chars": 13,
      "median_chars": 13,
      "p95_chars": 13,
      "max_chars": 13,
      "min_lines": 1,
      "median_lines": 1,
      "p95_lines": 1,
      "max_lines": 1
    },
    {
      "name": "unknown",
      "chunks": 1,
      "empty_chunks": 1,
      "oversized_chunks": 0,
      "low_signal_chunks": 1,
      "min_chars": 0,
      "median_chars": 0,
      "p95_chars": 0,
      "max_chars": 0,
      "min_lines": 0,
      "median_lines": 0,
      "p95_lines": 0,
      "max_lines": 0
    }
  ],
  "files": [
    {
      "path": "(unknown)",
      "chunks": 1,
      "residual_chunks": 0,
      "duplicate_text_ratio": 0.0,
      "overlap_ratio": 0.0,
      "max_chars": 0,
      "max_lines": 0
    },
    {
      "path": "docs/guide.md",
      "chunks": 2,
      "residual_chunks": 0,
      "duplicate_text_ratio": 0.0,
      "overlap_ratio": 0.0,
      "max_chars": 31,
      "max_lines": 2
    },
    {
      "path": "docs/other.md",
      "chunks": 1,
      "residual_chunks": 0,
      "duplicate_text_ratio": 0.0,
      "overlap_ratio": 0.0,
      "max_chars": 23,
      "max_lines": 1
    },
    {
      "path": "src/main.rs",
      "chunks": 1,
      "residual_chunks": 0,
      "duplicate_text_ratio": 0.0,
      "overlap_ratio": 0.0,
      "max_chars": 13,
      "max_lines": 1
    }
  ],
  "findings": [
    {
      "severity": "medium",
      "file_path": "",
      "line_start": null,
      "line_end": null,
      "chunk_role": "structural",
      "metric": "empty_chunk",
      "observed": "0",
      "threshold": "6000",
      "remediation": "tighten parser spans, reduce residual coverage, or add a source-specific extractor"
    }
  ]
})json");
  // The text form gives ratios with three decimals, where the JSON has the shortest number, and
  // lists the totals and findings but not the groups or files.
  EXPECT_EQ(render_chunk_health_text(r),
            "Chunk Health\n"
            "============\n"
            "score: 90 / 100 (threshold 90)\n"
            "chunks: 5 across 3 files\n"
            "chars: min=0 median=23 p95=31 max=31\n"
            "duplicate_text_ratio: 0.200\n"
            "overlap_ratio: 0.000\n"
            "residual_chunk_ratio: 0.000\n"
            "parser_fallback_rate: 0.000\n"
            "findings:\n"
            "- [medium] empty_chunk  observed=0 threshold=6000 tighten parser spans, reduce residual coverage, or "
            "add a source-specific extractor\n");
  // The written report reads back whole.
  EXPECT_EQ(deserialize_chunk_health_report_from_json_value(chunk_health_report_to_json_value(r)).value(), r);
}

TEST(ChunkHealth, TextWithoutFindings) {
  // A single short chunk has no fault, so the findings heading is followed by "none" on the same
  // line instead of a list.
  const std::string text = render_chunk_health_text(compute_chunk_health(doc({node("plain words here")})));
  // Only the end is compared, since the lines before it are pinned by the golden test; the whole
  // text is printed if this fails.
  EXPECT_TRUE(text.ends_with("parser_fallback_rate: 0.000\nfindings: none\n")) << text;
}

}  // namespace
}  // namespace vellix::chunk_health
