// os::env: the process environment and identity.
//
// set_env / unset_env change the process environment, which is not thread-safe: they exist
// for tests and for start-up code that runs before any worker thread.
#pragma once

#include <optional>
#include <string>

#include "base/os/error.hpp"
#include "base/result.hpp"

namespace vellix::os {

std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Absolute path of the running program (/proc/self/exe).
Result<std::string, Error> current_exe();
Result<std::string, Error> current_dir();
int process_id();
// Whether the descriptor is a terminal.
bool is_terminal(int fd);

}  // namespace vellix::os
