// analyze::adapters the source-code language adapters.
//
// Every code adapter follows one flow: read the file as UTF-8 (an unreadable file becomes a File
// entity and a diagnostic), take the tree-sitter symbols where the language has a grammar and
// fall back to the line scanner when they are absent, always run the import scan (sorted,
// unique), and hand both lists to `assemble_code_output`. The adapters differ only in the
// parameters and functions of their `CodeLanguage`. Each is a stateless value.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/adapters/code_output.hpp"
#include "vellix_core/analyze/adapters/tree_sitter_symbols.hpp"

namespace vellix::analyze::adapters {

struct CodeLanguage {
  std::string_view id;
  std::span<const std::string_view> extensions;
  std::string_view language_tag;  // the id prefix of the module entity ("py", "cpp", ...)
  std::string_view module_description;
  std::string_view unreadable_description;
  // The grammar for a file extension; nullopt for languages without one.
  std::optional<TreeSitterGrammar> (*grammar)(std::string_view extension);
  // The line or token scanner: the fallback, or the only source without a grammar.
  std::vector<ExtractedSymbol> (*scan_symbols)(std::string_view text, std::string_view path);
  std::vector<std::string> (*scan_imports)(std::string_view text);
};

class CodeAdapter : public FileTextAdapter {
 public:
  explicit constexpr CodeAdapter(const CodeLanguage& language) : language_(language) {}
  std::string_view id() const final { return language_.id; }
  bool supports(const AdapterInput& input) const final;
  AdapterOutput analyze(const AdapterContext& context, const AdapterInput& input) const final;
  std::optional<std::string> read_text(const AdapterInput& input) const final;
  // The flow on a text already read (the notebook and the tests use it).
  AdapterOutput analyze_text(const AdapterInput& input, std::string_view text) const final;
  AdapterOutput analyze_text(const AdapterInput& input, std::string_view text,
                             std::optional<TreeDeclarationLines>& declaration_lines) const final;
  AdapterOutput unreadable_output(const AdapterInput& input) const final;

 private:
  const CodeLanguage& language_;
};

const CodeLanguage& python_language();
const CodeLanguage& go_language();
const CodeLanguage& java_language();
const CodeLanguage& c_family_language();
const CodeLanguage& typescript_language();
const CodeLanguage& javascript_language();
const CodeLanguage& zig_language();
const CodeLanguage& clojure_language();

class PythonAdapter final : public CodeAdapter {
 public:
  PythonAdapter() : CodeAdapter(python_language()) {}
};
class GoAdapter final : public CodeAdapter {
 public:
  GoAdapter() : CodeAdapter(go_language()) {}
};
class JavaAdapter final : public CodeAdapter {
 public:
  JavaAdapter() : CodeAdapter(java_language()) {}
};
class CFamilyAdapter final : public CodeAdapter {
 public:
  CFamilyAdapter() : CodeAdapter(c_family_language()) {}
};
class TypeScriptAdapter final : public CodeAdapter {
 public:
  TypeScriptAdapter() : CodeAdapter(typescript_language()) {}
};
class JavaScriptAdapter final : public CodeAdapter {
 public:
  JavaScriptAdapter() : CodeAdapter(javascript_language()) {}
};

class ZigAdapter final : public CodeAdapter {
 public:
  ZigAdapter() : CodeAdapter(zig_language()) {}
};
class ClojureAdapter final : public CodeAdapter {
 public:
  ClojureAdapter() : CodeAdapter(clojure_language()) {}
};

// Import scans, exposed for their fixture tables.
std::vector<std::string> scan_python_imports(std::string_view text);
std::vector<std::string> scan_go_imports(std::string_view text);
std::vector<std::string> scan_java_imports(std::string_view text);
std::vector<std::string> scan_c_includes(std::string_view text);
std::vector<std::string> scan_zig_imports(std::string_view text);
// The line scanners used when tree-sitter gives nothing (Zig has no grammar: always).
std::vector<ExtractedSymbol> scan_go_symbols(std::string_view text, std::string_view path);
// Lines of only white space close no type scope.
std::vector<ExtractedSymbol> scan_java_symbols(std::string_view text, std::string_view path);
std::vector<ExtractedSymbol> scan_c_family_symbols(std::string_view text, std::string_view path);
std::vector<ExtractedSymbol> scan_zig_symbols(std::string_view text, std::string_view path);

}  // namespace vellix::analyze::adapters
