#include "fulltext/segment.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "fulltext/tokenizer.hpp"

namespace vellix::fulltext::segment {

namespace {

constexpr char kMagic[4] = {'V', 'X', 'F', 'S'};
constexpr std::size_t kFixedHeader = 64;
constexpr std::size_t kFieldHeader = 96;
constexpr std::size_t kSkipEntry = 12;
constexpr std::size_t kDictIndexEntry = 16;
constexpr std::size_t kStoreIndexEntry = 20;
constexpr int kZstdLevel = 3;
// A stored block never inflates beyond this (the writer keeps blocks near 16 KiB; only a
// single document larger than that makes a bigger one).
constexpr std::uint64_t kMaxStoreBlockRaw = std::uint64_t{1} << 31;
// A stored block up to this size is inflated in one call into a buffer of its recorded size.
constexpr std::uint64_t kSingleShotBytes = 256 * 1024;
// Accounting constants, close to what the builder's tables really take: a new term costs its
// hash node, its dictionary slot and its posting lists' headers (its bytes are kept twice), a
// posting its document and frequency with the lists' growth slack.
constexpr std::uint64_t kTermCost = 192;
constexpr std::uint64_t kPostingCost = 12;
// The hash bits a term table slot keeps next to the term's id.
constexpr std::uint64_t kHashTagMask = ~std::uint64_t{0xFFFFFFFF};
// A posting in the builder keeps its term's id in 31 bits.
constexpr std::uint32_t kMaxTerms = (std::uint32_t{1} << 31) - 1;

void put_section(codec::ByteWriter& w, std::size_t at, std::uint64_t offset, std::uint64_t length) {
  w.patch_u64(at, offset);
  w.patch_u64(at + 8, length);
}

bool section_inside(const Section& s, std::uint64_t file_size) {
  return s.offset <= file_size && s.length <= file_size - s.offset;
}

// The ids of `terms` in ascending byte order of the terms. Terms are ordered by their first
// eight bytes first (a number compare), and only terms sharing those by their full bytes.
template <typename TermAt>
std::vector<std::uint32_t> sorted_term_ids(std::size_t count, const TermAt& terms) {
  struct Key {
    std::uint64_t prefix;
    std::uint32_t id;
  };
  std::vector<Key> keys(count);
  for (std::uint32_t id = 0; id < count; ++id) {
    const std::string_view t = terms(id);
    std::uint64_t prefix = 0;
    const std::size_t n = std::min<std::size_t>(8, t.size());
    for (std::size_t i = 0; i < n; ++i) prefix |= std::uint64_t{static_cast<unsigned char>(t[i])} << (56 - 8 * i);
    keys[id] = Key{prefix, id};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return terms(a.id) < terms(b.id);
  });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].id;
  return order;
}

// The offset in `bytes` after the `count` varints from `at` (or the end of `bytes` when fewer
// follow): a varint ends at each byte without its high bit.
std::size_t skip_varints(std::string_view bytes, std::size_t at, std::uint64_t count) {
  for (; count > 0 && at < bytes.size(); ++at) {
    if ((static_cast<unsigned char>(bytes[at]) & 0x80) == 0) --count;
  }
  return at;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Builder

Builder::Builder(const Schema& schema) : schema_(schema), fields_(schema.size()) {
  cctx_ = ZSTD_createCCtx();
  peak_before_frames_.push_back(0);
}

Builder::~Builder() {
  {
    std::lock_guard lock(store_mu_);
    stopping_ = true;
  }
  store_changed_.notify_all();
  if (compressor_.joinable()) compressor_.join();
  ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(cctx_));
  ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(own_cctx_));
}

std::uint32_t Builder::find_or_add_term(FieldData& f, std::string_view term, std::uint64_t hash) {
  using Slot = FieldData::Slot;
  if (2 * (std::size_t{f.term_count()} + 1) > f.slots.size()) {
    // Doubles the table and places every term again; ids do not move.
    std::vector<Slot> grown(std::max<std::size_t>(16, 2 * f.slots.size()));
    const std::size_t mask = grown.size() - 1;
    for (const Slot& s : f.slots) {
      if (s.id1 == 0) continue;
      std::size_t i = f.hashes[s.id1 - 1] & mask;
      while (grown[i].id1 != 0) i = (i + 1) & mask;
      grown[i] = s;
    }
    f.slots = std::move(grown);
  }
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = f.slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = f.slots[i];
    if (s.id1 == 0) {
      const std::uint32_t id = f.term_count();
      // A posting keeps its term's id in 31 bits, and a slot the place of its bytes in 32.
      if (id >= kMaxTerms || term.size() > UINT32_MAX - f.text.size())
        throw std::length_error("segment term table too large");
      s = Slot{tag, id + 1, static_cast<std::uint32_t>(f.text.size()), static_cast<std::uint32_t>(term.size())};
      f.hashes.push_back(hash);
      f.text.append(term);
      accounted_ += kTermCost + 2 * term.size();
      return id;
    }
    if (s.tag == tag && s.text_len == term.size() && codec::same_bytes(f.term(s).data(), term.data(), term.size()))
      return s.id1 - 1;
  }
}

void Builder::add(const Document& doc, std::uint64_t ordinal) { add(analyse(schema_, doc), ordinal); }

