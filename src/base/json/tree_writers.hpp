// The pretty, compact and CBOR writers as templates over the node type, so that json::Value
// trees and read-only json::Document trees go through one code path and give the same bytes.
// Internal to the writers: json/write.cpp, cbor.cpp and json/document.cpp instantiate them.
//
// A node offers the read side of json::Value: type() and the is_* tests, the scalar accessors
// as_bool/as_u64/as_i64/as_f64/is_f32/as_string, and as_array()/as_object() ranges with size()
// and empty() whose members have `key` and `value`. A node may also offer number_lexeme()
// (json::Value does: a float that keeps its source text prints that text).
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

#include "base/cbor.hpp"
#include "base/json/value.hpp"
#include "base/json/write.hpp"

namespace vellix::json::tree_writers {

template <class Node>
void write_number(std::string& out, const Node& v) {
  char buf[32];
  if (v.is_u64()) {
    auto r = std::to_chars(buf, buf + sizeof buf, v.as_u64());
    out.append(buf, r.ptr);
  } else if (v.is_i64()) {
    auto r = std::to_chars(buf, buf + sizeof buf, v.as_i64());
    out.append(buf, r.ptr);
  } else {
    double d = v.as_f64();
    if constexpr (requires { v.number_lexeme(); }) {
      if (const std::string* lexeme = v.number_lexeme()) {
        out.append(*lexeme);
        return;
      }
    }
    if (!std::isfinite(d)) {
      out.append("null");
    } else if (v.is_f32()) {
      append_f32(out, static_cast<float>(d));
    } else {
      append_f64(out, d);
    }
  }
}

template <class Node>
void write_scalar(std::string& out, const Node& v) {
  switch (v.type()) {
    case Type::Null: out.append("null"); break;
    case Type::Bool: out.append(v.as_bool() ? "true" : "false"); break;
    case Type::U64:
    case Type::I64:
    case Type::F64: write_number(out, v); break;
    case Type::String: write_string(out, v.as_string()); break;
    default: break;
  }
}

inline void indent(std::string& out, size_t depth) { out.append(2 * depth, ' '); }

// The pretty writer's hook after each element and member: a streaming caller hands the text so
// far on and clears it; the default keeps everything.
struct KeepAll {
  void operator()(std::string&) const {}
};

template <class Node, class Flush = KeepAll>
void pretty(std::string& out, const Node& v, size_t depth, const Flush& flush = {}) {
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.empty()) {
      out.append("[]");
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& e : a) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('\n');
      indent(out, depth + 1);
      pretty(out, e, depth + 1, flush);
      flush(out);
    }
    out.push_back('\n');
    indent(out, depth);
    out.push_back(']');
  } else if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.empty()) {
      out.append("{}");
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& m : o) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('\n');
      indent(out, depth + 1);
      write_string(out, m.key);
      out.append(": ");
      pretty(out, m.value, depth + 1, flush);
      flush(out);
    }
    out.push_back('\n');
    indent(out, depth);
    out.push_back('}');
  } else {
    write_scalar(out, v);
  }
}

template <class Node>
void compact(std::string& out, const Node& v) {
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out.push_back(',');
      first = false;
      compact(out, e);
    }
    out.push_back(']');
  } else if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& m : v.as_object()) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, m.key);
      out.push_back(':');
      compact(out, m.value);
    }
    out.push_back('}');
  } else {
    write_scalar(out, v);
  }
}

template <class Node>
void encode_cbor(std::string& out, const Node& v) {
  switch (v.type()) {
    case Type::Null: out.push_back(static_cast<char>(0xF6)); break;
    case Type::Bool: out.push_back(static_cast<char>(v.as_bool() ? 0xF5 : 0xF4)); break;
    case Type::U64: cbor::append_head(out, 0, v.as_u64()); break;
    case Type::I64: cbor::append_head(out, 1, static_cast<uint64_t>(-1 - v.as_i64())); break;
    case Type::F64: cbor::append_float(out, v.as_f64()); break;
    case Type::String: {
      const auto& s = v.as_string();
      cbor::append_head(out, 3, s.size());
      out.append(s.data(), s.size());
      break;
    }
    case Type::Array: {
      const auto& a = v.as_array();
      cbor::append_head(out, 4, a.size());
      for (const auto& e : a) encode_cbor(out, e);
      break;
    }
    case Type::Object: {
      const auto& o = v.as_object();
      cbor::append_head(out, 5, o.size());
      for (const auto& m : o) {
        cbor::append_head(out, 3, m.key.size());
        out.append(m.key.data(), m.key.size());
        encode_cbor(out, m.value);
      }
      break;
    }
  }
}

}  // namespace vellix::json::tree_writers
