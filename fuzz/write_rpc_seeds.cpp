// Writes the seed streams of rpc_stream_fuzz into the folder named on the
// command line: what a function host sends on one connection, encoded by
// the runtime's own record writer. Run it again after a change of the
// encoding:
//
//   cmake --build build-fuzz --target write_rpc_seeds
//   build-fuzz/write_rpc_seeds fuzz/corpus/rpc_stream_fuzz
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/codec/messages.h"
#include "runtime/codec/type_registry.h"
#include "runtime/codec/writer.h"
#include "tests/runtime/codec/unreadable_streams.h"

namespace {

constexpr char kEvent[] =
    R"({"InvokingEvent":{"TriggerType":"ScheduledNotification","ConfigurationItem":)"
    R"({"AccountId":100000000001,"Region":"ap-guangzhou","ResourceType":"QCS::COS::Bucket",)"
    R"("ResourceId":"examplebucket-1250000000","Tags":[{"TagKey":"team","TagValue":"storage"}]}},)"
    R"("RuleParameters":{},"ResultToken":"token-encrypted-1","OrderingTimestamp":1700000200})";

// One connection's request stream: the writer sends each type's definition
// once, before its first value, as a host does.
class Stream {
 public:
  Stream() : writer_(std::make_shared<runtime::TypeRegistry>()) {}

  template <class Arg>
  Stream& Call(std::string_view method, const Arg& argument) {
    return Header(method).Raw(ArgumentBytes(argument));
  }

  // A request header alone, for a hand-made body to follow.
  Stream& Header(std::string_view method) {
    writer_.Append(runtime::Request{std::string(method), ++seq_}, &bytes_);
    return *this;
  }

  Stream& Raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  template <class Arg>
  std::string ArgumentBytes(const Arg& argument) {
    std::string bytes;
    writer_.Append(argument, &bytes);
    return bytes;
  }

  runtime::WireWriter writer_;
  std::string bytes_;
  uint64_t seq_ = 0;
};

runtime::InvokeRequest EventInvocation() {
  runtime::InvokeRequest request;
  request.Payload = kEvent;
  request.RequestId = "6f3c9a52-0d4e-4b7a-9a1e-2f1c5b7d8e90";
  request.Deadline = {1700000260, 500000000};
  request.InvokedFunctionUnique =
      "qcs::scf:ap-guangzhou:uin/100000000001:lam/function/default/rule";
  request.Namespace = "default";
  request.FunctionName = "bucket-encryption-rule";
  request.FunctionVersion = "$LATEST";
  request.MemoryLimitInMb = 128;
  request.TimeLimitInMs = 60000;
  request.TencentcloudRegion = "ap-guangzhou";
  request.TencentcloudAppID = "1250000000";
  request.TencentcloudUin = "100000000001";
  return request;
}

bool WriteSeed(const std::string& folder, const std::string& name, std::string_view bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// "second definition of the header's id" -> "second-definition-of-the-header-s-id".
std::string FileName(std::string_view prefix, std::string_view case_name) {
  std::string name(prefix);
  for (char c : case_name) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;

  ok &= WriteSeed(folder, "ping", Stream().Call("Function.Ping", runtime::PingRequest{}).bytes());

  runtime::InvokeRequest invocation = EventInvocation();
  const std::string invoke = Stream().Call("Function.Invoke", invocation).bytes();
  ok &= WriteSeed(folder, "invoke-event", invoke);

  runtime::InvokeRequest with_context = EventInvocation();
  with_context.ClientContext = R"({"custom":{"caller":"config"}})";
  with_context.Environment =
      R"({"TENCENTCLOUD_SECRETID":"AKIDEXAMPLE","TENCENTCLOUD_SECRETKEY":"secret",)"
      R"("TENCENTCLOUD_SESSIONTOKEN":"token","SCF_NAMESPACE":"default"})";
  with_context.FunctionTrace = "trace-1";
  ok &= WriteSeed(folder, "invoke-environment",
                  Stream().Call("Function.Invoke", with_context).bytes());

  runtime::InvokeRequest second = EventInvocation();
  second.Payload = "null";
  second.RequestId = "req-2";
  ok &= WriteSeed(folder, "ping-invoke-invoke",
                  Stream()
                      .Call("Function.Ping", runtime::PingRequest{})
                      .Call("Function.Invoke", invocation)
                      .Call("Function.Invoke", second)
                      .bytes());

  ok &= WriteSeed(folder, "unknown-method",
                  Stream()
                      .Call("Function.Stop", runtime::PingRequest{})
                      .Call("Function.Ping", runtime::PingRequest{})
                      .bytes());

  // A stream cut inside the argument record of an invocation.
  ok &= WriteSeed(folder, "invoke-cut", std::string_view(invoke).substr(0, invoke.size() * 2 / 3));

  // Requests that become unreadable partway. A bad header ends the stream;
  // after a bad body the next message is the next call's header, so a Ping
  // follows each.
  for (const runtime_test::HeaderCase& c : runtime_test::UnreadableHeaders()) {
    ok &= WriteSeed(folder, FileName("unreadable-header-", c.name), c.stream);
  }
  for (const runtime_test::BodyCase& c : runtime_test::UnreadableBodies()) {
    ok &= WriteSeed(folder, FileName("unreadable-body-", c.name),
                    Stream()
                        .Header(c.method)
                        .Raw(c.body)
                        .Call("Function.Ping", runtime::PingRequest{})
                        .bytes());
  }

  if (!ok) {
    std::fprintf(stderr, "writing the seeds into %s failed\n", folder.c_str());
    return 1;
  }
  return 0;
}
