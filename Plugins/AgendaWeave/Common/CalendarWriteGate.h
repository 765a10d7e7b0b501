#pragma once
// The engine's one lock around every write of a sync pass, open only while a user is signed in:
// a sign-out takes the same lock, so it never interleaves with a pass writing under the account
// that is leaving, and a pass that finds the user gone afterwards writes nothing more.
#include <mutex>

#include "Plugins/AgendaWeave/Common/CalendarHttp.h"

class CalendarWriteGate {
 public:
  explicit CalendarWriteGate(CalendarHttp& http) : m_http(http) {}
  CalendarWriteGate(const CalendarWriteGate&) = delete;
  CalendarWriteGate& operator=(const CalendarWriteGate&) = delete;

  // The engine's lock; null: one of the gate's own.
  void Use(std::mutex* gate) { m_gate = gate ? gate : &m_own; }

  // The lock held while it owns; an empty lock when nobody is signed in any more.
  std::unique_lock<std::mutex> Enter() {
    std::unique_lock<std::mutex> lock(*m_gate);
    if (!m_http.GetUserStatus()) lock.unlock();
    return lock;
  }

 private:
  CalendarHttp& m_http;
  std::mutex m_own;
  std::mutex* m_gate = &m_own;
};
