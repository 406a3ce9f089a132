#include "objectstorage/address_rules.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>

#include "objectstorage/settings.h"

namespace objectstorage {
namespace {

std::string EscapeDots(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

constexpr char kServiceLabel[] = "(?:cos|cos-internal|cos-website|ci)";
constexpr char kRegionLabel[] = "[a-z\\-1]+";
constexpr char kBucketLabel[] = "[a-z0-9\\-]+-[0-9]+\\.";

std::string StorageDomains() {
  return "(?:" + EscapeDots(kPrimaryStorageDomain) + "|" + EscapeDots(kAlternateStorageDomain) +
         ")";
}

// "<service>.<region>" or "file", then "." and a storage domain.
std::string EndpointPattern() {
  return std::string("(?:") + kServiceLabel + "\\." + kRegionLabel + "|file)\\." +
         StorageDomains();
}

const std::regex& StorageDomainRule() {
  static const std::regex rule(EndpointPattern());
  return rule;
}

const std::regex& BucketAddressRule() {
  static const std::regex rule("^(?:https?://)?(?:" + std::string(kBucketLabel) + ")?" +
                               EndpointPattern());
  return rule;
}

const std::regex& MetaInsightRule() {
  static const std::regex rule("^(?:https?://)?[0-9]+\\." + EndpointPattern());
  return rule;
}

const std::regex& SwitchableHostRule() {
  static const std::regex rule(std::string(kBucketLabel) + "cos\\." + kRegionLabel + "\\." +
                               EscapeDots(kPrimaryStorageDomain) + "(?::[0-9]*)?$");
  return rule;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool MatchesStorageDomainRule(std::string_view address) {
  return std::regex_search(address.begin(), address.end(), StorageDomainRule());
}

bool MatchesBucketAddressRule(std::string_view address) {
  return std::regex_search(address.begin(), address.end(), BucketAddressRule());
}

bool MatchesMetaInsightRule(std::string_view address) {
  return std::regex_search(address.begin(), address.end(), MetaInsightRule());
}

bool IsSwitchableHost(const common::http::Url& url) {
  return std::regex_search(url.host, SwitchableHostRule());
}

common::http::Url SwitchToAlternateDomain(const common::http::Url& url) {
  if (!IsSwitchableHost(url)) return url;
  // The rule admits only lower-case names without IPv6 brackets, so the host
  // is the host name, then possibly ":" and the port.
  const size_t name_length = std::min(url.host.find(':'), url.host.size());
  const std::string_view name = std::string_view(url.host).substr(0, name_length);
  if (EndsWith(name, kAccelerationDomain)) return url;
  common::http::Url switched = url;
  switched.host = std::string(name.substr(0, name.size() - std::strlen(kPrimaryStorageDomain))) +
                  kAlternateStorageDomain + url.host.substr(name_length);
  return switched;
}

}  // namespace objectstorage
