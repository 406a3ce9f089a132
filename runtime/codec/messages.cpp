/*
 * Builds, for each message struct, the table that ties its members to wire names and kinds, which
 * the reader uses to fill the struct. Each table is a function-local static, built on the first
 * call and returned by reference from then on. That fixed address matters: WireReader keys its
 * stored field matches by the address of the RecordType, so returning a fresh object would defeat
 * the lookup and use up its budget.
 */
#include "runtime/codec/messages.h"

namespace runtime {

const RecordType& Request::WireRecord() {
  static const RecordType type = MakeRecordType<Request>(
      "Request",
      {TextField<&Request::ServiceMethod>("ServiceMethod"), WireField<&Request::Seq>("Seq")});
  return type;
}

const RecordType& Response::WireRecord() {
  static const RecordType type = MakeRecordType<Response>(
      "Response", {TextField<&Response::ServiceMethod>("ServiceMethod"),
                   WireField<&Response::Seq>("Seq"), TextField<&Response::Error>("Error")});
  return type;
}

// With no local fields, FieldMatch accepts whatever record arrives and its fields are skipped, so
// a peer may send fields here without causing a type mismatch.
const RecordType& PingRequest::WireRecord() {
  static const RecordType type = MakeRecordType<PingRequest>("PingRequest", {});
  return type;
}

const RecordType& PingResponse::WireRecord() {
  static const RecordType type = MakeRecordType<PingResponse>("PingResponse", {});
  return type;
}

const RecordType& EmptyReply::WireRecord() {
  static const RecordType type = MakeRecordType<EmptyReply>("", {});
  return type;
}

const RecordType& InvokeRequest_Timestamp::WireRecord() {
  static const RecordType type = MakeRecordType<InvokeRequest_Timestamp>(
      "InvokeRequest_Timestamp", {WireField<&InvokeRequest_Timestamp::Seconds>("Seconds"),
                                  WireField<&InvokeRequest_Timestamp::Nanos>("Nanos")});
  return type;
}

// Payload and ClientContext are strings in C++ just like the text members, but the reader treats
// bytes and text as different wire types. Swapping BytesField and TextField still compiles, yet
// makes DecodeField refuse the field.
const RecordType& InvokeRequest::WireRecord() {
  using R = InvokeRequest;
  static const RecordType type = MakeRecordType<R>(
      "InvokeRequest",
      {BytesField<&R::Payload>("Payload"), TextField<&R::RequestId>("RequestId"),
       TextField<&R::TraceId>("TraceId"), WireField<&R::Deadline>("Deadline"),
       TextField<&R::InvokedFunctionUnique>("InvokedFunctionUnique"),
       BytesField<&R::ClientContext>("ClientContext"), TextField<&R::Namespace>("Namespace"),
       TextField<&R::FunctionName>("FunctionName"),
       TextField<&R::FunctionVersion>("FunctionVersion"),
       WireField<&R::MemoryLimitInMb>("MemoryLimitInMb"),
       WireField<&R::TimeLimitInMs>("TimeLimitInMs"), TextField<&R::Environment>("Environment"),
       TextField<&R::TencentcloudRegion>("TencentcloudRegion"),
       TextField<&R::TencentcloudAppID>("TencentcloudAppID"),
       TextField<&R::TencentcloudUin>("TencentcloudUin"),
       TextField<&R::FunctionTrace>("FunctionTrace")});
  return type;
}

const RecordType& InvokeResponse_Error_StackFrame::WireRecord() {
  using R = InvokeResponse_Error_StackFrame;
  // Reached only as the element of the frame list, so its own name is empty.
  static const RecordType type = MakeRecordType<R>(
      "", {TextField<&R::Path>("Path"), WireField<&R::Line>("Line"), TextField<&R::Label>("Label")},
      "[]*messages.InvokeResponse_Error_StackFrame");
  return type;
}

const RecordType& InvokeResponse_Error::WireRecord() {
  using R = InvokeResponse_Error;
  static const RecordType type = MakeRecordType<R>(
      "InvokeResponse_Error",
      {TextField<&R::Message>("Message"), TextField<&R::Type>("Type"),
       WireField<&R::StackTrace>("StackTrace"), WireField<&R::ShouldExit>("ShouldExit")});
  return type;
}

// Error is an optional member, so a response without an error stays distinct from one whose error
// record has only zero values.
const RecordType& InvokeResponse::WireRecord() {
  using R = InvokeResponse;
  static const RecordType type = MakeRecordType<R>(
      "InvokeResponse", {BytesField<&R::Payload>("Payload"), WireField<&R::Error>("Error")});
  return type;
}

}  // namespace runtime
