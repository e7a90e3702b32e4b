/*
 * Reads TOML text into a tree of nodes and turns read errors into text with a line, a column and a
 * marker. parse copies the input into a Document::Impl, and a recursive-descent Parser walks that
 * copy, linking nodes into their tables as it goes. Keys and strings are views into the copy, or
 * into the Impl's character blocks where decoding changed them, so they live as long as the
 * document. The origin stored on a table decides whether later headers or dotted keys may add to
 * it. The first fault is recorded in the parser, unwinds by exception and comes back as an error
 * result.
 */
#include "base/toml/toml.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

namespace vellix::toml {

std::string_view type_word(Kind kind) {
  switch (kind) {
    case Kind::String: return "string";
    case Kind::Integer: return "integer";
    case Kind::Float: return "float";
    case Kind::Boolean: return "boolean";
    case Kind::OffsetDateTime:
    case Kind::LocalDateTime:
    case Kind::LocalDate:
    case Kind::LocalTime: return "datetime";
    case Kind::Array: return "array";
    case Kind::ArrayOfTables: return "array of tables";
    case Kind::Table: return "table";
    case Kind::InlineTable: return "inline table";
  }
  return "none";
}

// Changes only the separators: `1979-05-27 07:32:00z` becomes `1979-05-27T07:32:00Z`. Byte 10
// follows the ten characters of a date; in a local time that byte is a digit of the fraction, so
// it is left alone.
std::string DateTime::to_string() const {
  std::string out(raw);
  if (out.size() > 10 && (out[10] == ' ' || out[10] == 't')) out[10] = 'T';
  if (!out.empty() && out.back() == 'z') out.back() = 'Z';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Nodes and documents

// Tables with at least this many entries get a hash index; below it a scan is faster.
static constexpr size_t kIndexThreshold = 24;

// Holds positions in entries_ rather than addresses, because entries_ moves its elements when it
// grows. The key views point at bytes that stay put as long as the document lives.
struct Node::Index {
  std::unordered_map<std::string_view, uint32_t> pos;
};

Node::Node() : integer_(0) {}
Node::~Node() = default;

std::optional<Span> Node::span() const {
  if (!has_span_) return std::nullopt;
  return span_;
}

std::optional<std::string_view> Node::as_string() const {
  if (kind_ != Kind::String) return std::nullopt;
  return string_;
}
std::optional<int64_t> Node::as_integer() const {
  if (kind_ != Kind::Integer) return std::nullopt;
  return integer_;
}
// No kind is converted to another, so the integer `1` gives nothing here.
std::optional<double> Node::as_float() const {
  if (kind_ != Kind::Float) return std::nullopt;
  return float_;
}
std::optional<bool> Node::as_bool() const {
  if (kind_ != Kind::Boolean) return std::nullopt;
  return bool_;
}

// The result points into entries_ and is no longer good once another entry is inserted into this
// table.
const Entry* Node::find_entry(std::string_view key) const {
  if (index_) {
    auto it = index_->pos.find(key);
    return it == index_->pos.end() ? nullptr : &entries_[it->second];
  }
  // Most keys differ in length or first byte; test those before comparing bytes.
  for (const Entry& e : entries_) {
    if (e.key.size() == key.size() && (key.empty() || e.key[0] == key[0]) &&
        std::memcmp(e.key.data(), key.data(), key.size()) == 0)
      return &e;
  }
  return nullptr;
}

const Node* Node::get(std::string_view key) const {
  const Entry* e = find_entry(key);
  return e ? e->value : nullptr;
}

// An array of tables stands for its latest element when a further key follows, the same rule that
// headers obey in the parser. When the path ends at such an array, the array itself is returned.
// An empty path gives this node.
const Node* Node::at_path(std::span<const std::string_view> keys) const {
  const Node* n = this;
  for (std::string_view k : keys) {
    if (n->kind_ == Kind::ArrayOfTables) {
      if (n->items_.empty()) return nullptr;
      n = n->items_.back();
    }
    if (!n->is_table()) return nullptr;
    n = n->get(k);
    if (!n) return nullptr;
  }
  return n;
}

// Nodes and decoded strings are carved out of blocks: a document is built once and freed
// whole, and one allocation per value would dominate the reading time.
struct Document::Impl {
  // Shared so that an error can keep the text after the document is gone. It must not change once
  // parsing has begun, since nodes hold views into it.
  std::shared_ptr<const std::string> text;
  // When this vector grows, the block pointers move but the nodes do not, so a Node* stays good
  // until the document is freed.
  std::vector<std::unique_ptr<Node[]>> node_blocks;
  size_t node_block_size = 0, node_block_used = 0;
  std::vector<std::unique_ptr<char[]>> char_blocks;  // keys and strings that differ from the text
  char* chars = nullptr;
  size_t chars_left = 0;
  Node* root = nullptr;

  Node* new_node() {
    if (node_block_used == node_block_size) {
      // Block sizes run 64, 128, 256 and so on up to 4096. The first call finds both counters at
      // zero and so allocates the first block.
      node_block_size = node_block_size == 0 ? 64 : std::min<size_t>(node_block_size * 2, 4096);
      node_blocks.push_back(std::make_unique<Node[]>(node_block_size));
      node_block_used = 0;
    }
    return &node_blocks.back()[node_block_used++];
  }

  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > chars_left) {
      // A string longer than the space left opens a new block, which is as large as the string
      // itself if that exceeds 16 KiB. The rest of the old block stays unused, but the block is
      // kept because earlier views point into it.
      size_t size = std::max<size_t>(s.size(), 16 * 1024);
      char_blocks.push_back(std::make_unique<char[]>(size));
      chars = char_blocks.back().get();
      chars_left = size;
    }
    std::memcpy(chars, s.data(), s.size());
    std::string_view kept(chars, s.size());
    chars += s.size();
    chars_left -= s.size();
    return kept;
  }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;
// A document that was moved from has no impl_, so this accessor and the next two need one that
// still owns its tree.
const Node& Document::root() const { return *impl_->root; }
std::string_view Document::text() const { return *impl_->text; }
const std::shared_ptr<const std::string>& Document::shared_text() const { return impl_->text; }

// ---------------------------------------------------------------------------------------------
// Error text

std::optional<TomlReadError::Place> TomlReadError::place() const {
  // An offset equal to the text size is allowed, since it marks a fault at the end of the input.
  if (!position || !text || position->begin > text->size()) return std::nullopt;
  std::string_view t = *text;
  size_t begin = position->begin;
  // At offset 0, begin - 1 would wrap around, hence the separate case. Searching from begin - 1
  // keeps a fault that sits on a newline in the line which that newline ends.
  size_t line_start = begin == 0 ? std::string_view::npos : t.rfind('\n', begin - 1);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  Place p{1, 1};
  for (size_t i = 0; i < line_start; ++i) p.line += t[i] == '\n';
  for (size_t i = line_start; i < begin; ++i) p.column += (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
  return p;
}

// With a place the text quotes the line and marks the range below it; without one it gives the
// message and, if known, the key path.
std::string TomlReadError::to_string() const {
  std::string out;
  if (auto where = place()) {
    std::string_view t = *text;
    size_t begin = position->begin;
    size_t line_start = begin == 0 ? std::string_view::npos : t.rfind('\n', begin - 1);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    size_t line_end = t.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = t.size();
    if (line_end > line_start && t[line_end - 1] == '\r') --line_end;
    // A range that runs over several lines, as that of a long array may, is cut at the end of its
    // first line. An empty range still gets one caret.
    size_t stop = std::min(std::max(position->end, begin), line_end);
    size_t carets = stop > begin ? stop - begin : 1;
    std::string gutter(fmt::formatted_size("{}", where->line) + 1, ' ');
    out += fmt::format("TOML parse error at line {}, column {}\n", where->line, where->column);
    out += gutter + "|\n";
    out += fmt::format("{} | ", where->line);
    out.append(t.substr(line_start, line_end > line_start ? line_end - line_start : 0));
    out += '\n';
    // The column counts from 1, so this many blanks make up the blank after the bar plus the
    // characters before the fault.
    out += gutter + "|" + std::string(where->column, ' ') + std::string(carets, '^') + "\n";
    out += message;
    out += '\n';
    return out;
  }
  out += message;
  out += '\n';
  if (!keys.empty()) {
    out += "in `";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i) out += '.';
      out += keys[i];
    }
    out += "`\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Parser

// Outside the anonymous namespace: Parser (a friend of the tree's types) keeps members of this type.
struct KeyPart {
  // The decoded key without its quotes, whereas the span includes them.
  std::string_view text;
  Span span;
};

namespace {

// How a table came to be; decides what may extend it later.
enum Origin : uint8_t {
  kRoot,
  kHeader,         // named by a `[table]` header, or an element of `[[array]]`
  kImplicit,       // a prefix of some header, not (yet) named by one itself
  kDotted,         // made by a dotted key inside a section
  kInlineLiteral,  // `{ ... }`
  kInlineDotted,   // made by a dotted key inside `{ ... }`
};

struct Fail {};  // unwinds to `parse` once the error is recorded

constexpr auto kBareKeyChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  return t;
}();
// The parameter is unsigned because a negative char would index in front of the table; the callers
// cast for the same reason.
inline bool is_bare_key_char(unsigned char c) { return kBareKeyChars[c]; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ws(unsigned char c) { return c == ' ' || c == '\t'; }
// Characters a number, boolean or date-time token may be made of.
inline bool is_token_char(unsigned char c) { return is_bare_key_char(c) || c == '.' || c == '+' || c == ':'; }
// Control characters TOML allows nowhere but as a newline (tab is allowed).
inline bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Position of the first byte that is not part of valid UTF-8, or npos.
size_t find_invalid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    // Eight ASCII bytes have no high bit set, so one mask test passes them together. The memcpy
    // allows the load at an unaligned address.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // A byte from 0x80 to 0xBF cannot lead a sequence, 0xC0 and 0xC1 could only start over-long
    // forms, and a lead above 0xF4 would exceed U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF)
      len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4, cp = c & 0x07;
    else
      return i;
    if (i + len > n) return i;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Refuses what the lead byte alone does not rule out: over-long forms, surrogates and values
    // past U+10FFFF. For E0 80 80 cp is 0, which is below 0x800. The position returned is that of
    // the lead byte.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return i;
    i += len;
  }
  return std::string_view::npos;
}

// Expects a valid scalar value, which escape() has checked. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// `m` must be 1 to 12, because it indexes the table. February has 28 days in 1900 and 29 in 2000.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

}  // namespace

