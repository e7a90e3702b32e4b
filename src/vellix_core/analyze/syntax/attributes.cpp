// analyze::syntax — attribute, doc comment and macro argument readers (one file of the layer; see attributes.hpp).
// Attribute, doc comment and macro argument readers.
#include "vellix_core/analyze/syntax/attributes.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace vellix::analyze::syntax {

namespace {

// Turns attributes, doc comments, visibility modifiers and function signatures into the plain
// values that entities store. The readers of list attributes work on a flat token stream:
// index-based predicates test one position, read_meta_path consumes one path, and
// read_nested_paths walks the comma list and hands each path's last segment to a callback. The
// other readers go through the fields and children of the syntax tree. Nothing is kept between
// calls, and a misfit ends a read early with an empty or partial answer.
bool is_punct(const TokenStream& t, size_t i, char c) {
  return i < t.size() && t[i].kind == Token::Kind::Punct && t[i].text.size() == 1 && t[i].text[0] == c;
}

// Needs the first ':' to be marked joint, so two colons that merely follow each other do not
// count. is_punct checks the bounds, so `i` may lie at or past the end.
bool is_path_sep(const TokenStream& t, size_t i) {
  return is_punct(t, i, ':') && t[i].joint && is_punct(t, i + 1, ':');
}

bool is_ident(const TokenStream& t, size_t i) { return i < t.size() && t[i].kind == Token::Kind::Ident; }

// Reads `::`? ident (`::` ident)* from `i`; returns the last segment, or nullopt when no path starts.
std::optional<std::string_view> read_meta_path(const TokenStream& t, size_t& i) {
  // Works on a copy, so the caller's index moves only when a path was read.
  size_t j = i;
  if (is_path_sep(t, j)) j += 2;
  if (!is_ident(t, j)) return std::nullopt;
  std::string_view last = t[j].text;
  ++j;
  // The identifier after the separator is checked before anything is consumed, so a trailing `::`
  // stays unread. For the tokens `a : : b ,` j goes from 1 to 4 and `last` becomes `b`.
  while (is_path_sep(t, j) && is_ident(t, j + 2)) {
    last = t[j + 2].text;
    j += 3;
  }
  i = j;
  return last;
}

// The comma-separated path list of a list attribute; `f` gets each path's last segment and returns
// false to stop early. Whatever was handed over before a misfit counts.
template <typename F>
void read_nested_paths(const Attribute& attr, F&& f) {
  Node args = attribute_arguments(attr);
  if (!args) return;
  TokenStream t = token_tree_contents(args);
  size_t i = 0;
  while (i < t.size()) {
    std::optional<std::string_view> last = read_meta_path(t, i);
    if (!last || !f(*last)) return;
    // Only a comma continues the list: for `a, b(c), d` the callback sees `a` and `b` but not `d`.
    if (i >= t.size() || !is_punct(t, i, ',')) return;
    ++i;
  }
}

}  // namespace

// Drops `leading_colon`, so `::tokio::test` and `tokio::test` join to the same text.
std::string AttributePath::joined() const {
  std::string out;
  for (std::string_view s : segments) {
    if (!out.empty()) out += "::";
    out += s;
  }
  return out;
}

// An attribute without a meta item, or whose first child is no path, gives a path with no
// segments. is_ident refuses that for every name, so callers need no check of their own.
AttributePath attribute_path(const Attribute& attr) {
  AttributePath p;
  if (attr.doc_comment) {
    p.segments.push_back("doc");
    return p;
  }
  if (!attr.meta) return p;
  Node first = attr.meta.first_named_child();
  if (std::optional<Path> path = path_of(first)) {
    p.leading_colon = path->leading_colon;
    for (const PathSegment& s : path->segments) p.segments.push_back(s.ident);
  }
  return p;
}

Node attribute_arguments(const Attribute& attr) {
  if (attr.doc_comment || !attr.meta) return Node();
  return attr.meta.field("arguments");
}

std::optional<std::string> name_value_string(const Attribute& attr, std::string_view name) {
  if (!attribute_path(attr).is_ident(name)) return std::nullopt;
  if (attr.doc_comment) return attr.doc;
  // `meta` is set here: without it attribute_path gives no segments, and the name test above has
  // already returned.
  Node value = attr.meta.field("value");
  if (!value || !is_str_literal(value)) return std::nullopt;
  return decode_string_literal(value.text());
}

// Compares last segments, so `derive(Archive)` and `derive(rkyv::Archive)` both name `Archive`.
bool derive_list_names(const Attribute& attr, std::string_view name) {
  bool found = false;
  read_nested_paths(attr, [&](std::string_view last) {
    if (last == name) found = true;
    return true;
  });
  return found;
}

// The callback stops after one path, so in `proc_macro_derive(Name, attributes(x))` the reader
// never gets to the nested list.
std::optional<std::string> first_nested_meta_name(const Attribute& attr) {
  std::optional<std::string> first;
  read_nested_paths(attr, [&](std::string_view last) {
    first = std::string(last);
    return false;
  });
  return first;
}

std::optional<std::string> single_string_argument(const TokenStream& tokens) {
  if (tokens.size() != 1 || tokens[0].kind != Token::Kind::Literal) return std::nullopt;
  const std::string& lit = tokens[0].text;
  // The first character sorts out the literal kinds: a quote or `r` passes, while `b"x"`, `'x'`
  // and `1` do not.
  if (lit.empty() || (lit[0] != '"' && lit[0] != 'r')) return std::nullopt;
  return decode_string_literal(lit);
}

std::optional<std::string> single_string_argument(const Attribute& attr) {
  Node args = attribute_arguments(attr);
  if (!args) return std::nullopt;
  return single_string_argument(token_tree_contents(args));
}

