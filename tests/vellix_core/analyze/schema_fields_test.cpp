/*
 * Checks how ALTER LABEL field declarations found in Rust test sources become graph entities and
 * dependency relations. The SchemaFieldDecls tests pass text straight to parse_schema_field_decls
 * and look at the declarations themselves. The SchemaFieldAnalyzer tests write files into a
 * temporary workspace, run analyze_schema_fields over it and compare a textual dump or the
 * relation targets. Those comparisons are exact, so the order in which results are emitted is
 * checked along with their content.
 */
#include "vellix_core/analyze/schema_fields.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"

namespace vellix::analyze::schema_fields {
namespace {

using analyze::testing::dump;

const char* kFullName =
    "#[test]\nfn t() {\n    db.run(\"ALTER LABEL Person ADD COMPUTED FIELD 'full_name' AS n.first + ' ' + n.last "
    "REFRESH EAGER\");\n}\n";

TEST(SchemaFieldAnalyzer, WorkedExample) {
  vellix::testing::TempDir ws;
  ws.write("crates/db/tests/fields.rs", kFullName);
  WorkspaceAnalysis a = analyze_schema_fields(ws.path());
  // Neither first nor last is declared anywhere, so each appears as a plain property entity placed
  // at the line of the field that reads it.
  EXPECT_EQ(
      dump(a.entities, a.relations),
      "E Person::full_name | SchemaField | crates/db/tests/fields.rs:3-3 | Public | desc=calculated field \u2014 AS "
      "n.first + ' ' + n.last [refresh eager]\n"
      "E Person::first | SchemaField | crates/db/tests/fields.rs:3-3 | Public | desc=Property `first` on label "
      "`Person`\n"
      "E Person::last | SchemaField | crates/db/tests/fields.rs:3-3 | Public | desc=Property `last` on label "
      "`Person`\n"
      "R Person::full_name -FieldDependsOn-> Person::first\n"
      "R Person::full_name -FieldDependsOn-> Person::last\n");
}

// Each file declares the field on a different label, so the label in the dump tells which file was
// picked. Only C survives: a tests directory counts when nested below another directory, even
// inside src, but not at the workspace root. The extension must be lower-case, and anything under
// target is passed over.
TEST(SchemaFieldAnalyzer, FileSelection) {
  vellix::testing::TempDir ws;
  ws.write("tests/root.rs", "\"ALTER LABEL A ADD COMPUTED FIELD 'x' AS 1\"");
  ws.write("crates/x/src/lib.rs", "\"ALTER LABEL B ADD COMPUTED FIELD 'x' AS 1\"");
  ws.write("crates/x/src/tests/inner.rs", "\"ALTER LABEL C ADD COMPUTED FIELD 'x' AS 1\"");
  ws.write("crates/x/tests/a.RS", "\"ALTER LABEL D ADD COMPUTED FIELD 'x' AS 1\"");
  ws.write("crates/x/target/debug/tests/gen.rs", "\"ALTER LABEL E ADD COMPUTED FIELD 'x' AS 1\"");
  // The 0xFF byte is not valid UTF-8. It lies after the complete statement, so this shows that the
  // whole file is dropped, not just the damaged part.
  ws.write("crates/x/tests/bad.rs", "\"ALTER LABEL F ADD COMPUTED FIELD 'x' AS 1\" \xff");
  // A FIFO with a source name must be passed over, not opened (it would block).
  ASSERT_EQ(::mkfifo((ws / "crates/x/tests/pipe.rs").c_str(), 0600), 0);
  WorkspaceAnalysis a = analyze_schema_fields(ws.path());
  EXPECT_EQ(dump(a.entities, a.relations),
            "E C::x | SchemaField | crates/x/src/tests/inner.rs:1-1 | Public | "
            "desc=calculated field \u2014 AS 1\n");
}

TEST(SchemaFieldAnalyzer, DuplicatesKeepTheFirst) {
  vellix::testing::TempDir ws;
  // The dependency Person::first is emitted before its own declaration, which is then dropped;
  // the later file's duplicate of full_name is dropped too, but its dependencies still count.
  ws.write("a/tests/one.rs",
           "\"ALTER LABEL Person ADD COMPUTED FIELD 'full_name' AS n.first\"\n"
           "\"ALTER LABEL Person ADD MATERIALIZED FIELD 'first' AS n.given\"\n");
  ws.write("b/tests/two.rs", "\"ALTER LABEL Person ADD COMPUTED FIELD 'full_name' AS n.first + n.middle\"\n");
  WorkspaceAnalysis a = analyze_schema_fields(ws.path());
  // The relation from full_name to first is found in both files but listed once, so two.rs adds
  // only middle and the relation to it.
  EXPECT_EQ(
      dump(a.entities, a.relations),
      "E Person::full_name | SchemaField | a/tests/one.rs:1-1 | Public | desc=calculated field \u2014 AS n.first\n"
      "E Person::first | SchemaField | a/tests/one.rs:1-1 | Public | desc=Property `first` on label `Person`\n"
      "E Person::given | SchemaField | a/tests/one.rs:2-2 | Public | desc=Property `given` on label `Person`\n"
      "E Person::middle | SchemaField | b/tests/two.rs:1-1 | Public | desc=Property `middle` on label `Person`\n"
      "R Person::full_name -FieldDependsOn-> Person::first\n"
      "R Person::first -FieldDependsOn-> Person::given\n"
      "R Person::full_name -FieldDependsOn-> Person::middle\n");
}

// label, field, expression, dependency targets (as the analyzer would emit them), refresh
struct DeclCase {
  std::string name;
  std::string text;
  // These must equal the strings built by parsed(), with the C or M mark, triggers and line suffix
  // included. An empty list means that the text holds no recognisable declaration.
  std::vector<std::string> fields;  // "label::field = expression" per declaration
};

std::vector<std::string> parsed(std::string_view text) {
  std::vector<std::string> out;
  for (const SchemaFieldDecl& d : parse_schema_field_decls(text)) {
    std::string s = d.label + "::" + d.field + (d.materialized ? " M" : " C") + " = " + d.expression;
    // Triggers are appended in stored order, so the string also pins the order the parser gives
    // them. A trigger holds one alternative at a time, so just one of the three checks can match
    // it.
    for (const WriteTrigger& t : d.triggers) {
      if (auto* e = std::get_if<EdgeTrigger>(&t)) s += " |edge " + e->edge_label;
      if (auto* p = std::get_if<PropertyTrigger>(&t)) s += " |prop " + p->label + "." + p->property;
      if (auto* n = std::get_if<NodeLabelTrigger>(&t)) s += " |node " + n->label;
    }
    if (d.infer_dependencies) s += " |infer";
    if (d.refresh) s += " |refresh " + *d.refresh;
    s += " @" + std::to_string(d.line);
    out.push_back(s);
  }
  return out;
}

TEST(SchemaFieldDecls, StatementShapes) {
  const std::vector<DeclCase> cases = {
      {"continued lines",
       "\"ALTER LABEL P \\\nADD COMPUTED \\\n  FIELD 'f' AS n.a \\\n + n.b\"",
       {"P::f C = n.a + n.b @3"}},
      {"CR before the continuation stops it between keywords",
       "\"ALTER LABEL P \\\r\nADD COMPUTED FIELD 'f' AS 1\"",
       {}},
      {"CR continuation inside the expression is kept",
       "\"ALTER LABEL P ADD COMPUTED FIELD 'f' AS n.a \\\r\n+ 1\"",
       {"P::f C = n.a \\ + 1 @1"}},
      {"declaration keywords are case-sensitive", "\"alter label P ADD COMPUTED FIELD 'f' AS 1\"", {}},
      {"quoted label, double-quoted field", "ALTER LABEL 'P' ADD MATERIALIZED FIELD \"f\" AS x;", {"P::f M = x @1"}},
      {"clause keywords ignore case and cut inside names",
       "\"ALTER LABEL P ADD COMPUTED FIELD 'f' AS n.returns + 1\"",
       {"P::f C = n. @1"}},
      {"semicolon ends the tail", "ALTER LABEL P ADD COMPUTED FIELD 'f' AS a; b\"", {"P::f C = a @1"}},
      {"triggers in pass order",
       "\"ALTER LABEL P ADD COMPUTED FIELD 'f' AS n.a on write to node label Q ON WRITE TO EDGE [:KNOWS] "
       "ON WRITE TO PROPERTY 'age' ON LABEL R infer dependencies refresh Lazy RETURNS INT\"",
       {"P::f C = n.a |edge KNOWS |prop R.age |node Q |infer |refresh lazy @1"}},
      {"refresh without a mode", "\"ALTER LABEL P ADD COMPUTED FIELD 'f' AS 1 REFRESH \"", {"P::f C = 1 @1"}},
      {"two statements",
       "\"ALTER LABEL A ADD COMPUTED FIELD 'x' AS 1\"\n\"ALTER LABEL B ADD COMPUTED FIELD 'y' AS 2\"",
       {"A::x C = 1 @1", "B::y C = 2 @2"}},
  };
  for (const DeclCase& c : cases) EXPECT_EQ(parsed(c.text), c.fields) << c.name;
}

TEST(SchemaFieldDecls, LineNeedsTheLabelWithinTheWindow) {
  // The first 'f' has no label within 120 bytes before it; the second has.
  std::string far = "\"ALTER LABEL Person ADD COMPUTED FIELD\n" + std::string(130, ' ') + "'f' AS 1\"\n\n";
  std::string text = far + "// Person 'f'\n";
  EXPECT_EQ(parsed(text), std::vector<std::string>{"Person::f C = 1 @4"});
  // Only the double-quoted spelling: line 1.
  EXPECT_EQ(parsed("\n\nALTER LABEL P ADD COMPUTED FIELD \"f\" AS 1;"), std::vector<std::string>{"P::f C = 1 @1"});
  // A multi-byte character straddling the window start is skipped, not split.
  std::string label_in_char = "P" + std::string(118, 'x') + "\u00e9'f'";  // 'é' starts 120 bytes before 'f'
  std::string decl = "\n\"ALTER LABEL P ADD COMPUTED FIELD 'f' AS 1\"";
  auto d = parse_schema_field_decls(label_in_char + decl);
  // Stops the test here on an empty result, since the next check indexes the first element.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].line, 2u);
}

TEST(SchemaFieldAnalyzer, Dependencies) {
  struct Case {
    std::string statement;
    std::vector<std::string> targets;
  };
  // Explicit triggers replace the scan of the expression, so n.a is ignored in the first case;
  // INFER DEPENDENCIES brings the scan back, and n.b + n.a then yields a before b. Without
  // triggers the expression is scanned: a field's reference to itself is skipped and repeats
  // merge. The n must not follow another letter, which rules out fn.x and an.y, but quotes do not
  // hide a reference, so 'n.q' counts.
  const std::vector<Case> cases = {
      {"ALTER LABEL P ADD COMPUTED FIELD 'f' AS n.a ON WRITE TO EDGE [:KNOWS]", {"edge::KNOWS"}},
      {"ALTER LABEL P ADD COMPUTED FIELD 'f' AS n.b + n.a ON WRITE TO EDGE [:KNOWS] INFER DEPENDENCIES",
       {"edge::KNOWS", "P::a", "P::b"}},
      {"ALTER LABEL P ADD COMPUTED FIELD 'f' AS n.f + n.a + n.a", {"P::a"}},
      {"ALTER LABEL P ADD COMPUTED FIELD 'f' AS fn.x + an.y + \\u{e9}n.z + 'n.q'", {"P::q"}},
      {"ALTER LABEL P ADD COMPUTED FIELD 'f' AS 1 ON WRITE TO NODE LABEL Q", {"Q::*"}},
  };
  for (const Case& c : cases) {
    vellix::testing::TempDir ws;
    std::string statement = c.statement;
    // The six characters written in the table become a real two-byte letter here, so n.z follows a
    // non-ASCII letter and must be rejected just as fn.x is.
    if (auto at = statement.find("\\u{e9}"); at != std::string::npos) statement.replace(at, 6, "\u00e9");
    ws.write("x/tests/t.rs", "\"" + statement + "\"");
    WorkspaceAnalysis a = analyze_schema_fields(ws.path());
    std::vector<std::string> targets;
    for (const auto& r : a.relations) targets.push_back(r.to);
    EXPECT_EQ(targets, c.targets) << c.statement;
  }
}

}  // namespace
}  // namespace vellix::analyze::schema_fields
