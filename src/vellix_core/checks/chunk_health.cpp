/*
 * Measures how well a document tree is cut into chunks and turns the result into a scored report.
 * Nodes are taken in preorder: their texts are measured in parallel, block by block, and a single
 * thread then files the measurements under role, extension, language and source file. Once the
 * last block is filed, the collected samples become quantiles and ratios, the ratios are held
 * against limits, and the totals give the score. That order matters, because the quantile, span
 * and distinct-count helpers reorder the lists they are given. Record tables and a plain text
 * renderer at the end put the report into words.
 */
#include "vellix_core/checks/chunk_health.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/reports.hpp"

namespace vellix::chunk_health {

namespace r = records::read;
using doc_tree::DocTreeCorpusKind;
using doc_tree::IndexNode;

// ---- Rules ------------------------------------------------------------------------------------

std::string file_extension(std::string_view path) {
  // The last component, as a path library sees it: trailing separators and "." components do
  // not count, and ".." has no extension.
  std::string_view name;
  // Takes components off the end until one counts. For "src/a.rs/./" it passes over the empty
  // piece and the ".", then stops at "a.rs".
  while (!path.empty()) {
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    if (last.empty() || last == ".") continue;
    name = last;
    break;
  }
  // A path made only of separators and "." components leaves the name empty.
  if (name.empty() || name == "..") return {};
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".gitignore" has none, while "a.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  // An extension that is not valid UTF-8 counts as none, so its chunks are filed under "(none)".
  if (!text::is_valid_utf8(ext)) return {};
  return text::ascii_lower(ext);
}

// Expects the lower-case form that `file_extension` gives; "RS" would not be found. An extension
// outside the table becomes its own language name, so "toml" gives "toml", and only an empty one
// gives "unknown".
std::string language_for_extension(std::string_view ext) {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"rs", "rust"},        {"py", "python"},      {"pyw", "python"},    {"go", "go"},
      {"ts", "typescript"},  {"tsx", "typescript"}, {"js", "javascript"}, {"jsx", "javascript"},
      {"mjs", "javascript"}, {"cjs", "javascript"}, {"c", "c"},           {"h", "c"},
      {"cc", "cpp"},         {"hh", "cpp"},         {"cpp", "cpp"},       {"cxx", "cpp"},
      {"hpp", "cpp"},        {"hxx", "cpp"},        {"clj", "clojure"},   {"cljs", "clojure"},
      {"cljc", "clojure"},   {"bb", "clojure"},     {"java", "java"},     {"md", "markdown"},
      {"pdf", "pdf"},        {"doc", "word"},       {"docx", "word"},     {"txt", "text"},
      {"text", "text"},      {"rst", "text"},       {"adoc", "text"},     {"log", "text"},
      {"ipynb", "notebook"},
  };
  if (ext.empty()) return "unknown";
  if (auto it = table.find(ext); it != table.end()) return std::string(it->second);
  return std::string(ext);
}

// Gives the form in which texts are compared: words joined by single spaces, ASCII letters
// lowered, cut after `kNormalisedWords` words. "  Foo\tBAR É" becomes "foo bar É", since letters
// outside ASCII keep their case. The previous content of `out` is dropped, so a buffer can be used
// again.
void normalise_text(std::string_view text, std::string& out) {
  out.clear();
  std::size_t words = 0;
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  // A word's ASCII bytes are lowered and appended as one run; a byte of 0x80 or more is decoded,
  // and a White_Space one ends the word like an ASCII space.
  const auto ascii_space = [](unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; };
  while (i < size) {
    // Past the spaces before the next word.
    for (;;) {
      while (i < size && ascii_space(static_cast<unsigned char>(data[i]))) ++i;
      // Any other ASCII byte starts a word at once; only a byte of 0x80 or more needs decoding to
      // tell a space from a letter. Malformed bytes count as part of a word.
      if (i == size || static_cast<unsigned char>(data[i]) < 0x80) break;
      const text::Decoded d = text::decode_utf8(text, i);
      if (!(d.valid && text::is_whitespace(d.cp))) break;
      i += d.len;
    }
    if (i == size) break;
    // Tested after the spaces are skipped and before a separator is written, so the output never
    // ends in a space.
    if (words == kNormalisedWords) break;  // the rest of the text is never looked at
    if (words > 0) out.push_back(' ');
    ++words;
    // The word, up to the next space.
    for (;;) {
      const std::size_t run = i;
      while (i < size) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80 || ascii_space(c)) break;
        ++i;
      }
      if (i > run) {
        const std::size_t at = out.size();
        out.append(data + run, i - run);
        // Lowers only the run just appended; starting at `at` keeps the work linear in the length
        // of the text.
        for (std::size_t k = at; k < out.size(); ++k) out[k] = text::ascii_lower(out[k]);
      }
      if (i == size || static_cast<unsigned char>(data[i]) < 0x80) break;
      const text::Decoded d = text::decode_utf8(text, i);
      // Leaves `i` on the space, which the outer loop then skips.
      if (d.valid && text::is_whitespace(d.cp)) break;
      // Copies the bytes as they stand, malformed ones included, so two texts with different
      // broken bytes stay different.
      out.append(text.substr(i, d.len));
      i += d.len;
    }
  }
}

