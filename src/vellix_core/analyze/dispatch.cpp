/*
 * Links each statement struct to the executor function that handles it and works out which
 * statement fields that function reads. analyze_dispatch drives the run: it parses the statement
 * file for variants, takes the arms of the largest `Statement` match, and indexes the executor's
 * methods by name. It then joins these tables with the entities, and an arm that fails a lookup is
 * left out. Field reads come from FieldReadVisitor, a stack-based walk over a handler's body. The
 * method table holds nodes of the parsed trees, so those trees must outlive the join.
 */
#include "vellix_core/analyze/dispatch.hpp"

#include <memory>
#include <set>
#include <unordered_set>

#include "base/os/fs.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/expressions.hpp"
#include "vellix_core/analyze/syntax/driver.hpp"
#include "vellix_core/analyze/syntax/paths.hpp"
#include "vellix_core/analyze/syntax/tokens.hpp"

namespace vellix::analyze::dispatch {

namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;
using syntax::Node;

// Each child with the name of the field it fills ("" for none).
template <typename F>
void for_each_field_child(const Node& node, F&& f) {
  // The cursor owns memory that ts_tree_cursor_delete releases, so f must not throw. It also
  // receives unnamed tokens such as commas; callers filter with named().
  TSTreeCursor cursor = ts_tree_cursor_new(node.raw());
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      f(Node(ts_tree_cursor_current_node(&cursor), node.source()), std::string_view(field ? field : ""));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// A method call `receiver.name(..)`: its field_expression, else null.
Node method_callee(const Node& call) {
  // The call helper yields the name node, whose parent is the field_expression holding both
  // receiver (`value`) and name (`field`).
  auto method = expressions::method_call_of(call);
  return method ? method->name.parent() : Node();
}

// Follows the statement parameter through a method body. The tree does not mark which
// identifiers are bindings, so the walk carries whether it is inside a pattern: a name there
// binds something new and is never a use of the statement.
class FieldReadVisitor {
 public:
  FieldReadVisitor(std::string target, const regex::Regex& member_pattern) : member_pattern_(member_pattern) {
    names_.insert(std::move(target));
  }

  void run(const Node& body) {
    stack_.push_back({body, false});
    while (!stack_.empty()) {
      // Copied out before pop_back, because visit pushes onto the same vector and may reallocate
      // it.
      auto [node, in_pattern] = stack_.back();
      stack_.pop_back();
      visit(node, in_pattern);
    }
  }

  std::vector<std::string> result() const {
    // One whole use outweighs the fields collected, since any field may then be read.
    if (whole_use_) return {"*"};
    return {fields_.begin(), fields_.end()};
  }

 private:
  struct Pending {
    Node node;
    bool in_pattern;
  };

  bool names_statement(const Node& n) const {
    return n.is(syntax::kinds().identifier) && names_.count(std::string(n.text())) != 0;
  }

  // Children go on the stack last first so that they are visited in source order (aliases
  // must be known before the statements after them).
  void push(std::vector<Pending> children) {
    // Reversed because the stack pops from the back: children a, b, c are pushed c, b, a and
    // visited a, b, c. Null nodes are dropped here, so callers can pass optional fields unchecked.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (it->node) stack_.push_back(*it);
    }
  }

  void push_children(const Node& node, bool in_pattern) {
    std::vector<Pending> children;
    for_each_field_child(node, [&](const Node& child, std::string_view field) {
      // These fields hold declared names and types, not values. Walking them could take an
      // identifier there that equals the parameter's name for a use of the statement.
      if (!child.named() || field == "name" || field == "type" || field == "return_type" ||
          field == "type_parameters" || field == "trait" || field == "bounds") {
        return;
      }
      children.push_back({child, in_pattern});
    });
    push(std::move(children));
  }

  void visit(const Node& node, bool in_pattern) {
    // The order of the cases matters: struct patterns are handled before the general pattern case,
    // and both before the identifier case, so that a binding never counts as a whole use.
    const syntax::Kinds& k = syntax::kinds();
    if (syntax::is_comment(node) || node.is(k.attribute_item) || node.is(k.inner_attribute_item) || node.is(k.label) ||
        node.is(k.lifetime) || node.is(k.use_declaration)) {
      return;
    }
    const std::string_view kind = node.kind();
    if (node.is(k.macro_invocation)) {
      // Macro bodies are unparsed tokens: the printed text is searched for `<param>.<field>`.
      Node tokens = node.child_of_kind(k.token_tree);
      if (tokens) {
        const std::string text = syntax::print_tokens(syntax::token_tree_contents(tokens));
        // For a parameter `stmt`, the printed text `stmt.limit` adds `limit`.
        for (const regex::Captures& c : member_pattern_.captures_all(text)) fields_.insert(std::string(c.str(1)));
      }
      return;
    }
    // Destructuring reads fields by name: `SelectStatement { table, limit: n }` adds `table` and
    // `limit`, while `n` is just a binding. The children are still walked as patterns to reach
    // nested struct patterns.
    if (kind == "struct_pattern") {
      for (const Node& child : node.named_children()) {
        if (child.kind() != "field_pattern") continue;
        Node name = child.field("name");
        if (name && (name.is(k.field_identifier) || name.is(k.shorthand_field_identifier))) {
          fields_.insert(std::string(name.text()));
        }
      }
      push_children(node, true);
      return;
    }
    if (in_pattern) {
      // Descends only to find struct patterns further in; identifiers met on the way are bindings.
      push_children(node, true);
      return;
    }
    if (node.is(k.identifier)) {
      // A bare identifier reaches this point only outside a field access on it, for example as an
      // argument in `run(stmt)`, so the statement is used whole.
      if (names_statement(node)) whole_use_ = true;
      return;
    }
    if (node.is(k.scoped_identifier) || node.is(k.generic_function) || node.is(k.self)) return;
    if (node.is(k.let_declaration)) {
      Node pattern = node.field("pattern");
      Node value = node.field("value");
      // A plain `let s = stmt;` makes `s` an alias instead of a whole use, so a later `s.table`
      // adds `table`. With a type annotation or another pattern, the value is walked as an
      // ordinary expression and counts as a whole use.
      if (pattern.is(k.identifier) && !node.field("type") && names_statement(value)) {
        names_.insert(std::string(pattern.text()));
        push({{node.field("alternative"), false}});
      } else {
        push({{pattern, true}, {value, false}, {node.field("alternative"), false}});
      }
      return;
    }
    if (node.is(k.call_expression)) {
      // Only the receiver and arguments are walked, so a method name is not taken for a field.
      // `stmt.columns.len()` adds `columns`, while in `stmt.validate()` the receiver is the bare
      // statement and counts as a whole use.
      if (Node callee = method_callee(node)) {
        push({{callee.field("value"), false}, {node.field("arguments"), false}});
      } else {
        push({{node.field("function"), false}, {node.field("arguments"), false}});
      }
      return;
    }
    if (node.is(k.field_expression)) {
      Node base = node.field("value");
      Node last = base.is(k.scoped_identifier) ? base.field("name") : base;
      // Only the member directly on the statement counts. For `stmt.filter.column` the outer base
      // is `stmt.filter`, not a name, so it is pushed; the next visit adds `filter`, and `column`
      // is not recorded.
      if (names_statement(last)) {
        Node member = node.field("field");
        if (member.is(k.field_identifier)) fields_.insert(std::string(member.text()));
        return;
      }
      push({{base, false}});
      return;
    }
    if (kind == "for_expression" || node.is(k.let_condition)) {
      // A let condition has no body; push drops the null node.
      push({{node.field("pattern"), true}, {node.field("value"), false}, {node.field("body"), false}});
      return;
    }
    if (node.is(k.match_arm)) {
      Node pattern = node.field("pattern");
      std::vector<Pending> parts;
      for_each_field_child(pattern, [&](const Node& child, std::string_view field) {
        // The guard sits inside the arm's pattern node but is an expression, so in `x if stmt.all`
        // the `x` binds and `all` is read.
        if (child.named()) parts.push_back({child, field != "condition"});
      });
      parts.push_back({node.field("value"), false});
      push(std::move(parts));
      return;
    }
    if (node.is(k.closure_parameters)) {
      push_children(node, true);
      return;
    }
    if (node.is(k.parameter)) {
      // The type is left out; only the pattern binds names.
      push({{node.field("pattern"), true}});
      return;
    }
    push_children(node, false);
  }

  // Held by reference: the regex must outlive the visitor.
  const regex::Regex& member_pattern_;
  std::set<std::string> names_;  // the parameter and its aliases
  std::set<std::string> fields_;
  bool whole_use_ = false;
  std::vector<Pending> stack_;
};

// The method name of `self.<name>(..)` under `.await`, `?`, parentheses and one-expression blocks.
std::optional<std::string> delegated_method(Node body) {
  const syntax::Kinds& k = syntax::kinds();
  // Peels one wrapper per turn: `{ self.run_select(s).await? }` goes from block to `?` to `.await`
  // to the call. A block that is not a single expression ends the search without a handler.
  while (body) {
    const std::string_view kind = body.kind();
    if (kind == "await_expression" || kind == "try_expression" || body.is(k.parenthesized_expression)) {
      body = body.first_named_child();
    } else if (body.is(k.block)) {
      body = expressions::single_statement_expression(body);
    } else {
      break;
    }
  }
  Node callee = method_callee(body);
  // The receiver must be `self` itself; in `self.planner.run(s)` it is `self.planner`, so that arm
  // has no handler.
  if (!callee || !callee.field("value").is(k.self)) return std::nullopt;
  Node name = callee.field("field");
  if (!name.is(k.field_identifier)) return std::nullopt;
  return std::string(name.text());
}

// Items of the list and of every inline module inside it, in order.
template <typename F>
void for_each_item_deep(const std::vector<syntax::Item>& items, F&& f) {
  for (const syntax::Item& item : items) {
    if (item.kind == syntax::ItemKind::Mod) {
      // A module declared as `mod x;` has no body and contributes nothing. Modules themselves are
      // not passed to f.
      if (Node body = item.node.field("body")) for_each_item_deep(syntax::items_of(body), f);
      continue;
    }
    f(item);
  }
}

std::string_view last_segment(std::string_view id) {
  // `a::b::c` gives `c`, and an id without `::` is returned unchanged. The result is a view into
  // id, so it lives no longer than the id's storage.
  const size_t pos = id.rfind("::");
  return pos == std::string_view::npos ? id : id.substr(pos + 2);
}

}  // namespace

