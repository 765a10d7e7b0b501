// The download progress popup on the test's own virtual display, shown by a child process (a
// copy of this binary) that downloads from the TLS phone stand-in of this process: the bar and
// the file name, cancel, the background with its notice, a real mode "4" start bringing it back,
// and the end in the background. The stream trickles, then is held inside the second file, so
// the popup stands still while it is looked at and clicked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <json/json.h>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/ProgressWindow.h"
#include "apps/pair-prompt/SharedSegment.h"
#include "outside/phone/ShareFiles.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

bool ParseJson(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  return Json::parseFromStream(builder, in, &value, &errors);
}

void WriteAtomically(const std::string& path, const std::string& text) {
  testsupport::WriteFile(path + ".tmp", text);
  std::rename((path + ".tmp").c_str(), path.c_str());
}

void AppendLine(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << "\n";
}

// Run as a child: the progress popup of the offer PAIRPROMPT_OFFER (JSON) from the phone at
// PAIRPROMPT_ADDRESS into PAIRPROMPT_SAVE. Its signals go to PAIRPROMPT_EVENTS one line each; its
// state (file name, bar, shown windows) to PAIRPROMPT_STATE every few milliseconds; the popup's
// widget rectangles to PAIRPROMPT_POINTS. The end of the process is what the session would do.
TEST(PairPromptProgressChild, DISABLED_Show) {
  const char* home = std::getenv("PAIRPROMPT_CHILD_HOME");
  ASSERT_TRUE(home);
  ::setenv("HOME", home, 1);
  qInstallMessageHandler(CustomLogMessageHandler);
  creatQShMem();
  const std::string events = std::getenv("PAIRPROMPT_EVENTS");
  const std::string state = std::getenv("PAIRPROMPT_STATE");
  g_downalodPath = QString::fromUtf8(std::getenv("PAIRPROMPT_DOWNLOADS"));
  const TaskInfo task = PairPrompt::TaskInfoFromJson(QJsonDocument::fromJson(std::getenv("PAIRPROMPT_OFFER")).object());
  ProgressWindow window(task.senderName, std::getenv("PAIRPROMPT_ADDRESS"), std::getenv("PAIRPROMPT_SAVE"),
                        std::getenv("PAIRPROMPT_TAG"));
  QObject::connect(&window, &ProgressWindow::SigStatus, [&](OlmarShare_Status status, const QString& reason) {
    AppendLine(events, "status " + std::to_string(status) + " " + reason.toStdString());
  });
  QObject::connect(&window, &ProgressWindow::SigExit, [&] {
    AppendLine(events, "exit");
    PairPrompt::EndOwnProcess();
  });
  window.ShowWindow(task);
  std::string rects;
  for (const char* name : {"pb_cancel", "pb_receive", "progressBar", "lb_fileName"}) {
    auto* widget = window.findChild<QWidget*>(name);
    const QPoint at = widget->mapTo(&window, QPoint(0, 0));
    rects += std::string(name) + " " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
             std::to_string(widget->width()) + " " + std::to_string(widget->height()) + "\n";
  }
  WriteAtomically(std::getenv("PAIRPROMPT_POINTS"), rects);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    std::string shown;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible()) shown += std::string(top->metaObject()->className()) + ",";
    WriteAtomically(state, "name=" + window.findChild<QLabel*>("lb_fileName")->text().toStdString() +
                               "\nvalue=" + std::to_string(window.findChild<QProgressBar*>("progressBar")->value()) +
                               "\nshown=" + shown + "\n");
  });
  tick.start(20);
  QApplication::exec();
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  QPoint Centre() const { return QPoint(x + w / 2, y + h / 2); }
};

class PairPromptProgressScreens : public ::testing::Test {
 protected:
  const std::string kLongName = "IMG_20240501_" + std::string(70, 'x') + ".jpg";

