/*
 * Drives SqliteDatabase over two hopeless connections, to pin down what a caller gets when the
 * layer below cannot work. In the first test every call into the connection throws, and the facade
 * has to catch it, return a failure value, set its own error text and write a record into a real
 * log file. That log comes from a separately loaded logger module, which the fixture loads before
 * the test body runs. The second test hands over a null connection and needs neither fixture nor
 * log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ToolKit/TableKit/Src/ISqliteDB.h"
#include "ToolKit/TableKit/Src/SqliteDatabase.h"
#include "base/IO/Directory.h"
#include "base/IO/ILogger.h"
#include "base/ModuleLoader.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using Rows = std::vector<std::vector<std::string>>;

// A connection broken in the worst way: every operation throws, naming itself.
class ThrowingConnection : public ISqliteDB {
 public:
  void SetLogInfo(const std::string&) override { Fail("SetLogInfo"); }
  bool Open(const std::string&) override { return Fail("Open"); }
  void Close() override { Fail("Close"); }
  bool IsOpen() override { return Fail("IsOpen"); }
  bool IsExistedTable(const std::string&) override { return Fail("IsExistedTable"); }
  bool ExecuteNonQuery(const std::string&, int&) override { return Fail("ExecuteNonQuery"); }
  bool ExecuteNonQuery(const std::string&, Rows&) override { return Fail("ExecuteNonQuery"); }
  bool BatchSearch(std::map<std::string, Rows>&, int&) override { return Fail("BatchSearch"); }
  bool BatchExcute(const std::vector<std::string>&, int&) override { return Fail("BatchExcute"); }
  // Fail yields a bool, so the conditional only gives the expression a type that converts to
  // std::string; neither branch is reached because Fail throws first.
  std::string GetErrorMsg() override { return Fail("GetErrorMsg") ? "" : ""; }
  bool SetTimeOut(int) override { return Fail("SetTimeOut"); }
  std::string GetVersion() override { return Fail("GetVersion") ? "" : ""; }
  int GetChanges() override { return Fail("GetChanges"); }

 private:
  // Throws on every path, so no value is returned; the bool result only lets the overrides write
  // "return Fail(...)". The text, such as "IsOpen broken", is what the log checks look for later.
  static bool Fail(const std::string& operation) { throw std::runtime_error(operation + " broken"); }
};

// Adds no separator, so the directory has to end with one for the path to be valid.
std::string ModulePath(const std::string& name) { return SystemTool::IO::Directory::GetExcutableDirectory() + name; }

class FacadeGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    m_logger = std::make_unique<SystemTool::ModuleLoader<SystemTool::IO::ILogger>>(ModulePath("libLogKeep.dylib"));
    // GTEST_SKIP returns from SetUp and the test body is not run, so the body may use
    // m_logger->m_module without a check of its own.
    if (!m_logger->m_module) GTEST_SKIP() << "libLogKeep.dylib not built: " << m_logger->m_errorText;
    m_dir = testsupport::MakeTempDir("guard");
  }

  std::unique_ptr<SystemTool::ModuleLoader<SystemTool::IO::ILogger>> m_logger;
  std::string m_dir;
};

// Each operation that reaches the throwing connection: false (or an empty text), an error text
// naming the operation, and one error record from the operation in the module's log file: its own
// file under "DB", or its caller's under "DB-" and the suffix.
TEST_F(FacadeGuard, ExceptionsBecomeTheFailureValueAndAnErrorRecord) {
  struct Setup {
    const char* name;
    bool ownFile;
    const char* module;
  } setups[] = {{"own file", true, "DB"}, {"caller's file", false, "DB-ALBUM"}};
  for (const Setup& setup : setups) {
    // A folder for each setup keeps the second pass from finding the records the first pass wrote.
    const std::string logDir = m_dir + "/" + (setup.ownFile ? "own" : "caller");
    const std::string logPath = logDir + "/db.log";
    // A caller writing into its own file registers its plain name there first.
    if (!setup.ownFile)
      m_logger->m_module->Init(logDir, "db.log", "PLUGINS/GALLERYWEAVE", "ALBUM", 10485760, 104857600, 1, false);
    SqliteDatabase db(std::make_unique<ThrowingConnection>());
    // The connection throws here as well. The call returns nothing, so its failure can be seen
    // only in the log record checked below.
    db.SetLogInfo(logDir, "db.log", "ALBUM", setup.ownFile);
    ASSERT_TRUE(db.Configure(m_dir + "/x.db")) << setup.name;  // touches no connection

    Rows rows;
    std::map<std::string, Rows> queries = {{"SELECT 1", {}}};
    int number = 7;
    struct Case {
      const char* operation;
      std::function<bool()> call;
    };
    // The name is the facade's operation, not the connection's, and it has to match both the error
    // text and the log. UpdateRecord stands twice because its two overloads report under the same
    // name.
    const std::vector<Case> cases = {
        {"CloseDB", [&] { return db.CloseDB(); }},
        {"IsOpen", [&] { return db.IsOpen(); }},
        {"IsExisted", [&] { return db.IsExisted("t"); }},
        {"CreateTable", [&] { return db.CreateTable("CREATE TABLE t(a)"); }},
        {"AddRecord", [&] { return db.AddRecord("INSERT INTO t VALUES(1)"); }},
        {"DeleteRecord", [&] { return db.DeleteRecord("DELETE FROM t"); }},
        {"UpdateRecord", [&] { return db.UpdateRecord("UPDATE t SET a = 2"); }},
        {"UpdateRecord", [&] { return db.UpdateRecord("UPDATE t SET a = 3", number); }},
        {"SearchRecord", [&] { return db.SearchRecord("SELECT a FROM t", rows); }},
        {"GetTotalCount", [&] { return db.GetTotalCount("SELECT count(*) FROM t", number); }},
        {"BatchSearch", [&] { return db.BatchSearch(queries); }},
        {"BatchExcute", [&] { return db.BatchExcute({"DELETE FROM t"}); }},
        {"SetTimeOut", [&] { return db.SetTimeOut(100); }},
    };
    for (const Case& c : cases) {
      EXPECT_FALSE(c.call()) << setup.name << ": " << c.operation;
      // The text must come from the facade itself, since the connection's GetErrorMsg throws too.
      // It only points to the log; the exception's own message, such as "IsOpen broken", is found
      // there.
      EXPECT_EQ(db.GetErrorMsg(), std::string(c.operation) + " failed: exception, see the log") << setup.name;
    }
    EXPECT_EQ(db.GetVersion(), "");
    EXPECT_TRUE(rows.empty());

    const std::string log = testsupport::ReadFile(logPath);
    // For the own file this gives "[E][MAC][DB][SqliteDatabase.cpp][", for the caller's file the
    // same with "DB-ALBUM".
    const std::string head = std::string("[E][MAC][") + setup.module + "][SqliteDatabase.cpp][";
    for (const char* operation : {"SetLogInfo", "CloseDB", "IsOpen", "IsExisted", "CreateTable", "AddRecord",
                                  "DeleteRecord", "UpdateRecord", "SearchRecord", "GetTotalCount", "BatchSearch",
                                  "BatchExcute", "SetTimeOut", "GetVersion"}) {
      const std::string record = "][" + std::string(operation) + "][" + operation + " failed: exception: ";
      const std::string::size_type at = log.find(record);
      ASSERT_NE(at, std::string::npos) << setup.name << ": " << operation << "\n" << log;
      // Searches backwards from the record, because the field between the head and the operation
      // name is not compared.
      EXPECT_NE(log.rfind(head, at), std::string::npos) << setup.name << ": " << operation;
    }
    EXPECT_NE(log.find("[SetLogInfo failed: exception: SetLogInfo broken]"), std::string::npos) << log;
    // The two names differ on purpose: AddRecord asks the connection's IsOpen before it runs
    // anything, so that is the call that throws. SetTimeOut goes straight to the connection's
    // operation of the same name.
    EXPECT_NE(log.find("[AddRecord failed: exception: IsOpen broken]"), std::string::npos) << log;
    EXPECT_NE(log.find("[SetTimeOut failed: exception: SetTimeOut broken]"), std::string::npos) << log;
  }
}

// Without a connection object every statement fails with the facade's own text, and nothing waits.
TEST(FacadeWithoutConnection, StatementsFailWithTheFacadesText) {
  SqliteDatabase db(nullptr);
  ASSERT_TRUE(db.Configure(testsupport::MakeTempDir("none") + "/x.db"));
  Rows rows;
  std::map<std::string, Rows> queries = {{"SELECT 1", {}}};
  // Starts away from zero, so the check for 0 below proves that UpdateRecord writes the count even
  // when it fails.
  int changed = 5;
  const std::vector<std::function<bool()>> calls = {
      [&] { return db.IsExisted("t"); },
      [&] { return db.AddRecord("INSERT INTO t VALUES(1)"); },
      [&] { return db.UpdateRecord("UPDATE t SET a = 1", changed); },
      [&] { return db.SearchRecord("SELECT 1", rows); },
      [&] { return db.BatchSearch(queries); },
      [&] { return db.BatchExcute({"SELECT 1"}); },
  };
  for (const auto& call : calls) {
    EXPECT_FALSE(call());
    EXPECT_EQ(db.GetErrorMsg(), "Database object is null !");
  }
  EXPECT_EQ(changed, 0);
  // With no connection there is nothing to close, and that counts as success, whereas a connection
  // that throws makes CloseDB return false.
  EXPECT_TRUE(db.CloseDB());
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(db.SetTimeOut(10));
  EXPECT_EQ(db.GetVersion(), "");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
