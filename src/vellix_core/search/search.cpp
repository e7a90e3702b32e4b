// search: the search error and the text processing of a request (intents, expansion,
// identifier terms, filters).
#include "vellix_core/search/search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/hash.hpp"
#include "base/string_index.hpp"
#include "base/text.hpp"
#include "fulltext/codec.hpp"

namespace vellix::search {

SearchError SearchError::engine_error(fulltext::Error e) {
  SearchError out;
  out.kind = Kind::Engine;
  out.engine = std::move(e);
  return out;
}

SearchError SearchError::system(std::string message) {
  SearchError out;
  out.kind = Kind::System;
  out.text = std::move(message);
  return out;
}

SearchError SearchError::invalid_argument(std::string message) {
  SearchError out;
  out.kind = Kind::InvalidArgument;
  out.text = std::move(message);
  return out;
}

std::string SearchError::message() const {
  switch (kind) {
    case Kind::Engine: return engine.message;
    case Kind::System: return "System error.'" + text + "'";
    case Kind::InvalidArgument: return text;
  }
  return text;
}

std::optional<SearchIntent> parse_search_intent(std::string_view word) {
  struct Word {
    std::string_view text;
    SearchIntent intent;
  };
  static constexpr Word kWords[] = {
      {"general", SearchIntent::General},
      {"any", SearchIntent::General},
      {"implementation", SearchIntent::Implementation},
      {"impl", SearchIntent::Implementation},
      {"code", SearchIntent::Implementation},
      {"tests", SearchIntent::Tests},
      {"test", SearchIntent::Tests},
      {"docs", SearchIntent::Docs},
      {"doc", SearchIntent::Docs},
      {"design", SearchIntent::Docs},
      {"feature", SearchIntent::Feature},
      {"features", SearchIntent::Feature},
      {"endpoint", SearchIntent::Endpoint},
      {"api", SearchIntent::Endpoint},
      {"http", SearchIntent::Endpoint},
      {"config", SearchIntent::Config},
      {"configuration", SearchIntent::Config},
      {"cli", SearchIntent::Config},
      {"env", SearchIntent::Config},
  };
  for (const Word& w : kWords)
    if (w.text == word) return w.intent;
  return std::nullopt;
}

namespace {

constexpr std::string_view kEndpointPhrase = "endpoint handler route router http api request response";

struct Topic {
  std::array<std::string_view, 3> triggers;  // empty entries unused
  std::string_view phrase;
};

constexpr Topic kTopics[] = {
    {{"blast radius", "impact", ""}, "blast radius affected impact affected tests release notes"},
    {{"feature", "fr-", ""}, "feature phase implementation checklist registry tagged"},
    {{"endpoint", "api", "http"}, kEndpointPhrase},
    {{"io_uring", "io uring", ""}, "io_uring uring linux async io backend"},
    {{"mcp", "", ""}, "model context protocol tool schema json rpc"},
};

std::string_view intent_phrase(SearchIntent intent) {
  switch (intent) {
    case SearchIntent::General:
    case SearchIntent::Implementation: return "";
    case SearchIntent::Tests: return "test tests smoke fixture expected cargo nextest";
    case SearchIntent::Docs: return "documentation docs guide readme design markdown spec adr";
    case SearchIntent::Feature: return "feature phase checklist registry inferred evidence tag tagged implementation";
    case SearchIntent::Endpoint: return kEndpointPhrase;
    case SearchIntent::Config: return "config configuration env cli command flag option setting";
  }
  return "";
}

constexpr std::array<bool, 256> kIdentifierBytes = [] {
  std::array<bool, 256> out{};
  for (int c = 0; c < 256; ++c)
    out[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  return out;
}();

// One bit per byte of a block of 64 (bit i: byte i), set for the identifier bytes; `n` (at most 64)
// bytes are read, the bits past them are clear. Bytes from 0x80 on set their bits in `high`.
std::uint64_t identifier_mask(const char* p, std::size_t n, std::uint64_t& high) {
#if defined(__SSE2__)
  if (n < 64) {
    // A short text or the end of one: classed as a whole block padded with zero bytes, which are
    // neither identifier bytes nor high ones.
    alignas(16) char block[64] = {};
    std::memcpy(block, p, n);
    return identifier_mask(block, 64, high);
  }
  {
    std::uint64_t mask = 0;
    std::uint32_t top = 0;
    const __m128i below_a = _mm_set1_epi8('a' - 1), past_z = _mm_set1_epi8('z' + 1);
    const __m128i below_0 = _mm_set1_epi8('0' - 1), past_9 = _mm_set1_epi8('9' + 1);
    const __m128i case_bit = _mm_set1_epi8(0x20), underscore = _mm_set1_epi8('_'), dash = _mm_set1_epi8('-');
    for (int k = 0; k < 4; ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      // Bytes from 0x80 on compare as negative, so neither range takes them.
      const __m128i folded = _mm_or_si128(x, case_bit);
      const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, below_a), _mm_cmpgt_epi8(past_z, folded));
      const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, below_0), _mm_cmpgt_epi8(past_9, x));
      const __m128i sep = _mm_or_si128(_mm_cmpeq_epi8(x, underscore), _mm_cmpeq_epi8(x, dash));
      const __m128i hit = _mm_or_si128(_mm_or_si128(letter, digit), sep);
      mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << (16 * k);
      top |= static_cast<std::uint32_t>(_mm_movemask_epi8(x));
    }
    high |= top;
    return mask;
  }
