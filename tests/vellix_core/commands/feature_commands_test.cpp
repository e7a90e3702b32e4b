// The column helpers of the feature reports: widths and cuts count Unicode scalar values, never
// bytes, and a text longer than its column is never cut by the padding.
#include "vellix_core/commands/feature_commands.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vellix::commands::pad_right;
using vellix::commands::truncate_with_ellipsis;

TEST(FeatureCommands, TruncateWithEllipsis) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const std::string sixty(60, 'n');
  for (const Case& c : {
           Case{"", 6, ""},
           Case{"abcdef", 6, "abcdef"},
           Case{"abcdefg", 6, "abc..."},
           Case{sixty, 48, std::string(45, 'n') + "..."},
           Case{"äöüäöüä", 6, "äöü..."},  // scalar values, not bytes
           Case{"äöüäöü", 6, "äöüäöü"},
       })
    EXPECT_EQ(truncate_with_ellipsis(c.text, c.max), c.want) << c.text;
}

TEST(FeatureCommands, PaddingCountsScalarValuesAndNeverCuts) {
  EXPECT_EQ(pad_right("ab", 4), "ab  ");
  EXPECT_EQ(pad_right("äb", 4), "äb  ");
  EXPECT_EQ(pad_right("abcdef", 4), "abcdef");
  const std::string long_tag(10'000, 't');
  EXPECT_EQ(pad_right(long_tag, 42), long_tag);
}

}  // namespace
