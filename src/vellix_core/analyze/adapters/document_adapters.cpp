// analyze::adapters — the PDF, Word and plain-text adapters (one file of the module; see document_adapters.hpp).
#include "vellix_core/analyze/adapters/document_adapters.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "base/os/fs.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/adapters/code_output.hpp"

namespace vellix::analyze::adapters {
namespace {

AdapterOutput failed_document(const AdapterInput& input, std::string_view adapter, std::string_view description,
                              std::string message) {
  AdapterOutput out = assemble_document_output(input, description, {});
  out.diagnostics.push_back({std::string(adapter), input.relative_path, std::move(message)});
  return out;
}

// The file whole, at most kDocumentInputLimit bytes; the error text for the diagnostic otherwise.
Result<std::string, std::string> read_document_file(const std::filesystem::path& path) {
  auto bytes = os::read_file(path.string(), kDocumentInputLimit, {.follow_symlinks = false});
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == os::Error::Kind::TooLarge)
    return Err(fmt::format("file exceeds {} bytes", kDocumentInputLimit));
  return Err(bytes.error().message);
}

void silent_poppler_errors(const std::string&, void*) {}

void install_poppler_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(silent_poppler_errors, nullptr); });
}

std::string page_text(const poppler::page& page) {
  poppler::byte_array utf8 = page.text().to_utf8();
  return std::string(utf8.begin(), utf8.end());
}

struct ZipReader {
  archive* a = archive_read_new();
  ~ZipReader() { archive_read_free(a); }
};

std::string archive_message(archive* a, std::string_view fallback) {
  const char* message = archive_error_string(a);
  return message != nullptr ? std::string(message) : std::string(fallback);
}

// word/document.xml of the archive, or the diagnostic.
Result<std::string, std::string> read_document_xml(std::string_view zip) {
  ZipReader reader;
  archive_read_support_format_zip(reader.a);
  if (archive_read_open_memory(reader.a, zip.data(), zip.size()) != ARCHIVE_OK)
    return Err(fmt::format("DOCX zip open failed: {}", archive_message(reader.a, "not a zip archive")));
  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(reader.a, &entry);
    if (status == ARCHIVE_EOF) return Err(std::string("DOCX missing word/document.xml: no such entry in the archive"));
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      // Nothing at all could be read: not a ZIP archive; later: the entry list broke off.
      std::string message = archive_message(reader.a, "unreadable archive");
      if (archive_file_count(reader.a) == 0) return Err(fmt::format("DOCX zip open failed: {}", message));
      return Err(fmt::format("DOCX missing word/document.xml: {}", message));
    }
    const char* name = archive_entry_pathname(entry);
    if (name != nullptr && std::string_view(name) == "word/document.xml") break;
  }
  std::string xml;
  char buffer[65536];
  while (true) {
    la_ssize_t n = archive_read_data(reader.a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) return Err(fmt::format("DOCX XML read failed: {}", archive_message(reader.a, "entry unreadable")));
    if (xml.size() + static_cast<std::size_t>(n) > kDocumentInputLimit)
      return Err(fmt::format("DOCX XML read failed: word/document.xml exceeds {} bytes", kDocumentInputLimit));
    xml.append(buffer, static_cast<std::size_t>(n));
  }
  if (!text::is_valid_utf8(xml)) return Err(std::string("DOCX XML read failed: stream did not contain valid UTF-8"));
  return xml;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

