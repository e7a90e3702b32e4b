// analyze::adapters — the document assembly of the document adapters (one file of the module; see document_output.hpp).
#include "vellix_core/analyze/adapters/document_output.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "vellix_core/analyze/adapters/code_output.hpp"
#include "vellix_core/analyze/source_chunks.hpp"

namespace vellix::analyze::adapters {
namespace {

// Cuts a text into sections and turns sections into document entities and relations.
// `split_text_sections` starts an area at each heading or "==" line, then divides areas that
// exceed the line or byte limit, preferably after a break line. `heading_of_line` decides both
// where areas start and which title and level a section gets, so a change to it moves boundaries
// as well as nesting. `assemble_document_output` relies on the sections being in document order,
// because it derives each parent from the headings seen before.
bool is_break_line(std::string_view line) {
  std::string_view rest = text::trim_start(line);
  return rest.empty() || rest.starts_with("--");
}

bool all_digits(std::string_view s) {
  // The empty case matters to the number test in `heading_of_line`: "1..2" has an empty middle
  // part and so is no heading.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Heading> first_heading(std::string_view section_text) {
  for (std::string_view line : text::lines(section_text))
    if (!text::trim(line).empty()) return heading_of_line(line);
  return std::nullopt;
}

std::string description_of(std::string_view trimmed) {
  std::string out;
  for (std::string_view word : text::split_whitespace(trimmed)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  // Length is counted in Unicode scalars, so the cut cannot split a character. Three are given up
  // for the dots, which makes a shortened description exactly `kSectionDescriptionChars` long.
  if (text::scalar_count(out) > kSectionDescriptionChars) {
    std::string cut(text::first_scalars(out, kSectionDescriptionChars - 3));
    cut += "...";
    return cut;
  }
  return out;
}

}  // namespace

// Tries "#" marks, then the fixed words, then a leading number. "## Setup ##" gives "Setup" at
// level 2: the leading run sets the level and the closing run is stripped. No space is needed
// after the marks.
std::optional<Heading> heading_of_line(std::string_view line) {
  std::string_view t = text::trim(line);
  if (t.empty()) return std::nullopt;
  if (t.front() == '#') {
    std::size_t n = t.find_first_not_of('#');
    if (n == std::string_view::npos) n = t.size();
    std::string_view title = text::trim(t.substr(n));
    std::size_t keep = title.find_last_not_of('#');
    title = text::trim(keep == std::string_view::npos ? std::string_view{} : title.substr(0, keep + 1));
    // Seven or more marks, or marks without a title, fall through; the number test below then
    // rejects them, as "#" is no digit.
    if (n >= 1 && n <= 6 && !title.empty()) return Heading{std::string(title), static_cast<uint32_t>(n)};
  }
  if (t.size() > 4 && t.starts_with("Page ")) return Heading{std::string(t), 1};
  if (t.size() >= 8 && t.starts_with("Chapter ")) return Heading{std::string(t), 1};
  if (t.starts_with("Section ")) return Heading{std::string(t), 2};

  // The first word only: the line itself may be long.
  std::size_t word_end = 0;
  // `word_end` is taken before each character is decoded, so it stops at the offset of the first
  // white space, or at the end of the line.
  for (text::Utf8Iterator it(t);;) {
    word_end = it.pos();
    text::Decoded d;
    if (!it.next(d) || text::is_whitespace(d.cp)) break;
  }
  std::string_view word = t.substr(0, word_end);
  // Closing dots and brackets are not part of the number. "2.1) Scope" leaves "2.1", whose two
  // digit parts give level 2, while the title stays the whole line.
  std::size_t keep = word.find_last_not_of(".)");
  if (keep == std::string_view::npos) return std::nullopt;
  word = word.substr(0, keep + 1);
  uint32_t parts = 0;
  for (std::size_t start = 0;; ++parts) {
    std::size_t dot = word.find('.', start);
    std::string_view part = word.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!all_digits(part)) return std::nullopt;
    if (dot == std::string_view::npos) {
      ++parts;
      break;
    }
    start = dot + 1;
  }
  return Heading{std::string(t), std::min<uint32_t>(parts, 6)};
}

std::vector<TextSection> split_text_sections(std::string_view text) {
  std::vector<std::string_view> lines = text::lines(text);
  std::vector<TextSection> sections;
  if (lines.empty()) return sections;

  std::vector<std::size_t> starts = {0};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view rest = text::trim_start(lines[i]);
    // `heading_of_line` returns nothing for a "==" line, so such a line starts a section that has
    // no heading.
    if (!rest.empty() && (rest.starts_with("==") || heading_of_line(lines[i]))) starts.push_back(i);
  }