  void SetUp() override {
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_PROGRAM("openssl");
    REQUIRE_PROGRAM("jq");
    apptest::ClearPairPromptFiles();
    m_dir = testsupport::MakeTempDir("progress");
    m_save = m_dir + "/save";
    ASSERT_TRUE(m_reports.Bound());
    m_ini = m_dir + "/machine.ini";
    testsupport::WriteFile(m_ini, "[SOFTWARE\\Tessary\\PairPrompt]\nPopNoticePath=" + apptest::ProgramPath("PopNotice") +
                                      "\n[SOFTWARE\\Tessary\\Report]\nPort=" + std::to_string(m_reports.Port()) + "\n");
    standin::TlsFiles tls;
    ASSERT_TRUE(phonestandin::MakeSelfSignedCertificate(m_dir, tls));
    // Three pictures; the stream is held 1000 bytes into the second (long-named) one.
    m_files = {{"DCIM/one.jpg", std::string(2000, '1')}, {"DCIM/" + kLongName, std::string(4000, '2')},
               {"three.jpg", std::string(2000, '3')}};
    std::vector<phonestandin::ShareEntry> entries;
    Json::Value offer;
    offer["id"] = "task 7";
    offer["senderName"] = "Ann";
    offer["fileCount"] = 3;
    offer["totalSize"] = 8000;
    offer["olmarOptionalParams"]["imageCount"] = 3;
    for (const auto& f : m_files) {
      entries.push_back({f.first, m_phone.Spool(f.second)});
      Json::Value file;
      file["name"] = f.first.substr(f.first.rfind('/') + 1);
      file["size"] = static_cast<Json::Int64>(f.second.size());
      file["mimeType"] = "image/jpeg";
      offer["file"].append(file);
    }
    m_phone.AddOffer("task 7", entries);
    phonestandin::ShareScript script;
    // Arrivals further apart than the network layer's progress interval (150 ms), each its own
    // step of the parser.
    script.variant = phonestandin::ShareVariant::SlowTrickle;
    script.chunkBytes = 512;
    script.intervalMs = 200;
    m_holdAt = static_cast<long long>(phonestandin::ShareFiles::EntryHeader("DCIM/one.jpg", 2000).size() + 2000 +
                                      phonestandin::ShareFiles::EntryHeader("DCIM/" + kLongName, 4000).size() + 1000);
    script.holdAfterBytes = m_holdAt;
    m_phone.SetScript(script);
    ASSERT_TRUE(m_phone.Start(tls));
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    m_offer = Json::writeString(writer, offer);
  }

  void TearDown() override {
    m_phone.Release();
    m_phone.Stop();
    if (m_child.Pid() > 0) apptest::RemoveSegment(m_child.Pid());
  }

  void StartPopup() {
    const std::string points = m_dir + "/points";
    ASSERT_TRUE(m_child.Start({testsupport::BinDir() + testsupport::SelfName(), "--gtest_also_run_disabled_tests",
                               "--gtest_filter=PairPromptProgressChild.DISABLED_Show"},
                              {{"PAIRPROMPT_CHILD_HOME", testsupport::HomeDir()},
                               {"PAIRPROMPT_OFFER", m_offer},
                               {"PAIRPROMPT_ADDRESS", m_phone.Address()},
                               {"PAIRPROMPT_SAVE", m_save},
                               {"PAIRPROMPT_DOWNLOADS", m_dir + "/downloads"},
                               {"PAIRPROMPT_TAG", "tag9"},
                               {"PAIRPROMPT_EVENTS", m_dir + "/events"},
                               {"PAIRPROMPT_STATE", m_dir + "/state"},
                               {"PAIRPROMPT_POINTS", points},
                               {"OLMAR_MACHINE_INI", m_ini},
                               {"OLMAR_POPNOTICE_LOG", m_dir + "/notices"},
                               {"QT_QPA_PLATFORM", "xcb"}}));
    m_window = apptest::WindowOfProcess(m_child.Pid());
    ASSERT_FALSE(m_window.empty()) << m_child.Output();
    ASSERT_TRUE(apptest::WaitUntil([&] { return !testsupport::ReadFile(points).empty(); }));
    std::istringstream in(testsupport::ReadFile(points));
    std::string name;
    Rect r;
    while (in >> name >> r.x >> r.y >> r.w >> r.h) m_rects[name] = r;
  }

  std::map<std::string, std::string> State() {
    std::map<std::string, std::string> out;
    std::istringstream in(testsupport::ReadFile(m_dir + "/state"));
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }
  bool WaitForState(const std::string& key, const std::string& value) {
    return apptest::WaitUntil([&] { return State()[key] == value; });
  }

  // The popup has everything before the hold: the bar at its share of the offer, the second name.
  void WaitForHold() {
    ASSERT_TRUE(apptest::WaitUntil([&] { return m_phone.SentBytes() >= m_holdAt; }));
    // The network layer reports progress at most every 150 ms, so the last arrival before the
    // hold may go unreported: the bar shows the share of the hold point or of the chunk before it.
    const long long high = m_holdAt * 100 / 8000, low = (m_holdAt - 512) * 100 / 8000;
    ASSERT_TRUE(apptest::WaitUntil([&] {
      const long long value = std::atoll(State()["value"].c_str());
      return value >= low && value <= high;
    })) << State()["value"] << " " << low << ".." << high << "\n" << apptest::PairPromptLog();
    ASSERT_TRUE(WaitForState("shown", "ProgressWindow,")) << State()["shown"];
  }

