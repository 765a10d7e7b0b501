/*
 * Drives the guard macros with functions that throw and checks that callers get a fallback value
 * while the logger gets one error record. Inside the fixture, the macros reach the logger through
 * the unit-wide pSysLog, so tests steer them by changing the recorder or that pointer. The last
 * two tests need no guard: they hand a recorder, a throwing recorder or a null pointer straight to
 * the registration functions and check what was stored, returned or printed.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/BSException.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleSetup.h"
#include "tests/support/Capture.h"
#include "tests/support/RecordingLogger.h"

namespace {
namespace OLMAR_UNITY_ID {

// The names the guard macros expect in a unit; here the logger is a recorder.
SystemTool::IO::ILogger* pSysLog = nullptr;

// GoogleTest builds a new fixture for each test, so the recorder starts empty. pSysLog only
// borrows it and is cleared before the recorder is destroyed.
class ModuleBoundary : public ::testing::Test {
 protected:
  void SetUp() override { pSysLog = &logger; }
  void TearDown() override { pSysLog = nullptr; }
  OlmarTest::RecordingLogger logger;
};

// The first macro argument is the result when the lambda throws: Divide(6, 3) passes 2 through,
// Divide(1, 0) gives -1. The record must name Divide, the enclosing function, and not the lambda.
int Divide(int a, int b) {
  return OLMAR_GUARD(-1, [&] {
    if (b == 0) throw std::domain_error("division by zero");
    return a / b;
  });
}

TEST_F(ModuleBoundary, ExceptionsBecomeTheFailureValueAndOneErrorRecord) {
  EXPECT_EQ(Divide(6, 3), 2);
  EXPECT_TRUE(logger.records.empty());

  EXPECT_EQ(Divide(1, 0), -1);
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, 4);
  EXPECT_EQ(logger.records[0].function, "Divide");
  EXPECT_NE(logger.records[0].text.find("division by zero"), std::string::npos);
}

TEST_F(ModuleBoundary, EveryKindOfThrownValueIsCaught) {
  struct Case {
    const char* name;
    void (*thrower)();
    const char* expected;
  };
  // An int carries no message, so the record falls back to a fixed text; the other two must keep
  // their own.
  const Case cases[] = {
      {"standard", [] { throw std::runtime_error("broken pipe"); }, "broken pipe"},
      {"base", [] { throw SystemTool::BSException() << SystemTool::tag_err_str("disk gone"); }, "disk gone"},
      {"int", [] { throw 42; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    logger.records.clear();
    // Set before the throw, so it shows that the guarded body was really entered.
    bool ran = false;
    OLMAR_GUARD_VOID_KEY(std::string("/logs/x.log"), [&] {
      ran = true;
      c.thrower();
    });
    EXPECT_TRUE(ran) << c.name;
    ASSERT_EQ(logger.records.size(), 1u) << c.name;
    EXPECT_EQ(logger.records[0].key, "/logs/x.log") << c.name;
    EXPECT_NE(logger.records[0].text.find(c.expected), std::string::npos) << c.name << ": " << logger.records[0].text;
  }
}

TEST_F(ModuleBoundary, ABrokenLoggerOrNoLoggerStillReturnsTheFailureValue) {
  // Now the reporting step fails as well, and that second exception must not replace the -1.
  logger.throwAlways = true;
  EXPECT_EQ(Divide(1, 0), -1);
  pSysLog = nullptr;
  EXPECT_EQ(Divide(1, 0), -1);
  void* none = OLMAR_GUARD(static_cast<void*>(nullptr), []() -> void* { throw std::bad_alloc(); });
  EXPECT_EQ(none, nullptr);
}

TEST(ModuleSetup, ToolModulesRegisterTheirOwnOrTheCallersFile) {
  OlmarTest::RecordingLogger logger;
  // The final flag decides both results: false gives the key "/logs/app.log" and the module name
  // "X-ui", true gives an empty key and plain "X".
  std::string key = SystemTool::RegisterToolModuleLog(&logger, "/logs", "app.log", "TOOLKIT/X", "X", "ui", false);
  EXPECT_EQ(key, "/logs/app.log");
  key = SystemTool::RegisterToolModuleLog(&logger, "/logs", "x.log", "TOOLKIT/X", "X", "ui", true);
  EXPECT_EQ(key, "");
  ASSERT_EQ(logger.registrations.size(), 2u);
  EXPECT_EQ(logger.registrations[0].moduleName, "X-ui");
  EXPECT_EQ(logger.registrations[1].moduleName, "X");
  for (const auto& r : logger.registrations) {
    EXPECT_EQ(r.component, "TOOLKIT/X");
    EXPECT_EQ(r.rotationSize, 10485760u);
    EXPECT_EQ(r.totalSize, 104857600u);
    EXPECT_EQ(r.severity, 1);
    EXPECT_FALSE(r.console);
  }
  EXPECT_FALSE(SystemTool::RegisterModuleLog(nullptr, {"/logs", "x.log", "TOOLKIT/X", "X"}));
}

TEST(ModuleSetup, ALoggerThatThrowsIsReportedOnStandardOutput) {
  OlmarTest::RecordingLogger logger;
  logger.throwOnInit = true;
  // Starts as true so that the false checked below can only come from the call.
  bool registered = true;
  const std::string out = testsupport::CaptureStdout(
      [&] { registered = SystemTool::RegisterModuleLog(&logger, {"/logs", "x.log", "TOOLKIT/X", "X"}); });
  EXPECT_FALSE(registered);
  EXPECT_EQ(out, "Error:logger init broken\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