std::vector<std::string> handler_read_fields(std::string_view param, const Node& body) {
  if (param.empty()) return {"*"};
  // Whitespace is allowed around the dot because printed tokens may be spaced apart. Group 1 is
  // the field name.
  const std::string pattern = "\\b" + regex::escape(param) + R"(\s*\.\s*([A-Za-z_][A-Za-z0-9_]*))";
  auto compiled = regex::Regex::compile(pattern);
  if (!compiled.ok()) return {"*"};  // an escaped identifier always compiles
  FieldReadVisitor visitor{std::string(param), compiled.value()};
  if (body) visitor.run(body);
  return visitor.result();
}

void collect_statement_variants(const std::vector<syntax::Item>& items, std::map<std::string, std::string>& variants) {
  const syntax::Kinds& k = syntax::kinds();
  for_each_item_deep(items, [&](const syntax::Item& item) {
    if (item.kind != syntax::ItemKind::Enum || item.node.field("name").text() != "Statement") return;
    Node list = item.node.field("body");
    if (!list) return;
    for (const syntax::Element& variant : syntax::variants_of(list)) {
      Node fields = variant.node.field("body");
      // Unit variants and those with named fields have no single payload type to link.
      // `Select(SelectStatement)` maps `Select` to `SelectStatement`; a tuple of two or more
      // fields is skipped below.
      if (!fields.is(k.ordered_field_declaration_list)) continue;
      std::vector<syntax::Element> payload = syntax::fields_of(fields);
      if (payload.size() != 1) continue;
      auto path = syntax::path_of(payload[0].node);
      if (!path || path->segments.empty()) continue;
      variants[std::string(variant.node.field("name").text())] = std::string(path->segments.back().ident);
    }
  });
}

