#include "runtime/rpc/connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/codec/messages.h"
#include "runtime/log.h"

namespace runtime {
namespace {

// What the threads serving one connection share.
struct Connection {
  Connection(ByteSource* source, std::shared_ptr<ByteSink> sink, const ServiceTable* services,
             std::shared_ptr<TypeRegistry> registry, const CallThreads& threads)
      : sink(std::move(sink)),
        services(services),
        workers(threads.workers),
        find_watcher(threads.watcher),
        fd(threads.fd),
        call_slots(threads.call_slots),
        reader(source),
        writer(std::move(registry)) {}

  std::shared_ptr<ByteSink> sink;
  const ServiceTable* const services;
  WorkerThreads* const workers;
  const std::function<InputWatcher*()> find_watcher;
  const int fd;
  std::counting_semaphore<>* const call_slots;
  // Set by the reading thread before the first call it runs watched; kept
  // until the connection's serving ends.
  std::unique_ptr<InputWatcher::Watch> watch;
  bool watch_tried = false;

  // Used by one thread at a time: the one whose turn it is to read.
  WireReader reader;

  std::mutex send_mu;  // guards writer and the writes to sink
  WireWriter writer;
  // Set, under send_mu, once the connection has been shut down because a
  // response could not be encoded or written; read by the reading thread.
  std::atomic<bool> closed{false};

