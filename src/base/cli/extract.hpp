// Typed extraction of command values from a parse result: each field is moved out of the
// `ArgMatches` by its argument id, in field order; the first field without a value ends the
// extraction with "the following required argument was not provided: {id}".
//
// The kind asked for follows from the field's C++ type: text (`std::string`), optional text,
// path, optional path, unsigned (`std::uint64_t`, also the machine-word counts), optional
// unsigned, signed, flag (`bool`), text list (empty when absent) and option enumerations (the
// enumerators in the order of the possible values).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/cli/parser.hpp"
#include "base/result.hpp"

namespace vellix::cli::extract {

template <typename S, typename T>
struct Field {
  std::string_view id;
  T S::*member;
};

using parser::ArgMatches;
using parser::Error;
using Failure = std::optional<Error>;
using Path = std::filesystem::path;
using Texts = std::vector<std::string>;

template <typename T>
void required(std::optional<T> v, std::string_view id, T& out, Failure& err) {
  if (!v) {
    err = parser::missing_argument(id);
    return;
  }
  out = std::move(*v);
}

inline void take(ArgMatches& m, std::string_view id, std::string& out, Failure& err) {
  required(m.remove_text(id), id, out, err);
}
inline void take(ArgMatches& m, std::string_view id, std::optional<std::string>& out, Failure&) {
  out = m.remove_text(id);
}
inline void take(ArgMatches& m, std::string_view id, Path& out, Failure& err) {
  required(m.remove_path(id), id, out, err);
}
inline void take(ArgMatches& m, std::string_view id, std::optional<Path>& out, Failure&) { out = m.remove_path(id); }
inline void take(ArgMatches& m, std::string_view id, std::uint64_t& out, Failure& err) {
  required(m.remove_unsigned(id), id, out, err);
}
inline void take(ArgMatches& m, std::string_view id, std::optional<std::uint64_t>& out, Failure&) {
  out = m.remove_unsigned(id);
}
inline void take(ArgMatches& m, std::string_view id, std::int64_t& out, Failure& err) {
  required(m.remove_signed(id), id, out, err);
}
inline void take(ArgMatches& m, std::string_view id, bool& out, Failure& err) {
  required(m.remove_flag(id), id, out, err);
}
inline void take(ArgMatches& m, std::string_view id, Texts& out, Failure&) {
  auto v = m.remove_texts(id);
  out = v ? std::move(*v) : Texts{};
}
// An option enumeration: the index of the chosen value in the argument's possible values, which
// the enumeration lists in the same order.
template <typename E>
requires std::is_enum_v<E>
void take(ArgMatches& m, std::string_view id, E& out, Failure& err) {
  auto v = m.remove_enum(id);
  if (!v) {
    err = parser::missing_argument(id);
    return;
  }
  out = static_cast<E>(v->index);
}

// Builds `S` from the fields in the order given.
template <typename S, typename... T>
Result<S, Error> fields(ArgMatches& m, Field<S, T>... fs) {
  S s{};
  Failure err;
  ((err ? void() : take(m, fs.id, s.*(fs.member), err)), ...);
  if (err) return Err(std::move(*err));
  return s;
}

// Lifts one variant's result into its enclosing variant type.
template <typename G, typename S>
Result<G, Error> as(Result<S, Error> r) {
  if (!r.ok()) return Err(std::move(r).error());
  return G(std::move(r).value());
}

}  // namespace vellix::cli::extract

// A field whose argument id is the member's own name.
#define VELLIX_FIELD(S, name) \
  ::vellix::cli::extract::Field<S, decltype(S::name)> { #name, &S::name }
