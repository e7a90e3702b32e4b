#include "vellix_mcp_core/mcp/output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/commands/graph_output.hpp"

namespace vellix::mcp::output {

namespace {

json::Value text_content(std::string text) {
  json::Object item;
  item.set("type", json::Value("text"));
  item.set("text", json::Value(std::move(text)));
  json::Array content;
  content.emplace_back(std::move(item));
  return json::Value(std::move(content));
}

json::Object result_object(std::string text, bool is_error) {
  json::Object o;
  o.set("content", text_content(std::move(text)));
  o.set("isError", json::Value(is_error));
  return o;
}

std::size_t compact_size(const json::Value& v, std::string& scratch) {
  switch (v.type()) {
    case json::Type::String: return json::quoted_size(v.as_string());
    case json::Type::Array: {
      const json::Array& a = v.as_array();
      std::size_t n = 2 + (a.empty() ? 0 : a.size() - 1);  // brackets and commas
      for (const json::Value& e : a) n += compact_size(e, scratch);
      return n;
    }
    case json::Type::Object: {
      const json::Object& o = v.as_object();
      std::size_t n = 2 + (o.empty() ? 0 : o.size() - 1);  // braces and commas
      for (const json::Member& m : o) n += json::quoted_size(m.key) + 1 + compact_size(m.value, scratch);
      return n;
    }
    default:
      // Null, booleans and numbers are short: the writer's own rendering is measured.
      scratch.clear();
      json::write_compact(scratch, v);
      return scratch.size();
  }
}

}  // namespace

json::Value tool_result(std::string text, bool is_error) {
  return json::Value(result_object(std::move(text), is_error));
}

json::Value tool_result(std::string text, bool is_error, json::Value structured) {
  json::Object o = result_object(std::move(text), is_error);
  o.set("structuredContent", std::move(structured));
  return json::Value(std::move(o));
}

json::Value tool_error_result(std::string_view code, std::string message) {
  json::Object error;
  error.set("code", json::Value(code));
  error.set("message", json::Value(message));
  json::Object structured;
  structured.set("error", json::Value(std::move(error)));
  return tool_result(std::move(message), true, json::Value(std::move(structured)));
}

json::Value failure_text_result(std::string text) { return tool_result(std::move(text), true); }

std::string cap_text(std::string_view text) {
  if (text.size() <= MAX_TEXT_BYTES) return std::string(text);
  const std::size_t cut = text::floor_char_boundary(text, TEXT_CUT_BYTES);
  std::string out;
  out.reserve(cut + TEXT_TRUNCATION_NOTICE.size());
  out.append(text.substr(0, cut));
  out.append(TEXT_TRUNCATION_NOTICE);
  return out;
}

std::size_t compact_size(const json::Value& value) {
  std::string scratch;
  return compact_size(value, scratch);
}

namespace {

// What the summary sentence of a structured object reads: whether it has members, its `error`
// string, the lengths of its `hits` and `rows` lists and its first six keys.
struct SummaryShape {
  bool empty = true;
  std::optional<std::string> error;
  std::optional<std::size_t> hits;
  std::optional<std::size_t> rows;
  std::vector<std::string> first_keys;
};
constexpr std::size_t kSummaryKeys = 6;

std::string summary_sentence(const SummaryShape& shape) {
  if (shape.empty) return "Vellix returned structured content.";
  if (shape.error) return "Vellix returned structured error: " + *shape.error;
  if (shape.hits) return fmt::format("Vellix returned {} structured hit(s).", *shape.hits);
  if (shape.rows) return fmt::format("Vellix returned {} structured row(s).", *shape.rows);
  std::string fields;
  for (const std::string& key : shape.first_keys) {
    if (!fields.empty()) fields += ", ";
    fields += key;
  }
  return "Vellix returned structured content with fields: " + fields + ".";
}

}  // namespace

std::string summarize_structured(const json::Value& value) {
  SummaryShape shape;
  if (value.is_object() && !value.as_object().empty()) {
    const json::Object& o = value.as_object();
    shape.empty = false;
    if (const json::Value* error = o.find("error"); error && error->is_string()) shape.error = error->as_string();
    if (const json::Value* hits = o.find("hits"); hits && hits->is_array()) shape.hits = hits->as_array().size();
    if (const json::Value* rows = o.find("rows"); rows && rows->is_array()) shape.rows = rows->as_array().size();
    for (const json::Member& m : o) {
      if (shape.first_keys.size() == kSummaryKeys) break;
      shape.first_keys.push_back(m.key);
    }
  }
  return summary_sentence(shape);
}

json::Value structured_object(json::Value value) {
  if (value.is_object()) return value;
  json::Object wrapped;
  wrapped.set("value", std::move(value));
  return json::Value(std::move(wrapped));
}

json::Value cli_output_result(std::string_view output, bool parse_json) {
  return cli_output_result(output, parse_json, AnswerBounds{});
}

namespace {

// The value with every array, at any depth, cut to its first `length` items.
json::Value arrays_cut_to(const json::Value& value, std::size_t length) {
  if (value.is_array()) {
    const json::Array& items = value.as_array();
    json::Array out;
    out.reserve(std::min(length, items.size()));
    for (std::size_t i = 0; i < items.size() && i < length; ++i) out.push_back(arrays_cut_to(items[i], length));
    return json::Value(std::move(out));
  }
  if (value.is_object()) {
    json::Object out;
    out.reserve(value.as_object().size());
    for (const json::Member& m : value.as_object()) out.set(m.key, arrays_cut_to(m.value, length));
    return json::Value(std::move(out));
  }
  return value;
}

std::size_t longest_array(const json::Value& value) {
  std::size_t longest = 0;
  if (value.is_array()) {
    longest = value.as_array().size();
    for (const json::Value& item : value.as_array()) longest = std::max(longest, longest_array(item));
  } else if (value.is_object()) {
    for (const json::Member& m : value.as_object()) longest = std::max(longest, longest_array(m.value));
  }
  return longest;
}

// The largest common array length whose cut value takes at most `room` compact bytes, found by
// halving (each probe builds and measures one cut value); none when even empty arrays do not fit.
std::optional<json::Value> largest_partial(const json::Value& value, std::size_t room) {
  std::optional<json::Value> best;
  std::size_t low = 0;
  std::size_t high = longest_array(value);
  while (low <= high) {
    const std::size_t mid = low + (high - low) / 2;
    json::Value cut = arrays_cut_to(value, mid);
    if (output::compact_size(cut) <= room) {
      best = std::move(cut);
      low = mid + 1;
    } else {
      if (mid == 0) break;
      high = mid - 1;
    }
  }
  return best;
}

}  // namespace

json::Value cap_answer_lists(json::Value value, std::size_t max_items) {
  if (value.is_array()) {
    json::Array& items = value.as_array();
    if (items.size() > max_items) items.resize(max_items);
    return value;
  }
  if (!value.is_object()) return value;
  json::Object out;
  for (json::Member& m : value.as_object()) {
    const bool cut = m.value.is_array() && m.value.as_array().size() > max_items;
    const std::size_t total = m.value.is_array() ? m.value.as_array().size() : 0;
    out.set(m.key, cap_answer_lists(std::move(m.value), max_items));
    if (cut && !value.as_object().contains(m.key + "_total"))
      out.set(m.key + "_total", json::Value(static_cast<unsigned long long>(total)));
  }
  return json::Value(std::move(out));
}

namespace {

json::Object bounded_summary(std::uint64_t bytes, std::string_view follow_up, std::string summary) {
  json::Object bounded;
  bounded.set("truncated", json::Value(true));
  bounded.set("truncation_reason", json::Value("structured_content_bytes_exceeded"));
  bounded.set("original_bytes", json::Value(static_cast<unsigned long long>(bytes)));
  bounded.set("max_structured_bytes", json::Value(static_cast<unsigned long long>(MAX_STRUCTURED_BYTES)));
  bounded.set("follow_up", json::Value(follow_up));
  bounded.set("summary", json::Value(std::move(summary)));
  return bounded;
}

// The room a bounded summary leaves for its `partial`, if any.
std::optional<std::size_t> partial_room(const json::Object& bounded) {
  const std::size_t used = output::compact_size(json::Value(bounded)) + std::string_view(R"(,"partial":)").size();
  if (used >= MAX_STRUCTURED_BYTES) return std::nullopt;
  return MAX_STRUCTURED_BYTES - used;
}

}  // namespace

json::Value tree_output_result(std::string_view output, const AnswerBounds& bounds) {
  auto parsed = json::parse(output);
  if (!parsed) return tool_result(cap_text(output), false);
  json::Value structured = structured_object(std::move(*parsed));
  if (bounds.max_items) structured = cap_answer_lists(std::move(structured), *bounds.max_items);
  const std::size_t bytes = compact_size(structured);
  if (bytes <= MAX_STRUCTURED_BYTES) {
    std::string summary = cap_text(summarize_structured(structured));
    return tool_result(std::move(summary), false, std::move(structured));
  }
  json::Object bounded = bounded_summary(bytes, bounds.follow_up, summarize_structured(structured));
  if (const std::optional<std::size_t> room = partial_room(bounded)) {
    if (std::optional<json::Value> partial = largest_partial(structured, *room))
      bounded.set("partial", std::move(*partial));
  }
  return tool_result(std::string(BOUNDED_SUMMARY_NOTICE), false, json::Value(std::move(bounded)));
}

namespace {

constexpr std::size_t kNoCut = static_cast<std::size_t>(-1);

// The largest common list length whose cut value takes at most `room` bytes, from the bytes
// that stay only while lists keep at least L items (by L); none when even empty lists do not fit.
std::optional<std::size_t> longest_cut(const std::vector<std::uint64_t>& buckets, std::uint64_t room) {
  if (buckets.empty() || buckets[0] > room) return std::nullopt;
  std::uint64_t used = buckets[0];
  std::size_t length = 0;
  while (length + 1 < buckets.size() && used + buckets[length + 1] <= room) used += buckets[++length];
  return length;
}
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// A checked list of an output: how many items it has and the offset of its closing bracket,
// by the offset of its opening one.
struct ListClose {
  std::size_t items = 0;
  std::size_t at = 0;
};
using ListCloses = std::unordered_map<std::size_t, ListClose>;

// One pass over a `vellix` output that measures, without building anything, what
// cli_output_result makes of it: the compact size of its structured content (wrapped, lists cut
// to max_items with their totals beside them), the size each common list length would leave (a
// histogram: the bytes that stay only while every list index above them is below L are counted
// under L), and the shape of its summary. The reader checks the text as json::parse does.
class OutputMeasure {
 public:
  enum class Outcome { Measured, NotJson, RepeatedKey };

