// fulltext::segment: one immutable segment of an index, built in memory and read from bytes.
//
// A segment holds a run of documents (local ids 0..doc_count-1, in the order of their global
// ordinals) in one file. All integers little-endian; "section" = (u64 offset, u64 length)
// into the file.
//
//   header   "VXFS", u32 version (1), u32 doc_count, u32 field_count,
//            sections ordinals, store_index, store_data,
//            then per schema field: u64 total_length, u64 term_count and the sections
//            dict_index, dict_blocks, postings, positions, norms (all empty for a field that is
//            not indexed; positions empty for a raw field)
//   ordinals doc_count × u64: the global ordinal of each local document, ascending
//   norms    doc_count bytes: the norm byte (codec::norm_encode) of the field's length; empty
//            when the field is empty in every document of the segment (all norms 0)
//
// Term dictionary of a field: terms sorted by bytes, in blocks of up to 64.
//   dict_index   u32 block_count, block_count × (u32 key_offset, u32 key_length, u64
//                block_offset), then the key bytes: the first term of each block, so a lookup
//                is a binary search here plus the decoding of one block
//   dict_blocks  per block: varint term_count, varint postings_base, varint positions_base,
//                then per term: varint shared_prefix, varint suffix_length, suffix, varint
//                doc_freq, varint postings_length, varint positions_length (each term's data
//                follows the previous one's)
// Postings of a term: documents in blocks of 128 (the last may be shorter). With more than one
// block, a skip table comes first: per block u32 last_doc, u32 block_offset (after the table),
// u32 positions_offset (into the term's positions). A block is u8 doc_width, [u8 freq_width],
// the bit-packed doc deltas (doc - previous - 1, the first previous being -1) and, for a field
// with positions, the bit-packed freq - 1.
// Positions of a term: per document in posting order, its freq positions as varints (the
// first absolute, then differences). Term queries never read them.
// Stored documents: zstd frames (level 3) of about 16 KiB of documents each.
//   store_index  u32 block_count, block_count × (u32 first_doc, u32 raw_length, u64 offset,
//                u32 compressed_length)
//   a block, inflated: per document varint length + bytes; a document: varint value_count,
//                per value varint field, u8 type (0 text, 1 u64), then varint length + UTF-8
//                bytes, or u64.
//
// Reading trusts nothing: open checks the magic, version, counts and that every section lies
// inside the file; each lookup, block and stored read checks its own offsets, widths and
// lengths against the bytes present, and the decoded doc ids against doc_count. A violation is
// the corrupt-index error naming the file.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "fulltext/codec.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/document.hpp"
#include "fulltext/schema.hpp"

namespace vellix::fulltext::segment {

inline constexpr std::size_t kPostingBlock = 128;
inline constexpr std::size_t kDictBlock = 64;
inline constexpr std::size_t kStoreBlockBytes = 16 * 1024;
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kEnd = UINT32_MAX;  // a cursor past its last document

// One checked document taken apart the way a builder files it: per indexed value its distinct
// terms (in the order they first occur) with their table hash, freq and position varints, the
// kept-token count of every field and the stored record as it enters the store. Made by analyse()
// on any thread, so a builder's own thread only files terms and appends bytes.
struct Analysed {
  struct Term {
    std::uint64_t hash = 0;
    std::uint32_t field = 0;
    std::uint32_t freq = 0;
    // In `bytes`, which stays below 4 GiB (a larger document is refused with std::length_error),
    // so that two terms share a cache line: the builder reads the list from another core.
    std::uint32_t text_at = 0, text_len = 0;
    std::uint32_t positions_at = 0, positions_len = 0;  // none for a raw field
  };
  std::vector<Term> terms;
  std::vector<std::uint32_t> lengths;  // per schema field
  codec::ByteList bytes;
  std::string stored;
  // The heap bytes held, for a writer's queue bound.
  std::uint64_t held_bytes() const { return bytes.size() + stored.size() + terms.size() * sizeof(Term); }
  std::string_view text(const Term& t) const { return {bytes.data() + t.text_at, t.text_len}; }
  std::string_view positions(const Term& t) const { return {bytes.data() + t.positions_at, t.positions_len}; }
};

// The analysis of a document that fits `schema` (check_document).
Analysed analyse(const Schema& schema, const Document& doc);

// The terms of the distinct runs of one document's texts (see Analyser::text_runs), found once for
// each value a run occurs in and kept while that value is analysed. Reused from one document to
// the next: reset() before each.
class RunTerms {
 public:
  // Forgets the runs; storage is kept unless it has grown past a small record's needs.
  void reset();

