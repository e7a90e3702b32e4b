// analyze::adapters the PDF, Word and plain-text adapters.
//
// Each turns one file into text, cuts it into sections and builds the document entities with
// `assemble_document_output`. A file that cannot be read still gives its File and DesignDoc
// entities, with one diagnostic. PDF and DOCX inputs are capped (the file, and the decompressed
// word/document.xml), so a hostile document cannot exhaust memory; the PDF library's own error
// printing is silenced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/adapters/document_output.hpp"

namespace vellix::analyze::adapters {

// The most bytes read from a PDF or DOCX file, and decompressed from word/document.xml.
inline constexpr uint64_t kDocumentInputLimit = 64ull * 1024 * 1024;

class PdfAdapter final : public Adapter {
 public:
  std::string_view id() const override { return "pdf"; }
  bool supports(const AdapterInput& input) const override;
  AdapterOutput analyze(const AdapterContext& context, const AdapterInput& input) const override;
};

class WordAdapter final : public Adapter {
 public:
  std::string_view id() const override { return "word"; }
  bool supports(const AdapterInput& input) const override;
  AdapterOutput analyze(const AdapterContext& context, const AdapterInput& input) const override;
};

class TextAdapter final : public Adapter {
 public:
  std::string_view id() const override { return "text"; }
  bool supports(const AdapterInput& input) const override;
  AdapterOutput analyze(const AdapterContext& context, const AdapterInput& input) const override;
};

// One section holding the whole text; the heading is that of its first non-blank line. A start
// line of 0 reads as 1, and the end line is never below the start line.
TextSection whole_text_section(std::string_view text, uint64_t start_line, uint64_t end_line);

// The text of a DOCX word/document.xml: paragraph, row and break ends become line breaks, cell
// ends and tabs become tabs, tags go, the five XML entities are decoded in one pass, and the
// lines are trimmed with empty ones dropped.
std::string docx_xml_to_text(std::string_view xml);

}  // namespace vellix::analyze::adapters
