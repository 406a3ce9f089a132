/*
 * Checks that secrets are replaced by a marker before text is shown, both by the WithoutSecrets
 * function and by RedactingSink, which passes the cut text on to another sink. Both tests use one
 * set of credentials.
 */
#include "common/redaction.h"

#include <gtest/gtest.h>

#include "tests/common/fake_env.h"

namespace common {
namespace {

const Credentials kCredentials{"AKIDvisible", "the-secret-key", "the-session-token"};

TEST(RedactionTest, CutsKeyTokenAndSignaturesButNotTheSecretId) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // A q-sign run is cut from its first parameter up to the line end or the next tag, taking the id
  // within it along. In the other scheme only the value after Signature= goes, so the id stays
  // readable.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"id AKIDvisible key the-secret-key", "id AKIDvisible key [redacted]"},
      {"Message=token the-session-token expired; again the-session-token",
       "Message=token [redacted] expired; again [redacted]"},
      {"Authorization: q-sign-algorithm=sha1&q-ak=AKIDvisible&q-signature=0a1b\r\nHost: h",
       "Authorization: [redacted]\r\nHost: h"},
      {"<Code>q-sign-algorithm=sha1&q-signature=ff</Code>", "<Code>[redacted]</Code>"},
      {"Authorization: TC3-HMAC-SHA256 Credential=AKIDvisible/x, SignedHeaders=host, "
       "Signature=9f86d081884c7d65\n",
       "Authorization: TC3-HMAC-SHA256 Credential=AKIDvisible/x, SignedHeaders=host, "
       "Signature=[redacted]\n"},
      {"Signature=*** already masked", "Signature=*** already masked"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutSecrets(c.text, kCredentials), c.shown) << c.text;
  // Empty credentials cut nothing but signatures.
  EXPECT_EQ(WithoutSecrets("a b", Credentials{}), "a b");
}

TEST(RedactionTest, SinkWritesEachTextCutInOneWrite) {
  env_testing::StringSink inner;
  // The sink writes through to inner, which is therefore declared first and outlives it.
  RedactingSink sink(inner, kCredentials);
  sink.Write("An API error has returned: Message=the-session-token");
  sink.Write("\n");
  EXPECT_EQ(inner.text(), "An API error has returned: Message=[redacted]\n");
}

}  // namespace
}  // namespace common
