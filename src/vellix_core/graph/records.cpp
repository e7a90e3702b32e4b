// graph::model and graph — the readers of the graph artifact's records (see records.hpp).
#include "vellix_core/graph/records.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/cbor.hpp"
#include "base/os/ordered_work.hpp"
#include "base/os/work_pool.hpp"
#include "base/time.hpp"

namespace vellix::graph::model {

namespace r = records::read;

namespace {
// The result keeps the order of `all`, and put_entity_record and put_edge_record index it with the
// enum's numeric value, so `all` has to list the enumerators by value, starting at zero. The array
// stores views, so the text that `name_of` returns must outlive the statics that hold them.
template <class E, size_t N, class NameOf>
std::array<std::string_view, N> names_of(const std::array<E, N>& all, NameOf name_of) {
  std::array<std::string_view, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = name_of(all[i]);
  return out;
}
}  // namespace

// The argument only picks the overload; its value is not read. The array is built on the first
// call, and since the language makes that initialisation thread-safe, the encoders may call this
// from pool threads.
std::span<const std::string_view> enum_names(EntityKind) {
  static const auto names = names_of(all_entity_kinds(), entity_kind_name);
  return names;
}
std::span<const std::string_view> enum_names(RelationKind) {
  static const auto names = names_of(all_relation_kinds(), relation_kind_name);
  return names;
}
std::span<const std::string_view> enum_names(Visibility) {
  static const auto names = names_of(all_visibilities(), visibility_name);
  return names;
}

// As in the other record_table overloads, the pointer is a tag that selects the record type and is
// not dereferenced, so a null pointer will do.
const r::Table& record_table(const StmtField*) {
  using R = StmtField;
  static const r::Table t("StmtField", {
                                           r::required<&R::name, r::Str>("name"),
                                           r::defaulted<&R::allow_unused_reason, r::Opt<r::Str>>("allow_unused_reason",
                                                                                                 r::Omit::WhenAbsent),
                                       });
  return t;
}

const r::Table& record_table(const Entity*) {
  using R = Entity;
  using r::Omit;
  using Strings = r::List<r::Str>;
  // put_entity_record writes these keys by hand, in this order and with these omissions. A field
  // added, moved or omitted differently here needs the same change there, its member count
  // included, or the two ways of encoding an entity give different bytes.
  static const r::Table t("Entity",
                          {
                              r::required<&R::id, r::Str>("id"),
                              r::required<&R::kind, r::Enum<EntityKind>>("kind"),
                              r::required<&R::file_path, r::Str>("file_path"),
                              r::required<&R::line, r::Usize>("line"),
                              r::defaulted<&R::end_line, r::Opt<r::Usize>>("end_line", Omit::WhenAbsent),
                              r::required<&R::description, r::Str>("description"),
                              r::required<&R::visibility, r::Enum<Visibility>>("visibility"),
                              r::defaulted<&R::signature, r::Opt<r::Str>>("signature", Omit::WhenAbsent),
                              r::defaulted<&R::spec_ids, Strings>("spec_ids", Omit::WhenEmpty),
                              r::defaulted<&R::stmt_fields, r::List<r::Rec<StmtField>>>("stmt_fields", Omit::WhenEmpty),
                              r::defaulted<&R::read_fields, Strings>("read_fields", Omit::WhenEmpty),
                          });
  return t;
}

const r::Table& record_table(const RelationProvenance*) {
  using R = RelationProvenance;
  // put_edge_record writes the same keys in the same order: five in every provenance it writes,
  // `fallback` among them, and `detail` as a sixth when there is one.
  static const r::Table t("RelationProvenance",
                          {
                              r::required<&R::analyzer, r::Str>("analyzer"),
                              r::required<&R::file_path, r::Str>("file_path"),
                              r::required<&R::line, r::Usize>("line"),
                              r::required<&R::confidence, r::Str>("confidence"),
                              r::defaulted<&R::fallback, r::Bool>("fallback"),
                              r::defaulted<&R::detail, r::Opt<r::Str>>("detail", r::Omit::WhenAbsent),
                          });
  return t;
}

namespace {

using RelationKindCodec = r::Enum<RelationKind, true>;

// Reads the three relation fields out of buffered members, in the order they were buffered. The
// first unreadable or repeated field is reported before any missing one: content holding only a
// bad `kind` gives the error of `kind`, not that `from` is missing.
r::ReadStatus read_relation_fields(r::Source& s, std::vector<json::Member>& content, Relation& out) {
  bool seen[3] = {false, false, false};
  for (auto& m : content) {
    int which = m.key == "from" ? 0 : m.key == "to" ? 1 : m.key == "kind" ? 2 : -1;
    // Members with other names are passed over without an error.
    if (which < 0) continue;
    // Checked before the value is read, so a repeated key is reported as repeated even if its
    // second value is unreadable too.
    if (seen[which] && s.repeated_keys() == r::RepeatedKeys::Duplicate) {
      return Err(s.error(r::messages::duplicate_field(m.key)));
    }
    r::ValueSource vs(m.value);
    r::ReadStatus st = which == 0   ? r::Str::read(vs, out.from)
                       : which == 1 ? r::Str::read(vs, out.to)
                                    : RelationKindCodec::read(vs, out.kind);
    // The inner error belongs to the source made for this one value; only its message is kept, and
    // `s` makes the error that the caller sees.
    if (!st) return Err(s.error(std::move(st).error().message));
    seen[which] = true;
  }
  static constexpr std::string_view keys[] = {"from", "to", "kind"};
  // With several fields missing, the first in the order from, to, kind is the one named.
  for (int i = 0; i < 3; ++i) {
    if (!seen[i]) return Err(s.error(r::messages::missing_field(keys[i])));
  }
  return ok_unit();
}

// The keyed reader of RelationRecord (it has no positional form).
r::ReadStatus read_relation_record(r::Source& s, void* rec) {
  // The table calls this through an untyped pointer, so `rec` must point to a RelationRecord.
  // `provenance` is read straight into it, while the other members are buffered and read once the
  // object has ended. Where repeated keys are not replaced, a bad provenance is thus reported
  // before a bad `from`, even one that stands earlier.
  auto& out = *static_cast<RelationRecord*>(rec);
  r::Nest nest(s);
  if (auto st = nest.enter(); !st) return st;
  std::optional<size_t> size;
  if (auto st = s.begin_object(size); !st) return st;
  bool have_provenance = false;
  const bool replaces = s.repeated_keys() == r::RepeatedKeys::LaterReplaces;
  // The error of the latest provenance value, held back until the object ends because a later
  // value may still take its place.
  std::optional<r::ReadError> pending;
  std::vector<json::Member> content;
  // The size comes from the input, so it is only a hint: an object announcing a billion members
  // reserves 16384 slots, and the vector grows from there if the members really come.
  if (size) content.reserve(std::min<size_t>(*size, 16384));
  for (;;) {
    auto key = s.next_key();
    if (!key) return Err(std::move(key).error());
    if (!*key) break;
    if (**key == "provenance") {
      if (have_provenance && !replaces) return Err(s.error(r::messages::duplicate_field("provenance")));
      // Remembers where the value starts, since a failed read can stop anywhere inside it.
      size_t mark = s.mark();
      auto st = r::Rec<RelationProvenance>::read(s, out.provenance);
      if (!st) {
        // A later "provenance" may still replace this value in a stream that stands for a tree.
        if (!replaces) return st;
        // Back to the start of the value and then over it as a whole, so that the loop goes on at
        // the next key.
        s.restore(mark);
        if (auto sk = s.skip(); !sk) return sk;
        pending = std::move(st).error();
      } else {
        s.release(mark);
        // The last value decides: a readable one clears an earlier failure, and an unreadable one
        // sets `pending` even after a readable one.
        pending.reset();
      }
      have_provenance = true;
      continue;
    }
    std::string name(**key);
    auto v = s.take_value();
    if (!v) return Err(std::move(v).error());
    json::Member* existing = nullptr;
    // Where later keys replace earlier ones, the new value goes into the old slot, so the member
    // keeps its first position: `from`, `to`, `from` leaves two members, `from` first with its
    // second value. Otherwise repeats are appended, and read_relation_fields deals with them.
    if (replaces) {
      for (auto& m : content) {
        if (m.key == name) existing = &m;
      }
    }
    if (existing) {
      existing->value = std::move(v).value();
    } else {
      content.push_back(json::Member{std::move(name), std::move(v).value()});
    }
  }
  // A provenance failure that nothing replaced comes before errors of the other fields.
  if (pending) return Err(std::move(*pending));
  // An absent provenance means the legacy one; the writers leave it out for the same reason, so a
  // record survives being written and read back.
  if (!have_provenance) out.provenance = legacy_provenance();
  // Read into a separate relation and moved over only when all three fields are good, so a failure
  // here leaves from, to and kind of `out` as they were.
  Relation rel;
  if (auto st = read_relation_fields(s, content, rel); !st) return st;
  out.from = std::move(rel.from);
  out.to = std::move(rel.to);
  out.kind = rel.kind;
  return ok_unit();
}

// The CBOR fast form of read_relation_record (see records/read.hpp): each of the four keys at
// most once and every value readable; anything else goes to the checked reader, which alone
// knows the order in which a relation record's errors are reported.
bool read_relation_record_cbor(cbor::Decoder& d, void* rec) {
  auto& out = *static_cast<RelationRecord*>(rec);
  uint64_t members;
  // A false result, here or below, names no error, and `out` may already hold some of the fields
  // by then.
  if (!d.try_begin_map(members)) return false;
  // One bit per key, so that `seen` holds the set of keys met. From, to and kind together make 7;
  // a record with from, to and provenance reaches 11, whose low three bits are 3, and is turned
  // down at the end.
  constexpr unsigned kFrom = 1, kTo = 2, kKind = 4, kProvenance = 8;
  unsigned seen = 0;
  for (uint64_t k = 0; k < members; ++k) {
    std::string_view key;
    if (!d.try_text(key)) return false;
    const unsigned which = key == "from"         ? kFrom
                           : key == "to"         ? kTo
                           : key == "kind"       ? kKind
                           : key == "provenance" ? kProvenance
                                                 : 0u;
    // Unknown keys are skipped and not recorded, so they may repeat.
    if (which == 0) {
      if (!d.try_skip()) return false;
      continue;
    }
    // What a repeated key means depends on the source, which the checked reader asks; this form
    // does not decide it.
    if (seen & which) return false;
    seen |= which;
    bool ok = which == kFrom   ? r::Str::fast_cbor(d, out.from)
              : which == kTo   ? r::Str::fast_cbor(d, out.to)
              : which == kKind ? RelationKindCodec::fast_cbor(d, out.kind)
                               : r::Rec<RelationProvenance>::fast_cbor(d, out.provenance);
    if (!ok) return false;
  }
  d.end_container();
  if ((seen & (kFrom | kTo | kKind)) != (kFrom | kTo | kKind)) return false;
  if (!(seen & kProvenance)) {
    // Built once and copied into each record that has no provenance of its own.
    static const RelationProvenance legacy = legacy_provenance();
    out.provenance = legacy;
  }
  return true;
}

}  // namespace

const r::Table& record_table(const RelationRecord*) {
  using R = RelationRecord;
  // Built in a lambda because the table needs settings beyond its constructor, and they must be in
  // place before the static is first seen by a caller.
  static const r::Table t = [] {
    r::Table table(
        "RelationRecord",
        {
            r::required<&R::from, r::Str>("from"),
            r::required<&R::to, r::Str>("to"),
            r::required<&R::kind, RelationKindCodec>("kind"),
            r::defaulted<&R::provenance, r::Rec<RelationProvenance>>("provenance").omit_if([](const void* p) {
              // Applies to writing: a legacy provenance is left out, and both readers above put it
              // back when the key is absent.
              return is_legacy_provenance(static_cast<const R*>(p)->provenance);
            }),
        });
    table.keyed_only = true;
    // The two custom readers must accept the same records with the same result: the CBOR one is a
    // shortcut that hands whatever it does not take to the keyed one.
    table.custom_keyed = &read_relation_record;
    table.custom_keyed_cbor = &read_relation_record_cbor;
    return table;
  }();
  return t;
}

r::ReadResult<RelationRecord> deserialize_relation_record_from_json_object(json::Object o) {
  return r::from_value<RelationRecord>(json::Value(std::move(o)));
}
r::ReadResult<RelationRecord> deserialize_relation_record_from_json_value(json::Value v) {
  return r::from_value<RelationRecord>(std::move(v));
}

// Reads from, to and kind only; a `provenance` member in `content` is ignored like any other key.
r::ReadResult<Relation> relation_fields_from_content(std::vector<json::Member> content) {
  json::Value dummy;
  // read_relation_fields asks its source only for the rule on repeated keys and for making errors,
  // so a source over an empty value is enough: the fields themselves come from `content`.
  r::ValueSource s(dummy);
  Relation rel;
  if (auto st = read_relation_fields(s, content, rel); !st) return Err(std::move(st).error());
  return rel;
}

// Uses the codec of the record's own `kind` field, so a kind read alone is accepted or refused by
// the same rules as one inside a relation.
r::ReadResult<RelationKind> deserialize_relation_kind_from_buffered_content(json::Value v) {
  return r::value_with<RelationKindCodec>(std::move(v));
}
r::ReadResult<EntityKind> deserialize_entity_kind_from_json_value(json::Value v) {
  return r::value_with<r::Enum<EntityKind>>(std::move(v));
}
r::ReadResult<Visibility> deserialize_visibility_from_json_value(json::Value v) {
  return r::value_with<r::Enum<Visibility>>(std::move(v));
}
r::ReadResult<EntityKind> deserialize_entity_kind_from_json_enum_object(json::Object o) {
  return r::value_with<r::Enum<EntityKind>>(json::Value(std::move(o)));
}
r::ReadResult<Visibility> deserialize_visibility_from_json_enum_object(json::Object o) {
  return r::value_with<r::Enum<Visibility>>(json::Value(std::move(o)));
}
// Wraps the pair as an object with the single member `name`, then reads that object as a
// visibility.
r::ReadResult<Visibility> visibility_from_json_value(std::string name, json::Value value) {
  json::Object o;
  o.set(std::move(name), std::move(value));
  return deserialize_visibility_from_json_enum_object(std::move(o));
}

}  // namespace vellix::graph::model

