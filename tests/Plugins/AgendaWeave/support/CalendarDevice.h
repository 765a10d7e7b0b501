#pragma once
// One calendar device: a weavehost child running libAgendaWeave.dylib with a HOME and a database
// folder of its own, signed in to the calendar cloud stand-in, fed commands through its standard
// input; its output (every controller call) in a file. Local changes are written with the sqlite3
// program as the suite window writes them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/calendar/CalendarCloud.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"
#include "tests/Plugins/AgendaWeave/support/EngineFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

extern char** environ;

namespace calendartest {

class CalendarDevice {
 public:
  CalendarDevice(std::string name, std::string cloudUrl, std::string openId, std::string token)
      : name(std::move(name)), cloudUrl(std::move(cloudUrl)), openId(std::move(openId)), token(std::move(token)) {
    home = testsupport::MakeTempDir("device-" + this->name);
    dbDir = home + "/db";
  }
  ~CalendarDevice() { Kill(); }
  CalendarDevice(const CalendarDevice&) = delete;
  CalendarDevice& operator=(const CalendarDevice&) = delete;

  std::string DbPath() const { return dbDir + "/CalendarSync.db"; }
  std::string OutPath() const { return home + "/out.txt"; }

  std::string UserDataDir() const { return home + "/Library/Application Support"; }
  std::string LogText() const { return testsupport::ReadFile(UserDataDir() + "/tessary/log/sync_service_log/" + kLogName); }

  bool Start() {
    std::filesystem::create_directories(UserDataDir() + "/tessary");
    testsupport::WriteFile(UserDataDir() + "/tessary/config.json", "{\"deviceId\":\"device-" + name + "\"}");
    testsupport::WriteFile(home + "/me.user", "openId=" + openId + "\ntoken=" + token +
                                                  "\nisTourist=0\ncalendarSyncOn=1\nreminderOn=0\nloopTime=3600\nhost=" +
                                                  cloudUrl + "\ndatabaseDir=" + dbDir + "/\n");
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, OutPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::vector<std::string> argv = {binDir + "weavehost", "--user", home + "/me.user", "libAgendaWeave.dylib"};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // HOME and what extraEnv sets replace the inherited values (the first of a name wins).
    auto replaced = [&](const char* entry) {
      if (std::strncmp(entry, "HOME=", 5) == 0) return true;
      for (const std::string& extra : extraEnv) {
        const std::size_t name = extra.find('=');
        if (name != std::string::npos && std::strncmp(entry, extra.c_str(), name + 1) == 0) return true;
      }
      return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) env.push_back(*e);
    env.push_back("HOME=" + home);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
      ::close(in[1]);
      pid = -1;
      return false;
    }
    input = in[1];
    return true;
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (input >= 0) {
      EXPECT_EQ(::write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
  }
  void Command(const std::string& cmd, const std::string& exdata = "") { Send(TaskText(cmd, exdata)); }

  std::string Output() const { return testsupport::ReadFile(OutPath()); }
  // How many printed controller lines since `from` hold piece.
  int Count(const std::string& piece, std::size_t from = 0) const {
    const std::string out = Output();
    return from >= out.size() ? 0 : Occurrences(out.substr(from), piece);
  }
  // Bounds are generous: a loaded machine runs a pass slowly, and a wait ends as soon as it holds.
  static constexpr int kWaitMs = 60000;
  bool WaitCount(const std::string& piece, int count, std::size_t from = 0, int ms = kWaitMs) const {
    return WaitUntil([&] { return Count(piece, from) >= count; }, ms);
  }
  std::size_t Mark() const { return Output().size(); }

  // Each sync pass ends with one count event; its result 1 or 0.
  static constexpr const char* kPassReport = "W688|10086";
  int Passes(std::size_t from = 0) const { return Count(kPassReport, from); }
  enum class Pass { Ok, Failed, Silent, None };
  // Runs a pass through the window's page command and waits for its end: a count event with its
  // result, or the engine's logged failure of a pass that reports nothing.
  Pass SyncPass(int ms = kWaitMs) {
    const std::size_t from = Mark();
    const std::size_t logFrom = LogText().size();
    Command("ENTER_CUR_PAGE");
    auto failedInLog = [&] {
      const std::string log = LogText();
      if (log.size() <= logFrom) return false;
      const std::string tail = log.substr(logFrom);
      return tail.find("sync down errror") != std::string::npos || tail.find("sync up errror") != std::string::npos;
    };
    if (!WaitUntil([&] { return Count(kPassReport, from) > 0 || failedInLog(); }, ms)) return Pass::None;
    // The report follows the failure's log line on the same thread.
    if (Count(kPassReport, from) == 0 && !WaitUntil([&] { return Count(kPassReport, from) > 0; }, 300))
      return Pass::Silent;
    return Count("\"result\":1}", from) > 0 ? Pass::Ok : Pass::Failed;
  }
  bool Sync(int ms = kWaitMs) { return SyncPass(ms) == Pass::Ok; }

  // Passes until one ends well with nothing pulled or pushed.
  bool Settle(standin::cloud::CalendarCloud& cloud, int most = 6) {
    for (int i = 0; i < most; ++i) {
      const std::size_t pushes = cloud.RequestsTo(standin::cloud::calendarpaths::kPushData).size();
      const std::size_t pulls = cloud.RequestsTo(standin::cloud::calendarpaths::kPullData).size();
      if (SyncPass() != Pass::Ok) continue;
      if (pushes == cloud.RequestsTo(standin::cloud::calendarpaths::kPushData).size() &&
          pulls == cloud.RequestsTo(standin::cloud::calendarpaths::kPullData).size())
        return true;
    }
    return false;
  }

  // Ends the input: weavehost stops the plug-in and exits. Its exit status; -1 on a time-out.
  int Finish(int ms = 20000) {
    if (input >= 0) ::close(input);
    input = -1;
    return Reap(ms);
  }
  void Kill() {
    if (pid > 0) ::kill(pid, SIGKILL);
    if (input >= 0) ::close(input);
    input = -1;
    Reap(5000);
  }

  // True while one of the device's threads sleeps in the kernel: a thread held in SQLite's busy
  // handler retries the lock between such sleeps (x86-64 nanosleep 35, clock_nanosleep 230).
  bool Sleeping() const {
    if (pid <= 0) return false;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream in(task.path() / "syscall");
      long nr = -1;
      if (in >> nr && (nr == 35 || nr == 230)) return true;
    }
    return false;
  }

