// SigningTransport: the transport under the storage client's HTTPS client.
// It signs every request it is given (every try and every redirect hop) with
// the object store's "q-sign-algorithm=sha1" signature and sends it on.
//
// Scope: requests always go to the inner transport (or the default HTTPS
// transport). Internal-network hosts and their address-scattering transport
// are not handled: the rule's bucket addresses never lie in that domain.
#ifndef OBJECTSTORAGE_SIGNING_TRANSPORT_H_
#define OBJECTSTORAGE_SIGNING_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <string>

#include "common/credentials.h"
#include "common/http/transport.h"

namespace objectstorage {

// Failure kind of a credential that the transport refuses to sign with.
inline constexpr char kCredentialError[] = "CredentialError";

class SigningTransport : public common::http::Transport {
 public:
  // Wall-clock time in whole seconds since the Unix epoch.
  using WallClock = std::function<int64_t()>;

  // `inner` must outlive this transport; null sends through
  // common::http::DefaultCurlTransport(). Credentials with an empty secret
  // id send requests unsigned. The credentials never change.
  explicit SigningTransport(common::Credentials credentials,
                            common::http::Transport* inner = nullptr);

  // Signs a private copy of `request` and sends it through the inner
  // transport, returning its reply or failure unchanged. Fails without
  // sending with "SecretID is invalid" / "SecretKey is invalid" when the id
  // (tested first) or the key begins or ends with a space (0x20). With a
  // secret id the copy carries "Authorization" and, with a session token,
  // "x-cos-security-token" (set after signing, so never signed). The copy
  // leaves without any "Host" map entry (the one that signing adds included):
  // the HTTP layer writes the host line from `request.host`.
  common::Result<common::http::HttpReply> Send(const common::http::HttpRequest& request) override;

  // Replaces the clock that dates signatures (tests fix it). Not safe while
  // other threads send; set it before first use.
  void SetWallClockForTesting(WallClock clock) { clock_ = std::move(clock); }

 private:
  // Fixed for the transport's life: a check signs with the credentials of
  // its own invocation, so each check makes its own transport.
  const common::Credentials credentials_;
  common::http::Transport* inner_;
  WallClock clock_;
};

// Seconds since the Unix epoch from the system clock, truncated.
int64_t SystemWallClockSeconds();

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_SIGNING_TRANSPORT_H_