namespace {

// Index min(n - 1, round(q * (n - 1))) of n > 0 sorted values.
std::size_t quantile_index(std::size_t n, double q) {
  const std::size_t last = n - 1;
  // Rounds to the nearest index, halves upwards, and never interpolates. With n = 4 and q = 0.5
  // the position is 1.5, which becomes index 2.
  return std::min(last, static_cast<std::size_t>(std::llround(q * static_cast<double>(last))));
}

}  // namespace

// Reorders the caller's values, since selection works in place and in linear time on average. For
// {40, 10, 30, 20} and q = 0.5 it gives 30, the value at sorted index 2. An empty list gives 0.
uint64_t quantile(std::vector<uint64_t>& values, double q) {
  if (values.empty()) return 0;
  auto nth = values.begin() + static_cast<std::ptrdiff_t>(quantile_index(values.size(), q));
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

// Used for display only; the limits are compared with the unrounded values. 0.12345 gives "0.123".
std::string three_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

// ---- Computation ------------------------------------------------------------------------------

namespace {

constexpr std::string_view kChunkRemediation =
    "tighten parser spans, reduce residual coverage, or add a source-specific extractor";

struct Quantiles {
  uint64_t min = 0, median = 0, p95 = 0, max = 0;
};

// The four quantiles of the report in linear time: each selection narrows the range of the next.
Quantiles quantiles(std::vector<uint64_t>& v) {
  Quantiles out;
  if (v.empty()) return out;
  // Five values give the indices 2 and 4, so the 95th percentile of a short list is simply its
  // maximum.
  const std::size_t i50 = quantile_index(v.size(), 0.5), i95 = quantile_index(v.size(), 0.95);
  const auto begin = v.begin();
  out.max = *std::max_element(begin, v.end());
  // After this, nothing before `i95` is larger than `v[i95]`, so the median can be sought in the
  // front part alone.
  std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(i95), v.end());
  out.p95 = v[i95];
  // With one or two values both indices coincide and this range ends at its own target. The call
  // then does nothing, and `v[i50]` is already in place.
  std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(i50), begin + static_cast<std::ptrdiff_t>(i95));
  out.median = v[i50];
  // The smallest value lies at or before `i50`. The + 1 takes that position in, so the range is
  // not empty even when `i50` is 0.
  out.min = *std::min_element(begin, begin + static_cast<std::ptrdiff_t>(i50) + 1);
  return out;
}

// Both lists grow together, one entry per chunk. The quantiles reorder each on its own, after
// which equal positions no longer belong to the same chunk.
struct Sizes {
  std::vector<uint64_t> chars;
  std::vector<uint64_t> lines;
  void add(uint64_t c, uint64_t l) {
    chars.push_back(c);
    lines.push_back(l);
  }
};

struct GroupAcc {
  Sizes sizes;
  uint64_t chunks = 0, empty = 0, oversized = 0, low_signal = 0;
};

// What one source file gathers while chunks are filed. `spans` holds inclusive line ranges of
// childless chunks only, so it can be shorter than `texts`.
struct FileAcc {
  uint64_t chunks = 0, residual = 0, max_chars = 0, max_lines = 0;
  std::vector<std::size_t> texts;  // normalised-text numbers of the file's chunks
  std::vector<std::pair<uint64_t, uint64_t>> spans;
};

// Sorts the list and leaves its tail unspecified, so it is good for one call. {3, 1, 3} gives 2.
uint64_t distinct_count(std::vector<std::size_t>& ids) {
  std::sort(ids.begin(), ids.end());
  return static_cast<uint64_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

using GroupMap = std::map<std::string, GroupAcc, std::less<>>;

GroupAcc& group(GroupMap& map, std::string_view key) {
  // Looked up by view first, which the transparent comparator allows, so a string is built only
  // for a new key. Entries of a `std::map` do not move, so callers may keep the returned address
  // while other groups are added.
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), GroupAcc{}).first;
  return it->second;
}

