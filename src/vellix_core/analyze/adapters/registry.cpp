// The registration point of the built-in adapters.
#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/adapters/code_adapters.hpp"

namespace vellix::analyze::adapters {

AdapterList builtin_adapters() {
  AdapterList adapters;
  // Scaffolding: the adapters themselves land separately and are appended here, in exactly
  // this order (the order in which `supports` is asked):
  //   PythonAdapter, GoAdapter, JavaAdapter, CFamilyAdapter, TypeScriptAdapter,
  //   JavaScriptAdapter, ZigAdapter, ClojureAdapter, NotebookAdapter, PdfAdapter, WordAdapter,
  //   TextAdapter.
  // Until then the run offers those files to no adapter.
  adapters.push_back(std::make_unique<PythonAdapter>());
  adapters.push_back(std::make_unique<GoAdapter>());
  adapters.push_back(std::make_unique<JavaAdapter>());
  adapters.push_back(std::make_unique<CFamilyAdapter>());
  adapters.push_back(std::make_unique<TypeScriptAdapter>());
  adapters.push_back(std::make_unique<JavaScriptAdapter>());
  adapters.push_back(std::make_unique<ZigAdapter>());
  adapters.push_back(std::make_unique<ClojureAdapter>());
  return adapters;
}

}  // namespace vellix::analyze::adapters
