// analyze::features — settings loaders, the feature walk and the shared text helpers (see features.hpp).
#include "vellix_core/analyze/features.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/os/path.hpp"
#include "base/os/walk.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::analyze::features {

namespace {

// Reads the feature document for both loaders below. No config text and text that fails to parse
// both give nothing, and a parse failure is also passed to the warning sink, so the callers can
// fall back to defaults without checking the cause.
std::optional<VellixFeatureConfig> read_feature_document(const std::string& root, const warnings::WarningSink& warn) {
  auto text = manage::registry_io::read_workspace_config(root, warn);
  if (!text) return std::nullopt;
  auto doc = deserialize_vellix_feature_config_from_toml_str(*text);
  if (!doc) {
    manage::registry_io::warn_workspace_config_fallback(warn, doc.error());
    return std::nullopt;
  }
  return std::move(*doc);
}

}  // namespace

// ---- Settings loaders ---------------------------------------------------------------------------

toml::record::ReadResult<FeatureSettings> parse_feature_config(std::string_view text) {
  // Unlike the loaders that read from the workspace, this hands the parse error back to the caller
  // and warns about nothing.
  auto doc = deserialize_vellix_feature_config_from_toml_str(text);
  if (!doc) return Err(std::move(doc).error());
  return feature_config_from_table(doc->features);
}

FeatureSettings load_feature_config(const std::string& root, const warnings::WarningSink& warn) {
  auto doc = read_feature_document(root, warn);
  return doc ? feature_config_from_table(doc->features) : FeatureSettings{};
}

std::vector<FeatureNamespaceRule> load_feature_namespace_rules(const std::string& root,
                                                               const warnings::WarningSink& warn) {
  auto doc = read_feature_document(root, warn);
  return doc ? std::move(doc->feature_namespace) : std::vector<FeatureNamespaceRule>{};
}

// ---- Workspace paths and walks ------------------------------------------------------------------

