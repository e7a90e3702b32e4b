// platform::ingest — the XML readers, JUnit and Cobertura (see ingest.hpp).
//
// The document is parsed in place in the buffer it was read into, so the parse costs the element
// tree and no second copy of the text. pugixml never reads a DTD or an external entity; the
// five predefined entities and character references are decoded. A document that does not parse
// is read again and scanned with the regular expressions of the old text scan instead.
#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/ingest.hpp"

namespace vellix::platform::ingest {

namespace {

constexpr float kXmlConfidence = 0.85f;

// Calls f(element) for every element named `name` below `root`, in document order. Iterative, so
// that nesting depth costs no stack.
template <class F>
void for_each_element(const pugi::xml_node& root, const char* name, F&& f) {
  pugi::xml_node n = root.first_child();
  while (n) {
    if (n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0) f(n);
    if (pugi::xml_node child = n.first_child()) {
      n = child;
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      if (n == root) return;
    }
    if (n) n = n.next_sibling();
  }
}

// An attribute's decoded value as valid UTF-8 (a character reference may name a lone surrogate).
std::string attribute_text(const pugi::xml_attribute& a) {
  const std::string_view v = a.value();
  return text::is_valid_utf8(v) ? std::string(v) : text::from_utf8_lossy(v);
}

bool has_child(const pugi::xml_node& n, const char* name) { return static_cast<bool>(n.child(name)); }

std::string_view junit_outcome(const pugi::xml_node& testcase) {
  if (has_child(testcase, "failure")) return "failed";
  if (has_child(testcase, "error")) return "error";
  if (has_child(testcase, "skipped")) return "skipped";
  return "passed";
}

// A line rate as a decimal number times 100; 0 when the text is not a finite decimal number.
double line_rate_percent(std::string_view t) {
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('-')) return 0.0;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return 0.0;
  return v * 100.0;
}

std::string cobertura_detail(std::string_view line_rate) { return format_percent(line_rate_percent(line_rate)) + "%"; }

using FromDocument = void (*)(const pugi::xml_document&, RecordMaker&, Records&);
using FromText = void (*)(std::string_view, RecordMaker&, Records&);

// Parses the file and reads its records with `from_document`; a file that is not well-formed XML
// is read again and scanned with `from_text`, its records marked as fallback.
Result<Records, IngestError> read_xml(const std::string& path, EvidenceKind kind, std::string_view producer,
                                      FromDocument from_document, FromText from_text) {
  auto text = read_input(path);
  if (!text.ok()) return Err(std::move(text).error());
  Records out;
  {
    pugi::xml_document doc;
    // pugixml parses in the buffer and keeps pointers into it; `text` outlives `doc`.
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(text->data(), text->size(), pugi::parse_default, pugi::encoding_utf8);
    if (parsed.status == pugi::status_ok) {
      RecordMaker maker(kind, producer, kXmlConfidence, /*fallback=*/false, path);
      from_document(doc, maker, out);
      return out;
    }
  }
  // The failed parse has written into the buffer; the scan needs the text as it stands in the file.
  text = read_input(path);
  if (!text.ok()) return Err(std::move(text).error());
  RecordMaker maker(kind, producer, kXmlConfidence, /*fallback=*/true, path);
  from_text(*text, maker, out);
  return out;
}

// Room for one record per element named `name`, so that the list never regrows on the way.
void reserve_for(const pugi::xml_document& doc, const char* name, Records& out) {
  std::size_t count = 0;
  for_each_element(doc, name, [&](const pugi::xml_node&) { ++count; });
  out.reserve(count);
}

void junit_from_document(const pugi::xml_document& doc, RecordMaker& maker, Records& out) {
  reserve_for(doc, "testcase", out);
  for_each_element(doc, "testcase", [&](const pugi::xml_node& tc) {
    std::string target = attribute_text(tc.attribute("classname"));
    target += "::";
    target += attribute_text(tc.attribute("name"));
    maker.emit(out, std::move(target), std::string(junit_outcome(tc)));
  });
}

void junit_from_text(std::string_view text, RecordMaker& maker, Records& out) {
  static const auto re =
      regex::Regex::must_compile(R"re(<testcase[^>]*classname="([^"]*)"[^>]*name="([^"]*)"[^>]*/?>)re");
  re.for_each_captures(text, [&](const regex::Captures& c) {
    std::string target(c.str(1));
    target += "::";
    target += c.str(2);
    maker.emit(out, std::move(target), "unknown");
    return true;
  });
}

void cobertura_from_document(const pugi::xml_document& doc, RecordMaker& maker, Records& out) {
  reserve_for(doc, "class", out);
  for_each_element(doc, "class", [&](const pugi::xml_node& c) {
    const pugi::xml_attribute name = c.attribute("name"), file = c.attribute("filename"),
                              rate = c.attribute("line-rate");
    if (!name || !file || !rate) return;
    std::string target = attribute_text(name);
    target += "@";
    target += attribute_text(file);
    maker.emit(out, std::move(target), cobertura_detail(rate.value()));
  });
}

void cobertura_from_text(std::string_view text, RecordMaker& maker, Records& out) {
  static const auto re =
      regex::Regex::must_compile(R"re(<class[^>]*name="([^"]*)"[^>]*filename="([^"]*)"[^>]*line-rate="([^"]*)")re");
  re.for_each_captures(text, [&](const regex::Captures& c) {
    std::string target(c.str(1));
    target += "@";
    target += c.str(2);
    maker.emit(out, std::move(target), cobertura_detail(c.str(3)));
    return true;
  });
}

}  // namespace

Result<Records, IngestError> parse_junit_xml(const std::string& path) {
  return read_xml(path, EvidenceKind::TestResult, "junit", junit_from_document, junit_from_text);
}

Result<Records, IngestError> parse_cobertura(const std::string& path) {
  return read_xml(path, EvidenceKind::Coverage, "cobertura", cobertura_from_document, cobertura_from_text);
}

}  // namespace vellix::platform::ingest
