// fulltext::query: the query model and the query parser.
//
// A query is a list of clauses, each Should (OR), Must (`+`) or MustNot (`-`); a clause is a
// list of term groups, one per field it searches; a group is one term or a phrase (terms with
// their positions relative to the first). A document matches when it matches every Must clause,
// no MustNot clause, and at least one Should or Must clause; a query with no Should or Must
// clause matches nothing. Its score is the sum, in clause order and then group order, of each
// matching group's BM25 score times the group's boost.
//
// Syntax, white-space separated clauses:
//   clause := [`+` | `-`] [field `:`] (word | `"` phrase `"`)
//   - a field prefix is an ASCII identifier ([A-Za-z_][A-Za-z0-9_]*, case-sensitive) directly
//     before `:`, so `::foo` is a word;
//   - `+` / `-` modify only before a letter, digit or `"`: `--no-stale-warning` is a word;
//   - AND, OR, NOT, parentheses, `^`, `~`, `*` and ranges are plain text.
// A word or phrase is cut by the tokenizer of each field it searches: on a "default" field no
// token gives nothing, one a term, more a phrase (`foo-bar`); on a "raw" field it is one term.
// An unprefixed clause searches the default fields in their order. Each field's boost (1.0
// unless set) applies to every group on that field.
// Parse errors: "unknown field `{f}`", "field `{f}` is not indexed", "expected a term after
// `{f}:`", "unterminated phrase".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fulltext/error.hpp"
#include "fulltext/schema.hpp"

namespace vellix::fulltext {

enum class Occur : std::uint8_t { Should, Must, MustNot };

struct TermGroup {
  Field field;
  float boost = 1.0f;
  std::vector<std::string> terms;      // one: a term; more: a phrase
  std::vector<std::uint32_t> offsets;  // position of each term relative to the first
};

struct Clause {
  Occur occur = Occur::Should;
  std::vector<TermGroup> groups;
};

class Query {
 public:
  static Query all() {
    Query q;
    q.match_all_ = true;
    return q;
  }
  static Query of(std::vector<Clause> clauses) {
    Query q;
    q.clauses_ = std::move(clauses);
    return q;
  }
  bool match_all() const { return match_all_; }
  const std::vector<Clause>& clauses() const { return clauses_; }
  // A readable form: `+(name:foo body:foo^0.7) -kind:Test name:"a b"`; "*" for match-all.
  std::string to_string(const Schema& schema) const;

 private:
  bool match_all_ = false;
  std::vector<Clause> clauses_;
};

class QueryParser {
 public:
  QueryParser(const Schema& schema, std::vector<Field> default_fields);
  void set_boost(Field f, float boost);
  Result<Query, Error> parse(std::string_view text) const;

 private:
  Status<Error> add_groups(Clause& clause, Field field, std::string_view text) const;
  const Schema& schema_;
  std::vector<Field> defaults_;
  std::vector<float> boosts_;
};

}  // namespace vellix::fulltext
