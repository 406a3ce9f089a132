// The handler as the dispatcher calls it, and adapters from typed handlers.
#ifndef RUNTIME_HANDLER_H_
#define RUNTIME_HANDLER_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/json.h"
#include "common/status.h"
#include "runtime/invocation_context.h"

namespace runtime {

// Runs one invocation: takes the invocation context and the payload bytes,
// returns the reply payload bytes or a failure. A failure's kind becomes
// the error record's Type and its message the Message. Anything thrown out
// of it becomes a crash record. An empty Handler is a refused handler:
// every invocation fails with kind kHandlerRefusedKind, "handler is nil".
using Handler =
    std::function<common::Result<std::string>(const InvocationContext&, std::string_view payload)>;

// "errorString" is the Type the host gives a plain error text: keep the odd name.
inline constexpr char kHandlerRefusedKind[] = "errorString";
inline constexpr char kNilHandlerMessage[] = "handler is nil";

// Adapts a handler that takes the invocation context and an event record
// (a record with JsonFields) and returns a status. The payload is decoded
// into a fresh Event first; a payload that does not decode fails with the
// JSON reader's failure and the handler is not called. On success the
// reply payload is "null". An empty `handler` gives an empty Handler.
template <class Event>
Handler MakeHandler(std::function<common::Status(const InvocationContext&, Event)> handler) {
  if (!handler) return Handler();
  return [handler = std::move(handler)](const InvocationContext& context,
                                        std::string_view payload) -> common::Result<std::string> {
    Event event{};
    if (common::Status status = common::json::Decode(payload, &event); !status.ok()) {
      return status;
    }
    if (common::Status status = handler(context, std::move(event)); !status.ok()) return status;
    return std::string("null");
  };
}

}  // namespace runtime

#endif  // RUNTIME_HANDLER_H_