// (count - 1) summed over repeated texts, over all texts: (chunks - distinct) / chunks.
double duplicate_ratio(uint64_t chunks, uint64_t distinct) {
  // Ten chunks with seven distinct texts give 0.3. The subtraction cannot wrap, because there are
  // never more distinct texts than chunks.
  return chunks == 0 ? 0.0 : static_cast<double>(chunks - distinct) / static_cast<double>(chunks);
}

struct Overlap {
  uint64_t overlap = 0, covered = 0;
};

// Counts lines of inclusive ranges that earlier ranges already reached. For (1,10), (5,12) and
// (20,25) the overlap is 6 and the covered sum 10 + 8 + 6 = 24, a ratio of 0.25. The covered sum
// counts shared lines once per range. Each end must be no smaller than its start, or the unsigned
// arithmetic would wrap.
Overlap span_overlap(std::vector<std::pair<uint64_t, uint64_t>>& spans) {
  Overlap out;
  // A single range cannot overlap anything, so its file adds nothing to the covered sum either.
  if (spans.size() < 2) return out;
  std::sort(spans.begin(), spans.end());
  uint64_t reach = 0;
  for (const auto& [start, end] : spans) {
    if (reach >= start) out.overlap += std::min(end, reach) - start + 1;
    out.covered += end - start + 1;
    // Keeps the furthest end so far, not the last one: after (1,20) and (2,3), the range (5,10) is
    // still measured against 20.
    reach = std::max(reach, end);
  }
  return out;
}

// A zero whole gives 0.0, so an empty corpus yields no NaN to be compared with the limits.
double ratio(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// The first field that is present wins, even when it is empty. The pointer refers into the node
// and is null when all three are absent.
const std::string* chunk_text(const IndexNode& node) {
  if (node.text) return &*node.text;
  if (node.summary) return &*node.summary;
  if (node.prefix_summary) return &*node.prefix_summary;
  return nullptr;
}

// The metadata keys looked up per chunk, made once.
const std::string kChunkRoleKey = "chunk_role";
const std::string kEntityIdKey = "entity_id";
const std::string kCodeLanguagesKey = "doc_code_languages";

// The order of the tests decides: a role named in the metadata beats everything, and a residual
// title beats links. The view refers to a literal or to the node's own metadata, so it lives no
// longer than the node.
std::string_view chunk_role(const IndexNode& node) {
  if (auto it = node.metadata.find(kChunkRoleKey); it != node.metadata.end()) return it->second;
  if (node.title.find(" residual lines ") != std::string::npos) return "residual";
  if (!node.links.empty()) return "symbol";
  if (node.metadata.contains(kEntityIdKey)) return "symbol";
  if (node.kind == DocTreeCorpusKind::Markdown || node.kind == DocTreeCorpusKind::Documentation)
    return "markdown_section";
  return "structural";
}

// Counts a last line without a line feed as well: "a\nb" and "a\nb\n" both have two lines, and
// "\n" has one.
uint64_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t feeds = 0;
  for (const char *p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
    ++feeds;
  return feeds + (text.back() == '\n' ? 0 : 1);
}

// Works on the normalised text, so only its leading words are judged and case hardly matters. A
// text of at most `kLowSignalBytes` bytes passes unless it is empty; a longer one needs
// `kLowSignalDistinctChars` different characters, the space included.
bool low_signal(std::string_view normalised) {
  if (normalised.empty()) return true;
  if (normalised.size() <= kLowSignalBytes) return false;
  char32_t seen[kLowSignalDistinctChars];
  std::size_t distinct = 0;
  text::Utf8Iterator it(normalised);
  text::Decoded d;
  while (it.next(d)) {
    if (std::find(seen, seen + distinct, d.cp) != seen + distinct) continue;
    // Enough variety ends the walk early. It also keeps `distinct` below the size of `seen`, so
    // the write below stays in bounds.
    if (distinct + 1 == kLowSignalDistinctChars) return false;
    seen[distinct++] = d.cp;
  }
  return true;
}

// A chunk's normalised text with its hash, taken where the text is made so that the table of
// distinct texts only compares.
struct NormalisedText {
  std::string text;
  // Has to be set whenever `text` changes: equal texts with different hashes would count as
  // distinct.
  std::size_t hash = 0;
  friend bool operator==(const NormalisedText& a, const NormalisedText& b) {
    return a.hash == b.hash && a.text == b.text;
  }
};
struct NormalisedTextHash {
  std::size_t operator()(const NormalisedText& t) const noexcept { return t.hash; }
};

// What a chunk's node alone decides: whether it is a chunk at all, its text's measures, its role
// and the language its metadata names (empty when none).
struct ChunkText {
  // When this is false the other members may still hold values of an earlier chunk, because the
  // slots are used again. The two views borrow from the document, which must outlive them.
  bool counted = false;
  uint64_t chars = 0;
  uint64_t lines = 0;
  bool low_signal = false;
  NormalisedText normalised;
  std::string_view role;
  std::string_view named_language;
};

// Chunks measured per turn of the work pool, and per task within it: two turns' normalised texts
// (the one being filed and the next one being measured) are all that is held at once beyond the
// distinct ones.
constexpr std::size_t kChunkBlock = 8192;
// A full block makes 32 such pieces.
constexpr std::size_t kChunkPiece = 256;

// Runs on several threads at once. It reads only its node and writes only its own slot, so it
// needs no lock.
void measure_chunk(const IndexNode& node, ChunkText& out) {
  const std::string* text_ptr = chunk_text(node);
  // A node without text still counts when it has children, and then as an empty chunk. A leaf
  // without text is no chunk at all.
  out.counted = (text_ptr && !text_ptr->empty()) || !node.nodes.empty();
  if (!out.counted) return;
  const std::string_view text = text_ptr ? std::string_view(*text_ptr) : std::string_view{};
  out.chars = text::scalar_count(text);
  out.lines = line_count(text);
  normalise_text(text, out.normalised.text);
  out.low_signal = low_signal(out.normalised.text);
  out.normalised.hash = std::hash<std::string_view>{}(out.normalised.text);
  out.role = chunk_role(node);
  // Cleared because the slot is used again; otherwise a chunk without the key would inherit the
  // language of an earlier one.
  out.named_language = {};
  if (auto it = node.metadata.find(kCodeLanguagesKey); it != node.metadata.end()) out.named_language = it->second;
}

// The map's key order makes the list come out sorted by name, independent of the order of the
// chunks. The samples are reordered on the way, so this comes after all filing.
std::vector<ChunkGroupMetrics> group_metrics(GroupMap& map) {
  std::vector<ChunkGroupMetrics> out;
  out.reserve(map.size());
  for (auto& [name, acc] : map) {
    const Quantiles c = quantiles(acc.sizes.chars);
    const Quantiles l = quantiles(acc.sizes.lines);
    out.push_back({name, acc.chunks, acc.empty, acc.oversized, acc.low_signal, c.min, c.median, c.p95, c.max, l.min,
                   l.median, l.p95, l.max});
  }
  return out;
}

// Weighted count of a penalty term, capped far above anything a corpus in memory can reach so
// that the sum stays within 64 bits.
int64_t weighted(uint64_t count, int64_t weight) {
  // 2^40 times the largest weight, 6, is about 6.6e12, so three such terms are far from the 64-bit
  // limit.
  constexpr uint64_t kCap = uint64_t{1} << 40;
  return static_cast<int64_t>(std::min(count, kCap)) * weight;
}

int64_t rounded(double weight, double ratio) { return std::llround(weight * ratio); }

}  // namespace