void collect_arm_records(const Node& pattern, const Node& body, std::vector<ArmRecord>& out) {
  const syntax::Kinds& k = syntax::kinds();
  Node pat = pattern;
  if (pat.kind() == "match_pattern") {
    Node inner;
    for_each_field_child(pat, [&](const Node& child, std::string_view field) {
      // Takes the pattern proper and leaves out the guard, which is also a child of match_pattern.
      if (!inner && child.named() && field != "condition" && !syntax::is_comment(child)) inner = child;
    });
    pat = inner;
  }
  if (!pat) return;
  if (pat.kind() == "or_pattern") {
    for (const Node& alt : pat.named_children()) {
      // All alternatives share the arm's body, so `Statement::Begin(_) | Statement::Commit(_) =>
      // self.txn()` gives two records, both with handler `txn`.
      if (!syntax::is_comment(alt)) collect_arm_records(alt, body, out);
    }
    return;
  }
  Node path_node;
  if (pat.kind() == "tuple_struct_pattern") {
    path_node = pat.field("type");
  } else if (pat.is(k.scoped_identifier)) {
    path_node = pat;
  }
  auto path = syntax::path_of(path_node);
  // The path has to start with `Statement` itself; `_` or a path through another enum gives no
  // record. An arm without a handler is still recorded, so it counts towards the size of the
  // match.
  if (!path || path->segments.size() < 2 || path->segments[0].ident != "Statement") return;
  out.push_back({std::string(path->segments[1].ident), delegated_method(body)});
}

