/*
 * Reads requests one after another from a byte stream, finds the method for each and hands the
 * decoded call to a worker thread, or runs it in place when no thread is to be had. Responses
 * leave in the order the calls finish, so the request's Seq is echoed for the peer to match them.
 * A count of running calls, raised before the hand-over and lowered after the response, keeps
 * ServeConnection from returning while a call still needs its method.
 */
#include "runtime/rpc_connection.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "runtime/log.h"
#include "runtime/messages.h"

namespace runtime {
namespace {

// What the calls of one connection share.
struct Connection {
  Connection(std::shared_ptr<ByteSink> sink, std::shared_ptr<TypeRegistry> registry)
      : sink(std::move(sink)), writer(std::move(registry)) {}

  std::shared_ptr<ByteSink> sink;

  std::mutex send_mu;  // guards writer, closed and the writes to sink
  WireWriter writer;
  bool closed = false;

  // Separate from send_mu, so that starting or finishing a call does not wait while another call's
  // response is being written.
  std::mutex calls_mu;
  std::condition_variable calls_done;
  int running_calls = 0;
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
  // Header and record are measured apart, each against the whole limit: a 100-byte header with a
  // record of exactly kMaxMessageBytes passes, and one more byte in the record fails.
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
  // A failed write means the peer is gone; its reader sees the end of the stream.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    size_t piece = std::min(rest.size(), kStreamBufferBytes);
    if (!connection->sink->Write(rest.substr(0, piece))) return;
    rest.remove_prefix(piece);
  }
}

// An error answer carries a record too, so that header and record still come in pairs on the
// stream.
void SendError(Connection* connection, const Response& header) {
  SendResponse(connection, header, [](WireWriter* writer, std::string* out) {
    writer->Append(EmptyReply{}, out);
  });
}

void RunCall(Connection* connection, const Response& header, MethodCall* call) {
  call->Run();
  SendResponse(connection, header,
               [call](WireWriter* writer, std::string* out) { call->AppendReply(writer, out); });
}

void FinishCall(Connection* connection) {
  std::lock_guard<std::mutex> lock(connection->calls_mu);
  if (--connection->running_calls == 0) connection->calls_done.notify_all();
}

void StartCall(const std::shared_ptr<Connection>& connection, Response header,
               std::unique_ptr<MethodCall> owned_call, WorkerThreads* workers) {
  {
    // Counted on the reading thread, before the hand-over: if the task counted itself, the final
    // wait could see zero and return before it had begun.
    std::lock_guard<std::mutex> lock(connection->calls_mu);
    ++connection->running_calls;
  }
  // std::function needs a copyable task, which a captured unique_ptr would prevent; the reference
  // kept here also serves the inline path when Run returns false.
  std::shared_ptr<MethodCall> call = std::move(owned_call);
  if (workers != nullptr && workers->Run([connection, header, call]() mutable {
        RunCall(connection.get(), header, call.get());
        call.reset();  // before the count drops: the call refers to its method
        FinishCall(connection.get());
      })) {
    return;
  }
  // Inline, or no thread to be had: run the call here rather than drop it.
  RunCall(connection.get(), header, call.get());
  call.reset();
  FinishCall(connection.get());
}

}  // namespace

void ServeConnection(ByteSource* source, std::shared_ptr<ByteSink> sink,
                     const ServiceTable& services, std::shared_ptr<TypeRegistry> registry,
                     WorkerThreads* workers) {
  auto connection = std::make_shared<Connection>(std::move(sink), std::move(registry));
  WireReader reader(source);
  for (;;) {
    Request request;
    if (!reader.Read(&request).ok()) break;
    Response header{request.ServiceMethod, request.Seq, ""};
    common::Result<const Method*> method = services.Find(request.ServiceMethod);
    if (!method.ok()) {
      (void)reader.Skip();  // the body is discarded; a failure there does not matter
      header.Error = method.status().message();
      SendError(connection.get(), header);
      continue;
    }
    std::unique_ptr<MethodCall> call = (*method)->NewCall();
    // The argument is read here and not on the worker, because the next header follows it in the
    // same stream.
    if (common::Status status = call->ReadArgument(&reader); !status.ok()) {
      header.Error = status.message();
      SendError(connection.get(), header);
      continue;
    }
    StartCall(connection, std::move(header), std::move(call), workers);
  }
  // Only this thread raises the count, so now that reading has ended it can only fall.
  std::unique_lock<std::mutex> lock(connection->calls_mu);
  connection->calls_done.wait(lock, [&] { return connection->running_calls == 0; });
}

}  // namespace runtime