void Builder::add(const Analysed& doc, std::uint64_t ordinal) {
  const auto local = static_cast<std::uint32_t>(ordinals_.size());
  ordinals_.push_back(ordinal);
  accounted_ += 8;
  // The term tables are far larger than the caches, so nearly every lookup would wait for memory.
  // The hashes are known ahead, so the slot of a term some way on is fetched early, and a little
  // nearer, once that slot has arrived, the term bytes it points to. Both are hints only: a table
  // that grows in between makes one of them useless, never wrong.
  constexpr std::size_t kSlotAhead = 16;
  constexpr std::size_t kTextAhead = 8;
  const auto slot_of = [&](const Analysed::Term& t) -> const FieldData::Slot* {
    const FieldData& f = fields_[t.field];
    return f.slots.empty() ? nullptr : &f.slots[t.hash & (f.slots.size() - 1)];
  };
  // The document was analysed on another core: its term list and bytes are fetched ahead too,
  // the list further on than the slots are, as the slots' addresses are read from it.
  constexpr std::size_t kListAhead = 48;
  const std::size_t count = doc.terms.size();
  const Analysed::Term* const terms = doc.terms.data();
  const char* const bytes = doc.bytes.data();
  // The start of the list, which the look-ahead below does not cover, and the field lengths.
  for (std::size_t k = 0; k < count && k < kListAhead; k += 64 / sizeof(Analysed::Term)) __builtin_prefetch(terms + k);
  __builtin_prefetch(doc.lengths.data());
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kListAhead < count) __builtin_prefetch(terms + k + kListAhead);
    if (k + kSlotAhead < count) {
      const Analysed::Term& ahead = terms[k + kSlotAhead];
      if (const FieldData::Slot* slot = slot_of(ahead)) __builtin_prefetch(slot);
      __builtin_prefetch(bytes + ahead.text_at);
      if (ahead.positions_len != 0) __builtin_prefetch(bytes + ahead.positions_at);
    }
    if (k + kTextAhead < count) {
      const Analysed::Term& ahead = terms[k + kTextAhead];
      if (const FieldData::Slot* slot = slot_of(ahead); slot != nullptr && slot->id1 != 0) {
        const FieldData& f = fields_[ahead.field];
        if (slot->text_at < f.text.size()) __builtin_prefetch(f.text.data() + slot->text_at);
      }
    }
    const Analysed::Term& t = terms[k];
    FieldData& f = fields_[t.field];
    if (f.docs.empty() || f.docs.back().first != local) {
      if (f.log.size() > UINT32_MAX - 2 * count) throw std::length_error("segment posting list too long");
      f.docs.emplace_back(local, static_cast<std::uint32_t>(f.log.size()));
    }
    const std::uint32_t id = term_id(f, std::string_view(bytes + t.text_at, t.text_len), t.hash);
    if (t.freq == 1) {
      f.log.push_back(2 * id + 1);
    } else {
      f.log.push_back(2 * id);
      f.log.push_back(t.freq);
    }
    accounted_ += kPostingCost;
    if (t.positions_len == 0) continue;
    f.positions.append(std::string_view(bytes + t.positions_at, t.positions_len));
    accounted_ += t.positions_len;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!schema_.fields()[i].indexed()) continue;
    fields_[i].norms.push_back(static_cast<char>(codec::norm_encode(doc.lengths[i])));
    fields_[i].total_length += doc.lengths[i];
    accounted_ += 1;
  }
  store_raw_ += doc.stored;
  accounted_ += doc.stored.size();
  if (store_raw_.size() >= kStoreBlockBytes) flush_store_block();
  if (peak_before_frames_.size() <= blocks_.size()) peak_before_frames_.resize(blocks_.size() + 1, 0);
  peak_before_frames_[blocks_.size()] = accounted_;
}

std::uint64_t Builder::accounted_bytes() {
  settle(true);
  return accounted_ + settled_frames_;
}

bool Builder::accounted_reaches(std::uint64_t budget) {
  settle(false);
  const std::uint64_t low = accounted_ + settled_frames_;
  if (low >= budget) return true;
  if (low + unsettled_bound_ < budget) return false;
  return accounted_bytes() >= budget;
}

std::uint64_t Builder::peak_accounted_bytes() {
  settle(true);
  std::uint64_t peak = 0;
  std::uint64_t frames = 0;
  for (std::size_t n = 0; n < peak_before_frames_.size(); ++n) {
    peak = std::max(peak, peak_before_frames_[n] + frames);
    if (n < blocks_.size()) frames += blocks_[n].bytes.size();
  }
  return peak;
}

namespace {

// What analyse() reuses from one document to the next on its thread.
struct AnalyseScratch {
  std::vector<std::uint64_t> slots;                             // as a field's term table
  std::vector<std::uint64_t> spare;                             // the table's next size, while it grows
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tokens;  // (term of the value, position)
  std::vector<std::size_t> cursor;
  std::vector<std::uint32_t> positions;
};

// Where `more` bytes go at the end of an analysis's bytes, which stay below 4 GiB.
std::uint32_t bytes_at(const codec::ByteList& bytes, std::size_t more) {
  if (bytes.size() > UINT32_MAX || more > UINT32_MAX - bytes.size())
    throw std::length_error("document too large to index");
  return static_cast<std::uint32_t>(bytes.size());
}

AnalyseScratch& thread_scratch() {
  thread_local AnalyseScratch scratch;
  return scratch;
}

// Collects the terms of one default-indexed value into `a`, after the terms already there, with
// each term's positions grouped as the builder stores them (first absolute, then differences).
class TermCollector {
 public:
  // `expected_bytes`: the length of the value, when known, so that the table starts near the
  // size it will need.
  TermCollector(Analysed& a, std::uint32_t field, AnalyseScratch& s, std::size_t expected_bytes = 0)
      : a_(a), s_(s), field_(field), first_(a.terms.size()) {
    // The tables of one huge value are not kept for all the small ones after it.
    constexpr std::size_t kKeptSlots = std::size_t{1} << 16;
    if (s_.slots.capacity() > kKeptSlots) std::vector<std::uint64_t>().swap(s_.slots);
    if (s_.spare.capacity() > kKeptSlots) std::vector<std::uint64_t>().swap(s_.spare);
    if (s_.tokens.capacity() > kKeptSlots) std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(s_.tokens);
    if (s_.positions.capacity() > kKeptSlots) std::vector<std::uint32_t>().swap(s_.positions);
    if (s_.cursor.capacity() > kKeptSlots) std::vector<std::size_t>().swap(s_.cursor);
    s_.tokens.clear();
    std::size_t slots = 16;
    while (slots < kKeptSlots && slots < expected_bytes / 8) slots *= 2;
    s_.slots.assign(slots, 0);
  }

  void add(std::string_view term, std::uint32_t position) { occur(number(term), position); }

  // The next position holds the term numbered `local` in the value.
  void occur(std::uint32_t local, std::uint32_t position) {
    ++kept_;
    ++a_.terms[first_ + local].freq;
    s_.tokens.emplace_back(local, position);
  }

  // The term's number in the value: the count of distinct terms before its first occurrence.
  std::uint32_t number(std::string_view term) {
    const std::size_t distinct = a_.terms.size() - first_;
    if (2 * (distinct + 1) > s_.slots.size()) {
      std::vector<std::uint64_t>& grown = s_.spare;
      grown.assign(2 * s_.slots.size(), 0);
      const std::size_t mask = grown.size() - 1;
      for (std::size_t k = 0; k < distinct; ++k) {
        const std::uint64_t h = a_.terms[first_ + k].hash;
        std::size_t i = h & mask;
        while (grown[i] != 0) i = (i + 1) & mask;
        grown[i] = (h & kHashTagMask) | (k + 1);
      }
      s_.slots.swap(grown);
    }
    const std::uint64_t h = hash::table_hash(term);
    const std::uint64_t tag = h & kHashTagMask;
    const std::size_t mask = s_.slots.size() - 1;
    std::uint32_t local = 0;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = s_.slots[i];
      if (slot == 0) {
        local = static_cast<std::uint32_t>(distinct);
        s_.slots[i] = tag | (local + 1);
        Analysed::Term& t = a_.terms.emplace_back();
        t.hash = h;
        t.field = field_;
        t.text_at = bytes_at(a_.bytes, term.size());
        t.text_len = static_cast<std::uint32_t>(term.size());
        a_.bytes += term;
        break;
      }
      if ((slot & kHashTagMask) == tag) {
        local = static_cast<std::uint32_t>(slot - tag - 1);
        if (codec::same_bytes(a_.text(a_.terms[first_ + local]), term)) break;
      }
    }
    return local;
  }

