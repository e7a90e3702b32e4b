// analyze::adapters — the PDF, Word and plain-text adapters (one file of the module; see document_adapters.hpp).
#include "vellix_core/analyze/adapters/document_adapters.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/libarchive.hpp"
#include "base/os/fs.hpp"
#include "base/os/shared_library.hpp"
#include "base/pdf_text_plugin.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/adapters/code_output.hpp"

namespace vellix::analyze::adapters {
namespace {

// Gets text out of PDF, DOCX and plain-text files and passes it on as sections to
// `assemble_document_output`. A PDF is read whole and given to a plugin, whose callbacks fill a
// `PdfPages`; each page with text, or that could not be read, then becomes one section. A DOCX is
// read whole, its word/document.xml is unpacked through libarchive, reduced to lines by
// `docx_xml_to_text` and cut by `split_text_sections`, which plain text reaches directly. The
// steps report errors as values, and each `analyze` ends at the first one through
// `failed_document`.
AdapterOutput failed_document(const AdapterInput& input, std::string_view adapter, std::string_view description,
                              std::string message) {
  // With no sections the assembly yields just the File and DesignDoc entities and the relation
  // between them, both without an end line.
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

constexpr std::string_view kPdfPluginFile = "vellix-pdf-text.so";

// The PDF reader of the plugin beside the program, loaded on the first PDF of the process.
const Result<VellixPdfTextExtractFn*, std::string>& pdf_text_extract() {
  // A function-local static, so concurrent first calls still load once. A failure is kept as well:
  // later PDFs of the process get the same error without another attempt.
  static const Result<VellixPdfTextExtractFn*, std::string> loaded =
      []() -> Result<VellixPdfTextExtractFn*, std::string> {
    auto fail = [](std::string_view why) { return Err(fmt::format("cannot load the PDF reader: {}", why)); };
    auto dir = os::program_directory();
    if (!dir) return fail(dir.error());
    auto library = os::SharedLibrary::open(fmt::format("{}/{}", *dir, kPdfPluginFile));
    if (!library) return fail(library.error());
    VellixPdfTextAbiFn* abi = nullptr;
    VellixPdfTextExtractFn* extract = nullptr;
    if (auto bound = library->bind(abi, "vellix_pdf_text_abi"); !bound) return fail(bound.error());
    if (auto bound = library->bind(extract, "vellix_pdf_text_extract"); !bound) return fail(bound.error());
    // The version is compared before `extract` is handed out, so a plugin built to another
    // interface is never called through this function type.
    if (abi() != kVellixPdfTextAbi)
      return fail(
          fmt::format("{}/{} is of another version ({}, expected {})", *dir, kPdfPluginFile, abi(), kVellixPdfTextAbi));
    return extract;
  }();
  return loaded;
}

// What the plugin hands back: each page's text (nullopt: the page could not be read), or the
// reader's failure.
struct PdfPages {
  // Page i + 1 is at index i, so an unreadable page must take a slot too or the later pages would
  // be numbered too low.
  std::vector<std::optional<std::string>> pages;
  std::string failure;

  // `user` is the `PdfPages` that the sink was built with. A null `text` marks an unreadable page,
  // while a size of 0 gives an empty string, which `analyze` later skips as blank. The bytes are
  // copied, so the plugin's buffer need not outlive the call.
  static void on_page(void* user, const char* text, std::size_t size) {
    auto* self = static_cast<PdfPages*>(user);
    if (text == nullptr) {
      self->pages.emplace_back(std::nullopt);
    } else {
      self->pages.emplace_back(std::string(text, size));
    }
  }
  static void on_failure(void* user, const char* message, std::size_t size) {
    static_cast<PdfPages*>(user)->failure.assign(message, size);
  }
};

// Owns the libarchive handle, so every early return of `read_document_xml` frees it. Copying is
// deleted because two copies would free the same handle twice.
struct ZipReader {
  explicit ZipReader(const libarchive::Api& api) : api(api), a(api.read_new()) {}
  ~ZipReader() { api.read_free(a); }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  const libarchive::Api& api;
  archive* a;
};

// libarchive returns null when it has recorded no error text, and a std::string must not be built
// from null.
std::string archive_message(const libarchive::Api& api, archive* a, std::string_view fallback) {
  const char* message = api.error_string(a);
  return message != nullptr ? std::string(message) : std::string(fallback);
}

// word/document.xml of the archive, or the diagnostic.
Result<std::string, std::string> read_document_xml(std::string_view zip) {
  const auto& loaded = libarchive::api();
  if (!loaded) return Err(fmt::format("DOCX zip open failed: {}", loaded.error()));
  const libarchive::Api& api = *loaded;
  ZipReader reader(api);
  // ZIP is the sole format enabled, so other archive types are not recognised even if libarchive
  // could read them.
  api.read_support_format_zip(reader.a);
  // libarchive reads from this memory without copying it, so the bytes behind `zip` must live
  // until the reader is gone.
  if (api.read_open_memory(reader.a, zip.data(), zip.size()) != ARCHIVE_OK)
    return Err(fmt::format("DOCX zip open failed: {}", archive_message(api, reader.a, "not a zip archive")));
  archive_entry* entry = nullptr;
  while (true) {
    // Entries come in archive order and the walk stops at the wanted one, leaving the reader
    // placed on its data. A warning status still delivers a usable entry.
    int status = api.read_next_header(reader.a, &entry);
    if (status == ARCHIVE_EOF) return Err(std::string("DOCX missing word/document.xml: no such entry in the archive"));
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      // Nothing at all could be read: not a ZIP archive; later: the entry list broke off.
      std::string message = archive_message(api, reader.a, "unreadable archive");
      if (api.file_count(reader.a) == 0) return Err(fmt::format("DOCX zip open failed: {}", message));
      return Err(fmt::format("DOCX missing word/document.xml: {}", message));
    }
    const char* name = api.entry_pathname(entry);
    if (name != nullptr && std::string_view(name) == "word/document.xml") break;
  }
  std::string xml;
  char buffer[65536];
  while (true) {
    la_ssize_t n = api.read_data(reader.a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) return Err(fmt::format("DOCX XML read failed: {}", archive_message(api, reader.a, "entry unreadable")));
    // Tested before the append, so `xml` never grows past the limit; exactly the limit is
    // accepted.
    if (xml.size() + static_cast<std::size_t>(n) > kDocumentInputLimit)
      return Err(fmt::format("DOCX XML read failed: word/document.xml exceeds {} bytes", kDocumentInputLimit));
    xml.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the joined text, not per buffer, since a multi-byte character may straddle two
  // reads.
  if (!text::is_valid_utf8(xml)) return Err(std::string("DOCX XML read failed: stream did not contain valid UTF-8"));
  return xml;
}

// Builds the result in one pass, so text put in by `to` is not searched again. `from` must not be
// empty: `pos` would stop advancing and the loop would not end.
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

// Output is never scanned again: "&amp;lt;" gives "&" for its first five characters, then "lt;" is
// copied, so the result is "&lt;" and not "<". Anything else after "&", such as a numeric
// reference, stays as written.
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
    // The first non-blank line alone decides, heading or not. For a PDF entry it is "Page 3" or
    // the like, which `heading_of_line` makes a level 1 heading.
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
  // Closing tags must become breaks and tabs before the tag pattern runs, which would otherwise
  // delete them and join neighbouring paragraphs.
  replace_all(s, "</w:p>", "\n");
  replace_all(s, "</w:tr>", "\n");
  replace_all(s, "</w:tc>", "\t");
  replace_all(s, "<w:tab/>", "\t");
  replace_all(s, "<w:br/>", "\n");
  // Entities are decoded after the tags are gone, so a typed "&lt;b&gt;" survives as "<b>" instead
  // of being removed as a tag.
  s = decode_entities(tag_re.replace_all(s, ""));
  std::string out;
  for (std::string_view line : text::lines(s)) {
    // Trimming also drops tabs at the ends. Two cells whose paragraphs close inside them give
    // "A\n\tB\n\t\n", which comes out as "A\nB".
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
  // The file is read before the plugin is asked for, so an unreadable file is reported without
  // loading it.
  auto bytes = read_document_file(input.path);
  if (!bytes) return failed_document(input, id(), kDescription, fmt::format("PDF load failed: {}", bytes.error()));
  const auto& extract = pdf_text_extract();
  if (!extract) return failed_document(input, id(), kDescription, fmt::format("PDF load failed: {}", extract.error()));
  PdfPages read;
  // The sink holds a plain pointer to `read`, which therefore has to stay in place until the
  // extract call returns.
  const VellixPdfTextSink sink{&read, &PdfPages::on_page, &PdfPages::on_failure};
  switch ((*extract)(bytes->data(), bytes->size(), &sink)) {
    case kVellixPdfTextOk: break;
    case kVellixPdfTextUnreadable:
      return failed_document(input, id(), kDescription, "PDF load failed: not a readable PDF document");
    case kVellixPdfTextEncrypted:
      return failed_document(input, id(), kDescription, "PDF load failed: the document is encrypted");
    default: return failed_document(input, id(), kDescription, fmt::format("PDF load failed: {}", read.failure));
  }
  std::vector<std::string> entries;
  // Blank pages are dropped but page numbers are kept: with page 2 blank and page 3 unreadable,
  // the entries are "Page 1" and "Page 3", the latter with a failure note as its text.
  for (std::size_t i = 0; i < read.pages.size(); ++i) {
    if (!read.pages[i]) {
      entries.push_back(fmt::format("Page {}\n\n[Text extraction failed: {}]", i + 1, "the page could not be read"));
      continue;
    }
    const std::string& text = *read.pages[i];
    if (text::trim(text).empty()) continue;
    entries.push_back(fmt::format("Page {}\n\n{}", i + 1, text));
  }
  // Reached when there are no pages or all are blank. Unreadable pages made an entry above, so a
  // document of those alone does not end here.
  if (entries.empty()) return failed_document(input, id(), kDescription, "PDF contained no extractable text");
  std::vector<TextSection> sections;
  for (std::size_t i = 0; i < entries.size(); ++i) sections.push_back(whole_text_section(entries[i], i + 1, i + 1));
  return assemble_document_output(input, kDescription, sections);
}

bool WordAdapter::supports(const AdapterInput& input) const {
  return input.extension == "docx" || input.extension == "doc";
}

AdapterOutput WordAdapter::analyze(const AdapterContext&, const AdapterInput& input) const {
  // Decided by extension alone, before the file is opened.
  if (input.extension == "doc")
    return failed_document(input, id(), "Legacy Word .doc document (file-level only)",
                           "binary .doc text extraction is not supported; use .docx for paragraph extraction");
  constexpr std::string_view kDescription = "Word DOCX document";
  auto bytes = read_document_file(input.path);
  if (!bytes) return failed_document(input, id(), kDescription, fmt::format("DOCX open failed: {}", bytes.error()));
  auto xml = read_document_xml(*bytes);
  if (!xml) return failed_document(input, id(), kDescription, xml.error());
  // Section line numbers count the lines of the extracted text, not those of the XML.
  return assemble_document_output(input, kDescription, split_text_sections(docx_xml_to_text(*xml)));
}

bool TextAdapter::supports(const AdapterInput& input) const {
  const std::string& e = input.extension;
  return e == "txt" || e == "text" || e == "rst" || e == "adoc" || e == "log";
}

AdapterOutput TextAdapter::analyze(const AdapterContext&, const AdapterInput& input) const {
  constexpr std::string_view kDescription = "Plain text document";
  // Goes through the source-code reader, so the limit here is `kAdapterFileLimit`, not
  // `kDocumentInputLimit`.
  auto text = read_source_text(input.path);
  if (!text) return failed_document(input, id(), kDescription, text.error().message);
  return assemble_document_output(input, kDescription, split_text_sections(*text));
}

}  // namespace vellix::analyze::adapters
