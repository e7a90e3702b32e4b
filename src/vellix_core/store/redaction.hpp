// redaction: the workspace's redaction rules applied to generated data, and the fingerprint of a
// rule set that snapshots record.
//
// Every string value of a JSON value tree is rewritten by each rule in turn (leftmost-first,
// non-overlapping matches; `$1`, `${name}`, `$name` and `$$` in the replacement). Object keys are
// never changed, and neither are the values this system computes itself as digests, fingerprints
// or its own ids (see `is_exempt_member`): a rule written to catch tokens such as
// `[0-9a-f]{16,}` would otherwise break reuse, staleness and integrity checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/regex.hpp"

namespace vellix::redaction {

struct RedactionRule {
  std::string name;
  std::string regex;
  std::string replacement = "[REDACTED]";

  friend bool operator==(const RedactionRule&, const RedactionRule&) = default;
};

// 16 lower-case hex digits of SipHash-1-3 (zero key) over "vellix.redaction.policy", 0xFF, then
// name, 0xFF, regex, 0xFF, replacement, 0xFF per rule. Rules that do not compile count too.
std::string policy_fingerprint(const std::vector<RedactionRule>& rules);

// ---- The workspace's rules (`[[indexing.redaction.patterns]]` of `vellix.toml`) ----

// The rules of a workspace in file order, with one problem text per configuration fault found
// on the way (without a "Warning"/"Error" prefix, which the caller chooses):
//   "cannot read redaction rules from {path}: {error}"  (present but unreadable, or not TOML)
//   "`indexing.redaction.patterns` in {path} is not an array"
//   "redaction rule {i} in {path} is malformed: `name` and `regex` must be non-empty strings"
// ({i} counts the array's elements from 1). A missing file or missing keys give no rules and no
// problem. A malformed element is left out; `replacement` defaults to "[REDACTED]" unless it is a
// string (an empty one included). Expressions are not compiled here.
struct WorkspaceRules {
  std::vector<RedactionRule> rules;
  std::vector<std::string> problems;
};
WorkspaceRules load_workspace_rules(const std::string& workspace);

// A rule the engine refused, with the engine's reason.
struct RuleFailure {
  std::string name;
  std::string message;
};

// Rules compiled once, in list order; refused rules are left out and listed in `failures` so the
// caller can warn about them (or fail, under a strict profile).
class CompiledRules {
 public:
  static CompiledRules compile(const std::vector<RedactionRule>& rules);

  bool empty() const { return rules_.empty(); }
  const std::vector<RuleFailure>& failures() const { return failures_; }

  // Rewrites every redactable string of `value` in place; returns the number of substitutions.
  size_t apply(json::Value& value) const;
  // The same for one string; returns the substitutions made in it.
  size_t apply_to_string(std::string& text) const;

 private:
  struct Compiled {
    regex::Regex re;
    std::string replacement;
  };
  std::vector<Compiled> rules_;
  std::vector<RuleFailure> failures_;
};

// Compiles `rules` and applies them to `value`; returns the number of substitutions.
size_t apply_redaction(const std::vector<RedactionRule>& rules, json::Value& value);

// The one stderr line for a refused rule: "Warning: redaction rule `{name}` is disabled: {message}".
std::string failure_warning(const RuleFailure& failure);

// Whether `value`, under `key` of the object `record`, is one the system computed itself (digest,
// fingerprint, snapshot or node id) and is therefore never rewritten: only a string, and only in
// an object shaped like a record that writes that key. Whatever stands below such a key
// otherwise (an object, an array) is redacted like everything else.
bool is_exempt_member(const json::Object& record, std::string_view key, const json::Value& value);

}  // namespace vellix::redaction