  // Writes the positions of the collected terms and gives the number of tokens kept.
  std::uint32_t finish() {
    // Positions by term (a counting sort keeps each term's in position order).
    const std::size_t distinct = a_.terms.size() - first_;
    s_.cursor.assign(distinct, 0);
    for (std::size_t k = 1; k < distinct; ++k) s_.cursor[k] = s_.cursor[k - 1] + a_.terms[first_ + k - 1].freq;
    s_.positions.resize(s_.tokens.size());
    for (const auto& [local, position] : s_.tokens) s_.positions[s_.cursor[local]++] = position;
    std::size_t at = 0;
    for (std::size_t k = 0; k < distinct; ++k) {
      Analysed::Term& t = a_.terms[first_ + k];
      t.positions_at = bytes_at(a_.bytes, 0);
      std::uint32_t last = 0;
      for (std::uint32_t j = 0; j < t.freq; ++j, ++at) {
        codec::put_varint(a_.bytes, s_.positions[at] - last);
        last = s_.positions[at];
      }
      t.positions_len = bytes_at(a_.bytes, 0) - t.positions_at;
    }
    return kept_;
  }

 private:
  Analysed& a_;
  AnalyseScratch& s_;
  std::uint32_t field_;
  std::size_t first_;
  std::uint32_t kept_ = 0;
};

std::uint32_t analyse_tokens(Analysed& a, std::uint32_t field, std::string_view text, AnalyseScratch& s) {
  // Many records leave most of their fields empty: no terms, no positions.
  if (text.empty()) return 0;
  TermCollector terms(a, field, s, text.size());
  for_each_default_token(text, [&](std::string_view term, std::uint32_t position) { terms.add(term, position); });
  return terms.finish();
}

void add_raw_term(Analysed& a, std::uint32_t field, std::string_view text) {
  if (text.empty()) return;
  Analysed::Term& t = a.terms.emplace_back();
  t.hash = hash::table_hash(text);
  t.field = field;
  t.freq = 1;
  t.text_at = bytes_at(a.bytes, text.size());
  t.text_len = static_cast<std::uint32_t>(text.size());
  a.bytes += text;
  a.lengths[field] = 1;
}

// The stored record of a document from its stored values in ascending field order.
std::string stored_record(const std::vector<Analyser::StoredValue>& stored) {
  // The record goes straight behind its length, so its size is counted first.
  std::size_t record = codec::varint_size(stored.size());
  for (const Analyser::StoredValue& v : stored) {
    record += codec::varint_size(v.field) + 1;
    if (v.is_text)
      record += codec::varint_size(v.text.size()) + v.text.size();
    else
      record += 8;
  }
  codec::ByteWriter d;
  d.buffer().reserve(codec::varint_size(record) + record);
  d.varint(record);
  d.varint(stored.size());
  for (const Analyser::StoredValue& v : stored) {
    d.varint(v.field);
    if (v.is_text) {
      d.u8(0);
      d.text(v.text);
    } else {
      d.u8(1);
      d.u64(v.number);
    }
  }
  return d.take();
}

}  // namespace

Analyser::Analyser(const Schema& schema) : schema_(schema) { a_.lengths.assign(schema.size(), 0); }

void Analyser::text(Field f, std::string_view value) {
  const FieldEntry& e = schema_.entry(f);
  if (e.stored) stored_.push_back(StoredValue{f.id, true, value, 0});
  if (e.indexing == Indexing::Raw)
    add_raw_term(a_, f.id, value);
  else if (e.indexing == Indexing::Default)
    a_.lengths[f.id] = analyse_tokens(a_, f.id, value, thread_scratch());
}

void Analyser::u64(Field f, std::uint64_t value) {
  if (schema_.entry(f).stored) stored_.push_back(StoredValue{f.id, false, {}, value});
}

void Analyser::tokens(Field f, std::span<const TermAt> tokens) {
  // Each token takes a slot or two of the table at most.
  TermCollector terms(a_, f.id, thread_scratch(), 16 * tokens.size());
  for (const TermAt& t : tokens) terms.add(t.term, t.position);
  a_.lengths[f.id] = terms.finish();
}

void RunTerms::reset() {
  // The runs of one huge document are not kept for all the small ones after it.
  constexpr std::size_t kKept = std::size_t{1} << 16;
  if (runs_.capacity() > kKept) std::vector<Run>().swap(runs_);
  if (terms_.capacity() > kKept) std::vector<std::uint32_t>().swap(terms_);
  runs_.clear();
  terms_.clear();
  value_ = 0;
}

void Analyser::text_runs(Field f, std::string_view value, std::span<const std::uint32_t> ids,
                         std::span<const std::string_view> runs, RunTerms& terms) {
  if (schema_.entry(f).stored) stored_.push_back(StoredValue{f.id, true, value, 0});
  if (value.empty()) return;
  TermCollector collector(a_, f.id, thread_scratch(), value.size());
  // The terms found for another value are numbers in that value's collector: forgotten here.
  if (++terms.value_ == 0) {
    for (RunTerms::Run& r : terms.runs_) r.value = 0;
    terms.value_ = 1;
  }
  terms.terms_.clear();
  if (terms.runs_.size() < runs.size()) terms.runs_.resize(runs.size());
  constexpr std::uint32_t kDropped = UINT32_MAX;
  char lowered[kMaxTokenBytes];
  std::uint32_t position = 0;
  for (const std::uint32_t id : ids) {
    RunTerms::Run& r = terms.runs_[id];
    if (r.value != terms.value_) {
      // The run's tokens as the default tokenizer gives those of ASCII text: its maximal stretches
      // of letters and digits, lower-cased, those over kMaxTokenBytes dropped.
      r.value = terms.value_;
      r.at = static_cast<std::uint32_t>(terms.terms_.size());
      const std::string_view run = runs[id];
      std::size_t i = 0;
      while (i < run.size()) {
        if (!tokenizer_detail::kAsciiWord[static_cast<unsigned char>(run[i])]) {
          ++i;
          continue;
        }
        const std::size_t start = i;
        bool upper = false;
        for (; i < run.size() && tokenizer_detail::kAsciiWord[static_cast<unsigned char>(run[i])]; ++i)
          upper |= run[i] >= 'A' && run[i] <= 'Z';
        const std::size_t len = i - start;
        if (len > kMaxTokenBytes) {
          terms.terms_.push_back(kDropped);
        } else if (!upper) {
          terms.terms_.push_back(collector.number(run.substr(start, len)));
        } else {
          for (std::size_t k = 0; k < len; ++k) {
            const char ch = run[start + k];
            lowered[k] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
          }
          terms.terms_.push_back(collector.number(std::string_view(lowered, len)));
        }
      }
      r.count = static_cast<std::uint32_t>(terms.terms_.size()) - r.at;
    }
    for (std::uint32_t k = r.at; k < r.at + r.count; ++k, ++position) {
      const std::uint32_t t = terms.terms_[k];
      if (t != kDropped) collector.occur(t, position);
    }
  }
  a_.lengths[f.id] = collector.finish();
}

