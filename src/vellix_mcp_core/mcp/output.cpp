#include "vellix_mcp_core/mcp/output.hpp"

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/text.hpp"

namespace vellix::mcp::output {

namespace {

json::Value text_content(std::string text) {
  json::Object item;
  item.set("type", json::Value("text"));
  item.set("text", json::Value(std::move(text)));
  json::Array content;
  content.emplace_back(std::move(item));
  return json::Value(std::move(content));
}

json::Object result_object(std::string text, bool is_error) {
  json::Object o;
  o.set("content", text_content(std::move(text)));
  o.set("isError", json::Value(is_error));
  return o;
}

// The quoted, escaped length of a string as the JSON writers print it.
std::size_t quoted_size(std::string_view s) {
  std::size_t n = 2;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
      n += 2;
    else if (c < 0x20)
      n += 6;  // \u00xx
    else
      n += 1;
  }
  return n;
}

std::size_t compact_size(const json::Value& v, std::string& scratch) {
  switch (v.type()) {
    case json::Type::String: return quoted_size(v.as_string());
    case json::Type::Array: {
      const json::Array& a = v.as_array();
      std::size_t n = 2 + (a.empty() ? 0 : a.size() - 1);  // brackets and commas
      for (const json::Value& e : a) n += compact_size(e, scratch);
      return n;
    }
    case json::Type::Object: {
      const json::Object& o = v.as_object();
      std::size_t n = 2 + (o.empty() ? 0 : o.size() - 1);  // braces and commas
      for (const json::Member& m : o) n += quoted_size(m.key) + 1 + compact_size(m.value, scratch);
      return n;
    }
    default:
      // Null, booleans and numbers are short: the writer's own rendering is measured.
      scratch.clear();
      json::write_compact(scratch, v);
      return scratch.size();
  }
}

}  // namespace

json::Value tool_result(std::string text, bool is_error) {
  return json::Value(result_object(std::move(text), is_error));
}

json::Value tool_result(std::string text, bool is_error, json::Value structured) {
  json::Object o = result_object(std::move(text), is_error);
  o.set("structuredContent", std::move(structured));
  return json::Value(std::move(o));
}

json::Value tool_error_result(std::string_view code, std::string message) {
  json::Object error;
  error.set("code", json::Value(code));
  error.set("message", json::Value(message));
  json::Object structured;
  structured.set("error", json::Value(std::move(error)));
  return tool_result(std::move(message), true, json::Value(std::move(structured)));
}

json::Value failure_text_result(std::string text) { return tool_result(std::move(text), true); }

std::string cap_text(std::string_view text) {
  if (text.size() <= MAX_TEXT_BYTES) return std::string(text);
  const std::size_t cut = text::floor_char_boundary(text, TEXT_CUT_BYTES);
  std::string out;
  out.reserve(cut + TEXT_TRUNCATION_NOTICE.size());
  out.append(text.substr(0, cut));
  out.append(TEXT_TRUNCATION_NOTICE);
  return out;
}

std::size_t compact_size(const json::Value& value) {
  std::string scratch;
  return compact_size(value, scratch);
}

std::string summarize_structured(const json::Value& value) {
  if (!value.is_object() || value.as_object().empty()) return "Vellix returned structured content.";
  const json::Object& o = value.as_object();
  if (const json::Value* error = o.find("error"); error && error->is_string())
    return "Vellix returned structured error: " + error->as_string();
  if (const json::Value* hits = o.find("hits"); hits && hits->is_array())
    return fmt::format("Vellix returned {} structured hit(s).", hits->as_array().size());
  if (const json::Value* rows = o.find("rows"); rows && rows->is_array())
    return fmt::format("Vellix returned {} structured row(s).", rows->as_array().size());
  std::string fields;
  std::size_t listed = 0;
  for (const json::Member& m : o) {
    if (listed == 6) break;
    if (listed++ > 0) fields += ", ";
    fields += m.key;
  }
  return "Vellix returned structured content with fields: " + fields + ".";
}

json::Value structured_object(json::Value value) {
  if (value.is_object()) return value;
  json::Object wrapped;
  wrapped.set("value", std::move(value));
  return json::Value(std::move(wrapped));
}

json::Value cli_output_result(std::string_view output, bool parse_json) {
  if (parse_json) {
    if (auto parsed = json::parse(output)) {
      json::Value structured = structured_object(std::move(*parsed));
      const std::size_t bytes = compact_size(structured);
      if (bytes <= MAX_STRUCTURED_BYTES) {
        std::string summary = cap_text(summarize_structured(structured));
        return tool_result(std::move(summary), false, std::move(structured));
      }
      json::Object bounded;
      bounded.set("truncated", json::Value(true));
      bounded.set("truncation_reason", json::Value("structured_content_bytes_exceeded"));
      bounded.set("original_bytes", json::Value(static_cast<unsigned long long>(bytes)));
      bounded.set("max_structured_bytes", json::Value(static_cast<unsigned long long>(MAX_STRUCTURED_BYTES)));
      bounded.set("follow_up", json::Value(BOUNDED_SUMMARY_FOLLOW_UP));
      bounded.set("summary", json::Value(summarize_structured(structured)));
      return tool_result(std::string(BOUNDED_SUMMARY_NOTICE), false, json::Value(std::move(bounded)));
    }
  }
  return tool_result(cap_text(output), false);
}

}  // namespace vellix::mcp::output