  OutputMeasure(std::string_view text, std::optional<std::size_t> max_items) : reader_(text), max_items_(max_items) {}

  Outcome run() {
    auto kind = reader_.peek();
    if (!kind) return Outcome::NotJson;
    if (*kind == json::Kind::Object) {
      if (!value(0, true, nullptr, &shape_)) return failure();
    } else {
      // Wrapped as {"value": ...}.
      std::size_t length = 0;
      bool is_list = false;
      add_wrapper();
      if (!value(0, true, &length, nullptr, &is_list)) return failure();
      finish_wrapped(is_list, length);
    }
    if (!reader_.finish()) return Outcome::NotJson;
    return Outcome::Measured;
  }

  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (std::uint64_t b : buckets_) sum += b;
    return sum;
  }

  std::optional<std::size_t> longest_cut_within(std::uint64_t room) const { return longest_cut(buckets_, room); }

  const SummaryShape& shape() const { return shape_; }
  SummaryShape& shape() { return shape_; }

  // The pieces of a measure made while the output arrives (OutputStream below): the text is
  // read a piece at a time, one value or key at the start of what has arrived, as if `outer`
  // arrays and objects were open around it. A piece is Done (`used` gets its length) when it is
  // whole: followed by a byte, or at the end of the output; More when what has arrived ends
  // inside it, or could (a number may go on), and nothing of it counts yet; Fault otherwise.
  enum class Piece { Done, More, Fault };

