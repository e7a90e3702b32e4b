// Rust syntax layer: any bytes as one Rust file of a small workspace crate; pass 1 registers its
// functions, pass 2 walks its items and collects references and calls.
#include "fuzz_check.hpp"
#include "vellix_core/analyze/syntax.hpp"

using namespace vellix;
using namespace vellix::analyze::syntax;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  RustFileInput file{"/ws/crates/demo/src/lib.rs", "/ws", "demo", "/ws/crates/demo", nullptr};
  SymbolTable symbols;
  FileAnalysis analysis = analyze_rust_text(file, text, symbols);
  for (const auto& e : analysis.entities) fuzz::check(!e.id.empty(), "entity without id");
  return 0;
}
