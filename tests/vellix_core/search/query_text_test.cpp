/*
 * Checks the text handling around a search: reading intent words, expanding queries, splitting
 * identifiers into terms, applying filters and taking filter and stop words out of a query. Most
 * tests walk a table of inputs and wanted results and print the input or case name on a failure.
 * The identifier tests build on one another: fixed examples, then texts that straddle 64-byte
 * steps, then a comparison with plain_identifier_terms, a slow splitter that serves as the
 * reference. IdentifierScan is held against identifier_terms in turn, and needs begin before the
 * texts of a record are scanned and its terms and runs are read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vellix_core/search/search.hpp"

namespace vellix::search {
namespace {

// Engine and argument errors show their text unchanged, while a system error is wrapped in a fixed
// prefix and quotes. The engine error also keeps its kind, so callers can branch on it without
// parsing the message.
TEST(SearchError, DisplaysEachKind) {
  fulltext::Error engine{fulltext::Error::Kind::FieldNotFound, "field `x` does not exist"};
  EXPECT_EQ(SearchError::engine_error(engine).message(), "field `x` does not exist");
  EXPECT_EQ(SearchError::engine_error(engine).engine.kind, fulltext::Error::Kind::FieldNotFound);
  EXPECT_EQ(SearchError::system("failed to create build dir: denied").message(),
            "System error.'failed to create build dir: denied'");
  EXPECT_EQ(SearchError::invalid_argument("query parse error: bad").message(), "query parse error: bad");
}

// Several words may name one intent, such as "api" and "http" for Endpoint. Nothing is trimmed or
// lower-cased first: "Docs" and "general " are unknown words and give nullopt rather than falling
// back to General.
TEST(SearchIntentWords, ExactWordsOnly) {
  const std::vector<std::pair<std::string, std::optional<SearchIntent>>> cases = {
      {"general", SearchIntent::General},
      {"any", SearchIntent::General},
      {"implementation", SearchIntent::Implementation},
      {"impl", SearchIntent::Implementation},
      {"code", SearchIntent::Implementation},
      {"tests", SearchIntent::Tests},
      {"test", SearchIntent::Tests},
      {"docs", SearchIntent::Docs},
      {"doc", SearchIntent::Docs},
      {"design", SearchIntent::Docs},
      {"feature", SearchIntent::Feature},
      {"features", SearchIntent::Feature},
      {"endpoint", SearchIntent::Endpoint},
      {"api", SearchIntent::Endpoint},
      {"http", SearchIntent::Endpoint},
      {"config", SearchIntent::Config},
      {"configuration", SearchIntent::Config},
      {"cli", SearchIntent::Config},
      {"env", SearchIntent::Config},
      {"General", std::nullopt},
      {"Docs", std::nullopt},
      {"TESTS", std::nullopt},
      {"general ", std::nullopt},
      {" tests", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(parse_search_intent(word), want) << word;
}

// The result is the trimmed query, then a phrase for each topic whose trigger occurs in it, then
// the phrase of the intent. General adds no phrase, so an empty query stays empty, while a blank
// query with the Tests intent becomes the tests phrase alone.
TEST(ExpandQuery, TopicPhrasesThenIntentPhrase) {
  const std::string endpoint = "endpoint handler route router http api request response";
  const std::string mcp = "model context protocol tool schema json rpc";
  const std::string tests = "test tests smoke fixture expected cargo nextest";
  struct Case {
    std::string query;
    SearchIntent intent;
    std::string want;
  };
  // Triggers match inside words: "rapid" contains "api" and so brings in the endpoint phrase. A
  // phrase is dropped only when it repeats its direct neighbour: "endpoint users" gets the phrase
  // once, but in "endpoint mcp" the mcp phrase stands between and the endpoint phrase appears
  // twice. Topic order is fixed, so the impact phrase precedes the io_uring one although the query
  // names io uring first. Trimming covers Unicode spaces such as U+00A0 and U+3000.
  const std::vector<Case> cases = {
      {"Blast Radius of Parser", SearchIntent::General,
       "Blast Radius of Parser blast radius affected impact affected tests release notes"},
      {"rapid load", SearchIntent::General, "rapid load " + endpoint},
      {"endpoint users", SearchIntent::Endpoint, "endpoint users " + endpoint},
      {"endpoint mcp", SearchIntent::Endpoint, "endpoint mcp " + endpoint + " " + mcp + " " + endpoint},
      {"   ", SearchIntent::Tests, tests},
      {"", SearchIntent::General, ""},
      {"  \u00a0FR-12\u3000", SearchIntent::Implementation,
       "FR-12 feature phase implementation checklist registry tagged"},
      {"io uring IMPACT", SearchIntent::Config,
       "io uring IMPACT blast radius affected impact affected tests release notes io_uring uring linux async io "
       "backend config configuration env cli command flag option setting"},
      // A query equal to the phrase after it is dropped as a repetition of it.
      {tests, SearchIntent::Tests, tests},
      // Full lower-casing: "İMPACT" lower-cases to "i̇mpact", so the trigger does not occur.
      {"\u0130MPACT", SearchIntent::General, "\u0130MPACT"},
      {"Docs", SearchIntent::Docs, "Docs documentation docs guide readme design markdown spec adr"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_query(c.query, c.intent), c.want) << c.query;
}

// Terms come out lower-cased, without repeats and in byte order, whatever the order of the texts;
// '_' sorts before the lower-case letters, which puts a_b before ab.
TEST(IdentifierTerms, SplitsIdentifiersIntoWords) {
  struct Case {
    std::vector<std::string_view> texts;
    std::string want;
  };
  // "HTTPServer" splits before the S, because a lower-case letter follows it, giving http and
  // server beside the whole token. In "a_b" the one-byte parts are no terms of their own, yet the
  // token and the joined "ab" are. The bytes of "ü" are not identifier bytes, so "ü_x" leaves
  // "_x", trimmed to "x". "x9Y" gives x9 and x9y but no y.
  const std::vector<Case> cases = {
      {{"SearchIndex"}, "index search searchindex"},
      {{"HTTPServer"}, "http httpserver server"},
      {{"parse_http2_body"}, "body http2 parse parse_http2_body parsehttp2body"},
      {{"x"}, "x"},
      {{"a_b"}, "a_b ab"},
      {{"ü_x"}, "x"},
      {{"--"}, ""},
      {{"getHTTPResponseCode"}, "code get gethttpresponsecode http response"},
      {{"fooBar", "bar"}, "bar foo foobar"},
      {{"bar", "fooBar"}, "bar foo foobar"},
      {{}, ""},
      {{"__init__ -x- a--b"}, "a--b ab init x"},
      {{"graph::query::foo(x: u8)"}, "foo graph query u8 x"},
      {{"v2Api x9Y"}, "api v2 v2api x9 x9y"},
      // The same term from a token, a part and a joined token is kept once.
      {{"FooBar foo_bar FOOBAR", "BAR"}, "bar foo foo_bar foobar"},
      // Terms that share their first eight bytes, and one that is a prefix of the others.
      {{"abcdefghij abcdefgh abcdefghiZ abcdefghi"}, "abcdefgh abcdefghi abcdefghij abcdefghiz"},
      {{"caf\xc3\xa9"
        "Bar \xff\xfe"
        "ok"},
       "bar caf ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identifier_terms(c.texts), c.want) << (c.texts.empty() ? "" : c.texts[0]);
    // The views a caller walks itself are the same terms in the same order.
    EXPECT_EQ(join_texts(identifier_term_views(c.texts), " "), c.want) << (c.texts.empty() ? "" : c.texts[0]);
  }
}

TEST(IdentifierTerms, TokensAtAnyOffsetOfALongText) {
  // Identifiers that start, end or run across the 64-byte steps in which a text's bytes are
  // classed, beside bytes next to the identifier ranges and bytes from 0x80 on.
  std::string alternating;
  // Makes 128 bytes in which the class changes at each byte, filling two 64-byte steps.
  for (int i = 0; i < 64; ++i) alternating += "a-";
  // The trailing separator is trimmed from the token, leaving 127 bytes. Its 64 parts are single
  // letters and so no terms, but joined they form a run of 64 a's.
  std::string alternating_token = alternating.substr(0, alternating.size() - 1);
  struct Case {
    std::string text;
    std::string want;
  };
  // "abcd" after 62 spaces covers bytes 62 to 65 and so crosses the first step. An X after 63 or
  // 64 dots is the last byte of one step or the first of the next. The punctuation in the sixth
  // case sits directly beside the digit and letter ranges, such as '@' before 'A' and '{' after
  // 'z'. In the seventh, Z is byte 127 and "-x-" begins exactly at byte 192.
  const std::vector<Case> cases = {
      {std::string(62, ' ') + "abcd", "abcd"},
      {std::string(63, '.') + "X", "x"},
      {std::string(64, '.') + "X", "x"},
      {"X" + std::string(63, '.'), "x"},
      {std::string(70, 'a'), std::string(70, 'a')},
      {std::string(64, '@') + "[`{/:9" + std::string(59, ' ') + "q\x80r\xffs", "9 q r s"},
      {std::string(127, ' ') + "Zed_" + std::string(61, '.') + "-x-", "x zed"},
      {alternating, alternating_token + " " + std::string(64, 'a')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identifier_terms(c.text), c.want) << c.text.size() << " bytes: " << c.text;
  }
}

// The terms worked out a byte at a time: runs of identifier bytes, each trimmed of its
// separators, lower-cased, split at separators and case changes, its parts of two bytes or more
// and, for two parts or more, the parts joined.
std::string plain_identifier_terms(const std::vector<std::string>& texts) {
  // Plain range comparisons don't depend on the locale, and bytes from 0x80 on fail them whether
  // char is signed or not.
  auto ident = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  };
  auto sep = [](char c) { return c == '_' || c == '-'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto lowered = [](std::string t) {
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
  };
  // The set removes repeats and sorts by bytes in one go, which gives the order identifier_terms
  // promises.
  std::set<std::string> terms;
  for (const std::string& text : texts) {
    // The loop header doesn't advance i: the body either steps over one byte or jumps to the end
    // of the run.
    for (std::size_t i = 0; i < text.size();) {
      if (!ident(text[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < text.size() && ident(text[end])) ++end;
      // i moves past the whole run before the token is trimmed, so the early continue for an empty
      // token can't loop forever.
      std::string token = text.substr(i, end - i);
      i = end;
      while (!token.empty() && sep(token.front())) token.erase(0, 1);
      while (!token.empty() && sep(token.back())) token.pop_back();
      // A run of separators alone, such as "--", yields no term.
      if (token.empty()) continue;
      // The whole token counts even at one byte ("x"); the two-byte minimum below applies to parts
      // only.
      terms.insert(lowered(token));
      std::vector<std::string> parts;
      std::string part;
      for (std::size_t k = 0; k < token.size(); ++k) {
        const char c = token[k];
        if (sep(c)) {
          if (!part.empty()) parts.push_back(part);
          part.clear();
          continue;
        }
        // A non-empty part means at least one byte of the token came before, so token[k - 1]
        // exists. It also keeps a capital at the start of a part from producing an empty part.
        if (!part.empty() && upper(c)) {
          const char before = token[k - 1];
          const bool after_lower = k + 1 < token.size() && lower(token[k + 1]);
          // Three places split before a capital: after a lower-case letter (foo|Bar), after a
          // digit (v2|Api), and at the last capital of a run when a lower-case letter follows
          // (HTTP|Server). "FOOBAR" meets none of them and stays whole.
          if (lower(before) || digit(before) || (upper(before) && after_lower)) {
            parts.push_back(part);
            part.clear();
          }
        }
        part += c;
      }
      if (!part.empty()) parts.push_back(part);
      std::string joined;
      for (const std::string& p : parts) {
        // A one-byte part is left out as a term but still goes into the joined form, as the Y of
        // "x9Y" does in x9y.
        if (p.size() >= 2) terms.insert(lowered(p));
        joined += lowered(p);
      }
      // With a single part the joined text is the token itself, which is already in the set.
      if (parts.size() >= 2) terms.insert(joined);
    }
  }
  std::string out;
  for (const std::string& t : terms) out += (out.empty() ? "" : " ") + t;
  return out;
}

TEST(IdentifierTerms, SameAsSplittingAByteAtATime) {
  // Tokens that are their own only term take a shorter way than the others; the two must agree
  // wherever a token sits in the 64-byte steps its bytes are classed in, and whichever way a term
  // first came in (as a token, as a part, from an earlier text).
  const std::vector<std::string> tokens = {
      "abcdefgh",
      "abcdefghXyz",
      "abc_defghijk",
      "x9",
      "9x",
      "a-b-c",
      "ABC",
      "abcDEFghi",
      "__init__",
      "v2Api",
      "caf\xc3\xa9"
      "Bar",
      "\xff"
      "ok\x80"
      "Ok",
      "q",
      std::string(90, 'z'),
      std::string(70, 'z') + "Q",
      "-" + std::string(66, 'm') + "-",
  };
  std::vector<std::vector<std::string>> cases;
  for (const std::string& token : tokens) {
    // Start offsets from 50 to 70 place a token before, across and after byte 64; the 90-byte one
    // then touches three steps. The trailing word makes sure a token's end is not also the end of
    // the text.
    for (std::size_t at = 50; at <= 70; ++at) cases.push_back({std::string(at, ' ') + token + " tail"});
  }
  // A term seen first as a token, then as a part of another token, and the other way round, within
  // one text and across texts.
  cases.push_back({"bar fooBar barBaz baz_bar", "BAR bar"});
  // Here foo is first seen as a part in one text and then as a token in the next, while foobar is
  // first a whole token and later a repeat in two spellings.
  cases.push_back({"fooBar", "foo", "bar foobar FOOBAR"});
  cases.push_back({"http2 HTTP2Server http2server", "server http2_server"});
  // Empty texts before and after a real one must neither add a term nor end the walk.
  cases.push_back({"", "x", ""});
  std::string mixed;
  // Every fifth word is followed by a three-byte UTF-8 dash instead of a space. Those bytes end a
  // token too, and they mix non-ASCII bytes into many steps of the text.
  for (int i = 0; i < 300; ++i)
    mixed += (i % 3 == 0   ? "Alpha"
              : i % 3 == 1 ? "alpha"
                           : "alpha_beta") +
             std::to_string(i % 7) + (i % 5 == 0 ? "\xe2\x80\x94" : " ");
  // The second text repeats the first from byte 100 on, so nearly all it brings has been seen
  // before.
  cases.push_back({mixed, mixed.substr(100)});
  // Enough distinct terms that they are sorted by counting bytes rather than by comparing: many
  // share their first eight bytes and differ only later, one is those eight bytes alone, others
  // are shorter.
  std::string many;
  // 37 and 1000 share no factor, so i * 37 % 1000 gives 700 different numbers in a scattered
  // order. The q suffix cycles through lengths 0 to 4, and so includes the bare eight bytes.
  for (int i = 0; i < 700; ++i)
    many += "sharedPrefix" + std::to_string(i * 37 % 1000) + " x" + std::to_string(i) + " abcdefgh" +
            std::string(static_cast<std::size_t>(i % 5), 'q') + " ";
  cases.push_back({many});
  // The two slices overlap by 1000 bytes and are cut at fixed offsets, without regard to where
  // identifiers begin or end.
  cases.push_back({many.substr(0, 4000), many.substr(3000)});
  for (const std::vector<std::string>& texts : cases) {
    // The views point into texts, which outlives the call.
    std::vector<std::string_view> views(texts.begin(), texts.end());
    EXPECT_EQ(identifier_terms(views), plain_identifier_terms(texts)) << texts[0];
  }
}

// A scan gathers terms over all texts of a record and, on request, remembers the runs of a single
// text. A text whose runs are not kept must still contribute its terms.
TEST(IdentifierScan, KeepsTheRunsOfAsciiTextsAndGivesTheSameTerms) {
  IdentifierScan scan;
  // Two records on one scan: the second must not see the first one's runs or terms.
  for (int round = 0; round < 2; ++round) {
    const std::vector<std::string> texts =
        round == 0 ? std::vector<std::string>{"fooBar x foo_bar-- fooBar", "caf\xc3\xa9 fooBar", "a.b::c x", "fooBar"}
                   : std::vector<std::string>{"zz", "", "\xff zz", "zz -_ x86_64 zz"};
    std::vector<std::string_view> views(texts.begin(), texts.end());
    scan.begin(64);
    std::vector<std::optional<std::size_t>> kept;
    // The second argument asks for the runs to be kept; it is false only for the last text of the
    // first record. The result is the handle that runs_of takes, or nullopt when nothing was kept.
    for (std::size_t i = 0; i < texts.size(); ++i) kept.push_back(scan.scan(texts[i], i != 3 || round == 1));
    EXPECT_EQ(join_texts(scan.terms(), " "), identifier_terms(views)) << round;
    // The kept runs spell the identifier runs of the text in order; equal runs share a number.
    const auto runs = scan.runs();
    // Runs are stored raw, before trimming and splitting: "foo_bar--" keeps its dashes, and "-_"
    // is a run although it yields no term. The empty text of the second record is kept with zero
    // runs, which differs from not being kept.
    const std::vector<std::vector<std::string>> want =
        round == 0 ? std::vector<std::vector<std::string>>{{"fooBar", "x", "foo_bar--", "fooBar"},
                                                           {},
                                                           {"a", "b", "c", "x"},
                                                           {}}
                   : std::vector<std::vector<std::string>>{{"zz"}, {}, {}, {"zz", "-_", "x86_64", "zz"}};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // A text with a byte from 0x80 on is not kept, nor one scanned without asking.
      const bool keeps = (round == 0 && (i == 0 || i == 2)) || (round == 1 && i != 2);
      ASSERT_EQ(kept[i].has_value(), keeps) << round << " " << i;
      if (!keeps) continue;
      std::vector<std::string> got;
      // runs_of yields numbers, and runs() is the table that turns them back into text.
      for (const std::uint32_t n : scan.runs_of(*kept[i])) got.emplace_back(runs[n]);
      EXPECT_EQ(got, want[i]) << round << " " << i;
    }
    if (round == 0) {
      // "fooBar" stands first and fourth in this text, so both places must carry the same number.
      const auto first = scan.runs_of(*kept[0]);
      EXPECT_EQ(first[0], first[3]);
    }
  }
}

// The 440,000 bytes hold only two distinct tokens, which come to seven terms in all.
TEST(IdentifierTerms, ManyRepeatsKeepOneCopyEach) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "alphaBeta gamma_delta ";
  EXPECT_EQ(identifier_terms(text), "alpha alphabeta beta delta gamma gamma_delta gammadelta");
}

// What counts is whether a filter is present, not what it holds, and raw_query is no filter. This
// differs from the matching functions tested below, where a blank filter lets everything through.
TEST(SearchOptions, APresentFilterCountsEvenWhenBlank) {
  SearchOptions o;
  EXPECT_FALSE(o.any_filter_set());
  o.raw_query = "q";
  EXPECT_FALSE(o.any_filter_set());
  o.kind = "   ";
  EXPECT_TRUE(o.any_filter_set());
  SearchOptions l;
  l.link_kind = "";
  EXPECT_TRUE(l.any_filter_set());
}

// The four filter functions share one signature, so a single table can run them through a function
// pointer.
TEST(SearchFilters, EachTestAsTabled) {
  using Test = bool (*)(std::string_view, const std::optional<std::string>&);
  struct Case {
    const char* name;
    Test test;
    std::string stored;
    std::optional<std::string> filter;
    bool want;
  };
  // A missing or blank filter passes any stored value. Filters are trimmed and compared without
  // regard to case, but the exact filter leaves the stored text untrimmed, so "summary " fails.
  // The list filter compares whole items split at commas, semicolons and white space, including
  // U+00A0. For flags an empty stored value counts as false: "no", "0" and "off" accept it and
  // "yes" does not. Any other flag word, like "maybe", is compared with the stored text itself.
  const std::vector<Case> cases = {
      {"absent", substring_filter_matches, "x", std::nullopt, true},
      {"blank", substring_filter_matches, "x", "   ", true},
      {"kind function", substring_filter_matches, "Function", "function", true},
      {"kind test function", substring_filter_matches, "TestFunction", "function", true},
      {"kind other", substring_filter_matches, "Module", "function", false},
      {"path case", substring_filter_matches, "app/src/server.py", "SRC/", true},
      {"path trimmed", substring_filter_matches, "app/src/server.py", "\tsrc/ ", true},
      {"exact trimmed filter", exact_filter_matches, "Summary", " summary ", true},
      {"exact stored untrimmed", exact_filter_matches, "summary ", " summary ", false},
      {"exact other", exact_filter_matches, "summaries", "summary", false},
      {"exact blank", exact_filter_matches, "anything", "", true},
      {"list comma semicolon", list_filter_matches, "contains, references;describes", "references", true},
      {"list case", list_filter_matches, "rust Python", "python", true},
      {"list first", list_filter_matches, "contains, references;describes", "CONTAINS", true},
      {"list last", list_filter_matches, "contains, references;describes", "describes", true},
      {"list no substring", list_filter_matches, "references", "refer", false},
      {"list unicode space", list_filter_matches, "a\u00a0b", "b", true},
      {"list empty stored", list_filter_matches, "", "a", false},
      {"list separators only", list_filter_matches, ",,;", "a", false},
      {"flag no empty", flag_filter_matches, "", "no", true},
      {"flag no false", flag_filter_matches, "False", "no", true},
      {"flag no true", flag_filter_matches, "true", "no", false},
      {"flag YES true", flag_filter_matches, "TRUE", "YES", true},
      {"flag yes empty", flag_filter_matches, "", "yes", false},
      {"flag 1", flag_filter_matches, "true", "1", true},
      {"flag on", flag_filter_matches, "true", " on ", true},
      {"flag 0", flag_filter_matches, "", "0", true},
      {"flag off", flag_filter_matches, "false", "off", true},
      {"flag maybe", flag_filter_matches, "MAYBE", "maybe", true},
      {"flag maybe other", flag_filter_matches, "true", "maybe", false},
      {"flag blank", flag_filter_matches, "true", " ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.test(c.stored, c.filter), c.want) << c.name;
}

TEST(QueryFilterWords, TakenOutOfTheQueryAndApplied) {
  struct Case {
    std::string query;
    std::string text;
    std::vector<std::string> paths, kinds;
  };
  // Only lower-case "path:" and "kind:" are taken out; "Path:" and "name:" stay as ordinary words.
  // A prefix with no value vanishes from the text without becoming a filter. The words left over
  // are joined by single spaces, whatever the spacing was.
  const std::vector<Case> cases = {
      {"RouteTable path:src/", "RouteTable", {"src/"}, {}},
      {"RouteTable kind:function", "RouteTable", {}, {"function"}},
      {"  kind:struct   a  path:x path:y ", "a", {"x", "y"}, {"struct"}},
      {"a path: b kind:", "a b", {}, {}},  // empty values filter nothing
      {"Path:src/ name:x", "Path:src/ name:x", {}, {}},
      {"", "", {}, {}},
  };
  for (const Case& c : cases) {
    const QueryFilterWords w = take_query_filter_words(c.query);
    EXPECT_EQ(w.text, c.text) << c.query;
    EXPECT_EQ(w.paths, c.paths) << c.query;
    EXPECT_EQ(w.kinds, c.kinds) << c.query;
  }
  // Filter words match as substrings without regard to case: "func" passes TestFunction and "SRC/"
  // passes app/src/lib.rs. A query without filter words passes even an empty kind and path.
  const QueryFilterWords both = take_query_filter_words("x kind:func path:SRC/ path:lib");
  EXPECT_TRUE(both.pass("TestFunction", "app/src/lib.rs"));
  EXPECT_FALSE(both.pass("TestFunction", "app/src/main.rs"));  // every path word must pass
  EXPECT_FALSE(both.pass("Struct", "app/src/lib.rs"));
  EXPECT_TRUE(take_query_filter_words("x").pass("", ""));
}

// Dropping stop words keeps the case of what remains, while pairs and inflections are lower-cased.
TEST(QueryWords, StopWordsPairsAndInflections) {
  struct Case {
    std::string query;
    std::string without_stop_words, pairs, inflections;
  };
  // "parsed" gives pars and, with an e put back, parse. "boxes" loses es or s and gives box and
  // boxe, while the double s of "class" is left alone. is_global forms no pair with either
  // neighbour, so boxesclass is the only pair in that row.
  const std::vector<Case> cases = {
      {"How is the Config parsed", "Config parsed", "configparsed", "pars parse"},
      {"the of", "the of", "theof", ""},  // only function words: kept
      {"line writer module", "line writer module", "linewriter writermodule", ""},
      {"spawning threads", "spawning threads", "spawningthreads", "spawn spawne thread"},
      {"boxes class is_global x2 a", "boxes class is_global x2", "boxesclass", "box boxe"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drop_query_stop_words(c.query), c.without_stop_words) << c.query;
    // Pairs are formed after the stop words are gone, so only words that remain can become
    // neighbours. The inflections below are taken from the full query instead.
    EXPECT_EQ(joined_word_pairs(drop_query_stop_words(c.query)), c.pairs) << c.query;
    EXPECT_EQ(word_inflections(c.query), c.inflections) << c.query;
  }
}

}  // namespace
}  // namespace vellix::search
