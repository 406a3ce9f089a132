#include "runtime/rpc/connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "common/one_line.h"
#include "runtime/codec/messages.h"
#include "runtime/log.h"

namespace runtime {
namespace {

using Clock = std::chrono::steady_clock;

// What the threads serving one connection share. As the reader's gate, it
// applies the connection's time limits and memory budget to each message.
struct Connection : MessageGate {
  Connection(ByteSource* source, std::shared_ptr<ByteSink> sink, const ServiceTable* services,
             std::shared_ptr<TypeRegistry> registry, const CallThreads& threads,
             const ConnectionLimits& limits)
      : source(source),
        sink(std::move(sink)),
        services(services),
        workers(threads.workers),
        find_watcher(threads.watcher),
        fd(threads.fd),
        call_slots(threads.call_slots),
        turns(threads.workers != nullptr ? threads.turns : nullptr),
        entry(limits.entry),
        message_time_limit(limits.message_time_limit),
        budget(limits.budget, [source] { source->CutOff(); }),
        reader(source, this),
        writer(std::move(registry)) {
    if (limits.first_request_time_limit) {
      first_request_deadline = Clock::now() + *limits.first_request_time_limit;
      source->SetDeadline(first_request_deadline);
    }
  }

  // MessageGate, called by the reading thread.
  void MessageStarted() override {
    if (!first_request_deadline && message_time_limit) {
      source->SetDeadline(Clock::now() + *message_time_limit);
    }
  }
  bool AdmitBody(uint64_t bytes) override {
    // A reader waiting for memory counts as busy: the connection is not
    // closed to make room meanwhile.
    if (entry != nullptr && !entry->BeginWork(/*call=*/false)) return false;
    budget.TakeForMessage(bytes);
    if (entry != nullptr) entry->EndWork();
    if (message_time_limit) source->SetDeadline(Clock::now() + *message_time_limit);
    return true;
  }
  void MessageEnded() override {
    source->SetDeadline(first_request_deadline);
    budget.MessageArrived();
  }
  // The definitions read before a value no longer hold their charge: a peer
  // that sends definitions and then nothing holds none of the shared pool.
  void MessagesReleased() override { (void)budget.TakePending(); }

  // The first request has been read: reading waits as long as it takes.
  void FirstRequestRead() {
    if (!first_request_deadline) return;
    first_request_deadline.reset();
    source->SetDeadline(std::nullopt);
  }

  ByteSource* const source;
  std::shared_ptr<ByteSink> sink;
  const ServiceTable* const services;
  WorkerThreads* const workers;
  const std::function<InputWatcher*()> find_watcher;
  const int fd;
  std::counting_semaphore<>* const call_slots;
  CallTurns* const turns;
  ConnectionTable::Entry* const entry;
  const std::optional<std::chrono::milliseconds> message_time_limit;
  // Set by the reading thread before the first call it runs watched; kept
  // until the connection's serving ends.
  std::unique_ptr<InputWatcher::Watch> watch;
  bool watch_tried = false;