std::vector<ArmRecord> dispatch_arms(const syntax::SourceFile& file) {
  std::vector<ArmRecord> chosen;
  expressions::for_each_node(file.root(), [&](const Node& node) {
    if (node.kind() != "match_expression") return;
    std::vector<ArmRecord> arms;
    if (Node block = node.field("body")) {
      for (const Node& arm : block.named_children()) {
        if (arm.is(syntax::kinds().match_arm)) collect_arm_records(arm.field("pattern"), arm.field("value"), arms);
      }
    }
    // Strictly longer only: of two equally long matches the first in source order stays.
    if (!arms.empty() && arms.size() > chosen.size()) chosen = std::move(arms);
  });
  return chosen;
}

void collect_executor_methods(const std::vector<syntax::Item>& items, const std::string& file, ExecutorMethods& table) {
  const syntax::Kinds& k = syntax::kinds();
  for_each_item_deep(items, [&](const syntax::Item& item) {
    if (item.kind != syntax::ItemKind::Impl) return;
    Node body = item.node.field("body");
    if (!body) return;
    for (const syntax::Item& member : syntax::items_of(body)) {
      if (member.kind != syntax::ItemKind::Fn) continue;
      std::string name(member.node.field("name").text());
      if (name.empty() || table.count(name)) continue;
      // The body node points into the parsed tree of this file, which the caller must keep alive
      // as long as the table.
      ExecutorMethod method{file, "", member.node.field("body")};
      if (Node params = member.node.field("parameters")) {
        for (const syntax::Element& param : syntax::parameters_of(params)) {
          if (!param.node.is(k.parameter)) continue;  // the receiver, a variadic
          Node pattern = param.node.field("pattern");
          if (pattern.is(k.identifier)) {
            method.first_param = std::string(pattern.text());
            break;
          }
        }
      }
      table.emplace(std::move(name), std::move(method));
    }
  });
}

DispatchAnalysis analyze_dispatch(const std::string& root, const std::vector<Entity>& entities) {
  return analyze_dispatch(root, entities, cargo::load_ignore_quietly(root));
}