Analysed Analyser::finish() {
  std::sort(stored_.begin(), stored_.end(),
            [](const StoredValue& x, const StoredValue& y) { return x.field < y.field; });
  a_.stored = stored_record(stored_);
  stored_.clear();
  return std::move(a_);
}

Analysed analyse(const Schema& schema, const Document& doc) {
  Analyser analyser(schema);
  for (const FieldValue& v : doc.values()) {
    if (const auto* text = std::get_if<std::string>(&v.value))
      analyser.text(v.field, *text);
    else
      analyser.u64(v.field, std::get<std::uint64_t>(v.value));
  }
  return analyser.finish();
}

namespace {

// A stored block's frame; empty when zstd fails (it cannot, into a buffer of the bound's size).
// The frame is compressed into a buffer kept by the thread and held in one of its own size: the
// segment holds its frames until it is written, and a bound's worth for each would be about three
// times their size.
std::string compress_store_block(void* cctx, std::string_view raw) {
  thread_local std::string buffer;
  buffer.resize(ZSTD_compressBound(raw.size()));
  const std::size_t n = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(cctx), buffer.data(), buffer.size(), raw.data(),
                                          raw.size(), kZstdLevel);
  std::string frame(buffer.data(), ZSTD_isError(n) ? 0 : n);
  // A document larger than a block leaves a large buffer: not kept for the small blocks after it.
  if (buffer.capacity() > 4 * kStoreBlockBytes) std::string().swap(buffer);
  return frame;
}

// Blocks waiting for the compressing thread before the builder's thread compresses some itself:
// enough to ride out a pause of that thread, few enough to bound the raw bytes held.
constexpr std::size_t kUnsettledBlocks = 64;

}  // namespace

void Builder::flush_store_block() {
  if (store_raw_.empty()) return;
  // The raw block leaves the accounting; its frame takes its place once compressed. Until then
  // the frame's size is only known to be at most the bound.
  accounted_ -= std::min<std::uint64_t>(accounted_, store_raw_.size());
  StoreBlock block;
  block.first_doc = store_block_first_;
  block.raw_length = static_cast<std::uint32_t>(store_raw_.size());
  block.bound = ZSTD_compressBound(store_raw_.size());
  store_block_first_ = doc_count();
  if (!compressor_.joinable() && !compressor_failed_) {
    try {
      compressor_ = std::thread([this] { run_compressor(); });
    } catch (const std::system_error&) {
      compressor_failed_ = true;
    }
  }
  if (compressor_failed_) {
    block.bytes = compress_store_block(cctx_, store_raw_);
    block.compressed = true;
    store_raw_.clear();
    std::lock_guard lock(store_mu_);
    blocks_.push_back(std::move(block));
    ++next_to_begin_;
    ++compressed_;
    settled_frames_ += blocks_.back().bytes.size();
    ++settled_;
    return;
  }
  block.bytes = std::move(store_raw_);
  store_raw_ = std::string();
  store_raw_.reserve(kStoreBlockBytes + kStoreBlockBytes / 4);
  unsettled_bound_ += block.bound;
  {
    std::unique_lock lock(store_mu_);
    blocks_.push_back(std::move(block));
    store_changed_.notify_all();
    // The compressing thread is far behind (put off the processor, say): this thread compresses
    // blocks itself until few wait.
    const auto behind = [&] { return blocks_.size() - next_to_begin_ > kUnsettledBlocks; };
    while (behind()) {
      if (own_cctx() == nullptr) {
        store_changed_.wait(lock, [&] { return !behind(); });
        break;
      }
      compress_next(lock, own_cctx_);
    }
  }
}

void* Builder::own_cctx() {
  if (own_cctx_ == nullptr) own_cctx_ = ZSTD_createCCtx();
  return own_cctx_;
}

bool Builder::compress_next(std::unique_lock<std::mutex>& lock, void* cctx) {
  if (next_to_begin_ == blocks_.size()) return false;
  // Elements of a deque stay where they are as others are added behind them, and a block begun
  // by one thread is left alone by the other until it is compressed.
  StoreBlock& block = blocks_[next_to_begin_++];
  lock.unlock();
  std::string frame = compress_store_block(cctx, block.bytes);
  lock.lock();
  block.bytes = std::move(frame);
  block.compressed = true;
  ++compressed_;
  store_changed_.notify_all();
  return true;
}

void Builder::run_compressor() {
  std::unique_lock lock(store_mu_);
  for (;;) {
    store_changed_.wait(lock, [&] { return stopping_ || next_to_begin_ < blocks_.size(); });
    if (stopping_) return;
    compress_next(lock, cctx_);
  }
}

void Builder::settle(bool all) {
  if (settled_ == blocks_.size()) return;
  std::unique_lock lock(store_mu_);
  if (all) {
    // What the compressing thread has not begun is compressed here rather than waited for.
    if (own_cctx() != nullptr)
      while (compress_next(lock, own_cctx_)) {
      }
    store_changed_.wait(lock, [&] { return compressed_ == blocks_.size(); });
  }
  for (; settled_ < blocks_.size() && blocks_[settled_].compressed; ++settled_) {
    settled_frames_ += blocks_[settled_].bytes.size();
    unsettled_bound_ -= blocks_[settled_].bound;
  }
}

void Builder::reset() {
  fields_.assign(schema_.size(), FieldData{});
  ordinals_.clear();
  store_raw_.clear();
  store_block_first_ = 0;
  settle(true);
  {
    std::lock_guard lock(store_mu_);
    blocks_.clear();
    settled_ = 0;
    next_to_begin_ = 0;
    compressed_ = 0;
  }
  accounted_ = 0;
  unsettled_bound_ = 0;
  settled_frames_ = 0;
  peak_before_frames_.assign(1, 0);
}