#else
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    mask |= std::uint64_t{kIdentifierBytes[c]} << i;
    high |= c & 0x80;
  }
  return mask;
#endif
}

// Calls token(run) for every maximal run of identifier bytes in `text`, in order, and tells
// whether the text is ASCII only. The bytes are classed 64 at a time and the runs read off the bit
// mask, rather than a byte and a branch at a time.
template <typename Token>
bool for_each_identifier_run(std::string_view text, Token&& token) {
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t run_start = 0;
  bool in_run = false;
  std::uint64_t high = 0;
  for (std::size_t block = 0; block < n; block += 64) {
    const std::size_t len = std::min<std::size_t>(64, n - block);
    const std::uint64_t mask = identifier_mask(data + block, len, high);
    std::size_t bit = 0;  // the first bit of the block not yet looked at
    while (bit < 64) {
      const std::uint64_t from = ~std::uint64_t{0} << bit;
      if (in_run) {
        const std::uint64_t ends = ~mask & from;
        // A run that reaches the end of the block goes on in the next one; past the text's end the
        // bits are clear, so a run never outlasts the text.
        if (ends == 0) break;
        bit = static_cast<std::size_t>(std::countr_zero(ends));
        if (block + bit > n) bit = n - block;
        token(std::string_view(data + run_start, block + bit - run_start));
        in_run = false;
      } else {
        const std::uint64_t starts = mask & from;
        if (starts == 0) break;
        bit = static_cast<std::size_t>(std::countr_zero(starts));
        run_start = block + bit;
        in_run = true;
      }
    }
  }
  if (in_run) token(std::string_view(data + run_start, n - run_start));
  return high == 0;
}

bool is_separator(char c) { return c == '_' || c == '-'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

constexpr std::size_t kFirstTableSlots = 64;
// Scratch vectors are kept from one call to the next on a thread up to this many elements; a
// record with more distinct tokens leaves larger ones behind that would stay held for nothing.
constexpr std::size_t kKeptScratch = std::size_t{1} << 16;

template <typename T>
void reset_scratch(std::vector<T>& v) {
  if (v.capacity() > kKeptScratch) std::vector<T>().swap(v);
  v.clear();
}

}  // namespace

// The parts of an identifier scan's scratch, named so that the scratch may hold them.
namespace identifier_parts {

// The distinct terms of a text, lower-cased back to back in one buffer. A term already there is
// taken back out as soon as it is written: most parts recur across tokens ("new", "self"), and
// dropping them here keeps the final sort to the distinct ones.
struct TermList {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // (offset, length) in `bytes`
  string_index::FirstIndex table;                          // index: of the span

