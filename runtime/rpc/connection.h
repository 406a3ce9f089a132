// Serving the calls of one RPC connection.
//
// The connection's reading thread reads a header and a body at a time. Each
// call starts at once: on the reading thread itself while the socket is
// watched for the next request (another thread then takes over the
// reading), or handed to a thread of its own; no call waits for another.
// Calls of immediate methods (Ping) run on the reading thread unwatched:
// they end before a watch could be of use.
// Responses (header, then reply record) are written whole under the
// connection's send lock and pushed to the peer once each. At most
// kMaxCallsPerConnection calls of a connection are in flight at once. Calls the server cannot find or whose body it cannot read
// get an error response, and the connection goes on; a header that cannot
// be read ends the reading.
#ifndef RUNTIME_RPC_CONNECTION_H_
#define RUNTIME_RPC_CONNECTION_H_

#include <functional>
#include <memory>
#include <semaphore>

#include "runtime/codec/stream.h"
#include "runtime/codec/type_registry.h"
#include "runtime/rpc/input_watcher.h"
#include "runtime/rpc/service.h"
#include "runtime/rpc/worker_threads.h"

namespace runtime {

// Most calls of one connection that run, or wait to run, at once. A peer
// that sends more is not read further until one of them has answered, so
// a peer that pipelines thousands of calls holds this many threads, not
// thousands. The host has an Invoke and a Ping in flight at most.
inline constexpr int kMaxCallsPerConnection = 16;

// How the calls of a connection run beside each other.
struct CallThreads {
  // Threads for calls and for taking over the reading. Without them, every
  // call runs on the reading thread, one after the other (fuzzing, tests).
  WorkerThreads* workers = nullptr;
  // With `workers`: gives the watcher that watches socket `fd` while the
  // reading thread runs a call itself, and hands the reading to another
  // thread when the next request arrives meanwhile. Asked once per
  // connection, when its first call that is not immediate is about to run
  // (a connection that only pings never needs one); it may start the
  // watcher then. Without a watcher (empty, or null returned), each call
  // that is not immediate is handed to a thread of its own.
  std::function<InputWatcher*()> watcher;
  int fd = -1;
  // Slots of the calls in flight in the whole process, shared by all
  // connections: each call read takes one before it runs (the reading waits
  // for one) and gives it back once answered; calls of an immediate method
  // (Method::Immediate) take none. Null: no process-wide bound.
  std::counting_semaphore<>* call_slots = nullptr;
};

// Serves calls read from `source` until the stream ends or a header cannot
// be read, then waits until every started call has written its response
// and returns; the caller closes the connection. `services` must stay
// unchanged until the return. A response that cannot be encoded is logged
// on standard error and ends the connection through `sink->Close()`; so
// does a response that cannot be written (the peer is gone, or has not
// taken it within the sink's time limit), without a log line. Responses
// of calls still running are then dropped and nothing more is read.
void ServeConnection(ByteSource* source, std::shared_ptr<ByteSink> sink,
                     const ServiceTable& services, std::shared_ptr<TypeRegistry> registry,
                     CallThreads threads = {});

}  // namespace runtime

#endif  // RUNTIME_RPC_CONNECTION_H_
