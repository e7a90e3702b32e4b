// JSON text reader: a pull parser over a string_view, and the tree builder on top of it.
//
// The pull side (json::Reader) lets record readers walk a document without building a tree:
// peek at the kind of the next value, open objects and arrays, step through keys and elements,
// read scalars, skip values they do not know (a skipped value is still checked to be
// well-formed) or read a subtree as a json::Value. The tree side (json::parse) reads one whole
// document.
//
// Syntax rules: only space, tab, line feed and carriage return count as whitespace; after the
// top-level value only whitespace may follow ("trailing characters"); at most 127 arrays and
// objects can be open at once (opening the 128th fails with "recursion limit exceeded"); strings
// must be valid UTF-8 without raw control characters; \u escapes must pair surrogates.
//
// Numbers are classified by their lexeme: no fraction and no exponent gives an integer (u64 when
// non-negative, i64 when negative) unless it does not fit, in which case it becomes a float;
// `10.0` and `1e3` are floats; a float that overflows fails with "number out of range". The raw
// lexeme of every number is available through the pull side.
//
// Errors carry a message and the position where the fault was found; to_string() renders
// "<message> at line L column C". Lines count from 1. The column is the number of bytes of the
// line read up to and including the offending byte, so a fault on a byte gives that byte's
// 1-based column, and an unexpected end right after a line feed gives column 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vellix::json {

struct ParseError {
  std::string message;  // one of the fixed syntax texts, or a caller's text
  size_t line = 1;
  size_t column = 0;
  size_t offset = 0;  // bytes of the input up to and including the fault

  // "<message> at line L column C"
  std::string to_string() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Line and column of the end of `text[0, end)`, as the errors count them.
struct Position {
  size_t line = 1;
  size_t column = 0;
};
Position position_at(std::string_view text, size_t end);

// The most arrays and objects that may be open at once.
inline constexpr size_t kMaxDepth = 127;

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// A number as read: its lexeme unchanged and its classified value.
struct Number {
  std::string_view lexeme;
  Type type = Type::U64;  // U64, I64 or F64
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  Value to_value() const;
};

struct ReadOptions {
  // Tree building: a key repeated within one object fails with "duplicate field `<key>`"
  // instead of the later value replacing the earlier one (which keeps its first position).
  bool reject_duplicate_keys = false;
  // Tree building: floats (including integers too large for u64/i64) keep their source text,
  // so that writing the tree reproduces them unchanged (Value::float_with_lexeme).
  bool keep_float_lexemes = false;
  // Tree building: "-0" becomes the float -0.0 keeping its lexeme, so that writing the tree
  // reproduces it; otherwise it reads as the integer 0.
  bool keep_negative_zero = false;
  // Tree building: at most this many values (scalars and containers, keys not counted) are
  // built; the next one fails with VALUE_BUDGET_EXCEEDED. Zero sets no limit. Bounds the tree a
  // dense input can make, whose 40 bytes a value would otherwise be many times the text.
  size_t max_values = 0;
  // Arrays and objects already open around the text, when it is one piece of a larger document
  // read piece by piece: they count toward the nesting limit as if the piece were read in place.
  size_t outer_depth = 0;
};

// The message of the error that ends a tree over ReadOptions::max_values.
inline constexpr std::string_view VALUE_BUDGET_EXCEEDED = "value budget exceeded";

class Reader {
 public:
  explicit Reader(std::string_view text, ReadOptions options = {});

  // The kind of the next value, without consuming it.
  Result<Kind, ParseError> peek();

  // Scalar reads. Each first checks the kind of the next value; on another kind the value is
  // read and the error is "invalid type: <found>, expected <what>" (see json::describe).
  Status<ParseError> read_null();
  Result<bool, ParseError> read_bool();
  Result<Number, ParseError> read_number();
  // The decoded text; the view stays valid until the next call on this reader.
  Result<std::string_view, ParseError> read_string();

  // Objects: begin_object consumes "{"; next_key consumes the next key and its ":" and returns
  // it (valid until the next call), or nullopt once the closing "}" is consumed. After a key the
  // caller reads or skips exactly one value.
  Status<ParseError> begin_object();
  Result<std::optional<std::string_view>, ParseError> next_key();

  // Arrays: begin_array consumes "["; next_element returns whether another element follows
  // (the caller then reads or skips it) or false once the closing "]" is consumed.
  Status<ParseError> begin_array();
  Result<bool, ParseError> next_element();

  // Consumes the next value, checking that it is well-formed.
  Status<ParseError> skip_value();
  // Consumes the next value when it is made only of literals, numbers, strings and objects of at
  // most eight distinct keys (keys of escape-free printable ASCII, no array, at most 16 objects
  // deep), and returns the length of the compact form its tree would be written in. Anything
  // else, a fault included, consumes nothing and gives nullopt (read it the general way).
  std::optional<size_t> skip_plain_compact();
  // Consumes the next value and builds it as a tree.
  Result<Value, ParseError> read_value();

  // Continues at `offset` (not before the current one) as if the bytes between had been read:
  // for a caller that has checked them already, say the remaining elements of the innermost open
  // array up to its closing bracket, which the next step then reads. Nothing between is checked.
  void jump_to(size_t offset);

  // After the top-level value: only whitespace may follow.
  Status<ParseError> finish();

  // A caller's own error, positioned after the last consumed byte or at a given end offset.
  ParseError error_here(std::string message) const;
  ParseError error_at(std::string message, size_t end) const;

  // Bytes consumed so far; offset of the first byte of the value last peeked or read.
  size_t offset() const { return pos_; }
  size_t value_start() const { return value_start_; }
  size_t depth() const { return depth_; }
  // Values built so far by read_value (counted only under ReadOptions::max_values).
  size_t values_built() const { return values_built_; }
  std::string_view text() const { return text_; }

 private:
  enum : uint8_t { kObject = 1, kArray = 2, kFirst = 4 };

  bool fail(const char* message, size_t end);
  bool fail_peek(const char* message);  // at the byte under pos_ (or the end of input)
  ParseError take_error();
  void skip_ws();
  bool peek_kind(Kind& kind);
  bool open(uint8_t kind);
  bool parse_string(std::string_view& out, bool keep);
  bool parse_number(Number& out, bool classify = true);  // without classify: checked only
  bool parse_ident(const char* word, size_t len);
  bool parse_value(Value& out);
  bool skip(void);
  bool skip_plain();  // the common forms only; false (nothing consumed) sends the caller to skip()
  bool key(std::string_view& out, bool& end);
  bool element(bool& more);
  bool expect_kind(Kind want);  // else reads the value and fails with "invalid type"

  std::string_view text_;
  ReadOptions options_;
  size_t pos_ = 0;
  size_t value_start_ = 0;
  size_t depth_ = 0;
  size_t max_depth_ = kMaxDepth;  // less the containers open around the text
  uint8_t stack_[kMaxDepth + 1] = {};
  std::string scratch_;
  std::optional<ParseError> error_;
  size_t values_built_ = 0;
  // Elements and members of the containers being built; each container takes its finished
  // range at its exact size, so building a tree does not regrow vectors element by element.
  std::vector<Value> elements_;
  std::vector<Member> members_;
};

// One whole JSON document as a tree (trailing non-whitespace is an error).
Result<Value, ParseError> parse(std::string_view text, ReadOptions options = {});

// The description of a found value in "invalid type" and "invalid value" messages: null,
// boolean `true`, integer `5`, floating point `2.0`, string "a\"b", sequence, map.
std::string describe(const Value& v);

}  // namespace vellix::json
