// JSON text writers for json::Value: the pretty form that every report and stored JSON file uses,
// and the compact form used on the wire and in one-line files.
//
// Pretty: two spaces per level, `"key": value`, `[]` and `{}` for empty containers, single line
// feeds, nothing after the closing bracket. Compact: no whitespace at all.
//
// Strings escape `"` and `\`, use \b \f \n \r \t, write other characters below U+0020 as \u00xx
// (lower-case hex) and leave everything else, `/`, U+007F and non-ASCII included, unchanged.
//
// Numbers: integers in decimal. Floats in the shortest form that reads back to the same value
// (for values tagged f32: the same single-precision value), laid out as:
//   - magnitude in [1e-5, 1e16): fixed notation, integral values keep ".0"   (2.0, 0.00001, 1.5)
//   - otherwise exponent form without "+" or zero padding                    (1e16, 1.5e-7)
//   - NaN and the infinities are written as null.
// These are the only number layouts of the system; error messages that show a float use
// format_f64 so that they agree with the writers.
//
// The writers live in namespace vellix::json with the value type.
#pragma once

#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace vellix::json {

std::string to_pretty(const Value& v);
std::string to_compact(const Value& v);

// Append forms, for callers that assemble larger outputs.
void write_pretty(std::string& out, const Value& v);
void write_compact(std::string& out, const Value& v);
// The pretty form of a value that stands `depth` containers deep in text the caller lays out
// itself: nested lines are indented from that depth, the first line is not indented.
void write_pretty(std::string& out, const Value& v, size_t depth);

// `s` as a quoted, escaped JSON string.
void write_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);
// The length of what write_string writes for `s`, without writing it: eight bytes at a time
// while none of them is escaped or outside ASCII. `non_ascii`, when given, is set to whether `s`
// holds a byte at or above 0x80.
size_t quoted_size(std::string_view s, bool* non_ascii = nullptr);

// The float layouts described above. Non-finite values give "NaN", "inf" and "-inf" (the
// writers never call these for them: they write null).
std::string format_f64(double d);
std::string format_f32(float f);
void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);

}  // namespace vellix::json
