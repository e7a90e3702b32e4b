// analyze::adapters document assembly: what the document adapters (PDF, Word, plain text) and
// the notebook adapter share.
//
// `split_text_sections` cuts a text into bounded pieces at headings and, where it can, at break
// lines; `heading_of_line` is the heading rule; `assemble_document_output` turns the sections
// into a File, a DesignDoc and one DocSection per non-blank section, nested by heading level.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/adapters/adapters.hpp"

namespace vellix::analyze::adapters {

struct Heading {
  std::string title;
  uint32_t level = 1;  // 1 to 6

  friend bool operator==(const Heading&, const Heading&) = default;
};

// A bounded piece of a document.
struct TextSection {
  std::string text;  // the lines joined with "\n"
  std::optional<Heading> heading;
  uint64_t start_line = 1;  // 1-based, inclusive
  uint64_t end_line = 1;    // never below start_line

  friend bool operator==(const TextSection&, const TextSection&) = default;
};

inline constexpr std::size_t kSectionMaxLines = 80;
inline constexpr std::size_t kSectionDescriptionChars = 1200;

// Marker headings ("#" to "######" and a title), "Page ", "Chapter " and "Section " lines, and
// lines whose first word is a dotted number ("1.", "2.3", "4.1.2)").
std::optional<Heading> heading_of_line(std::string_view line);

// Areas start at line 1, at every heading line and at every line beginning with "==" (after
// leading white space); each area is cut into pieces of at most 80 lines and 6000 bytes, ended
// at the last break line (blank, or beginning with "--") where a piece had to stop early.
std::vector<TextSection> split_text_sections(std::string_view text);

// "doc-section::{path}#chunk-{number}", the number with at least four digits.
std::string doc_section_id(std::string_view relative_path, uint64_t number);

// The File and DesignDoc entities with FileDefines, then a DocSection per section whose text is
// not blank (blank sections still use up their number), each contained by the document and by
// its parent section. No diagnostics.
AdapterOutput assemble_document_output(const AdapterInput& input, std::string_view description,
                                       const std::vector<TextSection>& sections);

}  // namespace vellix::analyze::adapters
