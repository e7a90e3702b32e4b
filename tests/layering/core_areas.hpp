// The areas of the core library (src/vellix_core/), lowest first: a folder directly below
// src/vellix_core/ is one area, and a file may include only headers of its own area or of an area
// before it. The area index (src/vellix_core/README.md) states the same order.
#pragma once

#include <array>
#include <string_view>

namespace layering {

inline constexpr std::array<std::string_view, 12> kCoreAreas = {
    "artifacts", "graph",  "registries", "analyze", "features",    "store",
    "corpus",    "search", "checks",     "cli",     "self_update", "commands",
};

}  // namespace layering
