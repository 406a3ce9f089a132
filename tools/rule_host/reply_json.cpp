/*
 * Turns an invocation reply into one JSON object by driving the writer token by token; the commas
 * between members and array elements are placed here by hand.
 */
#include "tools/rule_host/reply_json.h"

#include "common/json/writer.h"

namespace rule_host {

std::string InvokeReplyJson(const runtime::InvokeResponse& reply) {
  std::string out;
  common::json::Writer json(&out);
  json.BeginObject();
  bool first = true;
  // Without an error, an empty payload is still written, giving {"Payload":""} rather than {}; it
  // is left out only beside an error.
  if (!reply.Payload.empty() || !reply.Error) {
    json.Key("Payload");
    json.String(reply.Payload);
    first = false;
  }
  if (reply.Error) {
    const runtime::InvokeResponse_Error& error = *reply.Error;
    // If Payload was skipped, Error is the first member and a comma here would directly follow the
    // opening brace.
    if (!first) json.Comma();
    json.Key("Error");
    json.BeginObject();
    json.Key("Message");
    json.String(error.Message);
    json.Comma();
    json.Key("Type");
    json.String(error.Type);
    if (!error.StackTrace.empty()) {
      json.Comma();
      json.Key("StackTrace");
      json.BeginArray();
      for (size_t i = 0; i < error.StackTrace.size(); ++i) {
        const runtime::InvokeResponse_Error_StackFrame& frame = error.StackTrace[i];
        if (i > 0) json.Comma();
        json.BeginObject();
        json.Key("Path");
        json.String(frame.Path);
        json.Comma();
        json.Key("Line");
        json.Int(frame.Line);
        json.Comma();
        json.Key("Label");
        json.String(frame.Label);
        json.EndObject();
      }
      json.EndArray();
    }
    json.Comma();
    json.Key("ShouldExit");
    json.Bool(error.ShouldExit);
    json.EndObject();
  }
  json.EndObject();
  return out;
}

}  // namespace rule_host
