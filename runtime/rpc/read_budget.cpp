#include "runtime/rpc/read_budget.h"

#include <algorithm>

namespace runtime {

size_t ReadBudget::shared_in_use() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shared_used_;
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
  // Then it waits for its turn at the pool.
  const uint64_t ticket = budget_->next_ticket_++;
  budget_->waiting_.push_back(ticket);
  budget_->changed_.wait(lock, [&] {
    return budget_->waiting_.front() == ticket &&
           budget_->shared_used_ + bytes <= budget_->shared_bytes_;
  });
  budget_->waiting_.pop_front();
  budget_->shared_used_ += bytes;
  shared_used_ += bytes;
  pending_.shared_ += bytes;
  budget_->changed_.notify_all();  // the next in line may fit too
}

}  // namespace runtime
