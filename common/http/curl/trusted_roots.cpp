#include "common/http/curl/trusted_roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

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

// "-----BEGIN CERTIFICATE-----" (or TRUSTED / X509 CERTIFICATE), a line
// feed or carriage return left at its end.
bool IsCertificateBeginLine(std::string_view line) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "CERTIFICATE-----";
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.size() >= kBegin.size() + kEnd.size() && line.substr(0, kBegin.size()) == kBegin &&
         line.substr(line.size() - kEnd.size()) == kEnd;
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Read in pieces, line by line, so that a large bundle costs no memory.
  char buffer[16 * 1024];
  std::string line;  // the line read so far
  int count = 0;
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    std::string_view rest(buffer, static_cast<size_t>(got));
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      if (line.empty()) {
        count += IsCertificateBeginLine(rest.substr(0, end));
      } else {
        line.append(rest.substr(0, end));
        count += IsCertificateBeginLine(line);
        line.clear();
      }
      rest.remove_prefix(end + 1);
    }
    // PEM lines are short; a longer one is no marker, and only its start
    // needs keeping to tell.
    if (line.size() < 256) line.append(rest.substr(0, 256));
  }
  ::close(fd);
  if (got < 0) return 0;
  return count + IsCertificateBeginLine(line);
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

namespace {

// The first of `paths` below `prefix` in which `count` finds certificates,
// with their number; empty text and 0 when there is none.
template <size_t N>
std::pair<std::string, int> FirstWithCertificates(const std::string& prefix,
                                                  const char* const (&paths)[N],
                                                  int (*count)(const std::string&)) {
  for (const char* path : paths) {
    if (int found = count(prefix + path); found > 0) return {prefix + path, found};
  }
  return {"", 0};
}

}  // namespace

TrustedRoots FindSystemTrustedRoots(const std::string& prefix) {
  const auto [bundle, bundle_count] =
      FirstWithCertificates(prefix, kSystemBundles, &CountBundleCertificates);
  const auto [folder, folder_count] =
      FirstWithCertificates(prefix, kSystemFolders, &CountHashedCertificates);
  if (folder.empty()) return {bundle, "", ""};
  if (bundle.empty()) return {"", folder, ""};
  // A folder with fewer roots than the bundle is out of step with it: both
  // are loaded. Otherwise the folder serves alone, the bundle held back for
  // a handshake that finds no issuer in it.
  if (folder_count < bundle_count) return {bundle, folder, ""};
  return {"", folder, bundle};
}

TrustedRoots TrustedRootsFromEnvironment() {
  const std::string file = GetEnv("SSL_CERT_FILE");
  const std::string dirs = GetEnv("SSL_CERT_DIR");
  if (!file.empty()) return {file, dirs, ""};
  // Looked for once, and only when no bundle is named: the image's roots do
  // not move while the process runs.
  static const TrustedRoots system = FindSystemTrustedRoots();
  TrustedRoots roots = system;
  roots.folders = JoinFolders(dirs, roots.folders);
  return roots;
}

}  // namespace common::http
