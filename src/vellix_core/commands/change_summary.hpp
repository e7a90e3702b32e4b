// commands (change summary): the Markdown form of a change summary, as `change-summary` prints it
// (the JSON form is the summary's envelope). Defined with the command's handler.
#pragma once

#include <string>

#include "vellix_core/graph/change_summary.hpp"

namespace vellix::commands {

// The six sections, each with its "(none...)" line when empty; ends with a newline.
std::string render_change_summary_markdown(const change_summary::ChangeSummary& summary);

}  // namespace vellix::commands