std::string decode_entities(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool decoded = false;
    if (s[i] == '&') {
      for (const auto& [name, c] : kEntities) {
        if (s.substr(i, name.size()) == name) {
          out.push_back(c);
          i += name.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out.push_back(s[i++]);
  }
  return out;
}

}  // namespace

TextSection whole_text_section(std::string_view text, uint64_t start_line, uint64_t end_line) {
  TextSection section;
  section.text = std::string(text);
  for (std::string_view line : text::lines(text)) {
    std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    section.heading = heading_of_line(trimmed);
    break;
  }
  section.start_line = start_line == 0 ? 1 : start_line;
  section.end_line = std::max(end_line, section.start_line);
  return section;
}

std::string docx_xml_to_text(std::string_view xml) {
  static const auto tag_re = regex::Regex::must_compile("<[^>]+>");
  std::string s(xml);
  replace_all(s, "</w:p>", "\n");
  replace_all(s, "</w:tr>", "\n");
  replace_all(s, "</w:tc>", "\t");
  replace_all(s, "<w:tab/>", "\t");
  replace_all(s, "<w:br/>", "\n");
  s = decode_entities(tag_re.replace_all(s, ""));
  std::string out;
  for (std::string_view line : text::lines(s)) {
    std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out.append(trimmed);
  }
  return out;
}

bool PdfAdapter::supports(const AdapterInput& input) const { return input.extension == "pdf"; }

AdapterOutput PdfAdapter::analyze(const AdapterContext&, const AdapterInput& input) const {
  constexpr std::string_view kDescription = "PDF document";
  install_poppler_error_handler();
  auto bytes = read_document_file(input.path);
  if (!bytes) return failed_document(input, id(), kDescription, fmt::format("PDF load failed: {}", bytes.error()));
  std::vector<std::string> entries;
  try {
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
    if (!doc) return failed_document(input, id(), kDescription, "PDF load failed: not a readable PDF document");
    if (doc->is_locked())
      return failed_document(input, id(), kDescription, "PDF load failed: the document is encrypted");
    for (int i = 0, n = doc->pages(); i < n; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) {
        entries.push_back(fmt::format("Page {}\n\n[Text extraction failed: {}]", i + 1, "the page could not be read"));
        continue;
      }
      std::string text = page_text(*page);
      if (text::trim(text).empty()) continue;
      entries.push_back(fmt::format("Page {}\n\n{}", i + 1, text));
    }
  } catch (const std::exception& e) {
    return failed_document(input, id(), kDescription, fmt::format("PDF load failed: {}", e.what()));
  }
  if (entries.empty()) return failed_document(input, id(), kDescription, "PDF contained no extractable text");
  std::vector<TextSection> sections;
  for (std::size_t i = 0; i < entries.size(); ++i) sections.push_back(whole_text_section(entries[i], i + 1, i + 1));
  return assemble_document_output(input, kDescription, sections);
}

bool WordAdapter::supports(const AdapterInput& input) const {
  return input.extension == "docx" || input.extension == "doc";
}

AdapterOutput WordAdapter::analyze(const AdapterContext&, const AdapterInput& input) const {
  if (input.extension == "doc")
    return failed_document(input, id(), "Legacy Word .doc document (file-level only)",
                           "binary .doc text extraction is not supported; use .docx for paragraph extraction");
  constexpr std::string_view kDescription = "Word DOCX document";
  auto bytes = read_document_file(input.path);
  if (!bytes) return failed_document(input, id(), kDescription, fmt::format("DOCX open failed: {}", bytes.error()));
  auto xml = read_document_xml(*bytes);
  if (!xml) return failed_document(input, id(), kDescription, xml.error());
  return assemble_document_output(input, kDescription, split_text_sections(docx_xml_to_text(*xml)));
}

bool TextAdapter::supports(const AdapterInput& input) const {
  const std::string& e = input.extension;
  return e == "txt" || e == "text" || e == "rst" || e == "adoc" || e == "log";
}

AdapterOutput TextAdapter::analyze(const AdapterContext&, const AdapterInput& input) const {
  constexpr std::string_view kDescription = "Plain text document";
  auto text = read_source_text(input.path);
  if (!text) return failed_document(input, id(), kDescription, text.error().message);
  return assemble_document_output(input, kDescription, split_text_sections(*text));
}

}  // namespace vellix::analyze::adapters