  // A value reached through object members from the top (`chain`), or an item of such a list
  // (which counts its comma). `error_text`, when given, gets the text of a string value.
  Piece value_piece(std::string_view view, bool at_end, std::size_t outer, std::size_t& used, std::size_t bucket,
                    bool chain, bool comma, std::optional<std::string>* error_text = nullptr) {
    return piece(view, at_end, outer, used, [&] {
      if (comma) add(bucket, 1);
      if (error_text) {
        auto kind = reader_.peek();
        if (kind && *kind == json::Kind::String) {
          auto text = reader_.read_string();
          if (!text) return false;
          add(bucket, json::quoted_size(*text));
          *error_text = std::string(*text);
          return true;
        }
      }
      return value(bucket, chain, nullptr, nullptr);
    });
  }
  // An item of a list reached from the top, read apart from the list (on another thread): what it
  // counts is appended to `adds` as (bucket, bytes) pairs, read as if its own bucket were 0. Under
  // the item's own bucket B each pair counts under the larger of B and its bucket, which is where
  // reading it with B would have counted it (a bucket only ever grows on the way down).
  Piece detached_piece(std::string_view view, std::size_t outer, std::size_t& used,
                       std::vector<std::pair<std::size_t, std::uint64_t>>& adds) {
    detached_ = &adds;
    const Piece piece = value_piece(view, false, outer, used, 0, false, false);
    detached_ = nullptr;
    return piece;
  }
  // An item past max_items: checked, not counted.
  Piece skipped_piece(std::string_view view, bool at_end, std::size_t outer, std::size_t& used) {
    return piece(view, at_end, outer, used, [&] { return reader_.skip_value().ok(); });
  }
  // A key; `key` gets its text.
  Piece key_piece(std::string_view view, bool at_end, std::size_t& used, std::string& key) {
    return piece(view, at_end, 0, used, [&] {
      auto kind = reader_.peek();
      if (!kind || *kind != json::Kind::String) return false;
      auto text = reader_.read_string();
      if (!text) return false;
      key.assign(*text);
      return true;
    });
  }

  void add_wrapper() { add(0, 2 + json::quoted_size("value") + 1); }
  // The shape and the total of a value wrapped as {"value": ...}, once it has been read.
  void finish_wrapped(bool is_list, std::size_t length) {
    shape_.empty = false;
    shape_.first_keys.emplace_back("value");
    if (is_list && capped(length)) {
      add(0, total_member_size("value_total", length));
      shape_.first_keys.emplace_back("value_total");
    }
  }

  struct MemberNote {
    std::string key;
    std::size_t cut_total = 0;  // the full length of a list cut to max_items, else 0
    bool cut = false;
  };

  // A member's key, its comma and colon; `members` counts the members before it.
  void member_key(std::size_t bucket, std::string_view key, std::size_t members) {
    add(bucket, (members > 0 ? 1 : 0) + json::quoted_size(key) + 1);
    key_hashes_.push_back(std::hash<std::string_view>{}(key));
  }
  static bool summarised_key(const SummaryShape* shape, std::string_view key) {
    return shape && (key == "error" || key == "hits" || key == "rows");
  }
  // What a chain object notes of a member whose value has been read.
  void note_member(MemberNote& note, bool is_list, std::size_t length, SummaryShape* shape) {
    if (is_list && capped(length)) {
      note.cut = true;
      note.cut_total = length;
    }
    if (summarised_key(shape, note.key) && is_list) {
      const std::size_t kept = note.cut ? *max_items_ : length;
      (note.key == "hits" ? shape->hits : shape->rows) = kept;
    }
  }
  // Ends an object whose keys were hashed from `mark` on: false when it repeats a key. A chain
  // object then gets the totals of its cut lists, and the top one (`shape`) its summary shape.
  bool close_object(std::size_t bucket, bool chain, std::size_t mark, const std::vector<MemberNote>& notes,
                    SummaryShape* shape) {
    // A repeated key makes the tree keep one member of the name: left to the tree reader.
    std::sort(key_hashes_.begin() + static_cast<std::ptrdiff_t>(mark), key_hashes_.end());
    if (std::adjacent_find(key_hashes_.begin() + static_cast<std::ptrdiff_t>(mark), key_hashes_.end()) !=
        key_hashes_.end()) {
      repeated_ = true;
      return false;
    }
    key_hashes_.resize(mark);
    if (!chain) return true;
    const bool any_cut = std::any_of(notes.begin(), notes.end(), [](const MemberNote& n) { return n.cut; });
    std::unordered_set<std::string_view> keys;
    if (any_cut)
      for (const MemberNote& n : notes) keys.insert(n.key);
    if (shape) shape->empty = notes.empty();
    for (const MemberNote& n : notes) {
      if (shape && shape->first_keys.size() < kSummaryKeys) shape->first_keys.push_back(n.key);
      if (!n.cut) continue;
      std::string total_key = n.key + "_total";
      if (keys.contains(total_key)) continue;
      add(bucket, total_member_size(total_key, n.cut_total));
      if (shape && shape->first_keys.size() < kSummaryKeys) shape->first_keys.push_back(std::move(total_key));
    }
    return true;
  }

  void add(std::size_t bucket, std::uint64_t bytes) {
    if (journaling_) {
      journal_.emplace_back(bucket, bytes);
      return;
    }
    if (bucket >= buckets_.size()) buckets_.resize(bucket + 1, 0);
    buckets_[bucket] += bytes;
  }
  std::size_t key_mark() const { return key_hashes_.size(); }
  bool capped(std::size_t length) const { return max_items_ && length > *max_items_; }
  std::optional<std::size_t> max_items() const { return max_items_; }

 private:
  Outcome failure() const { return repeated_ ? Outcome::RepeatedKey : Outcome::NotJson; }

  // Reads one piece with `read`; what it counts is held back until the piece is known whole.
  template <class Read>
  Piece piece(std::string_view view, bool at_end, std::size_t outer, std::size_t& used, Read read) {
    json::ReadOptions options;
    options.outer_depth = outer;
    reader_ = json::Reader(view, options);
    journal_.clear();
    journaling_ = true;
    const std::size_t mark = key_hashes_.size();
    const bool read_whole = read();
    journaling_ = false;
    if (read_whole && (at_end || reader_.offset() < view.size())) {
      if (detached_)
        detached_->insert(detached_->end(), journal_.begin(), journal_.end());
      else
        for (const auto& [bucket, bytes] : journal_) add(bucket, bytes);
      used = reader_.offset();
      return Piece::Done;
    }
    key_hashes_.resize(mark);
    // A repeated key is found once its object has closed: no later byte changes it. Any other
    // fault may be the end of what has arrived so far: the piece is read again with more.
    if (repeated_ || at_end) return Piece::Fault;
    return Piece::More;
  }

