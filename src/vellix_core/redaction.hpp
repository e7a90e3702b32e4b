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

// Whether the value under this object key is one the system computed itself (digest, fingerprint,
// snapshot or node id) and is therefore never rewritten.
bool is_exempt_member(std::string_view key);

}  // namespace vellix::redaction
