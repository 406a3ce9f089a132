/*
 * Keeps the open connections in a list under one mutex, which also guards the state of each entry.
 * BeginWork and EndWork bracket work and keep its count, and an entry at zero may be closed. When
 * Add finds the table full, it shuts down the idle entry that sorts first, which stays listed
 * until Remove.
 */
#include "runtime/rpc/connection_table.h"

#include <sys/socket.h>

#include <tuple>

namespace runtime {

ConnectionTable::Entry::Entry(ConnectionTable* table, int fd)
    : table_(table), fd_(fd), idle_since_(std::chrono::steady_clock::now()) {}

bool ConnectionTable::Entry::BeginWork(bool call) {
  std::lock_guard<std::mutex> lock(table_->mu_);
  if (closed_) return false;
  ++work_;
  if (call) called_ = true;
  return true;
}

void ConnectionTable::Entry::EndWork(bool invocation) {
  std::lock_guard<std::mutex> lock(table_->mu_);
  if (invocation) invoked_ = true;
  if (--work_ == 0) idle_since_ = std::chrono::steady_clock::now();
}

bool ConnectionTable::Entry::ClosesBefore(const Entry& other) const {
  // false sorts before true, so an entry never invoked and idle for a second goes before an
  // invoked one idle for an hour.
  return std::tie(invoked_, called_, idle_since_) <
         std::tie(other.invoked_, other.called_, other.idle_since_);
}

ConnectionTable::Entry* ConnectionTable::FirstToClose() {
  Entry* first = nullptr;
  for (const std::shared_ptr<Entry>& entry : entries_) {
    if (entry->work_ > 0 || entry->closed_) continue;
    if (first == nullptr || entry->ClosesBefore(*first)) first = entry.get();
  }
  return first;
}

std::shared_ptr<ConnectionTable::Entry> ConnectionTable::Add(int fd) {
  std::shared_ptr<Entry> entry(new Entry(this, fd));
  std::lock_guard<std::mutex> lock(mu_);
  // Closing entries take no capacity: with capacity 2, three entries of which one is closing count
  // as 2, so the table is full.
  if (entries_.size() - closing_ >= capacity_) {
    Entry* first = closing_ < max_closing_ ? FirstToClose() : nullptr;
    if (first == nullptr) return nullptr;
    first->closed_ = true;
    ++closing_;
    // Its reader sees the end of the stream and the connection ends; the
    // socket stays open (and its number taken) until Remove.
    ::shutdown(first->fd_, SHUT_RDWR);
  }
  entries_.push_back(entry);
  return entry;
}

void ConnectionTable::Remove(const std::shared_ptr<Entry>& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  if (entry->closed_) --closing_;
  entries_.remove(entry);
}

size_t ConnectionTable::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace runtime