 private:
  friend class Analyser;
  struct Run {
    std::uint32_t value = 0;  // the value whose terms `at`..`at + count` of `terms` are, 0 for none
    std::uint32_t at = 0;
    std::uint32_t count = 0;
  };
  std::vector<Run> runs_;
  // Per run of the value, its tokens in order: a term's number in the value, or kDropped.
  std::vector<std::uint32_t> terms_;
  std::uint32_t value_ = 0;  // the number of the value being analysed
};

// The same analysis made value by value (analyse() is made so), for a caller that holds the
// values elsewhere and already knows they fit: at most one value per field, of the type the schema
// gives the field, texts valid UTF-8. Nothing is checked. The result is the one analyse() gives
// for the Document of those values.
class Analyser {
 public:
  // One token of a value: its term as the default tokenizer gives terms, and its position.
  struct TermAt {
    std::string_view term;
    std::uint32_t position = 0;
  };
  // A stored value as it enters the stored record.
  struct StoredValue {
    std::uint32_t field = 0;
    bool is_text = false;
    std::string_view text;
    std::uint64_t number = 0;
  };

  explicit Analyser(const Schema& schema);
  // A text value; a stored one is only viewed, so it must outlive finish().
  void text(Field f, std::string_view value);
  void u64(Field f, std::uint64_t value);
  // A default-indexed field that is not stored, given as its tokens rather than its text, in
  // position order, each term already as the default tokenizer would give it (lower-cased, at
  // most kMaxTokenBytes long). The field's length is the number of tokens, as for a text whose
  // tokens those are.
  void tokens(Field f, std::span<const TermAt> tokens);
  // A default-indexed text value of ASCII bytes only, given with its runs: `ids` are the runs of
  // the value in order, run k being `runs[k]`, each a maximal stretch of bytes from one set that
  // holds every ASCII letter and digit (and may hold other ASCII bytes), so that no letter or
  // digit lies outside a run. Equal runs have one id. The result is the one text(f, value) gives;
  // a run's tokens are found once per value however often it occurs (kept in `terms`, which
  // serves every value of one document and is given the same `runs` throughout).
  void text_runs(Field f, std::string_view value, std::span<const std::uint32_t> ids,
                 std::span<const std::string_view> runs, RunTerms& terms);
  // The analysis; the analyser is spent afterwards.
  Analysed finish();

 private:
  const Schema& schema_;
  Analysed a_;
  std::vector<StoredValue> stored_;
};

// Collects documents in memory and writes them as one segment file.
class Builder {
 public:
  explicit Builder(const Schema& schema);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  // Adds a checked document with its global ordinal (ascending over calls).
  void add(const Document& doc, std::uint64_t ordinal);
  // The same for a document analysed under this builder's schema.
  void add(const Analysed& doc, std::uint64_t ordinal);
  std::uint32_t doc_count() const { return static_cast<std::uint32_t>(ordinals_.size()); }
  // Memory accounted to the builder: a deterministic function of the documents added. Stored
  // blocks are compressed beside the builder's thread, so the figure may wait for them.
  std::uint64_t accounted_bytes();
  // Whether accounted_bytes() is at least `budget`; waits for the stored blocks being compressed
  // only when their sizes decide it.
  bool accounted_reaches(std::uint64_t budget);
  // The largest accounted_bytes() seen after any add() since the segment began.
  std::uint64_t peak_accounted_bytes();
  // The segment file; the builder is empty afterwards.
  std::string finish();

