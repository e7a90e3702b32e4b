/*
 * Collects field definitions in call order and looks them up by name. The add steps append without
 * checking and return the schema itself, so calls chain; build() then runs the whole list through
 * schema_problem(). Lookup is a linear scan that gives the entry's index as its handle.
 */
#include "fulltext/schema.hpp"

#include <set>
#include <utility>

#include "base/text.hpp"

namespace vellix::fulltext {

Schema& Schema::add_text_field(std::string name, Indexing indexing, bool stored) {
  fields_.push_back(FieldEntry{std::move(name), FieldType::Text, indexing, stored});
  return *this;
}

Schema& Schema::add_u64_field(std::string name, bool stored) {
  fields_.push_back(FieldEntry{std::move(name), FieldType::U64, Indexing::None, stored});
  return *this;
}

std::string schema_problem(const std::vector<FieldEntry>& fields) {
  if (fields.size() > kMaxFields) return "a schema has at most 1024 fields";
  // The views point into the names in `fields`, which must stay unchanged during the loop.
  std::set<std::string_view> seen;
  for (const FieldEntry& f : fields) {
    if (f.name.empty()) return "a field name is empty";
    if (f.name.size() > kMaxFieldNameBytes) return "field name `" + f.name.substr(0, 40) + "...` is too long";
    if (!text::is_valid_utf8(f.name)) return "a field name is not valid UTF-8";
    if (!seen.insert(f.name).second) return "field `" + f.name + "` is defined twice";
    if (f.type == FieldType::U64 && f.indexing != Indexing::None) return "u64 field `" + f.name + "` cannot be indexed";
    // The casts catch values outside the enumerators, which a list not made by the add steps can
    // hold: indexing 3 or type 2 fails here.
    if (static_cast<std::uint8_t>(f.indexing) > 2 || static_cast<std::uint8_t>(f.type) > 1) {
      return "field `" + f.name + "` has an unknown type or indexing";
    }
  }
  return "";
}

Result<Schema, Error> Schema::build() const {
  std::string problem = schema_problem(fields_);
  if (!problem.empty()) return Err(make_error(Error::Kind::InvalidSchema, std::move(problem)));
  // Returns a copy, so the builder keeps its own fields.
  return *this;
}

Result<Field, Error> Schema::field(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // The third field added gets id 2; with duplicate names in an unchecked schema, the first
    // wins.
    if (fields_[i].name == name) return Field{static_cast<std::uint32_t>(i)};
  }
  return Err(make_error(Error::Kind::FieldNotFound, "field `" + std::string(name) + "` does not exist"));
}

bool Schema::has_field(std::string_view name) const { return field(name).ok(); }

std::vector<std::string> Schema::field_names() const {
  std::vector<std::string> out;
  out.reserve(fields_.size());
  for (const FieldEntry& f : fields_) out.push_back(f.name);
  return out;
}

}  // namespace vellix::fulltext
