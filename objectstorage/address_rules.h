// Host-name patterns of the object store's addresses: which base addresses
// the client accepts, and how a bucket address moves to the alternate
// storage domain.
//
// Labels: a service label is "cos", "cos-internal", "cos-website" or "ci";
// a region label is one or more of a-z, "-" and "1"; a bucket label is one
// or more of a-z, 0-9 and "-", then "-", digits and ".".
#ifndef OBJECTSTORAGE_ADDRESS_RULES_H_
#define OBJECTSTORAGE_ADDRESS_RULES_H_

#include <string>
#include <string_view>

#include "common/http/url.h"
#include "common/status.h"

namespace objectstorage {

// The scheme of every bucket address that BucketUrl forms.
inline constexpr char kBucketScheme[] = "https";

// Status kind of BucketUrl's failures.
inline constexpr char kBucketAddressError[] = "BucketAddressError";

// The address "https://<bucket_name>.<endpoint>" of a bucket. Fails (kind
// kBucketAddressError) unless `bucket_name` is one run of ASCII letters,
// digits and hyphens ("the bucket name is not a host label") and `endpoint`
// such runs joined by single dots ("the storage endpoint is not a host
// name"), so that no port, path or user part can enter the address; then
// with the URL parser's failure, or "the bucket address is not an absolute
// address without a path". Whether the store's address patterns accept the
// result is IsAcceptedBaseAddress's to say, on every try.
common::Result<common::http::Url> BucketUrl(std::string_view bucket_name,
                                            std::string_view endpoint);

// The storage endpoint host of a region: "cos." + region + "." + the primary
// storage domain, joined without any check (BucketUrl checks it).
std::string StorageEndpoint(std::string_view region);

// Whether the storage client sends to the base address `base`: it has a
// scheme and a host name and, when it names a storage endpoint
// (MatchesStorageDomainRule), it is a bucket address (MatchesBucketAddressRule).
bool IsAcceptedBaseAddress(const common::http::Url& base);

// The text contains, anywhere, "<service>.<region>." or "file." followed by
// the primary or the alternate storage domain.
bool MatchesStorageDomainRule(std::string_view address);

// From the start: optional "http://" or "https://", optional bucket label,
// "<service>.<region>" or "file", "." and a storage domain, then anything.
bool MatchesBucketAddressRule(std::string_view address);

// Whether `url`'s host (with an optional port) ends in a bucket label,
// "cos.", a region label, "." and the primary storage domain.
bool IsSwitchableHost(const common::http::Url& url);

// `url` with the primary storage domain at the end of its host name replaced
// by the alternate one (port kept). Unchanged when IsSwitchableHost is false
// or the host lies in the acceleration domain.
common::http::Url SwitchToAlternateDomain(const common::http::Url& url);

// The redirect policy of the storage client (common::http::RedirectPolicy):
// a redirect is followed only to https, and, from an address within a
// storage domain, only to a bucket address (MatchesBucketAddressRule) whose
// host ends in that same storage domain; from any other address only to the
// same server. Empty when followed, else why not.
std::string StorageRedirectRefusal(const common::http::Url& origin,
                                   const common::http::Url& target);

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_ADDRESS_RULES_H_
