// Telling a rule parameter's key apart from a near miss that would otherwise
// be ignored (and so silently weaken the policy): keys that look like one of
// the rule's keys to a person, but are not spelled exactly as it.
#ifndef RULE_PARAMETER_KEY_H_
#define RULE_PARAMETER_KEY_H_

#include <string>
#include <string_view>

namespace rule {

// `key` as a person would read it, to compare with the rule's keys:
// Unicode white space, format characters (zero-width spaces and joiners,
// byte-order marks, direction marks, soft hyphens) and other controls
// dropped; full-width forms and the other compatibility forms of Latin
// letters and digits (mathematical, circled, letterlike, super- and
// subscript digits, ligatures) folded to ASCII; "_", "-", "." and their
// Unicode look-alikes (dashes, connector punctuation, dot leaders) dropped;
// ASCII letters lower-cased. Other characters stay as they are. `key` is
// UTF-8; a byte that starts no well-formed sequence stays as it is.
std::string NormalisedParameterKey(std::string_view key);

// `key` for a reason text: every character outside ASCII as "\u" and four
// or more upper-case hexadecimal digits (a byte that starts no well-formed
// sequence as "\x" and two), so that an invisible difference shows; then
// made one line of at most `max_bytes` by common::OneLine (an ASCII key
// shows exactly as OneLine shows it).
std::string VisibleParameterKey(std::string_view key, size_t max_bytes);

}  // namespace rule

#endif  // RULE_PARAMETER_KEY_H_
