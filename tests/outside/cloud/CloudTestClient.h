/*
 * Sends requests to a test server by running curl and gathers the outcome in one struct: exit
 * status, HTTP status, headers, body and parsed JSON. The request helpers all end in the one
 * function that starts curl, so output files, time limit and parsing are handled in a single
 * place. The fixture starts a cloud of its own for each test and then registers the default
 * account, whose id and token the POST helpers send by default.
 */
#pragma once
// Drives the stand-in cloud with the curl program, as an outside client would.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/FileStore.h"
#include "outside/cloud/SyncStore.h"
#include "tests/support/TestEnv.h"

namespace cloudtest {

constexpr const char* kOpenId = "u-1";
constexpr const char* kToken = "tok-1";
constexpr int kCurlMaxSeconds = 60;

struct Http {
  int exit = -1;     // curl's exit status
  long status = 0;   // HTTP status
  std::string headers;
  std::string body;
  Json::Value json;  // body as JSON, null when it is not

  // Value of a response header (case-insensitive), empty when absent.
  std::string Header(const std::string& name) const {
    // The colon is part of the compared prefix, so asking for "code" does not match a line like
    // "code-x: 1".
    const std::string want = standin::cloud::Lower(name) + ":";
    std::size_t pos = 0;
    while (pos < headers.size()) {
      std::size_t end = headers.find('\n', pos);
      if (end == std::string::npos) end = headers.size();
      std::string line = headers.substr(pos, end - pos);
      if (standin::cloud::Lower(line).compare(0, want.size(), want) == 0) {
        std::string v = line.substr(want.size());
        // For an all-blank value find_first_not_of gives npos, and erase then clears the whole
        // string.
        v.erase(0, v.find_first_not_of(' '));
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
        return v;
      }
      // When the last line has no newline, end is headers.size(), so this steps past the end and
      // stops the loop.
      pos = end + 1;
    }
    return std::string();
  }
};

// Runs curl with the extra arguments; every call is bounded by --max-time.
inline Http Curl(const std::vector<std::string>& extra, const std::string& url) {
  static std::atomic<int> serial{0};
  const std::string dir = testsupport::MakeTempDir("curl");
  // The atomic counter gives calls from several threads different file names.
  const int n = ++serial;
  const std::string head = dir + "/h" + std::to_string(n);
  const std::string body = dir + "/b" + std::to_string(n);
  // Headers and body go to files, so standard output holds just the -w text, such as "200", which
  // is parsed below.
  std::vector<std::string> argv = {"curl", "-s", "--noproxy", "*", "--max-time", std::to_string(kCurlMaxSeconds),
                                   "-D", head, "-o", body, "-w", "%{http_code}"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  Http h;
  std::string out;
  h.exit = testsupport::RunProgram(argv, &out);
  h.status = std::atol(out.c_str());
  h.headers = testsupport::ReadFile(head);
  h.body = testsupport::ReadFile(body);
  // An empty or non-JSON body leaves json null, with nothing left over from a failed parse.
  if (h.body.empty() || !standin::cloud::ParseJson(h.body, h.json)) h.json = Json::Value();
  return h;
}

// A POST with the account headers the business server and the meta service want.
inline Http Post(const standin::cloud::StandinCloud& cloud, const std::string& path, const std::string& body,
                 const std::string& openId = kOpenId, const std::string& token = kToken) {
  return Curl({"-X", "POST", "-H", "Content-Type: application/json;charset=UTF-8", "-H", "openId: " + openId, "-H",
               "token: " + token, "-H", "userId: ", "--data-binary", body},
              cloud.BaseUrl() + path);
}

inline Http PostJson(const standin::cloud::StandinCloud& cloud, const std::string& path, const Json::Value& body) {
  return Post(cloud, path, standin::cloud::WriteJson(body));
}

inline Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(standin::cloud::ParseJson(text, v)) << text;
  return v;
}

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("curl");
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
  }
  standin::cloud::StandinCloud cloud;
};

}  // namespace cloudtest
