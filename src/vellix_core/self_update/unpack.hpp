// self_update::unpack: takes one program file out of a downloaded release archive, in memory.
//
// The archive has passed its checksum, but it is still outside input: its entry names are never
// used as paths (the caller writes the bytes under a name of its own), and only a real program
// can match. An entry matches when it is a regular file (not a link, hard link, directory or
// device) of non-zero size whose name is safe (no absolute or drive/root prefix, no ".." that
// climbs above the archive root) and whose last '/'-separated component equals the file name;
// the first such entry in archive order wins. The matching entry is read in chunks and may not
// grow past the size cap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vellix::self_update::unpack {

enum class ArchiveFormat {
  TarGz,  // gzip-compressed tar (ustar, pax, GNU)
  Zip,
};

// The bytes of the matching entry, or the failure text: the archive reader's own text, "binary
// `{file_name}` not found in archive", or "binary `{file_name}` exceeds {max} bytes".
Result<std::string, std::string> extract_program(std::string_view archive, ArchiveFormat format,
                                                 std::string_view file_name, std::uint64_t max_entry_bytes);

// Whether an entry name is absolute, has a drive or root prefix, or climbs out of the archive
// root with "..". Both '/' and '\' count as separators here.
bool is_unsafe_entry_name(std::string_view name);

}  // namespace vellix::self_update::unpack
