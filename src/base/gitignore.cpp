#include "base/gitignore.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "base/os/fs.hpp"

namespace vellix::gitignore {

// The compiled forms are internal to this file; they live in a named namespace only because
// Compiled and the builder hold them.
namespace detail {

// ---------------------------------------------------------------------------------------------
// Pattern tokens

enum class Tok : uint8_t {
  Lit,            // one byte
  Any,            // "?": one byte other than "/"
  Class,          // "[...]": one byte of a set ("/" never in it)
  Star,           // "*": any run of bytes without "/"
  StarStar,       // "**" that may cross directories: any run of bytes
  StarStarSlash,  // "**/" at a directory boundary: nothing, or any run ending in "/"
};

using ByteSet = std::array<uint64_t, 4>;

bool set_has(const ByteSet& s, uint8_t b) { return (s[b >> 6] >> (b & 63)) & 1; }
void set_add(ByteSet& s, uint8_t b) { s[b >> 6] |= uint64_t{1} << (b & 63); }

struct Token {
  Tok kind = Tok::Lit;
  uint8_t byte = 0;
  uint32_t cls = 0;  // index into the pattern's class list, for Tok::Class
};

bool is_lit(const Token& t) { return t.kind == Tok::Lit; }

// Inline for the short texts of the hot path, where a memcmp call costs more than the compare.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
inline bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && same_bytes(s.data(), p.data(), p.size());
}
inline bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && same_bytes(s.data() + s.size() - p.size(), p.data(), p.size());
}
inline bool contains(std::string_view s, std::string_view p) {
  return p.empty() || s.find(p) != std::string_view::npos;
}
bool is_star_star(const Token& t) { return t.kind == Tok::StarStar || t.kind == Tok::StarStarSlash; }

// POSIX class names inside brackets, with git's ASCII-only character tests.
bool posix_class(std::string_view name, uint8_t c) {
  auto upper = [&] { return c >= 'A' && c <= 'Z'; };
  auto lower = [&] { return c >= 'a' && c <= 'z'; };
  auto digit = [&] { return c >= '0' && c <= '9'; };
  auto space = [&] { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto print = [&] { return c >= 0x20 && c <= 0x7e; };
  if (name == "alnum") return upper() || lower() || digit();
  if (name == "alpha") return upper() || lower();
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return digit();
  if (name == "graph") return print() && !space();
  if (name == "lower") return lower();
  if (name == "print") return print();
  if (name == "punct") return print() && !space() && !upper() && !lower() && !digit();
  if (name == "space") return space();
  if (name == "upper") return upper();
  if (name == "xdigit") return digit() || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}

bool known_posix_class(std::string_view name) {
  static constexpr std::string_view kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                "lower", "print", "punct", "space", "upper", "xdigit"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Parses the bracket expression starting at p[i] == '['. On success sets `out` and returns the
// index just past the closing ']'; on failure returns 0 and sets `why`.
size_t parse_class(std::string_view p, size_t i, ByteSet& out, const char*& why) {
  ByteSet set{};
  size_t n = p.size();
  size_t k = i + 1;
  bool negated = false;
  if (k < n && (p[k] == '!' || p[k] == '^')) {
    negated = true;
    ++k;
  }
  // The first member may be ']' itself; a '-' between two members makes a range whose start
  // has already been added as a member on its own (so a reversed range keeps only its start).
  int prev = -1;
  bool first = true;
  for (;;) {
    if (k >= n) {
      why = "unclosed character class";
      return 0;
    }
    uint8_t c = static_cast<uint8_t>(p[k]);
    if (c == ']' && !first) break;
    first = false;
    if (c == '\\') {
      if (k + 1 >= n) {
        why = "unclosed character class";
        return 0;
      }
      c = static_cast<uint8_t>(p[k + 1]);
      set_add(set, c);
      prev = c;
      k += 2;
    } else if (c == '-' && prev >= 0 && k + 1 < n && p[k + 1] != ']') {
      uint8_t end = static_cast<uint8_t>(p[k + 1]);
      k += 2;
      if (end == '\\') {
        if (k >= n) {
          why = "unclosed character class";
          return 0;
        }
        end = static_cast<uint8_t>(p[k]);
        ++k;
      }
      for (int b = prev; b <= end; ++b) set_add(set, static_cast<uint8_t>(b));
      prev = -1;
    } else if (c == '[' && k + 1 < n && p[k + 1] == ':') {
      size_t close = p.find(']', k + 2);
      if (close == std::string_view::npos) {
        why = "unclosed character class";
        return 0;
      }
      if (close >= k + 3 && p[close - 1] == ':') {
        std::string_view name = p.substr(k + 2, close - 1 - (k + 2));
        if (!known_posix_class(name)) {
          why = "unknown character class name";
          return 0;
        }
        for (int b = 0; b < 256; ++b)
          if (posix_class(name, static_cast<uint8_t>(b))) set_add(set, static_cast<uint8_t>(b));
        prev = -1;
        k = close + 1;
      } else {
        // No ":]" before the next ']': as in git, the '[' is an ordinary member and the ':'
        // after it is dropped.
        set_add(set, '[');
        prev = '[';
        k += 2;
      }
    } else {
      set_add(set, c);
      prev = c;
      ++k;
    }
  }
  if (negated)
    for (auto& w : set) w = ~w;
  set['/' >> 6] &= ~(uint64_t{1} << ('/' & 63));
  out = set;
  return k + 1;
}

struct ParsedPattern {
  Glob glob;
  bool basename = false;  // no "/": matched against the last component only
  std::vector<Token> toks;
  std::vector<ByteSet> classes;
};

// Turns the pattern body (no "!", no trailing "/", no leading "/") into tokens.
bool tokenize(ParsedPattern& pat, std::string_view p, const char*& why) {
  size_t n = p.size();
  // git compares an anchored pattern's literal head before handing the rest to its wildcard
  // matcher, so a "**" that is the first special character counts as being at a boundary.
  bool seen_special = false;
  size_t i = 0;
  while (i < n) {
    char c = p[i];
    if (c == '*') {
      size_t j = i;
      while (j < n && p[j] == '*') ++j;
      Token t;
      t.kind = Tok::Star;
      if (j - i >= 2) {
        bool left = i == 0 || p[i - 1] == '/' || (!pat.basename && !seen_special);
        if (left && j == n) {
          t.kind = Tok::StarStar;
        } else if (left && p[j] == '/') {
          t.kind = Tok::StarStarSlash;
          ++j;
        } else if (left && p[j] == '\\' && j + 1 < n && p[j + 1] == '/') {
          t.kind = Tok::StarStar;  // the escaped "/" follows as a literal
        }
      }
      if (pat.basename && t.kind == Tok::StarStar) t.kind = Tok::Star;
      // Two stars in a row match what one matches; keep the token list short.
      bool repeat = !pat.toks.empty() && t.kind == Tok::Star && pat.toks.back().kind == Tok::Star;
      if (!repeat) pat.toks.push_back(t);
      seen_special = true;
      i = j;
    } else if (c == '?') {
      pat.toks.push_back(Token{Tok::Any, 0, 0});
      seen_special = true;
      ++i;
    } else if (c == '[') {
      ByteSet set;
      size_t next = parse_class(p, i, set, why);
      if (next == 0) return false;
      pat.classes.push_back(set);
      pat.toks.push_back(Token{Tok::Class, 0, static_cast<uint32_t>(pat.classes.size() - 1)});
      seen_special = true;
      i = next;
    } else if (c == '\\') {
      if (i + 1 >= n) {
        why = "pattern ends with an unescaped backslash";
        return false;
      }
      pat.toks.push_back(Token{Tok::Lit, static_cast<uint8_t>(p[i + 1]), 0});
      seen_special = true;
      i += 2;
    } else {
      pat.toks.push_back(Token{Tok::Lit, static_cast<uint8_t>(c), 0});
      ++i;
    }
  }
  return true;
}

// git drops trailing spaces unless the last one is escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view s) {
  size_t end = s.size();
  size_t last_space = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') {
      if (last_space == std::string_view::npos) last_space = i;
    } else if (s[i] == '\\') {
      ++i;
      if (i >= s.size()) return s;
      last_space = std::string_view::npos;
    } else {
      last_space = std::string_view::npos;
    }
  }
  if (last_space != std::string_view::npos) end = last_space;
  return s.substr(0, end);
}

