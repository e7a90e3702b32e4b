// TOML reader: any bytes. A document is walked through every table, array and scalar (spans
// must lie inside the text); an error is rendered with its gutter and carets.
#include "base/toml/toml.hpp"
#include "fuzz_check.hpp"

using namespace vellix;

namespace {

void walk(const toml::Node& node, size_t text_size, size_t depth) {
  fuzz::check(depth < 100000, "runaway nesting");
  if (auto span = node.span()) fuzz::check(span->begin <= span->end && span->end <= text_size, "span outside text");
  for (const toml::Entry& e : node.entries()) {
    fuzz::check(e.key_span.end <= text_size, "key span outside text");
    fuzz::check(node.get(e.key) != nullptr, "entry not found by its own key");
    walk(*e.value, text_size, depth + 1);
  }
  for (const toml::Node* item : node.items()) walk(*item, text_size, depth + 1);
  (void)node.as_string();
  (void)node.as_integer();
  (void)node.as_float();
  if (const toml::DateTime* dt = node.as_datetime()) {
    (void)dt->to_string();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  auto doc = toml::parse(text);
  if (doc.ok()) {
    walk(doc->root(), text.size(), 0);
    return 0;
  }
  std::string rendered = doc.error().to_string();
  fuzz::check(!rendered.empty() && rendered.back() == '\n', "error text does not end with a newline", rendered);
  (void)doc.error().place();
  return 0;
}
