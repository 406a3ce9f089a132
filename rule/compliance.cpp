#include "rule/compliance.h"

#include <unistd.h>

#include <algorithm>

#include "common/env.h"
#include "common/http/client.h"
#include "common/http/url.h"
#include "common/one_line.h"
#include "objectstorage/address_rules.h"
#include "objectstorage/signing_transport.h"
#include "objectstorage/storage_client.h"
#include "rule/run_values.h"

namespace rule {
namespace {

bool IsHostLabel(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool IsDottedHostName(std::string_view text) {
  while (true) {
    size_t dot = text.find('.');
    if (!IsHostLabel(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// Replaces every occurrence of `secret` in `text`.
void Redact(std::string_view secret, std::string* text) {
  if (secret.empty()) return;
  for (size_t at = text->find(secret); at != std::string::npos; at = text->find(secret, at)) {
    text->replace(at, secret.size(), "[redacted]");
    at += 10;
  }
}

// One line on standard error, only when RULE_DEBUG is "1". Error texts hold
// no credentials by construction; the credentials and any signature are cut
// out all the same, because a transport's text might echo a header.
void DebugFailure(std::string reason) {
  if (common::GetEnv("RULE_DEBUG") != "1") return;
  Redact(secretKey, &reason);
  Redact(token, &reason);
  size_t signature = reason.find("q-sign-algorithm=");
  if (signature != std::string::npos) reason.replace(signature, std::string::npos, "[redacted]");
  std::string line =
      "getComplianceType: " + std::string(kNonCompliant) + ": " + common::OneLine(reason) + "\n";
  // One write, so that the line is never interleaved with other output.
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
}

std::string NonCompliant(std::string reason) {
  DebugFailure(std::move(reason));
  return kNonCompliant;
}

// A successful query proves encryption only when its body shows it: a reply
// that lost its body on the way (a proxy, a connection closed after the
// headers, a 204) must not read as "encrypted".
std::string DecideOnConfiguration(const objectstorage::BucketEncryptionResult& result) {
  if (!result.configuration_found) {
    return NonCompliant("the reply holds no ServerSideEncryptionConfiguration");
  }
  if (result.rule_count == 0) return NonCompliant("the encryption configuration holds no rule");
  if (result.rules_with_algorithm == 0) {
    return NonCompliant("no rule of the encryption configuration names a default-encryption "
                        "algorithm");
  }
  return kCompliant;
}

}  // namespace

std::string getComplianceType(const ComplianceOptions& options) {
  auto deadline = common::http::Clock::now() + options.time_limit;
  if (options.deadline) deadline = std::min(deadline, *options.deadline);
  if (!IsHostLabel(bucketIDName)) return NonCompliant("the bucket name is not a host label");
  if (!IsDottedHostName(endpoint)) return NonCompliant("the storage endpoint is not a host name");

  const std::string bucket_address = protocol + "://" + bucketIDName + "." + endpoint;
  common::Result<common::http::Url> bucket_url = common::http::ParseUrl(bucket_address);
  if (!bucket_url.ok()) return NonCompliant(bucket_url.status().message());
  if (!bucket_url->IsAbsolute() || !bucket_url->has_authority || !bucket_url->path.empty()) {
    return NonCompliant("the bucket address is not an absolute address without a path");
  }

  objectstorage::StorageBaseUrls base_urls;
  base_urls.BucketURL = std::move(bucket_url).value();
  objectstorage::SigningTransport signer(secretId, secretKey, token, options.transport);
  objectstorage::StorageClient client(
      std::move(base_urls), common::http::Client(&signer, objectstorage::StorageRedirectRefusal));
  objectstorage::BucketEncryptionQuery query = client.QueryBucketEncryption(deadline);
  if (!query.ok()) return NonCompliant(query.error->Text());
  return DecideOnConfiguration(query.result);
}

std::string getComplianceType() { return getComplianceType(ComplianceOptions{}); }

}  // namespace rule
