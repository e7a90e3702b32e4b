// analyze::syntax — the item walker, items to entities and relations (one file of the layer; see items.hpp).
#include "vellix_core/analyze/syntax/items.hpp"

#include <algorithm>
#include <array>

#include "vellix_core/analyze/syntax/attributes.hpp"
#include "vellix_core/analyze/syntax/paths.hpp"
#include "vellix_core/analyze/syntax/proto.hpp"
#include "vellix_core/analyze/syntax/references.hpp"
#include "vellix_core/analyze/syntax/tokens.hpp"

namespace vellix::analyze::syntax {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;

namespace {

// Walks a file's items and appends the entities and relations they give. walk sends each item to
// the handler for its kind, and mod_item calls back into walk for an inline module, with a use map
// extended by that module's own imports. The handlers share the context and the two output
// vectors, and build ids by joining names to the current module path. Calls found in function
// bodies are either resolved at once or recorded with their position in the relation list, so the
// order in which handlers append matters.
constexpr size_t kMaxModuleDepth = 256;

// Lives for one walk_items call. `cx` and both vectors refer to the caller's objects, and `depth`
// counts the inline modules currently open.
struct Walker {
  const WalkContext& cx;
  std::vector<Entity>& entities;
  std::vector<Relation>& relations;
  size_t depth = 0;

  Entity make(std::string id, EntityKind kind, const Node& name, const Node& whole) const {
    Entity e;
    e.id = std::move(id);
    e.kind = kind;
    e.file_path = std::string(cx.file_path);
    // The line is that of the name, so attributes above an item do not shift it. Without a name
    // node the start of the whole item is used.
    e.line = name ? name.line() : whole.line();
    uint32_t end = whole.end_line();
    // An end line of 0 is not stored, so the field keeps its default.
    if (end != 0) e.end_line = end;
    e.visibility = Visibility::Private;
    return e;
  }
  // The common rules: description and spec ids from the item's attributes.
  Entity make_item(std::string id, EntityKind kind, const Node& name, const Node& whole,
                   const std::vector<Attribute>& attrs, Visibility visibility) const {
    Entity e = make(std::move(id), kind, name, whole);
    auto [doc, specs] = doc_and_spec_ids(attrs);
    e.description = std::move(doc);
    e.spec_ids = std::move(specs);
    e.visibility = visibility;
    return e;
  }
  // Takes no node, unlike make: the line is 0, no end line is set, and the visibility is fixed to
  // public.
  Entity generated(std::string id, EntityKind kind, std::string description) const {
    Entity e;
    e.id = std::move(id);
    e.kind = kind;
    e.file_path = std::string(cx.file_path);
    e.line = 0;
    e.description = std::move(description);
    e.visibility = Visibility::Public;
    return e;
  }
  void relate(std::string from, std::string to, RelationKind kind) {
    relations.push_back({std::move(from), std::move(to), kind});
  }
  // The `Calls` of `body`, now or (when the context defers them) once the workspace table is complete.
  void calls_from(const std::string& from, const Node& body, std::string_view mp, const UseMap& use_map,
                  const std::optional<std::string>& self_type) {
    if (!body) return;
    if (cx.pending_calls) {
      std::vector<CallCandidate> c = call_candidates_in_block(body, use_map, mp, self_type, cx.workspace_crates);
      // `relations.size()` is the position where immediate resolution would have put these calls,
      // so settling them later can restore the same order. Until then relations may be appended
      // but not inserted or removed.
      if (!c.empty()) cx.pending_calls->push_back({relations.size(), from, std::move(c)});
    } else if (cx.symbols) {
      calls_relations(from, call_targets_in_block(body, use_map, mp, *cx.symbols, self_type, cx.workspace_crates),
                      relations);
    }
  }