std::string workspace_relative_text(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // A path that does not lie below the root keeps its full text.
  std::string_view rel = path;
  // The prefix counts only when it ends at a separator. With root "/ws", "/ws/a.md" gives "a.md"
  // and "/ws" gives an empty string, but "/ws2/a.md" stays whole. The root "/" is its own case
  // because its separator is already part of the prefix.
  if (!root.empty() && path.starts_with(root)) {
    std::string_view rest = path.substr(root.size());
    if (rest.empty()) {
      rel = rest;
    } else if (rest.front() == '/' || root == "/") {
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      rel = rest;
    }
  }
  // Invalid UTF-8 is replaced and backslashes become "/", so the result is a name for comparison
  // and display and may differ from the name on disk. The walk below therefore hands out the
  // original path beside it.
  std::string out = text::from_utf8_lossy(rel);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void walk_feature_tree(const std::string& root, const std::string& dir, const workspace_ignore::WorkspaceIgnore& ignore,
                       const std::function<void(const FeatureWalkEntry&)>& visit) {
  walk_feature_tree(root, dir, ignore, visit, [](const FeatureWalkEntry&) { return true; });
}

// The ignore rules come first, and an ignored entry reaches neither callback. Every other entry is
// visited, and `enter` is then asked about directories only. A directory it refuses has thus
// already been visited; just its contents are skipped.
void walk_feature_tree(const std::string& root, const std::string& dir, const workspace_ignore::WorkspaceIgnore& ignore,
                       const std::function<void(const FeatureWalkEntry&)>& visit,
                       const std::function<bool(const FeatureWalkEntry&)>& enter) {
  os::WalkOptions options;
  options.visit = [&](const os::WalkEntry& entry) {
    const bool is_dir = entry.kind == os::FileKind::Dir;
    const auto type = is_dir                                ? std::filesystem::file_type::directory
                      : entry.kind == os::FileKind::File    ? std::filesystem::file_type::regular
                      : entry.kind == os::FileKind::Symlink ? std::filesystem::file_type::symlink
                                                            : std::filesystem::file_type::unknown;
    if (ignore.is_ignored_entry(std::filesystem::path(entry.path), type)) return os::WalkAction::Skip;
    FeatureWalkEntry out{entry.path, workspace_relative_text(root, entry.path), entry.name, entry.kind};
    visit(out);
    return is_dir && !enter(out) ? os::WalkAction::Skip : os::WalkAction::Continue;
  };
  (void)os::walk(dir, options);
}

// ---- Text helpers -------------------------------------------------------------------------------

std::string checklist_document_name(std::string_view path) {
  // Components as a path library sees them: empty and "." ones do not count.
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  // A path without a real component, or one ending in "..", names no document.
  if (parts.empty() || parts.back() == "..") return "";
  std::string_view name = parts.back();
  size_t dot = name.rfind('.');
  // A dot at the very start does not begin an extension, so ".notes" stays whole, while "a.b.md"
  // loses only ".md".
  std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  // A file called "checklist" says nothing about its subject, so its directory gives the name:
  // "docs/auth/checklist.md" becomes "auth" and "docs/auth/login.md" becomes "login". A bare
  // "checklist.md" has no directory to borrow from and stays "checklist".
  if (stem != "checklist") return text::from_utf8_lossy(stem);
  if (parts.size() < 2 || parts[parts.size() - 2] == "..") return "checklist";
  return text::from_utf8_lossy(parts[parts.size() - 2]);
}

std::string strip_html_comments(std::string_view text) {
  static constexpr std::string_view kOpen = "<!--";
  static constexpr std::string_view kClose = "-->";
  // One pass that removes the same spans as repeatedly cutting the leftmost complete comment
  // out of the whole text: `out` never holds an opener, so the next leftmost one either starts
  // in its last three bytes and ends in the input, or lies wholly in the input.
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (true) {
    std::string_view rest = text.substr(i);
    size_t straddle = 0;  // bytes of the opener already in `out`
    // Looks for an opener that came into being when a comment between its halves was removed. In
    // "<!<!--a-->--b-->" the first cut leaves "<!" in the output and "--b-->" in the input. The
    // match at k = 2 joins them, the two bytes are taken back out, and the result is empty.
    for (size_t k = 3; k >= 1; --k) {
      if (out.size() >= k && std::string_view(out).substr(out.size() - k) == kOpen.substr(0, k) &&
          rest.starts_with(kOpen.substr(k))) {
        straddle = k;
        break;
      }
    }
    size_t opener = straddle ? i : text.find(kOpen, i);
    if (opener == std::string_view::npos) break;
    // The search for the end starts behind the whole opener, so the dashes of "<!-->" cannot serve
    // as both opener and closer.
    size_t body = straddle ? i + (kOpen.size() - straddle) : opener + kOpen.size();
    size_t close = text.find(kClose, body);
    // An opener without a closer ends the pass, and the text from there on is kept. Later openers
    // need no look, since a closer for them would also have closed this one.
    if (close == std::string_view::npos) break;
    if (straddle) {
      out.resize(out.size() - straddle);
    } else {
      out.append(text.substr(i, opener - i));
    }
    i = close + kClose.size();
  }
  out.append(text.substr(i));
  return std::string(text::trim(out));
}

std::vector<std::string> sorted_unique_names(std::vector<std::string> names) {
  return feature_catalog::sorted_unique_strings(std::move(names));
}

// Earlier contents of the buffer are overwritten, and the last resize cuts it to the scalars
// written: "é" takes two bytes but leaves one element.
void scalar_values(std::string_view s, std::u32string& out) {
  out.resize(s.size());  // never more scalars than bytes
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // the common case, without the general decoder
      out[n++] = b;
      ++i;
      continue;
    }
    const text::Decoded d = text::decode_utf8(s, i);
    out[n++] = d.cp;
    i += d.len;
  }
  out.resize(n);
}

