// Serving the calls of one RPC connection.
//
// The connection's thread reads a header and a body at a time and starts
// each call on a thread of its own; responses (header, then reply record)
// are written whole under the connection's send lock and pushed to the
// peer once each, in pieces of at most 4096 bytes. Calls the server cannot
// find or whose body it cannot read get an error response, and the
// connection goes on; a header that cannot be read ends the reading.
#ifndef RUNTIME_RPC_CONNECTION_H_
#define RUNTIME_RPC_CONNECTION_H_

#include <memory>

#include "runtime/rpc_service.h"
#include "runtime/type_registry.h"
#include "runtime/wire_stream.h"

namespace runtime {

enum class CallThreads {
  kOnePerCall,  // each call on a thread of its own (the server)
  kInline,      // each call on the reading thread (fuzzing)
};

// Serves calls read from `source` until the stream ends or a header cannot
// be read, then waits until every started call has written its response
// and returns; the caller closes the connection. `services` must stay
// unchanged until the return. A response that cannot be encoded is logged
// on standard error and ends the connection through `sink->Close()`.
void ServeConnection(ByteSource* source, std::shared_ptr<ByteSink> sink,
                     const ServiceTable& services, std::shared_ptr<TypeRegistry> registry,
                     CallThreads threads = CallThreads::kOnePerCall);

}  // namespace runtime

#endif  // RUNTIME_RPC_CONNECTION_H_