// ---------------------------------------------------------------------------------------------
// Hashing for the literal tables. The seed is drawn per build so that a hostile pattern file
// cannot be crafted to make every key share a bucket.

uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

uint64_t hash_bytes(uint64_t seed, std::string_view s) {
  uint64_t h = seed ^ (s.size() * 0x9e3779b97f4a7c15ULL);
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x9fb21c651e98df25ULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x9fb21c651e98df25ULL;
  }
  return mix64(h);
}

uint64_t path_step(uint64_t prefix_hash, uint64_t component_hash) {
  return mix64(prefix_hash ^ (component_hash + 0x632be59bd9b4e019ULL));
}

// The winning pattern for a candidate: the highest index, tracked apart for patterns that apply
// to anything and those that apply to directories only.
struct Slot {
  int32_t any = -1;
  int32_t dir = -1;
  void add(int32_t index, bool dir_only) {
    int32_t& s = dir_only ? dir : any;
    s = std::max(s, index);
  }
  int32_t best(bool is_dir) const { return is_dir ? std::max(any, dir) : any; }
  bool empty() const { return any < 0 && dir < 0; }
};

class LitTable {
 public:
  struct Entry {
    uint64_t hash = 0;
    std::string key;
    Slot exact;  // the key itself
    Slot below;  // anything strictly below the key (path table only)
  };

  bool empty() const { return entries_.empty(); }

  Entry& insert(std::string_view key, uint64_t hash) {
    if (Entry* e = const_cast<Entry*>(find(key, hash))) return *e;
    if ((entries_.size() + 1) * 2 > buckets_.size()) grow();
    entries_.push_back(Entry{hash, std::string(key), {}, {}});
    place(static_cast<uint32_t>(entries_.size() - 1));
    return entries_.back();
  }

  const Entry* find(std::string_view key, uint64_t hash) const {
    if (buckets_.empty()) return nullptr;
    size_t mask = buckets_.size() - 1;
    for (size_t b = hash & mask;; b = (b + 1) & mask) {
      uint32_t slot = buckets_[b];
      if (slot == 0) return nullptr;
      const Entry& e = entries_[slot - 1];
      if (e.hash == hash && e.key == key) return &e;
    }
  }

  size_t memory() const { return buckets_.size() * 4 + entries_.size() * (sizeof(Entry) + 16); }

 private:
  void grow() {
    size_t size = buckets_.empty() ? 16 : buckets_.size() * 2;
    buckets_.assign(size, 0);
    for (uint32_t i = 0; i < entries_.size(); ++i) place(i);
  }
  void place(uint32_t i) {
    size_t mask = buckets_.size() - 1;
    size_t b = entries_[i].hash & mask;
    while (buckets_[b] != 0) b = (b + 1) & mask;
    buckets_[b] = i + 1;
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> buckets_;
};

// A cheap pre-test for a literal table: the first bytes and lengths of its keys. It answers
// "maybe" for every key and "no" for most other texts, before any hashing.
class KeyFilter {
 public:
  void add(std::string_view key) {
    if (key.empty()) {
      empty_ = true;
      return;
    }
    set_add(first_, static_cast<uint8_t>(key[0]));
    lengths_ |= uint64_t{1} << std::min<size_t>(key.size(), 63);
  }
  bool may_contain(std::string_view s) const {
    if (s.empty()) return empty_;
    return set_has(first_, static_cast<uint8_t>(s[0])) && ((lengths_ >> std::min<size_t>(s.size(), 63)) & 1);
  }