// Levenshtein distance counted in Unicode scalars, not bytes, so replacing "é" by "e" costs 1. One
// row is enough: after step i, row[j] is the distance between the first i scalars of `a` and the
// first j of `b`. Against an empty string the result is the length of the other one.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::u32string x, y;
  scalar_values(a, x);
  scalar_values(b, y);
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      // The old value is saved before it is overwritten, because the next column needs it as its
      // diagonal. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
      size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string display_name_from_slug(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kUpper[] = {
      {"ui", "UI"}, {"api", "API"}, {"cli", "CLI"}, {"mcp", "MCP"}, {"wal", "WAL"}, {"json", "JSON"},
  };
  // Going through the slug first leaves only lower-case ASCII words and digits to split, whatever
  // the input looked like. "mcp_server api" becomes "mcp-server-api" and is joined as "MCP Server
  // API" before the final normalization.
  const std::string slug = feature_slug(text);
  std::string joined;
  size_t start = 0;
  while (start <= slug.size()) {
    size_t end = slug.find('-', start);
    if (end == std::string::npos) end = slug.size();
    std::string word = slug.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    bool replaced = false;
    for (const auto& [lower, upper] : kUpper) {
      if (word == lower) {
        word = upper;
        replaced = true;
        break;
      }
    }
    if (!replaced && word[0] >= 'a' && word[0] <= 'z') word[0] = text::ascii_upper(word[0]);
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return graph::model::normalize_feature_display_name(joined);
}

// Expects a finished slug and compares it whole, so "test" is generic and "testing" is not. The
// empty slug is in the list, which also rules out text without a single ASCII letter or digit.
bool is_generic_path_token(std::string_view slug) {
  static constexpr std::string_view kGeneric[] = {
      "",      "src",   "lib",   "mod",    "cli",    "env",    "main",   "test",    "util",     "apps",       "docs",
      "tests", "utils", "tools", "common", "crates", "design", "config", "backend", "frontend", "components",
  };
  return std::find(std::begin(kGeneric), std::end(kGeneric), slug) != std::end(kGeneric);
}

// ---- Names and checklist records ----------------------------------------------------------------

std::string feature_slug(std::string_view name) {
  // Runs of other bytes become one "-" between kept ones, and none appears at either end, because
  // a dash is written only when a kept byte follows earlier output. "Search (Phase 2) & Index"
  // gives "search-index".
  const std::string lower = text::to_lower(name);
  std::string out;
  out.reserve(lower.size());
  bool dash = false;  // a '-' is due before the next kept byte
  const std::string_view s = lower;
  size_t close = 0;  // the first ")" at or after the current "(", npos once there is none left
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '(') {
      // "(" up to the next ")" goes; without one, the "(" is an ordinary byte.
      if (close != std::string_view::npos && close <= i) close = s.find(')', i + 1);
      if (close != std::string_view::npos) {
        // Jumps to the closing parenthesis without asking for a dash, so the span leaves no trace
        // of its own: "a(x)b" gives "ab", and "a (x) b" gives "a-b" because of the spaces.
        i = close;
        continue;
      }
    }
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!kept) {
      dash = true;  // '-' and every other byte alike end up as one '-'
      continue;
    }
    if (dash && !out.empty()) out += '-';
    dash = false;
    out += c;
  }
  return out;
}

// The patterns are tried in order of precedence: a number after "(Phase" anywhere in the heading
// beats one at its start, and a letter comes last. "Phase 1: Search (Phase 3)" therefore gives
// "3". Matching is case-sensitive.
std::optional<std::string> phase_from_heading(std::string_view heading) {
  static const regex::Regex parenthesised = regex::Regex::must_compile(R"(\(Phase\s+(\d+))");
  static const regex::Regex leading = regex::Regex::must_compile(R"(^Phase\s+(\d+))");
  static const regex::Regex lettered = regex::Regex::must_compile(R"(^Phase\s+([A-Z]))");
  if (auto c = parenthesised.captures(heading)) return std::string(c->str(1));
  if (auto c = leading.captures(heading)) return std::string(c->str(1));
  if (auto c = lettered.captures(heading)) {
    return fmt::format("{}-{}", feature_catalog::kTrackTable.letter_track_label, text::ascii_lower(c->str(1)[0]));
  }
  return std::nullopt;
}

