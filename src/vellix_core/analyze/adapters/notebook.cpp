// analyze::adapters — the Jupyter notebook adapter (one file of the adapters module; see notebook.hpp).
#include "vellix_core/analyze/adapters/notebook.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/adapters/code_output.hpp"
#include "vellix_core/analyze/adapters/document_adapters.hpp"
#include "vellix_core/analyze/adapters/document_output.hpp"
#include "vellix_core/analyze/adapters/pattern_scanners.hpp"

namespace vellix::analyze::adapters {
namespace {

// Reads a notebook's JSON and turns its cells into graph entities in two passes. The first pass
// numbers the cells, renders each non-blank one as a document section and sets aside the sources
// of the code cells. The second adds a namespace module, a module per kept code cell and the
// symbols found inside it. Cell numbers take the place of line numbers throughout, so both views
// of a cell point to the same position.
constexpr std::string_view kDescription = "Jupyter notebook";

// The notebook format allows a source to be one string or an array of strings. Array pieces carry
// their own line ends, so they are joined with no separator. Any other shape gives an empty text,
// which the caller drops as blank.
std::string cell_source(const json::Value& cell) {
  const json::Value* source = cell.is_object() ? cell.find("source") : nullptr;
  if (source == nullptr) return {};
  if (source->is_string()) return source->as_string();
  std::string text;
  if (source->is_array())
    for (const auto& part : source->as_array())
      if (part.is_string()) text += part.as_string();
  return text;
}

// A missing or non-string type becomes "cell", which is not "code": such a cell still gets a
// document section but no module.
std::string cell_type(const json::Value& cell) {
  const json::Value* type = cell.is_object() ? cell.find("cell_type") : nullptr;
  return type != nullptr && type->is_string() ? type->as_string() : std::string("cell");
}

}  // namespace

AdapterOutput NotebookAdapter::analyze(const AdapterContext&, const AdapterInput& input) const {
  auto text = read_source_text(input.path);
  if (!text) return unreadable_file_output(input, id(), "Jupyter notebook (unreadable as UTF-8)");
  auto notebook = json::parse(*text);
  if (!notebook) {
    // A parse failure still yields the document, without sections, and returns before the
    // namespace module is made.
    AdapterOutput out = assemble_document_output(input, kDescription, {});
    out.diagnostics.push_back(
        {std::string(id()), input.relative_path, fmt::format("JSON parse failed: {}", notebook.error().to_string())});
    return out;
  }

  std::vector<TextSection> sections;
  std::vector<std::pair<uint64_t, std::string>> code_cells;
  const json::Value* cells = notebook->is_object() ? notebook->find("cells") : nullptr;
  if (cells != nullptr && cells->is_array()) {
    uint64_t number = 0;
    for (const auto& cell : cells->as_array()) {
      // Counted before the blank check, so numbers follow the position in the notebook: with a
      // blank second cell, the third is still cell 3.
      ++number;
      std::string source = cell_source(cell);
      if (text::trim(source).empty()) continue;
      std::string type = cell_type(cell);
      sections.push_back(whole_text_section(fmt::format("Cell {} ({})\n\n{}", number, type, source), number, number));
      // The source is moved away here, so the section text above must be built first.
      if (type == "code") code_cells.emplace_back(number, std::move(source));
    }
  }

  AdapterOutput out = assemble_document_output(input, kDescription, sections);
  const std::string& path = input.relative_path;
  std::string namespace_id = "ipynb::" + identifier_path(path);
  out.entities.push_back(
      adapter_entity(namespace_id, EntityKind::Module, path, 1, std::nullopt, "Notebook code namespace", std::nullopt));
  out.relations.push_back({"file::" + path, namespace_id, RelationKind::FileDefines});
  for (const auto& [number, source] : code_cells) {
    std::string cell_id = fmt::format("{}::cell_{}", namespace_id, number);
    out.entities.push_back(
        adapter_entity(cell_id, EntityKind::Module, path, number, number, "Notebook code cell", std::nullopt));
    out.relations.push_back({namespace_id, cell_id, RelationKind::ModuleContains});
    // The symbols of a cell share one scope, classes and methods alike: `_fit` and `fit` get
    // two ids, and the same name twice gives the same id twice (the graph keeps the first).
    std::vector<ExtractedSymbol> symbols = scan_python_symbols(source, path);
    // Views into the strings of `symbols`, which must stay unchanged while they are in use.
    std::vector<std::string_view> names;
    names.reserve(symbols.size());
    for (const auto& symbol : symbols) names.push_back(symbol.name);
    std::vector<std::string> segments = scope_segments(names);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const ExtractedSymbol& symbol = symbols[i];
      std::string symbol_id = cell_id + "::" + segments[i];
      // The scanner's line is relative to the cell, so the cell number is given as start and end
      // instead.
      out.entities.push_back(adapter_entity(symbol_id, symbol.kind, path, number, number,
                                            "Notebook Python " + symbol.name, symbol.signature));
      out.relations.push_back({cell_id, symbol_id, RelationKind::ModuleContains});
    }
  }
  return out;
}

}  // namespace vellix::analyze::adapters
