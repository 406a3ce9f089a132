#include "common/http/trusted_roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "common/env.h"

namespace common::http {
namespace {

// Where host images keep their bundle of trusted roots, most common first.
constexpr const char* kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // RHEL, CentOS, Fedora, Amazon Linux
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, CentOS 7 and later
    "/etc/ssl/ca-bundle.pem",                             // SUSE
    "/var/lib/ca-certificates/ca-bundle.pem",             // SUSE
    "/etc/ssl/cert.pem",                                  // Alpine
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/openssl/ca-bundle.trust.crt",  // RHEL (with trust flags)
};

// Where host images keep their roots as a hashed folder.
constexpr const char* kSystemFolders[] = {
    "/etc/ssl/certs",                                  // Debian, Ubuntu, Alpine, SUSE
    "/etc/pki/ca-trust/extracted/pem/directory-hash",  // RHEL 9, Fedora
    "/var/lib/ca-certificates/openssl",                // SUSE
    "/etc/pki/tls/certs",                              // RHEL, where rehashed by hand
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "3513523f.0": a certificate link of the hashed layout ("3513523f.r0" is a
// revocation list and does not count).
bool IsHashedCertificateName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!IsHex(name[i])) return false;
  }
  for (size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[64 * 1024];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return got == 0;
}

std::string JoinFolders(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + ":" + second;
}

}  // namespace

TrustedRoots TrustedRoots::WithFallback() const {
  if (fallback_bundle.empty()) return *this;
  return {fallback_bundle, folders, ""};
}

int CountBundleCertificates(const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return 0;
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "CERTIFICATE-----";  // also TRUSTED and X509 CERTIFICATE
  std::string_view rest(text);
  int count = 0;
  for (size_t at = rest.find(kBegin); at != std::string_view::npos; at = rest.find(kBegin)) {
    rest.remove_prefix(at + kBegin.size());
    std::string_view label = rest.substr(0, rest.find('\n'));
    while (!label.empty() && label.back() == '\r') label.remove_suffix(1);
    if (label.size() >= kEnd.size() && label.substr(label.size() - kEnd.size()) == kEnd) ++count;
  }
  return count;
}

int CountHashedCertificates(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsHashedCertificateName(entry->d_name)) ++count;
  }
  ::closedir(dir);
  return count;
}

TrustedRoots FindSystemTrustedRoots(const std::string& prefix) {
  std::string bundle;
  int bundle_count = 0;
  for (const char* path : kSystemBundles) {
    bundle_count = CountBundleCertificates(prefix + path);
    if (bundle_count > 0) {
      bundle = prefix + path;
      break;
    }
  }
  std::string folder;
  int folder_count = 0;
  for (const char* path : kSystemFolders) {
    folder_count = CountHashedCertificates(prefix + path);
    if (folder_count > 0) {
      folder = prefix + path;
      break;
    }
  }
  if (folder.empty()) return {bundle, "", ""};
  if (bundle.empty()) return {"", folder, ""};
  // A folder with fewer roots than the bundle is out of step with it: both
  // are loaded. Otherwise the folder serves alone, the bundle held back for
  // a handshake that finds no issuer in it.
  if (folder_count < bundle_count) return {bundle, folder, ""};
  return {"", folder, bundle};
}

TrustedRoots TrustedRootsFromEnvironment() {
  static const TrustedRoots system = FindSystemTrustedRoots();
  const std::string file = GetEnv("SSL_CERT_FILE");
  const std::string dirs = GetEnv("SSL_CERT_DIR");
  if (!file.empty()) return {file, dirs, ""};
  TrustedRoots roots = system;
  roots.folders = JoinFolders(dirs, roots.folders);
  return roots;
}

}  // namespace common::http
