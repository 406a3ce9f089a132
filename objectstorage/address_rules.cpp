#include "objectstorage/address_rules.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/http/client.h"
#include "objectstorage/settings.h"

// The patterns are matched by hand: they are checked on every request, and
// a general regular-expression engine costs tens of microseconds each time.
namespace objectstorage {
namespace {

constexpr std::string_view kServiceLabels[] = {"cos", "cos-internal", "cos-website", "ci"};

bool IsRegionChar(char c) { return (c >= 'a' && c <= 'z') || c == '-' || c == '1'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBucketChar(char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-'; }

// Length of the run of characters at the start of `text` that `in_class`
// accepts.
template <class CharClass>
size_t RunLength(std::string_view text, CharClass in_class) {
  return std::find_if_not(text.begin(), text.end(), in_class) - text.begin();
}

// Length of the run of such characters at the end of `text`.
template <class CharClass>
size_t TrailingRunLength(std::string_view text, CharClass in_class) {
  return std::find_if_not(text.rbegin(), text.rend(), in_class) - text.rbegin();
}

bool StartsWithStorageDomain(std::string_view text) {
  return text.starts_with(kPrimaryStorageDomain) || text.starts_with(kAlternateStorageDomain);
}

// `text` starts with "<service>.<region>." or "file.", then a storage domain.
bool StartsWithEndpoint(std::string_view text) {
  if (text.starts_with("file.") && StartsWithStorageDomain(text.substr(5))) return true;
  for (std::string_view service : kServiceLabels) {
    if (!text.starts_with(service) || text.substr(service.size(), 1) != ".") continue;
    std::string_view rest = text.substr(service.size() + 1);
    // A region holds no ".", so it runs up to the next one.
    size_t region = RunLength(rest, IsRegionChar);
    if (region > 0 && rest.substr(region, 1) == "." &&
        StartsWithStorageDomain(rest.substr(region + 1))) {
      return true;
    }
  }
  return false;
}

// Whether `label` (the text before a ".") has the bucket form: characters
// of a-z, 0-9 and "-", ending in "-" and digits, with at least one
// character before that "-".
bool IsBucketLabel(std::string_view label) {
  if (RunLength(label, IsBucketChar) != label.size()) return false;
  // Where the trailing digits start.
  size_t digits = label.size() - TrailingRunLength(label, IsDigit);
  return digits < label.size() && digits >= 2 && label[digits - 1] == '-';
}

// Where `text` would go on after a bucket label at its start ("label."), or
// npos when it has none. Labels hold no ".", so a label runs to the first.
size_t AfterBucketLabel(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == std::string_view::npos || !IsBucketLabel(text.substr(0, dot))) {
    return std::string_view::npos;
  }
  return dot + 1;
}

// The places where the rest of a rule anchored at the start may begin: after
// an optional "http://" or "https://".
template <class RestMatches>
bool AfterOptionalScheme(std::string_view text, RestMatches rest_matches) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (text.starts_with(scheme) && rest_matches(text.substr(scheme.size()))) return true;
  }
  return rest_matches(text);
}

bool IsHostLabel(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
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

}  // namespace

std::string StorageEndpoint(std::string_view region) {
  return "cos." + std::string(region) + "." + kPrimaryStorageDomain;
}

common::Result<common::http::Url> BucketUrl(std::string_view bucket_name,
                                            std::string_view endpoint) {
  if (!IsHostLabel(bucket_name)) {
    return common::Status::Error(kBucketAddressError, "the bucket name is not a host label");
  }
  if (!IsDottedHostName(endpoint)) {
    return common::Status::Error(kBucketAddressError, "the storage endpoint is not a host name");
  }
  const std::string address =
      std::string(kBucketScheme) + "://" + std::string(bucket_name) + "." + std::string(endpoint);
  common::Result<common::http::Url> url = common::http::ParseUrl(address);
  if (!url.ok()) return url.status();
  if (!url->IsAbsolute() || !url->has_authority || !url->path.empty()) {
    return common::Status::Error(kBucketAddressError,
                                 "the bucket address is not an absolute address without a path");
  }
  return url;
}

bool IsAcceptedBaseAddress(const common::http::Url& base) {
  const std::string text = base.String();
  return !base.scheme.empty() && !base.Hostname().empty() &&
         (!MatchesStorageDomainRule(text) || MatchesBucketAddressRule(text));
}

bool MatchesStorageDomainRule(std::string_view address) {
  for (size_t start = 0; start < address.size(); ++start) {
    if (StartsWithEndpoint(address.substr(start))) return true;
  }
  return false;
}

bool MatchesBucketAddressRule(std::string_view address) {
  return AfterOptionalScheme(address, [](std::string_view text) {
    size_t after_label = AfterBucketLabel(text);
    return (after_label != std::string_view::npos &&
            StartsWithEndpoint(text.substr(after_label))) ||
           StartsWithEndpoint(text);
  });
}

bool IsSwitchableHost(const common::http::Url& url) {
  std::string_view host = url.host;
  // The name: the host without a trailing ":" and digits, if any.
  std::string_view name = host;
  if (size_t colon = host.rfind(':');
      colon != std::string_view::npos &&
      RunLength(host.substr(colon + 1), IsDigit) == host.size() - colon - 1) {
    name = host.substr(0, colon);
  }
  // "<...>-<digits>.cos.<region>.<primary domain>", matched from the end.
  const std::string_view domain = kPrimaryStorageDomain;
  if (!name.ends_with(domain) || name.size() == domain.size()) return false;
  name.remove_suffix(domain.size());
  if (name.back() != '.') return false;
  name.remove_suffix(1);
  const size_t region = TrailingRunLength(name, IsRegionChar);
  if (region == 0) return false;
  name.remove_suffix(region);
  if (!name.ends_with(".cos.")) return false;
  name.remove_suffix(5);
  // Digits, then "-", then at least one bucket character; anything before.
  const size_t digits = TrailingRunLength(name, IsDigit);
  if (digits == 0) return false;
  name.remove_suffix(digits);
  return name.size() >= 2 && name.back() == '-' && IsBucketChar(name[name.size() - 2]);
}

common::http::Url SwitchToAlternateDomain(const common::http::Url& url) {
  if (!IsSwitchableHost(url)) return url;
  // The rule admits only lower-case names without IPv6 brackets, so the host
  // is the host name, then possibly ":" and the port.
  const size_t name_length = std::min(url.host.find(':'), url.host.size());
  const std::string_view name = std::string_view(url.host).substr(0, name_length);
  if (name.ends_with(kAccelerationDomain)) return url;
  common::http::Url switched = url;
  switched.host = std::string(name.substr(0, name.size() - std::strlen(kPrimaryStorageDomain))) +
                  kAlternateStorageDomain + url.host.substr(name_length);
  return switched;
}

namespace {

// The storage domain that `host` lies in ("" for none).
std::string_view StorageDomainOf(std::string_view host) {
  for (std::string_view domain :
       {std::string_view(kPrimaryStorageDomain), std::string_view(kAlternateStorageDomain)}) {
    if (host.size() > domain.size() && host.ends_with(domain) &&
        host[host.size() - domain.size() - 1] == '.') {
      return domain;
    }
  }
  return {};
}

}  // namespace

std::string StorageRedirectRefusal(const common::http::Url& origin,
                                   const common::http::Url& target) {
  if (target.scheme != "https") return "it does not lead to https";
  const std::string origin_host = origin.Hostname();
  const std::string_view domain = StorageDomainOf(origin_host);
  if (domain.empty()) return common::http::SameServerOnly(origin, target);
  if (StorageDomainOf(target.Hostname()) != domain || !MatchesBucketAddressRule(target.String())) {
    return "it leaves the storage domain " + std::string(domain);
  }
  return "";
}

}  // namespace objectstorage
