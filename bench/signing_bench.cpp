// Cost of signing one object-storage request: the Authorization value alone,
// and a whole SigningTransport::Send (copy, sign, hand to the transport)
// over a transport that answers at once.
#include <benchmark/benchmark.h>

#include "common/http/message.h"
#include "common/http/transport.h"
#include "objectstorage/request_signature.h"
#include "objectstorage/signing_transport.h"

namespace {

// Serves as URL host, request.host and the signed Host header, so all three agree.
constexpr char kHost[] = "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com";

// The URL splits into path "/" and query "encryption", the pair that BM_BuildAuthorization passes
// by hand; change both together.
common::http::HttpRequest EncryptionQuery() {
  common::http::HttpRequest request;
  request.method = "GET";
  request.url = std::string("https://") + kHost + "/?encryption";
  request.host = kHost;
  // RULE_VERSION must expand to a string literal, because it is joined to the text before it by
  // adjacent-literal concatenation.
  request.headers.Set("User-Agent", "bucket-encryption-rule-storage/" RULE_VERSION);
  request.headers.Set("X-Cos-Sdk-Retry", "true");
  return request;
}

class AnsweringTransport : public common::http::Transport {
 public:
  common::Result<common::http::HttpReply> Send(const common::http::HttpRequest& request) override {
    common::http::HttpReply reply;
    reply.status = 200;
    // Makes the signed headers count as used, so the compiler cannot drop the work that produced
    // them.
    benchmark::DoNotOptimize(request.headers.entries().data());
    return reply;
  }
};

void BM_BuildAuthorization(benchmark::State& state) {
  common::http::HttpRequest request = EncryptionQuery();
  // EncryptionQuery sets the host only as request.host, while BuildAuthorization is given just the
  // header set, so Host has to be added there.
  request.headers.Set("Host", kHost);
  // Fixed and computed outside the loop, so each iteration signs identical input and the loop
  // times BuildAuthorization alone.
  const objectstorage::SigningTimes times = objectstorage::SigningTimes::StartingAt(1700000000);
  for (auto _ : state) {
    std::string authorization = objectstorage::BuildAuthorization(
        objectstorage::SignatureInput{request.method, "/", "encryption", &request.headers},
        "AKIDEXAMPLE", "secret-key-example", times);
    benchmark::DoNotOptimize(authorization);
  }
}
BENCHMARK(BM_BuildAuthorization);

void BM_SigningTransportSend(benchmark::State& state) {
  AnsweringTransport inner;
  // The clock always returns 1700000000, the start time used in BM_BuildAuthorization, which keeps
  // the two results comparable.
  objectstorage::SigningTransport signer({"AKIDEXAMPLE", "secret-key-example", "session-token"},
                                         inner, [] { return int64_t{1700000000}; });
  const common::http::HttpRequest request = EncryptionQuery();
  for (auto _ : state) {
    common::Result<common::http::HttpReply> reply = signer.Send(request);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_SigningTransportSend);

}  // namespace
