#pragma once
// One sync pass as the engine runs it: a store on disk, the calendar cloud stand-in, the host's
// recording controller, the download and the upload. Local changes are written with the sqlite3
// program as the suite window writes them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/CalendarSyncDown.h"
#include "Plugins/AgendaWeave/CalendarSyncUp.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "base/MsgName.h"
#include "outside/cloud/CloudJson.h"
#include "outside/cloud/calendar/CalendarCloud.h"
#include "outside/cloud/calendar/CalendarModel.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"

namespace calendartest {

namespace calpaths = standin::cloud::calendarpaths;

inline const char* const kPassUser = "pass-u";
inline const char* const kPassToken = "pass-tok";
// The built-in calendar new local events go into.
inline const char* const kLocalCalendar = "Local calendar";
inline const char* const kLocalAccount = "Local account";
inline const char* const kLocalColor = "-8476161";

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// An event's moduleData as the suite window and the cloud carry it.
inline Json::Value EventData(const std::string& title, int64_t start, const std::string& calendar = kLocalCalendar,
                             const std::string& account = kLocalAccount, const std::string& color = kLocalColor) {
  Json::Value data(Json::objectValue);
  data["title"] = title;
  data["dtStart"] = static_cast<Json::Int64>(start);
  data["dtEnd"] = static_cast<Json::Int64>(start + 3600000);
  data["displayName"] = calendar;
  data["accountName"] = account;
  data["color"] = color;
  return data;
}

// A calendar's moduleData.
inline Json::Value CalendarData(const std::string& name, const std::string& account, const std::string& color) {
  Json::Value data(Json::objectValue);
  data["displayName"] = name;
  data["accountName"] = account;
  data["accountType"] = "Olmar";
  data["ownerAccout"] = account;
  data["color"] = color;
  return data;
}

class PassFixture : public CalendarTables {
 protected:
  struct Outcome {
    bool down = false;
    bool up = false;
    bool silent = false;
    int code = 100;
    std::string msg;
  };

  void SetUp() override {
    CalendarTables::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(user, token);
    host.SetHost(cloud.BaseUrl());
    SignIn(user, token);
    CalendarController::GetInstance().Config(&host);
    ASSERT_TRUE(http.Config());
    settings = testsupport::MakeTempDir("settings") + "/config.ini";
    SetMaxCount("");
    Halves();
  }

  // The client signed in as the fixture's user, and a download and upload over the store.
  void Halves() {
    http.SetUserInfo(user, token);
    http.firstSyncPending = true;
    http.logoutConfirmed = false;
    down = std::make_unique<SyncDown>(*db, http);
    up = std::make_unique<SyncUp>(*db, http);
    down->SetWriteGate(&gate);
    up->SetWriteGate(&gate);
    down->SetSettingsFile(settings);
  }

  // A store never synced and a cloud account of its own, as a new computer and a new user.
  void NewWorld(const std::string& openId) {
    down.reset();
    up.reset();
    user = openId;
    folder = testsupport::MakeTempDir("calendar");
    db = std::make_unique<Calendar::CalendarDb>(testsupport::BinDir() + Calendar::CalendarDb::kModuleFileName);
    db->Config(folder);
    ASSERT_TRUE(Calendar::CalendarTableProxy::CreateTable(*db));
    cloud.AddAccount(user, token);
    SignIn(user, token);
    Halves();
  }
  void TearDown() override { CalendarController::GetInstance().Config(nullptr); }

  void SignIn(const std::string& openId, const std::string& token) {
    SyncUserInfo user;
    user.openId = openId;
    user.token = token;
    user.isTourist = false;
    user.databaseDir = folder;
    user.calendarSyncOn = true;
    host.SetUserInfo(user);
  }

  void SetMaxCount(const std::string& value) {
    testsupport::WriteFile(settings, value.empty() ? "[Calendar]\nother=1\n" : "[Calendar]\nmax_count=" + value + "\n");
  }

