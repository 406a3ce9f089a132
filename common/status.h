// Status and Result<T>: how failures travel through this system as values.
//
// A Status is either ok or a failure that carries a kind name, a message and,
// optionally, a typed detail record of the layer that made it (the API's
// error, the storage service's error reply, ...), so that callers that care
// can act on the data and all others pass one type along. The kind name is
// what the function host sees as the "Type" of an error record (for example
// "SyntaxError" or "UnmarshalTypeError"), so it is part of the contract of
// every function that returns a failure to the dispatcher. Kinds are compared
// through named constants, never through texts written at the call site.
//
// Misuse is a programming error, not a failure: reading the value of a
// failed Result, or making a Result (or a failure) from an ok Status, writes
// one line naming it to standard error and aborts the process. It does not
// throw: these accessors run inside libcurl and expat callbacks, which no
// exception may unwind through, and the one exception of the design
// (Failure, below) is reserved for the handler's crash records.
#ifndef COMMON_STATUS_H_
#define COMMON_STATUS_H_

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace common {

// Writes "status misuse: <what>" to standard error and aborts.
[[noreturn]] inline void StatusMisuse(const char* what) {
  std::fprintf(stderr, "status misuse: %s\n", what);
  std::abort();
}

class [[nodiscard]] Status {
 public:
  // An ok status.
  Status() = default;

  // A failure of the given kind; an empty `kind` is a programming error.
  static Status Error(std::string kind, std::string message) {
    if (kind.empty()) StatusMisuse("a failure needs a kind");
    return Status(std::move(kind), std::move(message), nullptr);
  }
  // A failure of the generic kind "Error".
  static Status Error(std::string message) { return Error("Error", std::move(message)); }

  // A failure of the given kind that carries `detail`, readable again
  // through detail<T>().
  template <class T>
  static Status WithDetail(std::string kind, std::string message, T detail) {
    if (kind.empty()) StatusMisuse("a failure needs a kind");
    return Status(std::move(kind), std::move(message),
                  std::make_shared<const Holder<T>>(std::move(detail)));
  }

  bool ok() const { return kind_.empty(); }
  const std::string& kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // The detail record when this failure carries one of type T, else null.
  // Valid as long as this Status or a copy of it lives.
  template <class T>
  const T* detail() const {
    const auto* holder = dynamic_cast<const Holder<T>*>(detail_.get());
    return holder != nullptr ? &holder->value : nullptr;
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder : HolderBase {
    explicit Holder(T v) : value(std::move(v)) {}
    T value;
  };

  Status(std::string kind, std::string message, std::shared_ptr<const HolderBase> detail)
      : kind_(std::move(kind)), message_(std::move(message)), detail_(std::move(detail)) {}

  std::string kind_;
  std::string message_;
  std::shared_ptr<const HolderBase> detail_;  // immutable, so copies may share it
};

// A value or the failure that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // `status` must be a failure; an ok one is a programming error.
  Result(Status status) : status_(std::move(status)) {  // NOLINT: implicit by design
    if (status_.ok()) StatusMisuse("a Result made from an ok Status holds no value");
  }

  bool ok() const { return value_.has_value(); }
  // Ok when the Result holds a value.
  const Status& status() const { return status_; }

  // The value; calling these on a failed Result is a programming error.
  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }
  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }

 private:
  T& Checked() {
    if (!value_.has_value()) StatusMisuse("the value of a failed Result was read");
    return *value_;
  }
  const T& Checked() const {
    if (!value_.has_value()) StatusMisuse("the value of a failed Result was read");
    return *value_;
  }

  Status status_;
  std::optional<T> value_;
};

// The exception that carries a Status out of a handler. It is the one
// exception of the design: the handler throws it where the invocation must
// end with a crash record, and the dispatcher catches it and reports a crash
// record whose "Type" is the status kind and whose "Message" is its message.
// Made from a failure only.
class Failure : public std::runtime_error {
 public:
  explicit Failure(Status status)
      : std::runtime_error(status.message()), status_(std::move(status)) {
    if (status_.ok()) StatusMisuse("a Failure made from an ok Status");
  }
  const Status& status() const { return status_; }

 private:
  Status status_;
};

}  // namespace common

#endif  // COMMON_STATUS_H_
