// libAgendaWeave.dylib in a host child that keeps it loaded until the process exits, while another
// connection reads the store when the plug-in stops: the host exits 0 in either journal, whether it
// handed the plug-in back or not, and the next start leaves the store one file at rest. Handed
// back, the plug-in frees its modules; kept, no static's end among the exit handlers reaches one.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/CommonTool.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;

const char* const kDbName = "CalendarSync.db";
const char* const kWindowOff = "OLMAR_STORE_WINDOW=off";

// A connection of its own holding a read transaction on the store, as the suite's window does.
class Reader {
 public:
  ~Reader() { Release(); }
  bool Hold(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
    if (sqlite3_exec(m_db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT count(*) FROM sqlite_master;", -1, &stmt, nullptr) != SQLITE_OK) return false;
    const bool read = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    return read;
  }
  void Release() {
    if (!m_db) return;
    sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
  }

 private:
  sqlite3* m_db = nullptr;
};

// The journal mode the file's header names and the files beside it.
struct StoreState {
  std::string journal;
  std::vector<std::string> files;
};

StoreState StateOf(const std::string& folder) {
  StoreState state;
  for (const auto& e : fs::directory_iterator(folder)) state.files.push_back(e.path().filename().string());
  std::sort(state.files.begin(), state.files.end());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((folder + "/" + kDbName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      state.journal = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return state;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// The plug-in's log, where the host child writes it (the same home folder).
std::string LogPath() {
  return SystemTool::CommonTool::GetUserDataDir() + "/tessary/log/sync_service_log/SystemLog_Calendar.log";
}

bool HasTable(const std::string& path, const char* table) {
  if (!fs::exists(path)) return false;
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = std::string("SELECT 1 FROM sqlite_master WHERE name = '") + table + "';";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) found = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return found;
}

class CalendarHostExit : public ::testing::Test {
 protected:
  void SetUp() override {
    work = testsupport::MakeTempDir("hostexit");
    dbFolder = work + "/db";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  // The host with the plug-in, stopping it at the end of its input; the environment with the
  // store's window switched off when asked.
  bool Launch(testsupport::ChildToFile& child, bool windowOff, const char* mode, int& input, const std::string& out) {
    env.clear();
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "OLMAR_STORE_WINDOW=", 19) != 0) env.emplace_back(*e);
    if (windowOff) env.emplace_back(kWindowOff);
    envp.clear();
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    return child.Start({testsupport::BinDir() + "CalendarExitHost", dbFolder + "/", mode}, out, envp.data(), &input);
  }

  // Runs the host with the reader holding the store from its start until the host ended; the exit
  // status.
  int RunWithReader(bool windowOff, const char* mode, std::string& out) {
    testsupport::ChildToFile child;
    int input = -1;
    const std::string outPath = work + "/run-reader.txt";
    if (!Launch(child, windowOff, mode, input, outPath)) return -1;
    const std::string db = dbFolder + "/" + kDbName;
    // Started: the schema is built and, with the window, the store commits in the log.
    const bool started = WaitUntil(
        [&] {
          return testsupport::ReadFile(outPath).find("started true") != std::string::npos && HasTable(db, "Events") &&
                 (windowOff || fs::exists(db + "-wal"));
        },
        30000);
    Reader reader;
    const bool holding = started && reader.Hold(db);
    ::close(input);  // the end of the script: the host stops the plug-in and exits
    const int status = child.Wait(60000);
    out = testsupport::ReadFile(outPath);
    if (!started || !holding) {
      ADD_FAILURE() << "started " << started << ", reader holding " << holding << "\n" << out;
      return -1;
    }
    return status;
  }

  // A start and stop without a reader.
  int RunAlone(bool windowOff, std::string& out) {
    testsupport::ChildToFile child;
    int input = -1;
    const std::string outPath = work + "/run-alone.txt";
    if (!Launch(child, windowOff, "destroy", input, outPath)) return -1;
    ::close(input);
    const int status = child.Wait(60000);
    out = testsupport::ReadFile(outPath);
    return status;
  }

  std::string work;
  std::string dbFolder;
  std::vector<std::string> env;
  std::vector<char*> envp;
};

TEST_F(CalendarHostExit, AReaderAtTheStopNeitherCrashesTheHostNorKeepsTheStoreOutOfRest) {
#if defined(__SANITIZE_THREAD__)
  // A host that exits with the plug-in still loaded never joins its threads; the thread build
  // reports that as a leak and a race at exit whatever the exit does. The plain and address
  // builds run this test.
  GTEST_SKIP() << "the host keeps the plug-in's threads unjoined until exit";
#endif
  struct Case {
    const char* what;
    bool firstOff;
    const char* mode;  // whether the host hands the plug-in back before it exits
    bool nextOff;
  } cases[] = {
      {"in the window, handed back", false, "destroy", false},
      {"in the window, kept", false, "keep", false},
      {"in the rollback journal, handed back", true, "destroy", true},
      {"in the rollback journal, kept", true, "keep", true},
      {"in the window, kept, then a start with the rollback journal", false, "keep", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dbFolder, ec);
    std::string out;
    const std::size_t logBefore = testsupport::ReadFile(LogPath()).size();
    const int status = RunWithReader(c.firstOff, c.mode, out);
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "")
                                    << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("stopped true"), std::string::npos) << out;
    // Handed back, the plug-in takes its modules with it; kept, they stay as they were to the end.
    const bool handedBack = std::string(c.mode) == "destroy";
    if (handedBack) {
      EXPECT_NE(out.find("destroyed, table module unloaded"), std::string::npos) << out;
    }
    for (const char* module : {"libTableKit.dylib", "libWireFetch.dylib"}) {
      const std::string line = std::string("at the end ") + module + (handedBack ? " unloaded" : " loaded");
      EXPECT_TRUE(testsupport::Has(out, line)) << line << "\n" << out;
    }
    // One Warn that the store stays in the log, however often the closing was tried.
    if (fs::exists(testsupport::BinDir() + "libLogKeep.dylib")) {
      const std::string logged = testsupport::ReadFile(LogPath()).substr(logBefore);
      EXPECT_EQ(testsupport::Occurrences(logged, "CalendarSync.db stays in write-ahead mode"), c.firstOff ? 0 : 1)
          << logged;
    }

    const int next = RunAlone(c.nextOff, out);
    ASSERT_TRUE(WIFEXITED(next)) << out;
    EXPECT_EQ(WEXITSTATUS(next), 0) << out;
    const StoreState state = StateOf(dbFolder);
    EXPECT_EQ(state.journal, "delete");
    EXPECT_EQ(Joined(state.files), kDbName);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