uint8_t score_for(const ChunkHealthTotals& totals) {
  const int64_t penalty = weighted(totals.oversized_chunks, 6) + weighted(totals.empty_chunks, 4) +
                          weighted(totals.low_signal_chunks, 2) + rounded(20, totals.duplicate_text_ratio) +
                          rounded(20, totals.overlap_ratio) + rounded(15, totals.residual_chunk_ratio) +
                          rounded(10, totals.parser_fallback_rate);
  return static_cast<uint8_t>(std::clamp<int64_t>(100 - penalty, 0, 100));
}

// For callers that do not care when the working tables are freed: they go when this call returns.
ChunkHealthReport compute_chunk_health(const doc_tree::DocTreeDocument& document) {
  std::shared_ptr<void> spent;
  return compute_chunk_health(document, spent);
}

ChunkHealthReport compute_chunk_health(const doc_tree::DocTreeDocument& document, std::shared_ptr<void>& spent) {
  ChunkHealthReport report;
  ChunkHealthTotals& totals = report.totals;
  Sizes all;
  GroupMap roles, extensions, languages;
  std::map<std::string, FileAcc, std::less<>> files;
  // Every distinct normalised text once; chunks refer to it by number.
  std::unordered_map<NormalisedText, std::size_t, NormalisedTextHash> text_ids;
  // Chunks come file by file and mostly share a role, so the last lookups are kept.
  struct PathLookups {
    std::optional<std::string> path;  // none until the first chunk
    GroupAcc* extension = nullptr;
    std::string language;                // the extension's language
    GroupAcc* language_group = nullptr;  // made on first use: metadata may name another language
    FileAcc* file = nullptr;
  } last_path;
  // Unset at first, so the first chunk looks its group up even if its role is an empty string.
  std::optional<std::string> last_role;
  GroupAcc* role_group = nullptr;

  const std::vector<const IndexNode*> nodes = document.preorder_nodes();
  // There can be no more distinct texts than nodes, so the table never has to rehash while it
  // fills.
  text_ids.reserve(nodes.size());
  // The text measures of a block of chunks are made on the work pool, each chunk on its own; the
  // block is then taken in chunk order, so every count, list and finding is what one pass gives.
  // The next block is measured on a thread of its own while this one is taken.
  std::vector<ChunkText> blocks[2];
  // The last block may be short: 10000 nodes make blocks of 8192 and 1808, and the second splits
  // into 8 pieces, the last holding 16 chunks.
  const auto measure_block = [&](std::size_t block_start, std::vector<ChunkText>& block) {
    const std::size_t block_size = std::min(kChunkBlock, nodes.size() - block_start);
    block.resize(block_size);
    const std::size_t pieces = (block_size + kChunkPiece - 1) / kChunkPiece;
    os::parallel_for(pieces, 0, [&](std::size_t piece) {
      const std::size_t end = std::min(block_size, (piece + 1) * kChunkPiece);
      for (std::size_t i = piece * kChunkPiece; i < end; ++i) measure_chunk(*nodes[block_start + i], block[i]);
    });
  };
  // Measured before the loop, since there is nothing to file yet; an empty document skips the loop
  // as well.
  if (!nodes.empty()) measure_block(0, blocks[0]);
  for (std::size_t block_start = 0, turn = 0; block_start < nodes.size(); block_start += kChunkBlock, ++turn) {
    // The two buffers swap roles each turn: this one is read here while the other is being filled.
    std::vector<ChunkText>& block = blocks[turn % 2];
    const std::size_t block_size = block.size();
    const std::size_t next_start = block_start + kChunkBlock;
    // Waited for before this turn ends, whatever way it ends (an async future's destructor waits),
    // and its failure passed on by get().
    std::future<void> next;
    if (next_start < nodes.size())
      next =
          std::async(std::launch::async, [&, next_start, turn] { measure_block(next_start, blocks[(turn + 1) % 2]); });
    for (std::size_t in_block = 0; in_block < block_size; ++in_block) {
      const IndexNode* node = nodes[block_start + in_block];
      ChunkText& measured = block[in_block];
      // Left out before any counter is touched, so such nodes do not show up even as empty chunks.
      if (!measured.counted) continue;
      const bool has_children = !node->nodes.empty();

      const std::optional<uint64_t> line_start = node->line_num ? node->line_num : node->start_index;
      // A node with only `line_num` 7 gets the range 7 to 7. One with only `start_index` gets no
      // end and so adds no span.
      const std::optional<uint64_t> line_end = node->end_line    ? node->end_line
                                               : node->end_index ? node->end_index
                                                                 : node->line_num;
      const std::string_view path = node->source_path ? std::string_view(*node->source_path) : std::string_view{};
      // A node without a source path is filed as "(unknown)", with extension "(none)" and, unless
      // its metadata names another, language "unknown".
      if (!last_path.path || *last_path.path != path) {
        const std::string extension = file_extension(path);
        last_path.path = std::string(path);
        last_path.extension = &group(extensions, extension.empty() ? "(none)" : extension);
        last_path.language = language_for_extension(extension);
        // Has to be dropped with the old path, or chunks of the new file would be counted under
        // the previous file's language.
        last_path.language_group = nullptr;
        const std::string_view file_key = path.empty() ? std::string_view("(unknown)") : path;
        auto file_it = files.find(file_key);
        if (file_it == files.end()) file_it = files.emplace(std::string(file_key), FileAcc{}).first;
        last_path.file = &file_it->second;
      }
      GroupAcc* language = nullptr;
      if (!measured.named_language.empty()) {
        language = &group(languages, measured.named_language);
      } else {
        // Made only when a chunk needs it; otherwise a file whose chunks all name their language
        // would leave a group of zero chunks in the report.
        if (!last_path.language_group) last_path.language_group = &group(languages, last_path.language);
        language = last_path.language_group;
      }
      const std::string_view role = measured.role;
      if (!last_role || *last_role != role) {
        last_role = std::string(role);
        role_group = &group(roles, role);
      }
      const uint64_t chars = measured.chars;
      const uint64_t lines = measured.lines;
      const bool is_low_signal = measured.low_signal;
      // The size is read before the insertion, so new texts are numbered 0, 1, 2 and so on, and a
      // known text gives back its old number. Texts that differ only after the last normalised
      // word share a number and count as duplicates. The slot may be left moved from, which is
      // fine because `normalise_text` clears it first.
      const std::size_t text_id = text_ids.try_emplace(std::move(measured.normalised), text_ids.size()).first->second;

      all.add(chars, lines);
      // Matches part of the name, so a metadata role such as "residual_tail" counts too. Every
      // residual chunk is also a fallback chunk and weighs on both ratios.
      const bool residual = role.find("residual") != std::string_view::npos;
      const bool fallback = residual || role.find("fallback") != std::string_view::npos;
      // Text made only of spaces is not empty in this sense; it is caught as low in signal.
      const bool empty = chars == 0;
      const bool oversized = chars > kOversizedChars;
      totals.empty_chunks += empty;
      totals.oversized_chunks += oversized;
      totals.low_signal_chunks += is_low_signal;

      for (GroupAcc* g : {role_group, last_path.extension, language}) {
        g->sizes.add(chars, lines);
        ++g->chunks;
        g->empty += empty;
        g->oversized += oversized;
        g->low_signal += is_low_signal;
      }

      FileAcc& file = *last_path.file;
      ++file.chunks;
      file.residual += residual;
      file.max_chars = std::max(file.max_chars, chars);
      file.max_lines = std::max(file.max_lines, lines);
      file.texts.push_back(text_id);
      // Chunks with children are left out, since their range would be measured against those of
      // their own children. An end before the start is raised to it, which `span_overlap` relies
      // on.
      if (!has_children && line_start && line_end)
        file.spans.emplace_back(*line_start, std::max(*line_end, *line_start));

      // One finding per chunk, even when several conditions hold: empty comes first, then
      // oversized, then low signal. Only an oversized chunk is rated high.
      if (empty || oversized || is_low_signal) {
        ChunkHealthFinding f;
        f.severity = oversized ? "high" : "medium";
        f.file_path = std::string(path);
        f.line_start = line_start;
        f.line_end = line_end;
        f.chunk_role = std::string(role);
        f.metric = empty ? "empty_chunk" : oversized ? "oversized_chunk" : "low_signal_chunk";
        f.observed = std::to_string(chars);
        f.threshold = std::to_string(kOversizedChars);
        f.remediation = std::string(kChunkRemediation);
        report.findings.push_back(std::move(f));
      }
      totals.residual_chunks += residual;
      totals.parser_fallback_chunks += fallback;
    }
    // Must come before the next turn reads the other buffer. Leaving the wait to the destructor
    // would lose an exception thrown while measuring.
    if (next.valid()) next.get();
  }

  totals.chunks = all.chars.size();
  totals.duplicate_text_ratio = duplicate_ratio(totals.chunks, text_ids.size());
  Overlap overall;
  report.files.reserve(files.size());
  for (auto& [key, file] : files) {
    // Chunks without a path still get a row in the list but do not count as a file.
    if (key != "(unknown)") ++totals.files;
    const Overlap o = span_overlap(file.spans);
    overall.overlap += o.overlap;
    overall.covered += o.covered;
    // Repeats are sought within the file here, so a text that occurs once in each of two files
    // raises only the overall ratio.
    report.files.push_back({key, file.chunks, file.residual, duplicate_ratio(file.chunks, distinct_count(file.texts)),
                            ratio(o.overlap, o.covered), file.max_chars, file.max_lines});
  }
  // Weighted by lines, not averaged over files: 5 of 10 lines in one file and 0 of 90 in another
  // give 0.05, not 0.25.
  totals.overlap_ratio = ratio(overall.overlap, overall.covered);
  totals.residual_chunk_ratio = ratio(totals.residual_chunks, totals.chunks);
  totals.parser_fallback_rate = ratio(totals.parser_fallback_chunks, totals.chunks);
  const Quantiles c = quantiles(all.chars);
  const Quantiles l = quantiles(all.lines);
  totals.min_chars = c.min, totals.median_chars = c.median, totals.p95_chars = c.p95, totals.max_chars = c.max;
  totals.min_lines = l.min, totals.median_lines = l.median, totals.p95_lines = l.p95, totals.max_lines = l.max;
  report.roles = group_metrics(roles);
  report.extensions = group_metrics(extensions);
  report.languages = group_metrics(languages);

  struct RatioRule {
    std::string_view metric;
    double observed;
    double limit;
    std::string_view severity;
    std::string_view remediation;
  };
  // The parser fallback rate has no limit of its own; it acts through the score alone.
  const RatioRule rules[] = {
      {"duplicate_text_ratio", totals.duplicate_text_ratio, kDuplicateTextRatioLimit, "medium",
       "deduplicate repeated DocTree nodes or collapse duplicate extracted sections"},
      {"overlap_ratio", totals.overlap_ratio, kOverlapRatioLimit, "medium",
       "lower chunk overlap or prefer parser span boundaries"},
      {"residual_chunk_ratio", totals.residual_chunk_ratio, kResidualChunkRatioLimit, "high",
       "improve semantic extraction so residual chunks do not dominate"},
  };
  for (const RatioRule& rule : rules) {
    // A value equal to its limit passes. The unrounded values are compared, so a finding can show
    // the same three decimals on both sides.
    if (!(rule.observed > rule.limit)) continue;
    // Concerns the whole corpus, hence the empty path, the unset lines and the role "all".
    report.findings.push_back({std::string(rule.severity), "", std::nullopt, std::nullopt, "all",
                               std::string(rule.metric), three_decimals(rule.observed), three_decimals(rule.limit),
                               std::string(rule.remediation)});
  }

  // Reads counts and ratios alike, so every total has to be filled in by now.
  report.score = score_for(totals);
  const bool any_high = std::any_of(report.findings.begin(), report.findings.end(),
                                    [](const ChunkHealthFinding& f) { return f.severity == "high"; });
  // One high finding fails the report whatever the score: a single oversized chunk alone leaves 94
  // points and still does not pass.
  report.passed = report.score >= report.threshold && !any_high;
  // Some hundred thousand small texts and lists: whoever holds `spent` frees them.
  struct Tables {
    std::unordered_map<NormalisedText, std::size_t, NormalisedTextHash> text_ids;
    std::map<std::string, FileAcc, std::less<>> files;
  };
  // The shared pointer remembers how to destroy the tables, so the holder needs no knowledge of
  // their type. Both are moved from here, which is why this comes after their last use.
  spent = std::make_shared<Tables>(Tables{std::move(text_ids), std::move(files)});
  return report;
}

