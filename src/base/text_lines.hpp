// text (second header): the lines of a text one at a time, for readers of files too large to
// list their lines first. Splits exactly as text::lines does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellix::text {

// f(line, number) for each line, numbered from 1: lines end at "\n" or "\r\n" (neither is part
// of the line), and a final line ending does not start another, empty line.
template <typename F>
void for_each_line(std::string_view s, F&& f) {
  std::uint64_t number = 0;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line, ++number);
  }
}

}  // namespace vellix::text
