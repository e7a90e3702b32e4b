/*
 * Converts between timestamps, held as Unix seconds plus nanoseconds, and their text forms in UTC.
 * Formatting breaks the seconds into calendar fields with gmtime_r; parsing reads the fields with
 * a small cursor class, checks their ranges and only then turns them back into seconds with
 * timegm. Nanoseconds are kept apart from the calendar work in both directions.
 */
#include "base/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace vellix::time {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Returns false when the calendar year does not fit in the tm; callers then use their own fallback
// and leave out alone.
bool to_tm(std::int64_t seconds, std::tm& out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  return gmtime_r(&t, &out) != nullptr;
}

std::string date_time(const Timestamp& t) {
  std::tm tm{};
  if (!to_tm(t.seconds, tm)) return "0000-00-00T00:00:00";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, since it indexes the table directly.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A cursor over the text. digits(), lit() and any_of() advance only when they succeed and
// otherwise leave the position and their output as they were, so the parser can try one form after
// another.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool digits(std::size_t n, int& out) {
    if (i_ + n > s_.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i_ += n;
    return true;
  }
  bool lit(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool any_of(std::string_view cs, char& got) {
    if (i_ < s_.size() && cs.find(s_[i_]) != std::string_view::npos) {
      got = s_[i_++];
      return true;
    }
    return false;
  }
  bool at_digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  // Does no bounds check; call it only after at_digit() has returned true.
  char take() { return s_[i_++]; }
  bool done() const { return i_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Timestamp now() {
  struct timespec ts {};
  // This is the wall clock, which can be set back or forward, so differences between two readings
  // are not reliable durations.
  clock_gettime(CLOCK_REALTIME, &ts);
  return Timestamp{std::int64_t(ts.tv_sec), std::uint32_t(ts.tv_nsec)};
}

Timestamp from_unix_seconds(std::int64_t s) { return Timestamp{s, 0}; }

Timestamp add_nanos(Timestamp t, std::int64_t nanos) {
  // Division truncates toward zero, so the remainder has the sign of nanos and the sum lies within
  // one second of the valid range; a single correction is enough. Adding -500,000,000 to 10 s and
  // 200,000,000 ns gives -300,000,000, which becomes 9 s and 700,000,000 ns.
  std::int64_t total = std::int64_t(t.nanos) + nanos % kNanosPerSecond;
  std::int64_t secs = t.seconds + nanos / kNanosPerSecond;
  if (total < 0) {
    total += kNanosPerSecond;
    --secs;
  } else if (total >= kNanosPerSecond) {
    total -= kNanosPerSecond;
    ++secs;
  }
  return Timestamp{secs, std::uint32_t(total)};
}

std::string format_rfc3339(Timestamp t) {
  std::string out = date_time(t);
  if (t.nanos != 0) {
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 120,000,000 prints .120, while
    // 1,500 needs .000001500.
    if (t.nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    else if (t.nanos % 1'000 == 0)
      out += fmt::format(".{:06}", t.nanos / 1'000);
    else
      out += fmt::format(".{:09}", t.nanos);
  }
  out += "+00:00";
  return out;
}

std::string format_rfc3339_z(Timestamp t) { return date_time(t) + "Z"; }

std::string format_utc(Timestamp t, const char* strftime_format) {
  std::tm tm{};
  if (!to_tm(t.seconds, tm)) return {};
  char buf[128];
  // strftime returns 0 when the result and its terminator do not fit in buf, so the caller gets an
  // empty string.
  std::size_t n = std::strftime(buf, sizeof buf, strftime_format, &tm);
  return std::string(buf, n);
}

Result<Timestamp, ParseError> parse_rfc3339(std::string_view text) {
  auto fail = [&](const char* what) {
    return Err(ParseError{fmt::format("invalid RFC 3339 date-time \"{}\": {}", text, what)});
  };
  Reader r(text);
  int year, month, day, hour, minute, second;
  char sep;
  if (!r.digits(4, year) || !r.lit('-') || !r.digits(2, month) || !r.lit('-') || !r.digits(2, day))
    return fail("expected a date YYYY-MM-DD");
  if (!r.any_of("Tt ", sep)) return fail("expected 'T' between date and time");
  if (!r.digits(2, hour) || !r.lit(':') || !r.digits(2, minute) || !r.lit(':') || !r.digits(2, second))
    return fail("expected a time HH:MM:SS");
  // The month is tested first, so days_in_month() is called only with a month from 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return fail("date out of range");
  if (hour > 23 || minute > 59 || second > 60) return fail("time out of range");
  std::uint32_t nanos = 0;
  if (r.lit('.')) {
    if (!r.at_digit()) return fail("expected digits after '.'");
    // The first digit is worth a tenth of a second: ".25" adds 200,000,000 and 50,000,000. After
    // nine digits scale is 0, so further digits are accepted but cut off.
    std::uint32_t scale = 100'000'000;
    while (r.at_digit()) {
      int d = r.take() - '0';
      nanos += std::uint32_t(d) * scale;
      scale /= 10;
    }
  }
  int offset_seconds = 0;
  char z;
  // 'Z' means an offset of zero, which offset_seconds already holds.
  if (r.any_of("Zz", z)) {
  } else if (r.any_of("+-", sep)) {
    int oh, om;
    if (!r.digits(2, oh) || !r.lit(':') || !r.digits(2, om)) return fail("expected an offset ±hh:mm");
    if (oh > 23 || om > 59) return fail("offset out of range");
    offset_seconds = (oh * 60 + om) * 60 * (sep == '-' ? -1 : 1);
  } else {
    return fail("expected an offset ('Z' or ±hh:mm)");
  }
  if (!r.done()) return fail("unexpected text after the offset");
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;  // a leap second (60) rolls over into the next minute
  // timegm reads the fields as if they were UTC, so the offset still has to come off:
  // 1970-01-01T02:00:00+02:00 gives 7200 here and 0 after subtracting 7200.
  std::int64_t local = std::int64_t(timegm(&tm));
  return Timestamp{local - offset_seconds, nanos};
}

}  // namespace vellix::time