// ---- Writers ----------------------------------------------------------------------------------

// The eight size percentiles that end the totals and every group entry.
template <class R>
std::vector<r::Field> with_size_percentiles(std::vector<r::Field> fields) {
  // Appended after the caller's own fields, so both tables end in the same eight keys. `R` must
  // have members of exactly these names.
  for (r::Field f : {
           r::required<&R::min_chars, r::U64>("min_chars"),
           r::required<&R::median_chars, r::U64>("median_chars"),
           r::required<&R::p95_chars, r::U64>("p95_chars"),
           r::required<&R::max_chars, r::U64>("max_chars"),
           r::required<&R::min_lines, r::U64>("min_lines"),
           r::required<&R::median_lines, r::U64>("median_lines"),
           r::required<&R::p95_lines, r::U64>("p95_lines"),
           r::required<&R::max_lines, r::U64>("max_lines"),
       })
    fields.push_back(f);
  return fields;
}

const r::Table& record_table(const ChunkHealthTotals*) {
  using R = ChunkHealthTotals;
  static const r::Table t("ChunkHealthTotals",
                          with_size_percentiles<R>({
                              r::required<&R::chunks, r::U64>("chunks"),
                              r::required<&R::files, r::U64>("files"),
                              r::required<&R::empty_chunks, r::U64>("empty_chunks"),
                              r::required<&R::oversized_chunks, r::U64>("oversized_chunks"),
                              r::required<&R::low_signal_chunks, r::U64>("low_signal_chunks"),
                              r::required<&R::residual_chunks, r::U64>("residual_chunks"),
                              r::required<&R::parser_fallback_chunks, r::U64>("parser_fallback_chunks"),
                              r::required<&R::duplicate_text_ratio, r::F64>("duplicate_text_ratio"),
                              r::required<&R::overlap_ratio, r::F64>("overlap_ratio"),
                              r::required<&R::residual_chunk_ratio, r::F64>("residual_chunk_ratio"),
                              r::required<&R::parser_fallback_rate, r::F64>("parser_fallback_rate"),
                          }));
  return t;
}

