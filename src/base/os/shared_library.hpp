// os::SharedLibrary: a shared library loaded when a command first needs it.
//
// Libraries that only a few commands use (the HTTPS client of `update`, the archive reader, the PDF
// text plugin) are not linked into the programs: mapping and relocating them would cost every
// command, a search included, several milliseconds before main runs. Their users open them here
// by soname or path and bind the functions they call; a missing library or symbol is an error
// value with the loader's text, never a crash. Handles stay open for the life of the process.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vellix::os {

class SharedLibrary {
 public:
  // Loads `name`: a soname looked up the loader's usual way, or a path with a slash.
  // The error is the loader's own text ("libfoo.so.1: cannot open shared object file: ...").
  static Result<SharedLibrary, std::string> open(const std::string& name);

  // The address of `symbol`, or the loader's text when the library does not define it.
  Result<void*, std::string> symbol(const char* name) const;

  // Binds `slot` to `name`, keeping the function type of the declaration it was taken from.
  template <class F>
  Status<std::string> bind(F*& slot, const char* name) const {
    auto address = symbol(name);
    if (!address) return Err(std::move(address).error());
    slot = reinterpret_cast<F*>(*address);
    return ok_unit();
  }

  const std::string& name() const { return name_; }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* handle_ = nullptr;
  std::string name_;
};

// The directory holding the running program, without a trailing slash (for plugins installed
// beside it).
Result<std::string, std::string> program_directory();

}  // namespace vellix::os