  std::mutex state_mu;  // guards what follows
  // Signalled when a call ends and when the reading ends.
  std::condition_variable changed;
  int running_calls = 0;
  bool reading_ended = false;
  // The reading thread is running a call itself with the watch armed.
  bool reader_in_call = false;
  // Counts the times the reading passed to another thread during a call.
  uint64_t reading_handovers = 0;
};

// A call read from the stream, ready to run.
struct ReadyCall {
  Response header;
  std::unique_ptr<MethodCall> call;
  bool immediate = false;        // see Method::Immediate
  bool holds_call_slot = false;  // gives a process-wide slot back when done
};

// Writes the header and the reply record that `append_reply` produces.
template <class AppendReply>
void SendResponse(Connection* connection, const Response& header, AppendReply append_reply) {
  std::lock_guard<std::mutex> lock(connection->send_mu);
  if (connection->closed) return;
  std::string bytes;
  connection->writer.Append(header, &bytes);
  size_t header_bytes = bytes.size();
  append_reply(&connection->writer, &bytes);
  const char* failed = header_bytes > kMaxMessageBytes                  ? "response header"
                       : bytes.size() - header_bytes > kMaxMessageBytes ? "reply record"
                                                                        : nullptr;
  if (failed != nullptr) {
    LogLine(std::string("rpc: encoding the ") + failed + " of " + header.ServiceMethod +
            " failed: it exceeds the message limit of " + std::to_string(kMaxMessageBytes) +
            " bytes");
    connection->closed = true;
    connection->sink->Close();
    return;
  }
  // The peer is gone or does not read: a response cut short has broken the
  // stream anyway, so the connection ends here, and with it the reading.
  if (!connection->sink->Write(bytes)) {
    connection->closed = true;
    connection->sink->Close();
  }
}

void SendError(Connection* connection, const Response& header) {
  SendResponse(connection, header, [](WireWriter* writer, std::string* out) {
    writer->Append(EmptyReply{}, out);
  });
}

// Sends the reply of a call that has run, then counts it as done.
void FinishCall(Connection* connection, ReadyCall ready) {
  MethodCall* call = ready.call.get();
  SendResponse(connection, ready.header,
               [call](WireWriter* writer, std::string* out) { call->AppendReply(writer, out); });
  ready.call.reset();  // before the count drops: the call refers to its method
  if (ready.holds_call_slot) connection->call_slots->release();
  std::lock_guard<std::mutex> lock(connection->state_mu);
  --connection->running_calls;
  connection->changed.notify_all();
}

void RunCall(Connection* connection, ReadyCall ready) {
  ready.call->Run();
  FinishCall(connection, std::move(ready));
}

// Waits until the connection may have one more call in flight; false when
// the connection has been shut down meanwhile (or before).
bool WaitForRoom(Connection* connection) {
  std::unique_lock<std::mutex> lock(connection->state_mu);
  connection->changed.wait(lock, [&] {
    return connection->running_calls < kMaxCallsPerConnection || connection->closed;
  });
  return !connection->closed;
}

// Reads until a call can run, answering the calls that cannot; nullopt when
// the stream ends, a header cannot be read or the connection has been shut
// down. Reads nothing while the connection has its most calls in flight.
std::optional<ReadyCall> ReadCall(Connection* connection) {
  for (;;) {
    Request request;
    if (!WaitForRoom(connection) || !connection->reader.Read(&request).ok()) {
      std::lock_guard<std::mutex> lock(connection->state_mu);
      connection->reading_ended = true;
      connection->changed.notify_all();
      return std::nullopt;
    }
    Response header{request.ServiceMethod, request.Seq, ""};
    common::Result<const Method*> method = connection->services->Find(request.ServiceMethod);
    if (!method.ok()) {
      (void)connection->reader.Skip();  // the body is discarded; a failure there does not matter
      header.Error = method.status().message();
      SendError(connection, header);
      continue;
    }
    std::unique_ptr<MethodCall> call = (*method)->NewCall();
    if (common::Status status = call->ReadArgument(&connection->reader); !status.ok()) {
      header.Error = status.message();
      SendError(connection, header);
      continue;
    }
    const bool immediate = (*method)->Immediate();
    const bool holds_call_slot = connection->call_slots != nullptr && !immediate;
    if (holds_call_slot) connection->call_slots->acquire();
    std::lock_guard<std::mutex> lock(connection->state_mu);
    ++connection->running_calls;
    return ReadyCall{std::move(header), std::move(call), immediate, holds_call_slot};
  }
}

void ServeCalls(const std::shared_ptr<Connection>& connection);

// Hands the call to a thread of its own and returns; without a thread to be
// had, runs it here rather than drop it.
void HandOffCall(const std::shared_ptr<Connection>& connection, ReadyCall ready) {
  auto shared = std::make_shared<ReadyCall>(std::move(ready));
  if (connection->workers->Run(
          [connection, shared] { RunCall(connection.get(), std::move(*shared)); })) {
    return;
  }
  RunCall(connection.get(), std::move(*shared));
}

// Runs the call on this, the reading thread, with the socket watched, so that
// a request arriving meanwhile is read by another thread at once. Returns
// whether this thread still does the reading afterwards.
bool RunWatchedCall(const std::shared_ptr<Connection>& connection, ReadyCall ready) {
  if (connection->reader.HasBufferedBytes()) {
    // The next request is already here, where the watch cannot see it: the
    // reading moves on to another thread now.
    if (connection->workers->Run([connection] { ServeCalls(connection); })) {
      RunCall(connection.get(), std::move(ready));
      return false;
    }
    RunCall(connection.get(), std::move(ready));  // no thread: read on after the call
    return true;
  }
  uint64_t handovers;
  {
    std::lock_guard<std::mutex> lock(connection->state_mu);
    connection->reader_in_call = true;
    handovers = connection->reading_handovers;
  }
  connection->watch->Arm();
  ready.call->Run();
  bool still_reading;
  {
    std::lock_guard<std::mutex> lock(connection->state_mu);
    still_reading = connection->reading_handovers == handovers;
    if (still_reading) connection->reader_in_call = false;
  }
  // After a hand-over the watch belongs to the new reader, which may have
  // armed it for a call of its own.
  if (still_reading) connection->watch->Disarm();
  FinishCall(connection.get(), std::move(ready));
  return still_reading;
}

// Called by the watcher when the socket turns readable while the reading
// thread runs a call: another thread takes over the reading.
void TakeOverReading(const std::weak_ptr<Connection>& weak_connection) {
  std::shared_ptr<Connection> connection = weak_connection.lock();
  if (!connection) return;
  std::lock_guard<std::mutex> lock(connection->state_mu);
  if (!connection->reader_in_call) return;  // the reader has come back to reading
  // Without a thread, the reader goes on reading after its call.
  if (!connection->workers->Run([connection] { ServeCalls(connection); })) return;
  connection->reader_in_call = false;
  ++connection->reading_handovers;
}

// Whether the socket is watched, registering it with the watcher on the
// first call (run by the reading thread).
bool Watched(const std::shared_ptr<Connection>& connection) {
  if (!connection->watch_tried) {
    connection->watch_tried = true;
    InputWatcher* watcher = connection->find_watcher ? connection->find_watcher() : nullptr;
    if (watcher != nullptr) {
      std::weak_ptr<Connection> weak = connection;
      common::Result<std::unique_ptr<InputWatcher::Watch>> watch =
          watcher->Add(connection->fd, [weak] { TakeOverReading(weak); });
      if (watch.ok()) connection->watch = std::move(watch).value();
    }
  }
  return connection->watch != nullptr;
}

// Reads and runs calls for as long as this thread does the reading.
void ServeCalls(const std::shared_ptr<Connection>& connection) {
  for (;;) {
    std::optional<ReadyCall> ready = ReadCall(connection.get());
    if (!ready) return;
    if (connection->workers == nullptr || ready->immediate) {
      RunCall(connection.get(), std::move(*ready));
    } else if (!Watched(connection)) {
      HandOffCall(connection, std::move(*ready));
    } else if (!RunWatchedCall(connection, std::move(*ready))) {
      return;
    }
  }
}

}  // namespace

void ServeConnection(ByteSource* source, std::shared_ptr<ByteSink> sink,
                     const ServiceTable& services, std::shared_ptr<TypeRegistry> registry,
                     CallThreads threads) {
  auto connection =
      std::make_shared<Connection>(source, std::move(sink), &services, std::move(registry), threads);
  ServeCalls(connection);
  std::unique_lock<std::mutex> lock(connection->state_mu);
  connection->changed.wait(
      lock, [&] { return connection->reading_ended && connection->running_calls == 0; });
  lock.unlock();
  // Every thread is done with the watch: unregister before the caller
  // closes the socket.
  connection->watch.reset();
}

}  // namespace runtime
