#pragma once
// The calendar's sync engine as the plug-in runs it: the real engine over the store on disk, the
// cloud stand-in with its faults and the host's recording controller; passes are counted by the
// engine's test observer.
#include <gtest/gtest.h>
#include <json/json.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Plugins/AgendaWeave/DataSync.h"
#include "Plugins/AgendaWeave/Reminder/ReminderUpdate.h"
#include "tests/Plugins/AgendaWeave/support/PassFixture.h"

namespace calendartest {

// The host's polling answer in seconds: long enough that only the first, immediate tick counts.
inline const int kQuietLoopSeconds = 3600;
inline const int kWaitMs = 30000;

// A host command text as the window sends it.
inline std::string TaskText(const std::string& cmd, const std::string& exdata = std::string()) {
  Json::Value task(Json::objectValue);
  task["cmd"] = cmd;
  task["exdata"] = exdata;
  task["taskId"] = 0;
  return standin::cloud::WriteJson(task);
}

class EngineFixture : public PassFixture {
 protected:
  void SetUp() override {
    PassFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host.SetLoopTime(kQuietLoopSeconds);
    builder = std::make_unique<Calendar::ReminderUpdate>(*db, Calendar::ReminderUpdate::kPeriodMs);
    engine = NewEngine();
  }

  std::unique_ptr<DataSync> NewEngine() {
    auto made = std::make_unique<DataSync>(*db, http, *builder);
    made->Config(&host);
    made->SetSettingsFile(settings);
    made->SetPassObserver([this](bool result) {
      std::lock_guard<std::mutex> lock(passLock);
      ++passes;
      lastResult = result;
      passDone.notify_all();
    });
    return made;
  }

  void TearDown() override {
    if (engine) engine->Stop();
    engine.reset();
    PassFixture::TearDown();
  }

  int Passes() {
    std::lock_guard<std::mutex> lock(passLock);
    return passes;
  }

  bool WaitPasses(int count, int waitMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(passLock);
    return passDone.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return passes >= count; });
  }

  // The first window message with this cmd, waited for; null JSON when none came.
  Json::Value WaitReply(const std::string& cmd, int waitMs = kWaitMs) {
    weavehost::SentMessage sent;
    const bool got = host.WaitForMessage(
        [&](const weavehost::SentMessage& m) {
          Json::Value v;
          return standin::cloud::ParseJson(m.text, v) && v["msg"]["cmd"].asString() == cmd;
        },
        waitMs, &sent);
    Json::Value v;
    if (got) standin::cloud::ParseJson(sent.text, v);
    return v;
  }

  // The usage events of one id, their "value" objects in order.
  std::vector<Json::Value> Usage(const std::string& eventId) {
    std::vector<Json::Value> out;
    for (const auto& text : host.Reports()) {
      Json::Value v;
      if (standin::cloud::ParseJson(text, v) && v["eventID"].asString() == eventId) out.push_back(v["value"]);
    }
    return out;
  }

  std::unique_ptr<Calendar::ReminderUpdate> builder;
  std::unique_ptr<DataSync> engine;
  std::mutex passLock;
  std::condition_variable passDone;
  int passes = 0;
  bool lastResult = false;
};

}  // namespace calendartest
