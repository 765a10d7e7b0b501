/*
 * Turns each call of the usage report interface into an Event in one list, so that a test can read
 * back which reports were made and in what order. The Push methods fill only the fields their
 * event has, leave the rest at the defaults and hand the event to Add. Add, Events and Clear share
 * one mutex, so a test may read while an engine's thread still reports.
 */
#pragma once
// Records the usage events a sync engine sends, in place of the report worker; can refuse the
// pass outcome with an exception, as a failing report would.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/IUsageReport.h"

namespace notetest {

class RecordingUsageReport : public SyncService::IUsageReport {
 public:
  static constexpr const char* kPassOutcome = "10085";
  static constexpr const char* kPassFailure = "10259";
  static constexpr const char* kNoteContent = "11_12_12";

  struct Event {
    std::string id;
    std::int32_t moduleId = 0;
    bool result = false;
    std::int32_t code = 0;
    std::string module;
    std::string detail;
    std::shared_ptr<SyncService::Note> note;
  };

  void PushW688_10085(std::int32_t moduleId, bool result, std::int32_t errorCode) override {
    Event e;
    e.id = kPassOutcome;
    e.moduleId = moduleId;
    e.result = result;
    e.code = errorCode;
    Add(std::move(e));
    // Thrown after Add, so the outcome is on record even when the caller sees the report fail; Add
    // has released the mutex by then.
    if (m_throwOnOutcome.load()) throw std::runtime_error("usage report refused");
  }
  void PushW688_10259(const std::string& module, std::int32_t code, const std::string& detail) override {
    Event e;
    e.id = kPassFailure;
    e.module = module;
    e.code = code;
    e.detail = detail;
    Add(std::move(e));
  }
  void PushW688_11_12_12(std::shared_ptr<SyncService::Note> note, std::int32_t operation) override {
    Event e;
    e.id = kNoteContent;
    // The code field holds the operation for this event, so look at the id before reading it.
    e.code = operation;
    e.note = std::move(note);
    Add(std::move(e));
  }

  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The caller gets a copy: later events and Clear do not change it.
    return m_events;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
  }
  void ThrowOnPassOutcome(bool on) { m_throwOnOutcome.store(on); }

 private:
  void Add(Event e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(e));
  }

  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  std::atomic<bool> m_throwOnOutcome{false};
};

}  // namespace notetest
