/*
 * Builds small PDF and DOCX fixtures in memory, writes them to a temporary directory and checks
 * the entities and diagnostics that the PDF, Word and plain text adapters return for them.
 * make_pdf and make_zip produce the file bytes, with document_xml supplying the Word markup for
 * the archives. After analyze has run, section_signatures and messages flatten its output into
 * string lists, so one comparison covers content, count and order. The last tests cover the choice
 * of adapter by extension and the section made from a whole text.
 */
#include "vellix_core/analyze/adapters/document_adapters.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/adapters/symbol_brief.hpp"

namespace vellix::analyze::adapters {
namespace document_adapters_test {

using testing::entity_ids;
using testing::input_for;
using Strings = std::vector<std::string>;

// A small PDF with one page per text, "" for a blank page, in Helvetica.
std::string make_pdf(const Strings& pages) {
  // An object's number is its index here plus one, so the push order must agree with the fixed
  // references 2 0 R and 3 0 R and with first_page. Page i takes number 4 + 2i and its stream 5 +
  // 2i: three pages use 4, 6 and 8, with streams 5, 7 and 9.
  std::vector<std::string> objects;
  std::string kids;
  const std::size_t first_page = 4;  // 1 catalog, 2 pages, 3 font, then page/content pairs
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", first_page + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents {} 0 R >>",
                    first_page + 2 * i + 1));
    // The text lands unescaped in a PDF literal string, so fixture texts must avoid backslashes
    // and unbalanced parentheses. A blank page still gets a stream, of length 0, which keeps the
    // numbering in step.
    std::string content = pages[i].empty() ? "" : fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", pages[i]);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the append, because the xref table must point at the first byte of the object;
    // object 1 starts at byte 9, right after the version line.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  std::size_t xref = pdf.size();
  // An xref entry must be exactly 20 bytes, hence the zero padding and the space before the
  // newline. Entry 0 heads the free list, so three pages make 9 objects but a count of 10.
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t off : offsets) pdf += fmt::format("{:010} 00000 n \n", off);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

// A ZIP archive of the given entries (name, content), deflated.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  // Large fixtures compress well; grow the buffer until the archive fits.
  std::size_t capacity = 1 << 20;
  // An estimate for content that compresses, not an upper bound: an entry of 67108865 bytes adds
  // 671088 + 4096, so incompressible data of that size would not fit.
  for (const auto& [name, content] : entries) capacity += content.size() / 100 + 4096;
  buffer.resize(capacity);
  // The writer keeps the addresses of the buffer and of used, so the buffer must have its final
  // size by now and both must outlive the close.
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the central directory and still moves used, so the copy has to come afterwards.
  // Its explicit length preserves the NUL bytes in the archive.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

std::string document_xml(std::string_view body) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>{}</w:body></w:document>",
      body);
}

Strings section_signatures(const AdapterOutput& out) {
  Strings s;
  for (const auto& e : out.entities)
    if (e.kind == EntityKind::DocSection) s.push_back(e.signature.value_or(""));
  return s;
}

Strings messages(const AdapterOutput& out) {
  Strings s;
  for (const auto& d : out.diagnostics) s.push_back(d.adapter + ": " + d.message);
  return s;
}

TEST(PdfAdapter, PagesBecomeSectionsNumberedByEntry) {
  vellix::testing::TempDir dir;
  dir.write("paper.pdf", make_pdf({"Hello first", "", "Third page"}));
  auto out = PdfAdapter().analyze({}, input_for("paper.pdf", dir.path()));
  // gtest evaluates the streamed operand only on failure, when there is at least one message to
  // index.
  EXPECT_TRUE(out.diagnostics.empty()) << messages(out)[0];
  auto s1 = testing::find_entity(out, "doc-section::paper.pdf#chunk-0001");
  auto s2 = testing::find_entity(out, "doc-section::paper.pdf#chunk-0002");
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s1->description, "Page 1");
  EXPECT_EQ(s2->description, "Page 3");
  EXPECT_EQ(s1->line, 1u);
  EXPECT_EQ(s2->line, 2u);
  EXPECT_EQ(s2->end_line, 2u);
  EXPECT_NE(s1->signature->find("Hello first"), std::string::npos);
  EXPECT_TRUE(s1->signature->starts_with("Page 1\n\n"));
  EXPECT_EQ(testing::find_entity(out, "doc::paper.pdf")->description, "PDF document");
}

