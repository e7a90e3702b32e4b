/*
 * Applies regex redaction rules to JSON values and computes a fingerprint of a rule set. Compiling
 * splits the rules into usable ones and failures; applying walks the value tree recursively and
 * runs the usable rules, in list order, over the strings it reaches. The fingerprint is taken from
 * the rule texts, without compiling them.
 */
#include "vellix_core/redaction.hpp"

#include "base/hash.hpp"

namespace vellix::redaction {

namespace {

// Keys of stored records whose values are computed by the system: content digests and
// fingerprints, snapshot ids, DocTree node ids and finding ids.
constexpr std::string_view kExemptMembers[] = {
    "build_inputs_fingerprint",
    "built_against_commit",
    "finding_id",
    "fingerprint",
    "node_id",
    "page_node_id",
    "parent_snapshot_id",
    "redaction_policy_version",
    "sha256",
    "snapshot_id",
    "target_node_id",
    "workspace_fingerprint",
};

}  // namespace

bool is_exempt_member(std::string_view key) {
  for (std::string_view k : kExemptMembers) {
    if (k == key) return true;
  }
  return false;
}

std::string policy_fingerprint(const std::vector<RedactionRule>& rules) {
  hash::SipHasher13 h(0, 0);
  h.write_str("vellix.redaction.policy");
  // Rules are hashed in list order, so swapping two different rules changes the fingerprint, just
  // as it can change the redacted text.
  for (const RedactionRule& r : rules) {
    h.write_str(r.name);
    h.write_str(r.regex);
    h.write_str(r.replacement);
  }
  return hash::hex16(h.finish());
}

CompiledRules CompiledRules::compile(const std::vector<RedactionRule>& rules) {
  CompiledRules out;
  for (const RedactionRule& r : rules) {
    auto re = regex::Regex::compile(r.regex);
    if (!re.ok()) {
      out.failures_.push_back(RuleFailure{r.name, re.error().message});
      // A refused rule does not stop the rest; the rules after it still compile and keep their
      // relative order.
      continue;
    }
    out.rules_.push_back(Compiled{std::move(re).value(), r.replacement});
  }
  return out;
}

// Later rules see the output of earlier ones. With cat to dog followed by dog to x, the text "cat
// dog" becomes "dog dog" and then "x x", and the total is 1 + 2 = 3, more than the number of words
// changed.
size_t CompiledRules::apply_to_string(std::string& text) const {
  size_t total = 0;
  for (const Compiled& c : rules_) {
    if (!c.re.is_match(text)) continue;
    size_t count = 0;
    std::string replaced = c.re.replace_all(text, c.replacement, &count);
    if (count == 0) continue;
    total += count;
    text = std::move(replaced);
  }
  return total;
}

size_t CompiledRules::apply(json::Value& value) const {
  if (rules_.empty()) return 0;
  switch (value.type()) {
    case json::Type::String: return apply_to_string(value.as_string());
    case json::Type::Array: {
      size_t total = 0;
      for (json::Value& v : value.as_array()) total += apply(v);
      return total;
    }
    case json::Type::Object: {
      size_t total = 0;
      for (json::Member& m : value.as_object()) {
        // The whole subtree under an exempt key is skipped, so strings nested in an array or
        // object there stay as they are too.
        if (is_exempt_member(m.key)) continue;
        total += apply(m.value);
      }
      return total;
    }
    default: return 0;
  }
}

size_t apply_redaction(const std::vector<RedactionRule>& rules, json::Value& value) {
  if (rules.empty()) return 0;
  // The failure list is dropped with the temporary. A caller that wants to warn about refused
  // rules compiles the set itself and reads failures().
  return CompiledRules::compile(rules).apply(value);
}

std::string failure_warning(const RuleFailure& failure) {
  return "Warning: redaction rule `" + failure.name + "` is disabled: " + failure.message;
}

}  // namespace vellix::redaction
