/*
 * Sends requests and reads replies over one socket, encoding through writer_ and decoding through
 * reader_. Replies come off a single stream, so ReceiveHeader has to precede ReceiveReply for the
 * same reply.
 */
#include "tools/host_side/rpc_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include "runtime/rpc/tcp.h"

namespace runtime {

common::Result<std::unique_ptr<RpcClient>> RpcClient::Connect(
    std::string_view host, int port, std::shared_ptr<TypeRegistry> registry) {
  common::Result<int> fd = ConnectTcp(host, port);
  if (!fd.ok()) return fd.status();
  return std::make_unique<RpcClient>(*fd, std::move(registry));
}

// Takes ownership of `fd`, which the destructor closes. Without a `source`, replies are read from
// the socket itself; reader_ keeps using source_ through a plain pointer.
RpcClient::RpcClient(int fd, std::shared_ptr<TypeRegistry> registry,
                     std::unique_ptr<ByteSource> source)
    : fd_(fd),
      source_(source ? std::move(source) : std::make_unique<SocketSource>(fd)),
      writer_(std::move(registry)),
      reader_(source_.get()) {}

RpcClient::~RpcClient() { ::close(fd_); }

common::Status RpcClient::Send(std::string_view service_method, uint64_t seq,
                               const RecordType& type, const void* argument) {
  std::string bytes;
  // Header first, then argument, gathered in one buffer and passed to the sink in one write.
  writer_.Append(Request{std::string(service_method), seq}, &bytes);
  writer_.Append(type, argument, &bytes);
  return SendRaw(bytes);
}

common::Status RpcClient::SendRaw(std::string_view bytes) {
  SocketSink sink(fd_);
  if (!sink.Write(bytes)) return common::Status::Error("RpcError", "the connection is closed");
  return {};
}

common::Status RpcClient::ReceiveHeader(Response* header) { return reader_.Read(header); }

common::Status RpcClient::ReceiveReply(const RecordType& type, void* reply) {
  return reader_.Read(type, reply);
}

// Ends the sending direction only; replies can still be read.
void RpcClient::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

}  // namespace runtime
