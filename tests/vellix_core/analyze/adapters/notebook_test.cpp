/*
 * Checks how notebook JSON becomes entities and relations: sections for cells with text, a module
 * for a code cell, and the Python symbols found inside it. The helper writes the content and
 * analyses it with a new adapter, so a test can reuse one file name for several contents. The
 * second test covers input that is not JSON, has no cells or is not UTF-8.
 */
#include "vellix_core/analyze/adapters/notebook.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/adapters/symbol_brief.hpp"

namespace vellix::analyze::adapters {
namespace {

using testing::input_for;
using Strings = std::vector<std::string>;

AdapterOutput run(const vellix::testing::TempDir& dir, const char* file, std::string_view content) {
  dir.write(file, content);
  return NotebookAdapter().analyze({}, input_for(file, dir.path()));
}

TEST(NotebookAdapter, CellsSectionsAndSymbols) {
  vellix::testing::TempDir dir;
  // Cells are numbered by their position in the array, starting at 1. The blank cell 3 and the
  // string at position 6 give no entity but still use up their numbers, so the next cells are 4
  // and 7. Cell 5 has a number as its type: it gets a section labelled "cell", but no module and
  // no symbols.
  auto out = run(dir, "analysis/Sales Report-2024.ipynb", R"({
    "cells": [
      {"cell_type": "markdown", "source": "# Title"},
      {"cell_type": "code", "source": ["import os\n", "\n", "class Model:\n", "    def fit(self):\n",
                                       "        pass\n", "class Other:\n", "    def fit(self):\n", "        pass\n"]},
      {"cell_type": "code", "source": "   "},
      {"cell_type": "code", "source": ["def run():\n", "    return 1\n", 7]},
      {"cell_type": 3, "source": "def hidden():\n    pass"},
      "not a cell",
      {"cell_type": "code", "source": ["def __init__(self):\n", "def ___():\n"]},
      {"cell_type": "code", "source": ["def _fit():\n", "    pass\n", "def fit():\n", "    pass\n"]}
    ],
    "metadata": {}
  })");
  EXPECT_TRUE(out.diagnostics.empty());
  Strings sections, ids;
  for (const auto& e : out.entities) {
    // The first line of a section's signature is its heading. Without a line break find returns
    // npos, and substr then takes the whole text.
    if (e.kind == EntityKind::DocSection)
      sections.push_back(e.signature->substr(0, e.signature->find('\n')));
    else
      ids.push_back(e.id + " " + std::to_string(e.line));
  }
  EXPECT_EQ(sections, (Strings{"Cell 1 (markdown)", "Cell 2 (code)", "Cell 4 (code)", "Cell 5 (cell)", "Cell 7 (code)",
                               "Cell 8 (code)"}));
  // Slash, space, hyphen and dot all split the path into id parts, so the extension ends up as the
  // last part.
  const std::string ns = "ipynb::analysis::Sales::Report::2024::ipynb";
  // The number after an id is the cell number, not a line within the cell. Class names are not
  // part of a method's id, so both fit methods in cell 2 share one. `__init__` becomes init, and
  // `___`, which has nothing left without its underscores, becomes item.
  EXPECT_EQ(ids, (Strings{"file::analysis/Sales Report-2024.ipynb 1", "doc::analysis/Sales Report-2024.ipynb 1",
                          ns + " 1", ns + "::cell_2 2", ns + "::cell_2::Model 2", ns + "::cell_2::fit 2",
                          ns + "::cell_2::Other 2", ns + "::cell_2::fit 2", ns + "::cell_4 4", ns + "::cell_4::run 4",
                          ns + "::cell_7 7", ns + "::cell_7::init 7", ns + "::cell_7::item 7", ns + "::cell_8 8",
                          // Names that only share a slug stay two.
                          ns + "::cell_8::_fit 8", ns + "::cell_8::fit 8"}));
  for (const auto& e : out.entities) {
    if (e.id == ns + "::cell_4::run") {
      EXPECT_EQ(e.description, "Notebook Python run");
      EXPECT_EQ(e.end_line, 4u);
      EXPECT_EQ(e.signature, "def run()");
    }
  }
  bool defines = false, contains = false;
  for (const auto& r : out.relations) {
    defines |= r.from == "file::analysis/Sales Report-2024.ipynb" && r.to == ns && r.kind == RelationKind::FileDefines;
    contains |= r.from == ns + "::cell_4" && r.to == ns + "::cell_4::run" && r.kind == RelationKind::ModuleContains;
  }
  EXPECT_TRUE(defines);
  EXPECT_TRUE(contains);
}

TEST(NotebookAdapter, InvalidAndEmptyNotebooks) {
  vellix::testing::TempDir dir;
  auto bad = run(dir, "nb.ipynb", "{");
  ASSERT_EQ(bad.diagnostics.size(), 1u);
  EXPECT_EQ(bad.diagnostics[0].adapter, "notebook");
  // Only the prefix is compared, as the rest is the parser's own text.
  EXPECT_TRUE(bad.diagnostics[0].message.starts_with("JSON parse failed: "));
  EXPECT_EQ(bad.entities.size(), 2u);

  auto empty = run(dir, "nb.ipynb", "{}");
  EXPECT_TRUE(empty.diagnostics.empty());
  Strings ids;
  for (const auto& e : empty.entities) ids.push_back(e.id);
  EXPECT_EQ(ids, (Strings{"file::nb.ipynb", "doc::nb.ipynb", "ipynb::nb::ipynb"}));
  ASSERT_EQ(empty.relations.size(), 2u);
  EXPECT_EQ(empty.relations[1], (Relation{"file::nb.ipynb", "ipynb::nb::ipynb", RelationKind::FileDefines}));

  // The byte 0xFF never occurs in UTF-8. The message differs from the JSON one, so encoding is
  // judged before parsing.
  auto unreadable = run(dir, "nb.ipynb", "\xff");
  ASSERT_EQ(unreadable.diagnostics.size(), 1u);
  EXPECT_EQ(unreadable.diagnostics[0].message, "Jupyter notebook (unreadable as UTF-8)");
}

}  // namespace
}  // namespace vellix::analyze::adapters