  void Click(const std::string& name) {
    apptest::Run({"xdotool", "mousemove", "--sync", "0", "0"});
    const QPoint at = m_rects[name].Centre();
    apptest::ClickAt(m_window, at.x(), at.y());
  }

  // The usage records that arrive within the wait, as "[eventID, value]" lines from jq.
  std::string NextEvent() {
    std::string record, event;
    if (!m_reports.Receive(record, 30000)) return "none";
    testsupport::RunProgram({"jq", "-c", "[.eventID, .value]"}, &event, record);
    return event;
  }

  std::vector<Json::Value> Notices(std::size_t atLeast) {
    std::vector<Json::Value> out;
    apptest::WaitUntil([&] {
      out.clear();
      std::istringstream in(testsupport::ReadFile(m_dir + "/notices"));
      std::string line;
      while (std::getline(in, line)) {
        Json::Value v;
        if (ParseJson(line, v)) out.push_back(v);
      }
      return out.size() >= atLeast;
    });
    return out;
  }

  std::vector<std::string> Events() {
    std::vector<std::string> out;
    std::istringstream in(testsupport::ReadFile(m_dir + "/events"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }

  // Blue (#579CF8) pixels inside the widget in a fresh screenshot.
  int BluePixels(const std::string& shot, const std::string& widget) {
    const apptest::Geometry at = apptest::WindowGeometry(m_window);
    const Rect r = m_rects[widget];
    std::string out;
    testsupport::RunProgram({"convert", shot, "-crop",
                             std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(at.x + r.x) + "+" +
                                 std::to_string(at.y + r.y),
                             "+repage", "-fuzz", "8%", "-fill", "white", "-opaque", "#579CF8", "-fill", "black",
                             "+opaque", "white", "-format", "%[fx:round(mean*w*h)]", "info:"},
                            &out);
    return std::atoi(out.c_str());
  }

  std::string m_dir, m_save, m_ini, m_offer, m_window;
  std::vector<std::pair<std::string, std::string>> m_files;
  long long m_holdAt = 0;
  testsupport::UdpEnd m_reports;
  phonestandin::ShareFiles m_phone;
  apptest::ProgramChild m_child;
  std::map<std::string, Rect> m_rects;
};

TEST_F(PairPromptProgressScreens, BarAndElidedNameThenCancelEndsInAResultWindow) {
  StartPopup();
  WaitForHold();
  const std::string title = "正在接收Ann向您发送的3张图片";
  // The long name is cut on the right with an ellipsis; what is left is its start.
  const std::string name = State()["name"];
  const std::string ellipsis = "\xE2\x80\xA6";
  ASSERT_GT(name.size(), ellipsis.size());
  EXPECT_EQ(name.substr(name.size() - ellipsis.size()), ellipsis) << name;
  EXPECT_EQ(kLongName.rfind(name.substr(0, name.size() - ellipsis.size()), 0), 0u) << name;
  const std::string shot = apptest::Screenshot("PairPrompt", TestName());
  // The filled part of the bar is about its share of the track (32 to 39 % of the offer).
  const Rect bar = m_rects["progressBar"];
  const int blue = BluePixels(shot, "progressBar");
  EXPECT_GT(blue, bar.w * bar.h * 29 / 100) << blue;
  EXPECT_LT(blue, bar.w * bar.h * 49 / 100) << blue;

  Click("pb_cancel");
  // The cancel ends the download without waiting for more data: the second file goes, the
  // first stays, a result window with the received file follows.
  ASSERT_TRUE(WaitForState("shown", "ResultWindow,")) << State()["shown"];
  EXPECT_EQ(NextEvent(), "[\"W688|10057\",{\"button\":1}]\n");
  EXPECT_EQ(NextEvent(), "[\"W688|10058\",{\"file_type\":\"jpg\",\"result\":2}]\n");
  EXPECT_EQ(Events(), (std::vector<std::string>{"status 3 user interrupt", "status 2 接收失败"}));
  EXPECT_EQ(testsupport::ReadFile(m_save + "/one.jpg"), m_files[0].second);
  std::string listing;
  testsupport::RunProgram({"ls", "-A", m_save}, &listing);
  EXPECT_EQ(listing, "one.jpg\n");
  m_window = apptest::WindowOfProcess(m_child.Pid());
  apptest::Screenshot("PairPrompt", TestName() + "_result");
  EXPECT_TRUE(m_child.Running());
  EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "WorkFinishedSlot shm detach success!"));
  EXPECT_TRUE(apptest::WaitUntil([&] { return PairPrompt::RegisteredProcesses().contains(QString::number(m_child.Pid())); }));
}

