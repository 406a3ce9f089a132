/*
 * Collects the library versions, formats them as plain lines and writes the text out. Formatting
 * takes the list as an argument, so its result depends on nothing but what it is given.
 */
#include "rule/version_report.h"

#include <ares.h>
#include <curl/curl.h>
#include <expat.h>
#include <gnu/libc-version.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>
#include <zlib.h>

namespace rule {

std::vector<ComponentVersion> RuntimeComponentVersions() {
  // Expat's own version text starts with "expat_", so the bare version is put together from the
  // three numbers instead.
  const XML_Expat_Version expat = XML_ExpatVersionInfo();
  return {
      {"glibc", gnu_get_libc_version()},
      {"openssl", OpenSSL_version(OPENSSL_FULL_VERSION_STRING)},
      {"curl", curl_version_info(CURLVERSION_NOW)->version},
      {"c-ares", ares_version(nullptr)},
      {"nghttp2", nghttp2_version(0)->version_str},
      {"zlib", zlibVersion()},
      {"expat", std::to_string(expat.major) + "." + std::to_string(expat.minor) + "." +
                    std::to_string(expat.micro)},
  };
}

std::string VersionReport(std::string_view version, std::string_view commit,
                          const std::vector<ComponentVersion>& components) {
  std::string report = "bucket-encryption-rule ";
  report.append(version).append("\ncommit ").append(commit).append("\n");
  for (const ComponentVersion& component : components) {
    report.append(component.name).append(" ").append(component.version).append("\n");
  }
  return report;
}

bool WriteWholly(std::FILE* out, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // The flush runs even after a short write, and its failure counts too: buffered text may meet a
  // full disk only here.
  return std::fflush(out) == 0 && written;
}

}  // namespace rule