  for (std::size_t a = 0; a < starts.size(); ++a) {
    const std::size_t area_end = a + 1 < starts.size() ? starts[a + 1] - 1 : lines.size() - 1;
    std::size_t c = starts[a];
    while (c <= area_end) {
      std::size_t size = lines[c].size();
      // A piece takes its first line unconditionally, even an overlong one, so each round moves
      // forward. `size` includes the line breaks that join the lines.
      std::size_t count = 1;
      std::optional<std::size_t> last_break;
      if (is_break_line(lines[c])) last_break = c;
      std::size_t k = c + 1;
      for (; k <= area_end; ++k) {
        if (count == kSectionMaxLines || size + 1 + lines[k].size() > source_chunks::kChunkByteLimit) break;
        size += 1 + lines[k].size();
        ++count;
        if (is_break_line(lines[k])) last_break = k;
      }
      const std::size_t last = k > area_end ? area_end : last_break.value_or(k - 1);

      TextSection section;
      for (std::size_t i = c; i <= last; ++i) {
        if (i > c) section.text.push_back('\n');
        // A piece is longer than the limit only when it is one overlong line; copy no more of
        // it than the cut keeps.
        section.text.append(lines[i].substr(0, source_chunks::kChunkByteLimit + 4));
      }
      // The bytes kept past the limit make this test true for an overlong line, and the cut then
      // falls back to a character boundary, so no partial UTF-8 remains.
      if (section.text.size() > source_chunks::kChunkByteLimit)
        section.text.resize(*source_chunks::last_char_boundary_within(section.text, source_chunks::kChunkByteLimit));
      section.heading = first_heading(section.text);
      section.start_line = c + 1;
      section.end_line = last + 1;
      sections.push_back(std::move(section));
      c = last + 1;
    }
  }
  return sections;
}

std::string doc_section_id(std::string_view relative_path, uint64_t number) {
  // The number is padded to at least four digits: 7 gives "#chunk-0007", and 12345 is written in
  // full.
  return fmt::format("doc-section::{}#chunk-{:04}", relative_path, number);
}

AdapterOutput assemble_document_output(const AdapterInput& input, std::string_view description,
                                       const std::vector<TextSection>& sections) {
  const std::string& path = input.relative_path;
  std::optional<uint64_t> last_line;
  // Stays empty without sections, so the file and document then have no end line.
  for (const auto& s : sections) last_line = std::max(last_line.value_or(0), s.end_line);

  AdapterOutput out;
  const std::string file_id = "file::" + path;
  const std::string doc_id = "doc::" + path;
  out.entities.push_back(adapter_entity(file_id, EntityKind::File, path, 1, last_line, "", std::nullopt));
  out.entities.push_back(
      adapter_entity(doc_id, EntityKind::DesignDoc, path, 1, last_line, std::string(description), std::nullopt));
  out.relations.push_back({file_id, doc_id, RelationKind::FileDefines});

  std::vector<std::pair<uint32_t, std::string>> open;  // (level, section id) of the open headings
  uint64_t number = 0;
  for (const TextSection& section : sections) {
    ++number;  // blank sections use up their number too
    std::string_view trimmed = text::trim(section.text);
    if (trimmed.empty()) continue;
    std::string id = doc_section_id(path, number);
    // Levels on the stack rise strictly from bottom to top. After headings of level 1 and 2,
    // another level 2 pops its sibling and lands under the level 1. A section without a heading,
    // such as a later piece of a long area, leaves the stack alone and hangs under the last open
    // heading.
    if (section.heading) {
      while (!open.empty() && open.back().first >= section.heading->level) open.pop_back();
    }
    std::string parent = open.empty() ? doc_id : open.back().second;
    std::string desc = section.heading ? section.heading->title : description_of(trimmed);
    // The trimmed section text travels in the entity's signature, while the line range still
    // covers the untrimmed section.
    out.entities.push_back(adapter_entity(id, EntityKind::DocSection, path, section.start_line, section.end_line,
                                          std::move(desc), std::string(trimmed)));
    out.relations.push_back({doc_id, id, RelationKind::DocumentContains});
    // A nested section is linked twice, from the document and from its heading; the test avoids a
    // duplicate relation at the top level.
    if (parent != doc_id) out.relations.push_back({parent, id, RelationKind::DocumentContains});
    // Pushed last, so a section cannot become its own parent, and `id` is moved only after the
    // entity and relations have used it.
    if (section.heading) open.emplace_back(section.heading->level, std::move(id));
  }
  return out;
}

}  // namespace vellix::analyze::adapters
