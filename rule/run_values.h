// The run-wide values: six process-wide texts that carry one invocation's
// credentials, bucket and storage endpoint from the handler to the
// encryption check and the report. Empty at start; the handler overwrites all
// six at every invocation. Handlers never overlap (the dispatcher runs them
// one at a time), so these need no lock. Never printed.
#ifndef RULE_RUN_VALUES_H_
#define RULE_RUN_VALUES_H_

#include <string>

namespace rule {

extern std::string secretId;      // "TENCENTCLOUD_SECRETID"
extern std::string secretKey;     // "TENCENTCLOUD_SECRETKEY"
extern std::string token;         // "TENCENTCLOUD_SESSIONTOKEN"
extern std::string protocol;      // always "https"
extern std::string bucketIDName;  // the item's ResourceId
extern std::string endpoint;      // "cos." + Region + "." + primary storage domain

}  // namespace rule

#endif  // RULE_RUN_VALUES_H_
