#include "base/json/document.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/json/tree_writers.hpp"

namespace vellix::json {

namespace document_detail {

// The index entry of one array or map: the byte just past its subtree, and the entry just past
// the entries of its subtree (entries are numbered in document order, so the first array or map
// inside entry i is entry i + 1). The top bit of `next` marks a map with a side table.
struct Extent {
  uint32_t end;
  uint32_t next;
};
constexpr uint32_t kSideBit = 0x80000000u;

// A member named by its key head and the index entry its value takes if it is an array or map.
struct Entry {
  uint32_t key;
  uint32_t box;
};

// Side table of a map that is large (a key index sorted by key bytes) or repeats a key (the
// effective members in first-position order, each with its last value).
struct Side {
  uint32_t box;
  uint32_t index_at = 0, index_len = 0;
  uint32_t order_at = 0, order_len = 0;
};

// Extents live in fixed chunks so that indexing a large payload never copies the index while it
// grows: peak memory stays the final size.
constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunk = 1u << kChunkBits;

// Maps with this many members or more get a sorted key index (the value tree's threshold).
constexpr uint64_t kIndexThreshold = 16;

struct RawHead {
  uint8_t major;
  uint8_t info;
  uint32_t len;  // bytes of the head itself
  uint64_t arg;
};

// A head the builder has already checked.
inline RawHead raw_head(const uint8_t* p) {
  RawHead h{static_cast<uint8_t>(p[0] >> 5), static_cast<uint8_t>(p[0] & 31), 1, 0};
  if (h.info < 24) {
    h.arg = h.info;
  } else {
    h.arg = cbor::long_head_argument(p + 1, h.info);
    h.len = 1 + (1u << (h.info - 24));
  }
  return h;
}

inline bool is_container(uint8_t ib) { return (ib & 0xC0) == 0x80; }

struct Impl {
  std::string bytes;
  std::vector<std::unique_ptr<Extent[]>> chunks;
  uint32_t boxes = 0;
  std::vector<Side> sides;  // sorted by box
  std::vector<Entry> entries;

  const uint8_t* b() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
  // A payload of n bytes holds at most n arrays and maps, so a small one needs one small chunk.
  size_t chunk_size() const { return bytes.size() < kChunk ? bytes.size() + 1 : kChunk; }
  const Extent& ext(uint32_t i) const { return chunks[i >> kChunkBits][i & (kChunk - 1)]; }
  Extent& ext(uint32_t i) { return chunks[i >> kChunkBits][i & (kChunk - 1)]; }

  const Side* side(uint32_t box) const {
    if (!(ext(box).next & kSideBit)) return nullptr;
    auto it = std::lower_bound(sides.begin(), sides.end(), box, [](const Side& s, uint32_t x) { return s.box < x; });
    return &*it;
  }

  // The byte after a scalar item or key at `off`.
  uint32_t scalar_end(uint32_t off) const {
    RawHead h = raw_head(b() + off);
    return off + h.len + (h.major == 3 ? static_cast<uint32_t>(h.arg) : 0);
  }
  // Steps past the item at `off`; `box` is the entry of the next array or map from there.
  void skip(uint32_t& off, uint32_t& box) const {
    if (is_container(b()[off])) {
      const Extent& e = ext(box);
      off = e.end;
      box = e.next & ~kSideBit;
    } else {
      off = scalar_end(off);
    }
  }
  std::string_view key_at(uint32_t off, uint32_t& value_off) const {
    RawHead h = raw_head(b() + off);
    value_off = off + h.len + static_cast<uint32_t>(h.arg);
    return std::string_view(bytes.data() + off + h.len, static_cast<size_t>(h.arg));
  }
  DocRef ref(uint32_t off, uint32_t box) const { return DocRef(this, off, box); }
  DocMember member(const Entry& e) const {
    uint32_t voff;
    std::string_view key = key_at(e.key, voff);
    return DocMember{key, DocRef(this, voff, e.box)};
  }
};

namespace {

using cbor::DecodeError;

// Validates and indexes in one pass, in the order cbor::decode reads, so that the first fault
// found and its message are the ones decode reports.
class Builder {
 public:
  Builder(Impl& d, const Document::Limits& limits)
      : d_(d), b_(d.b()), n_(d.bytes.size()), max_boxes_(limits.max_containers) {}

