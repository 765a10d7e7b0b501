// The program itself on a virtual display, refused by the machine setting: its alert is answered
// with a key and the process sends "have not permission", writes its log and ends with 0.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <map>
#include <string>

#include "apps/snapmark/TFileManager.h"
#include "outside/messageservice/MessageService.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

constexpr const char* kClient = "suitesc-suitesc";
// What the X11 screen service writes when asked for the settings page.
constexpr const char* kSettingsLine = "X11 has no settings page for it";

class SnapMarkStartChild : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SCREEN_TOOLS();
    ASSERT_TRUE(reports.Bound());
    ASSERT_TRUE(service.Start());
    ini = testsupport::MakeTempDir("machine") + "/machine.ini";
    testsupport::WriteFile(ini, "[SOFTWARE\\Tessary\\BridgeKit]\nPort=" + std::to_string(service.Port()) +
                                    "\n[SOFTWARE\\Tessary\\Report]\nPort=" + std::to_string(reports.Port()) +
                                    "\n[SOFTWARE\\Tessary\\SnapMark]\nPermissionDenied=1\n");
  }
  void TearDown() override { service.Stop(); }

  // The completions the service received, as "imagePath status".
  std::vector<std::string> Completions() const {
    std::vector<std::string> out;
    for (const auto& f : service.FramesFrom(kClient)) {
      const QJsonObject frame = QJsonDocument::fromJson(QByteArray::fromStdString(f.text)).object();
      if (frame.value("name").toString() != "screenCaptureFinish") continue;
      const QJsonObject data = QJsonDocument::fromJson(frame.value("data").toString().toUtf8()).object();
      out.push_back(data.value("imagePath").toString().toStdString() + " " +
                    std::to_string(data.value("status").toInt()));
    }
    return out;
  }

  testsupport::UdpEnd reports;
  standin::MessageService service;
  std::string ini;
};

TEST_F(SnapMarkStartChild, RefusedPermissionAnsweredByKey) {
  struct Case {
    const char* key;
    bool settingsOpened;
  } cases[] = {{"Return", true}, {"Escape", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    service.ClearFrames();
    const std::string home = testsupport::MakeTempDir("home");
    std::map<std::string, std::string> env = {{"HOME", home}, {"OLMAR_MACHINE_INI", ini}, {"QT_QPA_PLATFORM", "xcb"}};
    // The X11 platform plug-in's allocations at the end come through frames the fast unwinder
    // cannot walk, so the leak check would not match them to the plug-in's suppression.
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) env["LSAN_OPTIONS"] = std::string(lsan) + ":fast_unwind_on_malloc=0";
    apptest::ProgramChild program;
    ASSERT_TRUE(program.Start({apptest::ProgramPath("SnapMark")}, env));
    const std::string alert = apptest::WindowOfProcess(program.Pid());
    ASSERT_FALSE(alert.empty()) << program.Output();
    ASSERT_TRUE(service.WaitForClient(kClient, 30000));
    apptest::Screenshot("SnapMark", std::string("permission-alert-") + c.key);
    apptest::Run({"xdotool", "key", "--window", alert, c.key});
    const bool ended = program.WaitExit();
    // xdotool presses through the server while the alert has the keyboard but may send the
    // release to the window alone once the alert is gone; the server would then repeat the key
    // into the next case's alert.
    apptest::Run({"xdotool", "keyup", c.key});

    ASSERT_TRUE(ended) << program.Output();
    EXPECT_TRUE(program.Exited(0)) << program.Status() << program.Output();
    EXPECT_EQ(testsupport::Occurrences(program.Output(), kSettingsLine), c.settingsOpened ? 1 : 0) << program.Output();
    ASSERT_TRUE(apptest::WaitUntil([&] { return !Completions().empty(); }));
    EXPECT_EQ(Completions(), std::vector<std::string>{"have not permission -1"});
    const std::string log = testsupport::ReadFile(home + "/Library/Application Support/tessary/log/screenCapture/app-" +
                                                  SnapMark::TFileManager::createDateString(false).toStdString() +
                                                  ".log");
    EXPECT_TRUE(testsupport::Has(log, "]have not permission\n")) << log;
    EXPECT_FALSE(testsupport::Has(log, "has permission")) << log;
    EXPECT_FALSE(testsupport::Has(log, "screen(")) << log;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
