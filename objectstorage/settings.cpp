/*
 * Joins product name and version at compile time, so RULE_VERSION must be a string literal.
 */
#include "objectstorage/settings.h"

namespace objectstorage {

std::string_view DefaultUserAgent() { return "bucket-encryption-rule-storage/" RULE_VERSION; }

}  // namespace objectstorage
