// analyze::features — checklist markers, heading classes, feature ids, crate links, the tag typo
// lookup and the checklist parser (see features.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/text.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::analyze::features {

namespace {

// Lines split at LF with one trailing CR removed; a lone CR is no line break.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    // pos_ ends up one past the size after the last line, which tells the end apart from a final
    // empty line: "a\n" yields "a" and then "", and an empty text yields one empty line.
    if (pos_ > text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The value of a "key: value" / "key = value" marker line for the first of `keys` that applies,
// cleaned; `accept` decides whether a cleaned value ends the search.
template <class Accept>
std::optional<std::string> marker_value(std::string_view line, std::span<const std::string_view> keys,
                                        Accept&& accept) {
  // Traced on `<!-- vellix_checklist: "off" -->`: the opener and blanks go, the key matches, the
  // colon is skipped, the closer is cut, and the quotes come off to leave off. The opener is only
  // recognised at the very start, so callers pass trimmed lines.
  std::string_view rest = line;
  while (rest.starts_with("<!--")) rest.remove_prefix(4);
  rest = text::trim(rest);
  for (std::string_view key : keys) {
    if (!rest.starts_with(key)) continue;
    std::string_view after = text::trim_start(rest.substr(key.size()));
    // Requiring a separator right after the key, blanks aside, keeps a longer word from matching:
    // "feature_prefix_old: x" does not count as feature_prefix.
    if (after.empty() || (after.front() != ':' && after.front() != '=')) continue;
    std::string_view value = after.substr(1);
    // A comment closer goes before the quotes come off: `x = "off" -->` is the value off.
    value = text::trim_end(value);
    if (value.ends_with("-->")) value = text::trim_end(value.substr(0, value.size() - 3));
    value = text::trim(value);
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    while (value.starts_with('\'')) value.remove_prefix(1);
    while (value.ends_with('\'')) value.remove_suffix(1);
    while (value.ends_with("-->")) value.remove_suffix(3);
    // Trimmed once more because blanks may have stood inside the quotes.
    value = text::trim(value);
    // A value that is not accepted does not end the search; the remaining keys are still tried.
    if (accept(value)) return std::string(value);
  }
  return std::nullopt;
}

// Calls `test` on each line of the marker window until it returns a value.
template <class T, class Test>
std::optional<T> search_marker_window(std::string_view text, Test&& test) {
  // Two passes: if the first line is "---", up to 32 lines of the front matter are tested until
  // its closing "---"; after that the first 20 lines of the document are. A marker in the front
  // matter therefore wins, and one further down than both windows has no effect.
  LineCursor lines(text);
  std::string_view line;
  if (lines.next(line) && text::trim(line) == "---") {
    for (int i = 0; i < 32 && lines.next(line); ++i) {
      std::string_view t = text::trim(line);
      if (t == "---") break;
      if (auto v = test(t)) return v;
    }
  }
  // A new cursor starts again at the top, so the 20 lines include the front matter, if there is
  // one.
  LineCursor head(text);
  for (int i = 0; i < 20 && head.next(line); ++i)
    if (auto v = test(text::trim(line))) return v;
  return std::nullopt;
}

// An empty string is rejected explicitly, because all_of would accept it.
bool is_ascii_capitals(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// ---- Markers ------------------------------------------------------------------------------------

ChecklistMarker parse_checklist_marker_line(std::string_view line) {
  // Every value is accepted, so the first key found decides. An empty or unknown value gives None,
  // the same as a line without a marker.
  static constexpr std::array<std::string_view, 4> kKeys = {"vellix_checklist", "vellix-checklist",
                                                            "checklist_derivation", "checklist-derivation"};
  auto value = marker_value(line, kKeys, [](std::string_view) { return true; });
  if (!value) return ChecklistMarker::None;
  const std::string v = text::ascii_lower(*value);
  for (std::string_view w : {"feature", "features", "product", "products"})
    if (v == w) return ChecklistMarker::FeatureList;
  for (std::string_view w : {"off", "task", "tasks", "ignore", "ignored", "process"})
    if (v == w) return ChecklistMarker::NotFeatureList;
  return ChecklistMarker::None;
}

std::optional<std::string> parse_feature_prefix_line(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kKeys = {"feature_prefix", "vellix_feature_prefix", "tag_prefix",
                                                            "vellix-feature-prefix"};
  // An empty value is refused, so "feature_prefix:" with nothing after it neither ends the search
  // nor blanks out the phase.
  return marker_value(line, kKeys, [](std::string_view v) { return !v.empty(); });
}

ChecklistMarker find_checklist_marker(std::string_view text) {
  // Turning None into nullopt keeps the search going past lines with an unknown value. The caller
  // gets FeatureList, NotFeatureList or Unmarked, but never None.
  auto found = search_marker_window<ChecklistMarker>(text, [](std::string_view line) -> std::optional<ChecklistMarker> {
    ChecklistMarker m = parse_checklist_marker_line(line);
    if (m == ChecklistMarker::None) return std::nullopt;
    return m;
  });
  return found.value_or(ChecklistMarker::Unmarked);
}

std::optional<std::string> find_feature_prefix_marker(std::string_view text) {
  return search_marker_window<std::string>(text, parse_feature_prefix_line);
}

HeadingMarker heading_feature_marker(std::string_view text) {
  // Markers match anywhere in the heading and in any case, which is why callers pass the raw
  // heading with its HTML comments. The negative list is tested first, so a heading that carries
  // both kinds is not a feature.
  const std::string lower = text::ascii_lower(text);
  for (std::string_view m : {"not-a-feature", "not_a_feature", "section: process-step", "section: process_step",
                             "vellix: process", "vellix: task"})
    if (lower.find(m) != std::string::npos) return HeadingMarker::NotAFeature;
  for (std::string_view m : {"vellix: feature", "vellix_feature: true", "vellix-feature: true"})
    if (lower.find(m) != std::string::npos) return HeadingMarker::Feature;
  return HeadingMarker::None;
}

const regex::Regex& numbered_heading_pattern() {
  // Matches "3. Setup" and "12a. Tests" but not "3.1 Setup", since the dot must be followed by
  // whitespace. The pattern is compiled on first use and then shared.
  static const regex::Regex pattern = regex::Regex::must_compile(R"(^\d+[a-z]?\.\s)");
  return pattern;
}

// The first rule that decides wins: the heading's own marker, the configured process steps, a
// numbered heading, the document marker, then the mode. So "3. Login" in a document marked as a
// feature list is still no feature, unless the heading itself carries a feature marker.
ChecklistHeadingClass classify_checklist_heading(std::string_view raw_heading, ChecklistMarker document_marker,
                                                 ChecklistDerivation mode, const regex::Regex& numbered_heading,
                                                 const std::vector<std::string>& process_step_headings) {
  switch (heading_feature_marker(raw_heading)) {
    case HeadingMarker::Feature: return ChecklistHeadingClass::Feature;
    case HeadingMarker::NotAFeature: return ChecklistHeadingClass::NotAFeature;
    case HeadingMarker::None: break;
  }
  const std::string h = strip_html_comments(raw_heading);
  // A process step has to equal the whole heading, ignoring case and outer blanks; a heading that
  // merely contains the step's name is not affected.
  const std::string lower = text::ascii_lower(h);
  for (const std::string& step : process_step_headings)
    if (text::ascii_lower(text::trim(step)) == lower) return ChecklistHeadingClass::NotAFeature;
  if (numbered_heading.find(h)) return ChecklistHeadingClass::NotAFeature;
  switch (document_marker) {
    case ChecklistMarker::FeatureList: return ChecklistHeadingClass::Feature;
    case ChecklistMarker::NotFeatureList: return ChecklistHeadingClass::NotAFeature;
    case ChecklistMarker::Unmarked:
    case ChecklistMarker::None: break;
  }
  // Reached only when neither the heading nor the document has decided. Suggest and Legacy turn
  // such headings into candidates or features; the other modes fall through to NotAFeature.
  switch (mode) {
    case ChecklistDerivation::Suggest: return ChecklistHeadingClass::Suggested;
    case ChecklistDerivation::Legacy: return ChecklistHeadingClass::Feature;
    case ChecklistDerivation::Off:
    case ChecklistDerivation::Marked: break;
  }
  return ChecklistHeadingClass::NotAFeature;
}

// ---- Ids, tags and crate links ------------------------------------------------------------------

std::string feature_entity_id(std::string_view slug, std::string_view phase) {
  // For the slug "login": an empty phase gives feature::login, "phase-2" and "2" both give
  // feature::phase-2::login, "B" gives feature::phase-B::login, and "core" gives
  // feature::core::login.
  if (phase.empty()) return fmt::format("feature::{}", slug);
  if (phase.starts_with("phase-")) return fmt::format("feature::{}::{}", phase, slug);
  const std::string_view label = feature_catalog::kTrackTable.letter_track_label;
  // The size comparison comes first, so that reading the character after the label stays in range.
  const bool lettered = phase.size() > label.size() && phase.starts_with(label) && phase[label.size()] == '-';
  if (text::is_ascii_digit(phase.front()) || is_ascii_capitals(phase) || lettered)
    return fmt::format("feature::phase-{}::{}", phase, slug);
  return fmt::format("feature::{}::{}", phase, slug);
}

std::string feature_record_tag(const ChecklistFeature& record) {
  std::string id = feature_entity_id(record);
  // The record feature::phase-2::login has the tag phase-2::login.
  return id.substr(std::string_view("feature::").size());
}

// The set remembers which pairs are already in out, so both must be passed together on every call;
// a repeated pair adds nothing.
void add_feature_crate_relation(std::vector<graph::model::Relation>& out, FeatureCrateSet& linked,
                                std::string_view feature_id, std::string_view crate) {
  if (!linked.emplace(std::string(feature_id), std::string(crate)).second) return;
  out.push_back(
      {std::string(feature_id), fmt::format("crate::{}", crate), graph::model::RelationKind::FeatureImplementedBy});
}

// Records whose normalized names share a slug overwrite each other, so the last one in the list
// supplies the id.
void index_checklist_items_by_slug(const std::vector<ChecklistFeature>& records, NameMap& map) {
  for (const ChecklistFeature& r : records)
    map.insert_or_assign(feature_slug(graph::model::normalize_feature_display_name(r.display_name)),
                         feature_entity_id(r));
}

NameMap explicit_feature_slug_index(const std::vector<ChecklistFeature>& records) {
  NameMap map;
  index_checklist_items_by_slug(records, map);
  return map;
}

// ---- Tag typo lookup ----------------------------------------------------------------------------

namespace {

// The edit distance of a and b (each at most kMaxTypoTagBytes scalars) when it is at most k,
// else k + 1: only the diagonal band of width 2k + 1 is filled, and the work stops once a whole
// row lies above k.
size_t bounded_distance(std::u32string_view a, std::u32string_view b, size_t k) {
  // An example: "kitten" and "sitting" are 3 edits apart, so k = 3 gives 3, and k = 2 also gives
  // 3, meaning "more than 2".
  const size_t n = a.size(), m = b.size();
  // Each extra character costs at least one edit, so the difference in length alone can rule a
  // pair out.
  if ((n > m ? n - m : m - n) > k) return k + 1;
  if (k == 0) return a == b ? 0 : 1;
  k = std::min(k, std::max(n, m));  // no distance exceeds the longer length
  const size_t over = k + 1;
  // The rows are not initialised. Every cell the band reads must have been written before,
  // including the one just outside it on either side.
  std::array<uint16_t, kMaxTypoTagBytes + 2> rows[2];
  uint16_t* prev = rows[0].data();
  uint16_t* cur = rows[1].data();
  for (size_t j = 0; j <= std::min(m, k); ++j) prev[j] = static_cast<uint16_t>(j);
  // The next row's band reaches one column further right and reads this cell, so it must hold a
  // value above k.
  if (k + 1 <= m) prev[k + 1] = static_cast<uint16_t>(over);
  for (size_t i = 1; i <= n; ++i) {
    // For i = 5, k = 2 and m = 10 the band covers the columns 3 to 7; cells further off the
    // diagonal need more than k edits anyway.
    const size_t lo = i > k ? i - k : 1;
    const size_t hi = std::min(m, i + k);
    // Column 0 has the real cost of i deletions. For a band that starts further right, the left
    // neighbour counts as out of reach.
    cur[lo - 1] = static_cast<uint16_t>(lo == 1 ? std::min(i, over) : over);
    size_t row_min = cur[lo - 1];
    for (size_t j = lo; j <= hi; ++j) {
      size_t v = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u);
      v = std::min<size_t>(v, prev[j] + 1u);
      v = std::min<size_t>(v, cur[j - 1] + 1u);
      // Capping at k + 1 loses nothing, as all larger distances are treated alike, and it keeps
      // the value small enough for the cell.
      v = std::min(v, over);
      cur[j] = static_cast<uint16_t>(v);
      row_min = std::min(row_min, v);
    }
    if (hi < m) cur[hi + 1] = static_cast<uint16_t>(over);
    // The minimum of a row never falls from one row to the next, so once it exceeds k the final
    // cell must exceed it too.
    if (row_min > k) return over;
    std::swap(prev, cur);
  }
  return std::min<size_t>(prev[m], over);
}

// Whether a text of `bytes` bytes can have a scalar count within k of `scalars` (a scalar takes
// one to four bytes).
bool length_may_fit(size_t bytes, size_t scalars, size_t k) { return bytes + k >= scalars && bytes / 4 <= scalars + k; }

// Scalar offset of the text after the first "::".
size_t name_start(std::u32string_view s) {
  // Without a separator the offset is the size, so a substr from there gives an empty view and
  // does not throw.
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == U':' && s[i + 1] == U':') return i + 2;
  return s.size();
}

}  // namespace

// Compares both the whole tags and the parts after the first "::", and takes the smaller distance.
// "phase-1::login" is thus at distance 0 from a known "phase-2::login". A tag without "::" gets no
// suggestion, and known tags without it are passed over.
std::optional<std::string> closest_known_tag(std::string_view tag, const std::set<std::string>& known_tags,
                                             uint64_t max_distance) {
  const size_t sep = tag.find("::");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view name = tag.substr(sep + 2);
  // Distances are only computed for tags within this length, so a larger limit could not change a
  // result.
  const size_t k = static_cast<size_t>(std::min<uint64_t>(max_distance, kMaxTypoTagBytes));
  const bool tag_long = tag.size() > kMaxTypoTagBytes;

  std::u32string tag_scalars, known_scalars;
  if (!tag_long) scalar_values(tag, tag_scalars);
  const std::u32string_view tag_view = tag_scalars;
  const std::u32string_view tag_name = tag_view.substr(name_start(tag_view));

  const std::string* best = nullptr;
  size_t best_distance = std::numeric_limits<size_t>::max();
  for (const std::string& known : known_tags) {
    const size_t known_sep = known.find("::");
    if (known_sep == std::string::npos) continue;
    size_t d;
    // The distance rows have room for kMaxTypoTagBytes scalars, so longer tags are compared only
    // for equality, of the whole tag or of the name.
    if (tag_long || known.size() > kMaxTypoTagBytes) {
      const bool equal = known == tag || std::string_view(known).substr(known_sep + 2) == name;
      if (!equal) continue;
      d = 0;
    } else {
      const size_t known_name_bytes = known.size() - known_sep - 2;
      // A cheap test on byte lengths before decoding; the known tag is skipped only if neither the
      // whole tag nor the name could come within k.
      if (!length_may_fit(known.size(), tag_view.size(), k) && !length_may_fit(known_name_bytes, tag_name.size(), k))
        continue;
      // The buffer is reused for each known tag, so the views have to be taken after it is filled,
      // as filling can move its storage.
      scalar_values(known, known_scalars);
      const std::u32string_view known_view = known_scalars;
      d = std::min(bounded_distance(tag_view, known_view, k),
                   bounded_distance(tag_name, known_view.substr(name_start(known_view)), k));
      if (d > k) continue;
    }
    // Strictly smaller, so among equally close tags the first in set order is returned.
    if (d < best_distance) {
      best = &known;
      best_distance = d;
      if (d == 0) break;  // nothing later can be strictly closer
    }
  }
  return best ? std::optional<std::string>(*best) : std::nullopt;
}

// Compares whole tags only and returns nullopt for a distance above the limit. If either tag is
// too long for the distance rows, equal tags give 0 and different ones nullopt.
std::optional<size_t> bounded_tag_distance(std::string_view a, std::string_view b, uint64_t max_distance) {
  if (a.size() > kMaxTypoTagBytes || b.size() > kMaxTypoTagBytes)
    return a == b ? std::optional<size_t>(0) : std::nullopt;
  const size_t k = static_cast<size_t>(std::min<uint64_t>(max_distance, kMaxTypoTagBytes));
  std::u32string a_scalars, b_scalars;
  scalar_values(a, a_scalars);
  if (!length_may_fit(b.size(), a_scalars.size(), k)) return std::nullopt;
  scalar_values(b, b_scalars);
  const size_t d = bounded_distance(a_scalars, b_scalars, k);
  return d <= k ? std::optional<size_t>(d) : std::nullopt;
}

// Indentation is ignored and only the first three characters count, so a fence with a language
// name such as "```cpp" matches as well.
bool code_fence_marker(std::string_view line) {
  const std::string_view rest = text::trim_start(line);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

// ---- Checklist documents ------------------------------------------------------------------------

namespace {

// Finds which of a fixed set of names occur in a text in one pass over the text (Aho–Corasick
// over bytes), so a task line is not scanned once per crate. Within one round (until the next
// new_round) each dictionary chain is walked at most once, so a round costs its text's length plus
// the trie's size whatever the names look like.
class NameMatcher {
 public:
  // Builds the trie first and the links afterwards. Node 0 is the root, whose children sit in the
  // root_ table and not in kids; since no node has the root as its child, index 0 can also mean
  // "no child".
  explicit NameMatcher(const std::vector<std::string>& names) {
    nodes_.emplace_back();
    for (size_t id = 0; id < names.size(); ++id) {
      if (names[id].empty()) {
        empty_ids_.push_back(id);  // an empty name occurs in every text
        continue;
      }
      // Nodes are addressed by index because adding one can reallocate the vector and would
      // invalidate a reference.
      uint32_t at = 0;
      for (unsigned char c : names[id]) {
        uint32_t next = child(at, c);
        if (next == 0) {
          next = static_cast<uint32_t>(nodes_.size());
          nodes_.emplace_back();
          if (at == 0) {
            root_[c] = next;
          } else {
            nodes_[at].kids.emplace_back(c, next);
          }
        }
        at = next;
      }
      // Equal names end at the same node, which then holds all their ids.
      nodes_[at].ids.push_back(id);
    }
    // Breadth first: failure links, and the dictionary link to the nearest failure ancestor
    // that ends a name.
    std::vector<uint32_t> queue;
    for (uint32_t next : root_)
      if (next) queue.push_back(next);
    for (size_t qi = 0; qi < queue.size(); ++qi) {
      const uint32_t at = queue[qi];
      auto visit = [&](unsigned char c, uint32_t next) {
        // The failure link of a child extends its parent's link by the same byte. Breadth-first
        // order ensures that the shallower nodes consulted here already have their links; nodes of
        // depth one keep the default link to the root.
        const uint32_t fail = at == 0 ? 0 : step(nodes_[at].fail, c);
        nodes_[next].fail = fail;
        // With the names "bc" and "abcd", the node for "abc" fails to "bc", which ends a name, so
        // its dict link points there. That is how "bc" is found while the longer match is still in
        // progress.
        nodes_[next].dict = nodes_[fail].ids.empty() ? nodes_[fail].dict : fail;
        queue.push_back(next);
      };
      for (auto [c, next] : nodes_[at].kids) visit(c, next);
    }
  }

  // Advancing the counter makes all marks stale at once, so no node has to be visited to clear it.
  void new_round() { ++round_; }

  // Adds to `found` the id of every name that occurs in the text and was not found before in this
  // round.
  void mark(std::string_view text, std::vector<size_t>& found) {
    if (empty_round_ != round_) {
      empty_round_ = round_;
      found.insert(found.end(), empty_ids_.begin(), empty_ids_.end());
    }
    uint32_t at = 0;
    for (unsigned char c : text) {
      at = step(at, c);
      // Stopping at a node already marked in this round is enough: the rest of its chain was
      // reported when it was marked.
      for (uint32_t n = nodes_[at].ids.empty() ? nodes_[at].dict : at; n != 0 && nodes_[n].round != round_;
           n = nodes_[n].dict) {
        nodes_[n].round = round_;
        found.insert(found.end(), nodes_[n].ids.begin(), nodes_[n].ids.end());
      }
    }
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, uint32_t>> kids;
    std::vector<size_t> ids;
    uint32_t fail = 0;
    uint32_t dict = 0;  // 0: none
    uint64_t round = 0;
  };

  uint32_t child(uint32_t at, unsigned char c) const {
    if (at == 0) return root_[c];
    for (auto [k, next] : nodes_[at].kids)
      if (k == c) return next;
    return 0;
  }
  // Follows failure links to the longest suffix that can be extended by c; at the root a missing
  // child gives 0, which means staying at the root.
  uint32_t step(uint32_t at, unsigned char c) const {
    while (at != 0) {
      if (uint32_t next = child(at, c)) return next;
      at = nodes_[at].fail;
    }
    return root_[c];
  }

  std::array<uint32_t, 256> root_{};
  std::vector<Node> nodes_;
  std::vector<size_t> empty_ids_;
  // Starts at 1 while the marks start at 0, so nothing counts as found before the first round.
  uint64_t round_ = 1;
  uint64_t empty_round_ = 0;
};

// The heading whose tasks are being counted. While none is open, tasks are still counted, but the
// next close() discards them.
struct OpenSection {
  std::string name;
  uint64_t line = 0;
  ChecklistHeadingClass classification = ChecklistHeadingClass::NotAFeature;
};

// "extended-phase-3" gives "3" and "phase-B-api" gives "B"; feature_entity_id() puts the "phase-"
// back in front of such values. The numbered form is tried before the lettered one, and the track
// table only when both fail.
std::optional<std::string> default_phase_from_name(std::string_view name) {
  static const regex::Regex numbered = regex::Regex::must_compile(R"((?:extended-)?phase-(\d+))");
  static const regex::Regex lettered = regex::Regex::must_compile(R"((?:^|[^A-Za-z])phase-([A-Z])(?:[-$]|$))");
  if (auto c = numbered.captures(name)) return std::string(c->str(1));
  if (auto c = lettered.captures(name)) return std::string(c->str(1));
  return feature_catalog::track_table_phase(name);
}

// All conditions that a rule sets must hold, and one it leaves out does not restrict it, so a rule
// with only a prefix applies to every document. A blank prefix disables the rule.
bool rule_applies(const FeatureNamespaceRule& rule, std::string_view document_name, std::string_view document_path) {
  if (text::trim(rule.prefix).empty()) return false;
  if (rule.path_contains && document_path.find(*rule.path_contains) == std::string_view::npos) return false;
  if (rule.filename_prefix && !document_name.starts_with(*rule.filename_prefix)) return false;
  if (rule.filename && document_name != *rule.filename) return false;
  return true;
}

// "Login (FR12, FR13)" gives "FR12" and "FR13": the whole match is kept, not just the digits.
// Repeated numbers are not removed.
std::vector<std::string> fr_numbers_of(std::string_view section_name) {
  static const regex::Regex fr = regex::Regex::must_compile(R"(FR(\d+))");
  std::vector<std::string> out;
  for (const regex::Match& m : fr.find_all(section_name)) out.emplace_back(m.text);
  return out;
}

}  // namespace

// One pass over the lines with a single open section. A "## " heading sets the phase and FR
// numbers, the "### " headings below it inherit both, and task lines add to the counts and crate
// mentions of the open section until the next heading closes it.
std::vector<ChecklistFeature> derive_checklist_features(std::string_view text, std::string_view document_name,
                                                        std::string_view document_path,
                                                        const std::vector<std::string>& crate_names,
                                                        const std::vector<FeatureNamespaceRule>& namespace_rules,
                                                        ChecklistDerivation mode,
                                                        const std::vector<std::string>& process_step_headings) {
  std::vector<ChecklistFeature> out;
  if (mode == ChecklistDerivation::Off) return out;

  // The phase taken from the document name is the weakest source: the first namespace rule that
  // applies replaces it, and a prefix marker in the text overrides both.
  std::string default_phase = default_phase_from_name(document_name).value_or("");
  if (auto prefix = find_feature_prefix_marker(text)) {
    default_phase = std::move(*prefix);
  } else {
    for (const FeatureNamespaceRule& rule : namespace_rules) {
      if (!rule_applies(rule, document_name, document_path)) continue;
      default_phase = rule.prefix;
      break;
    }
  }
  const ChecklistMarker marker = find_checklist_marker(text);
  const regex::Regex& numbered = numbered_heading_pattern();
  NameMatcher matcher(crate_names);

  std::string current_phase = default_phase;
  std::vector<std::string> fr_list;
  bool process = false;
  std::optional<OpenSection> open;
  uint64_t done = 0, total = 0;
  std::vector<size_t> mentioned;  // crate indexes, each once per section

  // Must run before a heading changes any state, because it still reads the phase and FR numbers
  // of the section that is ending.
  auto close = [&] {
    if (open) {
      // Mentions arrive in the order in which the text names them; sorting the indexes puts them
      // in the order of crate_names.
      std::sort(mentioned.begin(), mentioned.end());
      std::vector<std::string> mentions;
      for (size_t i : mentioned) mentions.push_back(crate_names[i]);
      push_checklist_feature(crate_names, out, open->name, open->classification, open->line, done, total, current_phase,
                             fr_list, mentions, document_path);
    }
    open.reset();
    done = total = 0;
    mentioned.clear();
    // Needed even when no section was open, since tasks outside a section leave marks that would
    // hide the same crates in the next one.
    matcher.new_round();
  };

  LineCursor lines(text);
  std::string_view raw_line;
  uint64_t line_number = 0;
  while (lines.next(raw_line)) {
    ++line_number;
    const std::string_view line = text::trim(raw_line);
    if (line.size() < 3) continue;
    if (line.starts_with("## ")) {
      close();
      const std::string_view raw = text::trim(line.substr(3));
      std::string name = strip_html_comments(raw);
      fr_list = fr_numbers_of(name);
      // A heading without a phase of its own falls back to the document's default. If there is no
      // default either, the phase of the preceding headings stays in force.
      if (auto phase = phase_from_heading(name)) {
        current_phase = std::move(*phase);
      } else if (!default_phase.empty()) {
        current_phase = default_phase;
      }
      // Takes the raw heading, because a marker inside an HTML comment is no longer present in
      // name.
      process = marker == ChecklistMarker::NotFeatureList || heading_feature_marker(raw) == HeadingMarker::NotAFeature;
      // Opened whatever its class, so the class travels along to push_checklist_feature() when the
      // section closes.
      open = OpenSection{std::move(name), line_number,
                         classify_checklist_heading(raw, marker, mode, numbered, process_step_headings)};
      continue;
    }
    if (line.size() == 3) continue;
    if (line.starts_with("### ")) {
      close();
      const std::string_view raw = text::trim(line.substr(4));
      // Below a process section a subheading needs its own feature marker to count; elsewhere the
      // usual classification decides.
      if (!process || heading_feature_marker(raw) == HeadingMarker::Feature) {
        ChecklistHeadingClass c = classify_checklist_heading(raw, marker, mode, numbered, process_step_headings);
        // A subheading that is no feature leaves no section open, so its tasks are dropped and not
        // credited to the "## " heading above.
        if (c != ChecklistHeadingClass::NotAFeature) open = OpenSection{strip_html_comments(raw), line_number, c};
      }
      continue;
    }
    if (line.size() < 5) continue;
    // The line is already trimmed, so indented subtasks count like top-level ones.
    const bool checked = line.starts_with("- [x]") || line.starts_with("- [X]");
    if (!checked && !line.starts_with("- [ ]")) continue;
    ++total;
    if (checked) ++done;
    // Only task lines are searched for crate names, not headings, and a crate named in several
    // tasks is recorded once per section.
    matcher.mark(line, mentioned);
  }
  // No heading follows the last section, so it has to be closed here or it would be lost.
  close();
  return out;
}

}  // namespace vellix::analyze::features
