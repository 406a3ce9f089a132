/*
 * Maps service names to their methods: Register moves a whole method map in, and Find resolves a
 * dotted name to a pointer whose object the table still owns.
 */
#include "runtime/rpc/service.h"

namespace runtime {

common::Status ServiceTable::Register(
    std::string service, std::map<std::string, std::unique_ptr<Method>, std::less<>> methods) {
  if (service.empty() || methods.empty() || services_.count(service) != 0) {
    return common::Status::Error("rpc: cannot register service \"" + service + "\"");
  }
  services_.emplace(std::move(service), std::move(methods));
  return {};
}

common::Result<const Method*> ServiceTable::Find(std::string_view service_method) const {
  // For "a.b.C" this looks up service "a.b" and method "C"; "a." passes this check and looks up an
  // empty method name.
  size_t dot = service_method.rfind('.');
  if (dot == std::string_view::npos) {
    return common::Status::Error("rpc: service/method request ill-formed: " +
                                 std::string(service_method));
  }
  // The maps' std::less<> lets find compare a string_view directly, without building a string.
  auto service = services_.find(service_method.substr(0, dot));
  if (service == services_.end()) {
    return common::Status::Error("rpc: can't find service " + std::string(service_method));
  }
  auto method = service->second.find(service_method.substr(dot + 1));
  if (method == service->second.end()) {
    return common::Status::Error("rpc: can't find method " + std::string(service_method));
  }
  return method->second.get();
}

}  // namespace runtime
