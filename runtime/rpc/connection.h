// Serving the calls of one RPC connection.
//
// The connection's reading thread reads a header and a body at a time. Each
// call starts at once: on the reading thread itself while the socket is
// watched for the next request (another thread then takes over the
// reading), or handed to a thread of its own. Calls of immediate methods
// (Ping) run on the reading thread unwatched: they end before a watch could
// be of use. Calls of serial methods (Invoke) wait for their turn queued,
// without a thread, while the reading goes on.
// Responses (header, then reply record) are written whole under the
// connection's send lock and pushed to the peer once each. At most
// kMaxCallsPerConnection calls of a connection are in flight at once. Calls
// the server cannot find or whose body it cannot read get an error
// response, and the connection goes on; a header that cannot be read (or
// is longer than kMaxHeaderMessageBytes) ends the reading. Running out of
// memory while reading or running a call ends the connection, not the
// process.
#ifndef RUNTIME_RPC_CONNECTION_H_
#define RUNTIME_RPC_CONNECTION_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>

#include "runtime/codec/stream.h"
#include "runtime/codec/type_registry.h"
#include "runtime/rpc/call_turns.h"
#include "runtime/rpc/connection_table.h"
#include "runtime/rpc/input_watcher.h"
#include "runtime/rpc/read_budget.h"
#include "runtime/rpc/service.h"
#include "runtime/rpc/worker_threads.h"

namespace runtime {

// Most calls of one connection that run, or wait to run, at once. A peer
// that sends more is not read further until one of them has answered, so
// a peer that pipelines thousands of calls holds this many threads, not
// thousands. The host has an Invoke and a Ping in flight at most.
inline constexpr int kMaxCallsPerConnection = 16;

// Longest message (definitions included) read for a request header: the
// header holds the method's name ("Function.Invoke") and a number, so a
// peer cannot make the process hold, echo or log a name of megabytes.
inline constexpr uint64_t kMaxHeaderMessageBytes = uint64_t{64} << 10;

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
  // With `workers`: the turns of the calls of serial methods, shared by all
  // connections. Null: such calls run as calls with threads of their own.
  CallTurns* turns = nullptr;
};

// What a connection may hold and how long its peer may take.
struct ConnectionLimits {
  // The memory its messages hold (see read_budget.h). Null: not counted. A
  // message still arriving on memory of the shared pool past its yield time
  // has the stream cut off (ByteSource::CutOff) and fails as a message past
  // its time limit does.
  ReadBudget* budget = nullptr;
  // Its standing in the server's table: a connection closed there to make
  // room starts no more calls. Null: not in a table.
  ConnectionTable::Entry* entry = nullptr;
  // Time from the start of serving until the first request (header and
  // body) has been read whole; past it the connection ends.
  std::optional<std::chrono::milliseconds> first_request_time_limit;
  // Time a message may take to arrive once its first byte has (and once
  // its memory has been granted); past it the stream is broken.
  std::optional<std::chrono::milliseconds> message_time_limit;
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
                     CallThreads threads = {}, ConnectionLimits limits = {});

}  // namespace runtime

#endif  // RUNTIME_RPC_CONNECTION_H_
