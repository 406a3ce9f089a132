// Looking trusted roots up in hashed folders (the `openssl rehash` layout)
// while a handshake verifies a chain. OpenSSL's own folder lookup opens each
// entry by its path and reads it to its end: a FIFO there holds the handshake,
// and with it the invocation and every later one, for ever, and /dev/zero
// feeds it for ever. The folders come from the environment, which an
// invocation may set (SSL_CERT_DIR), so this lookup reads each entry as a
// roots file instead (roots_file.h): opened without blocking, and only a
// regular file of at most kMaxRootsFileBytes.
//
// Otherwise it finds what OpenSSL's finds. For a subject it tries, in each
// folder in turn, the entries "<hash>.0", "<hash>.1", ... (the subject's hash
// in eight hex digits), up to the first that is missing, and adds the
// certificates of each to the store, which keeps them for later handshakes;
// the first folder that gave a certificate of the subject answers. An entry
// without a certificate, or with one that does not parse, ends that folder's
// entries. Revocation lists ("<hash>.r0") are not looked up: no verification
// of the transport checks revocation.
//
// An entry that is there but cannot be read as a roots file (a FIFO, a
// device, a folder, a file past the bound, one that cannot be opened) ends the
// lookup with nothing found and is reported to the verification in progress
// on the calling thread (LookupRefusals), which fails on it: the roots the
// folder was meant to give cannot be known.
#ifndef COMMON_HTTP_CURL_HASHED_FOLDER_LOOKUP_H_
#define COMMON_HTTP_CURL_HASHED_FOLDER_LOOKUP_H_

#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

#include "common/status.h"

namespace common::http {

// Adds to `store` the lookup by subject in `folders` (directories, searched
// in their order), before the store is shared. Fails with kNetworkError when
// OpenSSL cannot add it.
Status AddHashedFolderLookup(X509_STORE* store, const std::vector<std::string>& folders);

// Collects the entries refused by the lookups that run on the calling thread
// while it lives. OpenSSL gives a lookup only the store, which every thread's
// handshakes share, so the verification that a refusal must fail opens one
// of these around itself. They nest: the innermost collects. A lookup that
// runs outside any just finds nothing.
class LookupRefusals {
 public:
  LookupRefusals();
  ~LookupRefusals();
  LookupRefusals(const LookupRefusals&) = delete;
  LookupRefusals& operator=(const LookupRefusals&) = delete;

  // The innermost on the calling thread; null when there is none.
  static LookupRefusals* Current();

  // Keeps `refusal` when it is the first.
  void Note(Status refusal);

  // Why the first refused entry was refused (kNetworkError, naming the
  // entry as RootsFile::Open does); ok when none was.
  const Status& first() const { return first_; }

 private:
  LookupRefusals* const outer_;
  Status first_;
};

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_HASHED_FOLDER_LOOKUP_H_
