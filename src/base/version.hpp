// The program version shared by both programs.
#pragma once

namespace vellix {
inline constexpr const char* kVersion = VELLIX_VERSION;
}