  void reset(std::size_t slots) {
    if (bytes.capacity() > 16 * kKeptScratch) std::string().swap(bytes);
    bytes.clear();
    reset_scratch(spans);
    table.reset(slots, kKeptScratch);
  }
  std::string_view term(std::size_t k) const { return std::string_view(bytes).substr(spans[k].first, spans[k].second); }
  // A term that is lower-case already, whose hash::table_hash is `h`.
  void add_hashed(std::string_view term, std::uint64_t h) {
    const std::size_t at = bytes.size();
    bytes += term;
    keep_from(at, h);
  }
  void add_lower(std::string_view term) {
    const std::size_t at = bytes.size();
    bytes.resize(at + term.size());
    for (std::size_t i = 0; i < term.size(); ++i) bytes[at + i] = text::ascii_lower(term[i]);
    keep_from(at);
  }
  // Keeps the bytes from `at` to the end as a term when it is new, and removes them otherwise.
  void keep_from(std::size_t at) { keep_from(at, hash::table_hash(std::string_view(bytes).substr(at))); }
  void keep_from(std::size_t at, std::uint64_t h) {
    const std::string_view t = std::string_view(bytes).substr(at);
    const auto term_at = [this](std::size_t k) {
      return std::string_view(bytes.data() + spans[k].first, spans[k].second);
    };
    if (table.insert_hashed(h, t, spans.size(), term_at)) {
      bytes.resize(at);
    } else {
      spans.emplace_back(at, t.size());
    }
  }
};

// A term with its first eight bytes as one number, for sorting.
struct TermKey {
  std::uint64_t prefix;
  std::string_view term;
};

}  // namespace identifier_parts

namespace {

using identifier_parts::TermKey;
using identifier_parts::TermList;

// The terms of `token`, whose hash::table_hash is `h`, into `terms`.
void add_token_terms(std::string_view token, std::uint64_t h, TermList& terms, std::vector<std::string_view>& parts) {
  const std::size_t whole = token.size();
  while (!token.empty() && is_separator(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_separator(token.back())) token.remove_suffix(1);
  if (token.empty()) return;
  // Most tokens are one plain word ("self", "value", "x2"): their only part is the token itself,
  // so the token is their only term.
  if (std::none_of(token.begin(), token.end(), [](char c) { return is_separator(c) || is_upper(c); })) {
    if (token.size() == whole)
      terms.add_hashed(token, h);
    else
      terms.add_hashed(token, hash::table_hash(token));
    return;
  }
  terms.add_lower(token);
  parts.clear();
  std::size_t start = 0;
  bool in_part = false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (is_separator(c)) {
      if (in_part) parts.push_back(token.substr(start, i - start));
      in_part = false;
      continue;
    }
    if (in_part && is_upper(c)) {
      const char before = token[i - 1];
      const bool after_lower = i + 1 < token.size() && is_lower(token[i + 1]);
      if (is_lower(before) || text::is_ascii_digit(before) || (is_upper(before) && after_lower)) {
        parts.push_back(token.substr(start, i - start));
        start = i;
      }
      continue;
    }
    if (!in_part) {
      start = i;
      in_part = true;
    }
  }
  if (in_part) parts.push_back(token.substr(start));
  // A token that is one part ("Value") has that part as its term already.
  if (parts.size() == 1 && parts[0].size() == token.size()) return;
  for (std::string_view p : parts) {
    if (p.size() >= 2) terms.add_lower(p);
  }
  if (parts.size() >= 2) {
    // The parts joined: the token without its separators.
    const std::size_t at = terms.bytes.size();
    for (std::string_view p : parts) {
      for (char c : p) terms.bytes.push_back(text::ascii_lower(c));
    }
    terms.keep_from(at);
  }
}

// The trimmed filter when it restricts anything, else none.
std::optional<std::string_view> active_filter(const std::optional<std::string>& filter) {
  if (!filter) return std::nullopt;
  std::string_view f = text::trim(*filter);
  if (f.empty()) return std::nullopt;
  return f;
}

}  // namespace

std::string expand_query(std::string_view query, SearchIntent intent) {
  std::vector<std::string_view> parts;
  parts.push_back(text::trim(query));
  const std::string lowered = text::to_lower(query);
  for (const Topic& topic : kTopics) {
    const bool hit = std::any_of(topic.triggers.begin(), topic.triggers.end(), [&](std::string_view t) {
      return !t.empty() && lowered.find(t) != std::string::npos;
    });
    if (hit) parts.push_back(topic.phrase);
  }
  parts.push_back(intent_phrase(intent));
  std::string out;
  std::optional<std::string_view> previous;
  for (std::string_view p : parts) {
    if (p.empty() || (previous && *previous == p)) continue;
    if (previous) out += ' ';
    out += p;
    previous = p;
  }
  return out;
}

namespace identifier_parts {

// The distinct runs of a record's texts, numbered in the order first seen, in a flat table at
// most half full: a slot is free while 0, else the high half of the run's hash::table_hash above
// its number + 1.
struct RunTable {
  std::vector<std::uint64_t> slots;
  std::vector<std::uint64_t> spare;    // the storage the table had before it last grew
  std::vector<std::string_view> seen;  // per number, the run
  std::vector<std::uint64_t> hashes;   // per number, the run's hash