  std::string Sql(const std::string& sql) const {
    std::string out;
    testsupport::RunProgram(testsupport::SqliteArgs(DbPath()), &out, sql);
    return out;
  }
  std::string Value(const std::string& sql) const {
    const std::string out = Sql(sql);
    return out.substr(0, out.find('\n'));
  }

  // A new event as the suite window saves it (rule: a recurrence, or empty); its Events id.
  int64_t AddEvent(const std::string& title, int64_t start, const std::string& rule = "") {
    Json::Value data = EventData(title, start);
    std::string end = std::to_string(start + 3600000);
    std::string duration;
    if (!rule.empty()) {
      data["rule"] = rule;
      data["duration"] = "P3600S";
      data.removeMember("dtEnd");
      end = "NULL";
      duration = "P3600S";
    }
    const std::string text = standin::cloud::WriteJson(data);
    const std::string id = Value(
        "INSERT INTO Events (calendar_id, title, dtStart, dtEnd, rule, duration, isModified) VALUES ((SELECT _id FROM "
        "Calendar WHERE displayName = 'Local calendar'), " + Quote(title) + ", " + std::to_string(start) + ", " + end +
        ", " + Quote(rule) + ", " + Quote(duration) + ", 1); SELECT MAX(_id) FROM Events;");
    Sql("INSERT INTO Sync (dataClass, localId, tableId, localVersion, contentHash, moduleData, localStatus, legacy) "
        "VALUES (20, '" + id + "_pc_event', '" + id + "_event', '" + std::to_string(NextVersion()) + "', " +
        Quote(Md5Of(text)) + ", " + Quote(text) + ", 1, 0);");
    return std::stoll(id);
  }
  void EditEvent(int64_t eventId, const std::string& title) {
    const std::string id = std::to_string(eventId);
    Json::Value data;
    standin::cloud::ParseJson(Value("SELECT moduleData FROM Sync WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " +
                                    id + ";"),
                              data);
    data["title"] = title;
    const std::string text = standin::cloud::WriteJson(data);
    Sql("UPDATE Events SET title = " + Quote(title) + ", isModified = 1 WHERE _id = " + id +
        "; UPDATE Sync SET localStatus = CASE localStatus WHEN 1 THEN 1 ELSE 2 END, localVersion = '" +
        std::to_string(NextVersion()) + "', moduleData = " + Quote(text) + ", contentHash = " + Quote(Md5Of(text)) +
        " WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " + id + ";");
  }
  void DeleteEvent(int64_t eventId) {
    Sql("UPDATE Sync SET localStatus = 3, localVersion = '" + std::to_string(NextVersion()) +
        "' WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " + std::to_string(eventId) + ";");
  }
  void AddCalendar(const std::string& displayName) {
    const std::string text = standin::cloud::WriteJson(CalendarData(displayName, "me", "4"));
    Sql("INSERT INTO Calendar (displayName, accountName, accountType, color) VALUES (" + Quote(displayName) +
        ", 'me', 'Olmar', '4'); INSERT INTO Sync (dataClass, localId, tableId, localVersion, contentHash, moduleData, "
        "localStatus, legacy) VALUES (10, (SELECT MAX(_id) FROM Calendar) || '_pc_calendar', (SELECT MAX(_id) FROM "
        "Calendar) || '_calendar', '" + std::to_string(NextVersion()) + "', " + Quote(Md5Of(text)) + ", " + Quote(text) +
        ", 1, 0);");
  }
  // The event id of a title on this device ("" when none).
  std::string EventId(const std::string& title) const {
    return Value("SELECT _id FROM Events WHERE title = " + Quote(title) + ";");
  }

