// Result<T, E>: the error-as-value type every module returns across its boundary.
// A Result holds either a value or an error; Err(e) builds the error side so that
// `return Err(MyError{...});` converts into any Result<T, MyError>.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace vellix {

template <typename E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <typename E>
Err(E) -> Err<E>;

struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename E2, typename = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
  Result(Err<E2> err) : v_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

// Result<void, E> is spelled Status<E>.
template <typename E>
using Status = Result<Unit, E>;

inline Unit ok_unit() { return Unit{}; }

}  // namespace vellix
