/*
 * Reduces entity text to short single lines and reads headings out of signatures. The public
 * functions share one line scanner that yields views into the text it is given; strings are copied
 * only at the end, when a result is returned or shortened. Lengths are counted in Unicode
 * characters, so a cut does not split one.
 */
#include "vellix_core/corpus/entity_text.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace vellix::doc_tree {

std::string truncate_with_ellipsis(std::string_view text, size_t max_chars) {
  if (text::scalar_count(text) <= max_chars) return std::string(text);
  // The ellipsis counts towards the limit: with 96, a longer text keeps 93 characters and gains
  // three dots. Below 3 nothing of the text is kept.
  std::string out(text::first_scalars(text, max_chars >= 3 ? max_chars - 3 : 0));
  out += "...";
  return out;
}

namespace {

// The result points into the given text, which must outlive it. A last line without a newline is
// still examined.
std::optional<std::string_view> first_nonempty_view(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = text::trim(line);
    if (!trimmed.empty()) return trimmed;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_nonempty_line(std::string_view text) {
  if (auto line = first_nonempty_view(text)) return std::string(*line);
  return std::nullopt;
}

namespace {

std::string_view strip_leading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

std::optional<std::string_view> first_signature_line(const graph::model::Entity& e) {
  if (!e.signature) return std::nullopt;
  return first_nonempty_view(*e.signature);
}

}  // namespace

// A signature that is missing or blank falls through to the description, and a blank description
// to the id. The marker runs are stripped without trimming in between, so "## - Title" loses only
// the "##" and becomes "- Title". A line such as "---" strips to nothing and gives the id.
std::string entity_summary_line(const graph::model::Entity& entity) {
  std::string_view line = entity.id;
  if (auto sig = first_signature_line(entity))
    line = *sig;
  else if (auto desc = first_nonempty_view(entity.description))
    line = *desc;
  line = text::trim(line);
  line = strip_leading(strip_leading(strip_leading(line, '#'), '-'), '*');
  line = text::trim(line);
  if (line.empty()) return entity.id;
  return truncate_with_ellipsis(line, 96);
}

namespace {

// Looks at the first word only. "1.2 Scope" gives 2 and "3) Scope" gives 1, as trailing dots and
// brackets are removed first. "1..2" has an empty part and is refused, and seven parts are capped
// at 6. A plain number counts as one part.
std::optional<uint8_t> dotted_number_level(std::string_view line) {
  auto words = text::split_whitespace(line);
  if (words.empty()) return std::nullopt;
  std::string_view word = words.front();
  while (!word.empty() && (word.back() == '.' || word.back() == ')')) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  size_t parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = word.find('.', start);
    std::string_view part = word.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), text::is_ascii_digit)) return std::nullopt;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return static_cast<uint8_t>(std::min<size_t>(parts, 6));
}

}  // namespace

std::optional<std::pair<uint8_t, std::string>> infer_heading(const graph::model::Entity& entity) {
  auto first = first_signature_line(entity);
  if (!first) return std::nullopt;
  std::string_view line = *first;
  // The scanner never returns an empty line, so front() is valid here.
  if (line.front() == '#') {
    size_t level = line.find_first_not_of('#');
    if (level == std::string_view::npos) level = line.size();
    std::string_view title = text::trim(line.substr(level));
    while (!title.empty() && title.back() == '#') title.remove_suffix(1);
    title = text::trim(title);
    // A line of "#" alone ends with an empty title and is refused. "## Scope ##" gives level 2 and
    // "Scope". A line that starts with "#" but fails here is not tried against the other forms.
    if (level < 1 || level > 6 || title.empty()) return std::nullopt;
    return std::pair<uint8_t, std::string>{static_cast<uint8_t>(level), truncate_with_ellipsis(title, 96)};
  }
  // These forms keep the whole line as the title, including the word or number that set the level.
  auto whole = [&](uint8_t level) { return std::pair<uint8_t, std::string>{level, truncate_with_ellipsis(line, 96)}; };
  if (line.starts_with("Page ") || line.starts_with("Chapter ")) return whole(1);
  if (line.starts_with("Section ")) return whole(2);
  if (auto level = dotted_number_level(line)) return whole(*level);
  return std::nullopt;
}

}  // namespace vellix::doc_tree