  bool run() {
    frames_.reserve(16);
    if (!item()) return false;
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.left == 0) {
        close();
        continue;
      }
      --f.left;
      if (f.map && !key(f)) return false;
      if (!item()) return false;
    }
    if (pos_ != n_) {
      error_ = DecodeError{"trailing data after the payload item at byte " + std::to_string(pos_), pos_};
      return false;
    }
    std::sort(d_.sides.begin(), d_.sides.end(), [](const Side& a, const Side& b) { return a.box < b.box; });
    return true;
  }

  DecodeError take() { return std::move(error_); }

 private:
  struct Frame {
    uint32_t box;
    uint32_t count;  // items in all
    uint32_t left;   // items not started yet
    uint32_t body;   // byte after the head
    uint32_t keys;   // where this map's keys start in keys_
    bool map;
    bool large;
    bool repeats;
  };
  // The keys of the open small maps, for the repeated-key check.
  struct Key {
    uint32_t text;
    uint32_t len;
    Entry entry;
  };

  bool fail(std::string message, size_t at) {
    error_.message = std::move(message) + " at byte " + std::to_string(at);
    error_.offset = at;
    return false;
  }

  // The head rules of cbor::Decoder.
  bool head(uint8_t& major, uint8_t& info, uint64_t& arg) {
    size_t at = pos_;
    if (pos_ >= n_) [[unlikely]]
      return fail("unexpected end of input", at);
    uint8_t ib = b_[pos_++];
    major = ib >> 5;
    info = ib & 31;
    if (info < 24) [[likely]] {
      arg = info;
      return true;
    }
    if (info > 27) return fail(cbor::refused_head_reason(major, info), at);
    uint32_t len = 1u << (info - 24);
    if (n_ - pos_ < len) return fail("unexpected end of input", at);
    arg = cbor::long_head_argument(b_ + pos_, info);
    pos_ += len;
    return true;
  }

  bool text(uint64_t len) {
    if (len > n_ - pos_) return fail("text length beyond the end of input", pos_);
    if (!cbor::is_valid_text(std::string_view(reinterpret_cast<const char*>(b_) + pos_, static_cast<size_t>(len)))) {
      return fail("invalid UTF-8 in text string", pos_);
    }
    pos_ += static_cast<size_t>(len);
    return true;
  }

  // One value; an array or map opens a frame whose items the main loop reads.
  bool item() {
    size_t at = pos_;
    uint8_t major = 0, info = 0;
    uint64_t arg = 0;
    if (!head(major, info, arg)) return false;
    switch (major) {
      case 0: return true;
      case 1:
        if (arg > static_cast<uint64_t>(INT64_MAX)) return fail("negative integer out of range", at);
        return true;
      case 2: return fail("byte strings are not supported", at);
      case 3: return text(arg);
      case 4:
      case 5: return open(major == 5, arg, at);
      case 6: return fail("tags are not supported", at);
      default:
        if ((info >= 20 && info <= 22) || (info >= 25 && info <= 27)) return true;
        return fail("unsupported simple value", at);
    }
  }

  bool open(bool map, uint64_t count, size_t at) {
    if (frames_.size() >= cbor::kMaxDepth) return fail("nesting limit exceeded", at);
    // every array element takes at least one byte, every map member two
    if (!map && count > n_ - pos_) return fail("array length beyond the end of input", at);
    if (map && count > (n_ - pos_) / 2) return fail("map length beyond the end of input", at);
    if (d_.boxes >= max_boxes_) {
      return fail("more than " + std::to_string(max_boxes_) + " arrays and maps in the payload", at);
    }
    uint32_t box = d_.boxes++;
    if ((box & (kChunk - 1)) == 0) d_.chunks.push_back(std::make_unique_for_overwrite<Extent[]>(d_.chunk_size()));
    frames_.push_back(Frame{box, static_cast<uint32_t>(count), static_cast<uint32_t>(count),
                            static_cast<uint32_t>(pos_), static_cast<uint32_t>(keys_.size()), map,
                            map && count >= kIndexThreshold, false});
    return true;
  }

