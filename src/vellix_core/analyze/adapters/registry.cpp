// analyze::adapters — builtin_adapters, the registration order (one file of the adapters module; see adapters.hpp).
// The registration point of the built-in adapters.
#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/adapters/code_adapters.hpp"
#include "vellix_core/analyze/adapters/document_adapters.hpp"
#include "vellix_core/analyze/adapters/notebook.hpp"

namespace vellix::analyze::adapters {

AdapterList builtin_adapters() {
  AdapterList adapters;
  // The order in which `supports` is asked (the extension sets are disjoint, but the order is
  // part of the contract).
  adapters.push_back(std::make_unique<PythonAdapter>());
  adapters.push_back(std::make_unique<GoAdapter>());
  adapters.push_back(std::make_unique<JavaAdapter>());
  adapters.push_back(std::make_unique<CFamilyAdapter>());
  adapters.push_back(std::make_unique<TypeScriptAdapter>());
  adapters.push_back(std::make_unique<JavaScriptAdapter>());
  adapters.push_back(std::make_unique<ZigAdapter>());
  adapters.push_back(std::make_unique<ClojureAdapter>());
  adapters.push_back(std::make_unique<NotebookAdapter>());
  adapters.push_back(std::make_unique<PdfAdapter>());
  adapters.push_back(std::make_unique<WordAdapter>());
  adapters.push_back(std::make_unique<TextAdapter>());
  return adapters;
}

}  // namespace vellix::analyze::adapters