std::string Builder::finish() {
  flush_store_block();
  const std::size_t nfields = fields_.size();
  codec::ByteWriter out;
  out.bytes(std::string_view(kMagic, 4));
  out.u32(kVersion);
  out.u32(doc_count());
  out.u32(static_cast<std::uint32_t>(nfields));
  out.buffer().resize(kFixedHeader + kFieldHeader * nfields, '\0');

  auto begin_section = [&] { return static_cast<std::uint64_t>(out.size()); };
  auto end_section = [&](std::size_t slot, std::uint64_t start) { put_section(out, slot, start, out.size() - start); };

  // Ordinals.
  std::uint64_t start = begin_section();
  for (std::uint64_t o : ordinals_) out.u64(o);
  end_section(16, start);
  // Stored documents.
  settle(true);
  start = begin_section();
  out.u32(static_cast<std::uint32_t>(blocks_.size()));
  std::uint64_t frame_at = 0;
  for (const StoreBlock& b : blocks_) {
    out.u32(b.first_doc);
    out.u32(b.raw_length);
    out.u64(frame_at);
    out.u32(static_cast<std::uint32_t>(b.bytes.size()));
    frame_at += b.bytes.size();
  }
  end_section(32, start);
  start = begin_section();
  for (const StoreBlock& b : blocks_) out.bytes(b.bytes);
  end_section(48, start);

  // The file's size is close to what the lists hold: reserved once rather than grown by copies.
  std::uint64_t expected = out.size();
  for (const FieldData& f : fields_)
    expected += f.norms.size() + f.positions.size() + 2 * f.log.size() + 2 * f.text.size() + 8 * f.term_count();
  out.buffer().reserve(expected);

  // A posting as the inversion of a field's lists gives it: its document, freq and where its
  // positions lie in the field's positions list.
  struct Posting {
    std::uint32_t doc;
    std::uint32_t freq;
    std::uint32_t positions_at;
    std::uint32_t positions_len;
  };
  std::vector<Posting> inverted;
  std::vector<std::uint32_t> text_at, counts, cursor;
  std::vector<std::uint32_t> deltas(kPostingBlock), freqs(kPostingBlock);
  // Per term, kept from one to the next.
  codec::ByteWriter spilled, skip;
  for (std::size_t fi = 0; fi < nfields; ++fi) {
    const FieldEntry& e = schema_.fields()[fi];
    const std::size_t slot = kFixedHeader + kFieldHeader * fi;
    FieldData& f = fields_[fi];
    const std::uint32_t nterms = f.term_count();
    out.patch_u64(slot, f.total_length);
    out.patch_u64(slot + 8, nterms);
    if (!e.indexed()) continue;
    const bool with_positions = e.has_positions();
    const std::string_view all_positions = f.positions.view();
    if (all_positions.size() > UINT32_MAX) throw std::length_error("segment positions too long");

    // The terms' bytes follow one another in id order.
    text_at.assign(std::size_t{nterms} + 1, 0);
    for (const FieldData::Slot& s : f.slots)
      if (s.id1 != 0) text_at[s.id1 - 1] = s.text_at;
    text_at[nterms] = static_cast<std::uint32_t>(f.text.size());
    const auto term = [&](std::uint32_t id) {
      return std::string_view(f.text).substr(text_at[id], text_at[id + 1] - text_at[id]);
    };
    const std::vector<std::uint32_t> order = sorted_term_ids(nterms, term);

    // The inversion: the postings of each term together, terms in byte order, each term's in
    // document order (the lists are in document order already).
    counts.assign(nterms, 0);
    for (std::size_t i = 0; i < f.log.size(); ++i) {
      const std::uint32_t w = f.log[i];
      ++counts[w >> 1];
      if ((w & 1) == 0) ++i;
    }
    cursor.resize(nterms);
    std::uint32_t total = 0;
    for (const std::uint32_t id : order) {
      cursor[id] = total;
      total += counts[id];
    }
    inverted.resize(total);
    {
      std::size_t at_positions = 0;
      for (std::size_t d = 0; d < f.docs.size(); ++d) {
        const std::uint32_t doc = f.docs[d].first;
        const std::size_t end = d + 1 < f.docs.size() ? f.docs[d + 1].second : f.log.size();
        for (std::size_t i = f.docs[d].second; i < end; ++i) {
          const std::uint32_t w = f.log[i];
          const std::uint32_t freq = (w & 1) != 0 ? 1 : f.log[++i];
          const std::size_t from = at_positions;
          if (with_positions) at_positions = skip_varints(all_positions, at_positions, freq);
          inverted[cursor[w >> 1]++] =
              Posting{doc, freq, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(at_positions - from)};
        }
      }
    }
    // The lists are spent: their memory goes before the field's sections are made.
    std::vector<std::uint32_t>().swap(f.log);
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(f.docs);

    // Postings first, remembering where each term's data lies; the positions of the terms go to
    // a list of their own that follows the postings in the file.
    codec::ByteWriter postings, positions;
    positions.buffer().reserve(all_positions.size());
    std::vector<TermInfo> infos(order.size());
    std::size_t first = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::uint32_t n_docs = counts[order[k]];
      const Posting* term_postings = inverted.data() + first;
      first += n_docs;
      TermInfo& info = infos[k];
      info.doc_freq = n_docs;
      info.postings_offset = postings.size();
      info.positions_offset = positions.size();
      const std::size_t nblocks = (std::size_t{n_docs} + kPostingBlock - 1) / kPostingBlock;
      // A single block has no skip table and goes straight into the postings.
      spilled.buffer().clear();
      skip.buffer().clear();
      codec::ByteWriter& blocks = nblocks > 1 ? spilled : postings;
      const std::size_t blocks_at = blocks.size();
      std::int64_t prev = -1;
      for (std::size_t b = 0; b < nblocks; ++b) {
        const std::size_t lo = b * kPostingBlock;
        const std::size_t n = std::min<std::size_t>(kPostingBlock, n_docs - lo);
        const Posting* block = term_postings + lo;
        std::uint32_t max_delta = 0, max_freq = 0;
        for (std::size_t i = 0; i < n; ++i) {
          deltas[i] = static_cast<std::uint32_t>(static_cast<std::int64_t>(block[i].doc) - prev - 1);
          prev = block[i].doc;
          max_delta = std::max(max_delta, deltas[i]);
          if (with_positions) {
            freqs[i] = block[i].freq - 1;
            max_freq = std::max(max_freq, freqs[i]);
          }
        }
        if (nblocks > 1) {
          skip.u32(block[n - 1].doc);
          skip.u32(static_cast<std::uint32_t>(blocks.size() - blocks_at));
          skip.u32(static_cast<std::uint32_t>(positions.size() - info.positions_offset));
        }
        const int wd = codec::bit_width(max_delta);
        blocks.u8(static_cast<std::uint8_t>(wd));
        if (with_positions) {
          const int wf = codec::bit_width(max_freq);
          blocks.u8(static_cast<std::uint8_t>(wf));
          codec::pack(blocks, deltas.data(), n, wd);
          codec::pack(blocks, freqs.data(), n, wf);
          // The positions lie in document order: those of a posting further on are fetched ahead.
          constexpr std::size_t kAhead = 16;
          const Posting* const inverted_end = inverted.data() + inverted.size();
          for (std::size_t i = 0; i < n; ++i) {
            if (block + i + kAhead < inverted_end)
              __builtin_prefetch(all_positions.data() + block[i + kAhead].positions_at);
            positions.bytes(std::string_view(all_positions.data() + block[i].positions_at, block[i].positions_len));
          }
        } else {
          codec::pack(blocks, deltas.data(), n, wd);
        }
      }
      if (nblocks > 1) {
        postings.bytes(skip.buffer());
        postings.bytes(spilled.buffer());
      }
      info.postings_length = postings.size() - info.postings_offset;
      info.positions_length = positions.size() - info.positions_offset;
    }
    codec::ByteList().swap(f.positions);

    // The dictionary blocks and their index.
    codec::ByteWriter dict, index_entries, keys;
    std::uint32_t nblocks = 0;
    for (std::size_t k = 0; k < order.size(); k += kDictBlock) {
      const std::size_t n = std::min(kDictBlock, order.size() - k);
      const std::string_view first_term = term(order[k]);
      index_entries.u32(static_cast<std::uint32_t>(keys.size()));
      index_entries.u32(static_cast<std::uint32_t>(first_term.size()));
      index_entries.u64(dict.size());
      keys.bytes(first_term);
      dict.varint(n);
      dict.varint(infos[k].postings_offset);
      dict.varint(infos[k].positions_offset);
      std::string_view prev;
      for (std::size_t i = 0; i < n; ++i) {
        const std::string_view t = term(order[k + i]);
        std::size_t shared = 0;
        while (shared < prev.size() && shared < t.size() && prev[shared] == t[shared]) ++shared;
        dict.varint(shared);
        dict.varint(t.size() - shared);
        dict.bytes(t.substr(shared));
        dict.varint(infos[k + i].doc_freq);
        dict.varint(infos[k + i].postings_length);
        dict.varint(infos[k + i].positions_length);
        prev = t;
      }
      ++nblocks;
    }
    start = begin_section();
    out.u32(nblocks);
    out.bytes(index_entries.buffer());
    out.bytes(keys.buffer());
    end_section(slot + 16, start);
    start = begin_section();
    out.bytes(dict.buffer());
    end_section(slot + 32, start);
    start = begin_section();
    out.bytes(postings.buffer());
    end_section(slot + 48, start);
    start = begin_section();
    out.bytes(positions.buffer());
    end_section(slot + 64, start);
    start = begin_section();
    if (f.norms.view().find_first_not_of('\0') != std::string_view::npos) out.bytes(f.norms);
    end_section(slot + 80, start);
  }
  std::string file = out.take();
  reset();
  return file;
}

