// JSON text reader: any bytes. What reads stays within the nesting limit, writes pretty and
// compact, and both forms read back to the same value; the pull reader's skip agrees with the tree
// reader on well-formedness.
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "fuzz_check.hpp"

using namespace vellix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  auto value = json::parse(text);

  json::Reader reader(text);
  bool skipped = reader.skip_value().ok() && reader.finish().ok();
  fuzz::check(skipped == value.ok(), "skip_value and parse disagree on well-formedness");
  if (!value.ok()) {
    (void)value.error().to_string();
    return 0;
  }
  fuzz::check(fuzz::nesting(*value) <= json::kMaxDepth, "nesting beyond the limit was read");
  for (const std::string& written : {json::to_pretty(*value), json::to_compact(*value)}) {
    auto again = json::parse(written);
    fuzz::check(again.ok(), "written JSON does not read back", written);
    fuzz::check(*again == *value, "written JSON reads back to another value", written);
  }
  return 0;
}
