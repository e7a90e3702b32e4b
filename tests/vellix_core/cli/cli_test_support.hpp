// Shared helpers of the command-line grammar tests: run an argument list through the grammar
// and spell the usage-error envelope.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vellix_core/cli/cli.hpp"

namespace vellix::cli {
inline void PrintTo(const Commands& c, std::ostream* os) { *os << "Commands::" << c.name(); }
}  // namespace vellix::cli

namespace vellix::cli::testing {

inline constexpr const char* kGraph = ".vellix/graph.vx";

// Parses `vellix <words...>`.
inline Result<Cli, parser::Exit> run(std::vector<std::string> words) {
  words.insert(words.begin(), "vellix");
  return parse_cli(words);
}

// The text of a usage error as the user sees it on stderr.
inline std::string usage_error(const std::string& message, const std::string& usage) {
  return "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
}

inline std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// A command line expected to end the parse with a usage error (stderr, status 2).
struct UsageErrorCase {
  std::vector<std::string> argv;
  std::string message;
  std::string usage;
};

inline void expect_usage_error(const UsageErrorCase& c) {
  auto r = run(c.argv);
  ASSERT_FALSE(r.ok()) << joined(c.argv);
  EXPECT_EQ(r.error().stream, parser::Stream::Stderr) << joined(c.argv);
  EXPECT_EQ(r.error().status, 2) << joined(c.argv);
  EXPECT_EQ(r.error().text, usage_error(c.message, c.usage)) << joined(c.argv);
}

// A command line expected to parse into `expected`.
struct ParseCase {
  std::vector<std::string> argv;
  Commands expected;
};

inline void expect_parses(const ParseCase& c) {
  auto r = run(c.argv);
  ASSERT_TRUE(r.ok()) << joined(c.argv) << "\n" << r.error().text;
  EXPECT_EQ(r.value().command, c.expected) << joined(c.argv);
}

}  // namespace vellix::cli::testing