 private:
  ByteSet first_{};
  uint64_t lengths_ = 0;
  bool empty_ = false;
};

struct Affix {
  std::string text;
  int32_t index;
  bool dir_only;
  uint16_t key = 0;  // the byte it is filed under (256: no byte)
};

// Affixes filed by one key byte (0-255, or 256 for none), each key's run highest index first.
// One sorted vector and a bitmap of the keys in use: building costs what the patterns hold, and
// a key with no affix is answered from the bitmap.
class AffixIndex {
 public:
  static constexpr uint16_t kNoByte = 256;

  bool empty() const { return affixes_.empty(); }
  void add(uint16_t key, Affix a) {
    a.key = key;
    used_[key >> 6] |= uint64_t{1} << (key & 63);
    affixes_.push_back(std::move(a));
  }
  // Orders the runs; call once, after the last add.
  void finish() {
    std::sort(affixes_.begin(), affixes_.end(),
              [](const Affix& a, const Affix& b) { return a.key != b.key ? a.key < b.key : a.index > b.index; });
  }
  // The run of `key`, highest index first.
  std::pair<const Affix*, const Affix*> run(uint16_t key) const {
    if (!((used_[key >> 6] >> (key & 63)) & 1)) return {nullptr, nullptr};
    auto first =
        std::lower_bound(affixes_.begin(), affixes_.end(), key, [](const Affix& a, uint16_t k) { return a.key < k; });
    auto last = std::upper_bound(first, affixes_.end(), key, [](uint16_t k, const Affix& a) { return k < a.key; });
    return {affixes_.data() + (first - affixes_.begin()), affixes_.data() + (last - affixes_.begin())};
  }

 private:
  std::vector<Affix> affixes_;
  std::array<uint64_t, 5> used_{};
};

// ---------------------------------------------------------------------------------------------
// Bit-parallel automaton for the patterns that no table covers. Position i means "tokens before
// i are matched"; a step shifts the positions whose consuming token takes the byte, keeps those
// whose looping token takes it, then follows the empty moves of the stars. Linear in the text.

// The coarsest split of the 256 byte values into classes that no set of a pattern tells apart.
// Each set refines the split through the smaller of itself and its complement (both split
// alike), so a literal byte or "any but /" costs one step, not a pass over every byte.
struct ByteClasses {
  std::array<uint8_t, 256> of{};  // the class of each byte
  uint32_t count = 1;
  std::array<uint16_t, 256> size{256};
  std::array<uint16_t, 256> hits{};  // scratch of refine(), zero between calls

  void refine(const ByteSet& set) {
    size_t members = 0;
    for (uint64_t w : set) members += static_cast<size_t>(__builtin_popcountll(w));
    ByteSet part = set;
    if (members > 128)
      for (uint64_t& w : part) w = ~w;
    // Count the part's bytes per class; a class wholly inside the part is not split.
    std::array<uint8_t, 256> touched;
    size_t ntouched = 0;
    for_each_byte(part, [&](uint8_t b) {
      if (hits[of[b]]++ == 0) touched[ntouched++] = of[b];
    });
    std::array<uint8_t, 256> moved_to;
    for (size_t t = 0; t < ntouched; ++t) {
      uint8_t c = touched[t];
      if (hits[c] == size[c]) {
        moved_to[c] = c;
        continue;
      }
      moved_to[c] = static_cast<uint8_t>(count);
      size[count++] = hits[c];
      size[c] = static_cast<uint16_t>(size[c] - hits[c]);
    }
    for_each_byte(part, [&](uint8_t b) { of[b] = moved_to[of[b]]; });
    for (size_t t = 0; t < ntouched; ++t) hits[touched[t]] = 0;
  }

  // One byte of each class, by class.
  std::vector<uint8_t> representatives() const {
    std::vector<uint8_t> reps(count);
    for (int b = 255; b >= 0; --b) reps[of[b]] = static_cast<uint8_t>(b);
    return reps;
  }

  template <typename F>
  static void for_each_byte(const ByteSet& set, F&& f) {
    for (size_t w = 0; w < set.size(); ++w)
      for (uint64_t x = set[w]; x != 0; x &= x - 1)
        f(static_cast<uint8_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(x))));
  }
};

// Empty moves of an automaton position: to the next position, and three positions on.
constexpr uint8_t kEpsNext = 1;
constexpr uint8_t kEpsSkip3 = 2;

class Automaton {
 public:
  int32_t index = -1;
  bool dir_only = false;
  std::string prefix;              // literal head every match starts with
  std::string suffix;              // literal tail every match ends with
  std::string required;            // a literal run longer than both, found somewhere in every match
  std::string required_component;  // a whole component every match has (path patterns)
  uint32_t min_len = 0;
  uint32_t min_slashes = 0;
  bool bounded_slashes = true;  // no "**": a match has exactly min_slashes slashes

