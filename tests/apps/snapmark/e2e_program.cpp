// The capture program itself on a virtual display with openbox, the clipboard manager stand-in,
// the message service stand-in and a report-server end on free ports, and an xmessage at a known
// place: the frozen dark screen, a window taken by a click, a dragged region with a brush
// stroke, Escape, the save panel, and a capture folder that cannot be written. Every step keeps
// a screenshot in build/artefacts/SnapMark/.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "outside/messageservice/MessageService.h"
#include "tests/apps/snapmark/e2e_kit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/TestHelpers.h"
#include "tests/apps/snapmark/LinkSettings.h"

namespace {
namespace OLMAR_UNITY_ID {

using snapmarke2e::Box;
using snapmarke2e::kStepMs;

constexpr const char* kProgram = "SnapMark";
// The virtual display of xvfb-launch.sh.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
// The desktop's colour: the dark copy shows it at two thirds of its brightness.
constexpr const char* kDesktopColour = "#6090c0";
constexpr double kDarkFactor = 0.67;
// The program's client name at the service and its completion message.
constexpr const char* kClient = "suitesc-suitesc";
constexpr const char* kFinish = "screenCaptureFinish";
// The tool bar: its size, its place below the selection, and its buttons from left to right.
constexpr int kBarWidth = 372;
constexpr int kBarHeight = 44;
constexpr int kBarGap = 4;
constexpr int kFirstButtonX = 24;
constexpr int kButtonPitch = 38;
constexpr int kButtonSize = 20;
enum Button { kFont, kBrush, kArrow, kRect, kEllipse, kRevoke, kSave, kExit, kComplete };
// A part of the desktop no window of these cases covers.
const Box kBareDesktop{1000, 560, 240, 200};

// Where the tool bar stands for a selection on the screen (y downwards): right-aligned with it,
// 4 points below it, kept inside on the right and at the bottom.
Box ToolBarFor(const Box& selection) {
  Box bar{selection.Right() - kBarWidth, selection.Bottom() + kBarGap, kBarWidth, kBarHeight};
  if (bar.x + kBarWidth > kScreenWidth) bar.x = kScreenWidth - kBarWidth;
  if (bar.Bottom() > kScreenHeight) bar.y = kScreenHeight - kBarHeight;
  return bar;
}

// The centre of a tool bar button.
std::pair<int, int> ButtonCentre(const Box& bar, Button b) {
  return {bar.x + kFirstButtonX + kButtonPitch * b + kButtonSize / 2, bar.y + kBarHeight / 2};
}

class SnapMarkProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    for (const char* p : {"xdotool", "import", "convert", "identify", "xclip", "openbox", "xmessage", "xprop",
                          "xwininfo", "xsetroot", "xmodmap"})
      REQUIRE_PROGRAM(p);
    testsupport::RunProgram({"xsetroot", "-solid", kDesktopColour});
    // Cases of one process share its home and display: no capture of an earlier case is left,
    // nor the check window that an earlier case's manager left on the root.
    testsupport::RunProgram({"rm", "-rf", apptest::AppSupport()});
    testsupport::RunProgram({"xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK"});
    ASSERT_TRUE(m_windowManager.Start({testsupport::FindProgram("openbox")}));
    // Ready once it has put its check window on the root.
    ASSERT_TRUE(apptest::WaitUntil(
        [] { return testsupport::Has(apptest::Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}), "window id"); },
        kStepMs));
    ASSERT_TRUE(snapmarke2e::StartKeeper(m_keeper)) << m_keeper.Output();
    ASSERT_TRUE(m_service.Start());
    ASSERT_TRUE(m_reports.Bound());
    const std::string ini = testsupport::MakeTempDir("machine") + "/machine.ini";
    testsupport::WriteFile(ini, snapmarktest::LinkSettings(m_service.Port(), m_reports.Port()));
    ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
    ASSERT_TRUE(m_message.Start({testsupport::FindProgram("xmessage"), "-geometry", "+200+150", "snap me please"}));
    std::string client;
    int wake = 0;
    ASSERT_TRUE(apptest::WaitUntil([&] {
      // Under load openbox may leave a map request it has read unhandled until another event
      // reaches it: a property of our own on the root is one.
      testsupport::RunProgram({"xprop", "-root", "-f", "_OLMAR_TEST_WAKE", "32c", "-set", "_OLMAR_TEST_WAKE",
                               std::to_string(++wake)});
      const std::string out = apptest::Run({"xdotool", "search", "--onlyvisible", "--class", "Xmessage"});
      client = out.substr(0, out.find('\n'));
      if (client.empty()) return false;
      m_messageFrame = snapmarke2e::FramedWindow(client);
      return m_messageFrame.width > 0;
    }, kStepMs));
    // The plain screen once the desktop and the message are drawn.
    ASSERT_TRUE(apptest::WaitUntil([&] {
      m_plain = apptest::Screenshot(kProgram, Name("0_plain"));
      return snapmarke2e::ShareOf(m_plain, kBareDesktop, kDesktopColour) > 0.99 &&
             snapmarke2e::ShareOf(m_plain, Inner(m_messageFrame), "#FFFFFF") > 0.3;
    }, kStepMs));
    m_plainDesktop = snapmarke2e::Brightness(m_plain, kBareDesktop);
    m_plainMessage = snapmarke2e::Brightness(m_plain, m_messageFrame);
  }
  void TearDown() override {
    for (apptest::ProgramChild* child : {&m_program, &m_keeper, &m_message, &m_windowManager})
      if (child->Running()) {
        child->Signal(SIGTERM);
        EXPECT_TRUE(child->WaitExit(kStepMs));
      }
    ::unsetenv("OLMAR_MACHINE_INI");
  }

  static std::string Name(const std::string& step) {
    return std::string("e2e_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + step;
  }
  // The inside of a framed window without its title bar.
  static Box Inner(const Box& frame) { return Box{frame.x + 4, frame.y + 24, frame.width - 8, frame.height - 30}; }

  std::string CaptureFolder() const {
    return apptest::AppSupport() + "/tessary/screenCapture/" + QDate::currentDate().toString("yyyyMMdd").toStdString();
  }

  // Starts the program and waits for its capture window with the frozen, darkened screen.
  void StartProgram() {
    std::map<std::string, std::string> env;
    // Address build: the toolkit's leaks at exit are suppressed by their libraries' names, which
    // only the slow unwinder finds through the toolkit's frames.
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (asan && *asan) env["ASAN_OPTIONS"] = std::string(asan) + ":fast_unwind_on_malloc=0";
    ASSERT_TRUE(m_program.Start({apptest::ProgramPath(kProgram)}, env));
    ASSERT_FALSE(apptest::WindowOfProcess(m_program.Pid(), kStepMs).empty()) << m_program.Output();
    // The link stands before the capture can end: a completion sent while it is still being made
    // is the connector's to keep or drop.
    ASSERT_TRUE(m_service.WaitForClient(kClient, kStepMs)) << m_program.Output();
    std::string shot;
    ASSERT_TRUE(apptest::WaitUntil([&] {
      shot = apptest::Screenshot(kProgram, Name("1_frozen"));
      return Near(snapmarke2e::Brightness(shot, kBareDesktop), m_plainDesktop * kDarkFactor) &&
             Near(snapmarke2e::Brightness(shot, m_messageFrame), m_plainMessage * kDarkFactor);
    }, kStepMs)) << shot << " against " << m_plain << "\n" << m_program.Output();
  }
  static bool Near(double a, double b) { return a > b - 0.03 && a < b + 0.03; }

  // Waits until the selection shows the screen undimmed and the tool bar stands below it.
  std::string WaitSelected(const Box& selection, const std::string& step) {
    std::string shot;
    const Box bar = ToolBarFor(selection);
    const Box barInside{std::max(bar.x, 0) + 8, bar.y + 4, bar.Right() - std::max(bar.x, 0) - 16, 4};
    EXPECT_TRUE(apptest::WaitUntil([&] {
      shot = apptest::Screenshot(kProgram, Name(step));
      return snapmarke2e::ShareOf(shot, barInside, "#FFFFFF") > 0.95 &&
             Near(snapmarke2e::Brightness(shot, Box{selection.x + 6, selection.y + 6, selection.width - 12,
                                                    selection.height - 12}),
                  snapmarke2e::Brightness(m_plain, Box{selection.x + 6, selection.y + 6, selection.width - 12,
                                                       selection.height - 12}));
    }, kStepMs)) << shot;
    return shot;
  }
  void Press(const Box& selection, Button b) {
    const auto at = ButtonCentre(ToolBarFor(selection), b);
    snapmarke2e::ClickAt(at.first, at.second);
  }

  // The completion message's payload, once it came.
  Json::Value Completion() {
    Json::Value payload;
    EXPECT_TRUE(apptest::WaitUntil([&] {
      for (const auto& f : m_service.FramesFrom(kClient)) {
        const Json::Value frame = Parse(f.text);
        if (frame["op"].asString() == "send" && frame["name"].asString() == kFinish) {
          payload = Parse(frame["data"].asString());
          return true;
        }
      }
      return false;
    }, kStepMs)) << m_program.Output();
    return payload;
  }
  // The usage events until the ending's one, as "id value" lines.
  std::vector<std::string> EventsUntil(const std::string& last) {
    std::vector<std::string> events;
    std::string record;
    while (m_reports.Receive(record, kStepMs)) {
      const Json::Value v = Parse(record);
      events.push_back(v["eventID"].asString() + " " + v["value"].asString());
      if (v["eventID"].asString() == last) break;
    }
    return events;
  }
  void ExpectEndedWithZero() {
    ASSERT_TRUE(m_program.WaitExit(kStepMs)) << m_program.Output();
    EXPECT_TRUE(m_program.Exited(0)) << m_program.Status() << "\n" << m_program.Output();
  }
  // Keeps a copy of a picture the program wrote beside the screenshots.
  static void KeepPicture(const std::string& file, const std::string& step) {
    const std::string suffix = QFileInfo(QString::fromStdString(file)).suffix().toStdString();
    testsupport::RunProgram({"cp", file, testsupport::BinDir() + "../artefacts/SnapMark/" + Name(step) + "." + suffix});
  }
  std::string Clipboard(const std::string& target) {
    std::string out;
    const int rc = snapmarke2e::ReadClipboard(target, &out);
    return rc == 0 ? out : "xclip status " + std::to_string(rc);
  }

  apptest::ProgramChild m_windowManager, m_keeper, m_message, m_program;
  standin::MessageService m_service;
  testsupport::UdpEnd m_reports;
  Box m_messageFrame;
  std::string m_plain;
  double m_plainDesktop = 0;
  double m_plainMessage = 0;
};

