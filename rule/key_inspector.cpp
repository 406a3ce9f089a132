/*
 * Answers each key id from a map of earlier findings, and makes a DescribeKey call only when there
 * is a client, room under the key limit and enough time.
 */
#include "rule/key_inspector.h"

#include <utility>

#include "rule/api_settings.h"

namespace rule {

KeyFinding KeyInspector::Inspect(const std::string& key_id) {
  if (auto found = findings_.find(key_id); found != findings_.end()) return found->second;
  KeyFinding finding;
  if (client_ == nullptr) {
    finding = UnconfirmedKey(key_id, "no key service client");
  } else if (findings_.size() >= kMaxDescribedKeys) {
    // Keys that were never described count towards the limit too: with three ids in the map, a
    // fourth gets this finding.
    finding = UnconfirmedKey(
        key_id, "more than " + std::to_string(kMaxDescribedKeys) + " distinct keys to describe");
  } else if (deadline_ && *deadline_ - common::DeadlineClock::now() < kMinimumCallTime) {
    finding = UnconfirmedKey(key_id, "too little time left");
  } else {
    finding = JudgeKeyReply(key_id, client_->DescribeKey(deadline_, key_id), requirements_);
  }
  // Unconfirmed findings are kept as well, so a key refused for lack of time is not tried again by
  // this inspector.
  findings_.emplace(key_id, finding);
  return finding;
}

cloudapi::KeyServiceClient KeyServiceClientFor(const Invocation& invocation, std::string region,
                                               common::http::Transport& transport,
                                               const common::Env& env) {
  return cloudapi::KeyServiceClient(cloudapi::ApiCredentialOf(invocation.credentials),
                                    std::move(region), ApiSettings(invocation.diagnostics, env),
                                    transport, env);
}

}  // namespace rule
