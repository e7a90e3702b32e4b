// Language and document adapters: any bytes as one workspace file, offered through the adapter
// interface with the adapters' own per-file caps. The first byte picks the file's extension, and
// with it the adapter; the rest is the file. Adapters never fail: what they cannot read becomes a
// diagnostic.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.hpp"
#include "vellix_core/analyze/adapters/adapters.hpp"

using namespace vellix;
using namespace vellix::analyze::adapters;

namespace {

constexpr std::string_view kExtensions[] = {"py",  "go",  "java",  "c",   "cpp",  "ts",  "tsx", "js",
                                            "zig", "clj", "ipynb", "pdf", "docx", "txt", "h"};

struct Fixture {
  std::filesystem::path root;
  AdapterList adapters = builtin_adapters();
  Fixture() {
    char tmpl[] = "/tmp/vellix-fuzz-adapters-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) fuzz::fail("mkdtemp");
    root = dir;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  if (size == 0) return 0;
  std::string_view ext = kExtensions[data[0] % std::size(kExtensions)];
  std::string name = "file." + std::string(ext);
  AdapterInput input{fx.root / name, name, std::string(ext)};
  {
    std::ofstream out(input.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!out) fuzz::fail("write the input file");
  }
  AdapterContext context{fx.root, {}};
  for (const auto& adapter : fx.adapters) {
    if (!adapter->supports(input)) continue;
    AdapterOutput output = adapter->analyze(context, input);
    for (const auto& d : output.diagnostics) fuzz::check(d.path == name, "a diagnostic names another file", d.path);
    break;
  }
  return 0;
}