TEST_F(SnapMarkProgram, AClickTakesTheWindowUnderThePointerAndCompleteHandsItsPictureOver) {
  StartProgram();
  // Hovering offers the message's frame: bright inside, the desktop still dark.
  snapmarke2e::PointerTo(m_messageFrame.x + m_messageFrame.width / 2, m_messageFrame.y + m_messageFrame.height / 2);
  std::string shot;
  ASSERT_TRUE(apptest::WaitUntil([&] {
    shot = apptest::Screenshot(kProgram, Name("2_hover"));
    return Near(snapmarke2e::Brightness(shot, Inner(m_messageFrame)),
                snapmarke2e::Brightness(m_plain, Inner(m_messageFrame))) &&
           Near(snapmarke2e::Brightness(shot, kBareDesktop), m_plainDesktop * kDarkFactor);
  }, kStepMs)) << shot;
  snapmarke2e::Xdotool({"click", "1"});
  WaitSelected(m_messageFrame, "3_selected");
  Press(m_messageFrame, kComplete);
  const Json::Value done = Completion();
  ExpectEndedWithZero();
  EXPECT_EQ(done["status"].asInt(), 1) << done;
  const std::string path = done["imagePath"].asString();
  EXPECT_EQ(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString(), CaptureFolder());
  EXPECT_EQ(QFileInfo(QString::fromStdString(path)).fileName().left(8), "tessary_");
  KeepPicture(path, "4_file");
  EXPECT_EQ(snapmarke2e::Identify(path),
            "JPEG " + std::to_string(m_messageFrame.width) + "x" + std::to_string(m_messageFrame.height));
  // The picture is the message as it stood, undimmed.
  EXPECT_TRUE(Near(snapmarke2e::Brightness(path, Box{0, 0, m_messageFrame.width, m_messageFrame.height}),
                   m_plainMessage))
      << path;
  // After the program's exit the clipboard manager serves the file's URL.
  EXPECT_EQ(Clipboard("text/uri-list"), QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString() +
                                            "\r\n");
  EXPECT_EQ(EventsUntil("W688|11|27|12"),
            std::vector<std::string>{"W688|11|27|12 "
                                     "{\"arrow_num\":0,\"box_num\":0,\"graf_num\":0,\"round_num\":0,\"text\":0,"
                                     "\"type\":1}"});
}

