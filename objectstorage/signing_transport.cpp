/*
 * Signs a copy of each request and passes it to another transport. Send first refuses credentials
 * with outer spaces, then reads the clock once, and with a secret id fills in the host, computes
 * the signature and adds the resulting headers. The order matters, because the signature covers
 * the header map as it stands at that moment.
 */
#include "objectstorage/signing_transport.h"

#include <chrono>

#include "common/http/curl/transport.h"
#include "common/http/url.h"
#include "objectstorage/request_signature.h"
#include "objectstorage/url_decoding.h"

namespace objectstorage {
namespace {

// The empty test must come first, because front() and back() need at least one character.
bool HasOuterSpace(const std::string& text) {
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

}  // namespace

int64_t SystemWallClockSeconds() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

SigningTransport::SigningTransport(common::Credentials credentials, common::http::Transport* inner)
    : credentials_(std::move(credentials)), inner_(inner), clock_(SystemWallClockSeconds) {}

common::Result<common::http::HttpReply> SigningTransport::Send(
    const common::http::HttpRequest& request) {
  common::http::HttpRequest copy = request;
  const common::Credentials& credentials = credentials_;
  if (HasOuterSpace(credentials.secret_id)) {
    return common::Status::Error(kCredentialError, "SecretID is invalid");
  }
  if (HasOuterSpace(credentials.secret_key)) {
    return common::Status::Error(kCredentialError, "SecretKey is invalid");
  }
  const SigningTimes times = SigningTimes::StartingAt(clock_());

  if (!credentials.secret_id.empty()) {
    common::Result<common::http::Url> url = common::http::ParseUrl(copy.url);
    if (!url.ok()) return url.status();
    // The wire carries "/" for an empty path, so that is what gets signed;
    // a path with a bad escape is signed as written.
    const std::string decoded_path =
        url->path.empty() ? std::string("/") : PathDecode(url->path).value_or(url->path);
    // Must happen before BuildAuthorization, because "host" is a signed header name and the
    // signature takes its value from this map. An explicit `copy.host` wins over the host in the
    // address.
    copy.headers.Set("Host", copy.host.empty() ? url->host : copy.host);
    const std::string authorization =
        BuildAuthorization(SignatureInput{copy.method, decoded_path, url->query, &copy.headers},
                           credentials.secret_id, credentials.secret_key, times);
    // Its "x-cos-" prefix would make this a signed header if it were set before
    // BuildAuthorization.
    if (!credentials.session_token.empty()) {
      copy.headers.Set("x-cos-security-token", credentials.session_token);
    }
    copy.headers.Set("Authorization", authorization);
  }
  // The HTTP layer writes the host line from `copy.host`; a map entry would
  // be a second one.
  copy.headers.Remove("Host");
  // Reached by unsigned requests too: an empty secret id skips only the signing block.
  common::http::Transport& transport = inner_ ? *inner_ : common::http::DefaultCurlTransport();
  return transport.Send(copy);
}

}  // namespace objectstorage
