// Cargo workspace discovery: the input up to the first NUL is the root `Cargo.toml`, the rest the
// manifest of the member `crates/a`. Beside them the workspace holds an empty member folder, a
// folder reached through a symbolic link that leads out of the workspace, and outside it a
// package that no pattern may reach. Every crate found must lie inside the workspace, and the
// whole analysis (members, exclusions, dependencies) must answer without failing.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.hpp"
#include "vellix_core/analyze/cargo.hpp"

using namespace vellix;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) fuzz::fail("write a fixture file", path.string());
}

struct Fixture {
  fs::path base;
  fs::path root;
  Fixture() {
    char tmpl[] = "/tmp/vellix-fuzz-cargo-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) fuzz::fail("mkdtemp");
    base = dir;
    root = base / "ws";
    fs::create_directories(root / "crates" / "a");
    fs::create_directories(root / "crates" / "empty");
    fs::create_directories(base / "outside");
    write(base / "outside" / "Cargo.toml", "[package]\nname = \"outside\"\n");
    fs::create_symlink(base / "outside", root / "crates" / "link");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  std::string_view input = fuzz::bytes(data, size);
  size_t nul = input.find('\0');
  write(fx.root / "Cargo.toml", input.substr(0, nul));
  write(fx.root / "crates" / "a" / "Cargo.toml",
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));

  const std::string root = fx.root.string();
  for (const auto& crate : analyze::cargo::discover_workspace_crates(root)) {
    fuzz::check(crate.dir == root || crate.dir.rfind(root + "/", 0) == 0, "a crate outside the workspace", crate.dir);
    fuzz::check(crate.name != "outside", "a manifest outside the workspace was read", crate.dir);
    (void)analyze::cargo::declared_dependency_names(crate.dir);
  }
  auto analysis = analyze::cargo::analyze_cargo_workspace(root);
  for (const auto& e : analysis.entities) fuzz::check(!e.id.empty(), "a crate entity without id");
  return 0;
}
