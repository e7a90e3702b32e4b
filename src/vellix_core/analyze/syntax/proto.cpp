// analyze::syntax — the items of protobuf includes (one file of the Rust syntax layer; see proto.hpp).
#include "vellix_core/analyze/syntax/proto.hpp"

#include <filesystem>
#include <system_error>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/syntax/attributes.hpp"
#include "vellix_core/analyze/syntax/paths.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"
#include "vellix_core/analyze/syntax/tokens.hpp"

namespace vellix::analyze::syntax {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Visibility;

namespace {

constexpr size_t kMaxProtoBytes = 8u << 20;

Entity generated(std::string id, EntityKind kind, std::string description, std::string_view file_path) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::string(file_path);
  e.line = 0;
  e.description = std::move(description);
  e.visibility = Visibility::Public;
  return e;
}

bool is_upper(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && text::is_uppercase(c) && text::is_alphabetic(c));
}
// The table lookup starts at U+00AA because `ª` already counts as lowercase there, whereas the
// first uppercase letter beyond ASCII is U+00C0.
bool is_lower(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 0xAA && text::is_lowercase(c) && text::is_alphabetic(c));
}

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    text::Decoded d = text::decode_utf8(s, i);
    out.push_back(d.cp);
    // A decoded length of 0 still advances one byte, so the loop always ends.
    i += d.len ? d.len : 1;
  }
  return out;
}

}  // namespace

std::string snake_case(std::string_view x) {
  std::vector<char32_t> cs = scalars(x);
  std::string out;
  for (size_t i = 0; i < cs.size(); ++i) {
    char32_t c = cs[i];
    // An underscore goes before a capital that follows a lowercase letter or precedes one, which
    // keeps acronyms together: in `HTTPServer` only the `S` qualifies, giving `http_server`.
    if (i > 0 && is_upper(c) && (is_lower(cs[i - 1]) || (i + 1 < cs.size() && is_lower(cs[i + 1])))) out += '_';
    text::append_utf8(out, (c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
  return out;
}

std::string upper_camel_case(std::string_view x) {
  std::string out;
  bool start = true;
  for (char32_t c : scalars(x)) {
    if (c == '-' || c == '_') {
      start = true;
      continue;
    }
    // Only the first letter of a word is raised and the rest stays as written, so `user_id`
    // becomes `UserId` but `HTTPServer` is unchanged.
    text::append_utf8(out, (start && c >= 'a' && c <= 'z') ? c - 32 : c);
    start = false;
  }
  return out;
}

std::optional<std::string> keyword_declaration_name(std::string_view line, std::string_view keyword) {
  if (line.substr(0, keyword.size()) != keyword) return std::nullopt;
  std::string_view rest = text::trim_start(line.substr(keyword.size()));
  size_t end = 0;
  while (end < rest.size()) {
    text::Decoded d = text::decode_utf8(rest, end);
    // Stopping at the brace as well as at whitespace makes `message Foo{` yield `Foo`.
    if (d.cp == '{' || text::is_whitespace(d.cp)) break;
    end += d.len ? d.len : 1;
  }
  if (end == 0) return std::nullopt;
  return std::string(rest.substr(0, end));
}

void scan_proto_declarations(std::string_view proto_text, std::string_view mp, std::string_view file_path,
                             std::vector<Entity>& entities) {
  // Going through snake case first folds acronyms: `HTTPRequest` becomes `http_request` and then
  // `HttpRequest`.
  auto P = [](std::string_view x) { return upper_camel_case(snake_case(x)); };
  // The converted name of the message being read, needed because a oneof's module is named after
  // its message; empty outside one.
  std::optional<std::string> context;
  for (std::string_view raw : text::lines(proto_text)) {
    std::string_view line = text::trim(raw);
    // Skipping empty lines here also keeps the later line.front() valid.
    if (line.empty() || line.substr(0, 2) == "//") continue;
    if (auto m = keyword_declaration_name(line, "message")) {
      entities.push_back(generated(join_path(mp, P(*m)), EntityKind::Struct,
                                   "tonic generated protobuf message `" + *m + "`", file_path));
      context = P(*m);
    } else if (auto s = keyword_declaration_name(line, "service")) {
      // `service Greeter` yields the modules `greeter_server` and `greeter_client`, the trait
      // `Greeter` and struct `GreeterServer` in the first, and the struct `GreeterClient` in the
      // second.
      std::string server = join_path(mp, snake_case(*s) + "_server");
      std::string client = join_path(mp, snake_case(*s) + "_client");
      entities.push_back(
          generated(server, EntityKind::Module, "tonic generated service module `" + server + "`", file_path));
      entities.push_back(
          generated(client, EntityKind::Module, "tonic generated client module `" + client + "`", file_path));
      entities.push_back(generated(join_path(server, P(*s)), EntityKind::Trait,
                                   "tonic generated service trait `" + *s + "`", file_path));
      entities.push_back(generated(join_path(server, P(*s) + "Server"), EntityKind::Struct,
                                   "tonic generated service server `" + *s + "Server`", file_path));
      entities.push_back(generated(join_path(client, P(*s) + "Client"), EntityKind::Struct,
                                   "tonic generated service client `" + *s + "Client`", file_path));
      context.reset();
    } else if (line.front() == '}') {
      context.reset();
    } else if (auto o = keyword_declaration_name(line, "oneof"); o && context) {
      // For `oneof query` inside `message SearchRequest` this gives the module `search_request`
      // holding the enum `Query`.
      std::string module = join_path(mp, snake_case(*context));
      std::string c = upper_camel_case(*o);
      entities.push_back(
          generated(module, EntityKind::Module, "tonic generated oneof module `" + module + "`", file_path));
      entities.push_back(
          generated(join_path(module, c), EntityKind::Enum, "tonic generated oneof enum `" + c + "`", file_path));
    }
  }
}

void analyze_proto_include(const Node& invocation, std::string_view workspace_root, std::string_view module_path,
                           std::string_view file_path, std::vector<Entity>& entities) {
  if (!invocation.is(kinds().macro_invocation)) return;
  // path_text drops a leading `::`, so `::tonic::include_proto!` matches too, while a bare
  // `include_proto!` does not.
  if (path_text(invocation.field("macro")) != "tonic::include_proto") return;
  Node args = invocation.child_of_kind(kinds().token_tree);
  if (!args) return;
  std::optional<std::string> package = single_string_argument(token_tree_contents(args));
  if (!package) return;
  std::string root = normalize_lexically(workspace_root);
  // The argument is used whole as the file name: `a.b` looks for `proto/a.b.proto`, with no
  // directory per dot. Normalizing resolves any `..` in it before the prefix test below.
  std::string file = normalize_lexically(root + "/proto/" + *package + ".proto");
  if (!path_starts_with(file, root)) return;
  // The lexical test alone lets a symbolic link inside proto/ lead anywhere: the file read must
  // itself lie inside the workspace.
  std::error_code ec;
  // canonical needs an existing file, so a missing .proto sets ec and ends here without an
  // exception.
  std::filesystem::path canonical_file = std::filesystem::canonical(file, ec);
  if (ec) return;
  // The root is resolved as well, since a workspace reached through a link would otherwise never
  // be a prefix of the resolved file.
  std::filesystem::path canonical_root = std::filesystem::canonical(root, ec);
  if (ec || !path_starts_with(canonical_file.native(), canonical_root.native())) return;
  auto bytes = os::read_file(canonical_file.native(), kMaxProtoBytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return;
  scan_proto_declarations(*bytes, module_path, file_path, entities);
}

}  // namespace vellix::analyze::syntax