  static std::uint64_t total_member_size(std::string_view key, std::size_t length) {
    return 1 + json::quoted_size(key) + 1 + fmt::formatted_size("{}", length);  // ,"key":N
  }

  // The next value, whose bytes stay while lists are cut to at least `bucket`. `chain`: the value
  // is reached from the top through object members only (its lists are cut to max_items). For a
  // list, `length` gets its full length and `is_list` is set; `shape` collects the top object's.
  bool value(std::size_t bucket, bool chain, std::size_t* length, SummaryShape* shape, bool* is_list = nullptr) {
    // A value without lists stays or goes whole: measured in one pass when it is plain.
    if (!chain) {
      if (const std::optional<std::size_t> plain = reader_.skip_plain_compact()) {
        add(bucket, *plain);
        return true;
      }
    }
    auto kind = reader_.peek();
    if (!kind) return false;
    switch (*kind) {
      case json::Kind::Null: add(bucket, 4); return reader_.read_null().ok();
      case json::Kind::Bool: {
        auto b = reader_.read_bool();
        if (!b) return false;
        add(bucket, *b ? 4 : 5);
        return true;
      }
      case json::Kind::Number: {
        auto n = reader_.read_number();
        if (!n) return false;
        if (n->type == json::Type::F64) {
          scratch_.clear();
          json::write_compact(scratch_, n->to_value());
          add(bucket, scratch_.size());
        } else {
          add(bucket, n->lexeme == "-0" ? 1 : n->lexeme.size());  // an integer prints as read
        }
        return true;
      }
      case json::Kind::String: {
        const std::size_t start = reader_.value_start();
        auto text = reader_.read_string();
        if (!text) return false;
        const std::string_view raw = reader_.text().substr(start, reader_.offset() - start);
        // Without an escape the compact form is the text as read; with one, the decoded text is
        // measured as the writer escapes it.
        add(bucket, raw.find('\\') == std::string_view::npos ? raw.size() : json::quoted_size(*text));
        return true;
      }
      case json::Kind::Array: return list(bucket, chain, length, is_list);
      case json::Kind::Object: return object(bucket, chain, shape);
    }
    return false;
  }

  bool list(std::size_t bucket, bool chain, std::size_t* length, bool* is_list) {
    if (!reader_.begin_array()) return false;
    add(bucket, 2);
    const bool cut = chain && max_items_;
    std::size_t index = 0;
    while (true) {
      auto more = reader_.next_element();
      if (!more) return false;
      if (!*more) break;
      if (cut && index >= *max_items_) {
        if (!reader_.skip_value()) return false;
      } else {
        const std::size_t item_bucket = std::max(bucket, index + 1);
        if (index > 0) add(item_bucket, 1);
        if (!value(item_bucket, false, nullptr, nullptr)) return false;
      }
      ++index;
    }
    if (length) *length = index;
    if (is_list) *is_list = true;
    return true;
  }

  bool object(std::size_t bucket, bool chain, SummaryShape* shape) {
    if (!reader_.begin_object()) return false;
    add(bucket, 2);
    const std::size_t mark = key_hashes_.size();
    std::vector<MemberNote> notes;  // of a chain object: its totals need its keys
    std::size_t members = 0;
    while (true) {
      auto key = reader_.next_key();
      if (!key) return false;
      if (!*key) break;
      member_key(bucket, **key, members++);
      if (!chain) {
        if (!value(bucket, false, nullptr, nullptr)) return false;
        continue;
      }
      MemberNote note{std::string(**key)};
      if (summarised_key(shape, note.key) && note.key == "error") {
        auto kind = reader_.peek();
        if (!kind) return false;
        if (*kind == json::Kind::String) {
          auto text = reader_.read_string();
          if (!text) return false;
          add(bucket, json::quoted_size(*text));
          shape->error = std::string(*text);
          notes.push_back(std::move(note));
          continue;
        }
      }
      std::size_t length = 0;
      bool is_list = false;
      if (!value(bucket, true, &length, nullptr, &is_list)) return false;
      note_member(note, is_list, length, shape);
      notes.push_back(std::move(note));
    }
    return close_object(bucket, chain, mark, notes, shape);
  }

  json::Reader reader_;
  std::optional<std::size_t> max_items_;
  std::vector<std::uint64_t> buckets_;
  std::vector<std::size_t> key_hashes_;
  SummaryShape shape_;
  std::string scratch_;
  bool repeated_ = false;
  bool journaling_ = false;
  std::vector<std::pair<std::size_t, std::uint64_t>> journal_;              // of the piece being read
  std::vector<std::pair<std::size_t, std::uint64_t>>* detached_ = nullptr;  // where a detached piece's go
};

// Builds the structured content of an output OutputMeasure has checked: wrapped, lists reached
// from the top through object members cut to max_items with their totals, and every list at
// any depth cut to `cut` items. Only what is kept is built.
class OutputBuilder {
 public:
  // `closes`, when given, holds the lists reached from the top through object members that a
  // measure of this very text has checked: the builder goes straight to the end of each once it
  // has what it keeps of it.
  OutputBuilder(std::string_view text, std::optional<std::size_t> max_items, std::size_t cut,
                const ListCloses* closes = nullptr)
      : reader_(text), max_items_(max_items), cut_(cut), closes_(closes) {}

  std::optional<json::Value> run() {
    auto kind = reader_.peek();
    if (!kind) return std::nullopt;
    json::Value out;
    if (*kind == json::Kind::Object) {
      if (!value(true, out, nullptr)) return std::nullopt;
      return out;
    }
    std::size_t length = 0;
    if (!value(true, out, &length)) return std::nullopt;
    const bool cut = out.is_array() && max_items_ && length > *max_items_;
    json::Object wrapped;
    wrapped.set("value", std::move(out));
    if (cut) wrapped.set("value_total", json::Value(static_cast<unsigned long long>(length)));
    return json::Value(std::move(wrapped));
  }

