#include "common/http/curl/root_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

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

std::string JoinFolders(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + ":" + second;
}

}  // namespace

RootPaths RootPaths::WithFallback() const {
  if (fallback_bundle.empty()) return *this;
  return {fallback_bundle, folders, ""};
}

bool IsNonEmptyFile(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

bool HasHashedCertificate(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    found = IsHashedCertificateName(entry->d_name);
  }
  ::closedir(dir);
  return found;
}

namespace {

// The first of `paths` below `prefix` that `holds_roots` accepts; empty
// text when there is none.
template <size_t N>
std::string FirstHolding(const std::string& prefix, const char* const (&paths)[N],
                         bool (*holds_roots)(const std::string&)) {
  for (const char* path : paths) {
    if (holds_roots(prefix + path)) return prefix + path;
  }
  return "";
}

}  // namespace

RootPaths FindSystemRootPaths(const std::string& prefix) {
  const std::string bundle = FirstHolding(prefix, kSystemBundles, &IsNonEmptyFile);
  const std::string folder = FirstHolding(prefix, kSystemFolders, &HasHashedCertificate);
  if (folder.empty()) return {bundle, "", ""};
  // The folder serves alone; the bundle is held back for a handshake that
  // finds no issuer in it.
  return {"", folder, bundle};
}

RootPaths RootPathsFor(const TrustedRootLocations& locations) {
  if (!locations.file.empty()) return {locations.file, locations.folders, ""};
  // Looked for once, and only when no bundle is named: the image's roots do
  // not move while the process runs.
  static const RootPaths system = FindSystemRootPaths();
  RootPaths roots = system;
  roots.folders = JoinFolders(locations.folders, roots.folders);
  return roots;
}

}  // namespace common::http
