/*
 * Turns a completed request record and its body into a signed HTTP request. BuildTc3Request checks
 * the address and the timestamp first, so a bad one returns an error before anything is signed.
 * One header table then supplies both the values handed to the signer and the headers copied into
 * the request. Authorization enters that table last, because it is computed from what the table
 * already holds.
 */
#include "cloudapi/tc3_request.h"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "cloudapi/api_error.h"
#include "cloudapi/constants.h"
#include "cloudapi/tc3_signature.h"
#include "common/http/url.h"

namespace cloudapi {
namespace {

using common::Status;
using common::http::HttpRequest;

// Headers that the signer owns; a request's own header table cannot set them.
constexpr std::array<std::string_view, 7> kBuiltInHeaders = {
    "X-TC-Action",    "X-TC-Region",        "X-TC-Version", "X-TC-Language",
    "X-TC-Timestamp", "X-TC-RequestClient", "X-TC-Token"};

bool IsBuiltInHeader(std::string_view name) {
  for (std::string_view built_in : kBuiltInHeaders) {
    if (name == built_in) return true;  // exact: other spellings are ordinary headers
  }
  return false;
}

// The signer's header table: names compare exactly, as the signature and the
// guard require; setting an existing name replaces its value in place.
class HeaderTable {
 public:
  void Set(std::string name, std::string value) {
    for (auto& entry : entries_) {
      if (entry.first == name) {
        entry.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(name), std::move(value));
  }
  // An absent name reads as empty. The result is a copy, so a later Set cannot change it.
  std::string Get(std::string_view name) const {
    for (const auto& entry : entries_) {
      if (entry.first == name) return entry.second;
    }
    return "";
  }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  // Insertion order is kept, and it becomes the order in which the headers are added to the
  // request.
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A missing parameter reads as empty: a missing Timestamp then fails the number parse in
// BuildTc3Request, while a missing RequestClient goes into the table as an empty value.
std::string Param(const ApiRequestBase& base, const std::string& name) {
  auto it = base.params.find(name);
  return it == base.params.end() ? "" : it->second;
}

// A host that an URL authority can carry: a name, an IPv4 or bracketed IPv6
// address, and an optional port.
bool IsValidHost(const common::http::Url& url) {
  if (url.Hostname().empty()) return false;
  // An allow-list over each byte, so a space, "%", "@" or any non-ASCII byte rejects the host.
  for (unsigned char c : url.host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == '~' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// The headers to sign and send, before Authorization: the built-in ones,
// then the request's own except built-in names.
HeaderTable TableFor(const ApiRequestBase& base, const std::string& timestamp_text,
                     const ApiCredential& credential, const Tc3RequestContext& context) {
  HeaderTable table;
  table.Set("Host", base.domain);
  table.Set("X-TC-Action", base.action);
  table.Set("X-TC-Version", base.version);
  table.Set("X-TC-Timestamp", timestamp_text);
  table.Set("X-TC-RequestClient", Param(base, "RequestClient"));
  table.Set("X-TC-Language", kLanguage);
  // The region comes from the context; a Region entry among the request's parameters is not
  // consulted here.
  if (!context.region.empty()) table.Set("X-TC-Region", context.region);
  if (!credential.Token.empty()) table.Set("X-TC-Token", credential.Token);
  table.Set("Content-Type", "application/json");
  // Runs after the defaults, so a request's own "Content-Type" replaces "application/json" in
  // place and the replacement is what gets signed.
  if (base.headers.has_value()) {
    for (const auto& [name, value] : *base.headers) {
      if (IsBuiltInHeader(name)) {
        context.log->Print("Skip header \"" + name + "\": can not specify built-in header");
        continue;
      }
      table.Set(name, value);
    }
  }
  return table;
}

}  // namespace

// No separator is inserted, so the path must start with "/": domain "api" with path "v1" would
// give the host "apiv1".
std::string RequestAddress(const ApiRequestBase& base) {
  return std::string(kRequestScheme) + "://" + base.domain + base.path;
}

common::Result<HttpRequest> BuildTc3Request(const ApiRequestBase& base, std::string payload,
                                            const Tc3RequestContext& context) {
  const std::string url = RequestAddress(base);
  common::Result<common::http::Url> parsed = common::http::ParseUrl(url);
  if (!parsed.ok()) return Status::Error(kApiClientFailure, parsed.status().message());
  if (!IsValidHost(*parsed)) {
    return Status::Error(kApiClientFailure, "parse \"" + url + "\": invalid host");
  }
  const std::string timestamp_text = Param(base, "Timestamp");
  int64_t timestamp = 0;
  auto [end, err] = std::from_chars(timestamp_text.data(),
                                    timestamp_text.data() + timestamp_text.size(), timestamp);
  // Both tests are needed: from_chars reports empty or out-of-range text through err, but accepts
  // "1700000000x" and merely stops at the "x", which only the end check catches.
  if (err != std::errc() || end != timestamp_text.data() + timestamp_text.size()) {
    return Status::Error(kApiClientFailure, "invalid request timestamp \"" + timestamp_text + "\"");
  }
  const ApiCredential& credential = *context.credential;

  HeaderTable table = TableFor(base, timestamp_text, credential, context);

  // Named copies, because Tc3SigningInput holds string views; a view of Get's temporary result
  // would dangle before SignTc3 reads it.
  const std::string content_type = table.Get("Content-Type");
  const std::string host = table.Get("Host");
  Tc3SigningInput input;
  input.method = kRequestMethod;
  input.canonical_query = "";
  input.content_type = content_type;
  input.host = host;
  // This is a view of the local payload, so the string must stay untouched until SignTc3 returns;
  // it is moved into the body only afterwards.
  input.payload = payload;
  input.timestamp = timestamp;
  input.service = base.service;
  input.secret_id = credential.SecretId;
  input.secret_key = credential.SecretKey;
  // Replaces an "Authorization" that the request's own headers may have put in the table, since
  // that name is not among the built-in ones.
  table.Set("Authorization", SignTc3(input).authorization);

  HttpRequest request;
  request.method = kRequestMethod;
  request.url = url;
  // The HTTP layer writes the Host line from here, once.
  request.host = parsed->host;
  for (const auto& [name, value] : table.entries()) {
    if (name == "Host") continue;
    request.headers.Add(name, value);
  }
  // The default applies only when the request's own headers brought no User-Agent.
  if (!request.headers.Has("User-Agent")) request.headers.Set("User-Agent", kUserAgent);
  request.body = std::move(payload);
  request.timeout = context.timeout;
  request.deadline = base.deadline;
  return request;
}

}  // namespace cloudapi
