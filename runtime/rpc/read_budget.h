// A bound on the memory that messages read from the connections hold until
// their calls are served.
//
// Every message's body is charged before it is read into memory: twice its
// length while it is read and decoded (the message and the record decoded
// from it), and, for a call's argument, its length from then until the call
// has been answered. Each connection holds small messages out of an
// allowance of its own, so the host's Pings and ordinary invocations never
// wait for anybody; larger ones come out of a pool shared by the process,
// of which one connection may hold at most a share. A connection that would
// pass its share stops reading until its own calls have been served; one
// that finds the pool short waits its turn.
//
// A message granted memory of the pool holds it while its bytes arrive, and
// a peer that begins a large message and stalls would hold it for the whole
// time a message may take to arrive. So while another connection waits for
// the pool, a message still arriving on its memory has a short time (a
// yield time) to arrive whole; past it, its connection's stream is cut off
// and the memory comes back. And the pool goes to the newest waiting message
// first: those that have waited longest are the likeliest to belong to
// stalled peers, which would each hold the pool for a yield time in turn,
// while a message that just arrived (the host's) is granted within one.
#ifndef RUNTIME_RPC_READ_BUDGET_H_
#define RUNTIME_RPC_READ_BUDGET_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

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
// Time a message still arriving on memory of the pool has to arrive whole
// once another connection waits for the pool: the host, on the same machine,
// sends a message of the largest size in tens of milliseconds.
inline constexpr std::chrono::milliseconds kPoolYieldTime{1000};

class ConnectionBudget;

class ReadBudget {
 public:
  explicit ReadBudget(size_t shared_bytes = kSharedReadBytes,
                      size_t allowance_bytes = kConnectionAllowanceBytes,
                      size_t share_bytes = kConnectionShareBytes,
                      std::chrono::milliseconds yield_time = kPoolYieldTime)
      : shared_bytes_(shared_bytes),
        allowance_bytes_(allowance_bytes),
        share_bytes_(share_bytes),
        yield_time_(yield_time) {}
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  // Bytes of the pool held now, and connections waiting for it (for tests).
  size_t shared_in_use() const;
  size_t waiting_for_pool() const;

 private:
  friend class ConnectionBudget;
  using Clock = std::chrono::steady_clock;

  // Gives each arriving message that has no yield time yet one from `now`.
  void StartYieldTimes(Clock::time_point now);
  // Cuts off the arriving messages whose yield time has passed; returns
  // when the next one is due, if any. Called by waiting connections.
  std::optional<Clock::time_point> CutOffOverdue(Clock::time_point now);

  const size_t shared_bytes_;
  const size_t allowance_bytes_;
  const size_t share_bytes_;
  const std::chrono::milliseconds yield_time_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  size_t shared_used_ = 0;
  std::vector<uint64_t> waiting_;  // tickets of the connections waiting for the pool, newest last
  uint64_t next_ticket_ = 0;
  // The connections whose message being read holds memory of the pool.
  std::vector<ConnectionBudget*> arriving_;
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

  // Without a budget, nothing is counted and nothing waits. `cut_off` ends
  // the connection's stream at once, so that a message arriving on memory
  // of the pool past its yield time fails; it is called on another
  // connection's reading thread, under the budget's lock, so it must neither
  // wait nor use the budget. Empty: such a message is never cut off.
  explicit ConnectionBudget(ReadBudget* budget, std::function<void()> cut_off = {})
      : budget_(budget), cut_off_(std::move(cut_off)) {}
  ~ConnectionBudget() { EndArrival(); }
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // Charges a message body of `message_bytes` (twice that, see above),
  // waiting until the connection may hold it. The charge adds to the
  // pending one. From then until MessageArrived or TakePending, a charge
  // from the pool makes the message one that is arriving.
  void TakeForMessage(uint64_t message_bytes);
  // The message charged last has arrived whole: it is no longer cut off.
  void MessageArrived() { EndArrival(); }
  // The charges taken since the last call, as one; the message charged
  // last, arrived or not, is no longer arriving.
  Charge TakePending() {
    EndArrival();
    return std::move(pending_);
  }

 private:
  using Clock = std::chrono::steady_clock;
  friend class ReadBudget;

  void Release(size_t allowance, size_t shared);
  // Ends the arriving state of the message charged last, if it has one.
  void EndArrival();

  ReadBudget* const budget_;
  const std::function<void()> cut_off_;
  // Guarded by budget_->mu_.
  size_t allowance_used_ = 0;
  size_t shared_used_ = 0;
  // While arriving: when the message must have arrived (set while another
  // connection waits for the pool), and whether it has been cut off.
  std::optional<Clock::time_point> yield_by_;
  bool cut_ = false;
  // Touched by the reading thread only.
  Charge pending_;
  bool arriving_ = false;  // listed in budget_->arriving_
};

}  // namespace runtime

#endif  // RUNTIME_RPC_READ_BUDGET_H_