// Holds the read position and the half-built tree for a single read. A successful run gives impl_
// away, so a parser cannot be used twice.
class Parser {
 public:
  static Result<Document, TomlReadError> read(std::string_view text) {
    auto impl = std::make_unique<Document::Impl>();
    // The views in the nodes must point into this copy and not into the caller's buffer, so it is
    // made before the parser takes its pointers.
    impl->text = std::make_shared<const std::string>(text);
    Parser parser(std::move(impl));
    return parser.run();
  }

  explicit Parser(std::unique_ptr<Document::Impl> impl) : impl_(std::move(impl)) {
    const std::string& t = *impl_->text;
    b_ = t.data();
    p_ = b_;
    e_ = b_ + t.size();
  }

  Result<Document, TomlReadError> run() {
    try {
      document();
    } catch (const Fail&) {
      // fail_at has already stored the message and range. The text goes along so that the error
      // can still quote its line after the parser is gone.
      error_.text = impl_->text;
      return Err(std::move(error_));
    }
    return Document(std::move(impl_));
  }

 private:
  // --- errors ----------------------------------------------------------------------------------

  [[noreturn]] void fail_at(size_t begin, size_t end, std::string message) {
    error_.message = std::move(message);
    error_.position = Span{begin, end};
    throw Fail{};
  }
  // Marks the byte at p_, or an empty range at the end of the input, so p_ has to stand on the
  // faulty byte when this is called.
  [[noreturn]] void fail_here(std::string message) {
    size_t at = static_cast<size_t>(p_ - b_);
    fail_at(at, p_ < e_ ? at + 1 : at, std::move(message));
  }
  [[noreturn]] void fail_syntax(std::string_view construct, std::string_view expected = {}) {
    std::string m = fmt::format("invalid {}", construct);
    if (!expected.empty()) m += fmt::format("\nexpected {}", expected);
    fail_here(std::move(m));
  }

