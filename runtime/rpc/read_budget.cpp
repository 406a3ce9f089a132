#include "runtime/rpc/read_budget.h"

#include <algorithm>

namespace runtime {

size_t ReadBudget::shared_in_use() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shared_used_;
}

size_t ReadBudget::waiting_for_pool() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_.size();
}

void ReadBudget::StartYieldTimes(Clock::time_point now) {
  for (ConnectionBudget* connection : arriving_) {
    if (!connection->yield_by_) connection->yield_by_ = now + yield_time_;
  }
}

std::optional<ReadBudget::Clock::time_point> ReadBudget::CutOffOverdue(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (ConnectionBudget* connection : arriving_) {
    if (!connection->yield_by_ || connection->cut_) continue;
    if (*connection->yield_by_ <= now) {
      // Its reading thread sees the stream end and gives the memory back.
      connection->cut_ = true;
      if (connection->cut_off_) connection->cut_off_();
    } else if (!next || *connection->yield_by_ < *next) {
      next = connection->yield_by_;
    }
  }
  return next;
}

ConnectionBudget::Charge& ConnectionBudget::Charge::operator=(Charge&& other) noexcept {
  if (this != &other) {
    ShrinkTo(0);
    owner_ = other.owner_;
    allowance_ = other.allowance_;
    shared_ = other.shared_;
    other.allowance_ = other.shared_ = 0;
  }
  return *this;
}

void ConnectionBudget::Charge::ShrinkTo(size_t bytes) {
  if (owner_ == nullptr || bytes >= this->bytes()) return;
  size_t excess = this->bytes() - bytes;
  const size_t shared = std::min(excess, shared_);
  const size_t allowance = excess - shared;
  shared_ -= shared;
  allowance_ -= allowance;
  owner_->Release(allowance, shared);
}

void ConnectionBudget::Release(size_t allowance, size_t shared) {
  std::lock_guard<std::mutex> lock(budget_->mu_);
  allowance_used_ -= allowance;
  shared_used_ -= shared;
  budget_->shared_used_ -= shared;
  budget_->changed_.notify_all();
}

void ConnectionBudget::EndArrival() {
  if (!arriving_) return;
  arriving_ = false;
  std::lock_guard<std::mutex> lock(budget_->mu_);
  std::vector<ConnectionBudget*>& arriving = budget_->arriving_;
  arriving.erase(std::find(arriving.begin(), arriving.end(), this));
  yield_by_.reset();
  cut_ = false;
}

void ConnectionBudget::TakeForMessage(uint64_t message_bytes) {
  if (budget_ == nullptr) return;
  // Beyond any ceiling the reader applies, a charge is clamped to what one
  // connection may hold at all, so that it can always be granted.
  const size_t bytes = static_cast<size_t>(std::min<uint64_t>(
      2 * message_bytes, std::min(budget_->share_bytes_, budget_->shared_bytes_)));
  pending_.owner_ = this;
  std::unique_lock<std::mutex> lock(budget_->mu_);
  if (allowance_used_ + bytes <= budget_->allowance_bytes_) {
    allowance_used_ += bytes;
    pending_.allowance_ += bytes;
    return;
  }
  // Over its share, the connection waits for its own calls to be served.
  budget_->changed_.wait(lock, [&] { return shared_used_ + bytes <= budget_->share_bytes_; });
  // Then it waits for the pool, newest first. Meanwhile the messages
  // arriving on the pool's memory must arrive within their yield time.
  std::vector<uint64_t>& waiting = budget_->waiting_;
  const uint64_t ticket = budget_->next_ticket_++;
  waiting.push_back(ticket);
  budget_->StartYieldTimes(Clock::now());
  while (waiting.back() != ticket || budget_->shared_used_ + bytes > budget_->shared_bytes_) {
    const std::optional<Clock::time_point> next_cut = budget_->CutOffOverdue(Clock::now());
    if (next_cut) {
      budget_->changed_.wait_until(lock, *next_cut);
    } else {
      budget_->changed_.wait(lock);
    }
  }
  waiting.pop_back();
  budget_->shared_used_ += bytes;
  shared_used_ += bytes;
  pending_.shared_ += bytes;
  if (!arriving_) {
    arriving_ = true;
    budget_->arriving_.push_back(this);
  }
  if (waiting.empty()) {
    // Nobody waits for the pool: the messages arriving on it take the time
    // any message has.
    for (ConnectionBudget* connection : budget_->arriving_) connection->yield_by_.reset();
  } else {
    budget_->StartYieldTimes(Clock::now());
  }
  budget_->changed_.notify_all();  // the next in line may fit too
}

}  // namespace runtime
