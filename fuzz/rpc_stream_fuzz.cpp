// Feeds a whole byte stream, as a function host would send it on one
// connection, through the server's request loop with the service
// "Function" registered. Calls run inline on the reading thread so that
// every input is deterministic; responses go to a sink that discards them
// (after the runtime has encoded them).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/codec/stream.h"
#include "runtime/codec/type_registry.h"
#include "runtime/rpc/connection.h"
#include "runtime/rpc/service.h"
#include "runtime/server.h"

namespace {

class DiscardingSink : public runtime::ByteSink {
 public:
  bool Write(std::string_view) override { return true; }
};

// The service "Function" with a handler that echoes the payload: no JSON,
// no variables read. Made anew for each input, so that the variables one
// input's invocations set are not seen by the next input.
std::unique_ptr<runtime::ServiceTable> Services() {
  auto table = std::make_unique<runtime::ServiceTable>();
  runtime::Handler echo = [](const runtime::InvocationContext&,
                             std::string_view payload) -> common::Result<std::string> {
    return std::string(payload);
  };
  (void)runtime::RegisterFunctionService(echo, table.get());
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runtime::StringSource source(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::unique_ptr<runtime::ServiceTable> services = Services();
  runtime::ServeConnection(&source, std::make_shared<DiscardingSink>(), *services,
                           std::make_shared<runtime::TypeRegistry>());
  return 0;
}
