// The connections a server has open, at most a fixed number, and how room
// is made for one more at that cap.
//
// At the cap the server closes the connection that has been idle longest
// instead of leaving the new one waiting: a connection that has never had a
// request read first (it is no one's working connection yet), then one
// that has only had calls answered at once (Pings: a health check's), and
// only then one that has had an invocation answered (the host's own); within
// each, the one whose last work ended longest ago. A connection with a call
// in flight, a reply being written or a read waiting for memory is never
// closed. When none can be closed, the new connection is refused at once
// (the caller closes it): accepting never waits. Below the cap nothing is
// closed, however long a connection has been idle: the host keeps its
// connection between invocations minutes apart.
#ifndef RUNTIME_RPC_CONNECTION_TABLE_H_
#define RUNTIME_RPC_CONNECTION_TABLE_H_

#include <chrono>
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
    // The work begun has ended (its reply is written). `invocation`: the
    // work was a call that is not answered at once (an Invoke), so the
    // connection is someone's working connection from now on.
    void EndWork(bool invocation = false);

   private:
    friend class ConnectionTable;
    Entry(ConnectionTable* table, int fd);
    // Whether this connection goes before `other` when room is made.
    bool ClosesBefore(const Entry& other) const;

    ConnectionTable* const table_;
    const int fd_;
    // Guarded by table_->mu_.
    int work_ = 0;
    bool called_ = false;   // a call has been read
    bool invoked_ = false;  // an invocation has been answered
    bool closed_ = false;   // shut down to make room
    std::chrono::steady_clock::time_point idle_since_;
  };

  // At most `capacity` connections open, and at most `max_closing` more that
  // have been shut down to make room and have not ended yet (each ends as
  // soon as its thread sees the end of its stream).
  explicit ConnectionTable(size_t capacity, size_t max_closing = 64)
      : capacity_(capacity), max_closing_(max_closing) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Registers the connection on socket `fd`, never waiting. At the cap,
  // shuts the connection that goes first (see above) down to make room.
  // Returns null, registering nothing, when no connection can be closed or
  // too many closed ones have not ended yet: the caller closes `fd`.
  std::shared_ptr<Entry> Add(int fd);
  // Unregisters a connection; call before its socket is closed.
  void Remove(const std::shared_ptr<Entry>& entry);

  // Connections registered now, those being closed included (for tests).
  size_t size() const;

 private:
  // The connection to close to make room, or null.
  Entry* FirstToClose();

  const size_t capacity_;
  const size_t max_closing_;
  mutable std::mutex mu_;
  std::list<std::shared_ptr<Entry>> entries_;
  size_t closing_ = 0;  // entries shut down to make room
};

}  // namespace runtime

#endif  // RUNTIME_RPC_CONNECTION_TABLE_H_
