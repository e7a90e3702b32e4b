/*
 * Converts the index metadata to bytes and back. encode and decode walk the same sequence of
 * magic, version, field table and segment table, so a change to one needs the matching change in
 * the other. decode checks each count before reserving memory for it and reports every rejection
 * as a corrupt metadata file.
 */
#include "fulltext/meta.hpp"

#include "base/text.hpp"
#include "fulltext/codec.hpp"
#include "fulltext/directory.hpp"

namespace vellix::fulltext::meta {

namespace {
constexpr char kMagic[4] = {'V', 'X', 'F', 'M'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kMaxSegments = 1u << 20;
}  // namespace

std::string encode(const Meta& m) {
  codec::ByteWriter w;
  w.bytes(std::string_view(kMagic, 4));
  w.u32(kVersion);
  w.u32(static_cast<std::uint32_t>(m.schema.size()));
  for (const FieldEntry& f : m.schema.fields()) {
    // The enumerators' numeric values go into the file, so renumbering them would change what
    // existing files mean.
    w.u8(static_cast<std::uint8_t>(f.type));
    w.u8(static_cast<std::uint8_t>(f.indexing));
    w.u8(f.stored ? 1 : 0);
    w.text(f.name);
  }
  w.u32(static_cast<std::uint32_t>(m.segments.size()));
  for (const SegmentEntry& s : m.segments) {
    w.text(s.name);
    w.u32(s.doc_count);
  }
  return w.take();
}

Result<Meta, Error> decode(std::string_view bytes) {
  auto bad = [](std::string_view what) { return Err(corrupt(kFileName, what)); };
  codec::ByteReader r(bytes);
  if (r.bytes(4) != std::string_view(kMagic, 4)) return bad("not an index metadata file");
  if (const std::uint32_t v = r.u32(); v != kVersion) {
    return bad("metadata version " + std::to_string(v) + " is not supported");
  }
  const std::uint32_t nfields = r.u32();
  // Every field takes at least 4 bytes, so the count is checked against what is left.
  if (r.failed() || nfields > kMaxFields || nfields > r.remaining() / 4) return bad("field count");
  std::vector<FieldEntry> fields;
  fields.reserve(nfields);
  for (std::uint32_t i = 0; i < nfields; ++i) {
    FieldEntry f;
    const std::uint8_t type = r.u8(), indexing = r.u8(), stored = r.u8();
    const std::string_view name = r.text();
    if (r.failed()) return bad("field table truncated");
    // Checked before the casts, so that no out-of-range number becomes an enum value.
    if (type > 1 || indexing > 2 || stored > 1) return bad("field table entry");
    f.type = static_cast<FieldType>(type);
    f.indexing = static_cast<Indexing>(indexing);
    f.stored = stored == 1;
    f.name = std::string(name);
    fields.push_back(std::move(f));
  }
  if (std::string problem = schema_problem(fields); !problem.empty()) return bad(problem);
  Meta m;
  m.schema = Schema(std::move(fields));
  const std::uint32_t nsegments = r.u32();
  // A segment takes at least 5 bytes, one for the name length and four for the document count:
  // with 12 bytes left, a count of 3 is refused.
  if (r.failed() || nsegments > kMaxSegments || nsegments > r.remaining() / 5) return bad("segment count");
  m.segments.reserve(nsegments);
  for (std::uint32_t i = 0; i < nsegments; ++i) {
    SegmentEntry s;
    s.name = std::string(r.text());
    s.doc_count = r.u32();
    if (r.failed()) return bad("segment table truncated");
    // Index::open hands these names to the directory to read, so a segment may not name the
    // metadata or lock file.
    if (!check_file_name(s.name) || !text::is_valid_utf8(s.name) || s.name == kFileName || s.name == kLockName) {
      return bad("segment name");
    }
    m.segments.push_back(std::move(s));
  }
  if (!r.at_end()) return bad("bytes after the segment table");
  return m;
}

}  // namespace vellix::fulltext::meta
