/*
 * Checks conversion between timestamps, held as seconds since the Unix epoch plus nanoseconds, and
 * RFC 3339 text. Each formatted value with an offset is parsed back and must give the same
 * timestamp. Separate tables cover accepted spellings and refused text, and the last test covers
 * nanosecond arithmetic.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

namespace vellix::time {
namespace {

// Epoch seconds of 2025-03-01T09:30:05 UTC, the instant shared by most cases.
constexpr std::int64_t k20250301T093005 = 1740821405;

TEST(Time, FormatsBothForms) {
  // The offset form prints no fraction or one of 3, 6 or 9 digits, the shortest that loses
  // nothing: 125000000 gives .125, but 123400000 needs .123400. The Z form cuts the fraction
  // without rounding, so 999999999 nanoseconds still show second 05.
  struct Case {
    Timestamp t;
    const char* offset_form;
    const char* z_form;
  } cases[] = {
      {{k20250301T093005, 0}, "2025-03-01T09:30:05+00:00", "2025-03-01T09:30:05Z"},
      {{k20250301T093005, 123400000}, "2025-03-01T09:30:05.123400+00:00", "2025-03-01T09:30:05Z"},
      {{k20250301T093005, 125000000}, "2025-03-01T09:30:05.125+00:00", "2025-03-01T09:30:05Z"},
      {{k20250301T093005, 123456789}, "2025-03-01T09:30:05.123456789+00:00", "2025-03-01T09:30:05Z"},
      {{k20250301T093005, 1000}, "2025-03-01T09:30:05.000001+00:00", "2025-03-01T09:30:05Z"},
      {{k20250301T093005, 100}, "2025-03-01T09:30:05.000000100+00:00", "2025-03-01T09:30:05Z"},
      {{k20250301T093005, 999999999}, "2025-03-01T09:30:05.999999999+00:00", "2025-03-01T09:30:05Z"},
      {{-1, 0}, "1969-12-31T23:59:59+00:00", "1969-12-31T23:59:59Z"},
      {{1709164800, 0}, "2024-02-29T00:00:00+00:00", "2024-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.t), c.offset_form);
    EXPECT_EQ(format_rfc3339_z(c.t), c.z_form);
    auto back = parse_rfc3339(c.offset_form);
    ASSERT_TRUE(back.ok()) << c.offset_form;
    EXPECT_EQ(*back, c.t) << c.offset_form;
  }
  EXPECT_EQ(format_utc({k20250301T093005, 5}, "%Y%m%dT%H%M%SZ"), "20250301T093005Z");
}

TEST(Time, ParsesAnyOffsetAndSpelling) {
  // An offset is subtracted to reach UTC: 10:30:05+01:00 and 04:00:05-05:30 are both 09:30:05.
  // With +15:00 the local date is a day ahead. Fraction digits past the ninth are cut.
  struct Case {
    const char* text;
    Timestamp expected;
  } cases[] = {
      {"2025-03-01T09:30:05Z", {k20250301T093005, 0}},
      {"2025-03-01t09:30:05z", {k20250301T093005, 0}},
      {"2025-03-01 09:30:05Z", {k20250301T093005, 0}},
      {"2025-03-01T10:30:05+01:00", {k20250301T093005, 0}},
      {"2025-03-01T04:00:05-05:30", {k20250301T093005, 0}},
      {"2025-03-01T09:30:05-00:00", {k20250301T093005, 0}},
      {"2025-03-01T09:30:05.1Z", {k20250301T093005, 100000000}},
      {"2025-03-01T09:30:05.123456789123Z", {k20250301T093005, 123456789}},
      {"2025-03-02T00:30:05+15:00", {k20250301T093005, 0}},
      {"1969-12-31T23:59:59Z", {-1, 0}},
      {"2024-02-29T00:00:00Z", {1709164800, 0}},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message;
    EXPECT_EQ(*t, c.expected) << c.text;
  }
}

TEST(Time, RejectsMalformedText) {
  for (const char* bad :
       {"", "2025-03-01", "2025-03-01T09:30:05", "2025-03-01T09:30Z", "2025-3-01T09:30:05Z", "2025-03-01X09:30:05Z",
        "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-04-31T00:00:00Z", "2025-03-01T24:00:00Z",
        "2025-03-01T09:60:00Z", "2025-03-01T09:30:05.Z", "2025-03-01T09:30:05+0100", "2025-03-01T09:30:05+01:60",
        "2025-03-01T09:30:05Z ", "2025-03-01T09:30:05UTC"}) {
    auto t = parse_rfc3339(bad);
    EXPECT_FALSE(t.ok()) << bad;
    // The error is read only when there is one; its message must quote the refused text.
    if (!t.ok()) {
      EXPECT_NE(t.error().message.find(bad), std::string::npos);
    }
  }
}

TEST(Time, AddNanosCarriesAcrossSeconds) {
  // The nanosecond part stays within 0 to 999999999 even for negative steps: one nanosecond before
  // {10, 0} is {9, 999999999}, not {10, -1}.
  EXPECT_EQ(add_nanos({10, 999999999}, 1), (Timestamp{11, 0}));
  EXPECT_EQ(add_nanos({10, 0}, -1), (Timestamp{9, 999999999}));
  EXPECT_EQ(add_nanos({10, 5}, -3'000'000'005), (Timestamp{7, 0}));
  EXPECT_EQ(add_nanos({10, 5}, 2'500'000'000), (Timestamp{12, 500000005}));
}

}  // namespace
}  // namespace vellix::time