 private:
  // A field's terms and postings while the segment is built. A posting is filed in the order its
  // document came, not under its term: the term's id (and its freq) go to the end of one list of
  // the field, its positions to the end of another, so filing a document writes memory in
  // sequence and only its term lookups wander. finish() turns the lists into per-term postings.
  struct FieldData {
    // A term table slot: free while `id1` is 0, else the term's id + 1, the high half of its hash
    // and where its bytes lie in `text`. A lookup reads the term's bytes only on a hash match.
    struct Slot {
      std::uint32_t tag = 0;
      std::uint32_t id1 = 0;
      std::uint32_t text_at = 0;
      std::uint32_t text_len = 0;
    };
    // Open addressing over `slots`, at most half full.
    std::vector<Slot> slots;
    std::vector<std::uint64_t> hashes;  // per term id, for placing the terms again as the table grows
    std::string text;                   // the term bytes, in id order
    // Per document with terms in the field: its local id and where its postings start in `log`.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> docs;
    // Per posting 2 * id + 1 when its freq is 1, else 2 * id followed by the freq.
    std::vector<std::uint32_t> log;
    // The positions of the postings in `log` order (each document's as the analysis wrote them).
    codec::ByteList positions;
    codec::ByteList norms;
    std::uint64_t total_length = 0;
    std::uint32_t term_count() const { return static_cast<std::uint32_t>(hashes.size()); }
    std::string_view term(const Slot& s) const { return {text.data() + s.text_at, s.text_len}; }
  };
  // The id of `term` (whose table hash is `hash`) in the field, added when new. Inline: nearly
  // every call finds the term in its first slot.
  std::uint32_t term_id(FieldData& f, std::string_view term, std::uint64_t hash) {
    if (2 * (std::size_t{f.term_count()} + 1) <= f.slots.size()) {
      const std::size_t mask = f.slots.size() - 1;
      const FieldData::Slot& s = f.slots[hash & mask];
      if (s.id1 != 0 && s.tag == static_cast<std::uint32_t>(hash >> 32) && s.text_len == term.size() &&
          codec::same_bytes(f.term(s).data(), term.data(), term.size()))
        return s.id1 - 1;
    }
    return find_or_add_term(f, term, hash);
  }
  std::uint32_t find_or_add_term(FieldData& f, std::string_view term, std::uint64_t hash);
  void flush_store_block();
  // Compresses the queued blocks in order, on the compressing thread.
  void run_compressor();
  // Compresses the first block no thread has begun, with `cctx`, on the calling thread; `lock`
  // holds `store_mu_` on entry and on return. False when every block is begun.
  bool compress_next(std::unique_lock<std::mutex>& lock, void* cctx);
  // `own_cctx_`, made if need be; null when zstd cannot make one.
  void* own_cctx();
  // Takes the sizes of the blocks compressed so far (in block order) into the accounting; with
  // `all`, first compresses on this thread the blocks the compressing thread has not begun and
  // waits for those it has.
  void settle(bool all);
  void reset();

  // A stored block: its raw bytes until compressed, then its frame.
  struct StoreBlock {
    std::uint32_t first_doc = 0;
    std::uint32_t raw_length = 0;
    std::uint64_t bound = 0;  // the largest frame it can give
    std::string bytes;
    bool compressed = false;
  };

  const Schema& schema_;
  std::vector<FieldData> fields_;
  std::vector<std::uint64_t> ordinals_;
  std::string store_raw_;
  std::uint32_t store_block_first_ = 0;
  // Accounted bytes but the blocks' frames, and the bounds of the frames not yet settled.
  std::uint64_t accounted_ = 0;
  std::uint64_t unsettled_bound_ = 0;
  // Per count of flushed blocks, the accounted bytes (frames aside) after the last add() with that
  // count: with the frames' sizes they give the peak, as the bytes only grow between two flushes.
  std::vector<std::uint64_t> peak_before_frames_;
  std::uint64_t settled_frames_ = 0;  // the frame bytes of the settled blocks
  void* cctx_ = nullptr;
  // The builder's own thread compresses blocks too, rather than wait for the compressing thread,
  // when that thread is behind or the accounting needs every frame (made when first needed). A
  // frame depends only on its block, whichever thread makes it.
  void* own_cctx_ = nullptr;
  // The blocks of the segment; those from `settled_` on are not yet in the accounting. Blocks
  // from `next_to_begin_` on are not begun; `compressed_` are done, in any order. Shared with the
  // compressing thread under `store_mu_`.
  std::mutex store_mu_;
  std::condition_variable store_changed_;
  std::deque<StoreBlock> blocks_;
  std::size_t settled_ = 0;
  std::size_t next_to_begin_ = 0;
  std::size_t compressed_ = 0;
  bool stopping_ = false;
  std::thread compressor_;
  bool compressor_failed_ = false;  // no thread could be started: blocks are compressed inline
};

struct TermInfo {
  std::uint32_t doc_freq = 0;
  std::uint64_t postings_offset = 0;
  std::uint64_t postings_length = 0;
  std::uint64_t positions_offset = 0;
  std::uint64_t positions_length = 0;
};

struct Section {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct FieldSections {
  std::uint64_t total_length = 0;
  std::uint64_t term_count = 0;
  Section dict_index, dict_blocks, postings, positions, norms;
  std::uint32_t dict_block_count = 0;
};

class Reader;

// Walks the postings of one term in one segment. After an error (see corrupt()) it reports
// kEnd; the search checks corrupt() once it is done.
class PostingCursor {
 public:
  PostingCursor(const Reader& seg, const FieldSections& field, const TermInfo& term, bool with_freqs);
  std::uint32_t doc() const { return doc_; }
  std::uint32_t freq() const { return with_freqs_ ? freqs_[index_] : 1; }
  void next();
  // Moves to the first document >= target (never backwards).
  void advance(std::uint32_t target);
  // The positions of the current document (fields with positions only).
  void positions(std::vector<std::uint32_t>& out);
  bool corrupt() const { return corrupt_; }

