// The paths TLS connections read the roots they trust from: resolved from
// the trusted-root settings (TrustedRootLocations, as the variables
// SSL_CERT_FILE and SSL_CERT_DIR give them; network_settings.h reads them)
// and the system's own files.
//
// SSL_CERT_FILE, when set, names the only bundle trusted: the system's roots
// are then left out. SSL_CERT_DIR, when set, names a hashed folder (or a
// ':'-separated list of them) trusted as well. Without SSL_CERT_FILE the
// system's roots are trusted: the union of the bundle file and the hashed
// folder that the host image keeps (Debian/Ubuntu, the RHEL family, SUSE and
// Alpine locations are searched).
//
// A hashed folder is one in the `openssl rehash` layout: one link per root,
// named by the hash of its subject ("3513523f.0"). Verifying through it
// reads only the roots a handshake needs, where a bundle is parsed whole (some
// 140 certificates, tens of milliseconds). So the system's folder alone is
// used whenever it holds a root, and the system's bundle is held back (see
// `fallback_bundle`): it is added once a handshake through the folder alone
// finds no issuer (the folder is out of step with the bundle). Either way the
// trusted set is their union. Finding them reads neither file: the folder's
// listing stops at its first root, and the bundle is only checked to be a
// non-empty file.
//
// Nothing here falls back to a compiled-in default path: a host image
// without any of these files has no trusted roots, and every verified
// handshake then fails.
#ifndef COMMON_HTTP_CURL_ROOT_PATHS_H_
#define COMMON_HTTP_CURL_ROOT_PATHS_H_

#include <string>

namespace common::http {

// The trusted-root settings as given: SSL_CERT_FILE and SSL_CERT_DIR.
struct TrustedRootLocations {
  std::string file;     // SSL_CERT_FILE; empty: unset
  std::string folders;  // SSL_CERT_DIR; empty: unset
  bool operator==(const TrustedRootLocations&) const = default;
};

// The files the trusted roots are read from.
struct RootPaths {
  // A PEM file loaded whole (libcurl's CAINFO); empty: none.
  std::string bundle;
  // Hashed folders, ':'-separated, looked up per issuer (CAPATH); empty: none.
  std::string folders;
  // The system's bundle, left out of `bundle` because the system's folder
  // seemed to hold the same roots: to be added when verification through
  // the folders alone finds no issuer. Empty when there is nothing to add.
  std::string fallback_bundle;

  bool empty() const { return bundle.empty() && folders.empty(); }
  // These roots with the fallback bundle added (itself when there is none).
  RootPaths WithFallback() const;
  bool operator==(const RootPaths&) const = default;
};

// The roots of the host image whose file system starts at `prefix` ("" for
// the real root; tests pass a folder that mimics one). Touches only the
// candidate paths: lists a folder up to its first root and looks at the size
// of a bundle, reading no certificate.
RootPaths FindSystemRootPaths(const std::string& prefix = "");

// The roots that `locations` call for, as described above; the system's part
// is looked up once per process.
RootPaths RootPathsFor(const TrustedRootLocations& locations);

// Whether `path` is a regular file with something in it (a bundle is not
// read to find out).
bool IsNonEmptyFile(const std::string& path);

// Whether the folder `path` holds a certificate link of the hashed layout
// (eight hex digits, a dot and a number); the listing stops at the first.
// False when it cannot be read.
bool HasHashedCertificate(const std::string& path);

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_ROOT_PATHS_H_
