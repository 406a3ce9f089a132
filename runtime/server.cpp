#include "runtime/server.h"

#include <unistd.h>

#include "common/env.h"
#include "runtime/input_watcher.h"
#include "runtime/invoke.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/metadata.h"
#include "runtime/rpc_connection.h"
#include "runtime/worker_threads.h"

namespace runtime {

common::Status RegisterFunctionService(Handler handler, ServiceTable* services) {
  std::map<std::string, std::unique_ptr<Method>, std::less<>> methods;
  methods["Ping"] = std::make_unique<TypedMethod<PingRequest, PingResponse>>(
      [](const PingRequest&, PingResponse*) {});
  methods["Invoke"] = std::make_unique<TypedMethod<InvokeRequest, InvokeResponse>>(
      [handler = std::move(handler)](const InvokeRequest& request, InvokeResponse* response) {
        *response = Invoke(handler, request);
      });
  return services->Register("Function", std::move(methods));
}

common::Status Serve(Listener* listener, std::shared_ptr<const ServiceTable> services,
                     std::shared_ptr<TypeRegistry> registry) {
  // Connections and calls share the threads; each gets one of its own.
  auto workers = std::make_shared<WorkerThreads>();
  std::shared_ptr<InputWatcher> watcher;
  for (;;) {
    common::Result<int> accepted = listener->Accept();
    if (!accepted.ok()) return accepted.status();
    int fd = *accepted;
    if (watcher == nullptr) {
      // Started with the first connection, so that it costs start-up nothing;
      // without it, every call is handed to a thread of its own.
      common::Result<std::unique_ptr<InputWatcher>> watching = InputWatcher::Start();
      if (watching.ok()) {
        watcher = std::move(watching).value();
      } else {
        LogLine("rpc.Serve: " + watching.status().message() +
                "; every call is handed to a thread of its own");
      }
    }
    bool started = workers->Run([fd, services, registry, workers, watcher] {
      SocketSource source(fd);
      ServeConnection(&source, std::make_shared<SocketSink>(fd), *services, registry,
                      CallThreads{workers.get(), watcher.get(), fd});
      ::close(fd);
    });
    if (!started) ::close(fd);  // no thread to serve it: the host sees the connection end
  }
}

void Start(Handler handler) {
  SetMetadata(ReadFunctionMetadata());
  common::Result<std::unique_ptr<Listener>> listener =
      Listener::Listen("0.0.0.0:" + common::GetEnv("_LAMBDA_SERVER_PORT"));
  if (!listener.ok()) Fatal(listener.status().message());
  auto services = std::make_shared<ServiceTable>();
  if (!RegisterFunctionService(std::move(handler), services.get()).ok()) {
    Fatal("failed to register handler function");
  }
  common::Status accept_failure = Serve(listener->get(), services, TypeRegistry::Process());
  LogLine("rpc.Serve: accept:" + accept_failure.message());
  Fatal("accept should not have returned");
}

}  // namespace runtime
