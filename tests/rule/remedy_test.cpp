// The remedy record: how it names itself and what its set request carries.
#include "rule/remedy.h"

#include <gtest/gtest.h>

namespace rule {
namespace {

TEST(RemedyTest, TextAndRule) {
  const Remedy aes{"AES256", std::nullopt};
  EXPECT_EQ(aes.Text(), "AES256");
  EXPECT_EQ(aes.AsRule().SSEAlgorithm, "AES256");
  EXPECT_FALSE(aes.AsRule().KMSMasterKeyID.has_value());
  const Remedy kms{"KMS", "key-<1>"};
  EXPECT_EQ(kms.Text(), "KMS (key key-<1>)");
  EXPECT_EQ(kms.AsRule().SSEAlgorithm, "KMS");
  EXPECT_EQ(kms.AsRule().KMSMasterKeyID, "key-<1>");
  // The store's default key: no key id is named, and none is sent.
  const Remedy store_key{"KMS", std::nullopt};
  EXPECT_EQ(store_key.Text(), "KMS");
  EXPECT_FALSE(store_key.AsRule().KMSMasterKeyID.has_value());
}

}  // namespace
}  // namespace rule
