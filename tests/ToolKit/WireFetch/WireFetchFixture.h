#pragma once
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"
#include "outside/standin/StandinServer.h"
#include "tests/support/TestEnv.h"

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

  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> m_loader;
  ILibCurl* m_curl = nullptr;
  standin::StandinServer m_server;
};
