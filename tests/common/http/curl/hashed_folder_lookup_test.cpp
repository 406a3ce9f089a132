#include "common/http/curl/hashed_folder_lookup.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/http/curl/roots_file.h"
#include "common/http/transport.h"
#include "tests/common/http/curl/hashed_entry_name.h"
#include "tests/common/http/curl/scratch_folder.h"

namespace common::http {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ChainDeleter {
  void operator()(X509_STORE_CTX* chain) const { X509_STORE_CTX_free(chain); }
};

// A key and a certificate made for the test: a root signs itself, a leaf is
// signed by its issuer.
struct Authority {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key;
  std::unique_ptr<X509, CertificateDeleter> certificate;

  std::string Pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(out.get(), certificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(size));
  }
};

Authority MakeCertificate(const std::string& common_name, const Authority* issuer) {
  Authority made{std::unique_ptr<EVP_PKEY, KeyDeleter>(EVP_EC_gen("P-256")),
                 std::unique_ptr<X509, CertificateDeleter>(X509_new())};
  X509* certificate = made.certificate.get();
  X509_set_version(certificate, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 60 * 60);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  if (issuer == nullptr) {
    // A root: a certificate authority.
    X509_EXTENSION* authority =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(certificate, authority, -1);
    X509_EXTENSION_free(authority);
  }
  const Authority& signer = issuer != nullptr ? *issuer : made;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer.certificate.get()));
  X509_set_pubkey(certificate, made.key.get());
  X509_sign(certificate, signer.key.get(), EVP_sha256());
  return made;
}

// A root, a leaf it signed, an unrelated root and a scratch folder of
// hashed folders.
class HashedFolderLookupTest : public ::testing::Test {
 protected:
  HashedFolderLookupTest()
      : root_(MakeCertificate("Lookup Test Root", nullptr)),
        leaf_(MakeCertificate("leaf.example.com", &root_)),
        other_root_(MakeCertificate("Unrelated Test Root", nullptr)),
        scratch_("hashed-lookup"),
        entry_name_(rule_testing::HashedEntryName(root_.certificate.get())) {}

  // The path of the root's entry `number` in the folder `folder`.
  std::string Entry(const std::string& folder, int number = 0) const {
    return scratch_.Path(folder + "/" + entry_name_.substr(0, 9) + std::to_string(number));
  }

  // A store that looks roots up in `folders` (below the scratch folder).
  std::unique_ptr<X509_STORE, StoreDeleter> StoreOf(const std::vector<std::string>& folders) {
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    std::vector<std::string> paths;
    for (const std::string& folder : folders) paths.push_back(scratch_.Folder(folder));
    EXPECT_TRUE(AddHashedFolderLookup(store.get(), paths).ok());
    return store;
  }

  // Whether `store` verifies the leaf, as a handshake does, with the first
  // refusal of its lookups in `refusal`.
  bool VerifiesLeaf(X509_STORE* store, Status* refusal) {
    std::unique_ptr<X509_STORE_CTX, ChainDeleter> chain(X509_STORE_CTX_new());
    X509_STORE_CTX_init(chain.get(), store, leaf_.certificate.get(), nullptr);
    LookupRefusals refusals;
    const bool verified = X509_verify_cert(chain.get()) == 1;
    *refusal = refusals.first();
    return verified;
  }

  Authority root_;
  Authority leaf_;
  Authority other_root_;
  rule_testing::ScratchFolder scratch_;
  const std::string entry_name_;
};

TEST_F(HashedFolderLookupTest, FindsTheRootUnderItsSubjectsHash) {
  auto store = StoreOf({"certs"});
  Status refusal;
  EXPECT_FALSE(VerifiesLeaf(store.get(), &refusal));
  EXPECT_TRUE(refusal.ok());
  scratch_.Write("certs/" + entry_name_, root_.Pem());
  EXPECT_TRUE(VerifiesLeaf(store.get(), &refusal));
  EXPECT_TRUE(refusal.ok());
  // The store keeps what the lookup found.
  ::unlink(Entry("certs").c_str());
  EXPECT_TRUE(VerifiesLeaf(store.get(), &refusal));
}

TEST_F(HashedFolderLookupTest, EntriesAreTriedInTurnAsOpenSslTriesThem) {
  const std::string not_pem = "not a certificate\n";
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    // Entries to write: path below the scratch folder, text.
    std::vector<std::pair<std::string, std::string>> entries;
    bool verified;
  };
  const std::string root = root_.Pem();
  const std::string other = other_root_.Pem();
  const std::string first = entry_name_;
  const std::string second = entry_name_.substr(0, 9) + "1";
  const Case cases[] = {
      {"the first entry", {"a"}, {{"a/" + first, root}}, true},
      {"the second entry, after another root",
       {"a"},
       {{"a/" + first, other}, {"a/" + second, root}},
       true},
      {"two roots in one entry", {"a"}, {{"a/" + first, other + root}}, true},
      {"the second folder", {"a", "b"}, {{"a/" + first, other}, {"b/" + first, root}}, true},
      // Entries end at the first missing one, and at the first without a
      // certificate.
      {"no first entry", {"a"}, {{"a/" + second, root}}, false},
      {"a first entry without a certificate",
       {"a"},
       {{"a/" + first, not_pem}, {"a/" + second, root}},
       false},
      {"an empty first entry", {"a"}, {{"a/" + first, ""}, {"a/" + second, root}}, false},
      {"only another root", {"a"}, {{"a/" + first, other}}, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in folders of its own.
    const std::string prefix = "case-" + std::to_string(number++) + "/";
    std::vector<std::string> folders;
    for (const std::string& folder : c.folders) folders.push_back(prefix + folder);
    auto store = StoreOf(folders);
    for (const auto& [path, text] : c.entries) scratch_.Write(prefix + path, text);
    Status refusal;
    EXPECT_EQ(VerifiesLeaf(store.get(), &refusal), c.verified);
    EXPECT_TRUE(refusal.ok()) << refusal.message();
  }
}