  void reset(std::size_t slot_count) {
    reset_scratch(seen);
    reset_scratch(hashes);
    if (spare.capacity() > kKeptScratch) std::vector<std::uint64_t>().swap(spare);
    if (slots.capacity() > kKeptScratch) std::vector<std::uint64_t>().swap(slots);
    slots.assign(slot_count, 0);
  }
  // The number of `run`, whose hash is `h`; `added` tells whether it is new.
  std::uint32_t number(std::string_view run, std::uint64_t h, bool& added) {
    if (2 * (seen.size() + 1) > slots.size()) grow();
    const std::uint64_t tag = h & kTagMask;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots[i];
      if (slot == 0) {
        // Numbers are kept in 32 bits; a record with more runs is far past what can be indexed.
        if (seen.size() >= UINT32_MAX - 1) throw std::length_error("document too large to index");
        const auto n = static_cast<std::uint32_t>(seen.size());
        slots[i] = tag | (std::uint64_t{n} + 1);
        seen.push_back(run);
        hashes.push_back(h);
        added = true;
        return n;
      }
      if ((slot & kTagMask) == tag) {
        const auto n = static_cast<std::uint32_t>(slot - tag - 1);
        if (fulltext::codec::same_bytes(seen[n], run)) {
          added = false;
          return n;
        }
      }
    }
  }

 private:
  static constexpr std::uint64_t kTagMask = ~std::uint64_t{0xFFFFFFFF};
  void grow() {
    spare.assign(std::max<std::size_t>(16, 2 * slots.size()), 0);
    const std::size_t mask = spare.size() - 1;
    for (std::size_t n = 0; n < seen.size(); ++n) {
      std::size_t i = hashes[n] & mask;
      while (spare[i] != 0) i = (i + 1) & mask;
      spare[i] = (hashes[n] & kTagMask) | (n + 1);
    }
    slots.swap(spare);
  }
};

}  // namespace identifier_parts

// What an identifier scan reuses from one record to the next on its thread.
struct IdentifierScan::Scratch {
  identifier_parts::RunTable tokens;
  TermList terms;
  std::vector<std::string_view> parts;
  std::vector<TermKey> sorted;
  std::vector<std::string_view> out;                      // the terms in order, viewing `terms`
  std::vector<std::uint32_t> runs;                        // the kept texts' runs, by number
  std::vector<std::pair<std::size_t, std::size_t>> kept;  // per kept text, its part of `runs`
};

IdentifierScan::IdentifierScan() : s_(std::make_unique<Scratch>()) {}
IdentifierScan::~IdentifierScan() = default;

void IdentifierScan::begin(std::size_t bytes) {
  // The terms of a token depend on the token alone, so each distinct token is split once; the
  // terms are sorted once at the end, and repeats dropped then. Record texts run to megabytes, so
  // tokens are looked up in a flat table.
  Scratch& s = *s_;
  reset_scratch(s.parts);
  reset_scratch(s.sorted);
  reset_scratch(s.out);
  reset_scratch(s.runs);
  reset_scratch(s.kept);
  // The tables start large enough for the tokens texts of this size mostly hold, so that they
  // seldom grow: clearing slots costs less than placing entries again.
  std::size_t slots = kFirstTableSlots;
  while (slots < kKeptScratch && slots < bytes / 16) slots *= 2;
  s.terms.reset(slots);
  s.tokens.reset(slots);
}

std::optional<std::size_t> IdentifierScan::scan(std::string_view text, bool keep) {
  Scratch& s = *s_;
  const std::size_t from = s.runs.size();
  const bool ascii = for_each_identifier_run(text, [&](std::string_view token) {
    const std::uint64_t h = hash::table_hash(token);
    bool added = false;
    const std::uint32_t number = s.tokens.number(token, h, added);
    if (added) add_token_terms(token, h, s.terms, s.parts);
    if (keep) s.runs.push_back(number);
  });
  if (!keep) return std::nullopt;
  if (!ascii) {
    s.runs.resize(from);
    return std::nullopt;
  }
  s.kept.emplace_back(from, s.runs.size() - from);
  return s.kept.size() - 1;
}

std::span<const std::uint32_t> IdentifierScan::runs_of(std::size_t kept) const {
  return std::span<const std::uint32_t>(s_->runs).subspan(s_->kept[kept].first, s_->kept[kept].second);
}

