// Gitignore matcher: the input up to the first NUL is a pattern file, the rest a list of paths
// (one a line, a trailing "/" marks a directory). Every path is matched alone and with its
// parents; libFuzzer's -timeout catches a pattern that is not matched in linear time.
#include "base/gitignore.hpp"
#include "fuzz_check.hpp"

using namespace vellix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  size_t nul = input.find('\0');
  std::string_view patterns = input.substr(0, nul);
  std::string_view paths = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  gitignore::Builder builder("/ws");
  (void)builder.add_text(patterns, "/ws/.gitignore");
  auto matcher = builder.build();
  if (!matcher.ok()) return 0;
  while (!paths.empty()) {
    size_t nl = paths.find('\n');
    std::string_view path = paths.substr(0, nl);
    paths = nl == std::string_view::npos ? std::string_view() : paths.substr(nl + 1);
    bool is_dir = !path.empty() && path.back() == '/';
    auto alone = matcher->matched(path, is_dir);
    auto any = matcher->matched_path_or_any_parents(path, is_dir);
    fuzz::check(alone.is_none() == (alone.glob == nullptr), "verdict and deciding pattern disagree");
    fuzz::check(any.is_none() == (any.glob == nullptr), "verdict and deciding pattern disagree (parents)");
  }
  return 0;
}