// Reading any of these entries would block or never end, or they cannot be
// read at all: the lookup refuses them at once, even when a later folder
// holds the root, so the verification around it fails.
TEST_F(HashedFolderLookupTest, EntriesThatAreNoRegularFileOfBoundedSizeAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& entry)> make;
    std::string why;
  };
  const Case cases[] = {
      {"a FIFO nobody writes to",
       [](const std::string& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); },
       "not a regular file but a FIFO"},
      {"a link to /dev/zero",
       [](const std::string& entry) { ASSERT_EQ(::symlink("/dev/zero", entry.c_str()), 0); },
       "not a regular file but a character device"},
      {"a file past the bound",
       [this](const std::string& entry) {
         scratch_.Sized(entry.substr(scratch_.root().size()), kMaxRootsFileBytes + 1);
       },
       "larger than 8388608 bytes"},
      {"a folder", [](const std::string& entry) { ASSERT_EQ(::mkdir(entry.c_str(), 0700), 0); },
       "not a regular file but a directory"},
      {"a link to itself",
       [](const std::string& entry) { ASSERT_EQ(::symlink(entry.c_str(), entry.c_str()), 0); },
       "Too many levels of symbolic links"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = "bad-" + std::to_string(number);
    const std::string good = "good-" + std::to_string(number++);
    auto store = StoreOf({bad, good});
    scratch_.Write(good + "/" + entry_name_, root_.Pem());
    const std::string entry = Entry(bad);
    ASSERT_NO_FATAL_FAILURE(c.make(entry));
    Status refusal;
    EXPECT_FALSE(VerifiesLeaf(store.get(), &refusal));
    EXPECT_EQ(refusal.kind(), kNetworkError);
    EXPECT_EQ(refusal.message(), "error setting certificate file: " + entry + ": " + c.why);
  }
}

// The handshakes of several threads share a store: their lookups add the
// same root at once and each finds it, and each thread's refusals are its own.
TEST_F(HashedFolderLookupTest, ThreadsLookUpInSharedStoresAtOnce) {
  auto store = StoreOf({"certs"});
  scratch_.Write("certs/" + entry_name_, root_.Pem());
  auto refusing_store = StoreOf({"fifo"});
  ASSERT_EQ(::mkfifo(Entry("fifo").c_str(), 0600), 0);
  constexpr int kThreads = 8;
  std::atomic<int> verified{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, refusing = i % 2 == 1] {
      Status refusal;
      if (refusing) {
        if (!VerifiesLeaf(refusing_store.get(), &refusal) && !refusal.ok()) ++refused;
      } else if (VerifiesLeaf(store.get(), &refusal) && refusal.ok()) {
        ++verified;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(verified.load(), kThreads / 2);
  EXPECT_EQ(refused.load(), kThreads / 2);
}

TEST_F(HashedFolderLookupTest, RefusalsGoToTheInnermostCollectorOfTheThread) {
  auto store = StoreOf({"fifo"});
  ASSERT_EQ(::mkfifo(Entry("fifo").c_str(), 0600), 0);
  auto verify_leaf = [&] {
    std::unique_ptr<X509_STORE_CTX, ChainDeleter> chain(X509_STORE_CTX_new());
    X509_STORE_CTX_init(chain.get(), store.get(), leaf_.certificate.get(), nullptr);
    return X509_verify_cert(chain.get()) == 1;
  };
  // Outside any collector the lookup just finds nothing.
  EXPECT_EQ(LookupRefusals::Current(), nullptr);
  EXPECT_FALSE(verify_leaf());
  LookupRefusals outer;
  {
    LookupRefusals inner;
    EXPECT_EQ(LookupRefusals::Current(), &inner);
    EXPECT_FALSE(verify_leaf());
    EXPECT_FALSE(inner.first().ok());
  }
  EXPECT_EQ(LookupRefusals::Current(), &outer);
  EXPECT_TRUE(outer.first().ok());
  EXPECT_FALSE(verify_leaf());
  ASSERT_FALSE(outer.first().ok());
  // The first refusal is kept.
  const std::string first = outer.first().message();
  outer.Note(Status::Error(kNetworkError, "a later refusal"));
  EXPECT_EQ(outer.first().message(), first);
}

}  // namespace
}  // namespace common::http