  static Automaton compile(const ParsedPattern& pat, int32_t index) {
    Automaton a;
    a.index = index;
    a.dir_only = pat.glob.dir_only;
    // Positions: one per token, two for "**/" (its loop, then the "/").
    std::vector<ByteSet> consume_sets, loop_sets;
    std::vector<uint8_t> eps;  // per position: kEpsNext and kEpsSkip3
    ByteSet none{}, all, noslash;
    all.fill(~uint64_t{0});
    noslash = all;
    noslash['/' >> 6] &= ~(uint64_t{1} << ('/' & 63));
    for (const Token& t : pat.toks) {
      switch (t.kind) {
        case Tok::Lit: {
          ByteSet s{};
          set_add(s, t.byte);
          consume_sets.push_back(s);
          loop_sets.push_back(none);
          eps.push_back(0);
          ++a.min_len;
          if (t.byte == '/') ++a.min_slashes;
          break;
        }
        case Tok::Any:
          consume_sets.push_back(noslash);
          loop_sets.push_back(none);
          eps.push_back(0);
          ++a.min_len;
          break;
        case Tok::Class:
          consume_sets.push_back(pat.classes[t.cls]);
          loop_sets.push_back(none);
          eps.push_back(0);
          ++a.min_len;
          break;
        case Tok::Star:
          consume_sets.push_back(none);
          loop_sets.push_back(noslash);
          eps.push_back(kEpsNext);
          break;
        case Tok::StarStar:
          consume_sets.push_back(none);
          loop_sets.push_back(all);
          eps.push_back(kEpsNext);
          a.bounded_slashes = false;
          break;
        case Tok::StarStarSlash: {
          // Three positions: an entry that either skips the whole "**/" or goes on into the
          // loop, the loop over any bytes, and the "/" that ends it. The skip must leave from
          // the entry only: from inside the loop it would drop the required "/".
          consume_sets.push_back(none);
          loop_sets.push_back(none);
          eps.push_back(kEpsNext | kEpsSkip3);
          consume_sets.push_back(none);
          loop_sets.push_back(all);
          eps.push_back(kEpsNext);
          ByteSet s{};
          set_add(s, '/');
          consume_sets.push_back(s);
          loop_sets.push_back(none);
          eps.push_back(0);
          a.bounded_slashes = false;
          break;
        }
      }
    }
    for (const Token& t : pat.toks) {
      if (!is_lit(t)) break;
      a.prefix.push_back(static_cast<char>(t.byte));
    }
    for (auto it = pat.toks.rbegin(); it != pat.toks.rend() && is_lit(*it); ++it)
      a.suffix.insert(a.suffix.begin(), static_cast<char>(it->byte));

    a.npos_ = static_cast<uint32_t>(consume_sets.size());
    a.words_ = (a.npos_ + 1 + 63) / 64;
    a.eps1_.assign(a.words_, 0);
    a.eps3_.assign(a.words_, 0);
    for (uint32_t i = 0; i < a.npos_; ++i) {
      if (eps[i] & kEpsNext) a.eps1_[i / 64] |= uint64_t{1} << (i % 64);
      if (eps[i] & kEpsSkip3) a.eps3_[i / 64] |= uint64_t{1} << (i % 64);
    }
    // The closure needs as many rounds as the longest chain of empty moves.
    std::vector<uint32_t> chain(a.npos_ + 4, 0);
    for (uint32_t i = a.npos_; i-- > 0;) {
      if (eps[i] & kEpsNext) chain[i] = std::max(chain[i], 1 + chain[i + 1]);
      if (eps[i] & kEpsSkip3) chain[i] = std::max(chain[i], 1 + chain[i + 3]);
      a.eps_rounds_ = std::max(a.eps_rounds_, chain[i]);
    }
    a.eps1w_ = a.eps1_[0];
    a.eps3w_ = a.eps3_[0];
    // The longest inner literal run (head and tail are tested on their own): every match
    // contains it somewhere.
    std::string run;
    for (size_t k = 0; k <= pat.toks.size(); ++k) {
      if (k < pat.toks.size() && is_lit(pat.toks[k])) {
        run.push_back(static_cast<char>(pat.toks[k].byte));
        continue;
      }
      bool head = k == run.size();
      bool tail = k == pat.toks.size();
      if (!head && !tail && run.size() > a.required.size()) a.required = run;
      run.clear();
    }
    // The longest literal segment that is a whole component: bounded by "/" (or the pattern's
    // ends) on both sides, where a "**/" that itself starts a component counts as a left bound.
    {
      std::string cur;
      size_t seg_tokens = 0;
      bool literal = true, left_ok = true;
      auto finish = [&](bool right_ok) {
        if (left_ok && right_ok && literal && !cur.empty() && cur.size() > a.required_component.size())
          a.required_component = cur;
        cur.clear();
        seg_tokens = 0;
        literal = true;
      };
      for (const Token& t : pat.toks) {
        if (t.kind == Tok::Lit && t.byte == '/') {
          finish(true);
          left_ok = true;
        } else if (t.kind == Tok::StarStarSlash) {
          bool at_boundary = seg_tokens == 0 && left_ok;
          finish(false);
          left_ok = at_boundary;
        } else {
          ++seg_tokens;
          if (t.kind == Tok::Lit)
            cur.push_back(static_cast<char>(t.byte));
          else
            literal = false;
        }
      }
      finish(true);
      if (pat.basename) a.required_component.clear();
    }
    // Group the bytes that every position treats alike, then give each group its column of
    // consuming and looping positions.
    ByteClasses classes;
    for (const auto* sets : {&consume_sets, &loop_sets})
      for (const ByteSet& set : *sets) classes.refine(set);
    a.byte_class_ = classes.of;
    const std::vector<uint8_t> reps = classes.representatives();
    a.consume_.assign(reps.size() * a.words_, 0);
    a.loop_.assign(reps.size() * a.words_, 0);
    for (uint32_t i = 0; i < a.npos_; ++i) {
      const uint64_t bit = uint64_t{1} << (i % 64);
      for (auto [set, table] : {std::pair{&consume_sets[i], &a.consume_}, std::pair{&loop_sets[i], &a.loop_}}) {
        if (*set == none) continue;
        for (size_t c = 0; c < reps.size(); ++c)
          if (set_has(*set, reps[c])) (*table)[c * a.words_ + i / 64] |= bit;
      }
    }
    return a;
  }

