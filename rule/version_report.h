// What `bucket-encryption-rule --version` prints: the rule's version and the
// commit it was built from, then each library linked into the executable with
// its version as the library itself reports it at run time. The names are
// those of the package's bill of materials, so the two can be compared.
#ifndef RULE_VERSION_REPORT_H_
#define RULE_VERSION_REPORT_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace rule {

struct ComponentVersion {
  std::string name;     // as in the bill of materials: "openssl", "curl", ...
  std::string version;  // the bare version, "3.0.15"
};

// glibc, OpenSSL, libcurl, c-ares, nghttp2, zlib and expat, in that order,
// each asked for its version at run time (gnu_get_libc_version,
// OpenSSL_version, curl_version_info, ares_version, nghttp2_version,
// zlibVersion, XML_ExpatVersionInfo).
std::vector<ComponentVersion> RuntimeComponentVersions();

// The text of --version: "bucket-encryption-rule VERSION", "commit COMMIT",
// then "NAME VERSION" for each of `components`; one line each.
std::string VersionReport(std::string_view version, std::string_view commit,
                          const std::vector<ComponentVersion>& components);

// Writes `text` to `out` and flushes it. False when not all of it could be
// written (a full disk, a closed pipe): main then exits with status 1, so
// that a report cut short is not taken for a whole one.
bool WriteWholly(std::FILE* out, std::string_view text);

}  // namespace rule

#endif  // RULE_VERSION_REPORT_H_
