// A bound on the memory that messages read from the connections hold until
// their calls are served.
//
// Every message's body is charged before it is read into memory: twice its
// length while it is read and decoded (the message and the record decoded
// from it), and, for a call's argument, its length from then until the call
// has been answered. Each connection holds small messages out of an
// allowance of its own, so the host's Pings and ordinary invocations never
// wait for anybody; larger ones come out of a pool shared by the process,
// granted in the order asked for, of which one connection may hold at most
// a share. A connection that would pass its share stops reading until its
// own calls have been served; one that finds the pool short waits its turn.
#ifndef RUNTIME_RPC_READ_BUDGET_H_
#define RUNTIME_RPC_READ_BUDGET_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "runtime/codec/stream.h"

namespace runtime {

// Bytes each connection holds without asking the pool: a Ping and an
// invocation whose message is up to 32 KiB (a rule-evaluation event is a
// few KB).
inline constexpr size_t kConnectionAllowanceBytes = size_t{64} << 10;
// The pool shared by the connections for larger messages; with at most
// kMaxConnections allowances, the process's messages hold 64 MiB at most.
inline constexpr size_t kSharedReadBytes = size_t{32} << 20;
// Most of the pool one connection holds: a message of the largest size
// while it is decoded.
inline constexpr size_t kConnectionShareBytes = 2 * kMaxMessageBytes;

class ReadBudget {
 public:
  explicit ReadBudget(size_t shared_bytes = kSharedReadBytes,
                      size_t allowance_bytes = kConnectionAllowanceBytes,
                      size_t share_bytes = kConnectionShareBytes)
      : shared_bytes_(shared_bytes), allowance_bytes_(allowance_bytes), share_bytes_(share_bytes) {}
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  // Bytes of the pool held now (for tests).
  size_t shared_in_use() const;

 private:
  friend class ConnectionBudget;
  const size_t shared_bytes_;
  const size_t allowance_bytes_;
  const size_t share_bytes_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  size_t shared_used_ = 0;
  std::deque<uint64_t> waiting_;  // tickets of the connections waiting for the pool
  uint64_t next_ticket_ = 0;
};

// One connection's part of a ReadBudget: the charges of its messages. Taken
// by the connection's reading thread; charges may be released on any thread.
class ConnectionBudget {
 public:
  // Bytes held; given back when destroyed.
  class Charge {
   public:
    Charge() = default;
    ~Charge() { ShrinkTo(0); }
    Charge(Charge&& other) noexcept { *this = std::move(other); }
    Charge& operator=(Charge&& other) noexcept;
    // Gives back all but `bytes` of the charge (the pool's part first).
    void ShrinkTo(size_t bytes);
    size_t bytes() const { return allowance_ + shared_; }

   private:
    friend class ConnectionBudget;
    ConnectionBudget* owner_ = nullptr;
    size_t allowance_ = 0;
    size_t shared_ = 0;
  };

  // Without a budget, nothing is counted and nothing waits.
  explicit ConnectionBudget(ReadBudget* budget) : budget_(budget) {}
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // Charges a message body of `message_bytes` (twice that, see above),
  // waiting until the connection may hold it. The charge adds to the
  // pending one.
  void TakeForMessage(uint64_t message_bytes);
  // The charges taken since the last call, as one.
  Charge TakePending() { return std::move(pending_); }

 private:
  void Release(size_t allowance, size_t shared);

  ReadBudget* const budget_;
  // Guarded by budget_->mu_.
  size_t allowance_used_ = 0;
  size_t shared_used_ = 0;
  Charge pending_;  // touched by the reading thread only
};

}  // namespace runtime

#endif  // RUNTIME_RPC_READ_BUDGET_H_
