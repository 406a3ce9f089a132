// Feeds a whole byte stream, as a function host would send it on one
// connection, through the server's request loop with the service
// "Function" registered. Calls run inline on the reading thread so that
// every input is deterministic; responses go to a sink that discards them
// (after the runtime has encoded them).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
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

const runtime::ServiceTable& Services() {
  static const runtime::ServiceTable* services = [] {
    auto* table = new runtime::ServiceTable();
    // A handler that echoes the payload: no JSON, no environment reads.
    runtime::Handler echo = [](const runtime::InvocationContext&,
                               std::string_view payload) -> common::Result<std::string> {
      return std::string(payload);
    };
    (void)runtime::RegisterFunctionService(echo, table);
    return table;
  }();
  return *services;
}

// The variables that invocations set, in place of the process environment.
std::map<std::string, std::string>& InvocationEnvironment() {
  static auto* variables = new std::map<std::string, std::string>();
  return *variables;
}

}  // namespace

// Invocations apply their environment variables to the process. Applied for
// real, millions of inputs would grow the fuzzing process's environment
// without bound (glibc keeps every string it was given) and let one input
// change what the next one sees; so this executable's setenv keeps them in
// a table of its own, emptied after each input. It refuses what glibc
// refuses.
extern "C" int setenv(const char* name, const char* value, int overwrite) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    errno = EINVAL;
    return -1;
  }
  auto& variables = InvocationEnvironment();
  if (overwrite != 0 || variables.count(name) == 0) variables[name] = value;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runtime::StringSource source(std::string_view(reinterpret_cast<const char*>(data), size));
  runtime::ServeConnection(&source, std::make_shared<DiscardingSink>(), Services(),
                           std::make_shared<runtime::TypeRegistry>());
  InvocationEnvironment().clear();
  return 0;
}