  size_t memory() const {
    return sizeof(*this) + (consume_.size() + loop_.size() + eps1_.size() + eps3_.size()) * 8 + prefix.size() +
           suffix.size();
  }

  static size_t estimate_memory(const ParsedPattern& pat) {
    size_t positions = pat.toks.size() + 1;
    for (const Token& t : pat.toks)
      if (t.kind == Tok::StarStarSlash) positions += 2;
    size_t words = (positions + 63) / 64;
    size_t classes = std::min<size_t>(256, positions + pat.classes.size() + 2);
    return sizeof(Automaton) + words * 8 * (2 * classes + 2);
  }

  // Cheap tests every full match of `text` passes.
  bool prefilter(std::string_view text) const {
    return text.size() >= min_len && starts_with(text, prefix) && ends_with(text, suffix) && contains(text, required);
  }
  // The tests every prefix-of-`text` match passes.
  bool prefix_prefilter(std::string_view text) const { return starts_with(text, prefix) && contains(text, required); }

  bool full_match(std::string_view text) const {
    if (words_ == 1) {
      uint64_t s = closure1(1);
      for (unsigned char b : text) {
        uint8_t c = byte_class_[b];
        s = closure1(((s & consume_[c]) << 1) | (s & loop_[c]));
        if (s == 0) return false;
      }
      return (s >> npos_) & 1;
    }
    bool result = false;
    run_wide(text, nullptr, 0, [&](size_t) { result = true; });
    return result;
  }

  // Runs over `text` once and calls `on_accept(j)` for every j whose end ends[j] is a full
  // match of text[0, ends[j]). `ends` is ascending.
  template <typename F>
  void match_prefixes(std::string_view text, const uint32_t* ends, size_t count, F&& on_accept) const {
    if (words_ != 1) {
      run_wide(text, ends, count, on_accept);
      return;
    }
    uint64_t s = closure1(1);
    size_t pos = 0;
    for (size_t j = 0; j < count; ++j) {
      for (; pos < ends[j]; ++pos) {
        uint8_t c = byte_class_[static_cast<unsigned char>(text[pos])];
        s = closure1(((s & consume_[c]) << 1) | (s & loop_[c]));
        if (s == 0) return;
      }
      if ((s >> npos_) & 1) on_accept(j);
    }
  }

 private:
  uint64_t closure1(uint64_t s) const {
    for (uint32_t r = 0; r < eps_rounds_; ++r) s |= ((s & eps1w_) << 1) | ((s & eps3w_) << 3);
    return s;
  }

  void closure_wide(std::vector<uint64_t>& s, std::vector<uint64_t>& tmp) const {
    if (eps_rounds_ == 0) return;
    for (;;) {
      bool changed = false;
      for (size_t w = 0; w < words_; ++w) {
        uint64_t a1 = s[w] & eps1_[w], a3 = s[w] & eps3_[w];
        uint64_t p1 = w ? (s[w - 1] & eps1_[w - 1]) >> 63 : 0;
        uint64_t p3 = w ? (s[w - 1] & eps3_[w - 1]) >> 61 : 0;
        tmp[w] = s[w] | (a1 << 1) | p1 | (a3 << 3) | p3;
        if (tmp[w] != s[w]) changed = true;
      }
      s.swap(tmp);
      if (!changed) return;
    }
  }

  // The same run for patterns longer than 63 positions; `ends` null means only the whole text.
  template <typename F>
  void run_wide(std::string_view text, const uint32_t* ends, size_t count, F&& on_accept) const {
    std::vector<uint64_t> s(words_, 0), next(words_, 0), tmp(words_, 0);
    s[0] = 1;
    closure_wide(s, tmp);
    auto accepting = [&] { return (s[npos_ / 64] >> (npos_ % 64)) & 1; };
    auto step = [&](unsigned char b) {
      const uint64_t* cons = &consume_[byte_class_[b] * words_];
      const uint64_t* loop = &loop_[byte_class_[b] * words_];
      bool any = false;
      for (size_t w = 0; w < words_; ++w) {
        uint64_t carry = w ? (s[w - 1] & cons[w - 1]) >> 63 : 0;
        next[w] = ((s[w] & cons[w]) << 1) | carry | (s[w] & loop[w]);
      }
      s.swap(next);
      closure_wide(s, tmp);
      for (uint64_t w : s) any |= w != 0;
      return any;
    };
    if (ends == nullptr) {
      for (unsigned char b : text)
        if (!step(b)) return;
      if (accepting()) on_accept(0);
      return;
    }
    size_t pos = 0;
    for (size_t j = 0; j < count; ++j) {
      for (; pos < ends[j]; ++pos)
        if (!step(static_cast<unsigned char>(text[pos]))) return;
      if (accepting()) on_accept(j);
    }
  }

  uint32_t npos_ = 0;
  uint32_t words_ = 1;
  uint32_t eps_rounds_ = 0;
  uint64_t eps1w_ = 0, eps3w_ = 0;  // first words of eps1_ and eps3_, for the one-word run
  std::array<uint8_t, 256> byte_class_{};
  std::vector<uint64_t> consume_;  // [class][word]
  std::vector<uint64_t> loop_;     // [class][word]
  std::vector<uint64_t> eps1_, eps3_;
};

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Compiled form

struct Compiled {
  std::string root;  // without trailing "/" (except the root "/" itself)
  std::vector<Glob> globs;
  uint64_t seed = 0;

