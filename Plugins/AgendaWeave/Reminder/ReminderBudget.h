#pragma once
// The time one reminder pass may spend expanding linked-account events, and the bounds of one
// rule's expansion. A pass that runs out stops where it is; what is left waits for the next
// minute. Events come from servers the user names: nothing they hold may keep the reminder thread
// (and so the plug-in's stop) busy without end.
#include <cstdint>
#include <functional>

namespace Calendar {

class ReminderBudget {
 public:
  static constexpr int64_t kDefaultBudgetMs = 2000;
  // Per rule and pass: occurrences kept and iterator steps taken.
  static constexpr int kMaxOccurrences = 1000;
  static constexpr int kMaxIterations = 100000;

  // now: a monotonic clock in milliseconds (default: steady_clock); cancelled: asked at every
  // look, true ends the pass at once (default: never).
  explicit ReminderBudget(int64_t budgetMs = kDefaultBudgetMs, std::function<int64_t()> now = {},
                          std::function<bool()> cancelled = {});

  // True once the time is spent or the pass is cancelled; stays true.
  bool Spent() const;
  // Whether the pass was cancelled rather than out of time.
  bool Cancelled() const { return m_cancelled && m_cancelled(); }
  int64_t ElapsedMs() const;

 private:
  int64_t m_budgetMs;
  std::function<int64_t()> m_now;
  std::function<bool()> m_cancelled;
  int64_t m_start = 0;
  mutable bool m_spent = false;
};

}  // namespace Calendar