DispatchAnalysis analyze_dispatch(const std::string& root, const std::vector<Entity>& entities,
                                  const workspace_ignore::WorkspaceIgnore& ignore) {
  DispatchAnalysis out;
  // Trees stay alive until the end: the method table holds nodes of every executor file.
  std::vector<std::unique_ptr<syntax::SourceFile>> files;
  auto load = [&](const std::string& rel) -> const syntax::SourceFile* {
    // An ignored, unreadable, non-UTF-8 or unparsable file gives null, and callers go on without
    // it, leaving their table empty or smaller.
    if (ignore.is_ignored(rel, false)) return nullptr;
    auto bytes = os::read_file(root + "/" + rel, syntax::kMaxRustFileBytes);
    if (!bytes || !text::is_valid_utf8(*bytes)) return nullptr;
    auto parsed = syntax::parse(*bytes);
    if (!parsed) return nullptr;
    // Held by pointer so that the addresses already handed out stay valid when the vector grows.
    files.push_back(std::make_unique<syntax::SourceFile>(std::move(*parsed)));
    return files.back().get();
  };

  std::map<std::string, std::string> variants;
  if (const syntax::SourceFile* ast = load(std::string(kStatementFile)))
    collect_statement_variants(ast->items(), variants);

  const std::string executor_dir(kExecutorDir);
  std::vector<ArmRecord> arms;
  if (const syntax::SourceFile* mod = load(executor_dir + "/" + std::string(kDispatchFile))) arms = dispatch_arms(*mod);
  // Counts records, not source arms: an or-pattern adds one for each alternative, and arms without
  // a handler are included.
  out.statement_arm_count = arms.size();

  // Listed in name order, so the definition that wins for a name defined twice is the same on
  // every machine.
  ExecutorMethods methods;
  if (auto listing = os::list_dir(root + "/" + executor_dir)) {
    for (const os::DirEntry& entry : *listing) {
      // The size check also rules out a file named just `.rs`. Subdirectories are not entered.
      if (entry.kind != os::FileKind::File || entry.name.size() <= 3 ||
          entry.name.compare(entry.name.size() - 3, 3, ".rs") != 0) {
        continue;
      }
      const std::string rel = executor_dir + "/" + entry.name;
      if (const syntax::SourceFile* f = load(rel))
        collect_executor_methods(f->items(), text::from_utf8_lossy(rel), methods);
    }
  }

  // Only the names an arm can ask for are indexed: a workspace without the dispatch file has no
  // arm, and a large one has far more functions than any arm names. Each name's first entity
  // still wins.
  std::unordered_set<std::string_view> handler_names;
  // The set holds views into the strings of `arms`, which must not change from here on. The maps
  // below likewise hold views into `entities`.
  for (const ArmRecord& arm : arms)
    if (arm.handler) handler_names.insert(*arm.handler);
  std::unordered_map<std::string_view, const Entity*> structs;
  std::map<std::pair<std::string_view, std::string_view>, const Entity*> functions;
  if (!handler_names.empty()) {
    for (const Entity& e : entities) {
      if (e.kind == EntityKind::Struct && e.file_path.find("parser/ast.rs") != std::string::npos) {
        structs.emplace(last_segment(e.id), &e);
      } else if (e.kind == EntityKind::Function && handler_names.contains(last_segment(e.id))) {
        // Keyed by file as well as name, so that a function of the same name in another file is
        // not taken for the handler.
        functions.emplace(std::make_pair(std::string_view(e.file_path), last_segment(e.id)), &e);
      }
    }
  }

  // For `Statement::Select(s) => self.run_select(s)`: `Select` gives `SelectStatement`, which
  // gives the struct entity; `run_select` gives the defining file, and file plus name give the
  // function entity. Both ends must be found before anything is written to the output.
  for (const ArmRecord& arm : arms) {
    auto variant = variants.find(arm.variant);
    if (variant == variants.end()) continue;
    auto st = structs.find(variant->second);
    if (st == structs.end() || !arm.handler) continue;
    auto method = methods.find(*arm.handler);
    if (method == methods.end()) continue;
    auto fn = functions.find({method->second.file, *arm.handler});
    if (fn == functions.end()) continue;
    // Arms sharing a handler write the same value again under one id, while each still adds its
    // own relation.
    out.read_fields_by_function[fn->second->id] = handler_read_fields(method->second.first_param, method->second.body);
    out.relations.push_back({st->second->id, fn->second->id, RelationKind::DispatchesTo});
  }
  return out;
}

}  // namespace vellix::analyze::dispatch