  LitTable names;       // literal basenames
  LitTable exts;        // "*.ext": extension after the last "."
  LitTable paths;       // anchored literal paths; `below` for "dir/**"
  LitTable path_heads;  // the first components of the keys of `paths`
  KeyFilter name_filter, ext_filter;
  // "abc*" by first byte; "*abc" (not a plain extension) by last byte, "*" under no byte.
  AffixIndex name_prefixes;
  AffixIndex name_suffixes;
  std::vector<Automaton> name_autos;  // other basename patterns, highest index first
  std::vector<Automaton> path_autos;  // other anchored patterns, highest index first
};

namespace {

// The entry of an anchored literal path, hashed component by component as queries hash their
// prefixes, and its first component registered as a possible head.
LitTable::Entry& path_entry(Compiled& c, const std::string& key) {
  uint64_t h = c.seed;
  for (size_t start = 0;;) {
    size_t slash = key.find('/', start);
    h = path_step(h, hash_bytes(c.seed, std::string_view(key).substr(start, slash - start)));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string_view head = std::string_view(key).substr(0, key.find('/'));
  c.path_heads.insert(head, hash_bytes(c.seed, head));
  return c.paths.insert(key, h);
}

// The hash seed of a new matcher's tables: a random key drawn once per process, then stepped per
// matcher, so that no table's layout can be predicted from the patterns and building a matcher
// needs no call into the system's random source.
uint64_t next_table_seed() {
  static const uint64_t base = []() -> uint64_t {
    try {
      return (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    } catch (...) {
      // No random source: the program's load address still differs from run to run.
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&next_table_seed)) * 0x9e3779b97f4a7c15ULL;
    }
  }();
  static std::atomic<uint64_t> counter{0};
  uint64_t x = base + counter.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ULL;
  // splitmix64's finaliser: neighbouring counters give unrelated seeds.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

Builder::Builder(std::string root) : root_(std::move(root)) {}

Status<Error> Builder::add_line(std::string_view line, std::string_view source, size_t lineno) {
  if (line.empty() || line[0] == '#') return ok_unit();
  std::string_view text = trim_trailing_spaces(line);
  if (text.empty()) return ok_unit();
  auto pat = std::make_shared<ParsedPattern>();
  pat->glob.text = std::string(text);
  pat->glob.source = std::string(source);
  pat->glob.line = lineno;
  std::string_view body = text;
  if (body[0] == '!') {
    pat->glob.negated = true;
    body.remove_prefix(1);
  }
  if (!body.empty() && body.back() == '/') {
    pat->glob.dir_only = true;
    body.remove_suffix(1);
  }
  pat->basename = body.find('/') == std::string_view::npos;
  if (!pat->basename && body[0] == '/') body.remove_prefix(1);
  // An empty body ("!", "/") can match no path.
  if (body.empty()) return ok_unit();
  if (body.size() > kMaxPatternBytes)
    return Err(Error{fmt::format("line {}: pattern longer than {} bytes", lineno, kMaxPatternBytes)});
  const char* why = nullptr;
  if (!tokenize(*pat, body, why)) return Err(Error{fmt::format("line {}: {} in `{}`", lineno, why, text)});
  patterns_.push_back(std::move(pat));
  return ok_unit();
}

Status<Error> Builder::add_text(std::string_view text, std::string_view source) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string> problems;
  size_t bad = 0;
  size_t lineno = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto r = add_line(line, source, lineno);
    if (!r.ok()) {
      ++bad;
      if (problems.size() < 8) problems.push_back(std::move(r.error().message));
    }
  }
  if (bad == 0) return ok_unit();
  std::string msg;
  for (const auto& p : problems) {
    if (!msg.empty()) msg += "; ";
    msg += p;
  }
  if (bad > problems.size()) msg += fmt::format("; and {} more invalid lines", bad - problems.size());
  return Err(Error{std::move(msg)});
}

Status<Error> Builder::add_file(const std::filesystem::path& file) {
  auto text = os::read_file(file.string(), kMaxFileBytes);
  if (!text.ok()) return Err(Error{text.error().message});
  return add_text(*text, file.string());
}

