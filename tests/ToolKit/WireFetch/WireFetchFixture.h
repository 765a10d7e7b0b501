#pragma once
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/ILibCurl.h"
#include "base/IO/ILogger.h"
#include "base/ModuleLoader.h"
#include "outside/standin/StandinServer.h"
#include "tests/support/TestEnv.h"

// Skips a test that reads the records of the real logger when it is not built (fails under CI).
#define REQUIRE_LOGKEEP()                                                                  \
  do {                                                                                     \
    if (::access((::testsupport::BinDir() + "libLogKeep.dylib").c_str(), F_OK) != 0) {     \
      if (::testsupport::UnderCI()) FAIL() << "libLogKeep.dylib missing";                  \
      GTEST_SKIP() << "libLogKeep.dylib not built";                                         \
    }                                                                                      \
  } while (0)

// Loads libWireFetch from the binary folder and starts a stand-in server with no routes.
class WireFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY", "HTTP_PROXY",
                             "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    m_loader.reset(new SystemTool::ModuleLoader<ILibCurl>(testsupport::BinDir() + "libWireFetch.dylib"));
    ASSERT_NE(m_loader->m_module, nullptr) << m_loader->m_errorText;
    m_curl = m_loader->m_module;
    ASSERT_TRUE(m_server.Start());
  }
  void TearDown() override {
    m_logger.reset();
    m_server.Stop();
    m_loader.reset();
  }

  int ErrorCode() {
    int code = -1;
    std::string text;
    m_curl->GetErrorInfo(code, text);
    return code;
  }
  std::string ErrorText() {
    int code = -1;
    std::string text;
    m_curl->GetErrorInfo(code, text);
    return text;
  }

  // Loads the real logger, registers logName in logDir for the notes plug-in as the plug-in does,
  // and sends this object's records, the trace on, to the same file.
  void UseNotesLog(const std::string& logDir, const std::string& logName) {
    m_logger.reset(
        new SystemTool::ModuleLoader<SystemTool::IO::ILogger>(testsupport::BinDir() + "libLogKeep.dylib"));
    ASSERT_NE(m_logger->m_module, nullptr) << m_logger->m_errorText;
    m_logger->m_module->Init(logDir, logName, "PLUGINS/MEMOWEAVE", "NOTE", 10485760, 104857600, 1, false);
    m_curl->SetLogInfo(logDir, logName, "NOTE", false);
    m_curl->SetCurlDebug(true);
  }

  // Loads the real logger and sets this object up to write to its own file, logDir/logName.
  void UseOwnLog(const std::string& logDir, const std::string& logName) {
    m_logger.reset(
        new SystemTool::ModuleLoader<SystemTool::IO::ILogger>(testsupport::BinDir() + "libLogKeep.dylib"));
    ASSERT_NE(m_logger->m_module, nullptr) << m_logger->m_errorText;
    m_curl->SetLogInfo(logDir, logName, "unused", true);
  }

  std::unique_ptr<SystemTool::ModuleLoader<SystemTool::IO::ILogger>> m_logger;
  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> m_loader;
  ILibCurl* m_curl = nullptr;
  standin::StandinServer m_server;
};
