/*
 * Checks what reaches the logger from the log macros and the functions beside them: level, key,
 * text, call site and flag. The fixture points the global pSysLog at a recorder, the code under
 * test formats and writes through it, and each test then compares the stored records in order. A
 * format that does not fit its arguments, or a logger that throws, must end as a level 4 record
 * and not as an exception in the caller. The module key is state outside the fixture, so the test
 * that sets it also has to clear it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/ExceptionLog.h"
#include "base/IO/ILogger.h"
#include "base/LogFormat.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleLogKey.h"
#include "tests/support/RecordingLogger.h"

namespace {
namespace OLMAR_UNITY_ID {

using Record = OlmarTest::LogRecord;
using OlmarTest::RecordingLogger;

// The names the log macros expect in a unit; here the logger is a recorder instead of libLogKeep.
const std::string OLMAR_EMPTY_STRING;
SystemTool::IO::ILogger* pSysLog = nullptr;

// googletest builds a new fixture object for each test, so every test starts with an empty
// recorder.
class LogFormat : public ::testing::Test {
 protected:
  void SetUp() override { pSysLog = &logger; }
  void TearDown() override { pSysLog = nullptr; }
  RecordingLogger logger;
};

// Fixes the call site and key, so a test varies only the logger, level, flag, format and its
// single argument.
void Write(SystemTool::IO::ILogger* log, int level, bool flag, const std::string& fmt, const std::string& a) {
  SystemTool::LogDetail::Write(log, level, "KEY", "src/x.cpp", "Caller", 17, flag, fmt, a);
}

TEST_F(LogFormat, OrdinaryRecordsCarryAllSevenArguments) {
  // The macro has to stay on the very next line, because the expected line number is counted from
  // here.
  int line = __LINE__ + 1;
  OLOG_INFO("RetCode[%1%] ErrorMessage[%2%] use proxy[%3%]", 7, std::string("timeout"), true);
  OLOG_AT(4, std::string("/logs/app.log"), false, "Failed to load libcurl plugin:%s", "no file");
  ASSERT_EQ(logger.records.size(), 2u);
  const Record& r = logger.records[0];
  EXPECT_EQ(r.level, 2);
  EXPECT_EQ(r.key, "");
  EXPECT_EQ(r.text, "RetCode[7] ErrorMessage[timeout] use proxy[1]");
  EXPECT_EQ(r.function, "TestBody");
  EXPECT_EQ(r.line, line);
  EXPECT_FALSE(r.flag);
  // The source path is repository-relative, so a checkout folder cannot misfile the record.
  EXPECT_EQ(r.file, "tests/base/test_log_format.cpp");
  EXPECT_EQ(logger.records[1].level, 4);
  EXPECT_EQ(logger.records[1].key, "/logs/app.log");
  EXPECT_EQ(logger.records[1].text, "Failed to load libcurl plugin:no file");
}

TEST_F(LogFormat, KeyedRecordsMayNameTheOperationTheyAreWrittenFor) {
  const char* const op = "Get";
  [&] { OLOG_AT_IN(op, 4, std::string("/logs/curl.log"), true, "RetCode[%d]", 7); }();
  ASSERT_EQ(logger.records.size(), 1u);
  const Record& r = logger.records[0];
  EXPECT_EQ(r.function, "Get");  // not the lambda's operator()
  EXPECT_EQ(r.key, "/logs/curl.log");
  EXPECT_EQ(r.level, 4);
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.text, "RetCode[7]");
}

TEST_F(LogFormat, SensitiveRecordsAreLevelZeroWithTheFlag) {
  OLOG_SENSITIVE("%s%s", "note title: ", "my diary");
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, 0);
  EXPECT_TRUE(logger.records[0].flag);
  EXPECT_EQ(logger.records[0].text, "note title: my diary");
}

TEST_F(LogFormat, BadFormatBecomesOneBoostLogErrorRecord) {
  struct Case {
    int level;
    bool flag;
    std::string fmt;
    int args;
  } cases[] = {
      {2, false, "%s and %s", 1},        // too few arguments
      {1, false, "%s", 2},               // too many
      {0, true, "user text 100%", 0},    // a '%' in a text used as the format
      {3, false, "%1% %3%", 2},          // positional gap
  };
  // In each row the failed record is replaced, not followed, by one at level 4 that keeps the
  // flag, key and call site. So {0, true, "user text 100%"} moves from level 0 to 4 with its flag
  // still true, and it shows that a format is parsed even when no arguments come with it.
  for (const auto& c : cases) {
    logger.records.clear();
    if (c.args == 0) {
      SystemTool::LogDetail::Write(&logger, c.level, "KEY", "src/x.cpp", "Caller", 17, c.flag, c.fmt);
    } else if (c.args == 1) {
      Write(&logger, c.level, c.flag, c.fmt, "a");
    } else {
      SystemTool::LogDetail::Write(&logger, c.level, "KEY", "src/x.cpp", "Caller", 17, c.flag, c.fmt, "a", "b");
    }
    ASSERT_EQ(logger.records.size(), 1u) << c.fmt;
    const Record& r = logger.records[0];
    EXPECT_EQ(r.level, 4) << c.fmt;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the size check after it demands some reason behind the prefix.
    EXPECT_EQ(r.text.rfind("[BoostLogError]", 0), 0u) << r.text;
    EXPECT_GT(r.text.size(), std::string("[BoostLogError]").size());
    EXPECT_EQ(r.flag, c.flag);
    EXPECT_EQ(r.key, "KEY");
    EXPECT_EQ(r.file, "src/x.cpp");
    EXPECT_EQ(r.function, "Caller");
    EXPECT_EQ(r.line, 17);
  }
}

// Records of base code carry the key of the module it is linked into, whichever way they are
// written; a record with its own key keeps it, and without a module key they stay unkeyed.
TEST_F(LogFormat, UnkeyedRecordsCarryTheModuleKeyOnceSet) {
  // The order of these five writes is the index order of the records checked below. The third
  // passes one argument for two placeholders in order to produce a format failure.
  auto writeEach = [] {
    OLOG_ERROR("undefined cmd:%s", "NO_SUCH_COMMAND");
    OLOG_AT(4, std::string("/logs/app.log"), false, "keyed");
    OLOG_INFO("%s %s", "bad format");
    OLMAR_GUARD_VOID([] { throw std::runtime_error("escaped"); });
    try {
      throw std::runtime_error("caught");
    } catch (...) {
      // No exception is passed in, so the call has to stay inside the handler, where the exception
      // is still current.
      SystemTool::LogDetail::WriteCurrentException(pSysLog, __FILE__, __func__, __LINE__);
    }
  };
  const char* const cases[] = {"PLUGINS/MEMOWEAVE", "", nullptr};
  for (const char* moduleKey : cases) {
    const std::string expected = moduleKey ? moduleKey : "";
    logger.records.clear();
    // An earlier key is set first so that the empty and null cases must replace it, not merely
    // find none.
    SystemTool::SetModuleLogKey("PLUGINS/EARLIER");
    SystemTool::SetModuleLogKey(moduleKey);
    writeEach();
    // Cleared before the assertions, since a failing ASSERT_EQ leaves the test at once and would
    // carry the key into later tests.
    SystemTool::SetModuleLogKey(nullptr);
    ASSERT_EQ(logger.records.size(), 5u) << expected;
    EXPECT_EQ(logger.records[0].key, expected);
    EXPECT_EQ(logger.records[0].text, "undefined cmd:NO_SUCH_COMMAND");
    EXPECT_EQ(logger.records[1].key, "/logs/app.log");
    EXPECT_EQ(logger.records[2].key, expected);  // the format failure's record
    EXPECT_EQ(logger.records[3].key, expected);  // the guard's
    EXPECT_EQ(logger.records[4].key, expected);  // the caught exception's warning
    EXPECT_EQ(logger.records[4].text, "Std exception :caught ");
  }
  EXPECT_EQ(SystemTool::ModuleLogKey(), "");
}

TEST_F(LogFormat, NullLoggerWritesNothingAndNeverThrows) {
  pSysLog = nullptr;
  EXPECT_NO_THROW(OLOG_ERROR("%s", "dropped"));
  // Here the format failure has no logger to go to either, and must be dropped just as quietly.
  EXPECT_NO_THROW(OLOG_WARN("%s %s", "bad format"));
  EXPECT_NO_THROW(Write(nullptr, 2, false, "%s", "x"));
  EXPECT_TRUE(logger.records.empty());
}

TEST_F(LogFormat, ALoggerThatThrowsDoesNotBreakTheCaller) {
  // The first record is stored before the recorder throws, so two are expected: the original, then
  // one at level 4 with the exception's text.
  logger.throwOnFirst = true;
  EXPECT_NO_THROW(Write(&logger, 2, false, "%s", "x"));
  ASSERT_EQ(logger.records.size(), 2u);
  EXPECT_EQ(logger.records[1].level, 4);
  EXPECT_EQ(logger.records[1].text, "[BoostLogError]disk full");

  RecordingLogger broken;
  // When the error record throws as well, the writer gives up: two attempts, no third and nothing
  // thrown to the caller.
  broken.throwAlways = true;
  EXPECT_NO_THROW(Write(&broken, 2, false, "%s", "x"));
  EXPECT_EQ(broken.records.size(), 2u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
