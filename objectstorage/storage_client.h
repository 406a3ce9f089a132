// StorageClient: requests about one bucket to the object store's XML
// interface. The rule uses one operation, QueryBucketEncryption.
#ifndef OBJECTSTORAGE_STORAGE_CLIENT_H_
#define OBJECTSTORAGE_STORAGE_CLIENT_H_

#include <chrono>
#include <optional>
#include <string>

#include "common/deadline.h"
#include "common/http/client.h"
#include "common/http/message.h"
#include "common/http/url.h"
#include "objectstorage/bucket_encryption.h"
#include "objectstorage/storage_error.h"

namespace objectstorage {

// The base addresses of the client's operations: the encryption query is
// the one operation, and it uses BucketURL.
struct StorageBaseUrls {
  std::optional<common::http::Url> BucketURL;
};

struct StorageRetryOptions {
  int Count = 3;                          // tries per call; below 1 counts as 1
  std::chrono::milliseconds Interval{0};  // pause between tries; 0 or less: none
  bool AutoSwitchHost = false;            // may move the last try to the alternate domain
};

struct StorageClientSettings {
  StorageRetryOptions RetryOpt;
};

class StorageClient {
 public:
  // Copies `base_urls` (absent: no addresses). An absent `http_client` means a plain
  // client over the default HTTPS transport (no signing) whose redirects
  // follow StorageRedirectRefusal (address_rules.h).
  StorageClient(std::optional<StorageBaseUrls> base_urls,
                std::optional<common::http::Client> http_client);

  // GET "/?encryption" on BucketURL, tried up to RetryOpt.Count times while a
  // try gets no reply or a reply with status 500 or more; gives the decoded
  // configuration. A rejected bucket address sends nothing and fails with
  // InvalidBucketError inside a StorageRetryError. The failure is a lone
  // error reply (ErrorReplyStatus) when the last try got one, else a
  // RetryErrorStatus of every try's failure (storage_error.h). Once
  // `deadline` has passed, tries fail at once without sending; an absent
  // deadline never passes.
  common::Result<BucketEncryptionResult> QueryBucketEncryption(common::Deadline deadline);

  const StorageBaseUrls& base_urls() const { return base_urls_; }
  StorageClientSettings& settings() { return settings_; }

 private:
  // One call's request shape, carried from try to try.
  struct SendOptions {
    std::optional<common::http::Url> base;
    std::string method;
    std::string relative_address;  // a fixed, well-formed reference
    bool retry = false;
  };
  // What one try got: its reply, if one came, and its failure (ok when
  // the body decoded into the result).
  struct TryOutcome {
    std::optional<common::http::HttpReply> reply;
    common::Status error;
  };

  bool PassesAddressCheck(const SendOptions& options) const;
  common::http::HttpRequest BuildRequest(const SendOptions& options) const;
  TryOutcome RunTry(const SendOptions& options, common::Deadline deadline,
                    BucketEncryptionResult* result);

  common::http::Client http_client_;
  StorageBaseUrls base_urls_;
  StorageClientSettings settings_;
};

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_STORAGE_CLIENT_H_
