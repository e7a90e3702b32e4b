// One visitor out of several lambdas, for std::visit over a variant of verbs or results:
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, v);
#pragma once

namespace vellix {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out: not every compiler deduces an aggregate's arguments from its bases yet.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vellix