 private:
  bool value(bool chain, json::Value& out, std::size_t* length) {
    auto kind = reader_.peek();
    if (!kind) return false;
    if (*kind == json::Kind::Array) {
      const std::size_t open_at = reader_.value_start();
      if (!reader_.begin_array()) return false;
      const std::size_t keep = chain && max_items_ ? std::min(cut_, *max_items_) : cut_;
      json::Array items;
      std::size_t index = 0;
      const ListClose* close = nullptr;
      if (chain && closes_)
        if (auto found = closes_->find(open_at); found != closes_->end()) close = &found->second;
      while (true) {
        if (close && index == keep && keep < close->items) {
          reader_.jump_to(close->at);
          index = close->items;
        }
        auto more = reader_.next_element();
        if (!more) return false;
        if (!*more) break;
        if (index++ < keep) {
          items.emplace_back();
          if (!value(false, items.back(), nullptr)) return false;
        } else if (!reader_.skip_value()) {
          return false;
        }
      }
      if (length) *length = index;
      out = json::Value(std::move(items));
      return true;
    }
    if (*kind == json::Kind::Object) {
      if (!reader_.begin_object()) return false;
      json::Object members;
      std::vector<std::pair<std::size_t, std::size_t>> totals;  // member position, full length
      while (true) {
        auto key = reader_.next_key();
        if (!key) return false;
        if (!*key) break;
        json::Value& member = members.append_absent(std::string(**key));  // the keys are distinct
        std::size_t list_length = 0;
        if (!value(chain, member, &list_length)) return false;
        if (chain && member.is_array() && max_items_ && list_length > *max_items_)
          totals.emplace_back(members.size() - 1, list_length);
      }
      if (totals.empty()) {
        out = json::Value(std::move(members));
        return true;
      }
      json::Object with_totals;
      with_totals.reserve(members.size() + totals.size());
      std::size_t next_total = 0;
      for (std::size_t i = 0; i < members.size(); ++i) {
        json::Member& m = members.at_index(i);
        with_totals.set(m.key, std::move(m.value));
        if (next_total < totals.size() && totals[next_total].first == i) {
          std::string total_key = m.key + "_total";
          if (!members.contains(total_key))
            with_totals.set(std::move(total_key),
                            json::Value(static_cast<unsigned long long>(totals[next_total].second)));
          ++next_total;
        }
      }
      out = json::Value(std::move(with_totals));
      return true;
    }
    auto scalar = reader_.read_value();
    if (!scalar) return false;
    out = std::move(*scalar);
    return true;
  }

  json::Reader reader_;
  std::optional<std::size_t> max_items_;
  std::size_t cut_;
  const ListCloses* closes_;
};

// The answer to an output that `measure` has measured whole.
json::Value measured_result(std::string_view output, const AnswerBounds& bounds, const OutputMeasure& measure,
                            const ListCloses* closes) {
  const std::uint64_t bytes = measure.total();
  if (bytes <= MAX_STRUCTURED_BYTES) {
    std::optional<json::Value> structured = OutputBuilder(output, bounds.max_items, kNoCut, closes).run();
    if (!structured) return tree_output_result(output, bounds);
    std::string summary = cap_text(summarize_structured(*structured));
    return tool_result(std::move(summary), false, std::move(*structured));
  }
  json::Object bounded = bounded_summary(bytes, bounds.follow_up, summary_sentence(measure.shape()));
  // What fits of the value itself: its lists cut to one common length, so that an agent still
  // gets entities to act on.
  if (const std::optional<std::size_t> room = partial_room(bounded)) {
    if (const std::optional<std::size_t> length = measure.longest_cut_within(*room)) {
      if (std::optional<json::Value> partial = OutputBuilder(output, bounds.max_items, *length, closes).run())
        bounded.set("partial", std::move(*partial));
    }
  }
  return tool_result(std::string(BOUNDED_SUMMARY_NOTICE), false, json::Value(std::move(bounded)));
}

}  // namespace

std::optional<json::Value> measured_answer_result(std::string_view output, const AnswerBounds& bounds) {
  const std::string prefix = fmt::format("{{\"{}\":", commands::BRIDGE_ANSWER_MARKER);
  if (!output.starts_with(prefix)) return std::nullopt;
  auto parsed = json::parse(output);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Object& answer = parsed->as_object();
  const json::Value* bytes = answer.find("original_bytes");
  const json::Value* bucket_list = answer.find("bucket_bytes");
  const json::Value* value = answer.find("value");
  const std::optional<std::uint64_t> original = bytes ? bytes->to_u64() : std::nullopt;
  // Only an answer over the budget is measured; one that fits comes whole.
  if (!original || *original <= MAX_STRUCTURED_BYTES || !bucket_list || !bucket_list->is_array() || !value ||
      !value->is_object())
    return std::nullopt;
  std::vector<std::uint64_t> buckets;
  buckets.reserve(bucket_list->as_array().size());
  for (const json::Value& b : bucket_list->as_array()) {
    const std::optional<std::uint64_t> n = b.to_u64();
    if (!n) return std::nullopt;
    buckets.push_back(*n);
  }
  // The summary is read from the cut value: its keys are the answer's, and the counts the
  // sentence would give of `hits` or `rows` are not, so a value holding them is not taken.
  const json::Object& cut = value->as_object();
  for (const std::string_view counted : {"error", "hits", "rows"})
    if (cut.contains(counted)) return std::nullopt;
  json::Object bounded = bounded_summary(*original, bounds.follow_up, summarize_structured(*value));
  if (const std::optional<std::size_t> room = partial_room(bounded)) {
    // The child's value is cut to the longest length that fits the whole budget, which is at
    // least the length that fits the room left here.
    if (const std::optional<std::size_t> length = longest_cut(buckets, *room))
      bounded.set("partial", arrays_cut_to(*value, *length));
  }
  return tool_result(std::string(BOUNDED_SUMMARY_NOTICE), false, json::Value(std::move(bounded)));
}

struct OutputStream::State {
  virtual ~State() = default;
};

