// analyze::adapters capability table: for every kind of source the system reads, its file
// extensions, how deep the analysis goes and which diagnostics it may raise.
//
// Static data of thirteen rows (the Rust analysis first, then the twelve adapters in the
// table's own order, which is not the registration order). The `adapters` command prints it
// and the quality dashboard embeds it; each row's extensions equal those its adapter accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace vellix::analyze::adapters {

struct AdapterCapability {
  std::string id;
  std::vector<std::string> extensions;  // lower case, without the dot
  std::string source_kind;              // "code", "document" or "mixed document/code"
  std::string support_tier;             // begins "T1", "T2" or "T3"
  bool structural_symbols = false;
  bool parser_backed = false;
  std::string import_resolution;
  std::string call_resolution;
  std::string external_tooling;
  std::vector<std::string> diagnostics;

  friend bool operator==(const AdapterCapability&, const AdapterCapability&) = default;
};

// A new list of the thirteen rows, in table order.
std::vector<AdapterCapability> adapter_capabilities();

// The row whose extensions hold the extension of the path's last component (path_extension),
// or nullopt. An empty extension matches no row.
std::optional<AdapterCapability> capability_for_path(std::string_view path);

// An object with exactly the ten keys, in field order; no key is ever left out.
json::Value adapter_capability_to_json_value(const AdapterCapability& capability);

}  // namespace vellix::analyze::adapters