// Closes one checklist section and appends at most one record. Nothing is added for a section
// without a class, one classed as no feature, one without any items, or one whose name leaves an
// empty slug.
void finish_checklist_item(const std::vector<std::string>& crate_names, std::vector<ChecklistFeature>& out,
                           std::string_view section_name, std::optional<ChecklistHeadingClass> section_kind,
                           uint64_t line, uint64_t done, uint64_t total, std::string_view current_phase,
                           const std::vector<std::string>& fr_numbers, const std::vector<std::string>& mentioned_crates,
                           std::string_view document_path) {
  if (!section_kind || *section_kind == ChecklistHeadingClass::NotAFeature) return;
  if (done == 0 && total == 0) return;
  static const regex::Regex workspace_header = regex::Regex::must_compile(R"(^Workspace:\s*`?([a-z][\w-]*)`?)");
  auto is_crate = [&](std::string_view name) {
    return std::find(crate_names.begin(), crate_names.end(), name) != crate_names.end();
  };

  std::vector<std::string> named;
  const std::string_view trimmed = text::trim(section_name);
  std::string_view item_name = trimmed;
  bool crate_prefixed = false;  // "crate: name"
  // Only the first colon is looked at, and only a known crate before it counts. With a crate
  // "search-core", "search-core: Ranking" records the crate and names the feature "Ranking". If
  // nothing follows the colon, the whole heading stays the name.
  if (size_t colon = section_name.find(':'); colon != std::string_view::npos) {
    std::string_view prefix = text::trim(section_name.substr(0, colon));
    std::string_view after = text::trim(section_name.substr(colon + 1));
    if (is_crate(prefix)) {
      named.emplace_back(prefix);
      if (!after.empty()) item_name = after, crate_prefixed = true;
    }
  }
  if (!crate_prefixed) {
    if (is_crate(trimmed)) {
      named.emplace_back(trimmed);
    } else {
      if (auto c = workspace_header.captures(trimmed); c && is_crate(c->str(1))) named.emplace_back(c->str(1));
      for (const std::string& crate : crate_names) {
        if (trimmed.find(crate) == std::string_view::npos) continue;
        // The crate may already be listed from the prefix or the workspace header, so it is not
        // added twice.
        if (std::find(named.begin(), named.end(), crate) == named.end()) named.push_back(crate);
      }
    }
  }

  std::string slug = feature_slug(item_name);
  if (slug.empty()) return;
  ChecklistFeature record;
  record.slug = std::move(slug);
  record.display_name = graph::model::normalize_feature_display_name(item_name);
  // A phase in the section's own heading wins over the one carried in from the caller.
  record.phase = phase_from_heading(section_name).value_or(std::string(current_phase));
  record.fr_numbers = fr_numbers;
  std::vector<std::string> crates = mentioned_crates;
  crates.insert(crates.end(), named.begin(), named.end());
  // Crates named in the heading join those mentioned in the section, in one sorted list without
  // repeats.
  record.crates = sorted_unique_names(std::move(crates));
  record.source_path = std::string(document_path);
  record.line = line;
  record.done = done;
  record.total = total;
  record.classification = *section_kind;
  out.push_back(std::move(record));
}

// Maps the underscore form, as Rust code spells a crate, to the package name: "my-app" is stored
// under "my_app". Of two names that differ only in "-" and "_", the later one wins.
void build_crate_name_map(const std::vector<std::string>& names, NameMap& map) {
  for (const std::string& name : names) {
    std::string key = name;
    std::replace(key.begin(), key.end(), '-', '_');
    map.insert_or_assign(std::move(key), name);
  }
}

// The key is the id without its "feature::" prefix and the value always carries it, so
// "feature::search" and a bare "search" both give "search" to "feature::search". Keys already in
// the map are replaced.
void map_feature_entity_tags(const std::vector<graph::model::Entity>& entities, NameMap& map) {
  for (const graph::model::Entity& entity : entities) {
    if (entity.kind != graph::model::EntityKind::Feature) continue;
    std::string_view tag = entity.id;
    if (tag.starts_with("feature::")) tag.remove_prefix(9);
    map.insert_or_assign(std::string(tag), fmt::format("feature::{}", tag));
  }
}