// ---------------------------------------------------------------------------------------------
// Reader

Reader::Reader(std::string name, FileBytes file, std::shared_ptr<const Schema> schema)
    : name_(std::move(name)), file_(std::move(file)), bytes_(file_.bytes), schema_(std::move(schema)) {}

Error Reader::corrupt_error(std::string_view what) const { return corrupt(name_, what); }

void Reader::release_pages() const noexcept {
  if (file_.source) file_.source->release(bytes_);
}

Result<std::string_view, Error> Reader::read_part(std::string_view part, std::string& buffer) const {
  if (!file_.source) return part;
  if (!file_.source->read(part, buffer) || buffer.size() != part.size())
    return Err(corrupt_error("stored bytes cannot be read from the file"));
  return std::string_view(buffer);
}

Result<std::unique_ptr<Reader>, Error> Reader::open(std::string name, FileBytes file,
                                                    std::shared_ptr<const Schema> schema) {
  std::unique_ptr<Reader> r(new Reader(std::move(name), std::move(file), std::move(schema)));
  const std::string_view b = r->bytes_;
  const std::uint64_t size = b.size();
  if (size < kFixedHeader || b.substr(0, 4) != std::string_view(kMagic, 4)) {
    return Err(r->corrupt_error("not a segment file"));
  }
  codec::ByteReader h(b);
  h.skip(4);
  if (const std::uint32_t v = h.u32(); v != kVersion) {
    return Err(r->corrupt_error("segment version " + std::to_string(v) + " is not supported"));
  }
  r->doc_count_ = h.u32();
  const std::uint32_t nfields = h.u32();
  if (nfields != r->schema_->size()) return Err(r->corrupt_error("segment field count does not match the schema"));
  if (r->doc_count_ == kEnd) return Err(r->corrupt_error("segment document count out of range"));
  if (size < kFixedHeader + kFieldHeader * std::uint64_t{nfields})
    return Err(r->corrupt_error("segment header truncated"));
  auto read_section = [&](Section& s) {
    s.offset = h.u64();
    s.length = h.u64();
    return section_inside(s, size);
  };
  if (!read_section(r->ordinals_) || !read_section(r->store_index_) || !read_section(r->store_data_)) {
    return Err(r->corrupt_error("segment section outside the file"));
  }
  if (r->ordinals_.length != 8 * std::uint64_t{r->doc_count_}) return Err(r->corrupt_error("ordinal table size"));
  if (r->store_index_.length < 4) return Err(r->corrupt_error("stored-document index truncated"));
  r->store_blocks_ = codec::load_u32(b.data() + r->store_index_.offset);
  if (r->store_index_.length != 4 + kStoreIndexEntry * std::uint64_t{r->store_blocks_}) {
    return Err(r->corrupt_error("stored-document index size"));
  }
  r->fields_.resize(nfields);
  for (std::uint32_t i = 0; i < nfields; ++i) {
    FieldSections& f = r->fields_[i];
    f.total_length = h.u64();
    f.term_count = h.u64();
    if (!read_section(f.dict_index) || !read_section(f.dict_blocks) || !read_section(f.postings) ||
        !read_section(f.positions) || !read_section(f.norms)) {
      return Err(r->corrupt_error("segment section outside the file"));
    }
    const FieldEntry& e = r->schema_->fields()[i];
    if (!e.indexed()) {
      if (f.dict_index.length || f.dict_blocks.length || f.postings.length || f.positions.length || f.norms.length) {
        return Err(r->corrupt_error("field `" + e.name + "` is not indexed but has index data"));
      }
      continue;
    }
    if (f.norms.length != r->doc_count_ && f.norms.length != 0) {
      return Err(r->corrupt_error("norms of field `" + e.name + "` have the wrong size"));
    }
    if (!e.has_positions() && f.positions.length != 0) {
      return Err(r->corrupt_error("raw field `" + e.name + "` has positions"));
    }
    if (f.dict_index.length < 4) return Err(r->corrupt_error("term index of field `" + e.name + "` truncated"));
    f.dict_block_count = codec::load_u32(b.data() + f.dict_index.offset);
    if ((f.dict_index.length - 4) / kDictIndexEntry < f.dict_block_count) {
      return Err(r->corrupt_error("term index of field `" + e.name + "` truncated"));
    }
  }
  if (h.failed()) return Err(r->corrupt_error("segment header truncated"));
  return r;
}

std::uint64_t Reader::ordinal(std::uint32_t doc) const {
  return codec::load_u64(bytes_.data() + ordinals_.offset + 8 * std::uint64_t{doc});
}

