// The object store's replies to the bucket-encryption query, as the rule's
// compliance check receives them: the input scripts what the network answers
// to each try and redirect hop (see reply_script.h), and the query runs
// through the storage client over the request signer, so that redirect
// targets taken from Location headers get signed too. The outcome's error
// text is built as the check builds it. The first reply also goes straight
// through the reply check and the body decoder, which reach code that the
// client's retries would otherwise hide. Gzip bodies are undone as the HTTPS
// transport undoes them, and the size limits of the replies are checked.
// RULE_FUZZ_VERBOSE=1 writes each outcome to standard error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/client.h"
#include "common/http/gzip.h"
#include "common/http/reply_limits.h"
#include "common/http/url.h"
#include "fuzz/reply_script.h"
#include "objectstorage/address_rules.h"
#include "objectstorage/bucket_encryption.h"
#include "objectstorage/reply_check.h"
#include "objectstorage/signing_transport.h"
#include "objectstorage/storage_client.h"

namespace {

constexpr char kBucketUrl[] = "https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com";

void CheckDirectly(const common::http::HttpReply& reply) {
  if (std::optional<objectstorage::StorageErrorResponse> error = objectstorage::CheckReply(reply)) {
    fuzzing::Consume(error->Text());
  }
  objectstorage::BucketEncryptionResult result;
  if (objectstorage::DecodeBucketEncryption(reply.body, &result).ok()) {
    if (const auto& by_default = result.Rule.ApplyServerSideEncryptionByDefault) {
      fuzzing::Consume(by_default->SSEAlgorithm);
      fuzzing::Consume(by_default->KMSMasterKeyID.value_or(""));
    }
  }
}

// The script's network as the HTTPS transport delivers it: gzip undone
// within the decoded limit.
class GunzippingTransport : public common::http::Transport {
 public:
  explicit GunzippingTransport(common::http::Transport* inner) : inner_(inner) {}
  common::Result<common::http::HttpReply> Send(const common::http::HttpRequest& request) override {
    common::Result<common::http::HttpReply> reply = inner_->Send(request);
    if (reply.ok()) {
      common::http::DecodeGzipReply(&reply.value());
      if (reply->body.size() > common::http::kMaxDecodedBodyBytes) std::abort();
    }
    return reply;
  }

 private:
  common::http::Transport* inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ReplyScript script =
      fuzzing::ParseReplyScript(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!script.steps.empty() && script.steps.front().ok()) {
    CheckDirectly(script.steps.front().value());
  }

  fuzzing::ScriptedTransport script_network(std::move(script.steps));
  GunzippingTransport network(&script_network);
  objectstorage::SigningTransport signer({"AKIDfuzzSecretId", "fuzzSecretKey", "fuzzSessionToken"},
                                         network, [] { return int64_t{1700000000}; });
  objectstorage::StorageBaseUrls urls;
  urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
  objectstorage::StorageClient client(
      urls, common::http::Client(&signer, objectstorage::StorageRedirectRefusal));
  common::Result<objectstorage::BucketEncryptionResult> query =
      client.QueryBucketEncryption(std::nullopt);
  const std::string outcome = query.ok() ? "compliant" : query.status().message();
  fuzzing::Consume(outcome);
  if (fuzzing::Verbose()) std::fprintf(stderr, "storage_reply_fuzz: %s\n", outcome.c_str());
  return 0;
}
