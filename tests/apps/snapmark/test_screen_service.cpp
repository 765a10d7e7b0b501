// The screen layer on a virtual display of its own: the window list with and without a window
// manager, and a grab against ImageMagick's picture of the same region.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/screen/ScreenService.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using OlmarScreen::WindowEntry;

bool Have(const char* program) { return !testsupport::FindProgram(program).empty(); }

class SnapMarkScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"openbox", "xmessage", "xprop", "import", "compare"})
      if (!Have(p)) {
        if (testsupport::UnderCI()) FAIL() << p << " is missing";
        GTEST_SKIP() << p << " is missing";
      }
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs under xvfb-run";
  }
  void StartWindowManager() {
    ASSERT_TRUE(wm.Start({testsupport::FindProgram("openbox")}));
    // Ready once it has put its check window on the root.
    ASSERT_TRUE(apptest::WaitUntil([] {
      std::string out;
      testsupport::RunProgram({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
      return out.find("window id") != std::string::npos;
    }));
  }
  void StartMessage(apptest::ProgramChild& child, const char* geometry, const char* text) {
    ASSERT_TRUE(child.Start({testsupport::FindProgram("xmessage"), "-geometry", geometry, text}));
  }
  // The client window of the only xmessage on the display.
  static apptest::Geometry OnlyMessageClient() {
    const std::string out = apptest::Run({"xdotool", "search", "--onlyvisible", "--class", "Xmessage"});
    return apptest::WindowGeometry(out.substr(0, out.find('\n')));
  }
  static QVector<WindowEntry> OfOwner(const QVector<WindowEntry>& all, const QString& owner) {
    QVector<WindowEntry> out;
    for (const auto& w : all)
      if (w.owner == owner) out.push_back(w);
    return out;
  }
  // What the root says, for a failure's message.
  static std::string RootState() {
    std::string props, tree;
    testsupport::RunProgram({"xprop", "-root", "_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTING_WM_CHECK"}, &props);
    testsupport::RunProgram({"xwininfo", "-root", "-children"}, &tree);
    return props + tree + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
  }
  static std::string Describe(const QVector<WindowEntry>& list) {
    std::string out;
    for (const auto& w : list)
      out += w.owner.toStdString() + " pid " + std::to_string(w.pid) + " layer " + std::to_string(w.layer) + " at " +
             std::to_string(w.bounds.x()) + "," + std::to_string(w.bounds.y()) + "; ";
    return out;
  }
  std::unique_ptr<OlmarScreen::ScreenService> service = OlmarScreen::MakeX11ScreenService();
  apptest::ProgramChild wm, first, second;
};

TEST_F(SnapMarkScreen, WindowListFrontToBackUnderAWindowManager) {
  // The windows are mapped first and the manager takes them over as it starts.
  StartMessage(first, "+100+120", "first");
  ASSERT_TRUE(apptest::WaitUntil([&] { return OfOwner(service->Windows(), "Xmessage").size() == 1; }));
  const auto client = OnlyMessageClient();
  StartMessage(second, "+400+300", "second");
  ASSERT_TRUE(apptest::WaitUntil([&] { return OfOwner(service->Windows(), "Xmessage").size() == 2; }));
  StartWindowManager();
  // Managed once both stand in its stacking list.
  ASSERT_TRUE(apptest::WaitUntil([&] {
    std::string out;
    testsupport::RunProgram({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, &out);
    return out.find(", 0x") != std::string::npos;  // "window id # 0x..., 0x..."
  })) << RootState();
  // A Qt window kept above the others, in a child (a process's own windows are known by pid).
  apptest::ProgramChild qtWindow;
  ASSERT_TRUE(qtWindow.Start({testsupport::BinDir() + testsupport::SelfName(), "--gtest_filter=SnapMarkWindowChild.*"},
                             {{"SNAPMARK_WINDOW_CHILD", "1"}}));
  QVector<WindowEntry> list;
  ASSERT_TRUE(apptest::WaitUntil([&] {
    list = service->Windows();
    return list.size() == 3 && list[0].layer == 1;
  })) << Describe(list);
  apptest::Screenshot("SnapMark", "window_list_openbox");
  EXPECT_EQ(list[0].pid, qtWindow.Pid());
  EXPECT_EQ(list[1].owner, "Xmessage");
  EXPECT_EQ(list[2].owner, "Xmessage");
  // The second one is in front of the first; xmessage names no pid.
  // Taken over where they stood: the client keeps its place inside the frame.
  EXPECT_TRUE(list[1].bounds.contains(QPointF(401, 301))) << Describe(list);
  EXPECT_TRUE(list[2].bounds.contains(QPointF(101, 121))) << Describe(list);
  EXPECT_LE(list[2].bounds.x(), 101);
  EXPECT_LE(list[2].bounds.y(), 121);
  EXPECT_EQ(list[1].pid, 0);
  EXPECT_EQ(list[1].layer, 0);
  // Frames hold the decorations: larger than the client.
  EXPECT_GT(list[2].bounds.width(), client.width);
  EXPECT_GT(list[2].bounds.height(), client.height);
}

// Runs only as the child of the test above: shows a window kept above the others until killed.
TEST(SnapMarkWindowChild, ShowsAWindowKeptAbove) {
  if (!std::getenv("SNAPMARK_WINDOW_CHILD")) GTEST_SKIP() << "runs as a child only";
  QWidget own;
  own.setWindowFlag(Qt::WindowStaysOnTopHint);
  own.setGeometry(700, 500, 200, 100);
  own.show();
  QTimer::singleShot(60000, [] { QCoreApplication::quit(); });  // bounded if nobody ends it
  QCoreApplication::exec();
}

TEST_F(SnapMarkScreen, WindowListWithoutAWindowManager) {
  // A manager that was killed leaves its stacking list and check window id on the root.
  StartWindowManager();
  wm.Signal(SIGKILL);
  ASSERT_TRUE(wm.WaitExit());
  std::string stale;
  testsupport::RunProgram({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &stale);
  EXPECT_NE(stale.find("window id"), std::string::npos) << stale;
  StartMessage(first, "+100+120", "first");
  ASSERT_TRUE(apptest::WaitUntil([&] { return OfOwner(service->Windows(), "Xmessage").size() == 1; }));
  const auto client = OnlyMessageClient();
  StartMessage(second, "+400+300", "second");
  QVector<WindowEntry> list;
  ASSERT_TRUE(apptest::WaitUntil([&] {
    list = OfOwner(service->Windows(), "Xmessage");
    return list.size() == 2;
  }));
  EXPECT_EQ(list[0].bounds.topLeft(), QPointF(400, 300));
  EXPECT_EQ(list[1].bounds.topLeft(), QPointF(100, 120));
  EXPECT_EQ(list[1].bounds.size(), QSizeF(client.width + 2, client.height + 2));  // xmessage's 1 px border
}

TEST_F(SnapMarkScreen, ScreensAndAGrabEqualToImageMagicks) {
  StartMessage(first, "+100+120", "grab me");
  ASSERT_TRUE(apptest::WaitUntil([&] { return OfOwner(service->Windows(), "Xmessage").size() == 1; }));
  const auto screens = service->Screens();
  ASSERT_EQ(screens.size(), 1);
  EXPECT_EQ(screens[0].frame, QRectF(0, 0, 1280, 800));
  EXPECT_EQ(service->MainHeight(), 800);
  const QString folder = QString::fromStdString(testsupport::MakeTempDir("grab"));
  const QRect region(80, 100, 300, 200);
  // The window may still be drawing: compare once both pictures agree.
  std::string metric;
  ASSERT_TRUE(apptest::WaitUntil([&] {
    const QImage grab = service->Grab(0, region);
    if (grab.size() != region.size() || !grab.save(folder + "/grab.png")) return false;
    testsupport::RunProgram({"import", "-window", "root", "-crop", "300x200+80+100", "+repage",
                             (folder + "/import.png").toStdString()});
    std::string out;
    testsupport::RunProgram({"sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1",
                             (folder + "/grab.png").toStdString(), (folder + "/import.png").toStdString()},
                            &out);
    metric = out;
    return out == "0";
  })) << metric;
  apptest::Screenshot("SnapMark", "grab");
  QImage(folder + "/grab.png").save(QString::fromStdString(testsupport::BinDir() + "../artefacts/SnapMark/grab_region.png"));
  EXPECT_TRUE(service->Grab(5, region).isNull());
}

TEST_F(SnapMarkScreen, PermissionFollowsTheSetting) {
  EXPECT_TRUE(service->HasPermission());
  const std::string ini = testsupport::MakeTempDir("machine") + "/machine.ini";
  testsupport::WriteFile(ini, "[SOFTWARE\\Tessary\\SnapMark]\nPermissionDenied=1\n");
  ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
  EXPECT_FALSE(service->HasPermission());
  testsupport::WriteFile(ini, "[SOFTWARE\\Tessary\\SnapMark]\nPermissionDenied=0\n");
  EXPECT_TRUE(service->HasPermission());
  ::unsetenv("OLMAR_MACHINE_INI");
  service->OpenPrivacySettings();  // logged only
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
