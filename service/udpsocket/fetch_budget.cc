/*
 * Keeps the hour's spending as a queue of timed entries plus their running sum, and the failed
 * files as a map from name to digest. Each public call takes the object's own mutex. The budget
 * calls drop expired entries before they judge or add bytes. Times are expected not to go
 * backwards between calls, since expiry looks at the front of the queue and stops at the first
 * entry still inside the window.
 */
#include "udpsocket/fetch_budget.h"

namespace vorlets {

uint64_t HourlyBudget::usedLocked(BudgetClock::time_point now) {
  while (!spent_.empty() && now - spent_.front().At >= kBudgetWindow) {
    total_ -= spent_.front().Bytes;
    spent_.pop_front();
  }
  return total_;
}

uint64_t HourlyBudget::Used(BudgetClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  return usedLocked(now);
}

bool HourlyBudget::Stands(uint64_t limit, BudgetClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t used = usedLocked(now);
  // The first test keeps the subtraction from wrapping. With a limit of 100, 70 used and a refused
  // fetch of 40, 40 > 30 gives false until use has fallen to 60.
  return used < limit && refused_ <= limit - used;
}

bool HourlyBudget::Take(uint64_t bytes, uint64_t limit,
                        BudgetClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t used = usedLocked(now);
  if (used > limit || bytes > limit - used) {
    refused_ = bytes;
    return false;
  }
  refused_ = 0;
  if (bytes > 0) {
    spent_.push_back(Spent{now, bytes});
    total_ += bytes;
  }
  return true;
}

uint64_t HourlyBudget::Left(uint64_t limit, BudgetClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t used = usedLocked(now);
  return used >= limit ? 0 : limit - used;
}

void HourlyBudget::Spend(uint64_t bytes, BudgetClock::time_point now) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  (void)usedLocked(now);
  // The chunks of one second make one entry.
  if (!spent_.empty() && now - spent_.back().At < std::chrono::seconds(1)) {
    spent_.back().Bytes += bytes;
  } else {
    spent_.push_back(Spent{now, bytes});
  }
  total_ += bytes;
}

void FailedFetches::Failed(const std::string& name, const std::string& hash,
                           uint64_t generation) {
  std::lock_guard<std::mutex> lock(mu_);
  if (generation != generation_) {
    failed_.clear();
    generation_ = generation;
  }
  // A full map drops new names but still updates the digest of a name it holds.
  if (failed_.size() >= kMaxRemembered && !failed_.contains(name)) return;
  failed_[name] = hash;
}

bool FailedFetches::HasFailed(const std::string& name, const std::string& hash,
                              uint64_t generation) {
  std::lock_guard<std::mutex> lock(mu_);
  if (generation != generation_) {
    failed_.clear();
    generation_ = generation;
    return false;
  }
  auto it = failed_.find(name);
  return it != failed_.end() && it->second == hash;
}

}  // namespace vorlets
