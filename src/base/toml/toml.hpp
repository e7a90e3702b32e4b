// toml: the one TOML 1.0 reader of the system, and its error value.
//
// `parse` reads a whole text in one pass into an ordered document tree. Every node knows its kind
// (tables written as sections are distinct from inline tables, arrays of tables from plain arrays,
// and the four date-time kinds from each other) and the byte range it came from, and every table
// entry keeps the byte range of its key, so that callers can point at the exact place of a fault.
// Tables keep their entries in document order; lookups by key are hashed on large tables.
//
// The reader is meant for hostile input: nesting is limited (`kMaxNesting`), every step is linear in the input, and the
// input must be valid UTF-8.
//
// `TomlReadError` is the error value of this reader and of every record reader built on it
// (toml/record.hpp): a message, the key path down to the fault, the byte range of the fault, and
// the document text, so that its text form can show the faulty line with carets under the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vellix::toml {

// Deepest nesting a document may have: arrays and inline tables, and tables nested by dotted
// keys and headers, all count.
inline constexpr size_t kMaxNesting = 128;

enum class Kind : uint8_t {
  String,
  Integer,
  Float,
  Boolean,
  OffsetDateTime,
  LocalDateTime,
  LocalDate,
  LocalTime,
  Array,          // `[ ... ]`
  ArrayOfTables,  // the elements of `[[name]]` sections
  Table,          // the document root, a `[name]` section, or a table made by a dotted key
  InlineTable,    // `{ ... }`, and the tables dotted keys make inside one
};

// The word that messages use for a kind: "string", "integer", "float", "boolean", "datetime",
// "array", "array of tables", "table", "inline table".
std::string_view type_word(Kind kind);

// A byte range [begin, end) in the document text.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  friend bool operator==(Span, Span) = default;
};

// A date, a time, or both, with or without a UTC offset; which parts exist follows from the kind.
struct DateTime {
  int year = 0, month = 0, day = 0;      // LocalDate, LocalDateTime, OffsetDateTime
  int hour = 0, minute = 0, second = 0;  // LocalTime, LocalDateTime, OffsetDateTime
  uint32_t nanosecond = 0;               // fraction digits past the ninth are dropped
  int offset_minutes = 0;                // OffsetDateTime: east of UTC; 0 for `Z`
  std::string_view fraction;             // the fraction digits as written (empty when absent)
  std::string_view raw;                  // the value exactly as written

  // RFC 3339 form of what was written: `T` between date and time, upper-case `Z`, the offset
  // and fraction as written.
  std::string to_string() const;
};

class Node;

struct Entry {
  std::string_view key;  // the key, decoded
  Span key_span;         // where the (last part of the) key is written
  const Node* value;
};

class Node {
 public:
  Kind kind() const { return kind_; }
  std::string_view type_word() const { return toml::type_word(kind_); }
  // Where the value is written: the token of a scalar, the brackets of an array or inline table,
  // the header of a section, the key part that made an implicit table. The document root has
  // none.
  std::optional<Span> span() const;

  bool is_string() const { return kind_ == Kind::String; }
  bool is_integer() const { return kind_ == Kind::Integer; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_bool() const { return kind_ == Kind::Boolean; }
  bool is_datetime() const { return kind_ >= Kind::OffsetDateTime && kind_ <= Kind::LocalTime; }
  // Either kind of array, and either kind of table.
  bool is_array() const { return kind_ == Kind::Array || kind_ == Kind::ArrayOfTables; }
  bool is_table() const { return kind_ == Kind::Table || kind_ == Kind::InlineTable; }

  // Typed getters: empty when the node has another kind.
  std::optional<std::string_view> as_string() const;
  std::optional<int64_t> as_integer() const;
  std::optional<double> as_float() const;
  std::optional<bool> as_bool() const;
  const DateTime* as_datetime() const { return is_datetime() ? &datetime_ : nullptr; }

  // Tables: entries in document order, and lookup. Empty / nullptr for other kinds.
  std::span<const Entry> entries() const { return entries_; }
  const Node* get(std::string_view key) const;
  const Entry* find_entry(std::string_view key) const;
  // Follows a key path through tables (and, like a section header, through the last element of
  // an array of tables); nullptr when some key is absent or a step is not a table.
  const Node* at_path(std::span<const std::string_view> keys) const;
  const Node* at_path(std::initializer_list<std::string_view> keys) const {
    return at_path(std::span<const std::string_view>(keys.begin(), keys.size()));
  }

  // Arrays: elements in document order. Empty for other kinds.
  std::span<const Node* const> items() const { return items_; }
  // Number of entries of a table or elements of an array.
  size_t size() const { return is_table() ? entries_.size() : items_.size(); }

 private:
  friend class Parser;
  struct Index;

  Kind kind_ = Kind::Table;
  uint8_t origin_ = 0;  // how a table came to be; governs which later headers/keys may extend it
  bool has_span_ = true;
  Span span_;
  union {
    std::string_view string_;
    int64_t integer_;
    double float_;
    bool bool_;
    DateTime datetime_;
  };
  std::vector<Entry> entries_;
  std::vector<const Node*> items_;
  std::unique_ptr<Index> index_;  // built once a table grows large

 public:
  Node();
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
};

// A parsed document. Nodes and decoded strings live as long as the document; moving the
// document keeps every pointer and view into it valid.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Node& root() const;
  std::string_view text() const;
  // The text, shared with errors raised while reading records from this document.
  const std::shared_ptr<const std::string>& shared_text() const;

 private:
  friend class Parser;
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct TomlReadError {
  std::string message;
  // Key path from the top level down to the fault, outermost first; array positions add nothing.
  std::vector<std::string> keys;
  std::optional<Span> position;
  std::shared_ptr<const std::string> text;

  // "TOML parse error at line L, column C", the gutter, the faulty line and carets under the
  // fault, then the message; without a position, the message and "in `a.b`". Every line ends
  // with a newline.
  std::string to_string() const;
  // 1-based line and column (in characters) of the start of the position; empty without one.
  struct Place {
    size_t line, column;
  };
  std::optional<Place> place() const;
};

Result<Document, TomlReadError> parse(std::string_view text);

}  // namespace vellix::toml
