// Time-outs of the cloud-disk meta requests. The client loads the transfer module beside the
// running program, so this binary runs a copy of itself from a folder where libWireFetch.dylib
// is the forwarder that gives every instance a 1 s time-out, and reads the copy's log.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/Plugins/MemoWeave/support/CopyEngine.h"
#include "tests/Plugins/MemoWeave/support/CloudDiskTest.h"

using namespace notetest;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kChildHost = "CLOUD_DISK_TIMEOUT_HOST";
const char* const kTestName = "CloudDiskTimeout.ThreeTimeOutsGive28AfterTwoWarnings";
const char* const kTimeoutText = "timeout...";
const char* const kFailureText = "http request header or request failed.";

// Lines of the log holding text, each with its level letter.
std::vector<std::string> LinesWith(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(LogText());
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

// One letter per matching line, in log order, so a comparison checks both the count and the
// severity: two warnings give "WW". A line with neither mark gives '?' and so spoils the match
// instead of being dropped.
std::string Levels(const std::string& text) {
  std::string levels;
  for (const auto& line : LinesWith(text)) {
    if (line.find("[W]") != std::string::npos) levels += 'W';
    else if (line.find("[E]") != std::string::npos) levels += 'E';
    else levels += '?';
  }
  return levels;
}

// In the copy: one line per call, read by the parent.
void RunAsChild(const std::string& host) {
  ASSERT_NE(pSysLog, nullptr);
  OpenNoteLog();
  notetest::CopyEngine engine;
  engine.control->SetControl(NoteControlInfo::SyncOn);
  ASSERT_TRUE(engine.Connect(host, kOpenId, kToken));
  SyncService::AccountHelper& account = engine.account;
  {
    CloudDiskClientModule client(&account);
    ASSERT_TRUE(client.Init(false));
    std::string token = "none";
    // A start value that no expected result contains, so a printed 28 must have been written by
    // the call.
    int32_t code = -7;
    bool ok = client.GetStsToken(1, token, code);
    // The failure line may reach the log after the call returns, so the levels are read once it is
    // there or 3 s have passed.
    WaitUntil([] { return LinesWith(kFailureText).size() >= 1; }, 3000);
    // Two time-outs are logged as warnings and the final failure as an error under the other text,
    // which together give "WWE".
    std::string levels = Levels(kTimeoutText) + Levels(kFailureText);
    std::cout << "result sts=" << ok << " code=" << code << " token=" << token << " log=" << levels << std::endl;
    // One time-out, then an answer.
    ok = client.GetStsToken(1, token, code);
    // The log is not cleared between calls: the two earlier warnings plus the one from this call
    // make three.
    WaitUntil([] { return LinesWith(kTimeoutText).size() >= 3; }, 3000);
    levels = Levels(kTimeoutText);
    std::cout << "result sts=" << ok << " code=" << code << " log=" << levels << std::endl;

    auto file = std::make_shared<File>();
    file->guid = "g1";
    file->fileSize = 3;
    file->checkSum = "900150983cd24fb0d6963f7d28e17f72";
    SyncService::CloudDiskFileInfo info;
    code = -7;
    ok = client.PreUpload(file, info, code);
    std::cout << "result pre=" << ok << " code=" << code << " last=" << file->errorCode << std::endl;
  }
}

class CloudDiskTimeout : public NotesDb {};

TEST_F(CloudDiskTimeout, ThreeTimeOutsGive28AfterTwoWarnings) {
  // Both processes run this test body. The copy must return here, or it would start a further copy
  // of itself.
  if (const char* host = std::getenv(kChildHost)) {
    RunAsChild(host);
    return;
  }
  const std::string bin = testsupport::BinDir();
  if (!fs::exists(bin + "libLogKeep.dylib")) GTEST_SKIP() << "libLogKeep.dylib not built";
  standin::cloud::StandinCloud cloud;
  ASSERT_TRUE(cloud.Start());
  cloud.AddAccount(kOpenId, kToken);
  CloudFault slow;
  slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
  // Four slow answers cover two calls: three use up the first call, the fourth is the second
  // call's single time-out, and the fifth request is answered normally. That is where the five
  // requests counted below come from.
  cloud.SetFault(paths::kStsToken, slow, 4);
  cloud.SetFault(paths::kPreUpload, slow, 3);

  const std::string folder = shorttimeout::CopyBeside(testsupport::SelfName());
  std::string out;
  // A failed assertion in the copy ends it with a non-zero exit code, so it fails the parent here,
  // with the copy's output as the message.
  EXPECT_EQ(
      shorttimeout::RunCopy(folder, testsupport::SelfName(), kTestName, {std::string(kChildHost) + "=" + cloud.BaseUrl()}, &out), 0)
      << out;
  const std::vector<std::string> lines = shorttimeout::ResultLines(out);
  // The whole list is compared, so a missing or additional result line fails too.
  const std::vector<std::string> expected = {"sts=0 code=28 token=none log=WWE", "sts=1 code=0 log=WWW",
                                             "pre=0 code=28 last=28"};
  EXPECT_EQ(lines, expected) << out;
  EXPECT_EQ(cloud.RequestsTo(paths::kStsToken).size(), 5u);
  EXPECT_EQ(cloud.RequestsTo(paths::kPreUpload).size(), 3u);
  cloud.Stop();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
