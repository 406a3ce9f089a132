#include "rule/api_settings.h"

namespace rule {

cloudapi::ApiClientSettings ApiSettings(const common::Diagnostics& diagnostics,
                                        const common::Env& env) {
  cloudapi::ApiClientSettings settings;
  // The rule's opt-in diagnostics; secrets are masked in them.
  settings.debug = diagnostics.debug;
  settings.max_retries = kApiRetries;
  settings.retry_wait =
      cloudapi::FullJitterBackoff(kApiBackoffBase, kApiBackoffCap, [&env] { return env.Nonce(); });
  return settings;
}

}  // namespace rule
