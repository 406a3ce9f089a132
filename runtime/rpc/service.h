// Services and methods that an RPC connection can call by "Service.Method".
#ifndef RUNTIME_RPC_SERVICE_H_
#define RUNTIME_RPC_SERVICE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "runtime/codec/reader.h"
#include "runtime/codec/writer.h"

namespace runtime {

// One call of a method: its argument, its work and its reply record.
class MethodCall {
 public:
  virtual ~MethodCall() = default;
  // Decodes the argument record of the call from the request body.
  virtual common::Status ReadArgument(WireReader* reader) = 0;
  // Runs the method; calls of the protocol's methods never fail.
  virtual void Run() = 0;
  // Appends the reply record (with the definitions the connection needs).
  virtual void AppendReply(WireWriter* writer, std::string* out) const = 0;
};

// How the calls of a method run beside the others.
enum class CallMode {
  // On a thread of its own, taking a slot of the process-wide bound on
  // calls in flight.
  kOwnThread,
  // At once on the reading thread, taking no slot: the call returns without
  // waiting for anything (Ping), so a flood of other calls never holds it
  // back.
  kImmediate,
  // One at a time in the whole process, in the order read (Invoke): a call
  // waiting for its turn is queued, holding no thread and no slot.
  kSerial,
};

class Method {
 public:
  virtual ~Method() = default;
  // A fresh call with a zero argument and an empty reply record.
  virtual std::unique_ptr<MethodCall> NewCall() const = 0;
  virtual CallMode Mode() const { return CallMode::kOwnThread; }
};

// A method whose argument is a record Arg and whose reply is a record Reply,
// both described for the record encoding.
template <class Arg, class Reply>
class TypedMethod : public Method {
 public:
  using Function = std::function<void(const Arg&, Reply*)>;
  explicit TypedMethod(Function function, CallMode mode = CallMode::kOwnThread)
      : function_(std::move(function)), mode_(mode) {}

  std::unique_ptr<MethodCall> NewCall() const override {
    return std::make_unique<Call>(&function_);
  }
  CallMode Mode() const override { return mode_; }

 private:
  class Call : public MethodCall {
   public:
    explicit Call(const Function* function) : function_(function) {}
    common::Status ReadArgument(WireReader* reader) override { return reader->Read(&argument_); }
    void Run() override { (*function_)(argument_, &reply_); }
    void AppendReply(WireWriter* writer, std::string* out) const override {
      writer->Append(reply_, out);
    }

   private:
    const Function* function_;
    Arg argument_;
    Reply reply_;
  };

  Function function_;
  CallMode mode_;
};

// The registered services. Built before serving starts, read-only afterwards.
class ServiceTable {
 public:
  // Refuses an empty or already registered service name and an empty
  // method table.
  common::Status Register(std::string service,
                          std::map<std::string, std::unique_ptr<Method>, std::less<>> methods);

  // The method that `service_method` names, or the failure whose message is
  // the error text of the response:
  //   "rpc: service/method request ill-formed: " (no "." in it),
  //   "rpc: can't find service " or "rpc: can't find method ",
  // each followed by `service_method`. The name splits at its last ".";
  // both parts compare exactly.
  common::Result<const Method*> Find(std::string_view service_method) const;

 private:
  std::map<std::string, std::map<std::string, std::unique_ptr<Method>, std::less<>>, std::less<>>
      services_;
};

}  // namespace runtime

#endif  // RUNTIME_RPC_SERVICE_H_
