/*
 * Measures the time since construction on the given clock, steady_clock by default, and latches
 * the answer once the limit is reached or the cancel function says stop.
 */
#include "Plugins/AgendaWeave/Reminder/ReminderBudget.h"

#include <chrono>
#include <utility>

namespace Calendar {

ReminderBudget::ReminderBudget(int64_t budgetMs, std::function<int64_t()> now, std::function<bool()> cancelled)
    : m_budgetMs(budgetMs), m_now(std::move(now)), m_cancelled(std::move(cancelled)) {
  if (!m_now)
    m_now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  m_start = m_now();
}

int64_t ReminderBudget::ElapsedMs() const { return m_now() - m_start; }

bool ReminderBudget::Spent() const {
  if (m_spent) return true;
  // Cancellation is asked first, so a cancelled pass ends even with time left.
  if (Cancelled() || ElapsedMs() >= m_budgetMs) m_spent = true;
  return m_spent;
}

}  // namespace Calendar
