// os::mapped_pages: giving back pages of a read-only file mapping that were only read once.
#pragma once

#include <cstddef>
#include <optional>

namespace vellix::os {

// Gives back the whole pages inside [p, p + bytes) of a read-only file mapping: a later read there
// faults them in again from the file, so bytes only checked once stop counting against the
// process. A hint only: the bytes seen do not change.
void release_mapped_pages(const void* p, std::size_t bytes) noexcept;

// The bytes of this process resident in memory now, as the system counts them (anonymous memory
// and mapped file pages alike); none when the system does not tell.
std::optional<std::size_t> resident_bytes() noexcept;

}  // namespace vellix::os
