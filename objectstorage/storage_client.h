// StorageClient: requests about one bucket to the object store's XML
// interface. The rule uses one operation, QueryBucketEncryption.
#ifndef OBJECTSTORAGE_STORAGE_CLIENT_H_
#define OBJECTSTORAGE_STORAGE_CLIENT_H_

#include <chrono>
#include <optional>
#include <string>

#include "common/http/client.h"
#include "common/http/message.h"
#include "objectstorage/bucket_encryption.h"
#include "objectstorage/storage_error.h"
#include "common/http/url.h"

namespace objectstorage {

// The base addresses of the client's operations: the encryption query is
// the one operation, and it uses BucketURL.
struct StorageBaseUrls {
  std::optional<common::http::Url> BucketURL;
};

struct StorageRetryOptions {
  int Count = 3;                              // tries per call; below 1 counts as 1
  std::chrono::milliseconds Interval{0};      // pause between tries; 0 or less: none
  bool AutoSwitchHost = false;                // may move the last try to the alternate domain
};

struct StorageClientSettings {
  StorageRetryOptions RetryOpt;
};

// What one QueryBucketEncryption call gives back.
struct BucketEncryptionQuery {
  BucketEncryptionResult result;              // meaningful on success only
  std::optional<common::http::HttpReply> reply;  // the last try's reply, if one came
  std::optional<StorageError> error;          // none on success

  bool ok() const { return !error.has_value(); }
};

class StorageClient {
 public:
  // Copies `base_urls` (absent: no addresses). An absent `http_client` means a plain
  // client over the default HTTPS transport (no signing) whose redirects
  // follow StorageRedirectRefusal (address_rules.h).
  StorageClient(std::optional<StorageBaseUrls> base_urls,
                std::optional<common::http::Client> http_client);

  // GET "/?encryption" on BucketURL, tried up to RetryOpt.Count times while a
  // try gets no reply or a reply with status 500 or more. A rejected bucket
  // address sends nothing and fails with InvalidBucketError inside a
  // StorageRetryError. The error is a lone StorageErrorResponse when the last
  // try got an error reply, else a StorageRetryError of every try's failure.
  // Once `deadline` has passed, tries fail at once without sending; an
  // absent deadline never passes.
  BucketEncryptionQuery QueryBucketEncryption(
      std::optional<common::http::Clock::time_point> deadline);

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
  struct TryOutcome {
    std::optional<common::http::HttpReply> reply;
    std::optional<TryError> error;
  };

  bool PassesAddressCheck(const SendOptions& options) const;
  common::http::HttpRequest BuildRequest(const SendOptions& options) const;
  TryOutcome RunTry(const SendOptions& options,
                    std::optional<common::http::Clock::time_point> deadline,
                    BucketEncryptionResult* result);

  common::http::Client http_client_;
  StorageBaseUrls base_urls_;
  StorageClientSettings settings_;
};

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_STORAGE_CLIENT_H_
