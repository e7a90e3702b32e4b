#include "base/warnings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellix::warnings {
namespace {

using namespace std::string_literals;

// Lines pass through unchanged, bytes after a NUL included; standard error gets each one with a
// single line feed.
const std::string kLines[] = {"warning: plain", "", "has\0nul"s, "ends in a space "};

TEST(Warnings, ASetSinkReceivesEachLineUnchanged) {
  std::vector<std::string> got;
  WarningSink sink = [&](std::string_view line) { got.emplace_back(line); };
  for (const std::string& line : kLines) emit(sink, line);
  EXPECT_EQ(got, std::vector<std::string>(std::begin(kLines), std::end(kLines)));
}

TEST(Warnings, AnEmptySinkAndTheDefaultWriteOneLineToStandardError) {
  for (const std::string& line : kLines) {
    SCOPED_TRACE(line);
    ::testing::internal::CaptureStderr();
    emit(WarningSink{}, line);
    standard_error()(line);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "\n" + line + "\n");
  }
}

}  // namespace
}  // namespace vellix::warnings
