// The connections a server has open, at most a fixed number, and how room
// is made for one more at that cap.
//
// At the cap the server closes the connection that has been idle longest
// instead of leaving the new one waiting: a connection that has never had a
// request read first (it is no one's working connection yet), then the one
// whose last call ended longest ago. A connection with a call in flight, a
// reply being written or a read waiting for memory is never closed. Below
// the cap nothing is closed, however long a connection has been idle: the
// host keeps its connection between invocations minutes apart.
#ifndef RUNTIME_RPC_CONNECTION_TABLE_H_
#define RUNTIME_RPC_CONNECTION_TABLE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace runtime {

class ConnectionTable {
 public:
  // One open connection's standing. Its methods may be called from any thread.
  class Entry {
   public:
    // Work on the connection's behalf begins: a call (`call`) or a wait of
    // its reader. False when the connection has been closed to make room:
    // the work is then not to be done.
    bool BeginWork(bool call);
    // The work begun has ended (its reply is written).
    void EndWork();

   private:
    friend class ConnectionTable;
    Entry(ConnectionTable* table, int fd);
    ConnectionTable* const table_;
    const int fd_;
    // Guarded by table_->mu_.
    int work_ = 0;
    bool served_ = false;  // a call has been read
    bool closed_ = false;  // shut down to make room
    std::chrono::steady_clock::time_point idle_since_;
  };

  explicit ConnectionTable(size_t capacity) : capacity_(capacity) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Returns once fewer than the capacity are open: at the cap, shuts the
  // idlest connection down (see above) and waits until it has been
  // removed; when none is idle, waits until one is or one ends.
  void MakeRoom();
  // Registers the connection on socket `fd`.
  std::shared_ptr<Entry> Add(int fd);
  // Unregisters a connection; call before its socket is closed.
  void Remove(const std::shared_ptr<Entry>& entry);

  // Connections open now (for tests).
  size_t size() const;

 private:
  // The idlest connection that may be closed, or null.
  Entry* Idlest();

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Entry>> entries_;
};

}  // namespace runtime

#endif  // RUNTIME_RPC_CONNECTION_TABLE_H_
