// The function's server: the service "Function" with Ping and Invoke, the
// accept loop, and the start-up that main calls.
#ifndef RUNTIME_SERVER_H_
#define RUNTIME_SERVER_H_

#include <memory>

#include "common/status.h"
#include "runtime/handler.h"
#include "runtime/rpc_service.h"
#include "runtime/tcp.h"
#include "runtime/type_registry.h"

namespace runtime {

// Registers the service "Function" with the methods "Ping" (does nothing,
// never held back) and "Invoke" (runs `handler` through Invoke).
common::Status RegisterFunctionService(Handler handler, ServiceTable* services);

// Accepts connections from `listener` for as long as accepting works,
// serving each on a thread of its own (threads that have finished their
// work are kept a while for the next connection or call); returns the
// failure that ended accepting. Connections keep `services` and `registry`
// alive.
common::Status Serve(Listener* listener, std::shared_ptr<const ServiceTable> services,
                     std::shared_ptr<TypeRegistry> registry);

// Starts the function and serves until the process ends; never returns.
// Reads the metadata ("FUNCTION_NAME", "FUNCTION_MEMORY_SIZE",
// "FUNCTION_VERSION"), listens on "0.0.0.0:" followed by
// "_LAMBDA_SERVER_PORT" (unset or empty: a port the system chooses), and
// serves "Function". An empty `handler` does not stop the start: every
// Invoke then fails with "handler is nil". A failure to listen, to register
// the service or to accept is logged on standard error and ends the process
// with status 1.
[[noreturn]] void Start(Handler handler);

}  // namespace runtime

#endif  // RUNTIME_SERVER_H_