std::span<const std::string_view> IdentifierScan::runs() const { return s_->tokens.seen; }

std::span<const std::string_view> IdentifierScan::terms() {
  Scratch& s = *s_;
  TermList& terms = s.terms;
  // The terms are distinct already. They are ordered by their first eight bytes as one number
  // first (terms hold no zero byte, so the zero padding of a short one sorts it first, as its
  // bytes would), and only terms sharing those by their whole bytes.
  std::vector<TermKey>& sorted = s.sorted;
  sorted.clear();
  sorted.reserve(terms.spans.size());
  // Eight bytes are read at the start of each term, so the last one is followed by eight zero
  // bytes; the bytes past a shorter term are masked off.
  terms.bytes.append(8, '\0');
  for (std::size_t k = 0; k < terms.spans.size(); ++k) {
    const auto [at, len] = terms.spans[k];
    std::uint64_t word;
    std::memcpy(&word, terms.bytes.data() + at, 8);
    std::uint64_t prefix = word;
    if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(word);
    if (len < 8) prefix &= ~std::uint64_t{0} << (8 * (8 - len));
    sorted.push_back(TermKey{prefix, std::string_view(terms.bytes.data() + at, len)});
  }
  std::sort(sorted.begin(), sorted.end(), [](const TermKey& a, const TermKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.term < b.term;
  });
  s.out.clear();
  s.out.reserve(sorted.size());
  for (const TermKey& k : sorted) s.out.push_back(k.term);
  return s.out;
}

namespace {

// The terms of the texts, in the order for_each_identifier_term hands them over.
std::span<const std::string_view> scan_identifier_terms(std::span<const std::string_view> texts, IdentifierScan& scan) {
  std::size_t bytes = 0;
  for (std::string_view text : texts) bytes += text.size();
  scan.begin(bytes);
  for (std::string_view text : texts) (void)scan.scan(text, false);
  return scan.terms();
}

// A thread's scan for the functions below, and whether one of them is using it.
struct KeptScan {
  IdentifierScan scan;
  bool busy = false;
};

}  // namespace

void for_each_identifier_term(std::span<const std::string_view> texts,
                              const std::function<void(std::string_view term)>& emit) {
  thread_local KeptScan kept;
  // A call made from inside `emit` gets a scan of its own.
  if (kept.busy) {
    IdentifierScan own;
    for (const std::string_view term : scan_identifier_terms(texts, own)) emit(term);
    return;
  }
  kept.busy = true;
  struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{kept.busy};
  for (const std::string_view term : scan_identifier_terms(texts, kept.scan)) emit(term);
}

std::span<const std::string_view> identifier_term_views(std::span<const std::string_view> texts) {
  thread_local IdentifierScan kept;
  return scan_identifier_terms(texts, kept);
}

std::string identifier_terms(std::span<const std::string_view> texts) {
  std::string out;
  for_each_identifier_term(texts, [&](std::string_view term) {
    if (!out.empty()) out += ' ';
    out += term;
  });
  return out;
}

std::string identifier_terms(std::string_view text) {
  return identifier_terms(std::span<const std::string_view>(&text, 1));
}

bool SearchOptions::any_filter_set() const {
  for (const auto* f : {&kind, &path, &chunk_role, &feature_phase, &feature_source, &feature_state, &doc_source_kind,
                        &doc_code_language, &doc_has_table, &doc_has_list, &doc_has_code, &link_kind})
    if (f->has_value()) return true;
  return false;
}

bool substring_filter_matches(std::string_view stored, const std::optional<std::string>& filter) {
  auto f = active_filter(filter);
  if (!f) return true;
  return text::ascii_lower(stored).find(text::ascii_lower(*f)) != std::string::npos;
}

bool exact_filter_matches(std::string_view stored, const std::optional<std::string>& filter) {
  auto f = active_filter(filter);
  if (!f) return true;
  return stored.size() == f->size() && text::eq_ignore_ascii_case(stored, *f);
}

bool list_filter_matches(std::string_view stored, const std::optional<std::string>& filter) {
  auto f = active_filter(filter);
  if (!f) return true;
  std::size_t item_start = 0;
  text::Utf8Iterator it(stored);
  text::Decoded d;
  std::size_t pos = 0;
  for (;;) {
    const bool more = it.next(d);
    const bool separator = more && (d.cp == ',' || d.cp == ';' || text::is_whitespace(d.cp));
    if (!more || separator) {
      const std::string_view item = stored.substr(item_start, pos - item_start);
      if (!item.empty() && item.size() == f->size() && text::eq_ignore_ascii_case(item, *f)) return true;
      if (!more) return false;
      item_start = pos + d.len;
    }
    pos += d.len;
  }
}

