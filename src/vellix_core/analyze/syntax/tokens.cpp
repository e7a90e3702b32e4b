// analyze::syntax — tokens and the token-text printer (one file of the Rust syntax layer; see tokens.hpp).
// Leaves of a tree-sitter subtree turned into Rust tokens; see tokens.hpp for the mapping.
#include "vellix_core/analyze/syntax/tokens.hpp"

#include <cstdio>
#include <cstring>

namespace vellix::analyze::syntax {

namespace {

enum class Role { None, Open, Close };

bool is_punct_char(char c) { return c != '\0' && std::strchr("~!@#$%^&*-=+|;:,<.>/?'", c) != nullptr; }

// Whether a punctuation character is joined to what follows it: another punctuation character,
// but not the slash that opens a comment.
bool joins_next(const char* next) {
  if (next[0] == '/' && (next[1] == '/' || next[1] == '*')) return false;
  return is_punct_char(next[0]);
}

bool is_ident_start(char c) {
  auto u = static_cast<unsigned char>(c);
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 0x80;
}

Role role_of(std::string_view t) {
  if (t == "(" || t == "[" || t == "{") return Role::Open;
  if (t == ")" || t == "]" || t == "}") return Role::Close;
  return Role::None;
}

// Prints tokens as they come, with the spacing rule of the header.
class TextSink {
 public:
  void token(Token::Kind, std::string_view text, bool joint, const Node&) {
    Role role = role_of(text);
    if (!out_.empty() && !suppress_next_space_ && !(role == Role::Close && text != "}")) {
      out_ += ' ';
    }
    out_ += text;
    suppress_next_space_ = joint || (role == Role::Open && text != "{");
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool suppress_next_space_ = false;
};

// Builds a nested TokenStream.
class StreamSink {
 public:
  StreamSink() { stack_.push_back(&root_); }
  void token(Token::Kind kind, std::string_view text, bool joint, const Node& node) {
    Role role = role_of(text);
    if (kind == Token::Kind::Punct && role == Role::Open) {
      Token g;
      g.kind = Token::Kind::Group;
      g.delimiter = text[0];
      stack_.back()->push_back(std::move(g));
      stack_.push_back(&stack_.back()->back().inner);
      return;
    }
    if (kind == Token::Kind::Punct && role == Role::Close) {
      if (stack_.size() > 1) stack_.pop_back();
      return;
    }
    Token t;
    t.kind = kind;
    t.text = std::string(text);
    t.joint = joint;
    if (kind == Token::Kind::Literal) t.node = node;
    stack_.back()->push_back(std::move(t));
  }
  TokenStream take() { return std::move(root_); }