namespace {

// Helper threads kept for the whole of one output, for the runs of items read in parts while it
// arrives: a long output has such a run every few hundred kilobytes, and starting threads for each
// one costs more than the run itself (each start and end also interrupts every other thread of
// the process). `run` calls body(i) once for each i in [0, count), the calling thread taking a
// share, and returns once all are done; it is called from one thread at a time. Without the
// threads the system refuses, the caller does all the work itself.
class PartHelpers {
 public:
  explicit PartHelpers(std::size_t helpers) : wanted_(helpers) {}
  ~PartHelpers() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  PartHelpers(const PartHelpers&) = delete;
  PartHelpers& operator=(const PartHelpers&) = delete;

  void run(std::size_t count, const std::function<void(std::size_t)>& body) {
    while (threads_.size() < std::min(wanted_, count > 0 ? count - 1 : 0)) {
      try {
        // A helper started now takes part from the next round on.
        threads_.emplace_back([this, seen = round_] { serve(seen); });
      } catch (const std::system_error&) {
        wanted_ = threads_.size();
      }
    }
    {
      const std::lock_guard lock(mutex_);
      body_ = &body;
      count_ = count;
      next_.store(0, std::memory_order_relaxed);
      busy_ = threads_.size();
      failure_ = nullptr;
      ++round_;
    }
    start_.notify_all();
    work();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    body_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void work() {
    for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count_;
         i = next_.fetch_add(1, std::memory_order_relaxed)) {
      try {
        (*body_)(i);
      } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
    }
  }
  void serve(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    while (true) {
      start_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      lock.unlock();
      work();
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::size_t wanted_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(std::size_t)>* body_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t busy_ = 0;
  std::uint64_t round_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

// The structure an output is read in while it arrives: the arrays and objects reached from the
// top through object members (the ones OutputMeasure reads as a chain), byte by byte; every key,
// scalar and list item within them is one piece that OutputMeasure reads once it has arrived.
// Pretty output holds only whitespace, commas and brackets between the pieces.
class StreamReading final : public OutputStream::State {
 public:
  enum class Step : std::uint8_t {
    TopValue,        // before the top value
    FirstMemberKey,  // after "{"
    MemberKey,       // after a member's ","
    Colon,           // after a key
    MemberValue,     // after ":"
    AfterMember,     // "," or "}"
    FirstItem,       // after "["
    Item,            // after an item's ","
    AfterItem,       // "," or "]"
    End,             // after the top value: only whitespace
  };
  enum class Status : std::uint8_t { Reading, Measured, GivenUp };

  struct Frame {
    bool object = true;
    std::size_t key_mark = 0;  // an object's first key hash
    std::size_t members = 0;
    std::vector<OutputMeasure::MemberNote> notes;
    std::optional<OutputMeasure::MemberNote> pending;  // the member whose value is being read
    SummaryShape* shape = nullptr;                     // the top object's
    std::size_t open_at = 0;                           // a list's "["
    std::size_t items = 0;
    bool unshared = false;  // a list not in pretty form is read one item at a time
  };

  explicit StreamReading(const AnswerBounds& bounds) : measure(std::string_view(), bounds.max_items) {}

  OutputMeasure measure;
  ListCloses closes;
  PartHelpers helpers{kSharedThreads - 1};
  std::vector<Frame> frames;
  Step step = Step::TopValue;
  Status status = Status::Reading;
  std::size_t pos = 0;
  std::size_t waiting_from = 0;  // the end of what had arrived when the piece at `pos` was cut
  bool wrapped = false;          // the top value is not an object
  bool top_is_list = false;
  std::size_t top_items = 0;

  // Past the whitespace from `at` on; the indentation after a line feed eight bytes at a time,
  // straight to its first other byte.
  static std::size_t past_blanks(std::string_view text, std::size_t at) {
    constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
    while (at < text.size()) {
      const char c = text[at];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++at;
      if (c != '\n') continue;
      std::uint64_t w = 0;
      while (text.size() - at >= 8 && (std::memcpy(&w, text.data() + at, 8), w == kSpaces)) at += 8;
      if (kLittleEndian && text.size() - at >= 8) at += static_cast<std::size_t>(std::countr_zero(w ^ kSpaces)) / 8;
    }
    return at;
  }

  // Reads on through `text`, all of the output so far; `at_end` once it is all of it.
  void read(std::string_view text, bool at_end) {
    if (status != Status::Reading) return;
    // A piece cut off last time is read again only once what follows it has at least doubled,
    // so that a long piece is not read over and over as it arrives in small parts.
    if (!at_end && waiting_from > pos && text.size() - pos < 2 * (waiting_from - pos)) return;
    waiting_from = 0;
    while (status == Status::Reading) {
      pos = past_blanks(text, pos);
      if (pos >= text.size()) {
        if (at_end) status = step == Step::End ? Status::Measured : Status::GivenUp;
        return;
      }
      if ((step == Step::FirstItem || step == Step::Item) && text.size() - pos >= kSharedFrom && items_shared(text))
        continue;
      if (!step_at(text, at_end)) {
        if (status == Status::Reading) waiting_from = text.size();
        return;
      }
    }
  }

  void give_up() { status = Status::GivenUp; }

  // Takes one step at `pos`, a byte other than whitespace; false when it waits for more.
  bool step_at(std::string_view text, bool at_end) {
    const char c = text[pos];
    switch (step) {
      case Step::TopValue:
        if (c != '{') {
          wrapped = true;
          measure.add_wrapper();
        }
        [[fallthrough]];
      case Step::MemberValue:
        if (c == '{') return open(true);
        if (c == '[') return open(false);
        return scalar(text, at_end);
      case Step::FirstMemberKey:
        if (c == '}') return close_object();
        [[fallthrough]];
      case Step::MemberKey: return c == '"' ? key(text, at_end) : fault();
      case Step::Colon:
        if (c != ':') return fault();
        ++pos;
        step = Step::MemberValue;
        return true;
      case Step::AfterMember:
        if (c == '}') return close_object();
        if (c != ',') return fault();
        ++pos;
        step = Step::MemberKey;
        return true;
      case Step::FirstItem:
        if (c == ']') return close_list();
        return item(text, at_end);
      case Step::Item: return c == ']' ? fault() : item(text, at_end);
      case Step::AfterItem:
        if (c == ']') return close_list();
        if (c != ',') return fault();
        ++pos;
        step = Step::Item;
        return true;
      case Step::End: return fault();
    }
    return fault();
  }

  bool fault() {
    give_up();
    return false;
  }

  // Whether a piece was read: advances past it, or waits, or gives up.
  bool piece_read(OutputMeasure::Piece piece, std::size_t used) {
    switch (piece) {
      case OutputMeasure::Piece::Done: pos += used; return true;
      case OutputMeasure::Piece::More: return false;
      case OutputMeasure::Piece::Fault: return fault();
    }
    return fault();
  }

  bool open(bool object) {
    // As the reader does, the 128th open array or object is a fault.
    if (frames.size() >= json::kMaxDepth) return fault();
    Frame frame;
    frame.object = object;
    if (object) {
      frame.key_mark = measure.key_mark();
      if (frames.empty()) frame.shape = &measure.shape();
      step = Step::FirstMemberKey;
    } else {
      frame.open_at = pos;
      if (frames.empty()) top_is_list = true;
      step = Step::FirstItem;
    }
    measure.add(0, 2);
    frames.push_back(std::move(frame));
    ++pos;
    return true;
  }

  bool key(std::string_view text, bool at_end) {
    std::string name;
    std::size_t used = 0;
    const OutputMeasure::Piece piece = measure.key_piece(text.substr(pos), at_end, used, name);
    if (!piece_read(piece, used)) return false;
    Frame& frame = frames.back();
    measure.member_key(0, name, frame.members++);
    frame.pending = OutputMeasure::MemberNote{std::move(name)};
    step = Step::Colon;
    return true;
  }

  bool scalar(std::string_view text, bool at_end) {
    Frame* parent = frames.empty() ? nullptr : &frames.back();
    const bool error_member = parent && parent->shape && parent->pending->key == "error";
    std::optional<std::string> error_text;
    std::size_t used = 0;
    const OutputMeasure::Piece piece = measure.value_piece(text.substr(pos), at_end, frames.size(), used, 0, true,
                                                           false, error_member ? &error_text : nullptr);
    if (!piece_read(piece, used)) return false;
    if (error_text) parent->shape->error = std::move(error_text);
    return value_done(false, 0);
  }

  // A long run of the items of the innermost list, in pretty output, is read in parts on several
  // threads: each part starts where a line holds an item at the indentation of the item at `pos`,
  // after a comma. Each thread reads items from its start until it meets the next part's start;
  // the parts are then taken in order for as long as each ended exactly where the next began, so
  // what is taken is what one reader going through them one by one would have read. The rest, a
  // fault or what has not arrived whole, is left to the reading one step at a time.
  static constexpr std::size_t kSharedFrom = std::size_t(256) << 10;
  static constexpr std::size_t kSharedPart = std::size_t(64) << 10;
  static constexpr std::size_t kSharedThreads = 4;

  struct ItemRun {
    std::vector<std::pair<std::size_t, std::uint64_t>> adds;  // of all its items, in order
    std::vector<std::size_t> item_ends;                       // each item's end in `adds`
    std::size_t after = 0;                                    // just past its last whole item
    bool met_next = false;                                    // the next item begins at `stop`
  };

  // Reads items from `start`, the first byte of one, until the next would begin at or past `stop`.
  static ItemRun run_items(std::string_view text, std::size_t start, std::size_t stop, std::size_t outer,
                           std::optional<std::size_t> max_items) {
    ItemRun run;
    OutputMeasure reader(std::string_view(), max_items);
    std::size_t at = start;
    while (true) {
      const bool string = text[at] == '"';
      const std::size_t plain_end = string ? plain_run_end(text, at + 1) : at;
      if (string && plain_end >= text.size()) return run;
      if (string && text[plain_end] == '"') {
        run.adds.emplace_back(0, plain_end + 1 - at);
        at = plain_end + 1;
      } else {
        // Only a whole item adds what it counts.
        std::size_t used = 0;
        if (reader.detached_piece(text.substr(at), outer, used, run.adds) != OutputMeasure::Piece::Done) return run;
        at += used;
      }
      run.item_ends.push_back(run.adds.size());
      run.after = at;
      const std::size_t comma = past_blanks(text, at);
      if (comma >= text.size() || text[comma] != ',') return run;
      const std::size_t next = past_blanks(text, comma + 1);
      if (next >= stop) {
        run.met_next = next == stop;
        return run;
      }
      at = next;
    }
  }

  // The first line start at or after `from` holding, at `indent` spaces, the start of an item
  // that follows a comma; npos when there is none before `end`.
  static std::size_t next_item_line(std::string_view text, std::size_t from, std::size_t end, std::size_t indent) {
    while (from < end) {
      const std::size_t line = text.find('\n', from);
      if (line == std::string_view::npos || line >= end) return std::string_view::npos;
      from = line + 1;
      const std::size_t item = line + 1 + indent;
      if (item >= end || text[item] == ' ' || text[item] == '\n') continue;
      if (text.substr(line + 1, indent).find_first_not_of(' ') != std::string_view::npos) continue;
      std::size_t before = line;
      while (before > 0 && is_blank(text[before - 1])) --before;
      if (before > 0 && text[before - 1] == ',') return item;
    }
    return std::string_view::npos;
  }

  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Reads a run of items at `pos` in parts on several threads; false when that took none.
  bool items_shared(std::string_view text) {
    // The indentation of the item at `pos`: only pretty output, one item to a line, is shared.
    // Pretty indentation is never wider than the deepest nesting allows.
    Frame& list = frames.back();
    if (list.unshared) return false;
    const std::size_t window = std::min<std::size_t>(pos, 2 * json::kMaxDepth + 2);
    const std::size_t back = text.substr(pos - window, window).rfind('\n');
    const std::size_t indent = window - back - 1;
    if (back == std::string_view::npos ||
        text.substr(pos - indent, indent).find_first_not_of(' ') != std::string_view::npos) {
      list.unshared = true;
      return false;
    }
    const std::size_t threads = std::min(kSharedThreads, os::usable_processors());
    const std::size_t parts = std::min(threads, (text.size() - pos) / kSharedPart);
    if (parts < 2) return false;
    std::vector<std::size_t> starts = {pos};
    for (std::size_t k = 1; k < parts; ++k) {
      const std::size_t from = std::max(starts.back() + 1, pos + (text.size() - pos) / parts * k);
      const std::size_t found = next_item_line(text, from, text.size(), indent);
      if (found == std::string_view::npos) break;
      starts.push_back(found);
    }
    std::vector<ItemRun> runs(starts.size());
    const std::size_t outer = frames.size();
    const std::optional<std::size_t> max_items = measure.max_items();
    helpers.run(starts.size(), [&](std::size_t k) {
      const std::size_t stop = k + 1 < starts.size() ? starts[k + 1] : text.size();
      runs[k] = run_items(text, starts[k], stop, outer, max_items);
    });
    const std::size_t before = list.items;
    for (const ItemRun& run : runs) {
      std::size_t from = 0;
      for (std::size_t end : run.item_ends) {
        if (list.items < max_items.value_or(kNoCut)) {
          const std::size_t bucket = list.items + 1;
          if (list.items > 0) measure.add(bucket, 1);
          for (std::size_t k = from; k < end; ++k) measure.add(std::max(bucket, run.adds[k].first), run.adds[k].second);
        }
        from = end;
        ++list.items;
      }
      if (!run.item_ends.empty()) {
        pos = run.after;
        step = Step::AfterItem;
      }
      if (!run.met_next) break;
    }
    return list.items > before;
  }

  // The first byte from `at` on that is a quote, a backslash, a control byte or not ASCII.
  static std::size_t plain_run_end(std::string_view text, std::size_t at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (at + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + at, 8);
      const std::uint64_t q = w ^ (kOnes * '"');
      const std::uint64_t b = w ^ (kOnes * '\\');
      // The lowest byte flagged is the first special one (a borrow only flags bytes above it).
      const std::uint64_t special = (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w) | w) & kHigh;
      if (special != 0) {
        if (kLittleEndian) at += static_cast<std::size_t>(std::countr_zero(special)) / 8;
        break;
      }
      at += 8;
    }
    while (at < text.size()) {
      const auto c = static_cast<unsigned char>(text[at]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++at;
    }
    return at;
  }

  bool item(std::string_view text, bool at_end) {
    Frame& list = frames.back();
    const bool counted = list.items < measure.max_items().value_or(kNoCut);
    // Most items are strings of printable ASCII without escapes: their compact form is the text
    // as it stands, so they are measured here; any other item is one piece for the reader.
    if (text[pos] == '"') {
      const std::size_t end = plain_run_end(text, pos + 1);
      if (end >= text.size()) return at_end ? fault() : false;  // it goes on past what has arrived
      if (text[end] == '"') {
        const std::size_t bucket = list.items + 1;
        if (counted) measure.add(bucket, (list.items > 0 ? 1 : 0) + end + 1 - pos);
        pos = end + 1;
        ++list.items;
        step = Step::AfterItem;
        return true;
      }
    }
    std::size_t used = 0;
    const OutputMeasure::Piece piece = !counted ? measure.skipped_piece(text.substr(pos), at_end, frames.size(), used)
                                                : measure.value_piece(text.substr(pos), at_end, frames.size(), used,
                                                                      list.items + 1, false, list.items > 0);
    if (!piece_read(piece, used)) return false;
    ++list.items;
    step = Step::AfterItem;
    return true;
  }

  bool close_object() {
    Frame frame = std::move(frames.back());
    frames.pop_back();
    ++pos;
    if (!measure.close_object(0, true, frame.key_mark, frame.notes, frame.shape)) return fault();
    return value_done(false, 0);
  }

  bool close_list() {
    Frame frame = std::move(frames.back());
    frames.pop_back();
    closes[frame.open_at] = ListClose{frame.items, pos};
    ++pos;
    return value_done(true, frame.items);
  }

  // A value of the chain has been read: the member it is the value of is noted, or the top value
  // ends.
  bool value_done(bool is_list, std::size_t items) {
    if (frames.empty()) {
      if (wrapped) measure.finish_wrapped(is_list, items);
      step = Step::End;
      return true;
    }
    Frame& parent = frames.back();
    OutputMeasure::MemberNote note = std::move(*parent.pending);
    parent.pending.reset();
    measure.note_member(note, is_list, items, parent.shape);
    parent.notes.push_back(std::move(note));
    step = Step::AfterMember;
    return true;
  }
};

}  // namespace

json::Value cli_output_result(std::string_view output, bool parse_json, const AnswerBounds& bounds) {
  if (!parse_json) return tool_result(cap_text(output), false);
  OutputMeasure measure(output, bounds.max_items);
  switch (measure.run()) {
    case OutputMeasure::Outcome::NotJson: return tool_result(cap_text(output), false);
    case OutputMeasure::Outcome::RepeatedKey: return tree_output_result(output, bounds);
    case OutputMeasure::Outcome::Measured: break;
  }
  return measured_result(output, bounds, measure, nullptr);
}

OutputStream::OutputStream(const AnswerBounds& bounds) : state_(std::make_unique<StreamReading>(bounds)) {}
OutputStream::~OutputStream() = default;

void OutputStream::feed(std::string_view so_far) noexcept {
  try {
    static_cast<StreamReading&>(*state_).read(so_far, false);
  } catch (const std::exception&) {
    static_cast<StreamReading&>(*state_).give_up();
  }
}

std::size_t OutputStream::read_bytes() const noexcept {
  const StreamReading& state = static_cast<const StreamReading&>(*state_);
  return state.status == StreamReading::Status::GivenUp ? 0 : state.pos;
}

json::Value cli_output_result(std::string_view output, bool parse_json, const AnswerBounds& bounds,
                              OutputStream& streamed) {
  if (!parse_json) return tool_result(cap_text(output), false);
  StreamReading& state = static_cast<StreamReading&>(*streamed.state_);
  state.read(output, true);
  if (state.status != StreamReading::Status::Measured) return cli_output_result(output, true, bounds);
  return measured_result(output, bounds, state.measure, &state.closes);
}

}  // namespace vellix::mcp::output
