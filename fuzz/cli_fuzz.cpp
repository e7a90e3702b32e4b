// Command-line parser: the input split at NUL bytes into argv (after the program name), parsed
// against the full grammar of `vellix`. Help, version and usage errors are values.
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "vellix_core/cli/cli.hpp"

using namespace vellix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  std::vector<std::string> args{"vellix"};
  while (true) {
    size_t nul = input.find('\0');
    args.emplace_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
    if (args.size() > 64) break;
  }
  auto cli = cli::parse_cli(args);
  if (!cli.ok()) fuzz::check(!cli.error().text.empty(), "an exit without text");
  return 0;
}