  // The download, then the upload when the download ended true, as the engine runs them.
  Outcome Pass() {
    Outcome out;
    SyncDown::RecordList list;
    out.down = down->ExcuteSync(list);
    out.code = down->resultCode;
    out.msg = down->resultMsg;
    out.silent = down->silentFailure;
    if (!out.down) return out;
    up->cloudMaxVersion = down->cloudMaxVersion;
    out.up = up->ExcuteSync(list);
    out.code = up->resultCode;
    out.msg = up->resultMsg;
    out.silent = up->silentFailure;
    return out;
  }

  // Passes until one neither sends nor receives a change; false when that never happens.
  bool Settle(int most = 6) {
    for (int i = 0; i < most; ++i) {
      const std::size_t pushes = cloud.RequestsTo(calpaths::kPushData).size();
      const std::size_t pulls = cloud.RequestsTo(calpaths::kPullData).size();
      const Outcome o = Pass();
      if (o.down && o.up && pushes == cloud.RequestsTo(calpaths::kPushData).size() &&
          pulls == cloud.RequestsTo(calpaths::kPullData).size())
        return true;
    }
    return false;
  }

  // A new event as the suite window saves it; its Events row id.
  int64_t AddEvent(const std::string& title, int64_t start = 1767225600000LL) {
    const Json::Value data = EventData(title, start);
    Sql("INSERT INTO Events (calendar_id, title, dtStart, dtEnd, isModified) VALUES ((SELECT _id FROM Calendar WHERE "
        "displayName = 'Local calendar'), " +
        Quote(title) + ", " + std::to_string(start) + ", " + std::to_string(start + 3600000) + ", 1);");
    const std::string id = Value("SELECT MAX(_id) FROM Events;");
    Sql("INSERT INTO Sync (dataClass, localId, tableId, localVersion, contentHash, moduleData, localStatus, legacy) "
        "VALUES (20, '" + id + "_pc_event', '" + id + "_event', '" + std::to_string(NextVersion()) + "', " +
        Quote(Md5Of(standin::cloud::WriteJson(data))) + ", " + Quote(standin::cloud::WriteJson(data)) + ", 1, 0);");
    return std::stoll(id);
  }

  // An edit of a saved event as the suite window writes it.
  void EditEvent(int64_t eventId, const std::string& title) {
    const std::string start = Value("SELECT dtStart FROM Events WHERE _id = " + std::to_string(eventId) + ";");
    const Json::Value data = EventData(title, std::stoll(start));
    const std::string id = std::to_string(eventId);
    Sql("UPDATE Events SET title = " + Quote(title) + ", isModified = 1 WHERE _id = " + id +
        "; UPDATE Sync SET localStatus = CASE localStatus WHEN 1 THEN 1 ELSE 2 END, localVersion = '" +
        std::to_string(NextVersion()) + "', moduleData = " + Quote(standin::cloud::WriteJson(data)) +
        ", contentHash = " + Quote(Md5Of(standin::cloud::WriteJson(data))) +
        " WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " + id + ";");
  }

  void DeleteEvent(int64_t eventId) {
    Sql("UPDATE Sync SET localStatus = 3, localVersion = '" + std::to_string(NextVersion()) +
        "' WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " + std::to_string(eventId) + ";");
  }

  // A local version later than every one before, and later than the cloud's clock.
  int64_t NextVersion() {
    lastVersion = std::max(lastVersion + 1, NowMs());
    return lastVersion;
  }

  // Another device's event, straight into the cloud.
  int64_t CloudEvent(const std::string& title, int64_t start = 1767312000000LL) {
    Json::Value item(Json::objectValue);
    item["dataClass"] = 20;
    item["localId"] = title + "_other_event";
    item["localVersion"] = "1";
    item["contentHash"] = "h-" + title;
    item["moduleData"] = standin::cloud::WriteJson(EventData(title, start));
    return cloud.SeedRecord(user, item);
  }

