// incremental_manifest (records) — the slice states, the record tables and the readers (see
// incremental_manifest_records.hpp).
#include "vellix_core/store/incremental_manifest_records.hpp"

#include <algorithm>

#include "base/cbor.hpp"
#include "base/os/work_pool.hpp"

namespace vellix::incremental_manifest {

namespace r = records::read;

// The parameter only selects the overload; its value is ignored. The names must stay in the
// declared order of SliceState, because slice_state_name uses the enumerator's number as the
// index: Missing is 2 and so gives "missing".
std::span<const std::string_view> enum_names(SliceState) {
  static constexpr std::string_view names[] = {"reused", "rebuilt", "missing"};
  return names;
}

// There is no range check here, so `s` must be one of the declared enumerators; a new enumerator
// needs its entry in enum_names first.
std::string_view slice_state_name(SliceState s) { return enum_names(s)[static_cast<size_t>(s)]; }

std::string_view slice_state_display_name(SliceState s) {
  switch (s) {
    case SliceState::Reused: return "Reused";
    case SliceState::Rebuilt: return "Rebuilt";
    case SliceState::Missing: return "Missing";
  }
  // Reached only by a value outside the enumerators, since each declared state returns from the
  // switch.
  return "Reused";
}

// The pointer is a tag that picks the overload and is never read. The table is built on the first
// call and shared by all later ones; initialization of a function-local static is thread-safe.
const r::Table& record_table(const IncrementalTotals*) {
  using R = IncrementalTotals;
  static const r::Table t("IncrementalTotals",
                          {
                              r::required<&R::slices, r::Usize>("slices"),
                              r::required<&R::reused_slices, r::Usize>("reused_slices"),
                              r::required<&R::rebuilt_slices, r::Usize>("rebuilt_slices"),
                              r::required<&R::bytes, r::Usize>("bytes"),
                              r::required<&R::entities, r::Usize>("entities"),
                              r::required<&R::edges, r::Usize>("edges"),
                              r::required<&R::doc_tree_nodes, r::Usize>("doc_tree_nodes"),
                              r::required<&R::search_records, r::Usize>("search_records").with_alias(kSearchAliasKey),
                          });
  return t;
}

// The order of the entries is what incremental_slice_field_index reports: "path" is 0 and
// "search_records", the last of eleven, is 10. Moving an entry therefore changes the result for
// callers of that function.
const r::Table& record_table(const IncrementalSlice*) {
  using R = IncrementalSlice;
  using Strings = r::List<r::Str>;
  static const r::Table t("IncrementalSlice",
                          {
                              r::required<&R::path, r::Str>("path"),
                              r::required<&R::fingerprint, r::Str>("fingerprint"),
                              r::required<&R::bytes, r::Usize>("bytes"),
                              r::required<&R::state, r::Enum<SliceState>>("state"),
                              r::required<&R::reason, r::Str>("reason"),
                              r::required<&R::parser_version, r::Str>("parser_version"),
                              r::required<&R::adapter_version, r::Str>("adapter_version"),
                              r::required<&R::graph_entities, Strings>("graph_entities"),
                              r::required<&R::graph_edges, Strings>("graph_edges"),
                              r::required<&R::doc_tree_nodes, Strings>("doc_tree_nodes"),
                              r::required<&R::search_records, Strings>("search_records").with_alias(kSearchAliasKey),
                          });
  return t;
}

// The key "slices" is repeated in encode_incremental_manifest_cbor, which streams that member by
// name, so both spellings have to change together.
const r::Table& record_table(const IncrementalManifest*) {
  using R = IncrementalManifest;
  static const r::Table t("IncrementalManifest",
                          {
                              r::required<&R::schema_version, r::U32>("schema_version"),
                              r::required<&R::generated_at, r::Str>("generated_at"),
                              r::required<&R::workspace, r::Str>("workspace"),
                              r::required<&R::totals, r::Rec<IncrementalTotals>>("totals"),
                              r::required<&R::slices, r::List<r::Rec<IncrementalSlice>>>("slices"),
                          });
  return t;
}

void encode_incremental_manifest_cbor(std::string& out, const IncrementalManifest& m,
                                      const std::function<void(json::Value&)>& each) {
  const auto encode_slices = [&](std::string& to) {
    const r::Table& table = r::table_of<IncrementalSlice>();
    // Without an editor every slice encodes on its own, so runs of them are encoded on the pool and
    // joined in order; an editor sees the records one after another.
    constexpr std::size_t kSlicesPerTask = 256;
    // An editor forces the serial path whatever the size, so `each` is not called from several
    // threads at once. Without one, 256 slices are still encoded here and 257 go to the pool.
    if (each || m.slices.size() <= kSlicesPerTask) {
      r::encode_cbor_list(to, m.slices, [&](std::string& o, const IncrementalSlice& s) {
        r::encode_record_cbor(o, table, &s, {}, each);
      });
      return;
    }
    // Major type 4 is a CBOR array with its length stated up front. The parts below hold bare
    // records without heads of their own, so this count must cover the slices of every part.
    cbor::append_head(to, 4, m.slices.size());
    // Division rounded up: 600 slices give (600 + 255) / 256 = 3 parts, the last one covering
    // indexes 512 to 599.
    std::vector<std::string> parts((m.slices.size() + kSlicesPerTask - 1) / kSlicesPerTask);
    // Each task writes only to its own string and reads the manifest, so no lock is needed; the
    // manifest must not change while this runs.
    os::parallel_for(parts.size(), 0, [&](std::size_t part) {
      const std::size_t end = std::min(m.slices.size(), (part + 1) * kSlicesPerTask);
      for (std::size_t i = part * kSlicesPerTask; i < end; ++i)
        r::encode_record_cbor(parts[part], table, &m.slices[i], {}, {});
    });
    // Summing the sizes first lets the output grow once instead of at each append.
    std::size_t bytes = 0;
    for (const std::string& part : parts) bytes += part.size();
    to.reserve(to.size() + bytes);
    // Joining by part index, not by order of completion, keeps the bytes the same as in the serial
    // path.
    for (std::string& part : parts) {
      to.append(part);
      // Swapping with an empty string releases the part's buffer right after it is copied, which
      // clear() need not do, so the copied parts don't stay in memory beside the growing output.
      std::string().swap(part);
    }
  };
  const r::StreamedMember slices[] = {{"slices", encode_slices}};
  r::encode_record_cbor(out, r::table_of<IncrementalManifest>(), &m, slices, each);
}

namespace {
// Turns a negative lookup result into the field count, so an unknown key of a slice gives 11, one
// past the last valid index. Callers must compare with the count before indexing.
size_t field_index(const r::Table& t, std::string_view key) {
  int i = t.index_of(key, -1);
  return i < 0 ? t.fields.size() : static_cast<size_t>(i);
}
}  // namespace

size_t incremental_slice_field_index(std::string_view key) { return field_index(r::table_of<IncrementalSlice>(), key); }
size_t incremental_totals_field_index(std::string_view key) {
  return field_index(r::table_of<IncrementalTotals>(), key);
}

// Wraps the pair as the one-key object {name: value} and hands it to the object reader, so both
// forms share the same checks and errors.
r::ReadResult<SliceState> slice_state_from_json_value(std::string name, json::Value value) {
  json::Object o;
  o.set(std::move(name), std::move(value));
  return deserialize_slice_state_from_json_enum_object(std::move(o));
}

r::ReadResult<SliceState> deserialize_slice_state_from_json_value(json::Value v) {
  return r::value_with<r::Enum<SliceState>>(std::move(v));
}

r::ReadResult<SliceState> deserialize_slice_state_from_json_enum_object(json::Object o) {
  return r::value_with<r::Enum<SliceState>>(json::Value(std::move(o)));
}

r::ReadResult<IncrementalSlice> incremental_slice_from_json(records::text::TextSource& s) {
  return records::text::read_with<r::Rec<IncrementalSlice>>(s);
}

r::ReadResult<SliceState> slice_state_from_json(records::text::TextSource& s) {
  return records::text::read_with<r::Enum<SliceState>>(s);
}

// An empty array gives an empty vector. On any error the slices read so far are discarded and only
// the error is returned.
r::ReadResult<std::vector<IncrementalSlice>> deserialize_incremental_slice_list_from_json_text(
    records::text::TextSource& s) {
  std::vector<IncrementalSlice> out;
  for (;;) {
    // Three outcomes: an error, false at the end of the list, or true with an element waiting.
    // That element has to be read before the next call.
    auto more = s.next_element();
    if (!more) return Err(std::move(more).error());
    if (!*more) return out;
    auto slice = incremental_slice_from_json(s);
    if (!slice) return Err(std::move(slice).error());
    out.push_back(std::move(slice).value());
  }
}

r::ReadResult<IncrementalManifest> incremental_manifest_from_json(std::string_view text) {
  return records::text::from_json_text<IncrementalManifest>(text);
}

}  // namespace vellix::incremental_manifest