  // Names a table by the first `depth` parts of path_, which must already hold them.
  std::string table_name(size_t depth) const {
    if (depth == 0) return "document root";
    std::string name = "table `";
    for (size_t i = 0; i < depth; ++i) {
      if (i) name += '.';
      name += path_[i];
    }
    name += '`';
    return name;
  }
  [[noreturn]] void fail_duplicate(const KeyPart& key, size_t table_depth) {
    fail_at(key.span.begin, key.span.end, fmt::format("duplicate key `{}` in {}", key.text, table_name(table_depth)));
  }
  // Shows the whole dotted key but marks the part that met the other value: for `a.b.c` with an
  // integer at `a.b`, `upto` is 1 and the range covers `b`.
  [[noreturn]] void fail_extend(const std::vector<KeyPart>& parts, size_t upto, const Node* v) {
    std::string dotted;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) dotted += '.';
      dotted += parts[i].text;
    }
    const KeyPart& at = parts[upto];
    fail_at(at.span.begin, at.span.end,
            fmt::format("dotted key `{}` attempted to extend non-table type ({})", dotted, v->type_word()));
  }

  // --- tree building ---------------------------------------------------------------------------

  Node* new_node(Kind kind, Span span) {
    Node* n = impl_->new_node();
    n->kind_ = kind;
    n->span_ = span;
    return n;
  }

  // The lookup is const for readers of the finished tree. The nodes themselves are not const
  // objects, so the parser may cast that away while it builds.
  static Entry* find(Node* table, std::string_view key) { return const_cast<Entry*>(table->find_entry(key)); }

  // Callers look the key up first, so no duplicate arrives here. The insertion may move entries_,
  // after which an Entry* from find is stale, while Node pointers stay good.
  static void insert(Node* table, const KeyPart& key, const Node* value) {
    if (table->entries_.empty()) table->entries_.reserve(8);
    table->entries_.push_back(Entry{key.text, key.span, value});
    size_t n = table->entries_.size();
    if (table->index_) {
      table->index_->pos.emplace(key.text, static_cast<uint32_t>(n - 1));
    } else if (n >= kIndexThreshold) {
      // Built from all entries present once the threshold is reached; later inserts add their own
      // position.
      table->index_ = std::make_unique<Node::Index>();
      table->index_->pos.reserve(n * 2);
      for (size_t i = 0; i < n; ++i) table->index_->pos.emplace(table->entries_[i].key, static_cast<uint32_t>(i));
    }
  }

  std::string_view keep(const std::string& s) { return impl_->keep(s); }

  // --- lexing helpers --------------------------------------------------------------------------

  size_t pos() const { return static_cast<size_t>(p_ - b_); }
  void skip_ws() {
    while (p_ < e_ && is_ws(static_cast<unsigned char>(*p_))) ++p_;
  }
  // A carriage return counts only with a line feed right behind it. skip_newline relies on this
  // test having passed.
  bool at_newline() const { return p_ < e_ && (*p_ == '\n' || (*p_ == '\r' && p_ + 1 < e_ && p_[1] == '\n')); }
  void skip_newline() { p_ += (*p_ == '\r') ? 2 : 1; }

  // Stops in front of the newline and leaves it to the caller, which may need it to end the line.
  void comment() {  // at '#'
    ++p_;
    while (p_ < e_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '\n') return;
      if (c == '\r' && p_ + 1 < e_ && p_[1] == '\n') return;
      if (is_forbidden_control(c)) fail_syntax("comment");
      ++p_;
    }
  }

  // After a key-value pair or header: blanks, an optional comment, then a newline or the end.
  void end_of_line(std::string_view construct) {
    // The end of the input closes a line too, so the last line needs no newline.
    skip_ws();
    if (p_ < e_ && *p_ == '#') comment();
    if (p_ == e_) return;
    if (!at_newline()) fail_syntax(construct, "newline, `#`");
    skip_newline();
  }

  // Blanks, newlines and comments, as allowed between array elements.
  void skip_ws_comments_newlines() {
    // Stops without complaint at anything else, a lone carriage return included; the caller then
    // reports what it expected.
    while (p_ < e_) {
      char c = *p_;
      if (c == ' ' || c == '\t' || c == '\n')
        ++p_;
      else if (c == '\r' && p_ + 1 < e_ && p_[1] == '\n')
        p_ += 2;
      else if (c == '#')
        comment();
      else
        break;
    }
  }

  // --- document --------------------------------------------------------------------------------

  void document() {
    Node* root = new_node(Kind::Table, {});
    // Without a range on the root, an error about the document as a whole, such as a missing
    // top-level key, is shown without a line.
    root->has_span_ = false;
    root->origin_ = kRoot;
    impl_->root = root;
    cur_ = root;
    // Skips a byte order mark. b_ stays in front of it, so offsets still count its three bytes.
    if (e_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    // Checked once up front, so the scanners below can go byte by byte and pass on bytes from 0x80
    // up without decoding them. The result counts from p_, hence the sum with pos().
    size_t bad = find_invalid_utf8(std::string_view(p_, static_cast<size_t>(e_ - p_)));
    if (bad != std::string_view::npos) {
      size_t at = pos() + bad;
      fail_at(at, at + 1, "invalid UTF-8");
    }
    while (p_ < e_) {
      skip_ws();
      if (p_ == e_) break;
      char c = *p_;
      if (c == '#') {
        comment();
        end_of_line("comment");
      } else if (c == '\n' || c == '\r') {
        if (!at_newline()) fail_syntax("newline", "`\\n`");
        skip_newline();
      } else if (c == '[') {
        header();
        end_of_line("table header");
      } else {
        path_.resize(section_depth_);
        // Pairs go into the section opened last, or into the root as long as no header has been
        // read.
        keyval(cur_, /*in_inline=*/false, 0);
        end_of_line("key-value pair");
      }
    }
  }

  // --- keys ------------------------------------------------------------------------------------

  KeyPart simple_key() {
    const char* start = p_;
    // Digits count as key characters and a dot ends the part, so `1979` is a key and `3.14` reads
    // as the two parts `3` and `14`.
    if (p_ < e_ && is_bare_key_char(static_cast<unsigned char>(*p_))) {
      while (p_ < e_ && is_bare_key_char(static_cast<unsigned char>(*p_))) ++p_;
      return KeyPart{std::string_view(start, static_cast<size_t>(p_ - start)), Span{pos_of(start), pos()}};
    }
    if (p_ < e_ && *p_ == '"') {
      // An empty quoted key is allowed, but three quotes would open a multi-line string, which
      // cannot be a key.
      if (e_ - p_ >= 3 && p_[1] == '"' && p_[2] == '"') fail_syntax("key", "a single-line string");
      std::string_view s = basic_string();
      return KeyPart{s, Span{pos_of(start), pos()}};
    }
    if (p_ < e_ && *p_ == '\'') {
      if (e_ - p_ >= 3 && p_[1] == '\'' && p_[2] == '\'') fail_syntax("key", "a single-line string");
      std::string_view s = literal_string();
      return KeyPart{s, Span{pos_of(start), pos()}};
    }
    fail_syntax("key", "letters, numbers, `-`, `_`, `\"`, `'`");
  }

  void key(std::vector<KeyPart>& parts) {
    parts.clear();
    parts.push_back(simple_key());
    for (;;) {
      const char* save = p_;
      skip_ws();
      if (p_ < e_ && *p_ == '.') {
        ++p_;
        skip_ws();
        parts.push_back(simple_key());
      } else {
        // No dot follows, so the blanks are given back: `a . b = 1` yields `a` and `b` and leaves
        // p_ right after `b`.
        p_ = save;
        return;
      }
    }
  }

  size_t pos_of(const char* q) const { return static_cast<size_t>(q - b_); }

  // --- headers ---------------------------------------------------------------------------------

  void header() {
    const char* start = p_;
    ++p_;
    // The second bracket must touch the first. After `[ [` the key reader meets a bracket and
    // fails.
    bool aot = p_ < e_ && *p_ == '[';
    if (aot) ++p_;
    skip_ws();
    std::vector<KeyPart>& parts = header_parts_;
    key(parts);
    skip_ws();
    if (p_ >= e_ || *p_ != ']') fail_syntax(aot ? "array of tables header" : "table header", "`.`, `]`");
    ++p_;
    if (aot) {
      if (p_ >= e_ || *p_ != ']') fail_syntax("array of tables header", "`]]`");
      ++p_;
    }
    // Includes the brackets and becomes the range of the table that the header opens.
    Span span{pos_of(start), pos()};
    // Long dotted headers nest tables as deeply as brackets do; hold them to the same limit so
    // that no reader of the tree has to guard its own recursion.
    if (parts.size() > kMaxNesting) fail_at(span.begin, span.end, "recursion limit exceeded");

    path_.clear();
    Node* t = impl_->root;
    // Walks to the parent of the last part and creates missing prefixes: in an empty document
    // `[a.b]` makes `a` implicit here and `b` below. path_ grows in step, because fail_duplicate
    // names its first i parts.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const KeyPart& k = parts[i];
      Entry* en = find(t, k.text);
      if (!en) {
        Node* n = new_node(Kind::Table, k.span);
        n->origin_ = kImplicit;
        insert(t, k, n);
        t = n;
      } else {
        Node* v = const_cast<Node*>(en->value);
        if (v->kind_ == Kind::Table) {
          t = v;
        } else if (v->kind_ == Kind::ArrayOfTables) {
          // A header below an array of tables belongs to the latest element. back() is valid
          // because such an array gets its first element in the same call that creates it.
          t = const_cast<Node*>(v->items_.back());
        } else if (v->kind_ == Kind::InlineTable || v->kind_ == Kind::Array) {
          // Inline tables and plain arrays are complete where they are written, so a header cannot
          // reach into them.
          fail_duplicate(k, i);
        } else {
          fail_extend(parts, i, v);
        }
      }
      path_.push_back(k.text);
    }
    const KeyPart& last = parts.back();
    Entry* en = find(t, last.text);
    Node* section;
    if (aot) {
      Node* arr;
      if (!en) {
        arr = new_node(Kind::ArrayOfTables, span);
        insert(t, last, arr);
      } else if (en->value->kind_ == Kind::ArrayOfTables) {
        arr = const_cast<Node*>(en->value);
      } else {
        // `[[x]]` cannot add to a plain array written as `x = [...]`, nor to a table named `x`.
        fail_duplicate(last, parts.size() - 1);
      }
      section = new_node(Kind::Table, span);
      section->origin_ = kHeader;
      arr->items_.push_back(section);
    } else if (!en) {
      section = new_node(Kind::Table, span);
      section->origin_ = kHeader;
      insert(t, last, section);
    } else {
      Node* v = const_cast<Node*>(en->value);
      // An implicit table may be named by its own header once: `[a.b]` followed by `[a]` is
      // accepted and gives `a` the range of that header. A second `[a]` then finds the origin
      // kHeader and is a duplicate.
      if (v->kind_ != Kind::Table || v->origin_ != kImplicit) fail_duplicate(last, parts.size() - 1);
      v->origin_ = kHeader;
      v->span_ = span;
      section = v;
    }
    path_.push_back(last.text);
    section_depth_ = path_.size();
    cur_ = section;
  }

  // --- key-value pairs -------------------------------------------------------------------------

  // Reads `key = value` into `table`, whose key path is path_[0..path_.size()).
  void keyval(Node* table, bool in_inline, size_t depth) {
    // value() may recurse into keyval at a greater depth while `parts` is still in use, so each
    // depth has a vector of its own. The container must be a deque: growing it at the end keeps
    // references to its elements good, which a vector would not.
    if (parts_pool_.size() <= depth) parts_pool_.resize(depth + 1);
    std::vector<KeyPart>& parts = parts_pool_[depth];
    key(parts);
    skip_ws();
    if (p_ >= e_ || *p_ != '=') fail_syntax("key-value pair", "`.`, `=`");
    ++p_;
    skip_ws();
    size_t base = path_.size();
    // Adds up the key path, the parts of this key and the open brackets, so dotted keys and
    // brackets share one limit.
    if (base + parts.size() + depth > kMaxNesting)
      fail_at(parts.front().span.begin, parts.back().span.end, "recursion limit exceeded");
    Node* t = table;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const KeyPart& k = parts[i];
      Entry* en = find(t, k.text);
      if (!en) {
        Node* n = new_node(in_inline ? Kind::InlineTable : Kind::Table, k.span);
        n->origin_ = in_inline ? kInlineDotted : kDotted;
        insert(t, k, n);
        t = n;
      } else {
        Node* v = const_cast<Node*>(en->value);
        if (!v->is_table()) fail_extend(parts, i, v);
        // A dotted key may add to tables that dotted keys made, and outside braces also to
        // implicit ones. `{ b.c = 1, b.d = 2 }` fills one table `b`, but `{ b = { c = 1 }, b.d = 2
        // }` fails, because the literal is closed.
        bool may_extend = in_inline ? v->origin_ == kInlineDotted : (v->origin_ == kDotted || v->origin_ == kImplicit);
        if (!may_extend) fail_duplicate(k, path_.size());
        // From here on header() refuses a header that names this table.
        if (v->origin_ == kImplicit) v->origin_ = kDotted;
        t = v;
      }
      path_.push_back(k.text);
    }
    const KeyPart& last = parts.back();
    // Tested before the value is read, so a repeated key is reported even if its value is faulty
    // too.
    if (find(t, last.text)) fail_duplicate(last, path_.size());
    // The key is part of the path while its value is read, so `a = { b = 1, b = 2 }` reports the
    // duplicate in table `a`. Cutting the path back to `base` afterwards also removes the dotted
    // prefixes.
    path_.push_back(last.text);
    const Node* v = value(depth);
    path_.resize(base);
    insert(t, last, v);
  }

  // --- values ----------------------------------------------------------------------------------

  const Node* value(size_t depth) {
    if (p_ >= e_) fail_syntax("value", "string, integer, float, boolean, datetime, array, inline table");
    const char* start = p_;
    switch (*p_) {
      case '"': {
        // Two quotes alone are an empty string; a third right behind them opens the multi-line
        // form. The node is made after the string has been read, so its range covers both
        // delimiters.
        std::string_view s = (e_ - p_ >= 3 && p_[1] == '"' && p_[2] == '"') ? ml_basic_string() : basic_string();
        Node* n = new_node(Kind::String, Span{pos_of(start), pos()});
        n->string_ = s;
        return n;
      }
      case '\'': {
        std::string_view s = (e_ - p_ >= 3 && p_[1] == '\'' && p_[2] == '\'') ? ml_literal_string() : literal_string();
        Node* n = new_node(Kind::String, Span{pos_of(start), pos()});
        n->string_ = s;
        return n;
      }
      case 't':
      case 'f': return boolean();
      // `depth` counts the brackets open around a value. array and inline_table test it on entry,
      // which bounds the recursion through value and keyval.
      case '[': return array(depth + 1);
      case '{': return inline_table(depth + 1);
      default: break;
    }
    unsigned char c = static_cast<unsigned char>(*p_);
    // `i` and `n` are let through for `inf` and `nan`.
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return number_or_datetime();
    fail_syntax("value", "string, integer, float, boolean, datetime, array, inline table");
  }

  const Node* boolean() {
    const char* start = p_;
    size_t left = static_cast<size_t>(e_ - p_);
    bool v;
    if (left >= 4 && std::memcmp(p_, "true", 4) == 0)
      v = true, p_ += 4;
    else if (left >= 5 && std::memcmp(p_, "false", 5) == 0)
      v = false, p_ += 5;
    else
      fail_syntax("value", "string, integer, float, boolean, datetime, array, inline table");
    // `trueish` is one wrong token and not `true` with something behind it. p_ returns to the
    // start so that the error marks the beginning of the word.
    if (p_ < e_ && is_token_char(static_cast<unsigned char>(*p_))) {
      p_ = start;
      fail_syntax("boolean", "`true`, `false`");
    }
    Node* n = new_node(Kind::Boolean, Span{pos_of(start), pos()});
    n->bool_ = v;
    return n;
  }

  const Node* array(size_t depth) {
    if (depth > kMaxNesting) fail_here("recursion limit exceeded");
    const char* start = p_;
    ++p_;
    Node* arr = new_node(Kind::Array, {});
    for (;;) {
      skip_ws_comments_newlines();
      // Reached for an empty array and also after a comma, so `[1, 2,]` has two elements. `[,]`
      // fails in value(), because a comma starts no value.
      if (p_ < e_ && *p_ == ']') break;
      if (arr->items_.empty()) arr->items_.reserve(4);
      arr->items_.push_back(value(depth));
      skip_ws_comments_newlines();
      if (p_ < e_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < e_ && *p_ == ']') break;
      fail_syntax("array", "`,`, `]`");
    }
    ++p_;
    arr->span_ = Span{pos_of(start), pos()};
    return arr;
  }

  const Node* inline_table(size_t depth) {
    if (depth > kMaxNesting) fail_here("recursion limit exceeded");
    const char* start = p_;
    ++p_;
    Node* t = new_node(Kind::InlineTable, {});
    t->origin_ = kInlineLiteral;
    // skip_ws does not cross newlines, so the table stays on one line except where a value inside
    // it, such as an array, spans several.
    skip_ws();
    if (p_ < e_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        keyval(t, /*in_inline=*/true, depth);
        skip_ws();
        if (p_ < e_ && *p_ == ',') {
          ++p_;
          skip_ws();
          // Goes back to keyval, which requires a key, so a comma right before the closing brace
          // is an error.
          continue;
        }
        if (p_ < e_ && *p_ == '}') {
          ++p_;
          break;
        }
        fail_syntax("inline table", "`,`, `}`");
      }
    }
    t->span_ = Span{pos_of(start), pos()};
    return t;
  }

  // --- strings ---------------------------------------------------------------------------------

  // Reads the escape after a backslash (p_ at the backslash) into `out`.
  void escape(std::string& out) {
    const char* at = p_;
    ++p_;
    if (p_ >= e_) fail_syntax("escape sequence");
    char c = *p_++;
    switch (c) {
      case 'b': out += '\b'; return;
      case 't': out += '\t'; return;
      case 'n': out += '\n'; return;
      case 'f': out += '\f'; return;
      case 'r': out += '\r'; return;
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case 'u':
      case 'U': {
        int digits = c == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (int i = 0; i < digits; ++i) {
          if (p_ >= e_) fail_at(pos_of(at), pos(), "invalid unicode escape");
          char h = *p_;
          int d = (h >= '0' && h <= '9')   ? h - '0'
                  : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                  : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                           : -1;
          if (d < 0) fail_syntax("unicode escape", "hexadecimal digit");
          cp = (cp << 4) | static_cast<uint32_t>(d);
          ++p_;
        }
        // An escape must be a full character by itself; two surrogate halves are not joined into
        // one.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          fail_at(pos_of(at), pos(), "invalid unicode escape\nexpected a Unicode scalar value");
        append_utf8(out, cp);
        return;
      }
      default:
        p_ = at;
        // At least one byte follows the backslash, as tested above, so a range of two bytes stays
        // inside the text.
        fail_at(pos_of(at), pos_of(at) + 2,
                "invalid escape sequence\nexpected `b`, `f`, `n`, `r`, `t`, `u`, `U`, `\\`, `\"`");
    }
  }

  std::string_view basic_string() {  // at '"'
    // The first loop serves strings without escapes, which are returned as a view of the text and
    // cost no copy. A backslash ends it, and the second loop decodes into scratch_.
    ++p_;
    const char* content = p_;
    while (p_ < e_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        std::string_view s(content, static_cast<size_t>(p_ - content));
        ++p_;
        return s;
      }
      if (c == '\\') break;
      if (is_forbidden_control(c)) fail_syntax("basic string", c == '\n' || c == '\r' ? "`\"`" : "");
      ++p_;
    }
    if (p_ >= e_) fail_syntax("basic string", "`\"`");
    std::string& out = scratch_;
    // Takes over what was scanned before the backslash: for `"a\tb"` the buffer starts as `a` and
    // then gets the tab and `b`.
    out.assign(content, static_cast<size_t>(p_ - content));
    while (p_ < e_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        // The next decoded string overwrites scratch_, so the result is copied into the document's
        // character blocks.
        return keep(out);
      }
      if (c == '\\') {
        escape(out);
        continue;
      }
      if (is_forbidden_control(c)) fail_syntax("basic string");
      out += static_cast<char>(c);
      ++p_;
    }
    fail_syntax("basic string", "`\"`");
  }

  std::string_view literal_string() {  // at '\''
    // This form has no escapes: a backslash is plain content, and the result is a view of the
    // text.
    ++p_;
    const char* content = p_;
    while (p_ < e_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '\'') {
        std::string_view s(content, static_cast<size_t>(p_ - content));
        ++p_;
        return s;
      }
      if (is_forbidden_control(c)) fail_syntax("literal string", c == '\n' || c == '\r' ? "`'`" : "");
      ++p_;
    }
    fail_syntax("literal string", "`'`");
  }

  // Shared by both multi-line forms: the text between the delimiters, with the newline right
  // after the opening delimiter dropped, CRLF read as LF, and (basic form) escapes and
  // line-ending backslashes applied. Up to two quote characters may precede the closing
  // delimiter.
  std::string_view multiline(char quote) {
    const bool basic = quote == '"';
    std::string_view construct = basic ? "multiline basic string" : "multiline literal string";
    p_ += 3;
    if (at_newline()) skip_newline();
    const char* content = p_;
    std::string& out = scratch_;
    out.clear();
    // While this is false, the result equals the bytes from `content` on and nothing needs
    // copying. The first escape, line-ending backslash or CRLF switches to the buffer.
    bool copied = false;
    // Must run before p_ passes the bytes that are to change, since it takes over everything up to
    // p_.
    auto copy_so_far = [&] {
      if (!copied) {
        out.assign(content, static_cast<size_t>(p_ - content));
        copied = true;
      }
    };
    while (p_ < e_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == static_cast<unsigned char>(quote)) {
        // Takes a run of quotes as a whole. One or two are content; three to five end the string,
        // with the first n - 3 as content, so a run of five gives two quotes and the end.
        const char* run = p_;
        while (p_ < e_ && *p_ == quote) ++p_;
        size_t n = static_cast<size_t>(p_ - run);
        if (n < 3) {
          if (copied) out.append(run, n);
          continue;
        }
        if (n > 5) {
          // Puts the error on the sixth quote.
          p_ = run + 5;
          fail_syntax(construct);
        }
        if (copied) {
          out.append(run, n - 3);
          return keep(out);
        }
        return std::string_view(content, static_cast<size_t>(run - content) + (n - 3));
      }
      if (basic && c == '\\') {
        copy_so_far();
        // Looks past blanks for a newline without moving p_. If there is one, the backslash and
        // the blanks and newlines after it are dropped; if not, escape() still needs p_ at the
        // backslash.
        const char* q = p_ + 1;
        while (q < e_ && is_ws(static_cast<unsigned char>(*q))) ++q;
        if (q < e_ && (*q == '\n' || (*q == '\r' && q + 1 < e_ && q[1] == '\n'))) {
          p_ = q;
          while (p_ < e_) {
            if (is_ws(static_cast<unsigned char>(*p_)) || *p_ == '\n')
              ++p_;
            else if (at_newline())
              p_ += 2;
            else
              break;
          }
          continue;
        }
        escape(out);
        continue;
      }
      if (c == '\r') {
        if (!(p_ + 1 < e_ && p_[1] == '\n')) fail_syntax(construct);
        copy_so_far();
        out += '\n';
        p_ += 2;
        continue;
      }
      if (c != '\n' && is_forbidden_control(c)) fail_syntax(construct);
      if (copied) out += static_cast<char>(c);
      ++p_;
    }
    fail_syntax(construct, basic ? "`\"\"\"`" : "`'''`");
  }

  std::string_view ml_basic_string() { return multiline('"'); }
  std::string_view ml_literal_string() { return multiline('\''); }

  // --- numbers and date-times ------------------------------------------------------------------

  int two_digits(const char* q) const { return (q[0] - '0') * 10 + (q[1] - '0'); }
  bool digits_at(const char* q, size_t n) const {
    // The length comes first, so callers may probe close to the end of the text. A true result
    // also tells them that these n bytes can be read.
    if (static_cast<size_t>(e_ - q) < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (!is_digit(static_cast<unsigned char>(q[i]))) return false;
    return true;
  }

  const Node* number_or_datetime() {
    const char* start = p_;
    // Neither `1979-` nor `07:` can begin a number, so these prefixes settle the kind before a
    // token is cut. datetime scans for itself, because a date and its time may be parted by a
    // space, which ends a token.
    if (digits_at(p_, 4) && e_ - p_ > 4 && p_[4] == '-') return datetime(true);
    if (digits_at(p_, 2) && e_ - p_ > 2 && p_[2] == ':') return datetime(false);
    while (p_ < e_ && is_token_char(static_cast<unsigned char>(*p_))) ++p_;
    // The token is cut widely, so `12abc` is reported as one bad integer instead of 12 with
    // something left over.
    std::string_view tok(start, static_cast<size_t>(p_ - start));
    Span span{pos_of(start), pos()};
    return number(tok, span);
  }

  [[noreturn]] void fail_token(Span span, std::string_view construct) {
    fail_at(span.begin, span.end, fmt::format("invalid {}", construct));
  }

  // Digits of `base` with single underscores between them; appends the digits to `out`.
  static bool digits_with_underscores(std::string_view s, int base, std::string& out) {
    if (s.empty()) return false;
    // An underscore needs a digit before it, and the text must end in a digit: `1_000` gives
    // `1000`, while `_1`, `1__0` and `1_` are refused. After a refusal `out` may hold some of the
    // digits.
    bool prev_digit = false;
    for (char c : s) {
      if (c == '_') {
        if (!prev_digit) return false;
        prev_digit = false;
        continue;
      }
      bool ok = base == 16   ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                : base == 10 ? is_digit(static_cast<unsigned char>(c))
                : base == 8  ? (c >= '0' && c <= '7')
                             : (c == '0' || c == '1');
      if (!ok) return false;
      out += c;
      prev_digit = true;
    }
    return prev_digit;
  }

  const Node* number(std::string_view tok, Span span) {
    std::string_view body = tok;
    char sign = 0;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      sign = body[0];
      body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
      Node* n = new_node(Kind::Float, span);
      double v = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      n->float_ = sign == '-' ? -v : v;
      return n;
    }
    std::string digits;
    // Tested before the search for an exponent, because the `E` in `0x1E` is a digit.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
      int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
      if (sign || !digits_with_underscores(body.substr(2), base, digits)) fail_token(span, "integer");
      uint64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
      // The value is read as unsigned and then held to the range of int64_t, so
      // `0x7FFFFFFFFFFFFFFF` passes and `0x8000000000000000` does not.
      if (r.ec != std::errc() || v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        fail_at(span.begin, span.end, "invalid integer\nexpected a value that fits in 64 bits");
      Node* n = new_node(Kind::Integer, span);
      n->integer_ = static_cast<int64_t>(v);
      return n;
    }
    size_t split = body.find_first_of(".eE");
    std::string_view int_part = body.substr(0, split);
    if (!digits_with_underscores(int_part, 10, digits)) {
      fail_token(span, split == std::string_view::npos ? "integer" : "float");
    }
    // `0` and `0.5` pass, `012` and `01.5` do not. The underscores are already gone, so `0_1` is
    // caught as well.
    if (digits.size() > 1 && digits[0] == '0') fail_token(span, split == std::string_view::npos ? "integer" : "float");
    if (split == std::string_view::npos) {
      // The minus goes in before the conversion so that -9223372036854775808 can be read; its
      // digits alone would overflow. A plus is simply dropped, since from_chars does not accept
      // one.
      if (sign == '-') digits.insert(digits.begin(), '-');
      int64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
      if (r.ec != std::errc()) fail_at(span.begin, span.end, "invalid integer\nexpected a value that fits in 64 bits");
      Node* n = new_node(Kind::Integer, span);
      n->integer_ = v;
      return n;
    }
    std::string_view rest = body.substr(split);
    if (rest[0] == '.') {
      size_t end = rest.find_first_of("eE");
      digits += '.';
      // `digits` is rebuilt without underscores for from_chars: `1_000.5e3` becomes `1000.5e3`.
      // There `rest` is `.5e3` and `end` is 2, so one character is taken between the dot and the
      // `e`. An empty fraction, as in `1.`, is refused.
      if (!digits_with_underscores(rest.substr(1, end == std::string_view::npos ? end : end - 1), 10, digits))
        fail_token(span, "float");
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    if (!rest.empty()) {  // exponent
      digits += 'e';
      rest.remove_prefix(1);
      if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        digits += rest[0];
        rest.remove_prefix(1);
      }
      // The exponent needs at least one digit but may have leading zeros, unlike the integer part.
      if (!digits_with_underscores(rest, 10, digits)) fail_token(span, "float");
    }
    double v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow has no finite value to give.
      bool huge = false;
      size_t epos = digits.find('e');
      if (epos != std::string::npos) huge = digits[epos + 1] != '-';
      if (huge) fail_at(span.begin, span.end, "invalid float\nexpected a finite value");
      v = 0;
    } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
      fail_token(span, "float");
    }
    Node* n = new_node(Kind::Float, span);
    n->float_ = sign == '-' ? -v : v;
    return n;
  }

  // Reads a date-time starting with a date (`has_date`) or a local time.
  const Node* datetime(bool has_date) {
    const char* start = p_;
    DateTime dt;
    // Moves to the end of the token first, so that the error covers it whole. It does not return,
    // since fail_at throws, and the code after a call relies on that.
    auto bad = [&]() -> void {
      while (p_ < e_ && is_token_char(static_cast<unsigned char>(*p_))) ++p_;
      fail_at(pos_of(start), pos(), "invalid datetime");
    };
    bool has_time = !has_date;
    if (has_date) {
      if (!(digits_at(p_, 4) && p_[4] == '-' && digits_at(p_ + 5, 2) && e_ - p_ > 7 && p_[7] == '-' &&
            digits_at(p_ + 8, 2)))
        bad();
      dt.year = (p_[0] - '0') * 1000 + (p_[1] - '0') * 100 + two_digits(p_ + 2);
      dt.month = two_digits(p_ + 5);
      dt.day = two_digits(p_ + 8);
      p_ += 10;
      // The order matters: the month must be known to be 1 to 12 before days_in_month uses it as
      // an index.
      if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month)) bad();
      // `T` commits to a time. A space does so only if two digits and a colon follow, so a blank
      // before a comment still ends a plain date.
      if (p_ < e_ && (*p_ == 'T' || *p_ == 't')) {
        ++p_;
        has_time = true;
      } else if (p_ < e_ && *p_ == ' ' && digits_at(p_ + 1, 2) && e_ - p_ > 3 && p_[3] == ':') {
        ++p_;
        has_time = true;
      }
    }
    if (has_time) {
      if (!(digits_at(p_, 2) && e_ - p_ > 2 && p_[2] == ':' && digits_at(p_ + 3, 2) && e_ - p_ > 5 && p_[5] == ':' &&
            digits_at(p_ + 6, 2)))
        bad();
      dt.hour = two_digits(p_);
      dt.minute = two_digits(p_ + 3);
      dt.second = two_digits(p_ + 6);
      p_ += 8;
      // Second 60 is let through for leap seconds.
      if (dt.hour > 23 || dt.minute > 59 || dt.second > 60) bad();
      if (p_ < e_ && *p_ == '.') {
        ++p_;
        const char* f = p_;
        while (p_ < e_ && is_digit(static_cast<unsigned char>(*p_))) ++p_;
        if (p_ == f) bad();
        dt.fraction = std::string_view(f, static_cast<size_t>(p_ - f));
        uint32_t ns = 0;
        // Pads or cuts to nine digits: `.5` gives 500000000. Digits past the ninth do not count
        // here but stay in `fraction`.
        for (size_t i = 0; i < 9; ++i)
          ns = ns * 10 + (i < dt.fraction.size() ? static_cast<uint32_t>(dt.fraction[i] - '0') : 0);
        dt.nanosecond = ns;
      }
    }
    Kind kind = has_date ? (has_time ? Kind::LocalDateTime : Kind::LocalDate) : Kind::LocalTime;
    // An offset needs both a date and a time. After a date alone or a local time, a `Z` or a sign
    // is left for the token check below, which refuses it.
    if (has_date && has_time && p_ < e_) {
      if (*p_ == 'Z' || *p_ == 'z') {
        ++p_;
        kind = Kind::OffsetDateTime;
      } else if (*p_ == '+' || *p_ == '-') {
        int sign = *p_ == '-' ? -1 : 1;
        ++p_;
        if (!(digits_at(p_, 2) && e_ - p_ > 2 && p_[2] == ':' && digits_at(p_ + 3, 2))) bad();
        int oh = two_digits(p_), om = two_digits(p_ + 3);
        p_ += 5;
        if (oh > 23 || om > 59) bad();
        // The sign applies to hours and minutes together: `-07:30` gives -(7 * 60 + 30) = -450.
        dt.offset_minutes = sign * (oh * 60 + om);
        kind = Kind::OffsetDateTime;
      }
    }
    if (p_ < e_ && is_token_char(static_cast<unsigned char>(*p_))) bad();
    dt.raw = std::string_view(start, static_cast<size_t>(p_ - start));
    Node* n = new_node(kind, Span{pos_of(start), pos()});
    n->datetime_ = dt;
    return n;
  }

  std::unique_ptr<Document::Impl> impl_;
  // These three pointers span impl_->text, with b_ <= p_ <= e_. Offsets in spans are distances
  // from b_, and p_ is the next byte to read.
  const char* b_;
  const char* p_;
  const char* e_;
  Node* cur_ = nullptr;
  // Length of the key path of cur_, to which path_ is cut back before a pair is read.
  size_t section_depth_ = 0;
  std::vector<std::string_view> path_;  // key path of the table being filled, for messages
  std::vector<KeyPart> header_parts_;
  std::string scratch_;                          // decoding buffer for strings with escapes or CRLF
  std::deque<std::vector<KeyPart>> parts_pool_;  // one per nesting depth, reused across keys
  TomlReadError error_;
};

// Empty text is valid and gives a document whose root has no entries.
Result<Document, TomlReadError> parse(std::string_view text) { return Parser::read(text); }

}  // namespace vellix::toml
