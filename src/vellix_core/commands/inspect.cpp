// commands — the `inspect` command: the header and decoded body of any VXB1 container file as
// pretty JSON (one file of the commands module; see handlers.hpp).
//
// The file is read with the container's own bounded read (a FIFO or device is refused without
// blocking), only its first container is decoded, and the checksum is not compared, so a damaged
// or foreign artifact can still be looked at. The body is printed straight from the decoded
// payload in pieces, without a value tree and without holding the whole text: printing a large
// artifact costs about its decoded payload in memory.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/json/document.hpp"
#include "base/json/write.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

// Pretty text of a value one level down: every line after the first gets two more spaces. A
// pretty JSON text has line breaks only between tokens, never inside a string.
std::string indented_one_level(std::string_view pretty) {
  std::string out;
  out.reserve(pretty.size() + pretty.size() / 8);
  for (const char c : pretty) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

ExitStatus run_inspect(Io& io, const Root&, const cli::cmd::Inspect& command) {
  const std::string path = command.path.string();
  const auto cannot_decode = [&](std::string_view error) {
    io.err << fmt::format("Error: cannot decode {} as a VXB1 artifact: {}\n", path, error);
    return kExitFailure;
  };
  auto bytes = vxb::read_artifact_bytes(path);
  if (!bytes.ok()) return cannot_decode(bytes.error().message);
  auto inspection = vxb::inspect_artifact(bytes.value());
  if (!inspection.ok()) return cannot_decode(inspection.error().message());
  // The decoded body owns its bytes; the file's bytes are not needed any more.
  std::string().swap(bytes.value());

  io.out << "{\n  \"head\": " << indented_one_level(json::to_pretty(inspection->head)) << ",\n  \"body\": ";
  json::write_pretty_chunked(inspection->body.root(), 1, [&](std::string_view piece) { io.out << piece; });
  io.out << "\n}\n";
  return kExitSuccess;
}

}  // namespace vellix::commands
