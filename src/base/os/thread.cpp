/*
 * Runs a function to completion on a new thread with a chosen stack size, turning its exceptions
 * into an error value, and reports the thread's name and the processors available.
 */
#include "base/os/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "base/os/error.hpp"

namespace vellix::os {

namespace {

// Lives on the caller's stack; run_on_thread joins before it returns, so the new thread never
// outlives it or the body.
struct ThreadStart {
  const std::function<void()>* body;
  std::string name;
  std::optional<std::string> panic;
};

void* trampoline(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  pthread_setname_np(pthread_self(), start->name.c_str());
  // An exception that left the thread's start function would end the whole process.
  try {
    (*start->body)();
  } catch (const std::exception& e) {
    start->panic = e.what();
  } catch (...) {
    start->panic = "unknown exception";
  }
  return nullptr;
}

ThreadError spawn_error(int code) { return ThreadError{ThreadError::Kind::SpawnFailed, code, os_error(code).message}; }

}  // namespace

Status<ThreadError> run_on_thread(const std::string& name, std::size_t stack_size, const std::function<void()>& body) {
  // Linux takes at most 15 bytes plus the NUL; a longer name would be refused, not cut.
  ThreadStart start{&body, name.substr(0, 15), std::nullopt};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) return Err(spawn_error(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t tid{};
  if (rc == 0) rc = pthread_create(&tid, &attr, trampoline, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err(spawn_error(rc));
  pthread_join(tid, nullptr);
  if (start.panic) return Err(ThreadError{ThreadError::Kind::Panicked, 0, *start.panic});
  return ok_unit();
}

std::string current_thread_name() {
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A process pinned to 2 of 16 CPUs gets 2, not 16.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace vellix::os