const r::Table& record_table(const ChunkGroupMetrics*) {
  using R = ChunkGroupMetrics;
  static const r::Table t("ChunkGroupMetrics", with_size_percentiles<R>({
                                                   r::required<&R::name, r::Str>("name"),
                                                   r::required<&R::chunks, r::U64>("chunks"),
                                                   r::required<&R::empty_chunks, r::U64>("empty_chunks"),
                                                   r::required<&R::oversized_chunks, r::U64>("oversized_chunks"),
                                                   r::required<&R::low_signal_chunks, r::U64>("low_signal_chunks"),
                                               }));
  return t;
}

const r::Table& record_table(const FileChunkMetrics*) {
  using R = FileChunkMetrics;
  static const r::Table t("FileChunkMetrics", {
                                                  r::required<&R::path, r::Str>("path"),
                                                  r::required<&R::chunks, r::U64>("chunks"),
                                                  r::required<&R::residual_chunks, r::U64>("residual_chunks"),
                                                  r::required<&R::duplicate_text_ratio, r::F64>("duplicate_text_ratio"),
                                                  r::required<&R::overlap_ratio, r::F64>("overlap_ratio"),
                                                  r::required<&R::max_chars, r::U64>("max_chars"),
                                                  r::required<&R::max_lines, r::U64>("max_lines"),
                                              });
  return t;
}

