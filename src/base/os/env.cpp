/*
 * Wraps the libc calls for environment variables, the program's path, the working directory and
 * the process id; environment reads are also noted while a recording is alive.
 */
#include "base/os/env.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/os/access_hooks.hpp"

namespace vellix::os {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (access_log::recording()) access_log::detail::note(access_log::env_answer(name, v));
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

Result<std::string, Error> current_exe() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Err(last_os_error());
    // readlink cuts a long target short without an error, so a full buffer may hold only part of
    // it: 256 bytes returned means another try with 512.
    if (std::size_t(n) < buf.size()) {
      buf.resize(std::size_t(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::string, Error> current_dir() {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return Err(last_os_error());
  std::string out(cwd);
  std::free(cwd);
  return out;
}

int process_id() { return int(::getpid()); }
bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace vellix::os