namespace vellix::graph {

namespace r = records::read;

const r::Table& record_table(const GraphStats*) {
  using R = GraphStats;
  static const r::Table t("GraphStats", {
                                            r::required<&R::total_nodes, r::Usize>("total_nodes"),
                                            r::required<&R::total_edges, r::Usize>("total_edges"),
                                            r::required<&R::nodes_by_kind, r::Map<r::Usize>>("nodes_by_kind"),
                                            r::required<&R::edges_by_kind, r::Map<r::Usize>>("edges_by_kind"),
                                        });
  return t;
}

const r::Table& record_table(const GraphSnapshot*) {
  using R = GraphSnapshot;
  // restamp_graph_snapshot_cbor relies on this table: it expects schema_version and generated_at
  // as the first two keys and as many members as there are fields here. No field may therefore be
  // omitted when written, nor those two moved. A snapshot without a schema_version reads as
  // version 1, whatever the current version is.
  static const r::Table t("GraphSnapshot", {
                                               r::defaulted<&R::schema_version, r::U32>(
                                                   "schema_version", r::Omit::Never,
                                                   [](void* p) { static_cast<R*>(p)->schema_version = 1; }),
                                               r::required<&R::generated_at, r::Str>("generated_at"),
                                               r::required<&R::stats, r::Rec<GraphStats>>("stats"),
                                               r::required<&R::nodes, r::List<r::Rec<model::Entity>>>("nodes"),
                                               r::required<&R::edges, r::List<r::Rec<model::RelationRecord>>>("edges"),
                                           });
  return t;
}

namespace {

// Small enough that the runs of a batch spread evenly over the workers, large enough that a task
// is not mostly its hand-over; a batch of runs is a few megabytes of records.
constexpr std::size_t kItemsPerRun = 2048;
// A full batch is 64 runs of 2048 items, or 131072 items.
constexpr std::size_t kRunsPerBatch = 64;

// An array head for `items`, then each item's encoding in order. Without an editor the items are
// encoded on the pool, a run of them per task into a buffer of its own, the buffers appended in
// item order as each batch of runs is done: the bytes are those of encoding them one by one (one
// item's bytes depend on that item alone), and no more than two batches are held besides `out`.
// A batch is appended on a thread of its own while the pool encodes the next one into the other
// set of buffers.
template <class T, class F>
void encode_cbor_list_on_pool(std::string& out, const std::vector<T>& items, bool serial, const F& write_one) {
  // Below 4096 items, less than two full runs, the pool is not used. `serial` keeps the calls of
  // `write_one` on this thread and in item order, which a caller's editor needs.
  if (serial || items.size() < 2 * kItemsPerRun) {
    r::encode_cbor_list(out, items, write_one);
    return;
  }
  cbor::append_head(out, 4, items.size());
  // Rounded up, so a short last run counts: 5000 items make three runs, the last of 904.
  const std::size_t runs = (items.size() + kItemsPerRun - 1) / kItemsPerRun;
  std::array<std::vector<std::string>, 2> buffers;
  for (std::vector<std::string>& set : buffers) set.resize(std::min(runs, kRunsPerBatch));
  // Written by the appending thread and read only after it has been joined, so it needs no lock.
  std::exception_ptr append_failure;
  std::thread appender;
  // Waits for the batch being appended and raises its failure here, on the calling thread. The
  // exchange clears the pointer, so one failure is not raised twice.
  const auto finish_append = [&] {
    if (appender.joinable()) appender.join();
    if (append_failure) std::rethrow_exception(std::exchange(append_failure, nullptr));
  };
  try {
    for (std::size_t first = 0, batch = 0; first < runs; first += kRunsPerBatch, ++batch) {
      const std::size_t count = std::min(kRunsPerBatch, runs - first);
      // Batches alternate between the two sets. While batch 2 is encoded into set 0, the thread
      // may still be reading batch 1 from set 1; batch 0, which used set 0 before, was joined
      // during batch 1.
      std::vector<std::string>& set = buffers[batch % 2];
      os::parallel_for(count, 0, [&](std::size_t k) {
        std::string& to = set[k];
        to.clear();
        // Runs are numbered across batches: in the second batch `first` is 64, so k = 3 is run 67
        // and starts at item 137216. Only the very last run can be cut short by the item count.
        const std::size_t begin = (first + k) * kItemsPerRun;
        const std::size_t end = std::min(items.size(), begin + kItemsPerRun);
        for (std::size_t i = begin; i < end; ++i) write_one(to, items[i]);
      });
      // The previous batch must be wholly in `out` before this one is appended: that keeps the
      // item order and leaves `out` to one thread at a time, the reserve below included.
      finish_append();
      // Done once, and only if more batches follow. In that case the runs of this batch are all
      // full, so count * kItemsPerRun is its exact number of items.
      if (first == 0 && count < runs) {
        // Room for the batches to come at this one's bytes per item (an eighth more), so that the
        // payload, hundreds of megabytes for a large graph, is not copied each time it outgrows itself.
        std::size_t batch_bytes = 0;
        for (std::size_t k = 0; k < count; ++k) batch_bytes += set[k].size();
        // Plus one, so that the whole-number division does not fall below the average. With 300
        // bytes an item in the first batch this is 301, and a list of a million items has 868928
        // left, giving a `rest` of 261547328 bytes before the extra eighth.
        const std::size_t per_item = batch_bytes / (count * kItemsPerRun) + 1;
        const std::size_t rest = (items.size() - count * kItemsPerRun) * per_item;
        out.reserve(out.size() + batch_bytes + rest + rest / 8);
      }
      // The thread can outlive this pass of the loop. `count` is therefore copied, while `set`
      // refers to a vector inside `buffers`, which lasts until the function ends.
      const auto append = [&out, &set, &append_failure, count] {
        try {
          for (std::size_t k = 0; k < count; ++k) out.append(set[k]);
        } catch (...) {
          // An exception leaving a thread's function would end the program, so it is kept for
          // finish_append to rethrow.
          append_failure = std::current_exception();
        }
      };
      try {
        // If the thread cannot be started, `appender` stays unjoinable and finish_append skips the
        // join, but it still raises a failure kept by the direct call.
        appender = std::thread(append);
      } catch (const std::system_error&) {
        append();  // no thread to be had: appended here, as before
      }
    }
    // The last batch has no successor to wait for it, so it is awaited here.
    finish_append();
  } catch (...) {
    // Destroying a joinable std::thread ends the program, and the thread still uses `out` and
    // `buffers`, so it is joined before the exception goes on. The exception in flight is the one
    // reported.
    if (appender.joinable()) appender.join();
    throw;
  }
}

// The same bytes as encode_cbor_list_on_pool, handed to `sink` as they are made: `out` (all that
// stands before the list, and its head) first, then each run once the runs before it are handed
// over. Runs are made a few per thread ahead of the hand-over, into buffers that are used again,
// so only those few are ever held. A failure of `sink` is kept in `failure` and ends the list.
template <class T, class F>
void stream_cbor_list_on_pool(std::string& out, const std::vector<T>& items, const F& write_one,
                              const os::ByteSink& sink, std::optional<os::Error>& failure) {
  // Returns whether to go on. After the first failure the sink is not called again, and an empty
  // piece is not handed over at all.
  const auto hand_over = [&](std::string_view bytes) {
    if (!failure && !bytes.empty()) {
      if (auto handed = sink(bytes); !handed.ok()) failure = std::move(handed).error();
    }
    return !failure;
  };
  cbor::append_head(out, 4, items.size());
  // `failure` is shared by the lists of one snapshot, so if an earlier list failed, this one stops
  // here before encoding an item.
  if (!hand_over(out)) return;
  // The bytes are with the sink now; left in `out`, they would be handed over a second time with
  // whatever follows the list.
  out.clear();
  const std::size_t runs = (items.size() + kItemsPerRun - 1) / kItemsPerRun;
  if (runs == 0) return;
  // Four buffers per pool thread, but no more than there are runs: with 8 threads and 100 runs
  // there are 32, and run 33 uses the buffer that run 1 had.
  std::vector<std::string> slots(std::min(runs, 4 * os::pool_size(0, runs)));
  // The number of slots is also the limit given for working ahead. The two must agree: run n and
  // run n + slots.size() share a buffer, so the later one may start only after the earlier one has
  // been handed over.
  os::ordered_work(
      runs, 0, slots.size(),
      [&](std::size_t run) {
        std::string& to = slots[run % slots.size()];
        to.clear();
        const std::size_t begin = run * kItemsPerRun;
        const std::size_t end = std::min(items.size(), begin + kItemsPerRun);
        for (std::size_t i = begin; i < end; ++i) write_one(to, items[i]);
      },
      [&](std::size_t run) { return hand_over(slots[run % slots.size()]); });
}

void put_text(std::string& out, std::string_view text) {
  // The first argument of append_head is the CBOR major type: 0 an unsigned integer, 3 text, 4 an
  // array, 5 a map. For text the count is in bytes, not characters.
  cbor::append_head(out, 3, text.size());
  out.append(text);
}

void put_texts(std::string& out, const std::vector<std::string>& texts) {
  cbor::append_head(out, 4, texts.size());
  for (const std::string& t : texts) put_text(out, t);
}

// The bytes cbor::encode_to gives for the entity's stored record (its field table written as a
// value tree), written straight from the entity: the table's keys in its order, the same
// omissions. An entity with statement fields goes through the tree (few have them).
bool put_entity_record(std::string& out, const model::Entity& e) {
  // Decided before anything is appended: on false `out` is unchanged, and the caller can encode
  // the entity through the tree into the same buffer.
  if (!e.stmt_fields.empty()) return false;
  // A CBOR map states its number of pairs up front, so this sum must match the pairs written
  // below. An entity with an end line and a signature but no lists has 6 + 1 + 1 = 8.
  const uint64_t members =
      6 + (e.end_line ? 1 : 0) + (e.signature ? 1 : 0) + (e.spec_ids.empty() ? 0 : 1) + (e.read_fields.empty() ? 0 : 1);
  cbor::append_head(out, 5, members);
  put_text(out, "id");
  put_text(out, e.id);
  put_text(out, "kind");
  put_text(out, model::enum_names(e.kind)[static_cast<size_t>(e.kind)]);
  put_text(out, "file_path");
  put_text(out, e.file_path);
  put_text(out, "line");
  cbor::append_head(out, 0, e.line);
  if (e.end_line) {
    put_text(out, "end_line");
    cbor::append_head(out, 0, *e.end_line);
  }
  put_text(out, "description");
  put_text(out, e.description);
  put_text(out, "visibility");
  put_text(out, model::enum_names(e.visibility)[static_cast<size_t>(e.visibility)]);
  if (e.signature) {
    put_text(out, "signature");
    put_text(out, *e.signature);
  }
  if (!e.spec_ids.empty()) {
    put_text(out, "spec_ids");
    put_texts(out, e.spec_ids);
  }
  if (!e.read_fields.empty()) {
    put_text(out, "read_fields");
    put_texts(out, e.read_fields);
  }
  return true;
}

// The same for an edge: its provenance (left out when it is the legacy one) written from where
// the graph holds it, a kind's default from its parts, with no record or texts made.
void put_edge_record(std::string& out, const EntityGraph& graph, EdgeIndex e) {
  const EntityGraph::EdgeView edge = graph.edge(e);
  const EntityGraph::ProvenanceView provenance = graph.edge_provenance_view(e);
  // A legacy provenance can be held in two ways, as the graph's own mark or as a kept record that
  // equals it. Both leave the key out, as the record table does.
  const bool legacy =
      provenance.held == EntityGraph::ProvenanceView::Held::Legacy ||
      (provenance.held == EntityGraph::ProvenanceView::Held::Kept && model::is_legacy_provenance(*provenance.kept));
  const std::string_view from = graph.entity(edge.source).id;
  const std::string_view to = graph.entity(edge.target).id;
  const std::string_view kind = model::enum_names(edge.kind)[static_cast<size_t>(edge.kind)];
  cbor::append_head(out, 5, legacy ? 3 : 4);
  put_text(out, "from");
  put_text(out, from);
  put_text(out, "to");
  put_text(out, to);
  put_text(out, "kind");
  put_text(out, kind);
  if (legacy) return;
  put_text(out, "provenance");
  // With `with_detail` the map is left one value short: the key "detail" is written last, and the
  // caller must append its text next.
  const auto put_fields = [&](std::string_view analyzer, std::string_view file_path, uint64_t line,
                              std::string_view confidence, bool fallback, bool with_detail) {
    cbor::append_head(out, 5, with_detail ? 6 : 5);
    put_text(out, "analyzer");
    put_text(out, analyzer);
    put_text(out, "file_path");
    put_text(out, file_path);
    put_text(out, "line");
    cbor::append_head(out, 0, line);
    put_text(out, "confidence");
    put_text(out, confidence);
    put_text(out, "fallback");
    // The CBOR bytes for true and false.
    out.push_back(static_cast<char>(fallback ? 0xF5 : 0xF4));
    if (with_detail) put_text(out, "detail");
  };
  if (provenance.held == EntityGraph::ProvenanceView::Held::Kept) {
    const model::RelationProvenance& p = *provenance.kept;
    put_fields(p.analyzer, p.file_path, p.line, p.confidence, p.fallback, p.detail.has_value());
    if (p.detail) put_text(out, *p.detail);
    return;
  }
  // Neither legacy nor kept: the provenance is put together from the view's parts, with `fallback`
  // false and a detail that spells out the relation.
  put_fields(provenance.analyzer, provenance.file_path, provenance.line, provenance.confidence, false, true);
  // "{from} --{kind}--> {to}"
  const std::string_view kind_name = model::relation_kind_name(edge.kind);
  // The length goes first, so it is summed from the parts appended below: 3 bytes for " --" and 4
  // for "--> ". Ids of one byte each and a kind name of five give 1 + 3 + 5 + 4 + 1 = 14. A change
  // to the wording must change the sum too, or a decoder misreads everything after it.
  cbor::append_head(out, 3, from.size() + 3 + kind_name.size() + 4 + to.size());
  out.append(from).append(" --").append(kind_name).append("--> ").append(to);
}

}  // namespace

void encode_graph_snapshot_cbor(std::string& out, const EntityGraph& graph, time::Timestamp now,
                                const std::function<void(json::Value&)>& each) {
  // Holds only the small fields; its node and edge lists stay empty, and the functions in `lists`
  // write those members straight from the graph.
  GraphSnapshot head;
  head.schema_version = kGraphSnapshotSchemaVersion;
  head.generated_at = time::format_rfc3339(now);
  head.stats = graph.stats();
  const EntityGraph::SnapshotOrder order = graph.snapshot_order();
  const auto encode_one = [&](std::string& to, json::Value value) {
    // The editor sees each value before it is encoded and may change it, so with an editor every
    // item is built as a value tree; the direct writers are used only without one.
    if (each) each(value);
    cbor::encode_to(to, value);
  };
  const r::StreamedMember lists[] = {
      {"nodes",
       [&](std::string& to) {
         encode_cbor_list_on_pool(to, order.nodes, static_cast<bool>(each), [&](std::string& o, NodeIndex n) {
           if (!each && put_entity_record(o, graph.entity(n))) return;
           encode_one(o, model::entity_to_json_value(graph.entity(n)));
         });
       }},
      {"edges",
       [&](std::string& to) {
         const r::Table& edge_table = r::table_of<model::RelationRecord>();
         // The presence of an editor is also the `serial` flag, so it is called from this thread
         // alone, one record after another.
         encode_cbor_list_on_pool(to, order.edges, static_cast<bool>(each), [&](std::string& o, EdgeIndex e) {
           if (!each) return put_edge_record(o, graph, e);
           const model::RelationRecord record = *graph.relation_record(e);
           encode_one(o, r::write_record(edge_table, &record));
         });
       }},
  };
  r::encode_record_cbor(out, r::table_of<GraphSnapshot>(), &head, lists, each);
}

Status<os::Error> stream_graph_snapshot_cbor(const EntityGraph& graph, time::Timestamp now, const os::ByteSink& sink) {
  GraphSnapshot head;
  head.schema_version = kGraphSnapshotSchemaVersion;
  head.generated_at = time::format_rfc3339(now);
  head.stats = graph.stats();
  const EntityGraph::SnapshotOrder order = graph.snapshot_order();
  // Shared by both lists and the final hand-over, so the first failure stops all that follows.
  std::optional<os::Error> failure;
  const r::StreamedMember lists[] = {
      {"nodes",
       [&](std::string& to) {
         stream_cbor_list_on_pool(
             to, order.nodes,
             [&](std::string& o, NodeIndex n) {
               // A false result has written nothing, so the tree form starts at the same place in
               // the buffer.
               if (!put_entity_record(o, graph.entity(n)))
                 cbor::encode_to(o, model::entity_to_json_value(graph.entity(n)));
             },
             sink, failure);
       }},
      {"edges",
       [&](std::string& to) {
         stream_cbor_list_on_pool(
             to, order.edges, [&](std::string& o, EdgeIndex e) { put_edge_record(o, graph, e); }, sink, failure);
       }},
  };
  // Each list hands over what has gathered here and empties it, so at the end it holds only bytes
  // written after the last list, if there are any.
  std::string out;
  r::encode_record_cbor(out, r::table_of<GraphSnapshot>(), &head, lists, {});
  if (!failure && !out.empty()) {
    if (auto handed = sink(out); !handed.ok()) failure = std::move(handed).error();
  }
  // The sink may have taken part of the snapshot by then, so on an error the caller must not treat
  // what it received as complete.
  if (failure) return Err(std::move(*failure));
  return ok_unit();
}

// Gives `previous` with a new generated_at and nothing else changed, without decoding its records.
// Nothing is returned when the start does not have the expected shape, and the caller then has to
// encode the snapshot anew.
std::optional<std::string> restamp_graph_snapshot_cbor(std::string_view previous, time::Timestamp now) {
  cbor::Decoder in(previous);
  auto members = in.begin_map();
  if (!members.ok() || members.value() != r::table_of<GraphSnapshot>().fields.size()) return std::nullopt;
  auto key = in.read_text();
  if (!key.ok() || key.value() != "schema_version") return std::nullopt;
  auto schema = in.read_number();
  // Only a snapshot of the current schema version is restamped, as the bytes after the stamp are
  // kept in the form they have.
  if (!schema.ok() || schema.value().to_u64() != std::optional<uint64_t>(kGraphSnapshotSchemaVersion))
    return std::nullopt;
  key = in.read_text();
  if (!key.ok() || key.value() != "generated_at") return std::nullopt;
  // The offsets before and after the read enclose the whole encoded text, its head included, so
  // both are replaced together.
  const std::size_t stamp_begins = in.offset();
  if (!in.read_text().ok()) return std::nullopt;
  const std::size_t stamp_ends = in.offset();
  std::string out;
  const std::string stamp = time::format_rfc3339(now);
  out.reserve(previous.size() + stamp.size());
  out.append(previous.substr(0, stamp_begins));
  // The new stamp may differ in length from the old one: it gets a head of its own, and the
  // enclosing map counts members, not bytes, so nothing else needs adjusting.
  cbor::append_head(out, 3, stamp.size());
  out.append(stamp);
  // Copied byte for byte, so stats, nodes and edges remain those of `previous`; the caller must
  // know that the graph has not changed since.
  out.append(previous.substr(stamp_ends));
  return out;
}

}  // namespace vellix::graph
