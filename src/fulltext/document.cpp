/*
 * Collects the values of a document and later answers lookups by field. Adding a value checks
 * nothing and returns the same document so calls can be chained; check_document is the separate
 * pass that compares the values with a schema and stops at the first problem in insertion order.
 */
#include "fulltext/document.hpp"

#include "base/text.hpp"

namespace vellix::fulltext {

Document& Document::add_text(Field f, std::string text) {
  FieldValue& v = values_.emplace_back();
  v.field = f;
  v.value.emplace<std::string>(std::move(text));
  return *this;
}

Document& Document::add_u64(Field f, std::uint64_t n) {
  FieldValue& v = values_.emplace_back();
  v.field = f;
  v.value.emplace<std::uint64_t>(n);
  return *this;
}

Status<Error> check_document(const Schema& schema, const Document& doc) {
  std::vector<bool> seen(schema.size(), false);
  for (const FieldValue& v : doc.values()) {
    // Must come before the steps below: both the schema entry and the seen flag are looked up by
    // this id.
    if (v.field.id >= schema.size()) {
      return Err(make_error(Error::Kind::InvalidDocument,
                            "document names field #" + std::to_string(v.field.id) + ", which the schema lacks"));
    }
    const FieldEntry& e = schema.entry(v.field);
    const bool is_text = std::holds_alternative<std::string>(v.value);
    if (is_text != (e.type == FieldType::Text)) {
      return Err(
          make_error(Error::Kind::InvalidDocument,
                     "field `" + e.name + "` takes " + (e.type == FieldType::Text ? "text" : "u64") + " values"));
    }
    // The short circuit keeps std::get away from a number, where it would throw.
    if (is_text && !text::is_valid_utf8(std::get<std::string>(v.value))) {
      return Err(make_error(Error::Kind::InvalidDocument, "field `" + e.name + "` has text that is not valid UTF-8"));
    }
    if (seen[v.field.id]) {
      return Err(make_error(Error::Kind::InvalidDocument, "field `" + e.name + "` has more than one value"));
    }
    seen[v.field.id] = true;
  }
  return ok_unit();
}

std::optional<std::string_view> StoredDocument::first_text(Field f) const {
  for (const FieldValue& v : values_) {
    if (v.field == f) {
      // The view borrows the string held here, so it must not outlive this stored document.
      if (const auto* s = std::get_if<std::string>(&v.value)) return std::string_view(*s);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> StoredDocument::first_u64(Field f) const {
  for (const FieldValue& v : values_) {
    if (v.field == f) {
      // The first value of the field decides: a text value ends the search instead of being
      // skipped.
      if (const auto* n = std::get_if<std::uint64_t>(&v.value)) return *n;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace vellix::fulltext
