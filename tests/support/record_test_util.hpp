// Helpers for the record reader tables: parse a JSON text into a tree and run a reader on it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json/read.hpp"
#include "base/records/read.hpp"

namespace vellix::records::testing {

inline json::Value tree(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << "bad test JSON: " << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// The reader's message, or "<ok>" when it succeeds.
template <class R>
std::string read_error(std::string_view text) {
  auto r = records::read::from_value<R>(tree(text));
  return r.ok() ? std::string("<ok>") : r.error().message;
}

template <class R>
R read_ok(std::string_view text) {
  auto r = records::read::from_value<R>(tree(text));
  EXPECT_TRUE(r.ok()) << text << "\n -> " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : R{};
}

struct ErrorCase {
  std::string_view input;
  std::string_view error;  // "<ok>" for a successful read
};

template <class R>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(read_error<R>(c.input), c.error) << c.input;
}

}  // namespace vellix::records::testing