TEST_F(SnapMarkProgram, ADraggedRegionWithABrushStrokeIsSavedWithTheStrokeInRed) {
  StartProgram();
  const Box region{500, 300, 400, 300};
  snapmarke2e::Drag(region.x, region.y, region.Right(), region.Bottom());
  WaitSelected(region, "2_dragged");
  Press(region, kBrush);
  snapmarke2e::Drag(region.x + 50, region.y + 60, region.x + 300, region.y + 220, 12);
  std::string shot;
  ASSERT_TRUE(apptest::WaitUntil([&] {
    shot = apptest::Screenshot(kProgram, Name("3_stroke"));
    return snapmarke2e::RedPixels(shot, region) > 300;
  }, kStepMs)) << shot;
  Press(region, kComplete);
  const Json::Value done = Completion();
  ExpectEndedWithZero();
  EXPECT_EQ(done["status"].asInt(), 1) << done;
  const std::string path = done["imagePath"].asString();
  KeepPicture(path, "4_file");
  EXPECT_EQ(snapmarke2e::Identify(path), "JPEG 400x300");
  // A 2-point line over about 290 points: several hundred red pixels, none outside its box.
  EXPECT_GT(snapmarke2e::RedPixels(path, Box{0, 0, 400, 300}), 300) << path;
  // Beside the stroke, the desktop as it stood, undimmed.
  EXPECT_TRUE(Near(snapmarke2e::Brightness(path, Box{320, 0, 80, 300}), m_plainDesktop)) << path;
  EXPECT_EQ(snapmarke2e::RedPixels(path, Box{320, 0, 80, 300}), 0) << path;
  EXPECT_EQ(snapmarke2e::RedPixels(path, Box{0, 0, 400, 40}), 0) << path;
  // The brush click, then the ending with the stroke and the empty layer waiting for the next.
  EXPECT_EQ(EventsUntil("W688|11|27|12"),
            (std::vector<std::string>{"W688|11|28|10 {\"name\":2}",
                                      "W688|11|27|12 "
                                      "{\"arrow_num\":0,\"box_num\":0,\"graf_num\":2,\"round_num\":0,\"text\":0,"
                                      "\"type\":1}"}));
}

