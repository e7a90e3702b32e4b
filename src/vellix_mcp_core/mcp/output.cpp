#include "vellix_mcp_core/mcp/output.hpp"

#include <fmt/format.h>

#include <algorithm>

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
  return cli_output_result(output, parse_json, AnswerBounds{});
}

namespace {

// The value with every array, at any depth, cut to its first `length` items.
json::Value arrays_cut_to(const json::Value& value, std::size_t length) {
  if (value.is_array()) {
    const json::Array& items = value.as_array();
    json::Array out;
    out.reserve(std::min(length, items.size()));
    for (std::size_t i = 0; i < items.size() && i < length; ++i) out.push_back(arrays_cut_to(items[i], length));
    return json::Value(std::move(out));
  }
  if (value.is_object()) {
    json::Object out;
    out.reserve(value.as_object().size());
    for (const json::Member& m : value.as_object()) out.set(m.key, arrays_cut_to(m.value, length));
    return json::Value(std::move(out));
  }
  return value;
}

std::size_t longest_array(const json::Value& value) {
  std::size_t longest = 0;
  if (value.is_array()) {
    longest = value.as_array().size();
    for (const json::Value& item : value.as_array()) longest = std::max(longest, longest_array(item));
  } else if (value.is_object()) {
    for (const json::Member& m : value.as_object()) longest = std::max(longest, longest_array(m.value));
  }
  return longest;
}

// The largest common array length whose cut value takes at most `room` compact bytes, found by
// halving (each probe builds and measures one cut value); none when even empty arrays do not fit.
std::optional<json::Value> largest_partial(const json::Value& value, std::size_t room) {
  std::optional<json::Value> best;
  std::size_t low = 0;
  std::size_t high = longest_array(value);
  while (low <= high) {
    const std::size_t mid = low + (high - low) / 2;
    json::Value cut = arrays_cut_to(value, mid);
    if (output::compact_size(cut) <= room) {
      best = std::move(cut);
      low = mid + 1;
    } else {
      if (mid == 0) break;
      high = mid - 1;
    }
  }
  return best;
}

}  // namespace

json::Value cap_answer_lists(json::Value value, std::size_t max_items) {
  if (value.is_array()) {
    json::Array& items = value.as_array();
    if (items.size() > max_items) items.resize(max_items);
    return value;
  }
  if (!value.is_object()) return value;
  json::Object out;
  for (json::Member& m : value.as_object()) {
    const bool cut = m.value.is_array() && m.value.as_array().size() > max_items;
    const std::size_t total = m.value.is_array() ? m.value.as_array().size() : 0;
    out.set(m.key, cap_answer_lists(std::move(m.value), max_items));
    if (cut && !value.as_object().contains(m.key + "_total"))
      out.set(m.key + "_total", json::Value(static_cast<unsigned long long>(total)));
  }
  return json::Value(std::move(out));
}

json::Value cli_output_result(std::string_view output, bool parse_json, const AnswerBounds& bounds) {
  if (parse_json) {
    if (auto parsed = json::parse(output)) {
      json::Value structured = structured_object(std::move(*parsed));
      if (bounds.max_items) structured = cap_answer_lists(std::move(structured), *bounds.max_items);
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
      bounded.set("follow_up", json::Value(bounds.follow_up));
      bounded.set("summary", json::Value(summarize_structured(structured)));
      // What fits of the value itself: its lists cut to one common length, so that an agent
      // still gets entities to act on.
      const std::size_t used = compact_size(json::Value(bounded)) + std::string_view(R"(,"partial":)").size();
      if (used < MAX_STRUCTURED_BYTES) {
        if (std::optional<json::Value> partial = largest_partial(structured, MAX_STRUCTURED_BYTES - used))
          bounded.set("partial", std::move(*partial));
      }
      return tool_result(std::string(BOUNDED_SUMMARY_NOTICE), false, json::Value(std::move(bounded)));
    }
  }
  return tool_result(cap_text(output), false);
}

}  // namespace vellix::mcp::output