TEST(PdfAdapter, Failures) {
  vellix::testing::TempDir dir;
  dir.write("blank.pdf", make_pdf({"", ""}));
  dir.write("broken.pdf", "%PDF-1.4\nthis is not a document\n");
  std::filesystem::path huge = dir / "huge.pdf";
  { std::ofstream(huge.string()) << "%PDF"; }
  std::filesystem::resize_file(huge, kDocumentInputLimit + 1);  // sparse: cheap to make

  auto blank = PdfAdapter().analyze({}, input_for("blank.pdf", dir.path()));
  EXPECT_EQ(messages(blank), Strings{"pdf: PDF contained no extractable text"});
  EXPECT_TRUE(section_signatures(blank).empty());
  EXPECT_EQ(blank.entities.size(), 2u);

  auto broken = PdfAdapter().analyze({}, input_for("broken.pdf", dir.path()));
  ASSERT_EQ(broken.diagnostics.size(), 1u);
  EXPECT_TRUE(broken.diagnostics[0].message.starts_with("PDF load failed: ")) << broken.diagnostics[0].message;
  EXPECT_EQ(broken.diagnostics[0].path, "broken.pdf");

  auto big = PdfAdapter().analyze({}, input_for("huge.pdf", dir.path()));
  EXPECT_EQ(messages(big), Strings{"pdf: PDF load failed: file exceeds 67108864 bytes"});
  auto missing = PdfAdapter().analyze({}, input_for("missing.pdf", dir.path()));
  ASSERT_EQ(missing.diagnostics.size(), 1u);
  EXPECT_TRUE(missing.diagnostics[0].message.starts_with("PDF load failed: "));
}

TEST(WordAdapter, TablesEntitiesAndBreaks) {
  vellix::testing::TempDir dir;
  // The second paragraph checks that entities are decoded once: the escaped ampersand followed by
  // lt; must stay as four characters and not turn into a less-than sign. A plain break gives a
  // newline but a page break gives nothing, so two and three join up as twothree. Paragraphs in
  // table cells get a line each, like those outside.
  std::string body =
      "<w:p><w:r><w:t>Intro</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>a &amp;lt; b</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Tom &amp; Jerry &quot;x&quot; &apos;y&apos; &gt;</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc>"
      "</w:tr></w:tbl>"
      "<w:p><w:r><w:t>one</w:t><w:br/><w:t>two</w:t><w:br w:type=\"page\"/><w:t>three</w:t><w:tab/><w:t>four</w:t>"
      "</w:r></w:p>";
  EXPECT_EQ(docx_xml_to_text(document_xml(body)),
            "Intro\na &lt; b\nTom & Jerry \"x\" 'y' >\nA\nB\none\ntwothree\tfour");

  dir.write("doc.docx", make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document_xml(body)}}));
  auto out = WordAdapter().analyze({}, input_for("doc.docx", dir.path()));
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_EQ(testing::find_entity(out, "doc::doc.docx")->description, "Word DOCX document");
  EXPECT_EQ(section_signatures(out), Strings{"Intro\na &lt; b\nTom & Jerry \"x\" 'y' >\nA\nB\none\ntwothree\tfour"});
}

