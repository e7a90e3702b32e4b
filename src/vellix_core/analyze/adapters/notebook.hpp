// analyze::adapters the Jupyter notebook adapter.
//
// A notebook gives two views: a document whose sections are its non-blank cells, and a code
// namespace with one module per code cell holding the Python classes and functions the line
// scanner finds in it (never tree-sitter: cells are fragments, not files).
#pragma once

#include "vellix_core/analyze/adapters/adapters.hpp"

namespace vellix::analyze::adapters {

class NotebookAdapter final : public Adapter {
 public:
  std::string_view id() const override { return "notebook"; }
  bool supports(const AdapterInput& input) const override { return input.extension == "ipynb"; }
  AdapterOutput analyze(const AdapterContext& context, const AdapterInput& input) const override;
};

}  // namespace vellix::analyze::adapters
