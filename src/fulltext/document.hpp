// fulltext::Document: the values of one document, as added to a writer and read back.
//
// A document holds at most one value per field, text or u64 as the schema says; the writer
// checks both. A stored document (StoredDocument) keeps the values of the stored fields only,
// in field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fulltext/schema.hpp"

namespace vellix::fulltext {

using Value = std::variant<std::string, std::uint64_t>;

struct FieldValue {
  Field field;
  Value value;
};

class Document {
 public:
  Document& add_text(Field f, std::string text);
  Document& add_u64(Field f, std::uint64_t v);
  const std::vector<FieldValue>& values() const { return values_; }
  std::vector<FieldValue>& values() { return values_; }

 private:
  std::vector<FieldValue> values_;
};

// The error when `doc` does not fit `schema` (unknown field, wrong type, second value), or none.
Status<Error> check_document(const Schema& schema, const Document& doc);

class StoredDocument {
 public:
  StoredDocument() = default;
  explicit StoredDocument(std::vector<FieldValue> values) : values_(std::move(values)) {}
  // The first stored value of the field as text: none when absent or not text.
  std::optional<std::string_view> first_text(Field f) const;
  // The first stored value of the field as u64: none when absent or not a number.
  std::optional<std::uint64_t> first_u64(Field f) const;
  const std::vector<FieldValue>& values() const { return values_; }

 private:
  std::vector<FieldValue> values_;
};

}  // namespace vellix::fulltext
