/*
 * Words a remedy for texts, naming the key only when present.
 */
#include "rule/remedy.h"

namespace rule {

std::string Remedy::Text() const {
  return algorithm + (kms_key_id ? " (key " + *kms_key_id + ")" : "");
}

}  // namespace rule
