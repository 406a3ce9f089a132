// KeyInspector: the KMS keys of one bucket's check, described through the
// key service and judged against the policy's key requirements
// (JudgeKeyReply): each distinct key at most once, at most a few of them,
// each call within the check's deadline.
#ifndef RULE_KEY_INSPECTOR_H_
#define RULE_KEY_INSPECTOR_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "cloudapi/key_service_client.h"
#include "common/deadline.h"
#include "rule/invocation.h"
#include "rule/key_finding.h"
#include "rule/policy.h"

namespace rule {

class KeyInspector {
 public:
  // Distinct keys described per check: a real configuration has one.
  static constexpr size_t kMaxDescribedKeys = 3;
  // The least time a call is started with before the deadline.
  static constexpr std::chrono::milliseconds kMinimumCallTime{500};

  // Describes through `client` (null: no key can be confirmed), which must
  // outlive the inspector, until `deadline`.
  KeyInspector(cloudapi::KeyServiceClient* client, KeyRequirements requirements,
               common::Deadline deadline)
      : client_(client), requirements_(requirements), deadline_(deadline) {}

  // The finding about `key_id`: the one made before, or a new one from a
  // DescribeKey call. Not confirmed, without a call, beyond
  // kMaxDescribedKeys keys and when less than kMinimumCallTime is left
  // ("key state not confirmed: too little time left").
  KeyFinding Inspect(const std::string& key_id);

  // Inspect, as a KeyLookup; the inspector must outlive it.
  KeyLookup AsLookup() {
    return [this](const std::string& key_id) { return Inspect(key_id); };
  }

 private:
  cloudapi::KeyServiceClient* const client_;
  const KeyRequirements requirements_;
  const common::Deadline deadline_;
  std::map<std::string, KeyFinding> findings_;
};

// The key service's client of an invocation: bound to `region` (the
// bucket's: keys are regional), signing with the invocation's credentials,
// with the rule's API settings (rule/api_settings.h); it sends through
// `transport` and takes its clock, nonces and sleep from `env`, which must
// outlive it.
cloudapi::KeyServiceClient KeyServiceClientFor(const Invocation& invocation, std::string region,
                                               common::http::Transport& transport,
                                               const common::Env& env);

}  // namespace rule

#endif  // RULE_KEY_INSPECTOR_H_