  std::vector<Json::Value> LiveCloud() const {
    std::vector<Json::Value> live;
    for (const auto& r : cloud.Records(user))
      if (r["status"].asInt() == 1 || r["status"].asInt() == 2) live.push_back(r);
    return live;
  }

  // Local rows and the cloud's live records agree: the same guids and versions, each event's
  // title and times those of its moduleData, each localId once in the cloud.
  void ExpectConverged() {
    std::map<int64_t, Json::Value> live;
    std::map<std::string, int> perLocalId;
    for (const auto& r : LiveCloud()) {
      live[r["guid"].asInt64()] = r;
      ++perLocalId[r["localId"].asString()];
    }
    for (const auto& kv : perLocalId) EXPECT_EQ(kv.second, 1) << "localId " << kv.first << " in the cloud";
    // One query: the sqlite3 program per row would take long for thousands of events.
    std::map<int64_t, std::vector<std::string>> local;
    for (const auto& row : Rows("SELECT s.guid, s.cloudVersion, s.dataClass, s.localStatus, e.title, e.dtStart, "
                                "e.dtEnd FROM Sync s LEFT JOIN Events e ON s.dataClass = 20 AND "
                                "CAST(s.tableId AS INTEGER) = e._id WHERE s.guid > 0;"))
      if (row.size() == 7) local[std::stoll(row[0])] = row;
    EXPECT_EQ(local.size(), live.size());
    for (const auto& kv : live) {
      SCOPED_TRACE("guid " + std::to_string(kv.first));
      auto it = local.find(kv.first);
      ASSERT_NE(it, local.end());
      EXPECT_EQ(it->second[1], std::to_string(kv.second["cloudVersion"].asInt64()));
      EXPECT_EQ(it->second[3], "0");
      if (kv.second["dataClass"].asInt() != 20) continue;
      Json::Value data;
      ASSERT_TRUE(standin::cloud::ParseJson(kv.second["moduleData"].asString(), data));
      EXPECT_EQ(it->second[4] + "|" + it->second[5] + "|" + it->second[6],
                data["title"].asString() + "|" + std::to_string(data["dtStart"].asInt64()) + "|" +
                    std::to_string(data["dtEnd"].asInt64()));
    }
    // Built-in calendars go up only into an empty cloud; every other local change is up.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Sync WHERE (localStatus <> 0 OR guid IS NULL) AND NOT (dataClass = 10 AND "
                    "CAST(tableId AS INTEGER) IN (SELECT _id FROM Calendar WHERE accountType = 'LOCAL'));"),
              "0");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM (SELECT event_id, name FROM ExtendedProperties GROUP BY event_id, name "
                    "HAVING COUNT(*) > 1);"),
              "0");
  }

  // The HAS_NEW_DATA notices sent, in order: kind and the row ids.
  std::vector<std::pair<std::string, std::string>> Notices() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : host.Messages()) {
      Json::Value v;
      if (!standin::cloud::ParseJson(m.text, v) || v["msg"]["cmd"].asString() != CallendarMsg::HAS_NEW_DATA) continue;
      out.emplace_back(v["msg"]["exdata"].asString(), standin::cloud::WriteJson(v["msg"]["recordIdTable"]));
    }
    return out;
  }

  int Messages(const std::string& cmd) {
    int n = 0;
    for (const auto& m : host.Messages()) {
      Json::Value v;
      n += standin::cloud::ParseJson(m.text, v) && v["msg"]["cmd"].asString() == cmd;
    }
    return n;
  }

  std::string StoredVersion() { return Value("SELECT ex1 FROM Config;"); }

  standin::cloud::CalendarCloud cloud;
  weavehost::RecordingController host;
  CalendarHttp http{testsupport::BinDir() + CalendarHttp::kTransferModuleFile};
  std::mutex gate;
  std::unique_ptr<SyncDown> down;
  std::unique_ptr<SyncUp> up;
  std::string settings;
  int64_t lastVersion = 0;
  std::string user = kPassUser;
  std::string token = kPassToken;
};

}  // namespace calendartest
