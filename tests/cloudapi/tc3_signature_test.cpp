// The TC3-HMAC-SHA256 signature, checked against values computed apart from
// this code with the OpenSSL command line:
//
//   PAYLOAD='{"ResultToken":"t-1",...}'   # kPayload below
//   HP=$(printf '%s' "$PAYLOAD" | openssl dgst -sha256 -hex | sed 's/.*= //')
//   CR=$(printf
//   'POST\n/\n\ncontent-type:application/json\nhost:config.internal.tencentcloudapi.com\n\ncontent-type;host\n%s'
//   "$HP") HCR=$(printf '%s' "$CR" | openssl dgst -sha256 -hex | sed 's/.*= //') STS=$(printf
//   'TC3-HMAC-SHA256\n1551113065\n2019-02-25/config/tc3_request\n%s' "$HCR")
//   K1=$(printf '2019-02-25' | openssl dgst -sha256 -mac HMAC \
//        -macopt hexkey:$(printf 'TC3Gu5t9xGARNpq86cd98joQYCN3EXAMPLE' | xxd -p -c 256) | sed
//        's/.*= //')
//   K2=$(printf 'config' | openssl dgst -sha256 -mac HMAC -macopt hexkey:$K1 | sed 's/.*= //')
//   K3=$(printf 'tc3_request' | openssl dgst -sha256 -mac HMAC -macopt hexkey:$K2 | sed 's/.*= //')
//   printf '%s' "$STS" | openssl dgst -sha256 -mac HMAC -macopt hexkey:$K3
//
// For the unsigned payload, HP is the SHA-256 of the text UNSIGNED-PAYLOAD.
#include "cloudapi/tc3_signature.h"

#include "common/utc_date.h"

#include <gtest/gtest.h>

#include <string>

namespace cloudapi {
namespace {

constexpr char kPayload[] =
    R"({"ResultToken":"t-1","Evaluations":[{"ComplianceResourceId":"r-1",)"
    R"("ComplianceResourceType":"y-1","ComplianceRegion":"g-1","ComplianceType":"COMPLIANT",)"
    R"("Annotation":{"Configuration":"","DesiredValue":""}}]})";

Tc3SigningInput ExampleInput() {
  Tc3SigningInput input;
  input.method = "POST";
  input.content_type = "application/json";
  input.host = "config.internal.tencentcloudapi.com";
  input.payload = kPayload;
  input.timestamp = 1551113065;
  input.service = "config";
  input.secret_id = "AKIDEXAMPLE";
  input.secret_key = "Gu5t9xGARNpq86cd98joQYCN3EXAMPLE";
  return input;
}

TEST(Tc3SignatureTest, MatchesIndependentComputation) {
  Tc3Signature signature = SignTc3(ExampleInput());
  EXPECT_EQ(signature.canonical_request,
            "POST\n/\n\ncontent-type:application/json\nhost:config.internal.tencentcloudapi.com\n"
            "\ncontent-type;host\n"
            "3c0429e89036287c59d54e3d9348354a60cbacf94acdf957b2b35ba9228f2d3f");
  EXPECT_EQ(signature.string_to_sign,
            "TC3-HMAC-SHA256\n1551113065\n2019-02-25/config/tc3_request\n"
            "477856e62480ee52759eb6268b5823ba1d5818397a314ae3fc6b74bb060ee48d");
  EXPECT_EQ(signature.signature,
            "351433d7166e8277d13d828a990c342ddc3e026cfe0c217dde6f59e968e1aa30");
  EXPECT_EQ(signature.authorization,
            "TC3-HMAC-SHA256 Credential=AKIDEXAMPLE/2019-02-25/config/tc3_request, "
            "SignedHeaders=content-type;host, "
            "Signature=351433d7166e8277d13d828a990c342ddc3e026cfe0c217dde6f59e968e1aa30");
}

TEST(Tc3SignatureTest, CredentialScopeUsesTheUtcDate) {
  struct Case {
    int64_t seconds;
    const char* date;
  } cases[] = {{1700006399, "2023-11-14"},
               {1700006400, "2023-11-15"},
               {0, "1970-01-01"},
               {951782400, "2000-02-29"}};
  for (const Case& c : cases) {
    EXPECT_EQ(common::UtcDate(c.seconds), c.date) << c.seconds;
    Tc3SigningInput input = ExampleInput();
    input.timestamp = c.seconds;
    EXPECT_EQ(SignTc3(input).credential_scope, std::string(c.date) + "/config/tc3_request");
  }
}

}  // namespace
}  // namespace cloudapi
