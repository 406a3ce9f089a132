// The records of the service "Function" and the RPC headers, as they travel
// in the RPC record encoding. Field order is wire order.
#ifndef RUNTIME_CODEC_MESSAGES_H_
#define RUNTIME_CODEC_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/codec/record.h"

namespace runtime {

// The header the host writes before each argument record.
struct Request {
  std::string ServiceMethod;  // "Service.Method"
  uint64_t Seq = 0;
  static const RecordType& WireRecord();
};

// The header written before each reply record; an empty Error means the call ran.
struct Response {
  std::string ServiceMethod;
  uint64_t Seq = 0;
  std::string Error;
  static const RecordType& WireRecord();
};

struct PingRequest {
  static const RecordType& WireRecord();
};

struct PingResponse {
  static const RecordType& WireRecord();
};

// The reply record of every response that carries an error text.
struct EmptyReply {
  static const RecordType& WireRecord();
};

// Record and field names are the host's wire names, underscores included: keep them.
struct InvokeRequest_Timestamp {
  int64_t Seconds = 0;
  int64_t Nanos = 0;
  static const RecordType& WireRecord();
};

// Field names are the host's wire names, letter case included (MemoryLimitInMb).
struct InvokeRequest {
  std::string Payload;
  std::string RequestId;
  std::string TraceId;
  InvokeRequest_Timestamp Deadline;
  std::string InvokedFunctionUnique;
  std::string ClientContext;
  std::string Namespace;
  std::string FunctionName;
  std::string FunctionVersion;
  int32_t MemoryLimitInMb = 0;
  int32_t TimeLimitInMs = 0;
  std::string Environment;
  std::string TencentcloudRegion;
  std::string TencentcloudAppID;
  std::string TencentcloudUin;
  std::string FunctionTrace;
  static const RecordType& WireRecord();
};

// A crash record's frame; the host names its list "[]*messages.InvokeResponse_Error_StackFrame".
struct InvokeResponse_Error_StackFrame {
  std::string Path;
  int32_t Line = 0;
  std::string Label;
  static const RecordType& WireRecord();
};

// The error and crash record: the host pins its wire name and its fields (ShouldExit).
struct InvokeResponse_Error {
  std::string Message;
  std::string Type;
  std::vector<InvokeResponse_Error_StackFrame> StackTrace;
  bool ShouldExit = false;
  static const RecordType& WireRecord();
};

struct InvokeResponse {
  std::string Payload;
  std::optional<InvokeResponse_Error> Error;
  static const RecordType& WireRecord();
};

}  // namespace runtime

#endif  // RUNTIME_CODEC_MESSAGES_H_
