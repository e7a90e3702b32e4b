// feature_catalog — phases: the track table, the order key, display names and the export settings
// (see feature_catalog.hpp).
#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::feature_catalog {

namespace {

// Ranks and names the phases that group catalog features, maps names to phases through the track
// table, and loads the export settings. Ranking and naming both ignore a leading "phase-", so the
// short and the prefixed form of a phase are treated alike. Loaded settings start from the
// defaults, and their phase names take precedence when a display name is chosen.
constexpr std::string_view kPhasePrefix = "phase-";
// Numbered phases rank by their value without a cap, so phase 1000 sorts after the unranked ones.
constexpr uint32_t kUnrankedPhase = 999;

std::string_view without_phase_prefix(std::string_view phase) {
  if (phase.starts_with(kPhasePrefix)) phase.remove_prefix(kPhasePrefix.size());
  return phase;
}

// ASCII digits after at most one "+", fitting in 32 bits.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (!text::is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked at each digit, which keeps the 64-bit value far from overflow however long the text
    // is; "4294967296" is rejected at its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool holds_non_white_space(std::string_view s) { return !text::trim(s).empty(); }

}  // namespace

// The tests run from loose to strict and the first hit wins: a word anywhere in the name, then a
// word at its start, then a whole word after "phase-". No hit gives nullopt.
std::optional<std::string> track_table_phase(std::string_view name) {
  const TrackTable& t = kTrackTable;
  // Runs parallel to substring_words by index. The third slot is empty because that phase is
  // composed from the word itself, so a change to the word list must be matched here.
  const std::string_view substring_phases[] = {t.letter_track_label, t.second_track_label, {}};
  for (size_t i = 0; i < t.substring_words.size(); ++i) {
    if (name.find(t.substring_words[i]) == std::string_view::npos) continue;
    if (i == 2) return fmt::format("{}{}", kPhasePrefix, t.substring_words[i]);
    return std::string(substring_phases[i]);
  }
  for (std::string_view word : t.prefix_words)
    if (name.starts_with(word)) return std::string(word);
  if (name.starts_with(kPhasePrefix)) {
    std::string_view rest = name.substr(kPhasePrefix.size());
    for (std::string_view word : t.pattern_words) {
      if (!rest.starts_with(word)) continue;
      // The word must end the name or be followed by '-'; were "core" a pattern word,
      // "phase-core-io" would give "phase-core" and "phase-corex" nothing. The size test comes
      // first so that the index stays in range.
      if (rest.size() == word.size() || rest[word.size()] == '-') return fmt::format("{}{}", kPhasePrefix, word);
    }
  }
  return std::nullopt;
}

// Lower keys sort first. "phase-7" and "7" both give 7; a number too large for 32 bits is not
// taken as a number and goes on to the label tests.
uint32_t phase_order_key(std::string_view phase) {
  const std::string_view rest = without_phase_prefix(phase);
  if (auto number = parse_u32(rest)) return *number;
  const std::string_view label = kTrackTable.letter_track_label;
  if (rest.size() > label.size() && rest.starts_with(label) && rest[label.size()] == '-') {
    // Only the first code point counts: "-c" gives 100 + 99 - 97 = 102, and so does "-cx".
    const std::string_view letter = rest.substr(label.size() + 1);
    if (letter.empty()) return 100;
    // Lettered phases rank from 100 ("-a") by code point (the smallest code point gives 3).
    return static_cast<uint32_t>(100 + static_cast<uint32_t>(text::decode_utf8(letter).cp) - 'a');
  }
  if (rest == kTrackTable.second_track_label) return 200;
  return kUnrankedPhase;
}

ExportConfig default_export_config() {
  return {"Feature Index",
          "Tracks declared and checklist-derived features with completion status, implementing crates, and "
          "code/doc traceability.",
          {}};
}

// Falls back to the defaults when there is no config text, when it fails to parse (with a
// warning), or when it lacks the feature index table.
ExportConfig load_export_config(const std::string& root, const warnings::WarningSink& warn) {
  ExportConfig config = default_export_config();
  auto text = manage::registry_io::read_workspace_config(root, warn);
  if (!text) return config;
  auto doc = deserialize_vellix_export_config_from_toml_str(*text);
  if (!doc) {
    manage::registry_io::warn_workspace_config_fallback(warn, doc.error());
    return config;
  }
  if (!doc->feature_index) return config;
  FeatureIndexTable& table = *doc->feature_index;
  // A blank title or description keeps the default, so the export never gets an empty heading from
  // the config.
  if (table.title && holds_non_white_space(*table.title)) config.title = std::move(*table.title);
  if (table.description && holds_non_white_space(*table.description))
    config.description = std::move(*table.description);
  config.phase_names = std::move(table.phase_names);
  return config;
}

std::string phase_display_name(std::string_view phase, const ExportConfig& config) {
  if (!config.phase_names.empty()) {
    if (auto it = config.phase_names.find(std::string(phase)); it != config.phase_names.end()) return it->second;
    // Lets a short phase use a prefixed key: "2" also finds the name configured for "phase-2".
    if (auto it = config.phase_names.find(fmt::format("{}{}", kPhasePrefix, phase)); it != config.phase_names.end())
      return it->second;
  }
  const std::string_view rest = without_phase_prefix(phase);
  // Must precede the digit test, because all_of is true for an empty range and would yield "Phase
  // " with no number.
  if (rest.empty()) return "Unscoped";
  if (std::all_of(rest.begin(), rest.end(), text::is_ascii_digit)) return fmt::format("Phase {}", rest);
  std::string out;
  size_t start = 0;
  // The bound is inclusive because a trailing separator leaves start equal to the size; that last
  // piece is empty and skipped, and start then passes the end.
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("-_", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view piece = rest.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    // Pieces wholly in capitals are kept as acronyms, so "phase-data_IO-layer" becomes "Data IO
    // Layer".
    if (std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      out += piece;
      continue;
    }
    // Uses the byte length of the first character, so a multi-byte letter is not cut in half when
    // capitalised.
    const size_t first = text::decode_utf8(piece).len;
    out += text::to_upper(piece.substr(0, first));
    out += text::ascii_lower(piece.substr(first));
  }
  return out;
}

// Writes each map key into its row's phase field, which the builder leaves unset, and returns the
// rows in key order. The map is taken by value so that its rows can be moved out.
std::vector<FeatureCatalogPhase> collect_catalog_phase_rows(std::map<std::string, FeatureCatalogPhase> rows) {
  std::vector<FeatureCatalogPhase> out;
  out.reserve(rows.size());
  for (auto& [key, row] : rows) {
    FeatureCatalogPhase phase = std::move(row);
    phase.phase = key;
    out.push_back(std::move(phase));
  }
  return out;
}

}  // namespace vellix::feature_catalog
