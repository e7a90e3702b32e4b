// Redaction rules over value trees, and the rule-set fingerprint.
#include "vellix_core/store/redaction.hpp"

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"

namespace {

namespace redaction = vellix::redaction;
using redaction::RedactionRule;
using vellix::json::Value;

// A function that returns a value cannot use ASSERT_TRUE, which returns without one, hence
// EXPECT_TRUE. Callers must pass valid JSON.
Value parse(std::string_view text) {
  auto r = vellix::json::parse(text);
  EXPECT_TRUE(r.ok());
  return r.value();
}

// A literal pins the result, so a change to the hash or to the prefix is caught here even if other
// tests compute both sides anew.
TEST(Redaction, FingerprintOfNoRulesIsThePrefixAlone) {
  EXPECT_EQ(redaction::policy_fingerprint({}), "5f84d5884c08bc31");
}

// Order has to count because a later rule works on the output of an earlier one. The pattern "("
// does not compile, yet adding that rule must still change the fingerprint.
TEST(Redaction, FingerprintDependsOnOrderAndCoversInvalidRules) {
  RedactionRule a{"a", "secret", "[REDACTED]"};
  RedactionRule b{"b", "token", "X"};
  RedactionRule bad{"bad", "(", "X"};
  EXPECT_NE(redaction::policy_fingerprint({a, b}), redaction::policy_fingerprint({b, a}));
  EXPECT_NE(redaction::policy_fingerprint({a, b}), redaction::policy_fingerprint({a, b, bad}));
  EXPECT_EQ(redaction::policy_fingerprint({a}).size(), 16u);
}

TEST(Redaction, FingerprintHashesTheFramedStreamWhateverTheWriteSizes) {
  // Field-by-field writes must hash exactly like the concatenated byte stream.
  std::string stream = std::string("vellix.redaction.policy\xff") + "n\xff" + "ab\xff" + "X\xff";
  // Each field ends in the byte 0xFF, which never occurs in valid UTF-8, so the fields "n" and
  // "ab" cannot hash like "na" and "b". The literals of the stream stay split after \xff, since a
  // hex escape takes in all hex digits that follow and "\xffab" would be read as one escape.
  EXPECT_EQ(redaction::policy_fingerprint({{"n", "ab", "X"}}), vellix::hash::hex16(vellix::hash::siphash13(stream)));
}

TEST(Redaction, RewritesStringsWithCounts) {
  struct Case {
    const char* name;
    std::vector<RedactionRule> rules;
    const char* input;
    const char* expected;
    // Replacements summed over all rules and strings, not the number of strings changed.
    size_t count;
  };
  // In the two-rule case "secret" becomes "TOKEN" (1) and then "gone" (2), so the count is 2. In
  // the replacement "user=$1$$", $1 is the captured "bob" and $$ a literal dollar sign, which
  // gives "user=bob$". In the computed ids case the hex rule matches several strings, but just
  // "text" is rewritten, so the count is 1.
  const Case cases[] = {
      {"banana", {{"a", "a", "[REDACTED]"}}, R"("banana")", R"("b[REDACTED]n[REDACTED]n[REDACTED]")", 3},
      {"no rules", {}, R"({"k": "secret"})", R"({"k": "secret"})", 0},
      {"keys stay, values change", {{"k", "key", "X"}}, R"({"key": "key"})", R"({"key": "X"})", 1},
      {"second rule sees the first one's output",
       {{"one", "secret", "TOKEN"}, {"two", "TOKEN", "gone"}},
       R"(["secret"])",
       R"(["gone"])",
       2},
      {"capture group and dollar escape", {{"g", "user=(\\w+)", "user=$1$$"}}, R"("user=bob")", R"("user=bob$")", 1},
      {"named group", {{"g", "(?P<who>\\w+)@host", "${who}@redacted"}}, R"("me@host")", R"("me@redacted")", 1},
      {"numbers and booleans untouched", {{"d", "[0-9]+", "N"}}, R"([123, true, "123"])", R"([123, true, "N"])", 1},
      {"invalid rule disables only itself", {{"bad", "(", "X"}, {"ok", "b", "B"}}, R"("abc")", R"("aBc")", 1},
      {"computed ids are exempt in their records",
       {{"hex", "[0-9a-f]{16,}", "[REDACTED]"}},
       R"({"vellix_version": "1", "snapshot_id": "20250101T000000Z-0123456789abcdef", "text": "0123456789abcdef",
           "artifacts": {"graph": {"path": "graph.vx", "sha256": "0123456789abcdef0123"}},
           "slices": [{"path": "a.rs", "fingerprint": "0123456789abcdef"}],
           "structure": [{"title": "T", "node_id": "node-0123456789abcdef"}]})",
       R"({"vellix_version": "1", "snapshot_id": "20250101T000000Z-0123456789abcdef", "text": "[REDACTED]",
           "artifacts": {"graph": {"path": "graph.vx", "sha256": "0123456789abcdef0123"}},
           "slices": [{"path": "a.rs", "fingerprint": "0123456789abcdef"}],
           "structure": [{"title": "T", "node_id": "node-0123456789abcdef"}]})",
       1},
      // An exempt name covers a string of the system's own records, never what stands below it
      // or the same name elsewhere (a map keyed by user data, a record that does not write it).
      {"a subtree under an exempt name is redacted",
       {{"s", "secret", "X"}},
       R"({"path": "p", "fingerprint": {"note": "secret", "deep": ["secret"]}})",
       R"({"path": "p", "fingerprint": {"note": "X", "deep": ["X"]}})",
       2},
      {"a map keyed by user data",
       {{"s", "secret", "X"}},
       R"({"files": {"sha256": "secret", "node_id": "secret"}})",
       R"({"files": {"sha256": "X", "node_id": "X"}})",
       2},
      {"an exempt name outside its records",
       {{"s", "secret", "X"}},
       R"([{"snapshot_id": "secret"}, {"title": "t", "fingerprint": "secret"}, {"target": "t", "target_node_id": "secret"}])",
       R"([{"snapshot_id": "X"}, {"title": "t", "fingerprint": "X"}, {"target": "t", "target_node_id": "secret"}])",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = parse(c.input);
    // The call rewrites v in place, so it must come before the comparison below.
    EXPECT_EQ(redaction::apply_redaction(c.rules, v), c.count);
    // Parsing the expected text and printing both sides compactly takes the spacing and line
    // breaks of the table out of the comparison.
    EXPECT_EQ(vellix::json::to_compact(v), vellix::json::to_compact(parse(c.expected)));
  }
}

TEST(Redaction, RefusedRulesAreReportedForTheCallerToWarn) {
  // A pattern that does not compile leaves the compile call as a whole intact: it ends up in
  // failures(), while the rule "fine" is not listed there.
  auto compiled = redaction::CompiledRules::compile({{"broken", "(unclosed", "X"}, {"fine", "x", "y"}});
  ASSERT_EQ(compiled.failures().size(), 1u);
  EXPECT_EQ(compiled.failures()[0].name, "broken");
  // Calling rfind with position 0 tries the start of the string alone, so a result of 0 means
  // "begins with". The reason after the colon is left open.
  EXPECT_EQ(
      redaction::failure_warning(compiled.failures()[0]).rfind("Warning: redaction rule `broken` is disabled: ", 0),
      0u);
}

}  // namespace