namespace {

// "-" and "_" belong to words here, so "core" is not found in "core-api". Bytes outside ASCII
// count as boundaries.
bool is_mention_boundary(char c) { return !(text::is_ascii_alphanumeric(c) || c == '-' || c == '_'); }

// Collects the names by which a text may refer to an entity: the full id, its last "::" segment,
// an endpoint's method and path or path alone, and the name before "(" in the signature.
// "endpoint::GET /users" thus also yields "GET /users" and "/users". The results are views into
// the entity, which must outlive them.
std::vector<std::string_view> mention_candidates(const graph::model::Entity& entity) {
  std::vector<std::string_view> raw;
  const std::string_view id = entity.id;
  raw.push_back(id);
  const size_t last = id.rfind("::");
  raw.push_back(last == std::string_view::npos ? id : id.substr(last + 2));
  if (id.starts_with("endpoint::")) {
    std::string_view rest = id.substr(10);
    raw.push_back(rest);
    if (size_t space = rest.find(' '); space != std::string_view::npos) raw.push_back(rest.substr(space + 1));
  }
  if (entity.signature) {
    const std::string_view sig = *entity.signature;
    if (size_t paren = sig.find('('); paren != std::string_view::npos) {
      // The last word before the parenthesis is the name, so "pub fn load_all(" gives "load_all".
      auto words = text::split_whitespace(sig.substr(0, paren));
      if (!words.empty()) {
        std::string_view word = words.back();
        auto kept = [](char c) { return text::is_ascii_alphanumeric(c) || c == '_'; };
        while (!word.empty() && !kept(word.front())) word.remove_prefix(1);
        while (!word.empty() && !kept(word.back())) word.remove_suffix(1);
        if (!word.empty()) raw.push_back(word);
      }
    }
  }
  std::vector<std::string_view> out;
  for (std::string_view c : raw) {
    // Short and generic names would turn up in ordinary prose. For "crate::util" the full id stays
    // and the segment "util" is dropped. An entity can lose all its names here and is then never
    // mentioned.
    if (text::trim(c).size() < 4 || is_generic_path_token(feature_slug(c))) continue;
    out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

bool text_mentions_entity(std::string_view text, const graph::model::Entity& entity) {
  const std::vector<std::string_view> candidates = mention_candidates(entity);
  if (candidates.empty()) return false;
  const std::string haystack = text::ascii_lower(text);
  for (std::string_view candidate : candidates) {
    // Never empty, since candidates keep at least four bytes after trimming, so each round of the
    // search moves forward.
    const std::string needle = text::ascii_lower(text::trim(candidate));
    size_t from = 0;
    while (from <= haystack.size()) {
      size_t at = haystack.find(needle, from);
      if (at == std::string::npos) break;
      size_t end = at + needle.size();
      if ((at == 0 || is_mention_boundary(haystack[at - 1])) &&
          (end == haystack.size() || is_mention_boundary(haystack[end])))
        return true;
      from = end;  // a rejected occurrence is passed over whole
    }
  }
  return false;
}

namespace {

// The longest maximal run of word bytes (not mention boundaries) of the name, lower-cased (the
// last of equal length): the rarest word a mention of the name must contain whole.
std::string key_word(std::string_view name) {
  std::string_view best;
  size_t pos = 0;
  while (pos < name.size()) {
    while (pos < name.size() && is_mention_boundary(name[pos])) ++pos;
    size_t end = pos;
    while (end < name.size() && !is_mention_boundary(name[end])) ++end;
    // Taking equal lengths too makes the last one win: "crate::parse" gives "parse". A name made
    // of boundary bytes alone gives an empty word.
    if (end > pos && end - pos >= best.size()) best = name.substr(pos, end - pos);
    pos = end;
  }
  return text::ascii_lower(best);
}

}  // namespace

// Files each entity under one key word per candidate name, so that a text needs testing only
// against entities whose key word it contains. The index keeps the pointers it is given, so the
// entities must outlive it.
MentionIndex::MentionIndex(std::vector<const graph::model::Entity*> entities) : entities_(std::move(entities)) {
  for (uint32_t i = 0; i < entities_.size(); ++i) {
    std::vector<std::string> words;
    for (std::string_view name : mention_candidates(*entities_[i])) words.push_back(key_word(text::trim(name)));
    for (std::string& word : sorted_unique_names(std::move(words))) {
      // Without a key word there is nothing to look up, so such an entity is tested against every
      // text.
      if (word.empty())
        wordless_.push_back(i);
      else
        by_key_word_[std::move(word)].push_back(i);
    }
  }
  wordless_.erase(std::unique(wordless_.begin(), wordless_.end()), wordless_.end());
}

// The word lookup only narrows the field; text_mentions_entity makes the decision. Both must split
// words by the same boundary rule and lower-case alike, or the lookup would drop entities that the
// full test accepts.
std::vector<std::string> MentionIndex::mentioned_ids(std::string_view text) const {
  // In a whole-word occurrence of a name every word of the name is bounded on both sides, by the
  // name's own boundary bytes or by the text's, so each is one of the text's words.
  std::vector<uint32_t> tested = wordless_;
  const std::string lower = text::ascii_lower(text);
  size_t pos = 0;
  while (pos < lower.size()) {
    while (pos < lower.size() && is_mention_boundary(lower[pos])) ++pos;
    size_t end = pos;
    while (end < lower.size() && !is_mention_boundary(lower[end])) ++end;
    if (end > pos)
      if (auto it = by_key_word_.find(lower.substr(pos, end - pos)); it != by_key_word_.end())
        tested.insert(tested.end(), it->second.begin(), it->second.end());
    pos = end;
  }
  // An entity can be reached through several words, or through one word that the text repeats;
  // removing the repeats here saves running the full test again.
  std::sort(tested.begin(), tested.end());
  tested.erase(std::unique(tested.begin(), tested.end()), tested.end());
  std::vector<std::string> out;
  for (uint32_t i : tested)
    if (text_mentions_entity(text, *entities_[i])) out.push_back(entities_[i]->id);
  return sorted_unique_names(std::move(out));
}

}  // namespace vellix::analyze::features