  bool key(Frame& f) {
    size_t at = pos_;
    uint8_t major = 0, info = 0;
    uint64_t arg = 0;
    if (!head(major, info, arg)) return false;
    if (major != 3) return fail("map key is not a text string", at);
    uint32_t text_at = static_cast<uint32_t>(pos_);
    if (!text(arg)) return false;
    if (f.large) return true;  // checked at the end, with the index
    Entry entry{static_cast<uint32_t>(at), d_.boxes};
    const uint32_t len = static_cast<uint32_t>(arg);
    const uint8_t* k = b_ + text_at;
    for (size_t i = f.keys; i < keys_.size(); ++i) {
      Key& seen = keys_[i];
      if (seen.len == len && (len == 0 || (b_[seen.text] == k[0] && std::memcmp(b_ + seen.text, k, len) == 0))) {
        seen.entry = entry;  // the first position, the later value
        f.repeats = true;
        return true;
      }
    }
    keys_.push_back(Key{text_at, len, entry});
    return true;
  }

  void close() {
    Frame f = frames_.back();
    frames_.pop_back();
    bool side = false;
    if (f.large) {
      index_large(f);
      side = true;
    } else if (f.repeats) {
      Side s{f.box};
      s.order_at = static_cast<uint32_t>(d_.entries.size());
      for (size_t i = f.keys; i < keys_.size(); ++i) d_.entries.push_back(keys_[i].entry);
      s.order_len = static_cast<uint32_t>(d_.entries.size()) - s.order_at;
      d_.sides.push_back(s);
      side = true;
    }
    if (f.map) keys_.resize(f.keys);
    d_.ext(f.box) = Extent{static_cast<uint32_t>(pos_), d_.boxes | (side ? kSideBit : 0)};
  }

  // A large map, now complete: its members sorted by key find repeats and become the index.
  // Each carries its first eight key bytes as a number, so most comparisons touch no key.
  void index_large(const Frame& f) {
    struct Keyed {
      uint64_t prefix;
      Entry entry;  // key heads grow with position, so they also order repeats by position
    };
    std::vector<Keyed> sorted;
    sorted.reserve(f.count);
    uint32_t off = f.body;
    uint32_t box = f.box + 1;
    const uint32_t end = static_cast<uint32_t>(pos_);
    while (off < end) {
      uint32_t voff;
      std::string_view key = d_.key_at(off, voff);
      uint64_t prefix = 0;
      for (size_t k = 0; k < 8; ++k) prefix = (prefix << 8) | (k < key.size() ? static_cast<uint8_t>(key[k]) : 0);
      sorted.push_back(Keyed{prefix, Entry{off, box}});
      off = voff;
      d_.skip(off, box);
    }
    auto key_of = [&](const Keyed& k) {
      uint32_t voff;
      return d_.key_at(k.entry.key, voff);
    };
    auto same_key = [&](const Keyed& a, const Keyed& b) { return a.prefix == b.prefix && key_of(a) == key_of(b); };
    std::sort(sorted.begin(), sorted.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      int c = key_of(a).compare(key_of(b));
      return c != 0 ? c < 0 : a.entry.key < b.entry.key;
    });

    Side s{f.box};
    s.index_at = static_cast<uint32_t>(d_.entries.size());
    // one index entry per distinct key: the last member holding it
    std::vector<std::pair<uint32_t, Entry>> firsts;  // (first key head, last member), when keys repeat
    bool repeats = false;
    for (size_t i = 0; i < sorted.size();) {
      size_t j = i + 1;
      while (j < sorted.size() && same_key(sorted[j], sorted[i])) ++j;
      d_.entries.push_back(sorted[j - 1].entry);
      if (j - i > 1 && !repeats) {
        // the first repeat: the keys before it held one member each
        repeats = true;
        for (uint32_t k = s.index_at; k + 1 < d_.entries.size(); ++k)
          firsts.emplace_back(d_.entries[k].key, d_.entries[k]);
      }
      if (repeats) firsts.emplace_back(sorted[i].entry.key, sorted[j - 1].entry);
      i = j;
    }
    s.index_len = static_cast<uint32_t>(d_.entries.size()) - s.index_at;
    if (repeats) {
      std::sort(firsts.begin(), firsts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      s.order_at = static_cast<uint32_t>(d_.entries.size());
      for (const auto& first : firsts) d_.entries.push_back(first.second);
      s.order_len = static_cast<uint32_t>(firsts.size());
    }
    d_.sides.push_back(s);
  }

