// time: UTC timestamps and their RFC 3339 text forms.
//
// The system writes two forms:
//   - format_rfc3339:   2025-03-01T09:30:05.123400+00:00 — offset "+00:00", and a fraction only
//                       when it is not zero, with 3, 6 or 9 digits (the fewest that hold the
//                       nanoseconds exactly);
//   - format_rfc3339_z: 2025-03-01T09:30:05Z — whole seconds (the fraction is dropped), "Z".
// parse_rfc3339 reads any RFC 3339 date-time: "T", "t" or a space between date and time, a
// fraction of any length (digits past the ninth are dropped), and "Z", "z", "+hh:mm" or "-hh:mm".
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vellix::time {

// A point in time: seconds since 1970-01-01T00:00:00Z plus 0 <= nanos < 1e9.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

Timestamp now();
Timestamp from_unix_seconds(std::int64_t s);
// Adds a (possibly negative) number of nanoseconds.
Timestamp add_nanos(Timestamp t, std::int64_t nanos);

std::string format_rfc3339(Timestamp t);
std::string format_rfc3339_z(Timestamp t);
// strftime in UTC, for the fixed compact forms (for example "%Y%m%dT%H%M%SZ").
std::string format_utc(Timestamp t, const char* strftime_format);

inline std::string now_rfc3339_z() { return format_rfc3339_z(now()); }

struct ParseError {
  std::string message;
};

Result<Timestamp, ParseError> parse_rfc3339(std::string_view text);

}  // namespace vellix::time
