// A scratch folder for tests of code that reads roots files: made empty
// under the temporary folder, removed with all it holds at the end of its
// scope.
#ifndef TESTS_COMMON_HTTP_CURL_SCRATCH_FOLDER_H_
#define TESTS_COMMON_HTTP_CURL_SCRATCH_FOLDER_H_

#include <stdlib.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace rule_testing {

// A PEM text with one (unparseable) certificate: enough for code that only
// counts or copies certificates.
inline constexpr char kScratchPem[] =
    "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

class ScratchFolder {
 public:
  // `prefix` starts the folder's name, to tell whose it is.
  explicit ScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~ScratchFolder() {
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's path; empty when it could not be made.
  const std::string& root() const { return root_; }

  // The path of `name` in the folder ("a/b" and "/a/b" alike).
  std::string Path(const std::string& name) const {
    return !name.empty() && name[0] == '/' ? root_ + name : root_ + "/" + name;
  }

  // Writes `text` to `name`, making the folders on its way; its path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
    return Path(name);
  }

  // A file `name` of `size` bytes (sparse, so that large ones cost nothing);
  // its path.
  std::string Sized(const std::string& name, off_t size) const {
    Write(name, "");
    std::filesystem::resize_file(Path(name), static_cast<uintmax_t>(size));
    return Path(name);
  }

  // Makes the folder `name` and those on its way; its path.
  std::string Folder(const std::string& name) const {
    std::filesystem::create_directories(Path(name));
    return Path(name);
  }

 private:
  std::string root_;
};

}  // namespace rule_testing

#endif  // TESTS_COMMON_HTTP_CURL_SCRATCH_FOLDER_H_