TEST(WordAdapter, Failures) {
  vellix::testing::TempDir dir;
  std::string docx = make_zip({{"word/document.xml", document_xml("<w:p><w:r><w:t>x</w:t></w:r></w:p>")}});
  dir.write("report.doc", docx);  // a real DOCX, but the extension decides
  dir.write("nodoc.docx", make_zip({{"word/other.xml", "<x/>"}}));
  dir.write("notzip.docx", "plain text, not an archive");
  dir.write("empty.docx", make_zip({{"word/document.xml", document_xml("")}}));
  // The byte E9 opens a three-byte UTF-8 sequence, and the less-than sign after it cannot continue
  // one, so this part is not valid UTF-8.
  dir.write("latin1.docx", make_zip({{"word/document.xml", "<w:t>caf\xe9</w:t>"}}));
  // A small archive that inflates past the cap.
  dir.write("bomb.docx", make_zip({{"word/document.xml", std::string(kDocumentInputLimit + 1, ' ')}}));

  auto doc = WordAdapter().analyze({}, input_for("report.doc", dir.path()));
  EXPECT_EQ(messages(doc),
            Strings{"word: binary .doc text extraction is not supported; use .docx for paragraph extraction"});
  EXPECT_EQ(testing::find_entity(doc, "doc::report.doc")->description, "Legacy Word .doc document (file-level only)");
  EXPECT_TRUE(section_signatures(doc).empty());

  // The prefixes tell the stages apart: a file that cannot be opened, one that is no archive, an
  // archive without the document part, and a part that cannot be read. missing.docx is not written
  // above.
  struct Row {
    const char* file;
    const char* prefix;
  } rows[] = {{"nodoc.docx", "DOCX missing word/document.xml: "},
              {"notzip.docx", "DOCX zip open failed: "},
              {"missing.docx", "DOCX open failed: "},
              {"latin1.docx", "DOCX XML read failed: "},
              {"bomb.docx", "DOCX XML read failed: word/document.xml exceeds 67108864 bytes"}};
  for (const auto& row : rows) {
    auto out = WordAdapter().analyze({}, input_for(row.file, dir.path()));
    ASSERT_EQ(out.diagnostics.size(), 1u) << row.file;
    EXPECT_TRUE(out.diagnostics[0].message.starts_with(row.prefix)) << row.file << ": " << out.diagnostics[0].message;
    EXPECT_EQ(out.entities.size(), 2u) << row.file;
  }
  // An empty body counts as success without a diagnostic, whereas a PDF with no text reports one.
  auto empty = WordAdapter().analyze({}, input_for("empty.docx", dir.path()));
  EXPECT_TRUE(empty.diagnostics.empty());
  EXPECT_EQ(empty.entities.size(), 2u);
}

TEST(TextAdapter, SectionsAndSizeLimit) {
  vellix::testing::TempDir dir;
  dir.write("notes.txt", "# A\nx\n## B\ny\n");
  // Above the limit of 8388608 bytes, which is 8 * 1024 * 1024. This message includes the actual
  // size; the PDF one names just the limit.
  dir.write("big.log", std::string(9000000, 'x'));
  auto out = TextAdapter().analyze({}, input_for("notes.txt", dir.path()));
  EXPECT_EQ(section_signatures(out), (Strings{"# A\nx", "## B\ny"}));
  EXPECT_EQ(testing::find_entity(out, "doc::notes.txt")->description, "Plain text document");
  auto big = TextAdapter().analyze({}, input_for("big.log", dir.path()));
  EXPECT_EQ(messages(big), Strings{"text: file is 9000000 bytes, above the 8388608 byte adapter limit"});
  EXPECT_TRUE(section_signatures(big).empty());
}

TEST(DocumentAdapters, Supports) {
  // a.PDF shows that upper case is accepted for that extension, and a.md that none of the three
  // adapters claims Markdown. No fixture is written, so the answers cannot depend on file content.
  struct Row {
    std::string file;
    bool pdf, word, text;
  } rows[] = {{"a.PDF", true, false, false},  {"a.docx", false, true, false}, {"a.doc", false, true, false},
              {"a.txt", false, false, true},  {"a.text", false, false, true}, {"a.rst", false, false, true},
              {"a.adoc", false, false, true}, {"a.log", false, false, true},  {"a.md", false, false, false}};
  for (const auto& r : rows) {
    auto in = input_for(r.file);
    EXPECT_EQ(PdfAdapter().supports(in), r.pdf) << r.file;
    EXPECT_EQ(WordAdapter().supports(in), r.word) << r.file;
    EXPECT_EQ(TextAdapter().supports(in), r.text) << r.file;
  }
}

TEST(WholeTextSection, HeadingAndLines) {
  // The heading comes from the first line that is not blank, here the third. Line numbers are the
  // caller's and not counted from the text: a start of 0 is raised to 1 and an end below the start
  // is raised to it, so 0, 0 gives 1 to 1 and 5, 2 ends at 5.
  auto s = whole_text_section("\n  \n# Title\nbody", 0, 0);
  ASSERT_TRUE(s.heading.has_value());
  EXPECT_EQ(s.heading->title, "Title");
  EXPECT_EQ(s.heading->level, 1u);
  EXPECT_EQ(s.start_line, 1u);
  EXPECT_EQ(s.end_line, 1u);
  EXPECT_EQ(whole_text_section("x", 5, 2).end_line, 5u);
  EXPECT_FALSE(whole_text_section(" \n", 1, 1).heading.has_value());
}

}  // namespace document_adapters_test
}  // namespace vellix::analyze::adapters
