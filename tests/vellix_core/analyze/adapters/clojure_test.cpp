/*
 * Checks the Clojure scanner from the bottom up: tokens first, then the helpers that read a name
 * or a require target from tokens, then whole sources. The scanner works on a flat token list with
 * line numbers, so brackets and line counts decide where a symbol ends. The full scans compare
 * sorted imports and short symbol lines of the form "line parent.name Kind".
 */
#include "vellix_core/analyze/adapters/clojure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellix_core/analyze/adapters/symbol_brief.hpp"

namespace vellix::analyze::adapters {
namespace {

using testing::briefs;
using Strings = std::vector<std::string>;

Strings token_texts(std::string_view text) {
  Strings out;
  for (const auto& t : tokenize(text)) out.emplace_back(t.text);
  return out;
}

// A comma separates like white space, `^:private` stays one token, and a backslash is a token of
// its own, so the bracket after it is still a bracket.
TEST(ClojureTokenize, Rules) {
  EXPECT_EQ(token_texts("#{1 2} '[a] ^:private \\( x,y"),
            (Strings{"#", "{", "1", "2", "}", "'", "[", "a", "]", "^:private", "\\", "(", "x", "y"}));
  EXPECT_EQ(token_texts("(a \"str (defn fake\n \\\" more\" ; (def x 1)\nb)"), (Strings{"(", "a", "b", ")"}));
  auto tokens = tokenize("a\n\"x\ny\"\n;c\nb \"open");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].text, "b");
  EXPECT_EQ(tokens[1].line, 5u);
}

TEST(ClojureNames, ReadDefNameAndRequireTarget) {
  auto tokens = tokenize("(def) (defn run [] 1)");
  // Index 2 is the ")" of "(def)". The search skips it and the next "(" and stops at `defn`, since
  // it looks for the first usable name from the given index on.
  auto name = read_def_name(tokens, 2);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->second, "defn");
  auto quoted = tokenize(":k ^:meta ( 'x");
  auto q = read_def_name(quoted, 0);
  ASSERT_TRUE(q.has_value());
  // The quote belongs to the token `'x`, which makes its index 3; it is removed from the returned
  // name.
  EXPECT_EQ(q->first, 3u);
  EXPECT_EQ(q->second, "x");
  EXPECT_FALSE(read_def_name(tokenize("1 :a"), 0).has_value());

  struct Row {
    std::string token;
    std::optional<std::string_view> expected;
  } rows[] = {{"'app.io", "app.io"},     {":as", std::nullopt}, {"[", std::nullopt},  {"quote", std::nullopt},
              {"require", std::nullopt}, {"_x", "_x"},          {"1x", std::nullopt}, {"''", std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(normalize_require_target(row.token), row.expected) << row.token;
}

TEST(ClojureScan, NamespaceRequiresAndImports) {
  auto scan = scan_clojure(
      "(ns app.core\n  (:require [clojure.string :as str]\n            [app.util :refer [tool]]\n            app.db)\n"
      "  (:import (java.util Date)))\n(defn- ^:private tool-fn [x] x)\n");
  // The order is by byte, so "Date" comes before the lowercase names. The package and the class of
  // an import form are separate entries, while the alias `str` and the referred `tool` are not
  // imports.
  EXPECT_EQ(scan.imports, (Strings{"Date", "app.db", "app.util", "clojure.string", "java.util"}));
  EXPECT_EQ(briefs(scan.symbols), (Strings{"1 app.core Module", "6 app.core.tool-fn Function"}));
  EXPECT_EQ(scan.symbols[0].description, "Clojure namespace");
  EXPECT_EQ(scan.symbols[1].description, "Clojure private function");
  EXPECT_EQ(scan.symbols[1].end_line, 6u);
  EXPECT_EQ(scan.symbols[1].signature, "(defn- ^:private tool-fn [x] x)");

  EXPECT_EQ(scan_clojure("(require '[clojure.set :as set])").imports, Strings{"clojure.set"});
  EXPECT_EQ(scan_clojure("(require 'app.io)").imports, Strings{"app.io"});
  EXPECT_EQ(scan_clojure("(:require [a.b :exclude [c]] x.y :as z)").imports, (Strings{"a.b", "x.y"}));
}

TEST(ClojureScan, ImportScanStopsAfter159Tokens) {
  std::string source = "(require";
  // Each ":k" is one token that is not a target. After `require`, 158 of them make "seen.ns" token
  // 159, the last one looked at; one more pushes "unseen.ns" to 160.
  for (int i = 0; i < 158; ++i) source += " :k";
  EXPECT_EQ(scan_clojure(source + " seen.ns").imports, Strings{"seen.ns"});
  EXPECT_EQ(scan_clojure(source + " :k unseen.ns").imports, Strings{});
}

TEST(ClojureScan, DefinitionForms) {
  auto scan = scan_clojure(
      "(defrecord Point [x y])\n\n(defn run\n  [x]\n  (inc x)\n)\n(deftest adds (is (= 2 (+ 1 1))))\n"
      "(defn paren [] \\()\n  x)\n(defn open [x]\n");
  EXPECT_EQ(briefs(scan.symbols), (Strings{"1 Point Struct", "3 run Function", "7 adds TestFunction",
                                           "8 paren Function", "10 open Function"}));
  EXPECT_EQ(scan.symbols[0].description, "Clojure record");
  EXPECT_EQ(scan.symbols[1].end_line, 6u);
  EXPECT_EQ(scan.symbols[3].end_line, 9u);   // "\(" opens one more bracket
  EXPECT_EQ(scan.symbols[4].end_line, 10u);  // never closed: the name's line
  // Without an `ns` form there is no module to act as parent.
  EXPECT_FALSE(scan.symbols[0].parent.has_value());
}

TEST(ClojureScan, TooFewTokens) {
  EXPECT_TRUE(scan_clojure("").symbols.empty());
  EXPECT_TRUE(scan_clojure("(def").symbols.empty());
  EXPECT_TRUE(scan_clojure("(ns").symbols.empty());
}

}  // namespace
}  // namespace vellix::analyze::adapters