  Impl& d_;
  const uint8_t* b_;
  const size_t n_;
  const uint64_t max_boxes_;
  size_t pos_ = 0;
  std::vector<Frame> frames_;
  std::vector<Key> keys_;
  DecodeError error_;
};

}  // namespace
}  // namespace document_detail

using document_detail::Entry;
using document_detail::Impl;
using document_detail::raw_head;
using document_detail::RawHead;
using document_detail::Side;

// ---- Document

Result<Document, cbor::DecodeError> Document::from_cbor(std::string bytes) {
  return from_cbor(std::move(bytes), Limits{});
}

Result<Document, cbor::DecodeError> Document::from_cbor(std::string bytes, const Limits& limits) {
  const uint64_t max_bytes = std::min(limits.max_bytes, kMaxBytes);
  if (bytes.size() > max_bytes) {
    return Err(cbor::DecodeError{"payload larger than the document limit of " + std::to_string(max_bytes) +
                                     " bytes at byte " + std::to_string(max_bytes),
                                 static_cast<size_t>(max_bytes)});
  }
  auto impl = std::make_shared<Impl>();
  impl->bytes = std::move(bytes);
  Document::Limits capped = limits;
  capped.max_containers = std::min(limits.max_containers, kMaxContainers);
  document_detail::Builder builder(*impl, capped);
  if (!builder.run()) return Err(builder.take());
  return Document(std::move(impl));
}

DocRef Document::root() const { return impl_->ref(0, 0); }
std::string_view Document::bytes() const { return impl_->bytes; }

size_t Document::index_bytes() const {
  return sizeof(Impl) + impl_->chunks.capacity() * sizeof(void*) +
         impl_->chunks.size() * impl_->chunk_size() * sizeof(document_detail::Extent) +
         impl_->sides.capacity() * sizeof(Side) + impl_->entries.capacity() * sizeof(Entry);
}

// ---- DocRef

Type DocRef::type() const {
  uint8_t ib = d_->b()[off_];
  switch (ib >> 5) {
    case 0: return Type::U64;
    case 1: return Type::I64;
    case 3: return Type::String;
    case 4: return Type::Array;
    case 5: return Type::Object;
    default: break;
  }
  if (ib == 0xF6) return Type::Null;
  if (ib == 0xF4 || ib == 0xF5) return Type::Bool;
  return Type::F64;
}

bool DocRef::as_bool() const { return d_->b()[off_] == 0xF5; }
uint64_t DocRef::as_u64() const { return raw_head(d_->b() + off_).arg; }
int64_t DocRef::as_i64() const { return -1 - static_cast<int64_t>(raw_head(d_->b() + off_).arg); }
double DocRef::as_f64() const {
  RawHead h = raw_head(d_->b() + off_);
  return cbor::float_from_head(h.info, h.arg);
}
std::string_view DocRef::as_string() const {
  RawHead h = raw_head(d_->b() + off_);
  return std::string_view(d_->bytes.data() + off_ + h.len, static_cast<size_t>(h.arg));
}

DocArray DocRef::as_array() const { return DocArray(*this); }
DocObject DocRef::as_object() const { return DocObject(*this); }

size_t DocRef::size() const {
  if (is_array()) return as_array().size();
  if (is_object()) return as_object().size();
  return 0;
}

std::optional<DocRef> DocRef::find(std::string_view key) const {
  if (!is_object()) return std::nullopt;
  if (const Side* s = d_->side(box_); s && s->index_len) {
    const Entry* lo = d_->entries.data() + s->index_at;
    const Entry* hi = lo + s->index_len;
    const Entry* it = std::lower_bound(lo, hi, key, [&](const Entry& e, std::string_view k) {
      uint32_t voff;
      return d_->key_at(e.key, voff) < k;
    });
    if (it == hi) return std::nullopt;
    DocMember m = d_->member(*it);
    if (m.key != key) return std::nullopt;
    return m.value;
  }
  for (const DocMember& m : as_object()) {
    if (m.key.size() == key.size() && m.key == key) return m.value;
  }
  return std::nullopt;
}

