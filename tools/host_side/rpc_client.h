// The caller's side of an RPC connection: what the function host does.
// Used by the local host tool and by tests.
#ifndef TOOLS_HOST_SIDE_RPC_CLIENT_H_
#define TOOLS_HOST_SIDE_RPC_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "runtime/codec/messages.h"
#include "runtime/codec/reader.h"
#include "runtime/codec/stream.h"
#include "runtime/codec/type_registry.h"
#include "runtime/codec/writer.h"

namespace runtime {

// Not thread-safe.
class RpcClient {
 public:
  // Connects to `host` (IPv4) at `port`. The client numbers its own types
  // with `registry` (a fresh one by default, as a separate process would).
  static common::Result<std::unique_ptr<RpcClient>> Connect(
      std::string_view host, int port,
      std::shared_ptr<TypeRegistry> registry = std::make_shared<TypeRegistry>());

  // Takes over the connected socket `fd`; reads it through `source` when
  // given (which must read `fd`), directly otherwise.
  RpcClient(int fd, std::shared_ptr<TypeRegistry> registry,
            std::unique_ptr<ByteSource> source = nullptr);
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Writes a request header and its argument record.
  common::Status Send(std::string_view service_method, uint64_t seq, const RecordType& type,
                      const void* argument);
  template <class Arg>
  common::Status Send(std::string_view service_method, uint64_t seq, const Arg& argument) {
    return Send(service_method, seq, Arg::WireRecord(), &argument);
  }

  // Writes bytes as they are (tests that speak the encoding by hand).
  common::Status SendRaw(std::string_view bytes);

  // Reads the next response header, then the reply record that follows it.
  common::Status ReceiveHeader(Response* header);
  common::Status ReceiveReply(const RecordType& type, void* reply);
  template <class Reply>
  common::Status ReceiveReply(Reply* reply) {
    return ReceiveReply(Reply::WireRecord(), reply);
  }

  // Sends one request and reads its response; a header error text is
  // returned as a failure of kind "RpcError".
  template <class Arg, class Reply>
  common::Status Call(std::string_view service_method, const Arg& argument, Reply* reply) {
    uint64_t seq = next_seq_++;
    if (common::Status s = Send(service_method, seq, argument); !s.ok()) return s;
    Response header;
    if (common::Status s = ReceiveHeader(&header); !s.ok()) return s;
    if (common::Status s = ReceiveReply(reply); !s.ok()) return s;
    if (header.Seq != seq) return common::Status::Error("RpcError", "response out of order");
    if (!header.Error.empty()) return common::Status::Error("RpcError", header.Error);
    return {};
  }

  // Ends the writing direction; the server sees the end of the stream.
  void CloseWrite();

  int fd() const { return fd_; }

 private:
  int fd_;
  std::unique_ptr<ByteSource> source_;
  WireWriter writer_;
  WireReader reader_;
  uint64_t next_seq_ = 1;
};

}  // namespace runtime

#endif  // TOOLS_HOST_SIDE_RPC_CLIENT_H_