const r::Table& record_table(const ChunkHealthFinding*) {
  using R = ChunkHealthFinding;
  static const r::Table t("ChunkHealthFinding", {
                                                    r::required<&R::severity, r::Str>("severity"),
                                                    r::required<&R::file_path, r::Str>("file_path"),
                                                    r::required<&R::line_start, r::Opt<r::U64>>("line_start"),
                                                    r::required<&R::line_end, r::Opt<r::U64>>("line_end"),
                                                    r::required<&R::chunk_role, r::Str>("chunk_role"),
                                                    r::required<&R::metric, r::Str>("metric"),
                                                    r::required<&R::observed, r::Str>("observed"),
                                                    r::required<&R::threshold, r::Str>("threshold"),
                                                    r::required<&R::remediation, r::Str>("remediation"),
                                                });
  return t;
}

const r::Table& record_table(const ChunkHealthReport*) {
  using R = ChunkHealthReport;
  using Groups = r::List<r::Rec<ChunkGroupMetrics>>;
  // Roles, extensions and languages share one element table, so a field added to
  // `ChunkGroupMetrics` appears in all three lists.
  static const r::Table t("ChunkHealthReport",
                          {
                              r::required<&R::schema_version, r::U32>("schema_version"),
                              r::required<&R::score, r::U8>("score"),
                              r::required<&R::threshold, r::U8>("threshold"),
                              r::required<&R::passed, r::Bool>("passed"),
                              r::required<&R::totals, r::Rec<ChunkHealthTotals>>("totals"),
                              r::required<&R::roles, Groups>("roles"),
                              r::required<&R::extensions, Groups>("extensions"),
                              r::required<&R::languages, Groups>("languages"),
                              r::required<&R::files, r::List<r::Rec<FileChunkMetrics>>>("files"),
                              r::required<&R::findings, r::List<r::Rec<ChunkHealthFinding>>>("findings"),
                          });
  return t;
}