 private:
  bool load_block(std::size_t b);
  void fail();
  const Reader& seg_;
  std::string_view postings_;   // this term's postings bytes
  std::string_view positions_;  // this term's positions bytes
  std::string_view skip_;       // the skip table (empty with one block)
  std::uint32_t doc_freq_ = 0;
  std::size_t blocks_ = 0;
  std::size_t block_ = 0;
  std::size_t count_ = 0;  // documents in the loaded block
  std::size_t index_ = 0;  // current document within the block
  std::uint32_t doc_ = kEnd;
  bool with_freqs_ = false;
  bool corrupt_ = false;
  std::uint64_t block_positions_ = 0;  // offset of the block's first position
  std::size_t pos_index_ = 0;          // positions cache: document index within the block ...
  std::uint64_t pos_offset_ = 0;       // ... and the offset of its first position
  std::array<std::uint32_t, kPostingBlock> docs_{};
  std::array<std::uint32_t, kPostingBlock> freqs_{};
};

class Reader {
 public:
  // Checks the header against the schema and the bytes; nothing else is decoded.
  static Result<std::unique_ptr<Reader>, Error> open(std::string name, FileBytes file,
                                                     std::shared_ptr<const Schema> schema);

  const std::string& name() const { return name_; }
  std::uint32_t doc_count() const { return doc_count_; }
  std::uint64_t ordinal(std::uint32_t doc) const;
  const FieldSections& field(Field f) const { return fields_[f.id]; }
  std::uint8_t norm(const FieldSections& f, std::uint32_t doc) const {
    return f.norms.length == 0 ? 0 : static_cast<std::uint8_t>(bytes_[f.norms.offset + doc]);
  }
  // The term's entry, none when the field lacks it, or the corrupt-index error.
  Result<std::optional<TermInfo>, Error> lookup(Field f, std::string_view term) const;
  Result<StoredDocument, Error> document(std::uint32_t doc) const;
  Error corrupt_error(std::string_view what) const;
  std::string_view bytes() const { return bytes_; }
  std::string_view section(const Section& s) const { return bytes_.substr(s.offset, s.length); }
  // For a segment that is a file mapping: gives its pages back once a pass over it is done (see
  // MappedSource). Nothing for bytes in memory.
  void release_pages() const noexcept;

 private:
  Reader(std::string name, FileBytes file, std::shared_ptr<const Schema> schema);
  // The bytes of `part` (a part of the file): the view itself, or for a mapped file a copy read
  // from the file into `buffer`, so that a stored read maps nothing in.
  Result<std::string_view, Error> read_part(std::string_view part, std::string& buffer) const;
  // The inflated block, from a small cache of recent blocks (hits of one query often share them).
  Result<std::shared_ptr<const std::string>, Error> inflate_block(std::uint32_t block, std::uint32_t raw_len,
                                                                  std::uint64_t offset, std::uint32_t comp_len) const;
  static constexpr std::size_t kCachedBlocks = 16;
  mutable std::mutex cache_mu_;
  mutable std::array<std::pair<std::uint32_t, std::shared_ptr<const std::string>>, kCachedBlocks> cache_{};
  std::string name_;
  FileBytes file_;
  std::string_view bytes_;
  std::shared_ptr<const Schema> schema_;
  std::uint32_t doc_count_ = 0;
  Section ordinals_, store_index_, store_data_;
  std::uint32_t store_blocks_ = 0;
  std::vector<FieldSections> fields_;
};

// The first bytes of a segment file, which tell where its stored documents lie.
inline constexpr std::size_t kHeadBytes = 64;
// The (offset, length) of the stored documents (zstd frames) in a segment file that starts with
// `head`; none when `head` is not a segment's head. Nothing else is checked: the answer only tells
// a container which of the file's bytes are not worth compressing again.
std::optional<std::pair<std::uint64_t, std::uint64_t>> store_data_section(std::string_view head);

}  // namespace vellix::fulltext::segment
