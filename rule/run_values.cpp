/*
 * Holds the one definition of each text the header declares extern.
 */
#include "rule/run_values.h"

namespace rule {

std::string secretId;
std::string secretKey;
std::string token;
std::string protocol;
std::string bucketIDName;
std::string endpoint;

}  // namespace rule