Result<Matcher, Error> Builder::build() const {
  auto c = std::make_shared<Compiled>();
  c->root = root_;
  while (c->root.size() > 1 && c->root.back() == '/') c->root.pop_back();
  c->seed = next_table_seed();
  size_t memory = 0;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    ParsedPattern pat = *patterns_[i];
    int32_t index = static_cast<int32_t>(i);
    bool dir_only = pat.glob.dir_only;
    c->globs.push_back(pat.glob);

    // "**/rest" where rest cannot cross a "/" matches exactly what "rest" matches by name.
    if (!pat.basename && pat.toks.size() > 1 && pat.toks[0].kind == Tok::StarStarSlash &&
        std::none_of(pat.toks.begin() + 1, pat.toks.end(),
                     [](const Token& t) { return is_star_star(t) || (is_lit(t) && t.byte == '/'); })) {
      pat.toks.erase(pat.toks.begin());
      pat.basename = true;
    }
    const auto& toks = pat.toks;
    auto lits = [&](size_t from, size_t to) {
      std::string s;
      for (size_t k = from; k < to; ++k) s.push_back(static_cast<char>(toks[k].byte));
      return s;
    };
    bool all_lit = std::all_of(toks.begin(), toks.end(), is_lit);
    if (pat.basename) {
      bool tail_lit = std::all_of(toks.begin() + 1, toks.end(), is_lit);
      bool head_lit = std::all_of(toks.begin(), toks.end() - 1, is_lit);
      if (all_lit) {
        std::string key = lits(0, toks.size());
        c->names.insert(key, hash_bytes(c->seed, key)).exact.add(index, dir_only);
        c->name_filter.add(key);
        continue;
      }
      if (toks[0].kind == Tok::Star && tail_lit) {
        std::string suffix = lits(1, toks.size());
        if (suffix.size() > 1 && suffix[0] == '.' && suffix.find('.', 1) == std::string::npos) {
          std::string ext = suffix.substr(1);
          c->exts.insert(ext, hash_bytes(c->seed, ext)).exact.add(index, dir_only);
          c->ext_filter.add(ext);
        } else {
          uint16_t key = suffix.empty() ? AffixIndex::kNoByte : static_cast<unsigned char>(suffix.back());
          c->name_suffixes.add(key, Affix{suffix, index, dir_only});
        }
        continue;
      }
      if (toks.back().kind == Tok::Star && head_lit) {
        std::string prefix = lits(0, toks.size() - 1);
        c->name_prefixes.add(static_cast<unsigned char>(prefix[0]), Affix{prefix, index, dir_only});
        continue;
      }
    } else {
      if (all_lit) {
        path_entry(*c, lits(0, toks.size())).exact.add(index, dir_only);
        continue;
      }
      if (toks.size() >= 3 && toks.back().kind == Tok::StarStar && toks[toks.size() - 2].kind == Tok::Lit &&
          toks[toks.size() - 2].byte == '/' && std::all_of(toks.begin(), toks.end() - 1, is_lit)) {
        path_entry(*c, lits(0, toks.size() - 2)).below.add(index, dir_only);
        continue;
      }
    }
    memory += Automaton::estimate_memory(pat);
    if (memory > kMaxCompiledBytes)
      return Err(Error{fmt::format("compiled ignore rules need more than {} bytes", kMaxCompiledBytes)});
    (pat.basename ? c->name_autos : c->path_autos).push_back(Automaton::compile(pat, index));
  }
  auto by_index_desc = [](const auto& a, const auto& b) { return a.index > b.index; };
  std::sort(c->name_autos.begin(), c->name_autos.end(), by_index_desc);
  std::sort(c->path_autos.begin(), c->path_autos.end(), by_index_desc);
  c->name_prefixes.finish();
  c->name_suffixes.finish();
  return Matcher(std::move(c));
}

// ---------------------------------------------------------------------------------------------
// Queries

Matcher::Matcher() : Matcher(std::make_shared<Compiled>()) {}
Matcher::Matcher(std::shared_ptr<const Compiled> compiled) : c_(std::move(compiled)) {}

const std::string& Matcher::root() const { return c_->root; }
size_t Matcher::num_patterns() const { return c_->globs.size(); }

Match Matcher::matched(std::string_view path, bool is_dir) const { return decide(path, is_dir, false); }

Match Matcher::matched_path_or_any_parents(std::string_view path, bool is_dir) const {
  return decide(path, is_dir, true);
}

namespace {

// Per-query component bounds and best pattern per candidate, inline for all usual depths.
class Bounds {
 public:
  // Records the components of `path`; false when it has an empty one (a doubled, leading or
  // trailing "/").
  bool split(std::string_view path) {
    if (path.empty()) return true;
    uint32_t start = 0;
    const uint32_t n = static_cast<uint32_t>(path.size());
    for (uint32_t i = 0; i <= n; ++i) {
      if (i == n || path[i] == '/') {
        if (i == start) return false;
        push(start, i);
        start = i + 1;
      }
    }
    return true;
  }
  void clear() { n_ = 0; }
  size_t size() const { return n_; }
  const uint32_t* begins() const { return heap_.empty() ? begin_ : heap_begin_.data(); }
  const uint32_t* ends() const { return heap_.empty() ? end_ : heap_end_.data(); }
  int32_t* best() { return heap_.empty() ? best_ : heap_.data(); }

 private:
  static constexpr size_t kInline = 48;
  void push(uint32_t b, uint32_t e) {
    if (n_ == kInline && heap_.empty()) {
      heap_begin_.assign(begin_, begin_ + kInline);
      heap_end_.assign(end_, end_ + kInline);
      heap_.assign(kInline, -1);
    }
    if (!heap_.empty()) {
      heap_begin_.push_back(b);
      heap_end_.push_back(e);
      heap_.push_back(-1);
    } else {
      begin_[n_] = b;
      end_[n_] = e;
      best_[n_] = -1;
    }
    ++n_;
  }
  size_t n_ = 0;
  uint32_t begin_[kInline];
  uint32_t end_[kInline];
  int32_t best_[kInline];
  std::vector<uint32_t> heap_begin_, heap_end_;
  std::vector<int32_t> heap_;
};

// Strips "./" prefixes, doubled and trailing "/"; returns a view of `path` when it is already
// clean, else of `scratch`.
std::string_view clean_relative(std::string_view path, std::string& scratch) {
  while (path.size() >= 2 && path[0] == '.' && path[1] == '/') {
    path.remove_prefix(2);
    while (!path.empty() && path[0] == '/') path.remove_prefix(1);
  }
  bool clean = path.find("//") == std::string_view::npos && (path.empty() || path.back() != '/');
  if (clean) return path;
  scratch.clear();
  for (char ch : path) {
    if (ch == '/' && (scratch.empty() || scratch.back() == '/')) continue;
    scratch.push_back(ch);
  }
  while (!scratch.empty() && scratch.back() == '/') scratch.pop_back();
  return scratch;
}

}  // namespace