  void walk(const std::vector<Item>& items, std::string_view mp, const UseMap& use_map);
  void const_item(const Item& item, std::string_view mp, const UseMap& use_map);
  void enum_item(const Item& item, std::string_view mp);
  void trait_item(const Item& item, std::string_view mp, const UseMap& use_map);
  void type_item(const Item& item, std::string_view mp, const UseMap& use_map);
  void struct_item(const Item& item, std::string_view mp, const UseMap& use_map);
  void mod_item(const Item& item, std::string_view mp, const UseMap& use_map);
  void macro_item(const Item& item, std::string_view mp);
  void fn_item(const Item& item, std::string_view mp, const UseMap& use_map);
  void impl_item(const Item& item, std::string_view mp, const UseMap& use_map);
  void use_item(const Item& item, std::string_view mp, const UseMap& use_map);
};

Visibility item_visibility(const Node& node) { return visibility_of(node.child_of_kind(kinds().visibility_modifier)); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The anonymous keyword token `word` among the node's children (the `impl` of `unsafe impl`).
Node keyword_child(const Node& node, std::string_view word) {
  Node found;
  for_each_child(node, [&](const Node& c) {
    // Only unnamed tokens qualify, so an identifier that spells the same word is not taken. If the
    // word is absent the result is a null node, and make falls back to the item's first line.
    if (!found && !c.named() && c.text() == word) found = c;
  });
  return found;
}

void Walker::walk(const std::vector<Item>& items, std::string_view mp, const UseMap& use_map) {
  for (const Item& item : items) {
    switch (item.kind) {
      case ItemKind::Const: const_item(item, mp, use_map); break;
      case ItemKind::Enum: enum_item(item, mp); break;
      case ItemKind::Trait: trait_item(item, mp, use_map); break;
      case ItemKind::Type: type_item(item, mp, use_map); break;
      case ItemKind::Struct: struct_item(item, mp, use_map); break;
      case ItemKind::Mod: mod_item(item, mp, use_map); break;
      case ItemKind::Macro: macro_item(item, mp); break;
      case ItemKind::Fn: fn_item(item, mp, use_map); break;
      case ItemKind::Impl: impl_item(item, mp, use_map); break;
      case ItemKind::Use: use_item(item, mp, use_map); break;
      default: break;  // extern crate, extern blocks, statics, unions, unclassified
    }
  }
}

void Walker::const_item(const Item& item, std::string_view mp, const UseMap& use_map) {
  Node name = item.node.field("name"), type = item.node.field("type");
  if (!name) return;
  Entity e = make_item(join_path(mp, name.text()), EntityKind::Constant, name, item.node, item.attrs,
                       item_visibility(item.node));
  e.signature = "const " + std::string(name.text()) + ": " + (type ? token_text(type) : std::string());
  // Copied because the entity is moved away on the next line while the relations still need its
  // id.
  std::string id = e.id;
  entities.push_back(std::move(e));
  if (type) uses_relations(id, references_in_type(type, use_map, mp, cx.workspace_crates), relations);
}

void Walker::enum_item(const Item& item, std::string_view mp) {
  Node name = item.node.field("name");
  if (!name) return;
  Visibility vis = item_visibility(item.node);
  std::string id = join_path(mp, name.text());
  entities.push_back(make_item(id, EntityKind::Enum, name, item.node, item.attrs, vis));
  if (vis != Visibility::Public) return;  // only `pub` enums expose their variants
  Node body = item.node.field("body");
  if (!body) return;
  for (const Element& v : variants_of(body)) {
    Node vname = v.node.field("name");
    if (!vname) continue;
    Entity ve = make(join_path(id, vname.text()), EntityKind::EnumVariant, vname, v.node);
    // Takes only the description; spec ids written on a variant are not kept.
    ve.description = doc_and_spec_ids(v.attrs).first;
    ve.visibility = Visibility::Public;
    std::string vid = ve.id;
    entities.push_back(std::move(ve));
    relate(id, vid, RelationKind::EnumContains);
  }
}

void Walker::trait_item(const Item& item, std::string_view mp, const UseMap& use_map) {
  const Kinds& k = kinds();
  Node name = item.node.field("name");
  if (!name) return;
  Node vis_node = item.node.child_of_kind(k.visibility_modifier);
  Visibility vis = visibility_of(vis_node);
  std::string id = join_path(mp, name.text());
  entities.push_back(make_item(id, EntityKind::Trait, name, item.node, item.attrs, vis));

  std::vector<std::string> supers;
  if (Node bounds = item.node.field("bounds")) {
    static const TextSet kNoIgnored;
    for (Node b : bounds.named_children()) {
      // Strips what surrounds the trait's path. A lifetime such as `'static` names no trait,
      // `for<'a> Fn(&'a T)` is reached through its `type` field, and `?Sized` through its first
      // child.
      if (b.is(k.lifetime) || is_comment(b)) continue;
      if (b.is(k.higher_ranked_trait_bound))
        b = b.field("type");
      else if (b.is(k.removed_trait_bound))
        b = b.first_named_child();
      if (!b) continue;
      if (auto path = path_of(b))
        if (auto target = resolve_reference(*path, use_map, kNoIgnored, mp, cx.workspace_crates))
          supers.push_back(std::move(*target));
    }
  }
  // A supertrait reached through two spellings gives one relation, and the order becomes
  // alphabetical instead of as written.
  sort_unique(supers);
  uses_relations(id, supers, relations);

  // Tests the node rather than `vis`: a `pub(self)` trait also maps to Private, yet its methods
  // are listed.
  if (!vis_node) return;  // methods only for traits with a written visibility
  Node body = item.node.field("body");
  if (!body) return;
  for (const Item& member : items_of(body)) {
    // Accepts both methods with a default body and bare signatures; associated types and constants
    // are passed over.
    if (!member.node.is(k.function_item) && !member.node.is(k.function_signature_item)) continue;
    Node mname = member.node.field("name");
    if (!mname) continue;
    // Methods take the visibility of the trait, since trait members are written without one.
    Entity m = make_item(join_path(id, mname.text()), EntityKind::Function, mname, member.node, member.attrs, vis);
    m.signature = signature_text(member.node);
    std::string mid = m.id;
    entities.push_back(std::move(m));
    uses_relations(mid, references_in_generics(generics_of(member.node), use_map, mp, cx.workspace_crates), relations);
  }
}

void Walker::type_item(const Item& item, std::string_view mp, const UseMap& use_map) {
  Node name = item.node.field("name"), type = item.node.field("type");
  if (!name) return;
  Entity e = make_item(join_path(mp, name.text()), EntityKind::TypeAlias, name, item.node, item.attrs,
                       item_visibility(item.node));
  e.signature = "type " + std::string(name.text()) + " = " + (type ? token_text(type) : std::string());
  std::string id = e.id;
  entities.push_back(std::move(e));
  if (!type) return;
  // The alias's own parameters are ignored: in `type R<T> = Result<T, E>` the `T` is no reference
  // to another item.
  ReferenceCollector c(use_map, type_parameter_names(item.node.field("type_parameters")), std::string(mp),
                       cx.workspace_crates);
  c.visit(type);
  uses_relations(id, c.take_sorted(), relations);
}

void Walker::struct_item(const Item& item, std::string_view mp, const UseMap& use_map) {
  const Kinds& k = kinds();
  Node name = item.node.field("name");
  if (!name) return;
  std::string_view n = name.text();
  Node body = item.node.field("body");
  std::vector<Element> fields = body ? fields_of(body) : std::vector<Element>{};
  Visibility vis = item_visibility(item.node);
  std::string id = join_path(mp, n);
  Entity e = make_item(id, EntityKind::Struct, name, item.node, item.attrs, vis);
  // Only structs named like statements and declared with named fields get the annotations:
  // `SelectStmt { .. }` does, the tuple struct `SelectStmt(..)` does not.
  if ((ends_with(n, "Stmt") || ends_with(n, "Statement")) && body && body.is(k.field_declaration_list))
    e.stmt_fields = stmt_field_annotations(fields);
  entities.push_back(std::move(e));

  for (const Attribute& a : item.attrs) {
    if (a.doc_comment || !attribute_path(a).is_ident("derive") || !derive_list_names(a, "Archive")) continue;
    // The `Archive` derive generates a second type. For `m::Row` this adds `m::ArchivedRow` at the
    // same position, with a Uses relation back to `m::Row`.
    Entity archived = make(join_path(mp, "Archived" + std::string(n)), EntityKind::Struct, name, item.node);
    archived.visibility = vis;
    archived.description = "rkyv archived form of `" + id + "`";
    std::string aid = archived.id;
    entities.push_back(std::move(archived));
    relate(aid, id, RelationKind::Uses);
    // One archived entity is enough, even if a further derive attribute names `Archive` again.
    break;
  }

  ReferenceCollector c(use_map, TextSet{}, std::string(mp), cx.workspace_crates);
  for (const Element& f : fields) c.visit_element(f);
  uses_relations(id, c.take_sorted(), relations);
}

void Walker::mod_item(const Item& item, std::string_view mp, const UseMap& use_map) {
  Node name = item.node.field("name");
  if (!name) return;
  std::string id = join_path(mp, name.text());
  // Comes before the body check, so `mod name;` is linked as well. The relation is left out when
  // the attributes give the module a different path.
  if (!path_attribute_module_path(item.attrs, cx.workspace_root, cx.file_path, cx.crate_name, cx.crate_dir, cx.layout))
    relate(std::string(mp), id, RelationKind::ModuleContains);
  Node body = item.node.field("body");
  if (!body) return;  // `mod name;`: its entity comes from its own file
  Entity e = make(id, EntityKind::Module, name, item.node);
  e.description = "Rust module `" + id + "`";
  e.visibility = item_visibility(item.node);
  entities.push_back(std::move(e));
  // Real modules nest a handful deep; a hostile file nesting thousands must not exhaust the stack.
  if (depth >= kMaxModuleDepth) return;
  std::vector<Item> inner = items_of(body);
  // Starts from a copy of the enclosing map and lets the module's own imports replace equal names.
  // The copy keeps these imports from leaking to items after the module.
  UseMap inner_map = use_map;
  for (auto& [alias, target] : build_use_map(inner, id, cx.workspace_crates)) inner_map[alias] = target;
  ++depth;
  walk(inner, id, inner_map);
  --depth;
}

// Macros whose invocation defines an item, with the entity kind to record for it. They are matched
// by the last path segment, so a call written with a path, like
// `a::define_narrow_int_column!(..)`, counts too.
constexpr std::array<std::pair<std::string_view, EntityKind>, 4> kGeneratingMacros = {{
    {"define_narrow_int_column", EntityKind::Struct},
    {"define_signed_numeric_block", EntityKind::Struct},
    {"define_unsigned_numeric_block", EntityKind::Struct},
    {"select_encoding_int_family", EntityKind::Function},
}};

void Walker::macro_item(const Item& item, std::string_view mp) {
  const Kinds& k = kinds();
  if (item.node.is(k.macro_definition)) {
    Node name = item.node.field("name");
    if (!name) return;
    bool exported = std::any_of(item.attrs.begin(), item.attrs.end(), [](const Attribute& a) {
      return !a.doc_comment && attribute_path(a).is_ident("macro_export");
    });
    // `#[macro_export]` places a macro at the crate root whatever module defines it. An exported
    // `m` in `k::a::b` therefore becomes `k::m`, while an unexported one stays `k::a::b::m`.
    std::string id = join_path(exported ? crate_root_path(mp) : std::string(mp), name.text());
    entities.push_back(
        generated(std::move(id), EntityKind::Function, "macro_rules! `" + std::string(name.text()) + "`"));
    return;
  }
  if (!item.node.is(k.macro_invocation)) return;
  auto path = path_of(item.node.field("macro"));
  if (path && !path->segments.empty()) {
    std::string_view m = path->segments.back().ident;
    for (const auto& [macro, kind] : kGeneratingMacros) {
      if (m != macro) continue;
      Node args = item.node.child_of_kind(k.token_tree);
      // The first identifier among the printed arguments is taken as the name of the generated
      // item; without one nothing is added.
      std::string g = args ? first_identifier(print_tokens(token_tree_contents(args))) : std::string();
      if (!g.empty())
        entities.push_back(
            generated(join_path(mp, g), kind, "macro-generated `" + g + "` from `" + std::string(m) + "!`"));
    }
  }
  // Reached for every macro invocation, including one that matched the table above.
  analyze_proto_include(item.node, cx.workspace_root, mp, cx.file_path, entities);
}

void Walker::fn_item(const Item& item, std::string_view mp, const UseMap& use_map) {
  Node name = item.node.field("name");
  if (!name) return;
  std::string id = join_path(mp, name.text());
  Node body = item.node.field("body");
  auto calls = [&](const std::string& from, const std::optional<std::string>& self_type) {
    calls_from(from, body, mp, use_map, self_type);
  };
  // A test is recorded as private whatever its written visibility, and its generics give no Uses
  // relations. Returning here also keeps it from being recorded a second time as an ordinary
  // function.
  if (has_test_attribute(item.attrs)) {
    Entity e = make_item(id, EntityKind::TestFunction, name, item.node, item.attrs, Visibility::Private);
    e.signature = signature_text(item.node);
    entities.push_back(std::move(e));
    if (auto target = path_if_segment_in(name.text(), mp)) relate(id, *target, RelationKind::Tests);
    calls(id, std::nullopt);
    return;
  }
  Entity e = make_item(id, EntityKind::Function, name, item.node, item.attrs, item_visibility(item.node));
  e.signature = signature_text(item.node);
  // Kept because `e` is moved away, and a derive entity below takes over the same spec ids.
  std::vector<std::string> specs = e.spec_ids;
  entities.push_back(std::move(e));
  uses_relations(id, references_in_generics(generics_of(item.node), use_map, mp, cx.workspace_crates), relations);
  calls(id, std::nullopt);
  for (const Attribute& a : item.attrs) {
    if (a.doc_comment || !attribute_path(a).is_ident("proc_macro_derive")) continue;
    std::optional<std::string> derive = first_nested_meta_name(a);
    if (!derive) continue;
    // A derive macro is used under the name in its attribute, not the name of its function. In
    // crate `k`, `#[proc_macro_derive(Foo)] fn derive_foo` gives a second entity `k::Foo` that
    // uses `k::derive_foo`.
    Entity d = make(join_path(crate_root_path(mp), *derive), EntityKind::Function, name, item.node);
    d.visibility = Visibility::Public;
    d.description = "proc-macro derive `" + *derive + "`";
    d.spec_ids = specs;
    std::string did = d.id;
    entities.push_back(std::move(d));
    relate(did, id, RelationKind::Uses);
    break;
  }
}

// Accepts `tests` and `parser_tests`, but not `mytests`, which lacks the underscore.
bool is_tests_module_segment(std::string_view segment) { return segment == "tests" || ends_with(segment, "_tests"); }

// A trait impl gets an entity of its own, plus an Implements relation when the trait's path can be
// settled. An inherent impl adds only its functions. Both then go through the same member loop.
void Walker::impl_item(const Item& item, std::string_view mp, const UseMap& use_map) {
  const Kinds& k = kinds();
  Node type = item.node.field("type");
  std::string t = type ? type_path_text(type) : std::string("Unknown");
  if (Node trait = item.node.field("trait")) {
    static const TextSet kNoIgnored;
    std::optional<Path> path = path_of(trait);
    std::optional<std::string> target;
    std::string n;
    if (path) {
      if (!path->segments.empty()) n = std::string(path->segments.back().ident);
      target = resolve_reference(*path, use_map, kNoIgnored, mp, cx.workspace_crates);
      // Fallback for a trait the resolver could not place. A path starting with a relative keyword
      // is resolved against the module; a qualified, imported or standard name stays without a
      // target; any other bare name is assumed to be a trait of the current module.
      if (!target) {
        std::string p = path_text(*path);
        if (relative_keyword(p)) {
          target = resolve_relative(mp, p, cx.workspace_crates);
        } else if (p.find("::") != std::string::npos || (!use_map.empty() && use_map.count(p)) ||
                   is_standard_trait_name(p)) {
          // a qualified path the resolver gave up on, an imported name, or a standard trait
        } else {
          std::string_view m = mp;
          size_t last = m.rfind("::");
          // A tests module is taken to get its bare names from its parent: an unresolved `T` in
          // `k::a::tests` becomes `k::a::T`. Only one level is removed, and a path of a single
          // segment is left as it is.
          if (last != std::string_view::npos && is_tests_module_segment(m.substr(last + 2))) m = m.substr(0, last);
          target = join_path(m, p);
        }
      }
    }
    Node impl_kw = keyword_child(item.node, "impl");
    Entity e = make(trait_impl_id(mp, t, n), EntityKind::TraitImpl, impl_kw, item.node);
    e.visibility = Visibility::Public;
    e.description = "impl " + n + " for " + t;
    std::string id = e.id;
    entities.push_back(std::move(e));
    // Without a target the impl is still recorded, only without this relation.
    if (target) relate(id, *target, RelationKind::Implements);
    if (type) uses_relations(id, references_in_type(type, use_map, mp, cx.workspace_crates), relations);
  }
  Node body = item.node.field("body");
  if (!body) return;
  for (const Item& member : items_of(body)) {
    // Associated constants, types and macro calls inside the impl give nothing.
    if (!member.node.is(k.function_item)) continue;
    Node name = member.node.field("name");
    if (!name) continue;
    Node mbody = member.node.field("body");
    bool test = has_test_attribute(member.attrs);
    // A test's id leaves the type out: in module `m`, a test `f` in an impl of `T` is `m::f`,
    // while an ordinary function is `m::T::f`.
    std::string id = test ? join_path(mp, name.text()) : join_path3(mp, t, name.text());
    Entity e = make_item(id, test ? EntityKind::TestFunction : EntityKind::Function, name, member.node, member.attrs,
                         test ? Visibility::Private : item_visibility(member.node));
    e.signature = signature_text(member.node);
    entities.push_back(std::move(e));
    if (test) {
      if (auto target = path_if_segment_in(name.text(), mp)) relate(id, *target, RelationKind::Tests);
    } else {
      uses_relations(id, references_in_generics(generics_of(member.node), use_map, mp, cx.workspace_crates), relations);
    }
    // Passes the impl's type as self type, which free functions lack, so that calls written
    // through `Self` can be related to it.
    calls_from(id, mbody, mp, use_map, t);
  }
}

// Goes over one `use` tree three times: for named imports, for globs, and for links from the
// module to other workspace crates. Each pass settles its paths through `target_of`, so all three
// agree on what a path means.
void Walker::use_item(const Item& item, std::string_view mp, const UseMap& use_map) {
  std::optional<UseTree> tree = use_tree_of(item.node);
  if (!tree) return;
  bool written_vis = static_cast<bool>(item.node.child_of_kind(kinds().visibility_modifier));
  Visibility vis = item_visibility(item.node);
  auto [doc, specs] = doc_and_spec_ids(item.attrs);
  Node use_kw = keyword_child(item.node, "use");
  const CrateSet* crates = cx.workspace_crates;

  std::vector<std::pair<std::string, std::string>> pairs;
  use_tree_aliases(*tree, "", pairs);
  // A copy, so the aliases of this declaration take part in its own lookups without changing the
  // caller's map.
  UseMap local = use_map;
  for (const auto& [alias, path] : pairs) local[alias] = path;
  auto internal = [&](const std::string& target) {
    return workspace_rooted(target, crates) || rooted_in_crate(target, mp);
  };
  // An alias from the use map takes precedence; only a text it cannot resolve is read relative to
  // the module.
  auto target_of = [&](std::string_view text) {
    std::optional<std::string> t = resolve_via_use_map(text, local);
    return t ? std::move(*t) : resolve_relative(mp, text, crates);
  };
  auto reexport = [&, &specs = specs](std::string id) {  // clang 14 cannot capture a binding
    Entity e = make(std::move(id), EntityKind::ReExport, use_kw, item.node);
    e.visibility = vis;
    e.spec_ids = specs;
    return e;
  };

  for (const auto& [alias, path] : pairs) {
    std::string id = join_path(mp, alias);
    std::string target = target_of(path);
    // An import that resolves to its own id would give an entity that stands for itself.
    if (target == id) continue;
    bool is_internal = internal(target);
    // A plain `use` of something outside the workspace leaves no trace here. With a written
    // visibility it becomes a ReExport entity, but without a Uses relation.
    if (written_vis || is_internal) {
      Entity e = reexport(id);
      e.description = !doc.empty()  ? doc
                      : written_vis ? "Re-export of `" + target + "`"
                                    : "Import alias of `" + target + "`";
      entities.push_back(std::move(e));
    }
    if (is_internal) relate(id, target, RelationKind::Uses);
  }

  if (written_vis) {
    std::vector<std::string> prefixes;
    glob_use_prefixes(*tree, "", prefixes);
    sort_unique(prefixes);
    for (const std::string& p : prefixes) {
      std::string target = target_of(p);
      // The target is part of the id, so several globs in one module stay apart: `pub use k::a::*`
      // in `m` gives `m::*::k::a`.
      std::string id = std::string(mp) + "::*::" + target;
      Entity e = reexport(id);
      e.description = "Glob re-export of `" + target + "`";
      e.signature = "glob-reexport " + target;
      entities.push_back(std::move(e));
      if (internal(target) && target != id) relate(id, target, RelationKind::Uses);
    }
  }

  std::vector<std::string> paths;
  use_tree_paths(*tree, "", paths);
  sort_unique(paths);
  std::string own = crate_identifier(cx.crate_name);
  for (const std::string& q : paths) {
    std::string target = target_of(q);
    if (!workspace_rooted(target, crates)) continue;
    std::string_view t = target;
    // Removes a leading `::` so that the first segment is the crate name: `::other::x` compares as
    // `other`. If no `::` follows, `end` is npos and substr takes the whole text.
    if (t.substr(0, 2) == "::") t.remove_prefix(2);
    size_t end = t.find("::");
    // Targets in the module's own crate are left out, so this pass adds only links between crates.
    if (t.substr(0, end) != own) relate(std::string(mp), target, RelationKind::Uses);
  }
}

}  // namespace

std::string first_identifier(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  // Skips everything up to the first ASCII letter or underscore, digits included: `8, abc1` gives
  // `abc1`. Without such a character `i` reaches the end and the result is empty.
  size_t i = 0;
  while (i < text.size() && !letter(text[i])) ++i;
  size_t j = i;
  while (j < text.size() && (letter(text[j]) || (text[j] >= '0' && text[j] <= '9'))) ++j;
  return std::string(text.substr(i, j - i));
}

// Knows bare names only; impl_item handles a qualified one such as `fmt::Display` by its `::`. A
// trait missing from the list is taken by impl_item for one of the current module. The array size
// must match the number of names, since spare entries would be empty and match an empty name.
bool is_standard_trait_name(std::string_view name) {
  static constexpr std::array<std::string_view, 32> kNames = {
      "Eq",      "Fn",      "Any",      "Ord",      "Copy",      "Drop",      "From",       "Hash",
      "Into",    "Send",    "Sync",     "AsMut",    "AsRef",     "Clone",     "Debug",      "FnMut",
      "Sized",   "Unpin",   "Borrow",   "FnOnce",   "Future",    "Default",   "Display",    "ToOwned",
      "TryFrom", "TryInto", "Iterator", "ToString", "BorrowMut", "PartialEq", "PartialOrd", "FromIterator"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// Appends to both vectors and leaves what the caller put there, so the file's own module entity
// stays first.
void walk_items(const std::vector<Item>& items, std::string_view module_path, const UseMap& use_map,
                const WalkContext& context, std::vector<Entity>& entities, std::vector<Relation>& relations) {
  Walker w{context, entities, relations};
  w.walk(items, module_path, use_map);
}

}  // namespace vellix::analyze::syntax
