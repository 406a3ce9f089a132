// Status and Result<T>: how failures travel through this system as values.
//
// A Status is either ok or a failure that carries a kind name and a message.
// The kind name is what the function host sees as the "Type" of an error
// record (for example "SyntaxError" or "UnmarshalTypeError"), so it is part of
// the contract of every function that returns a failure to the dispatcher.
#ifndef COMMON_STATUS_H_
#define COMMON_STATUS_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace common {

class Status {
 public:
  // An ok status.
  Status() = default;

  // A failure of the given kind; `kind` must not be empty.
  static Status Error(std::string kind, std::string message) {
    return Status(std::move(kind), std::move(message));
  }
  // A failure of the generic kind "Error".
  static Status Error(std::string message) { return Status("Error", std::move(message)); }

  bool ok() const { return kind_.empty(); }
  const std::string& kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Status(std::string kind, std::string message)
      : kind_(std::move(kind)), message_(std::move(message)) {}

  std::string kind_;
  std::string message_;
};

// A value or the failure that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}           // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {}   // NOLINT: `status` must not be ok

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

// The exception that carries a Status out of a handler. It is the one
// exception of the design: the dispatcher catches it and reports a crash
// record whose "Type" is the status kind and whose "Message" is its message.
class Failure : public std::runtime_error {
 public:
  explicit Failure(Status status)
      : std::runtime_error(status.message()), status_(std::move(status)) {}
  const Status& status() const { return status_; }

 private:
  Status status_;
};

}  // namespace common

#endif  // COMMON_STATUS_H_
