#include "runtime/rpc/connection_table.h"

#include <sys/socket.h>

#include <algorithm>

namespace runtime {

ConnectionTable::Entry::Entry(ConnectionTable* table, int fd)
    : table_(table), fd_(fd), idle_since_(std::chrono::steady_clock::now()) {}

bool ConnectionTable::Entry::BeginWork(bool call) {
  std::lock_guard<std::mutex> lock(table_->mu_);
  if (closed_) return false;
  ++work_;
  if (call) served_ = true;
  return true;
}

void ConnectionTable::Entry::EndWork() {
  std::lock_guard<std::mutex> lock(table_->mu_);
  if (--work_ == 0) {
    idle_since_ = std::chrono::steady_clock::now();
    table_->changed_.notify_all();
  }
}

ConnectionTable::Entry* ConnectionTable::Idlest() {
  Entry* idlest = nullptr;
  for (const std::shared_ptr<Entry>& entry : entries_) {
    if (entry->work_ > 0 || entry->closed_) continue;
    if (idlest == nullptr || std::make_pair(entry->served_, entry->idle_since_) <
                                 std::make_pair(idlest->served_, idlest->idle_since_)) {
      idlest = entry.get();
    }
  }
  return idlest;
}

void ConnectionTable::MakeRoom() {
  std::unique_lock<std::mutex> lock(mu_);
  while (entries_.size() >= capacity_) {
    const bool closing = std::any_of(entries_.begin(), entries_.end(),
                                     [](const std::shared_ptr<Entry>& e) { return e->closed_; });
    if (!closing) {
      if (Entry* idlest = Idlest(); idlest != nullptr) {
        idlest->closed_ = true;
        // Its reader sees the end of the stream and the connection ends;
        // the socket stays open (and its number taken) until Remove.
        ::shutdown(idlest->fd_, SHUT_RDWR);
      }
    }
    changed_.wait(lock);
  }
}

std::shared_ptr<ConnectionTable::Entry> ConnectionTable::Add(int fd) {
  std::shared_ptr<Entry> entry(new Entry(this, fd));
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(entry);
  return entry;
}

void ConnectionTable::Remove(const std::shared_ptr<Entry>& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.remove(entry);
  changed_.notify_all();
}

size_t ConnectionTable::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace runtime