TEST_F(PairPromptProgressScreens, BackgroundNoticeWakeUpByAModeFourStartAndTheEndInTheBackground) {
  StartPopup();
  WaitForHold();
  const std::string pid = std::to_string(m_child.Pid());
  const apptest::Geometry placed = apptest::WindowGeometry(m_window);
  Click("pb_receive");
  ASSERT_TRUE(WaitForState("shown", ""));
  EXPECT_EQ(NextEvent(), "[\"W688|10057\",{\"button\":3}]\n");
  std::vector<Json::Value> notices = Notices(1);
  ASSERT_EQ(notices.size(), 1u);
  ASSERT_EQ(notices[0].size(), 12u) << notices[0].toStyledString();
  const std::vector<std::string> fixed = {"-title", "接收中", "-informativeText", "正在接收Ann向您发送的3张图片",
                                          "-appID", "local.olmar.PairPrompt", "-source", "4", "-id", "", "-processId", pid};
  for (Json::ArrayIndex i = 0; i < 12; ++i)
    if (i != 9) {
      EXPECT_EQ(notices[0][i].asString(), fixed[i]) << i;
    }
  EXPECT_TRUE(std::regex_match(notices[0][9].asString(), std::regex("PairPrompt[0-9]{10}"))) << notices[0][9].asString();
  EXPECT_EQ(apptest::SegmentText(m_child.Pid()), "start");

  // A mode "4" start of the program names this process: the popup comes back where it was.
  apptest::ProgramChild wake;
  ASSERT_TRUE(wake.Start({apptest::ProgramPath("PairPrompt"), "4", "x", pid}));
  ASSERT_TRUE(wake.WaitExit());
  EXPECT_TRUE(wake.Exited(0));
  ASSERT_TRUE(WaitForState("shown", "ProgressWindow,"));
  EXPECT_EQ(apptest::SegmentText(m_child.Pid()), "mid");
  m_window = apptest::WindowOfProcess(m_child.Pid());
  const apptest::Geometry back = apptest::WindowGeometry(m_window);
  EXPECT_EQ(back.x, placed.x);
  EXPECT_EQ(back.y, placed.y);
  apptest::Screenshot("PairPrompt", TestName() + "_back");

  // Into the background again, and the download ends there.
  Click("pb_receive");
  ASSERT_TRUE(WaitForState("shown", ""));
  EXPECT_EQ(NextEvent(), "[\"W688|10057\",{\"button\":3}]\n");
  m_phone.Release();
  ASSERT_TRUE(m_child.WaitExit());
  EXPECT_TRUE(m_child.Signalled(SIGTERM)) << m_child.Status();
  EXPECT_EQ(Events(), (std::vector<std::string>{"status 1 接收成功", "exit"}));
  // The outcome is reported for the window and again for the notice.
  const std::string outcome = "[\"W688|10058\",{\"file_type\":\"jpg#jpg#jpg\",\"result\":1}]\n";
  EXPECT_EQ(NextEvent(), outcome);
  EXPECT_EQ(NextEvent(), outcome);
  notices = Notices(3);
  ASSERT_EQ(notices.size(), 3u);
  const std::vector<std::string> result = {
      "-title", "接收成功", "-informativeText", "已接收Ann向您发送的3张图片,已存储至" + m_save + "。", "-appID",
      "local.olmar.PairPrompt", "-source", "4", "-id", "PairPrompt_tag9_3_0", "-processId", pid};
  ASSERT_EQ(notices[2].size(), 12u);
  for (Json::ArrayIndex i = 0; i < 12; ++i) EXPECT_EQ(notices[2][i].asString(), result[i]) << i;
  for (const auto& f : m_files) {
    const std::string saved = m_save + "/" + f.first.substr(f.first.rfind('/') + 1);
    EXPECT_EQ(testsupport::ReadFile(saved), f.second) << saved;
  }
  const std::string log = apptest::PairPromptLog();
  EXPECT_TRUE(testsupport::Has(log, "process id is same")) << log;
  EXPECT_TRUE(testsupport::Has(log, "WorkFinishedSlot shm detach success!")) << log;
  EXPECT_EQ(apptest::SegmentText(m_child.Pid()), "");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
