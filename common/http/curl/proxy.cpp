/*
 * Decides whether a URL goes through a proxy and which one. ProxyFor picks the setting by scheme,
 * then asks UsesProxy, which lets loopback hosts through directly and walks the NO_PROXY list
 * until an entry matches. Each entry is tried as a CIDR block, then as an address, then as a
 * domain name. Addresses of both families are held in one 16-byte form, so that they can be
 * compared byte by byte.
 */
#include "common/http/curl/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/ascii.h"

namespace common::http {
namespace {

using IpBytes = std::array<uint8_t, 16>;  // IPv4 held as ::ffff:a.b.c.d

std::optional<IpBytes> ParseIp(const std::string& text) {
  IpBytes bytes{};
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &v4, 4);
    return bytes;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return bytes;
  return std::nullopt;
}

bool IsV4(const IpBytes& ip) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), kPrefix, 12) == 0;
}

bool IsLoopback(const IpBytes& ip) {
  if (IsV4(ip)) return ip[12] == 127;
  IpBytes one{};
  one[15] = 1;
  return ip == one;
}

bool PrefixMatches(const IpBytes& a, const IpBytes& b, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // The last byte may count in part: with 108 bits, 13 bytes are compared whole and the next
    // under the mask 0xf0. Zero bits match everything.
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// "10.0.0.0/8" or "fd00::/8": whether it parses and covers `ip`.
std::optional<bool> CidrCovers(std::string_view entry, const std::optional<IpBytes>& ip) {
  size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<IpBytes> network = ParseIp(std::string(entry.substr(0, slash)));
  std::string_view bits_text = entry.substr(slash + 1);
  // nullopt means "not a CIDR block" and lets EntryMatches try the other forms, while false means
  // a valid block that does not cover the address. At most three digits also keeps the sum below
  // from overflowing.
  if (!network || bits_text.empty() || bits_text.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : bits_text) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  int max_bits = IsV4(*network) ? 32 : 128;
  if (bits > max_bits) return std::nullopt;
  if (!ip || IsV4(*ip) != IsV4(*network)) return false;
  // An IPv4 prefix starts after the 96 fixed bits of the mapped form, so /8 compares 104 bits.
  return PrefixMatches(*ip, *network, bits + (128 - max_bits));
}

// Splits "host:port" or "[v6]:port"; the port is empty when absent.
void SplitEntry(std::string_view entry, std::string* host, std::string* port) {
  if (!entry.empty() && entry[0] == '[') {
    size_t close = entry.find(']');
    if (close != std::string_view::npos) {
      *host = std::string(entry.substr(1, close - 1));
      std::string_view rest = entry.substr(close + 1);
      *port = rest.size() > 1 && rest[0] == ':' ? std::string(rest.substr(1)) : "";
      return;
    }
  }
  size_t colon = entry.find(':');
  // Exactly one colon marks a port, as in "example.com:8080"; "::1" has more and is kept whole.
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    *host = std::string(entry.substr(0, colon));
    *port = std::string(entry.substr(colon + 1));
    return;
  }
  *host = std::string(entry);  // no port, or a bare IPv6 address
  port->clear();
}

bool EntryMatches(std::string_view entry, const std::string& host, const std::string& port,
                  const std::optional<IpBytes>& ip) {
  if (std::optional<bool> covered = CidrCovers(entry, ip)) return *covered;
  std::string entry_host;
  std::string entry_port;
  SplitEntry(entry, &entry_host, &entry_port);
  if (entry_host.empty()) return false;
  bool port_ok = entry_port.empty() || entry_port == port;
  if (std::optional<IpBytes> entry_ip = ParseIp(entry_host)) {
    return ip && *ip == *entry_ip && port_ok;
  }
  // "example.com" covers itself and its subdomains; ".example.com" and
  // "*.example.com" only the subdomains.
  std::string_view domain = entry_host;
  if (domain.substr(0, 2) == "*.") domain.remove_prefix(1);
  // domain cannot be empty here: entry_host is not, and "*." still leaves its dot.
  bool covers_itself = domain[0] != '.';
  // The leading dot keeps "example.com" from matching "notexample.com". The host must be longer
  // than the suffix, so ".example.com" needs a label before it.
  std::string suffix = covers_itself ? "." + std::string(domain) : std::string(domain);
  bool suffix_match = host.size() > suffix.size() &&
                      host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
  bool exact_match = covers_itself && host == domain;
  return (suffix_match || exact_match) && port_ok;
}

std::string WithScheme(const std::string& proxy) {
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace

bool ProxySettings::UsesProxy(const Url& url) const {
  std::string host = url.Hostname();
  if (host.empty()) return true;
  if (host == "localhost") return false;
  std::optional<IpBytes> ip = ParseIp(host);
  if (ip && IsLoopback(*ip)) return false;
  const std::string port = url.PortOrDefault();
  std::string_view list = no_proxy;
  while (!list.empty()) {
    size_t comma = list.find(',');
    // Without a comma the count is npos, which takes the rest of the list; the next line then
    // empties it and ends the loop.
    std::string entry = AsciiLower(Trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return false;
    if (EntryMatches(entry, host, port, ip)) return false;
  }
  return true;
}

std::string ProxySettings::ProxyFor(const Url& url) const {
  std::string proxy;
  if (url.scheme == "https") {
    proxy = https_proxy;
  } else if (url.scheme == "http" && !cgi) {
    proxy = http_proxy;
  }
  // An empty setting covers other schemes and http under CGI too; all of these connect directly.
  if (proxy.empty() || !UsesProxy(url)) return "";
  return WithScheme(proxy);
}

}  // namespace common::http