Result<std::optional<TermInfo>, Error> Reader::lookup(Field field, std::string_view term) const {
  const FieldSections& f = fields_[field.id];
  if (f.dict_block_count == 0) return std::optional<TermInfo>{};
  const std::string_view index = section(f.dict_index);
  const std::uint64_t entries_end = 4 + kDictIndexEntry * std::uint64_t{f.dict_block_count};
  const std::string_view keys = index.substr(entries_end);
  auto key_of = [&](std::uint32_t i, bool& ok) -> std::string_view {
    const char* e = index.data() + 4 + kDictIndexEntry * std::size_t{i};
    const std::uint32_t off = codec::load_u32(e);
    const std::uint32_t len = codec::load_u32(e + 4);
    if (off > keys.size() || len > keys.size() - off) {
      ok = false;
      return {};
    }
    return keys.substr(off, len);
  };
  // The last block whose first term is <= term.
  bool ok = true;
  std::uint32_t lo = 0, hi = f.dict_block_count;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const std::string_view k = key_of(mid, ok);
    if (!ok) return Err(corrupt_error("term index key outside its section"));
    if (k <= term) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return std::optional<TermInfo>{};
  const std::uint32_t block = lo - 1;
  const std::uint64_t block_off = codec::load_u64(index.data() + 4 + kDictIndexEntry * std::size_t{block} + 8);
  const std::string_view blocks = section(f.dict_blocks);
  if (block_off >= blocks.size()) return Err(corrupt_error("term block outside its section"));
  codec::ByteReader r(blocks.substr(block_off));
  const std::uint64_t n = r.varint();
  std::uint64_t postings = r.varint();
  std::uint64_t positions = r.varint();
  if (r.failed() || n == 0 || n > kDictBlock) return Err(corrupt_error("term block header"));
  std::string current;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t shared = r.varint();
    const std::string_view suffix = r.text();
    TermInfo info;
    info.doc_freq = r.varint32();
    info.postings_length = r.varint();
    info.positions_length = r.varint();
    if (r.failed() || shared > current.size()) return Err(corrupt_error("term block entry"));
    current.resize(shared);
    current.append(suffix);
    info.postings_offset = postings;
    info.positions_offset = positions;
    if (postings > f.postings.length || info.postings_length > f.postings.length - postings ||
        positions > f.positions.length || info.positions_length > f.positions.length - positions) {
      return Err(corrupt_error("term postings outside their section"));
    }
    postings += info.postings_length;
    positions += info.positions_length;
    const int c = std::string_view(current).compare(term);
    if (c == 0) {
      if (info.doc_freq == 0 || info.doc_freq > doc_count_) return Err(corrupt_error("term document frequency"));
      return std::optional<TermInfo>{info};
    }
    if (c > 0) break;
  }
  return std::optional<TermInfo>{};
}

Result<std::shared_ptr<const std::string>, Error> Reader::inflate_block(std::uint32_t block, std::uint32_t raw_len,
                                                                        std::uint64_t offset,
                                                                        std::uint32_t comp_len) const {
  const std::size_t slot = block % kCachedBlocks;
  {
    std::lock_guard lock(cache_mu_);
    if (cache_[slot].first == block && cache_[slot].second) return cache_[slot].second;
  }
  thread_local std::string frame_buffer;
  auto read = read_part(section(store_data_).substr(offset, comp_len), frame_buffer);
  if (!read) return Err(std::move(read).error());
  const std::string_view frame = read.value();

  // One decompression context per thread: creating one costs more than inflating a block.
  struct DCtx {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    ~DCtx() { ZSTD_freeDCtx(ctx); }
  };
  thread_local DCtx tls;
  ZSTD_DCtx* dctx = tls.ctx;
  auto owned = std::make_shared<std::string>();
  std::string& raw = *owned;
  if (raw_len <= std::max<std::uint64_t>(kSingleShotBytes, std::uint64_t{comp_len} * 64)) {
    // The usual block: the recorded size is small, or in proportion to the frame; inflate it whole.
    raw.resize(raw_len);
    const std::size_t n = ZSTD_decompressDCtx(dctx, raw.data(), raw.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != raw_len) return Err(corrupt_error("stored block does not inflate"));
  } else {
    // A block claiming more than its frame plausibly holds (a very large or very repetitive
    // document): the buffer grows with the output actually produced, up to the recorded size.
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    raw.resize(kSingleShotBytes);
    std::size_t produced = 0;
    for (;;) {
      ZSTD_outBuffer outb{raw.data(), raw.size(), produced};
      const std::size_t rc = ZSTD_decompressStream(dctx, &outb, &in);
      produced = outb.pos;
      if (ZSTD_isError(rc)) return Err(corrupt_error("stored block does not inflate"));
      if (rc == 0) break;
      if (produced == raw.size()) {
        if (raw.size() >= raw_len) return Err(corrupt_error("stored block inflates beyond its size"));
        raw.resize(std::min<std::uint64_t>(raw_len, std::uint64_t{raw.size()} * 2));
      } else if (in.pos == in.size) {
        return Err(corrupt_error("stored block does not inflate"));
      }
    }
    if (produced != raw_len) return Err(corrupt_error("stored block size differs from its index entry"));
  }
  std::shared_ptr<const std::string> out = std::move(owned);
  std::lock_guard lock(cache_mu_);
  cache_[slot] = {block, out};
  return out;
}

Result<StoredDocument, Error> Reader::document(std::uint32_t doc) const {
  if (doc >= doc_count_) return Err(make_error(Error::Kind::InvalidArgument, "document address out of range"));
  thread_local std::string index_buffer;
  auto store_index = read_part(section(store_index_), index_buffer);
  if (!store_index) return Err(std::move(store_index).error());
  const std::string_view index = store_index.value().substr(4);
  auto entry = [&](std::uint32_t i) { return index.data() + kStoreIndexEntry * std::size_t{i}; };
  // The last block whose first document is <= doc.
  std::uint32_t lo = 0, hi = store_blocks_;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (codec::load_u32(entry(mid)) <= doc) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return Err(corrupt_error("no stored block holds the document"));
  const std::uint32_t block = lo - 1;
  const char* e = entry(block);
  const std::uint32_t first = codec::load_u32(e);
  const std::uint32_t raw_len = codec::load_u32(e + 4);
  const std::uint64_t offset = codec::load_u64(e + 8);
  const std::uint32_t comp_len = codec::load_u32(e + 16);
  if (offset > store_data_.length || comp_len > store_data_.length - offset || raw_len > kMaxStoreBlockRaw) {
    return Err(corrupt_error("stored block outside its section"));
  }
  auto inflated = inflate_block(block, raw_len, offset, comp_len);
  if (!inflated) return Err(std::move(inflated).error());
  const std::string& raw = **inflated;
  codec::ByteReader r(raw);
  for (std::uint32_t skip = first; skip < doc; ++skip) {
    (void)r.text();
    if (r.failed()) return Err(corrupt_error("stored block truncated"));
  }
  const std::string_view bytes = r.text();
  if (r.failed()) return Err(corrupt_error("stored block truncated"));
  codec::ByteReader d(bytes);
  const std::uint64_t nvalues = d.varint();
  if (d.failed() || nvalues > d.remaining()) return Err(corrupt_error("stored document header"));
  std::vector<FieldValue> values;
  values.reserve(nvalues);
  for (std::uint64_t i = 0; i < nvalues; ++i) {
    const std::uint64_t fid = d.varint();
    const std::uint8_t type = d.u8();
    if (d.failed() || fid >= schema_->size()) return Err(corrupt_error("stored value names no field"));
    const FieldEntry& fe = schema_->fields()[fid];
    const Field field{static_cast<std::uint32_t>(fid)};
    if (type == 0 && fe.type == FieldType::Text) {
      const std::string_view s = d.text();
      if (d.failed()) return Err(corrupt_error("stored text truncated"));
      if (!text::is_valid_utf8(s)) return Err(corrupt_error("stored text is not valid UTF-8"));
      FieldValue& fv = values.emplace_back();
      fv.field = field;
      fv.value.emplace<std::string>(s);
    } else if (type == 1 && fe.type == FieldType::U64) {
      const std::uint64_t v = d.u64();
      if (d.failed()) return Err(corrupt_error("stored number truncated"));
      FieldValue& fv = values.emplace_back();
      fv.field = field;
      fv.value.emplace<std::uint64_t>(v);
    } else {
      return Err(corrupt_error("stored value of the wrong type"));
    }
  }
  return StoredDocument(std::move(values));
}