json::Value DocRef::to_value() const {
  switch (type()) {
    case Type::Null: return json::Value();
    case Type::Bool: return json::Value(as_bool());
    case Type::U64: return json::Value(static_cast<unsigned long long>(as_u64()));
    case Type::I64: return json::Value(static_cast<long long>(as_i64()));
    case Type::F64: return json::Value(as_f64());
    case Type::String: return json::Value(as_string());
    case Type::Array: {
      DocArray a = as_array();
      json::Array out;
      out.reserve(a.size());
      for (DocRef e : a) out.push_back(e.to_value());
      return json::Value(std::move(out));
    }
    case Type::Object: {
      DocObject o = as_object();
      json::Object out;
      out.reserve(o.size());
      for (const DocMember& m : o) out.append_absent(std::string(m.key)) = m.value.to_value();
      return json::Value(std::move(out));
    }
  }
  return json::Value();
}

// ---- DocArray

DocArray::DocArray(DocRef a) : a_(a), size_(static_cast<size_t>(raw_head(a.d_->b() + a.off_).arg)) {}

DocArray::iterator DocArray::begin() const {
  return iterator(a_.d_, a_.off_ + raw_head(a_.d_->b() + a_.off_).len, a_.box_ + 1);
}
DocArray::iterator DocArray::end() const { return iterator(a_.d_, a_.d_->ext(a_.box_).end, 0); }

DocArray::iterator& DocArray::iterator::operator++() {
  d_->skip(pos_, box_);
  return *this;
}

// ---- DocObject

DocObject::DocObject(DocRef o) : o_(o), order_(nullptr) {
  const Side* s = o.d_->side(o.box_);
  if (s && s->order_len) {
    size_ = s->order_len;
    order_ = o.d_->entries.data() + s->order_at;
  } else {
    size_ = static_cast<size_t>(raw_head(o.d_->b() + o.off_).arg);
  }
}

DocObject::iterator DocObject::begin() const {
  if (order_) return iterator(o_.d_, 0, static_cast<uint32_t>(size_), 0, order_);
  uint32_t end = o_.d_->ext(o_.box_).end;
  return iterator(o_.d_, o_.off_ + raw_head(o_.d_->b() + o_.off_).len, end, o_.box_ + 1, nullptr);
}

DocObject::iterator DocObject::end() const {
  if (order_) return iterator(o_.d_, static_cast<uint32_t>(size_), static_cast<uint32_t>(size_), 0, order_);
  uint32_t end = o_.d_->ext(o_.box_).end;
  return iterator(o_.d_, end, end, 0, nullptr);
}

DocObject::iterator::iterator(const Impl* d, uint32_t step, uint32_t end, uint32_t box, const Entry* list)
    : d_(d), step_(step), box_(box), end_(end), list_(list) {
  load();
}

void DocObject::iterator::load() {
  if (step_ == end_) return;
  if (list_) {
    cur_ = d_->member(list_[step_]);
    return;
  }
  uint32_t voff;
  cur_.key = d_->key_at(step_, voff);
  cur_.value = DocRef(d_, voff, box_);
}

DocObject::iterator& DocObject::iterator::operator++() {
  if (list_) {
    ++step_;
  } else {
    uint32_t off = cur_.value.off_;  // the value of the current member
    d_->skip(off, box_);
    step_ = off;
  }
  load();
  return *this;
}

// ---- Writers

std::string to_pretty(const Document& doc) {
  std::string out;
  write_pretty(out, doc.root());
  return out;
}
std::string to_compact(const Document& doc) {
  std::string out;
  write_compact(out, doc.root());
  return out;
}
void write_pretty(std::string& out, DocRef v) { tree_writers::pretty(out, v, 0); }
void write_pretty_chunked(DocRef v, size_t depth, const std::function<void(std::string_view)>& sink,
                          size_t chunk_bytes) {
  std::string buffer;
  const auto flush = [&](std::string& out) {
    if (out.size() < chunk_bytes) return;
    sink(out);
    out.clear();
  };
  tree_writers::pretty(buffer, v, depth, flush);
  if (!buffer.empty()) sink(buffer);
}
void write_compact(std::string& out, DocRef v) { tree_writers::compact(out, v); }

}  // namespace vellix::json

namespace vellix::cbor {

std::string encode(const json::Document& doc) {
  std::string out;
  encode_to(out, doc.root());
  return out;
}
void encode_to(std::string& out, json::DocRef v) { json::tree_writers::encode_cbor(out, v); }

}  // namespace vellix::cbor
