/*
 * Parses query text into clauses and prints a query back as text. parse reads one clause per
 * round: an optional sign, an optional field prefix, then a word or a quoted phrase, which
 * add_groups turns into one term group for the named field or for each default field. Boosts are
 * copied into the groups during parsing, so set_boost affects later parse calls only.
 */
#include "fulltext/query.hpp"

#include <cmath>
#include <cstdio>

#include "base/text.hpp"
#include "fulltext/tokenizer.hpp"

namespace vellix::fulltext {

namespace {

Error parse_error(std::string message) { return make_error(Error::Kind::QueryParse, std::move(message)); }

bool is_ident_start(char c) { return text::is_ascii_alpha(c) || c == '_'; }
bool is_ident_char(char c) { return text::is_ascii_alphanumeric(c) || c == '_'; }

// The length of the White_Space character at i, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return text::is_ascii_whitespace(static_cast<char>(c)) || c == 0x0B ? 1 : 0;
  const text::Decoded d = text::decode_utf8(s, i);
  // Invalid UTF-8 counts as no space, so such bytes stay part of the word around them.
  return d.valid && text::is_whitespace(d.cp) ? d.len : 0;
}

std::string format_boost(float b) {
  char buf[32];
  // %g keeps six significant digits: 2.5 prints as 2.5, but 1.234567 prints as 1.23457.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(b));
  return buf;
}

}  // namespace

std::string Query::to_string(const Schema& schema) const {
  if (match_all_) return "*";
  std::string out;
  auto group_text = [&](const TermGroup& g) {
    std::string s = schema.entry(g.field).name + ":";
    if (g.terms.size() == 1) {
      s += g.terms[0];
    } else {
      // Only the terms are printed, one space apart; gaps in the phrase's offsets do not show.
      s += '"';
      for (std::size_t i = 0; i < g.terms.size(); ++i) {
        if (i) s += ' ';
        s += g.terms[i];
      }
      s += '"';
    }
    if (g.boost != 1.0f) s += "^" + format_boost(g.boost);
    return s;
  };
  for (const Clause& c : clauses_) {
    if (!out.empty()) out += ' ';
    if (c.occur == Occur::Must) out += '+';
    if (c.occur == Occur::MustNot) out += '-';
    if (c.groups.size() == 1) {
      out += group_text(c.groups[0]);
    } else {
      out += '(';
      for (std::size_t i = 0; i < c.groups.size(); ++i) {
        if (i) out += ' ';
        out += group_text(c.groups[i]);
      }
      out += ')';
    }
  }
  return out;
}

QueryParser::QueryParser(const Schema& schema, std::vector<Field> default_fields)
    : schema_(schema), defaults_(std::move(default_fields)), boosts_(schema.size(), 1.0f) {}

void QueryParser::set_boost(Field f, float boost) {
  // An infinite or NaN boost falls back to 1, and a field outside the schema is ignored; zero and
  // negative boosts are kept.
  if (f.id < boosts_.size()) boosts_[f.id] = std::isfinite(boost) ? boost : 1.0f;
}

Status<Error> QueryParser::add_groups(Clause& clause, Field field, std::string_view text) const {
  const FieldEntry& e = schema_.entry(field);
  if (!e.indexed()) return ok_unit();  // a default field that is not indexed contributes nothing
  std::vector<Token> tokens = tokens_for(e.indexing, text);
  if (tokens.empty()) return ok_unit();
  TermGroup g;
  g.field = field;
  g.boost = boosts_[field.id];
  // Offsets count from the first kept token, so tokens at positions 2 and 4 give 0 and 2, and the
  // search looks for the second term two positions after the first.
  const std::uint32_t first = tokens.front().position;
  for (Token& t : tokens) {
    g.terms.push_back(std::move(t.text));
    g.offsets.push_back(t.position - first);
  }
  clause.groups.push_back(std::move(g));
  return ok_unit();
}

Result<Query, Error> QueryParser::parse(std::string_view s) const {
  std::vector<Clause> clauses;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (const std::size_t sp = space_at(s, i)) {
      i += sp;
      continue;
    }
    Clause clause;
    // Occurrence modifier: only before a letter, digit or quote.
    if ((s[i] == '+' || s[i] == '-') && i + 1 < n) {
      const char next = s[i + 1];
      // Otherwise the sign stays in the word: `-_x` is read whole, with no exclusion.
      bool modifies = next == '"' || text::is_ascii_alphanumeric(next);
      if (!modifies && static_cast<unsigned char>(next) >= 0x80) {
        const text::Decoded d = text::decode_utf8(s, i + 1);
        modifies = d.valid && text::is_alphanumeric(d.cp);
      }
      if (modifies) {
        clause.occur = s[i] == '+' ? Occur::Must : Occur::MustNot;
        ++i;
      }
    }
    // Field prefix.
    std::optional<Field> field;
    if (i < n && is_ident_start(s[i])) {
      std::size_t j = i + 1;
      while (j < n && is_ident_char(s[j])) ++j;
      if (j < n && s[j] == ':') {
        const std::string name(s.substr(i, j - i));
        auto f = schema_.field(name);
        if (!f) return Err(parse_error("unknown field `" + name + "`"));
        if (!schema_.entry(*f).indexed()) return Err(parse_error("field `" + name + "` is not indexed"));
        field = *f;
        i = j + 1;
        if (i >= n || space_at(s, i)) return Err(parse_error("expected a term after `" + name + ":`"));
      }
    }
    // Word or phrase.
    std::string_view body;
    // A quote opens a phrase only at the start of the body; in `a"b c"` the first word is `a"b`.
    // There is no escape for a quote inside a phrase.
    if (i < n && s[i] == '"') {
      const std::size_t close = s.find('"', i + 1);
      if (close == std::string_view::npos) return Err(parse_error("unterminated phrase"));
      body = s.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const std::size_t start = i;
      while (i < n && !space_at(s, i)) ++i;
      // Not empty, as the checks above leave i on a character that is not a space; each round
      // therefore moves forward.
      body = s.substr(start, i - start);
    }
    if (field) {
      if (auto st = add_groups(clause, *field, body); !st) return Err(std::move(st).error());
    } else {
      // The groups share one clause, which matches when at least one of the fields does.
      for (Field f : defaults_) {
        if (auto st = add_groups(clause, f, body); !st) return Err(std::move(st).error());
      }
    }
    // Text that yields no tokens adds no clause, so even a `+` word of that kind requires nothing.
    if (!clause.groups.empty()) clauses.push_back(std::move(clause));
  }
  return Query::of(std::move(clauses));
}

}  // namespace vellix::fulltext
