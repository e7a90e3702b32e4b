// fulltext::Schema: the ordered fields of an index.
//
// A field has a name, a value type (text or unsigned 64-bit), an indexing mode and a stored
// flag. Its handle is its position in the schema, so the order is part of the index: the
// schema is written into the index metadata and an index always opens with exactly the fields
// it was built with (an older, smaller schema included).
//
// Indexing modes of text fields:
//   - None: not searchable (stored only, when stored);
//   - Raw: the whole value is one case-sensitive term; only document lists are kept;
//   - Default: runs of letters and digits, lower-cased, tokens over 40 bytes dropped; term
//     frequencies and positions are kept, so phrases work.
// Every indexed field keeps one norm byte per document. u64 fields are never indexed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fulltext/error.hpp"

namespace vellix::fulltext {

enum class FieldType : std::uint8_t { Text = 0, U64 = 1 };
enum class Indexing : std::uint8_t { None = 0, Raw = 1, Default = 2 };

struct Field {
  std::uint32_t id = 0;
  friend bool operator==(Field, Field) = default;
};

struct FieldEntry {
  std::string name;
  FieldType type = FieldType::Text;
  Indexing indexing = Indexing::None;
  bool stored = false;

  bool indexed() const { return indexing != Indexing::None; }
  // Whether postings keep frequencies and positions.
  bool has_positions() const { return indexing == Indexing::Default; }
  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;
};

inline constexpr std::size_t kMaxFields = 1024;
inline constexpr std::size_t kMaxFieldNameBytes = 255;

class Schema {
 public:
  Schema() = default;
  // The fields as given; build() checks them.
  explicit Schema(std::vector<FieldEntry> fields) : fields_(std::move(fields)) {}
  // Builder steps; names must be unique, non-empty and at most 255 bytes of UTF-8, and a
  // schema has at most 1024 fields. Errors surface from build().
  Schema& add_text_field(std::string name, Indexing indexing, bool stored);
  Schema& add_u64_field(std::string name, bool stored);
  // The finished schema, or the first builder error.
  Result<Schema, Error> build() const;

  // The field of that name, or the field-lookup error "field `{name}` does not exist".
  Result<Field, Error> field(std::string_view name) const;
  bool has_field(std::string_view name) const;
  std::vector<std::string> field_names() const;
  const FieldEntry& entry(Field f) const { return fields_[f.id]; }
  const std::vector<FieldEntry>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }

  friend bool operator==(const Schema&, const Schema&) = default;

 private:
  std::vector<FieldEntry> fields_;
};

// Checks a field list read from an index or given by a builder; "" when it is sound.
std::string schema_problem(const std::vector<FieldEntry>& fields);

}  // namespace vellix::fulltext
