// Feeds a whole byte stream, as a function host would send it on one
// connection, through the server's request loop with the service
// "Function" registered. Calls run inline on the reading thread so that
// every input is deterministic; responses go to a sink that discards them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "runtime/rpc_connection.h"
#include "runtime/rpc_service.h"
#include "runtime/server.h"
#include "runtime/type_registry.h"
#include "runtime/wire_stream.h"

namespace {

class DiscardingSink : public runtime::ByteSink {
 public:
  bool Write(std::string_view) override { return true; }
};

const runtime::ServiceTable& Services() {
  static const runtime::ServiceTable* services = [] {
    auto* table = new runtime::ServiceTable();
    // A handler that echoes the payload: no JSON, no environment changes.
    runtime::Handler echo = [](const runtime::InvocationContext&,
                               std::string_view payload) -> common::Result<std::string> {
      return std::string(payload);
    };
    (void)runtime::RegisterFunctionService(echo, table);
    return table;
  }();
  return *services;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runtime::StringSource source(std::string_view(reinterpret_cast<const char*>(data), size));
  runtime::ServeConnection(&source, std::make_shared<DiscardingSink>(), Services(),
                           std::make_shared<runtime::TypeRegistry>(),
                           runtime::CallThreads::kInline);
  return 0;
}