bool flag_filter_matches(std::string_view stored, const std::optional<std::string>& filter) {
  auto f = active_filter(filter);
  if (!f) return true;
  const std::string word = text::ascii_lower(*f);
  if (word == "1" || word == "true" || word == "yes" || word == "on") return text::eq_ignore_ascii_case(stored, "true");
  if (word == "0" || word == "false" || word == "no" || word == "off")
    return stored.empty() || text::eq_ignore_ascii_case(stored, "false");
  return text::eq_ignore_ascii_case(stored, word);
}

QueryFilterWords take_query_filter_words(std::string_view query) {
  QueryFilterWords out;
  std::vector<std::string_view> kept;
  for (std::string_view word : text::split_whitespace(query)) {
    std::vector<std::string>* slot = word.starts_with("path:")   ? &out.paths
                                     : word.starts_with("kind:") ? &out.kinds
                                                                 : nullptr;
    if (!slot) {
      kept.push_back(word);
      continue;
    }
    if (word.size() > 5) slot->emplace_back(word.substr(5));
  }
  out.text = join_texts(kept, " ");
  return out;
}

bool QueryFilterWords::pass(std::string_view stored_kind, std::string_view stored_path) const {
  auto all = [](const std::vector<std::string>& filters, std::string_view stored) {
    return std::all_of(filters.begin(), filters.end(),
                       [&](const std::string& f) { return substring_filter_matches(stored, f); });
  };
  return all(kinds, stored_kind) && all(paths, stored_path);
}

namespace {

bool is_query_stop_word(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "a",    "an",  "and",  "any",  "are",   "as",    "at",   "be",    "by",    "can",  "did",   "do",
      "does", "for", "from", "how",  "i",     "if",    "in",   "into",  "is",    "it",   "its",   "my",
      "of",   "on",  "or",   "that", "the",   "their", "then", "there", "these", "this", "those", "to",
      "was",  "we",  "what", "when", "where", "which", "who",  "why",   "will",  "with", "you",
  };
  const std::string lowered = text::ascii_lower(word);
  return std::find(std::begin(kWords), std::end(kWords), lowered) != std::end(kWords);
}

bool is_ascii_word(std::string_view w) {
  return w.size() >= 2 && std::all_of(w.begin(), w.end(), [](char c) { return text::is_ascii_alpha(c); });
}

}  // namespace

std::string drop_query_stop_words(std::string_view query) {
  const std::vector<std::string_view> words = text::split_whitespace(query);
  std::vector<std::string_view> kept;
  for (std::string_view w : words)
    if (!is_query_stop_word(w)) kept.push_back(w);
  return join_texts(kept.empty() ? words : kept, " ");
}

std::string joined_word_pairs(std::string_view query) {
  const std::vector<std::string_view> words = text::split_whitespace(query);
  std::vector<std::string> pairs;
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (is_ascii_word(words[i]) && is_ascii_word(words[i + 1]))
      pairs.push_back(text::ascii_lower(words[i]) + text::ascii_lower(words[i + 1]));
  return join_texts(pairs, " ");
}

std::string word_inflections(std::string_view query) {
  std::vector<std::string> out;
  for (std::string_view w : text::split_whitespace(query)) {
    if (!is_ascii_word(w)) continue;
    const std::string word = text::ascii_lower(w);
    auto add = [&](std::string form) {
      if (form.size() >= 3 && form != word && std::find(out.begin(), out.end(), form) == out.end())
        out.push_back(std::move(form));
    };
    auto without = [&](std::string_view suffix) {
      return word.ends_with(suffix) ? std::optional<std::string>(word.substr(0, word.size() - suffix.size()))
                                    : std::nullopt;
    };
    if (auto stem = without("ing")) {
      add(*stem);
      add(*stem + "e");
    } else if (auto past = without("ed")) {
      add(*past);
      add(*past + "e");
    } else if (auto plural = without("es")) {
      add(*plural);
      add(word.substr(0, word.size() - 1));
    } else if (!word.ends_with("ss")) {
      if (auto single = without("s")) add(*single);
    }
  }
  return join_texts(out, " ");
}

}  // namespace vellix::search
