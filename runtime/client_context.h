// The client context that an InvokeRequest may carry (JSON text): which
// application called the function. The runtime decodes it before an
// invocation runs, so that a malformed one fails the invocation with an
// error record; the rule reads none of it. A record of its own, not the
// rule's event (rule/event.h).
#ifndef RUNTIME_CLIENT_CONTEXT_H_
#define RUNTIME_CLIENT_CONTEXT_H_

#include <map>
#include <string>

#include "common/json/json.h"

namespace runtime {

// The calling application. Member names are the host's record's; the JSON
// keys are in JsonFields.
struct ClientApplication {
  std::string InstallationID;
  std::string AppTitle;
  std::string AppVersionCode;
  std::string AppPackageName;
  static const common::json::FieldTable<ClientApplication>& JsonFields();
};

// The request's client context. JSON keys "Client", "env", "custom".
struct RequestClientContext {
  ClientApplication Client;
  std::map<std::string, std::string> Env;
  std::map<std::string, std::string> Custom;
  static const common::json::FieldTable<RequestClientContext>& JsonFields();
};

}  // namespace runtime

#endif  // RUNTIME_CLIENT_CONTEXT_H_
