// The function's server: the service "Function" with Ping and Invoke, the
// accept loop, and the start-up that main calls.
#ifndef RUNTIME_SERVER_H_
#define RUNTIME_SERVER_H_

#include <chrono>
#include <memory>

#include "common/status.h"
#include "common/variables.h"
#include "runtime/codec/type_registry.h"
#include "runtime/handler.h"
#include "runtime/rpc/service.h"
#include "runtime/rpc/tcp.h"

namespace runtime {

// Most connections served at once; each costs a thread and 8 KiB of
// buffers. A connection accepted at the cap makes room by closing an idle
// one, or is closed at once when none is idle; accepting never waits (see
// runtime/rpc/connection_table.h).
inline constexpr int kMaxConnections = 512;

// Most calls with threads of their own in flight in the whole process;
// Ping (immediate) and Invoke (serial: queued while it waits for its turn)
// take no part in it.
inline constexpr int kMaxCallsInFlight = 256;

// Time a new connection has to send its first request whole, and time any
// message has to arrive once it has begun: a peer that opens connections
// and sends nothing, or starts a message and stalls, cannot hold a
// connection (or the memory granted to a message) for longer; a message
// arriving on memory of the shared pool while another waits for it has a
// second (kPoolYieldTime, runtime/rpc/read_budget.h). Between requests, a
// connection that has been served waits as long as it takes.
inline constexpr std::chrono::seconds kFirstRequestTimeLimit{10};
inline constexpr std::chrono::seconds kMessageTimeLimit{10};

// Time a response may take to be taken by the system before its connection
// is shut down: a host that stops reading its replies cannot hold a call's
// thread, and its connection's send lock, for longer. A reply is a few
// hundred bytes and normally leaves in one write without waiting.
inline constexpr std::chrono::seconds kResponseWriteTimeLimit{10};

// After a temporary accept failure (no descriptor, buffer or memory to be
// had, or a network error of the connection being accepted) accepting is
// tried again after a pause that starts at the first and doubles up to the
// second, until an accept succeeds.
inline constexpr std::chrono::milliseconds kAcceptRetryFirstPause{5};
inline constexpr std::chrono::milliseconds kAcceptRetryLongestPause{1000};
// A run of accept failures ends when none has come for this long: only its
// first failure is logged, however often descriptors come and go within it.
inline constexpr std::chrono::seconds kAcceptFailureQuietPeriod{60};

// Registers the service "Function" with the methods "Ping" (does nothing,
// never held back) and "Invoke" (runs `handler` through Invoke, with the
// function's variables of the service: `start_up`, and every invocation's
// Environment applied on top).
common::Status RegisterFunctionService(Handler handler, ServiceTable* services,
                                       common::Variables start_up = {});

// Accepts connections from `listener` for as long as the listener works,
// serving each on a thread of its own (threads that have finished their
// work are kept a while for the next connection or call), at most
// kMaxConnections at once, with the limits above and the memory bound of
// runtime/rpc/read_budget.h; Invokes run one at a time in the order read.
// Returns the failure that ended accepting.
// Temporary accept failures do not end it: the first of a run of them is
// logged on standard error ("rpc.Serve: accept:" and the failure, then
// "; retrying"), and accepting goes on after a pause (see above). Connections keep
// `services` and `registry` alive.
common::Status Serve(Listener* listener, std::shared_ptr<const ServiceTable> services,
                     std::shared_ptr<TypeRegistry> registry);

// Starts the function and serves until the process ends; never returns.
// Ignores SIGPIPE and SIGXFSZ, removes kTlsKeyLogVariable
// (function_environment.h) from the process environment, listens on
// "0.0.0.0:" followed by "_LAMBDA_SERVER_PORT" of `start_up` (the variables
// the process started with; unset or empty: a port the system chooses), and
// serves "Function", whose variables start from `start_up`. The
// metadata variables the host also sets (FUNCTION_NAME, FUNCTION_MEMORY_SIZE,
// FUNCTION_VERSION) are not read: every InvokeRequest carries the function's
// name, version and memory limit, and the rule needs none of them. An empty `handler` does not stop
// the start: every Invoke then fails with "handler is nil". A failure to listen, to register the
// service, or of the listener itself is logged on standard error and ends the process with
// status 1.
[[noreturn]] void Start(Handler handler, common::Variables start_up);

}  // namespace runtime

#endif  // RUNTIME_SERVER_H_