 private:
  TokenStream root_;
  std::vector<TokenStream*> stack_;
};

std::string escape_doc(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

template <typename Sink>
void emit_doc(Sink& sink, const Attribute& doc) {
  Node none;
  sink.token(Token::Kind::Punct, "#", false, none);
  if (doc.inner) sink.token(Token::Kind::Punct, "!", false, none);
  sink.token(Token::Kind::Punct, "[", false, none);
  sink.token(Token::Kind::Ident, "doc", false, none);
  sink.token(Token::Kind::Punct, "=", false, none);
  std::string lit = escape_doc(doc.doc);
  sink.token(Token::Kind::Literal, lit, false, none);
  sink.token(Token::Kind::Punct, "]", false, none);
}

bool is_atom_literal(const Node& n) {
  const Kinds& k = kinds();
  return n.is(k.string_literal) || n.is(k.raw_string_literal) || n.is(k.char_literal) || n.is(k.integer_literal) ||
         n.is(k.float_literal);
}

// Emits one node that the walk does not descend into. Returns false when the walk should descend.
template <typename Sink>
bool emit_node(Sink& sink, const Node& n, bool token_mode) {
  const Kinds& k = kinds();
  if (is_comment(n)) {
    if (auto doc = doc_comment_attribute(n)) emit_doc(sink, *doc);
    return true;
  }
  if (is_atom_literal(n)) {
    sink.token(Token::Kind::Literal, n.text(), false, n);
    return true;
  }
  if (n.is(k.metavariable) && token_mode) {
    std::string_view t = n.text();
    sink.token(Token::Kind::Punct, t.substr(0, 1), false, n);
    sink.token(Token::Kind::Ident, t.substr(1), false, n);
    return true;
  }
  if (n.child_count() > 0) return false;
  std::string_view t = n.text();
  if (t.empty()) return true;  // a zero-width node
  if (n.named() || is_ident_start(t[0])) {
    if (t.size() > 1 && t.back() == '!' && !n.named()) {  // `macro_rules!` is one leaf
      sink.token(Token::Kind::Ident, t.substr(0, t.size() - 1), false, n);
      sink.token(Token::Kind::Punct, "!", false, n);
    } else {
      sink.token(Token::Kind::Ident, t, false, n);
    }
    return true;
  }
  if (t == "'") {  // the apostrophe of a lifetime
    sink.token(Token::Kind::Punct, t, true, n);
    return true;
  }
  if (!token_mode || role_of(t) != Role::None) {
    sink.token(Token::Kind::Punct, t, false, n);
    return true;
  }
  const char* src = n.source();
  for (size_t i = 0; i < t.size(); ++i) {
    bool joint = i + 1 < t.size() ? true : joins_next(src + n.end_byte());
    sink.token(Token::Kind::Punct, t.substr(i, 1), joint, n);
  }
  return true;
}

// Whether the text of `n` can depend on a token tree around it. Inside a token tree the grammar
// nests only token trees, repetitions and literals, so any other node with children has none
// above it; literals and words come out the same in either mode, and only punctuation (split into
// single characters) and metavariables do not. The ancestors are looked up only for these: a
// parent lookup walks down from the root, so doing it for every signature part of a file of
// thousands of items made the walk quadratic.
bool may_depend_on_token_tree(const Node& n) {
  const Kinds& k = kinds();
  if (n.is(k.token_tree) || n.is(k.token_repetition) || n.is(k.metavariable) || ts_node_is_error(n.raw())) return true;
  if (n.child_count() > 0 || is_comment(n) || is_atom_literal(n)) return false;
  std::string_view t = n.text();
  return !n.named() && !t.empty() && !is_ident_start(t[0]);
}

// Depth-first over the subtree of `root` without recursion (nesting depth is the input's).
template <typename Sink>
void walk(Sink& sink, const Node& root) {
  const Kinds& k = kinds();
  TSTreeCursor cursor = ts_tree_cursor_new(root.raw());
  std::vector<bool> token_mode{false};
  if (may_depend_on_token_tree(root))
    for (Node p = root.parent(); p; p = p.parent()) {
      if (p.is(k.token_tree) || p.is(k.token_repetition)) {
        token_mode[0] = true;
        break;
      }
    }
  while (true) {
    Node n(ts_tree_cursor_current_node(&cursor), root.source());
    bool mode = token_mode.back();
    if (!emit_node(sink, n, mode) && ts_tree_cursor_goto_first_child(&cursor)) {
      token_mode.push_back(mode || n.is(k.token_tree) || n.is(k.token_repetition));
      continue;
    }
    bool moved = false;
    while (token_mode.size() > 1) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
        break;
      }
      ts_tree_cursor_goto_parent(&cursor);
      token_mode.pop_back();
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
}

template <typename Sink>
void walk_range(Sink& sink, const Node& parent, const Node& first, const Node& stop) {
  bool started = false, stopped = false;
  for_each_child(parent, [&](const Node& c) {
    if (stopped) return;
    if (!stop.null() && c == stop) {
      stopped = true;
      return;
    }
    if (!started && c == first) started = true;
    if (started) walk(sink, c);
  });
}

void print_into(std::string& out, const TokenStream& tokens) {
  // Explicit stack of (stream, next index, closing text) instead of recursion.
  struct Frame {
    const TokenStream* s;
    size_t i;
    const char* close;
  };
  std::vector<Frame> stack{{&tokens, 0, nullptr}};
  TextSink sink;
  Node none;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i == f.s->size()) {
      if (f.close) sink.token(Token::Kind::Punct, f.close, false, none);
      stack.pop_back();
      continue;
    }
    const Token& t = (*f.s)[f.i++];
    if (t.kind == Token::Kind::Group) {
      const char* open = t.delimiter == '(' ? "(" : t.delimiter == '[' ? "[" : "{";
      const char* close = t.delimiter == '(' ? ")" : t.delimiter == '[' ? "]" : "}";
      sink.token(Token::Kind::Punct, open, false, none);
      stack.push_back({&t.inner, 0, close});
      continue;
    }
    sink.token(t.kind, t.text, t.joint, none);
  }
  out += sink.take();
}

}  // namespace

TokenStream token_stream(const Node& node) {
  StreamSink sink;
  if (node) walk(sink, node);
  return sink.take();
}

TokenStream token_tree_contents(const Node& token_tree) {
  TokenStream s = token_stream(token_tree);
  if (s.size() == 1 && s[0].kind == Token::Kind::Group) return std::move(s[0].inner);
  return {};
}

std::string print_tokens(const TokenStream& tokens) {
  std::string out;
  print_into(out, tokens);
  return out;
}

std::string token_text(const Node& node) {
  TextSink sink;
  if (node) walk(sink, node);
  return sink.take();
}

std::string token_text_range(const Node& parent, const Node& first, const Node& stop) {
  TextSink sink;
  if (parent && first) walk_range(sink, parent, first, stop);
  return sink.take();
}

}  // namespace vellix::analyze::syntax
