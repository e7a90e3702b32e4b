// warnings: where warning lines go.
//
// Modules below the command handlers never print: they take a sink and hand it each warning as
// one line without its line break. An empty sink means standard error, which is where the
// programs want their warnings; tests and the MCP server pass their own.
#pragma once

#include <functional>
#include <string_view>

namespace vellix::warnings {

// Receives one warning line, without a line break.
using WarningSink = std::function<void(std::string_view line)>;

// The standard-error sink: writes the line and a line feed in one piece.
const WarningSink& standard_error();

// Hands `line` to `sink`, or to standard error when the sink is empty.
void emit(const WarningSink& sink, std::string_view line);

}  // namespace vellix::warnings