TEST_F(SnapMarkProgram, EscapeLeavesWithTheCaptureFolderAndNoPicture) {
  StartProgram();
  snapmarke2e::PointerTo(kBareDesktop.x + 10, kBareDesktop.y + 10);
  snapmarke2e::Xdotool({"key", "Escape"});
  const Json::Value done = Completion();
  ExpectEndedWithZero();
  apptest::Screenshot(kProgram, Name("2_after"));
  EXPECT_EQ(done["status"].asInt(), -1) << done;
  EXPECT_EQ(done["imagePath"].asString(), CaptureFolder());
  EXPECT_TRUE(QDir(QString::fromStdString(CaptureFolder())).isEmpty());
  EXPECT_EQ(EventsUntil("W688|11|27|3333"),
            std::vector<std::string>{"W688|11|27|3333 "
                                     "{\"arrow_num\":0,\"box_num\":0,\"graf_num\":0,\"round_num\":0,\"text\":0,"
                                     "\"type\":1}"});
  EXPECT_NE(Clipboard("text/uri-list").rfind("xclip status", 0), std::string::npos);
}

TEST_F(SnapMarkProgram, SaveAsAPngNameIntoAFolderWithASpaceAndUmlautWritesPngThere) {
  const std::string folder = testsupport::HomeDir() + "/my shots ü";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  ASSERT_TRUE(snapmarke2e::MapSpareKey("udiaeresis Udiaeresis"));
  StartProgram();
  const Box region{100, 400, 420, 200};
  snapmarke2e::Drag(region.x, region.y, region.Right(), region.Bottom());
  WaitSelected(region, "2_dragged");
  Press(region, kSave);
  // The capture window goes and the save panel comes.
  std::string panel;
  ASSERT_TRUE(apptest::WaitUntil([&] {
    const std::string out = apptest::Run({"xdotool", "search", "--onlyvisible", "--name", "^save file$"});
    panel = out.substr(0, out.find('\n'));
    return !panel.empty();
  }, kStepMs)) << m_program.Output();
  snapmarke2e::Xdotool({"windowactivate", "--sync", panel});
  apptest::Screenshot(kProgram, Name("3_panel"));
  const std::string chosen = folder + "/a.png";
  snapmarke2e::Xdotool({"key", "ctrl+a"});
  snapmarke2e::Xdotool({"type", "--delay", "20", chosen});
  apptest::Screenshot(kProgram, Name("4_typed"));
  snapmarke2e::Xdotool({"key", "Return"});
  const Json::Value done = Completion();
  ExpectEndedWithZero();
  EXPECT_EQ(done["status"].asInt(), -1) << done;
  EXPECT_EQ(done["imagePath"].asString(), chosen);
  KeepPicture(chosen, "5_file");
  // PNG data under the name chosen, nothing beside it.
  EXPECT_EQ(snapmarke2e::Identify(chosen), "PNG 420x200");
  EXPECT_TRUE(Near(snapmarke2e::Brightness(chosen, Box{0, 0, 420, 200}), m_plainDesktop)) << chosen;
  EXPECT_EQ(testsupport::ReadFile(chosen).substr(0, 4), "\x89PNG");
  EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{"a.png"});
  EXPECT_EQ(EventsUntil("W688|11|28|10"), std::vector<std::string>{"W688|11|28|10 {\"name\":7}"});
}

