/*
 * Opens shared libraries at run time and looks up their symbols, handing failures back as the
 * loader's text, and finds the directory of the running executable.
 */
#include "base/os/shared_library.hpp"

#include <dlfcn.h>

#include "base/os/env.hpp"

namespace vellix::os {

namespace {

std::string loader_error(std::string_view fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

Result<SharedLibrary, std::string> SharedLibrary::open(const std::string& name) {
  // RTLD_LOCAL: the symbols serve only the binder, so two libraries defining a name cannot clash.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Err(loader_error(name + ": cannot be loaded"));
  return SharedLibrary(handle, name);
}

// Clearing the pending error first keeps an old failure's text from being reported here; a symbol
// whose address is null counts as undefined too.
Result<void*, std::string> SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) return Err(loader_error(name_ + ": undefined symbol: " + name));
  return address;
}

Result<std::string, std::string> program_directory() {
  auto exe = current_exe();
  if (!exe) return Err("cannot find the running program: " + exe.error().message);
  const std::size_t slash = exe->rfind('/');
  if (slash == std::string::npos) return Err("cannot find the running program: " + *exe);
  // "/opt/bin/tool" becomes "/opt/bin", while "/tool" keeps its slash and gives "/".
  exe->resize(slash == 0 ? 1 : slash);
  return std::move(*exe);
}

}  // namespace vellix::os
