#include "common/http/curl/hashed_folder_lookup.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/http/curl/roots_file.h"
#include "common/http/transport.h"

namespace common::http {
namespace {

// The innermost LookupRefusals of each thread.
thread_local LookupRefusals* innermost_refusals = nullptr;

// What a lookup searches: its folders, in order. Owned by the lookup.
using Folders = std::vector<std::string>;

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// The path of entry `number` for the subject hash `hash` in `folder`.
std::string EntryPath(const std::string& folder, unsigned long hash, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "/%08lx.%d", hash, number);
  return folder + name;
}

// Adds the certificates of the PEM text `pem` to `store` as OpenSSL adds
// those of a hashed folder's entry: certificates only (with their trust
// settings), up to the first that does not parse. Whether the text held
// certificates and nothing malformed; OpenSSL's errors are left as found.
bool AddEntryCertificates(std::string_view pem, X509_STORE* store) {
  if (pem.size() > INT_MAX) return false;
  std::unique_ptr<BIO, BioDeleter> text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (text == nullptr) return false;
  ERR_set_mark();
  int added = 0;
  bool whole = false;
  for (;;) {
    std::unique_ptr<X509, CertificateDeleter> certificate(
        PEM_read_bio_X509_AUX(text.get(), nullptr, nullptr, nullptr));
    if (certificate == nullptr) {
      whole = added > 0 && ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
      break;
    }
    if (X509_STORE_add_cert(store, certificate.get()) != 1) break;
    ++added;
  }
  ERR_pop_to_mark();
  return whole;
}

// Adds to `store` the certificates of the entries for `hash` in `folder`, up
// to the first entry that is missing or holds none. Fails when an entry is
// there but cannot be read as a roots file.
Status AddFolderEntries(const std::string& folder, unsigned long hash, X509_STORE* store) {
  for (int number = 0;; ++number) {
    Result<std::optional<RootsFile>> entry =
        RootsFile::OpenIfPresent(EntryPath(folder, hash, number));
    if (!entry.ok()) return entry.status();
    if (!entry->has_value()) return Status();
    Result<std::string> pem = (*entry)->Read();
    if (!pem.ok()) return pem.status();
    if (!AddEntryCertificates(*pem, store)) return Status();
  }
}

// Sets `found` to a certificate of subject `name` that `store` holds. The
// caller (X509_STORE_CTX_get_by_subject) takes a reference of its own to
// what a lookup found, so `found` only borrows the store's, as OpenSSL's own
// lookups do. Whether the store holds one.
bool SetStored(X509_STORE* store, const X509_NAME* name, X509_OBJECT* found) {
  if (X509_STORE_lock(store) != 1) return false;
  X509* certificate = nullptr;
  X509_OBJECT* stored =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  if (stored != nullptr) certificate = X509_OBJECT_get0_X509(stored);
  if (certificate != nullptr && X509_up_ref(certificate) != 1) certificate = nullptr;
  X509_STORE_unlock(store);
  if (certificate == nullptr) return false;
  const bool set = X509_OBJECT_set1_X509(found, certificate) == 1;
  // Drops the reference taken above and the one X509_OBJECT_set1_X509 took:
  // the store's keeps the certificate.
  X509_free(certificate);
  if (set) X509_free(certificate);
  return set;
}

// OpenSSL's call for the certificates of subject `name`: 1 with one in
// `found`, 0 when none was found.
int LookUpBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                    X509_OBJECT* found) noexcept {
  if (type != X509_LU_X509) return 0;
  const auto* folders = static_cast<const Folders*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (folders == nullptr || store == nullptr) return 0;
  int hashed = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
  if (hashed != 1) return 0;
  for (const std::string& folder : *folders) {
    Status added = AddFolderEntries(folder, hash, store);
    if (!added.ok()) {
      if (LookupRefusals* refusals = LookupRefusals::Current()) refusals->Note(std::move(added));
      return 0;
    }
    if (SetStored(store, name, found)) return 1;
  }
  return 0;
}

void FreeFolders(X509_LOOKUP* lookup) noexcept {
  delete static_cast<Folders*>(X509_LOOKUP_get_method_data(lookup));
}

// The method of every such lookup, made once and kept for the process's
// life: every store that has a lookup of it refers to it.
X509_LOOKUP_METHOD* HashedFolderMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("hashed folders read as roots files");
    if (made == nullptr) return made;
    if (X509_LOOKUP_meth_set_get_by_subject(made, &LookUpBySubject) != 1 ||
        X509_LOOKUP_meth_set_free(made, &FreeFolders) != 1) {
      X509_LOOKUP_meth_free(made);
      return static_cast<X509_LOOKUP_METHOD*>(nullptr);
    }
    return made;
  }();
  return method;
}

}  // namespace

Status AddHashedFolderLookup(X509_STORE* store, const std::vector<std::string>& folders) {
  const Status failure =
      Status::Error(kNetworkError, "error setting certificate path: cannot add a folder lookup");
  X509_LOOKUP_METHOD* method = HashedFolderMethod();
  if (method == nullptr) return failure;
  // A second call on a store finds its lookup there: the folders are added.
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (lookup == nullptr) return failure;
  if (auto* kept = static_cast<Folders*>(X509_LOOKUP_get_method_data(lookup))) {
    kept->insert(kept->end(), folders.begin(), folders.end());
    return Status();
  }
  auto searched = std::make_unique<Folders>(folders);
  if (X509_LOOKUP_set_method_data(lookup, searched.get()) != 1) return failure;
  searched.release();
  return Status();
}

LookupRefusals::LookupRefusals() : outer_(innermost_refusals) { innermost_refusals = this; }

LookupRefusals::~LookupRefusals() { innermost_refusals = outer_; }

LookupRefusals* LookupRefusals::Current() { return innermost_refusals; }

void LookupRefusals::Note(Status refusal) {
  if (first_.ok()) first_ = std::move(refusal);
}

}  // namespace common::http