// ---------------------------------------------------------------------------------------------
// PostingCursor

PostingCursor::PostingCursor(const Reader& seg, const FieldSections& field, const TermInfo& term, bool with_freqs)
    : seg_(seg), doc_freq_(term.doc_freq), with_freqs_(with_freqs) {
  postings_ = seg.section(field.postings).substr(term.postings_offset, term.postings_length);
  positions_ = seg.section(field.positions).substr(term.positions_offset, term.positions_length);
  blocks_ = (std::size_t{doc_freq_} + kPostingBlock - 1) / kPostingBlock;
  if (blocks_ > 1) {
    if (postings_.size() / kSkipEntry < blocks_) {
      fail();
      return;
    }
    skip_ = postings_.substr(0, kSkipEntry * blocks_);
    postings_ = postings_.substr(skip_.size());
  }
  if (blocks_ == 0 || !load_block(0)) {
    fail();
    return;
  }
  doc_ = docs_[0];
}

void PostingCursor::fail() {
  corrupt_ = true;
  doc_ = kEnd;
}

bool PostingCursor::load_block(std::size_t b) {
  std::uint64_t offset = 0;
  std::int64_t prev = -1;
  if (blocks_ > 1) {
    const char* s = skip_.data() + kSkipEntry * b;
    offset = codec::load_u32(s + 4);
    block_positions_ = codec::load_u32(s + 8);
    if (b > 0) prev = codec::load_u32(s - kSkipEntry);
  } else {
    block_positions_ = 0;
  }
  // Never move backwards, whatever the skip table says.
  if (doc_ != kEnd && prev < static_cast<std::int64_t>(doc_)) prev = doc_;
  const std::size_t n = (b + 1 == blocks_) ? doc_freq_ - kPostingBlock * b : kPostingBlock;
  if (offset >= postings_.size()) return false;
  codec::ByteReader r(postings_.substr(offset));
  const int wd = r.u8();
  const int wf = with_freqs_ ? r.u8() : 0;
  if (r.failed() || wd > 32 || wf > 32) return false;
  const std::string_view packed_docs = r.bytes(codec::packed_bytes(n, wd));
  const std::string_view packed_freqs = r.bytes(codec::packed_bytes(n, wf));
  if (r.failed()) return false;
  codec::unpack(packed_docs.data(), docs_.data(), n, wd);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t d = prev + 1 + static_cast<std::int64_t>(docs_[i]);
    if (d >= static_cast<std::int64_t>(seg_.doc_count())) return false;
    docs_[i] = static_cast<std::uint32_t>(d);
    prev = d;
  }
  if (with_freqs_) {
    codec::unpack(packed_freqs.data(), freqs_.data(), n, wf);
    for (std::size_t i = 0; i < n; ++i) {
      if (freqs_[i] == UINT32_MAX) return false;
      ++freqs_[i];
    }
  }
  block_ = b;
  count_ = n;
  index_ = 0;
  pos_index_ = 0;
  pos_offset_ = block_positions_;
  return true;
}

void PostingCursor::next() {
  if (doc_ == kEnd) return;
  if (++index_ < count_) {
    doc_ = docs_[index_];
    return;
  }
  if (block_ + 1 >= blocks_) {
    doc_ = kEnd;
    return;
  }
  if (!load_block(block_ + 1)) {
    fail();
    return;
  }
  doc_ = docs_[0];
}

void PostingCursor::advance(std::uint32_t target) {
  if (doc_ == kEnd || doc_ >= target) return;
  // Skip whole blocks whose last document is below the target.
  if (blocks_ > 1 && block_ + 1 < blocks_ && codec::load_u32(skip_.data() + kSkipEntry * block_) < target) {
    std::size_t b = block_ + 1;
    while (b + 1 < blocks_ && codec::load_u32(skip_.data() + kSkipEntry * b) < target) ++b;
    if (!load_block(b)) {
      fail();
      return;
    }
    doc_ = docs_[0];
  }
  while (doc_ != kEnd && doc_ < target) next();
}

void PostingCursor::positions(std::vector<std::uint32_t>& out) {
  out.clear();
  if (doc_ == kEnd || !with_freqs_) return;
  if (pos_index_ > index_) {
    pos_index_ = 0;
    pos_offset_ = block_positions_;
  }
  if (pos_offset_ > positions_.size()) {
    fail();
    return;
  }
  codec::ByteReader r(positions_.substr(pos_offset_));
  for (; pos_index_ < index_; ++pos_index_) {
    for (std::uint32_t j = 0; j < freqs_[pos_index_]; ++j) {
      (void)r.varint();
      if (r.failed()) {
        fail();
        return;
      }
    }
  }
  pos_offset_ += r.pos();
  codec::ByteReader p(positions_.substr(pos_offset_));
  std::uint64_t pos = 0;
  for (std::uint32_t j = 0; j < freqs_[index_]; ++j) {
    const std::uint64_t v = p.varint();
    pos = j == 0 ? v : pos + v;
    if (p.failed() || pos > UINT32_MAX) {
      fail();
      return;
    }
    out.push_back(static_cast<std::uint32_t>(pos));
  }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> store_data_section(std::string_view head) {
  if (head.size() < kHeadBytes || head.substr(0, 4) != std::string_view(kMagic, 4) ||
      codec::load_u32(head.data() + 4) != kVersion)
    return std::nullopt;
  // After the magic, version, document and field counts: the ordinals, store_index and
  // store_data sections.
  return std::pair{codec::load_u64(head.data() + 48), codec::load_u64(head.data() + 56)};
}

}  // namespace vellix::fulltext::segment
