// fulltext::meta: the index metadata file, written last by a commit.
//
// File "meta.vxfm": "VXFM", u32 version (1), u32 field_count, per field u8 type, u8 indexing,
// u8 stored, varint name_length, name; then u32 segment_count, per segment varint
// name_length, name, u32 doc_count. Nothing may follow. The schema in it is the index's own,
// so an index opens with exactly the fields it was built with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fulltext/error.hpp"
#include "fulltext/schema.hpp"

namespace vellix::fulltext::meta {

inline constexpr const char* kFileName = "meta.vxfm";
inline constexpr const char* kLockName = "writer.lock";

struct SegmentEntry {
  std::string name;
  std::uint32_t doc_count = 0;
};

struct Meta {
  Schema schema;
  std::vector<SegmentEntry> segments;
};

std::string encode(const Meta& m);
Result<Meta, Error> decode(std::string_view bytes);

}  // namespace vellix::fulltext::meta