Visibility visibility_of(const Node& vis) {
  if (!vis) return Visibility::Private;
  const Kinds& k = kinds();
  bool restricted = false;
  Node path;
  for_each_child(vis, [&](const Node& c) {
    if (!c.named() && c.text() == "(") restricted = true;
    // The last named child wins. It is `crate` itself for `pub(crate)` and `pub(in crate)`, but a
    // longer path of another kind for `pub(in crate::a)`.
    if (c.named() && !is_comment(c)) path = c;
  });
  if (!restricted) return vis.text().substr(0, 3) == "pub" ? Visibility::Public : Visibility::Private;
  // `pub(crate)` and `pub(in crate)`; `pub(in crate::a)`, `pub(self)`, `pub(super)` are private.
  if (path.is(k.crate)) return Visibility::PublicCrate;
  return Visibility::Private;
}

std::vector<StmtField> stmt_field_annotations(const std::vector<Element>& fields) {
  static constexpr std::string_view kMarker = "@ast-unused(";
  std::vector<StmtField> out;
  for (const Element& f : fields) {
    // An exact match, so `pub(crate)` fields are left out.
    if (!f.visibility || f.visibility.text() != "pub") continue;
    Node name = f.node.field("name");
    if (!name) continue;
    StmtField entry{std::string(name.text()), std::nullopt};
    for (const Attribute& a : f.attrs) {
      std::optional<std::string> doc = name_value_string(a, "doc");
      if (!doc) continue;
      size_t open = doc->find(kMarker);
      if (open == std::string::npos) continue;
      size_t start = open + kMarker.size();
      // The first ')' ends the reason: `@ast-unused(a (b) c)` gives `a (b`. A marker that is never
      // closed is passed over and the next attribute is tried.
      size_t close = doc->find(')', start);
      if (close == std::string::npos) continue;
      entry.allow_unused_reason = std::string(text::trim(std::string_view(*doc).substr(start, close - start)));
      break;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::pair<std::string, std::vector<std::string>> doc_and_spec_ids(const std::vector<Attribute>& attrs) {
  std::pair<std::string, std::vector<std::string>> out;
  auto add_id = [&](std::string_view id) {
    if (id.empty()) return;
    // A linear search keeps the ids in order of first occurrence while dropping repeats.
    if (std::find(out.second.begin(), out.second.end(), id) == out.second.end()) {
      out.second.emplace_back(id);
    }
  };
  for (const Attribute& a : attrs) {
    AttributePath path = attribute_path(a);
    bool spec_attr = path.is_ident("spec") ||
                     (path.segments.size() == 2 && path.segments[0] == "qdb_meta_macros" && path.segments[1] == "spec");
    if (spec_attr) {
      if (std::optional<std::string> id = single_string_argument(a)) add_id(*id);
      // A spec attribute is finished here even when it gave no id.
      continue;
    }
    std::optional<std::string> doc = name_value_string(a, "doc");
    if (!doc) continue;
    std::string_view t = text::trim(*doc);
    // The doc lines `spec: A1`, `Does x.`, `spec:A1` and `More.` give the description `Does x.`
    // and the single id `A1`.
    if (t.substr(0, 5) == "spec:") {
      add_id(text::trim(t.substr(5)));
    } else if (out.first.empty() && !t.empty()) {
      out.first = std::string(t);
    }
  }
  return out;
}

bool has_test_attribute(const std::vector<Attribute>& attrs) {
  for (const Attribute& a : attrs) {
    if (a.doc_comment) continue;
    AttributePath path = attribute_path(a);
    // is_ident refuses a leading `::` but joined drops it, so `::tokio::test` counts and `::test`
    // does not.
    if (path.is_ident("test") || path.joined() == "tokio::test") return true;
  }
  return false;
}

std::string signature_text(const Node& function) {
  const Kinds& k = kinds();
  std::vector<Node> parts;
  // Collection starts at the modifiers, or at `fn` when there are none, which leaves the
  // visibility out. `done` makes the callback ignore everything from the body or `;` onwards.
  bool started = false, done = false;
  for_each_child(function, [&](const Node& c) {
    if (done) return;
    if (c.is(k.block) || (!c.named() && c.text() == ";")) {
      done = true;
      return;
    }
    if (c.is(k.function_modifiers)) {
      // `default` belongs to the impl member, not to its signature.
      for_each_child(c, [&](const Node& m) {
        if (m.named() || m.text() != "default") parts.push_back(m);
      });
      started = true;
      return;
    }
    if (!c.named() && c.text() == "fn") started = true;
    if (started && !is_comment(c)) parts.push_back(c);
  });
  std::string raw;
  for (const Node& p : parts) {
    if (!raw.empty()) raw += ' ';
    raw += token_text(p);
  }
  // Fold every white-space run (literals may hold line breaks) into one space.
  std::string out;
  for (std::string_view w : text::split_whitespace(raw)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::optional<std::string> path_if_segment_in(std::string_view text, std::string_view module_path) {
  std::vector<std::string_view> segs;
  size_t start = 0;
  while (true) {
    size_t pos = module_path.find("::", start);
    if (pos == std::string_view::npos) {
      segs.push_back(module_path.substr(start));
      break;
    }
    segs.push_back(module_path.substr(start, pos - start));
    start = pos + 2;
  }
  if (segs.size() < 2) return std::nullopt;
  // For the text `parser_reads_empty` and the path `k::parser::tests`, `k` is too short, `parser`
  // matches, and the whole path is returned.
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    if (segs[i].size() > 2 && text.find(segs[i]) != std::string_view::npos) {
      return std::string(module_path);
    }
  }
  return std::nullopt;
}

}  // namespace vellix::analyze::syntax
