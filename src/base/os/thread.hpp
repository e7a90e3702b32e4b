// os::thread: running a body on a dedicated thread with a chosen stack size and name.
//
// The CLI does all its work on one such thread ("vellix-cli", 8 MiB of stack) so that deep
// recursion in parsers has room, independent of the main thread's limit. The caller waits for
// the body and gets its value back, or learns that the thread could not be started or that
// the body ended with an exception.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace vellix::os {

struct ThreadError {
  enum class Kind { SpawnFailed, Panicked };
  Kind kind = Kind::SpawnFailed;
  int code = 0;         // SpawnFailed: the pthread error number
  std::string message;  // strerror text, or the exception's what()
};

// Runs body on a new thread and joins it. The name is cut to the 15 bytes the kernel keeps.
Status<ThreadError> run_on_thread(const std::string& name, std::size_t stack_size, const std::function<void()>& body);

template <typename F, typename T = std::invoke_result_t<F&>>
Result<T, ThreadError> run_on_thread_with_result(const std::string& name, std::size_t stack_size, F&& f) {
  std::optional<T> slot;
  auto st = run_on_thread(name, stack_size, [&] { slot.emplace(f()); });
  if (!st) return Err(std::move(st).error());
  return std::move(*slot);
}

// The current thread's name as the kernel reports it.
std::string current_thread_name();

// The processors this process may run on (its CPU affinity mask), at least 1.
std::size_t available_processors();

}  // namespace vellix::os