Match Matcher::decide(std::string_view path, bool is_dir, bool with_parents) const {
  const Compiled& c = *c_;
  if (c.globs.empty()) return {};
  std::string scratch;
  if (!path.empty() && path[0] == '/') {
    std::string_view root = c.root;
    if (root.empty() || root[0] != '/') return {};
    if (root == "/") {
      path.remove_prefix(1);
    } else {
      if (path.size() <= root.size() || path[root.size()] != '/' || !starts_with(path, root)) return {};
      path.remove_prefix(root.size() + 1);
    }
    while (!path.empty() && path[0] == '/') path.remove_prefix(1);
  }
  while (path.size() >= 2 && path[0] == '.' && path[1] == '/') {
    path.remove_prefix(2);
    while (!path.empty() && path[0] == '/') path.remove_prefix(1);
  }

  // Component bounds in one pass; a path with empty components is cleaned and split again.
  Bounds bounds;
  if (!bounds.split(path)) {
    path = clean_relative(path, scratch);
    bounds.clear();
    bounds.split(path);
  }
  const size_t k = bounds.size();
  if (k == 0) return {};
  const uint32_t* end = bounds.ends();
  const uint32_t* begin = bounds.begins();
  int32_t* best = bounds.best();
  const size_t lo = with_parents ? 0 : k - 1;
  auto cand_dir = [&](size_t j) { return j + 1 < k || is_dir; };

  // Anchored literals and "dir/**": only when the first component can start such a key.
  bool use_paths = false;
  if (!c.paths.empty()) {
    std::string_view head = path.substr(0, end[0]);
    use_paths = c.path_heads.find(head, hash_bytes(c.seed, head)) != nullptr;
  }
  uint64_t prefix_hash = c.seed;
  Slot below;  // "dir/**" patterns whose directory is a proper prefix of the candidate
  for (size_t j = 0; j < k; ++j) {
    std::string_view name = path.substr(begin[j], end[j] - begin[j]);
    bool dir = cand_dir(j);
    int32_t& b = best[j];
    bool name_may_match = c.name_filter.may_contain(name);
    uint64_t h = (use_paths || name_may_match) ? hash_bytes(c.seed, name) : 0;
    if (use_paths) {
      prefix_hash = path_step(prefix_hash, h);
      if (j >= lo) b = std::max(b, below.best(dir));
      if (const auto* e = c.paths.find(path.substr(0, end[j]), prefix_hash)) {
        if (j >= lo) b = std::max(b, e->exact.best(dir));
        below.add(e->below.any, false);
        below.add(e->below.dir, true);
      }
    }
    if (j < lo) continue;
    if (name_may_match)
      if (const auto* e = c.names.find(name, h)) b = std::max(b, e->exact.best(dir));
    if (!c.exts.empty()) {
      size_t dot = name.rfind('.');
      if (dot != std::string_view::npos) {
        std::string_view ext = name.substr(dot + 1);
        if (c.ext_filter.may_contain(ext))
          if (const auto* e = c.exts.find(ext, hash_bytes(c.seed, ext))) b = std::max(b, e->exact.best(dir));
      }
    }
    if (!c.name_prefixes.empty()) {
      auto [a, stop] = c.name_prefixes.run(static_cast<unsigned char>(name[0]));
      for (; a != stop && a->index > b; ++a)
        if ((dir || !a->dir_only) && starts_with(name, a->text)) b = a->index;
    }
    if (!c.name_suffixes.empty()) {
      for (uint16_t key : {uint16_t{static_cast<unsigned char>(name.back())}, AffixIndex::kNoByte}) {
        auto [a, stop] = c.name_suffixes.run(key);
        for (; a != stop && a->index > b; ++a)
          if ((dir || !a->dir_only) && ends_with(name, a->text)) b = a->index;
      }
    }
    for (const Automaton& a : c.name_autos) {
      if (a.index <= b) break;
      if ((dir || !a.dir_only) && a.prefilter(name) && a.full_match(name)) b = a.index;
    }
  }

  if (!c.path_autos.empty()) {
    const size_t slashes = k - 1;
    for (const Automaton& a : c.path_autos) {
      if (a.min_slashes > slashes) continue;
      if (!a.required_component.empty()) {
        const std::string& rc = a.required_component;
        bool present = false;
        for (size_t j = 0; j < k && !present; ++j)
          present = end[j] - begin[j] == rc.size() && path[begin[j]] == rc[0] &&
                    same_bytes(path.data() + begin[j], rc.data(), rc.size());
        if (!present) continue;
      }
      if (!a.prefix_prefilter(path)) continue;
      if (a.bounded_slashes) {
        size_t j = a.min_slashes;
        if (j < lo || a.index <= best[j] || (a.dir_only && !cand_dir(j))) continue;
        std::string_view cand = path.substr(0, end[j]);
        if (a.prefilter(cand) && a.full_match(cand)) best[j] = a.index;
        continue;
      }
      // Run only as far as the last candidate that could match: it must end with the literal
      // tail and improve on what is already known.
      size_t first = std::max<size_t>(lo, a.min_slashes);
      size_t last = first;
      bool any = false;
      for (size_t j = first; j < k; ++j) {
        if (a.index <= best[j] || (a.dir_only && !cand_dir(j))) continue;
        if (!ends_with(path.substr(0, end[j]), a.suffix)) continue;
        any = true;
        last = j;
      }
      if (!any) continue;
      a.match_prefixes(path, &end[first], last + 1 - first, [&](size_t off) {
        size_t j = first + off;
        if (a.index > best[j] && (!a.dir_only || cand_dir(j))) best[j] = a.index;
      });
    }
  }

  for (size_t j = k; j-- > lo;) {
    if (best[j] >= 0) {
      const Glob& g = c.globs[static_cast<size_t>(best[j])];
      return Match{g.negated ? Verdict::Whitelist : Verdict::Ignore, &g};
    }
  }
  return {};
}

}  // namespace vellix::gitignore
