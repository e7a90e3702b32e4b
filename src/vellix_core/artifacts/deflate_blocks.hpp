// deflate_blocks: where the blocks of a raw DEFLATE stream lie, found without inflating it.
//
// Joining streams compressed apart needs the bit offset of each one's last block header (to clear
// its BFINAL bit) and of its end. Walking the blocks decodes every Huffman code but writes no
// output, so it costs a fraction of an inflate.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellix::deflate_blocks {

struct Layout {
  std::uint64_t last_header_bit = 0;  // the final block's header; its first bit is BFINAL
  std::uint64_t end_bit = 0;          // just past the final block's end-of-block code
  std::uint64_t decoded_bytes = 0;    // what inflating the stream gives
};

// The layout of the complete raw DEFLATE stream at the start of `stream`; none when the bytes are
// not one (a reserved block type, a stored length that does not check, an over-subscribed or
// unusable code, a distance before the start of the output, or the bytes ending first).
std::optional<Layout> walk(std::string_view stream);

}  // namespace vellix::deflate_blocks
