// Serving the calls of one RPC connection.
//
// The connection's thread reads a header and a body at a time and starts
// each call at once on a thread of its own; responses (header, then reply
// record) are written whole under the connection's send lock and pushed to the
// peer once each, in pieces of at most 4096 bytes. Calls the server cannot
// find or whose body it cannot read get an error response, and the
// connection goes on; a header that cannot be read ends the reading.
#ifndef RUNTIME_RPC_CONNECTION_H_
#define RUNTIME_RPC_CONNECTION_H_

#include <memory>

#include "runtime/rpc_service.h"
#include "runtime/type_registry.h"
#include "runtime/wire_stream.h"
#include "runtime/worker_threads.h"

namespace runtime {

// Serves calls read from `source` until the stream ends or a header cannot
// be read, each call on a thread of `workers` (nullptr: on the reading
// thread, for fuzzing and tests), then waits until every started call has
// written its response
// and returns; the caller closes the connection. `services` must stay
// unchanged until the return. A response that cannot be encoded is logged
// on standard error and ends the connection through `sink->Close()`.
void ServeConnection(ByteSource* source, std::shared_ptr<ByteSink> sink,
                     const ServiceTable& services, std::shared_ptr<TypeRegistry> registry,
                     WorkerThreads* workers);

}  // namespace runtime

#endif  // RUNTIME_RPC_CONNECTION_H_