std::string write_chunk_health_report_json(const ChunkHealthReport& report) { return reports::to_pretty_json(report); }

// A short summary for people: groups, per-file rows and line counts appear only in the JSON.
std::string render_chunk_health_text(const ChunkHealthReport& report) {
  const ChunkHealthTotals& t = report.totals;
  std::string out;
  out += "Chunk Health\n============\n";
  // `std::to_string` promotes the 8-bit score to int, so it prints as a number and not as a
  // character.
  out += "score: " + std::to_string(report.score) + " / 100 (threshold " + std::to_string(report.threshold) + ")\n";
  out += "chunks: " + std::to_string(t.chunks) + " across " + std::to_string(t.files) + " files\n";
  out += "chars: min=" + std::to_string(t.min_chars) + " median=" + std::to_string(t.median_chars) +
         " p95=" + std::to_string(t.p95_chars) + " max=" + std::to_string(t.max_chars) + "\n";
  out += "duplicate_text_ratio: " + three_decimals(t.duplicate_text_ratio) + "\n";
  out += "overlap_ratio: " + three_decimals(t.overlap_ratio) + "\n";
  out += "residual_chunk_ratio: " + three_decimals(t.residual_chunk_ratio) + "\n";
  out += "parser_fallback_rate: " + three_decimals(t.parser_fallback_rate) + "\n";
  if (report.findings.empty()) {
    out += "findings: none\n";
    return out;
  }
  out += "findings:\n";
  // Chunk findings come first, in document order, then those of the ratio rules. The latter have
  // no path, which leaves two spaces before "observed=".
  for (const ChunkHealthFinding& f : report.findings)
    out += "- [" + f.severity + "] " + f.metric + " " + f.file_path + " observed=" + f.observed +
           " threshold=" + f.threshold + " " + f.remediation + "\n";
  return out;
}

}  // namespace vellix::chunk_health