TEST_F(SnapMarkProgram, ACaptureFolderThatIsAFileEndsCompleteWithMinusOneAndNoClipboard) {
  // Today's capture folder is taken by a file before the program starts.
  const std::string blocker = CaptureFolder();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(blocker)).absolutePath()));
  testsupport::WriteFile(blocker, "not a folder");
  StartProgram();
  snapmarke2e::PointerTo(m_messageFrame.x + m_messageFrame.width / 2, m_messageFrame.y + m_messageFrame.height / 2);
  snapmarke2e::Xdotool({"click", "1"});
  WaitSelected(m_messageFrame, "2_selected");
  Press(m_messageFrame, kComplete);
  const Json::Value done = Completion();
  ExpectEndedWithZero();
  EXPECT_EQ(done["status"].asInt(), -1) << done;
  // The path that was meant, in the folder that could not be made.
  const QString meant = QString::fromStdString(done["imagePath"].asString());
  EXPECT_EQ(QFileInfo(meant).absolutePath().toStdString(), blocker);
  EXPECT_TRUE(QFileInfo(meant).fileName().startsWith("tessary_")) << meant.toStdString();
  EXPECT_EQ(testsupport::ReadFile(blocker), "not a folder");
  EXPECT_NE(Clipboard("text/uri-list").rfind("xclip status", 0), std::string::npos);
  // Nothing was written beside the file either.
  EXPECT_EQ(QDir(QFileInfo(QString::fromStdString(blocker)).absolutePath()).entryList(QDir::NoDotAndDotDot |
                                                                                     QDir::AllEntries),
            QStringList{QFileInfo(QString::fromStdString(blocker)).fileName()});
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