  const std::string name;
  const std::string cloudUrl;
  std::string openId;
  std::string token;
  std::string home;
  std::string dbDir;
  pid_t pid = -1;
  // Where weavehost and the modules it loads lie (a copy with other modules, for instance).
  std::string binDir = testsupport::BinDir();
  std::vector<std::string> extraEnv;

 private:
  int Reap(int ms) {
    if (pid <= 0) return -1;
    int status = 0;
    for (int waited = 0; waited < ms; waited += 20) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      ::usleep(20 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }
  // Later than every version before on either device, and than the cloud's clock.
  static int64_t NextVersion() {
    static int64_t last = 0;
    last = std::max(last + 1, NowMs());
    return last;
  }

  int input = -1;
};

// count events another device put in the cloud, an hour apart from start: localId "<i><idSuffix>",
// title "<titlePrefix><i>". Fails the test where the cloud refuses one.
inline void SeedCloudEvents(standin::cloud::CalendarCloud& cloud, const std::string& user, int count,
                            const std::string& idSuffix, const std::string& titlePrefix, int64_t start) {
  constexpr int64_t kHour = 3600000LL;
  for (int i = 0; i < count; ++i) {
    Json::Value item(Json::objectValue);
    item["dataClass"] = 20;
    item["localId"] = std::to_string(i) + idSuffix;
    item["localVersion"] = "1";
    item["contentHash"] = "h-" + std::to_string(i);
    item["moduleData"] = standin::cloud::WriteJson(EventData(titlePrefix + std::to_string(i), start + i * kHour));
    ASSERT_NE(cloud.SeedRecord(user, item), 0);
  }
}

// Guid -> "cloudVersion|title" of the cloud's live records of one user.
inline std::map<std::string, std::string> CloudTitles(const standin::cloud::CalendarCloud& cloud,
                                                      const std::string& user) {
  std::map<std::string, std::string> out;
  for (const auto& r : cloud.Records(user)) {
    const int status = r["status"].asInt();
    if (status != 1 && status != 2) continue;
    Json::Value data;
    standin::cloud::ParseJson(r["moduleData"].asString(), data);
    const std::string title = r["dataClass"].asInt() == 20 ? data["title"].asString() : data["displayName"].asString();
    out[std::to_string(r["guid"].asInt64())] = std::to_string(r["cloudVersion"].asInt64()) + "|" + title;
  }
  return out;
}

// The same of a device's synced rows; rows not yet synced show under "unsynced".
inline std::map<std::string, std::string> DeviceTitles(const CalendarDevice& d) {
  std::map<std::string, std::string> out;
  std::istringstream lines(d.Sql(
      "SELECT s.guid, s.cloudVersion, COALESCE(e.title, c.displayName), s.localStatus FROM Sync s "
      "LEFT JOIN Events e ON s.dataClass = 20 AND CAST(s.tableId AS INTEGER) = e._id "
      "LEFT JOIN Calendar c ON s.dataClass = 10 AND CAST(s.tableId AS INTEGER) = c._id;"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::stringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    if (cells.size() < 4) continue;
    if (cells[0].empty() || cells[0] == "0" || cells[3] != "0") {
      out["unsynced " + line] = "";
      continue;
    }
    out[cells[0]] = cells[1] + "|" + cells[2];
  }
  return out;
}

}  // namespace calendartest