  // Used by one thread at a time: the one whose turn it is to read.
  std::optional<Clock::time_point> first_request_deadline;
  ConnectionBudget budget;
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
  CallMode mode = CallMode::kOwnThread;
  bool holds_call_slot = false;     // gives a process-wide slot back when done
  ConnectionBudget::Charge charge;  // the memory its argument holds
};

// Shuts the connection down: no more responses, and the reading stops.
void CloseConnection(Connection* connection) {
  std::lock_guard<std::mutex> lock(connection->send_mu);
  connection->closed = true;
  connection->sink->Close();
}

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
    // The name is the peer's text: one line, cut short.
    LogLine(std::string("rpc: encoding the ") + failed + " of " +
            common::OneLine(header.ServiceMethod) + " failed: it exceeds the message limit of " +
            std::to_string(kMaxMessageBytes) + " bytes");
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
  SendResponse(connection, header,
               [](WireWriter* writer, std::string* out) { writer->Append(EmptyReply{}, out); });
}

// Sends the reply of a call that has run, then counts it as done. Without
// the memory to build the reply, the connection ends instead.
void FinishCall(Connection* connection, ReadyCall ready) {
  MethodCall* call = ready.call.get();
  try {
    SendResponse(connection, ready.header,
                 [call](WireWriter* writer, std::string* out) { call->AppendReply(writer, out); });
  } catch (const std::bad_alloc&) {
    CloseConnection(connection);
  }
  ready.call.reset();  // before the count drops: the call refers to its method
  ready.charge = {};
  if (ready.holds_call_slot) connection->call_slots->release();
  if (connection->entry != nullptr) {
    connection->entry->EndWork(/*invocation=*/ready.mode != CallMode::kImmediate);
  }
  std::lock_guard<std::mutex> lock(connection->state_mu);
  --connection->running_calls;
  connection->changed.notify_all();
}

// Runs the call itself and, for a serial call, passes the turn on. Returns
// false when the call ran out of memory: it gets no reply, and its
// connection ends.
bool RunInTurn(Connection* connection, ReadyCall& ready) {
  bool ran = true;
  try {
    ready.call->Run();
  } catch (const std::bad_alloc&) {
    ran = false;
  }
  if (ready.mode == CallMode::kSerial && connection->turns != nullptr) {
    connection->turns->Leave(connection->workers);
  }
  if (!ran) CloseConnection(connection);
  return ran;
}

// After a call's reply: the serial calls whose turn came while no thread
// could be had run here.
void FinishAndRunDeferred(Connection* connection, ReadyCall ready) {
  FinishCall(connection, std::move(ready));
  CallTurns::RunDeferred();
}

void RunCall(Connection* connection, ReadyCall ready) {
  RunInTurn(connection, ready);
  FinishAndRunDeferred(connection, std::move(ready));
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

// Ends the reading: nothing more is read from the stream.
void EndReading(Connection* connection) {
  std::lock_guard<std::mutex> lock(connection->state_mu);
  connection->reading_ended = true;
  connection->changed.notify_all();
}

// ReadCall, without the memory guard.
std::optional<ReadyCall> ReadCallUnguarded(Connection* connection) {
  for (;;) {
    Request request;
    if (!WaitForRoom(connection)) return std::nullopt;
    common::Status header_read = connection->reader.Read(&request, kMaxHeaderMessageBytes);
    connection->budget.TakePending();  // the header's memory is given back
    if (!header_read.ok()) return std::nullopt;
    Response header{request.ServiceMethod, request.Seq, ""};
    common::Result<const Method*> method = connection->services->Find(request.ServiceMethod);
    if (!method.ok()) {
      (void)connection->reader.Skip();  // the body is discarded; a failure there does not matter
      connection->budget.TakePending();
      connection->FirstRequestRead();
      header.Error = method.status().message();
      SendError(connection, header);
      continue;
    }
    std::unique_ptr<MethodCall> call = (*method)->NewCall();
    common::Status argument_read = call->ReadArgument(&connection->reader);
    ConnectionBudget::Charge charge = connection->budget.TakePending();
    connection->FirstRequestRead();
    if (!argument_read.ok()) {
      header.Error = argument_read.message();
      SendError(connection, header);
      continue;
    }
    // The message is gone; the record decoded from it stays until answered.
    charge.ShrinkTo(charge.bytes() / 2);
    const CallMode mode = (*method)->Mode();
    const bool holds_call_slot = connection->call_slots != nullptr && mode == CallMode::kOwnThread;
    if (holds_call_slot) connection->call_slots->acquire();
    std::lock_guard<std::mutex> lock(connection->state_mu);
    if (connection->entry != nullptr && !connection->entry->BeginWork(/*call=*/true)) {
      // Closed to make room: the call is dropped, as the stream is.
      if (holds_call_slot) connection->call_slots->release();
      return std::nullopt;
    }
    ++connection->running_calls;
    return ReadyCall{std::move(header), std::move(call), mode, holds_call_slot, std::move(charge)};
  }
}

// Reads until a call can run, answering the calls that cannot; nullopt when
// the stream ends, a header cannot be read, the connection has been shut
// down or memory ran out (the connection is then shut down). Reads nothing
// while the connection has its most calls in flight.
std::optional<ReadyCall> ReadCall(Connection* connection) {
  std::optional<ReadyCall> ready;
  try {
    ready = ReadCallUnguarded(connection);
  } catch (const std::bad_alloc&) {
    (void)connection->budget.TakePending();
    CloseConnection(connection);
  }
  if (!ready) EndReading(connection);
  return ready;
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
    const bool handed_over = connection->workers->Run([connection] { ServeCalls(connection); });
    RunCall(connection.get(), std::move(ready));  // without a thread: read on after the call
    return !handed_over;
  }
  uint64_t handovers;
  {
    std::lock_guard<std::mutex> lock(connection->state_mu);
    connection->reader_in_call = true;
    handovers = connection->reading_handovers;
  }
  connection->watch->Arm();
  RunInTurn(connection.get(), ready);
  bool still_reading;
  {
    std::lock_guard<std::mutex> lock(connection->state_mu);
    still_reading = connection->reading_handovers == handovers;
    if (still_reading) connection->reader_in_call = false;
  }
  // After a hand-over the watch belongs to the new reader, which may have
  // armed it for a call of its own.
  if (still_reading) connection->watch->Disarm();
  FinishAndRunDeferred(connection.get(), std::move(ready));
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
    if (connection->workers == nullptr || ready->mode == CallMode::kImmediate) {
      RunCall(connection.get(), std::move(*ready));
      continue;
    }
    if (ready->mode == CallMode::kSerial && connection->turns != nullptr) {
      auto waiting = std::make_shared<ReadyCall>(std::move(*ready));
      if (!connection->turns->EnterOrQueue(
              [connection, waiting] { RunCall(connection.get(), std::move(*waiting)); })) {
        continue;  // queued: it runs in its turn, and the reading goes on
      }
      ready = std::move(*waiting);
    }
    if (!Watched(connection)) {
      HandOffCall(connection, std::move(*ready));
    } else if (!RunWatchedCall(connection, std::move(*ready))) {
      return;
    }
  }
}

}  // namespace

void ServeConnection(ByteSource* source, std::shared_ptr<ByteSink> sink,
                     const ServiceTable& services, std::shared_ptr<TypeRegistry> registry,
                     CallThreads threads, ConnectionLimits limits) {
  auto connection = std::make_shared<Connection>(source, std::move(sink), &services,
                                                 std::move(registry), threads, limits);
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
