// StorageClient: requests about one bucket to the object store's XML
// interface. The rule uses two operations: QueryBucketEncryption, and
// PutBucketEncryption when it is asked to remediate.
#ifndef OBJECTSTORAGE_STORAGE_CLIENT_H_
#define OBJECTSTORAGE_STORAGE_CLIENT_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/deadline.h"
#include "common/http/client.h"
#include "common/http/message.h"
#include "common/http/url.h"
#include "objectstorage/bucket_encryption.h"
#include "objectstorage/storage_error.h"

namespace objectstorage {

// The base addresses of the client's operations: both operations (the
// encryption query and the encryption put) use bucket_url.
struct StorageBaseUrls {
  std::optional<common::http::Url> bucket_url;
};

struct StorageRetryOptions {
  int count = 3;                          // tries per call; below 1 counts as 1
  std::chrono::milliseconds interval{0};  // pause between tries; 0 or less: none
  bool auto_switch_host = false;          // may move the last try to the alternate domain
  // Takes each pause, given in seconds (the rule's is its Env's SleepFor);
  // none: tries follow each other at once.
  std::function<void(double seconds)> sleep;
};

struct StorageClientSettings {
  StorageRetryOptions retry;
};

class StorageClient {
 public:
  // Copies `base_urls` (absent: no addresses) and sends through
  // `http_client` (the rule's signs every request and follows redirects by
  // StorageRedirectRefusal, address_rules.h).
  StorageClient(std::optional<StorageBaseUrls> base_urls, common::http::Client http_client);

  // GET "/?encryption" on bucket_url, tried up to retry.count times while a
  // try gets no reply or a reply with status 500 or more; gives the decoded
  // configuration. Redirects are followed as the HTTPS client's policy
  // allows, or, with Redirects::kHandBack, not at all: a redirect is then an
  // error reply. A reply in a Content-Encoding the client cannot undo
  // (common/http/content_coding.h) counts as a reply whose body did not
  // arrive. A rejected bucket address sends nothing and fails with
  // InvalidBucketError inside a StorageRetryError. The failure is a lone
  // error reply (ErrorReplyStatus) when the last try got one, else a
  // RetryErrorStatus of every try's failure (storage_error.h). Once
  // `deadline` has passed, tries fail at once without sending (their
  // failures carry common::http::NothingSent); an absent deadline never
  // passes.
  common::Result<BucketEncryptionResult> QueryBucketEncryption(
      common::Deadline deadline,
      common::http::Redirects redirects = common::http::Redirects::kFollow);

  // PUT "/?encryption" on bucket_url with EncodeBucketEncryption(rule) as the
  // body and the headers "Content-Type: application/xml", "Content-MD5"
  // (Base64 of the body's MD5 digest) and "Content-Length", so that all
  // three are signed. Tried, refused and bounded as QueryBucketEncryption,
  // but never redirected: a 3xx reply is the call's error reply, and nothing
  // is sent to its Location. Ok on a 2xx reply.
  common::Status PutBucketEncryption(const BucketEncryptionRule& rule, common::Deadline deadline);

  const StorageBaseUrls& base_urls() const { return base_urls_; }
  StorageClientSettings& settings() { return settings_; }

 private:
  // One call's request shape, carried from try to try.
  struct SendOptions {
    std::optional<common::http::Url> base;
    std::string method;
    std::string relative_address;  // a fixed, well-formed reference
    std::string body;
    common::http::Headers headers;  // set on every try's request
    bool retry = false;
    int attempt = 1;  // which try, from 1
    common::http::Redirects redirects = common::http::Redirects::kFollow;
  };
  // Reads a 2xx reply of a try: ok, or why the reply is not the call's success.
  using ReplyReader = std::function<common::Status(const common::http::HttpReply&)>;
  // What one try got: its reply, if one came, and its failure (ok when
  // the body decoded into the result).
  struct TryOutcome {
    std::optional<common::http::HttpReply> reply;
    common::Status error;
  };

  // `method` on the bucket address with the query "encryption".
  SendOptions QueryOptions(std::string method) const;
  common::http::HttpRequest BuildRequest(const SendOptions& options) const;
  TryOutcome RunTry(const SendOptions& options, common::Deadline deadline,
                    const ReplyReader& read_success);
  // The tries of one call, retried while a try gets no reply or a reply with
  // status 500 or more; ok when a try's 2xx reply passed `read_success`.
  common::Status Call(SendOptions options, common::Deadline deadline,
                      const ReplyReader& read_success);

  common::http::Client http_client_;
  StorageBaseUrls base_urls_;
  StorageClientSettings settings_;
};

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_STORAGE_CLIENT_H_
