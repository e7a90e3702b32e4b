#include "base/warnings.hpp"

#include <cstdio>
#include <string>

namespace vellix::warnings {

namespace {

void write_line_to_stderr(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

const WarningSink& standard_error() {
  static const WarningSink sink = write_line_to_stderr;
  return sink;
}

void emit(const WarningSink& sink, std::string_view line) {
  if (sink)
    sink(line);
  else
    write_line_to_stderr(line);
}

}  // namespace vellix::warnings
