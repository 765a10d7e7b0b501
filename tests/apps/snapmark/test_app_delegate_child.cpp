// The program itself on a virtual display. Refused by the machine setting, its alert is answered
// with a key and the process sends "have not permission", writes its log and ends with 0; allowed,
// it covers the display's screen until Escape ends it.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "apps/snapmark/TFileManager.h"
#include "outside/messageservice/MessageService.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/TestEnv.h"
#include "tests/apps/snapmark/LinkSettings.h"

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
    WriteSettings(true);
  }
  void WriteSettings(bool refused) {
    ini = testsupport::MakeTempDir("machine") + "/machine.ini";
    testsupport::WriteFile(ini, snapmarktest::LinkSettings(service.Port(), reports.Port(),
                                                            std::string("[SOFTWARE\\Tessary\\SnapMark]\nPermissionDenied=") +
                                                                (refused ? "1" : "0") + "\n"));
  }
  // The program with its own home. It draws without OpenGL; Qt would otherwise load the GL
  // driver for its first window, and the driver's loader tables are never freed (the address
  // build reports them).
  bool Start(apptest::ProgramChild& program, const std::string& home) {
    return program.Start({apptest::ProgramPath("SnapMark")}, {{"HOME", home},
                                                              {"OLMAR_MACHINE_INI", ini},
                                                              {"QT_QPA_PLATFORM", "xcb"},
                                                              {"QT_XCB_GL_INTEGRATION", "none"}});
  }
  // Sends the key to the window and waits for the program's end. xdotool presses through the
  // server while the window has the keyboard but may send the release to the window alone once
  // it is gone; the server would then repeat the key into the next window, so it is let go.
  static bool KeyToTheEnd(apptest::ProgramChild& program, const std::string& window, const char* key) {
    apptest::Run({"xdotool", "key", "--window", window, key});
    const bool ended = program.WaitExit();
    apptest::Run({"xdotool", "keyup", key});
    return ended;
  }
  static std::string Today() { return SnapMark::TFileManager::createDateString(false).toStdString(); }
  static std::string LogOf(const std::string& home) {
    return testsupport::ReadFile(home + "/Library/Application Support/tessary/log/screenCapture/app-" + Today() +
                                 ".log");
  }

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
    apptest::ProgramChild program;
    ASSERT_TRUE(Start(program, home));
    const std::string alert = apptest::WindowOfProcess(program.Pid());
    ASSERT_FALSE(alert.empty()) << program.Output();
    ASSERT_TRUE(service.WaitForClient(kClient, 30000));
    apptest::Screenshot("SnapMark", std::string("permission-alert-") + c.key);

    ASSERT_TRUE(KeyToTheEnd(program, alert, c.key)) << program.Output();
    EXPECT_TRUE(program.Exited(0)) << program.Status() << program.Output();
    EXPECT_EQ(testsupport::Occurrences(program.Output(), kSettingsLine), c.settingsOpened ? 1 : 0) << program.Output();
    ASSERT_TRUE(apptest::WaitUntil([&] { return !Completions().empty(); }));
    EXPECT_EQ(Completions(), std::vector<std::string>{"have not permission -1"});
    const std::string log = LogOf(home);
    EXPECT_TRUE(testsupport::Has(log, "]have not permission\n")) << log;
    EXPECT_FALSE(testsupport::Has(log, "has permission")) << log;
    EXPECT_FALSE(testsupport::Has(log, "screen(")) << log;
  }
}

TEST_F(SnapMarkStartChild, GrantedStartCoversTheScreenAndEscapeEndsIt) {
  WriteSettings(false);
  const std::string home = testsupport::MakeTempDir("home");
  apptest::ProgramChild program;
  ASSERT_TRUE(Start(program, home));
  const std::string window = apptest::WindowOfProcess(program.Pid());
  ASSERT_FALSE(window.empty()) << program.Output();
  const apptest::Geometry g = apptest::WindowGeometry(window);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.width, 1280);  // the virtual display's one screen
  EXPECT_EQ(g.height, 800);
  ASSERT_TRUE(service.WaitForClient(kClient, 30000));
  apptest::Screenshot("SnapMark", "granted-start");

  ASSERT_TRUE(KeyToTheEnd(program, window, "Escape")) << program.Output();
  EXPECT_TRUE(program.Exited(0)) << program.Status() << program.Output();
  const std::string log = LogOf(home);
  EXPECT_TRUE(testsupport::Has(log, "]has permission\n")) << log;
  EXPECT_TRUE(testsupport::Has(log, "]screen(0).frame:0,0 1280*800\n")) << log;
  EXPECT_FALSE(testsupport::Has(log, "screen(1)")) << log;
  const std::string folder = home + "/Library/Application Support/tessary/screenCapture/" + Today();
  ASSERT_TRUE(apptest::WaitUntil([&] { return !Completions().empty(); }));
  EXPECT_EQ(Completions(), std::vector<std::string>{folder + " -1"});
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
