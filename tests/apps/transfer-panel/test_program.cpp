// The program itself on a virtual display, with the message service stand-in and a WebSocket
// peer on free ports: its start in each channel set, its windows (screenshots kept), its usage
// events, the service's drop ending it, and its log across midnight under faketime.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include <json/json.h>

#include <QDateTime>
#include <QFileInfo>
#include <QString>

#include "outside/messageservice/MessageService.h"
#include "outside/standin/StandinServer.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/apps/transfer-panel/support/PanelPeer.h"
#include "tests/apps/transfer-panel/support/PanelTestKit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

constexpr const char* kProgram = "TransferPanel";
constexpr const char* kTitle = "Olmar办公套件文件传输";
// The virtual display of xvfb-launch.sh: the window is centred on it.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
const char* const kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
// A window that never saw progress closes itself this long after its start.
constexpr int kIdleCloseMs = 30000;
// How long the window may take to close once something ends it: well below the idle close, so
// an end that only came through the idle close is seen.
constexpr int kEndBoundMs = 5000;
// The idle close comes this close to its time (the start's paint and the exit on a busy machine).
constexpr int kIdleSlackMs = 3000;

long long MsSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
}

// The time of the first log line that holds the piece (invalid when there is none).
QDateTime LineTime(const std::string& log, const std::string& piece) {
  const std::size_t at = log.find(piece);
  if (at == std::string::npos) return QDateTime();
  const std::size_t lineEnd = log.rfind("\r\n", at);
  const std::size_t line = lineEnd == std::string::npos ? 0 : lineEnd + 2;
  // "(yyyy-MM-dd hh:mm:ss.zzz ddd) ..."
  return QDateTime::fromString(QString::fromStdString(log.substr(line + 1, 23)), "yyyy-MM-dd hh:mm:ss.zzz");
}

// A log line of Qt's own (a warning, an error) on a passing run.
bool HasQtComplaint(const std::string& log) {
  return testsupport::Has(log, " Warning: ") || testsupport::Has(log, " Critical: ") ||
         testsupport::Has(log, " Fatal: ");
}

// The share of the picture's pixels in the window's place that are near the colour.
double ShareOfColour(const std::string& shot, const apptest::Geometry& g, const std::string& colour) {
  const std::string crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) +
                           "+" + std::to_string(g.y);
  const std::string out = apptest::Run({"convert", shot, "-crop", crop, "+repage", "-alpha", "off", "-fuzz", "12%",
                                        "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
                                        "-format", "%[fx:mean]", "info:"});
  return std::atof(out.c_str());
}

// Keeps screenshots until the window's place shows the colour in a share within the bounds (the
// first paint may come after the window is mapped); the last picture's path and share.
std::pair<std::string, double> ShotShowing(const std::string& test, const apptest::Geometry& g,
                                           const std::string& colour, double low, double high) {
  std::string shot;
  double share = 0;
  apptest::WaitUntil([&] {
    shot = apptest::Screenshot(kProgram, test);
    share = ShareOfColour(shot, g, colour);
    return share > low && share < high;
  });
  return {shot, share};
}

// A server that takes connections into its backlog and never answers one.
class SilentServer {
 public:
  SilentServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = testsupport::LoopbackAddress(0);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 && ::listen(m_fd, 4) == 0) {
      socklen_t len = sizeof(at);
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &len);
      m_port = ntohs(at.sin_port);
    }
  }
  ~SilentServer() { ::close(m_fd); }
  std::string Port() const { return std::to_string(m_port); }

 private:
  int m_fd = -1;
  int m_port = 0;
};

class TransferPanelProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "convert", "import"}) {
      if (testsupport::FindProgram(tool).empty()) {
        if (std::getenv("CI")) FAIL() << tool << " is missing";
        GTEST_SKIP() << tool << " is missing";
      }
    }
    ASSERT_TRUE(m_service.Start());
    ASSERT_TRUE(m_reports.Bound());
    ASSERT_TRUE(m_peer.Started());
    paneltest::PointSettings(m_service.Port(), m_reports.Port());
    paneltest::MakeLogFolder();
  }
  void Start(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    // Address build: the toolkit's leaks at exit are suppressed by their libraries' names, which
    // only the slow unwinder finds through the toolkit's frames.
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (asan && *asan && !env.count("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
    if (env.count("ASAN_OPTIONS")) env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0";
    std::vector<std::string> argv{apptest::ProgramPath(kProgram)};
    argv.insert(argv.end(), args.begin(), args.end());
    m_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_child.Start(argv, env));
  }
  // The program's window once it is mapped, checked for its title, size and place.
  std::string Window() {
    const std::string window = apptest::WindowOfProcess(m_child.Pid());
    EXPECT_FALSE(window.empty()) << m_child.Output();
    if (window.empty()) return window;
    EXPECT_EQ(apptest::WindowName(window), kTitle);
    m_geometry = apptest::WindowGeometry(window);
    EXPECT_EQ(m_geometry.width, 362);
    EXPECT_EQ(m_geometry.height, 268);
    EXPECT_EQ(m_geometry.x, kScreenWidth / 2 - 181);
    EXPECT_EQ(m_geometry.y, kScreenHeight / 2 - 134);
    return window;
  }
  // The next usage event's id and end reason.
  std::string NextEvent() {
    std::string record;
    if (!m_reports.Receive(record, paneltest::kBoundMs)) return "none";
    const Json::Value v = Parse(record);
    return v["eventID"].asString() + " " + std::to_string(v["value"]["end_reason"].asInt());
  }
  // Ends the program through the service's drop of its client: it exits 0 soon after, long before
  // its idle close could have ended it.
  void EndByDrop(const std::string& client, bool shown = true) {
    ASSERT_LT(MsSince(m_started), kIdleCloseMs - 2 * kEndBoundMs) << "the start took too long to tell the ends apart";
    const auto dropped = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_service.Drop(client));
    // The window's close, as its log tells it: the exit after it may be slow in the address build.
    EXPECT_TRUE(apptest::WaitUntil([] { return testsupport::Has(paneltest::LogText(), "closeEvent\r\n"); },
                                   kIdleCloseMs + kEndBoundMs));
    EXPECT_LT(MsSince(dropped), kEndBoundMs) << paneltest::LogText();
    ASSERT_TRUE(m_child.WaitExit()) << m_child.Output();
    EXPECT_TRUE(m_child.Exited(0)) << m_child.Status() << "\n" << m_child.Output();
    const std::string log = paneltest::LogText();
    for (const char* line : {"SDK onClose", "Widget mCloseWin", "closeEvent"})
      EXPECT_TRUE(testsupport::Has(log, std::string(" Debug: File:() Line:(0) ") + line + "\r\n")) << line << "\n" << log;
    EXPECT_EQ(testsupport::Has(log, "closeEvent hide"), shown) << log;
    EXPECT_FALSE(HasQtComplaint(log)) << log;
  }

  standin::MessageService m_service;
  testsupport::UdpEnd m_reports;
  paneltest::PanelPeer m_peer;
  apptest::ProgramChild m_child;
  apptest::Geometry m_geometry;
  // Just before the child was started.
  std::chrono::steady_clock::time_point m_started;
};

TEST_F(TransferPanelProgram, ConnectorModeShowsItsStartTextsAndEndsWithTheServicesDrop) {
  Start({"file-manager", "1", "1", "abc123", "3", "2048"});
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-abc123", paneltest::kBoundMs)) << m_child.Output();
  const std::string window = Window();
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(NextEvent(), "W688|10149 1");
  // The white card of the background fills most of the window.
  const auto shot = ShotShowing("connector_mode_start", m_geometry, "#FFFFFF", 0.5, 1.0);
  EXPECT_GT(shot.second, 0.5) << shot.first;
  const std::string log = paneltest::LogText();
  const std::string path = apptest::ProgramPath(kProgram);
  for (const std::string& piece :
       {std::string(" Debug: File:() Line:(0) Main start:\r\n"),
        " Debug: File:() Line:(0) argc: 7  argv: \"" + path + "; file-manager; 1; 1; abc123; 3; 2048; \"\r\n",
        std::string("hashId = \"/progressBar3?hashId=abc123\""), std::string("ret =  true"),
        std::string(" Debug: File:() Line:(0) SDK show\r\n")})
    EXPECT_TRUE(testsupport::Has(log, piece)) << piece << "\n" << log;
  EXPECT_TRUE(m_peer.Paths().empty());
  EndByDrop("progressBar3-abc123");
}

TEST_F(TransferPanelProgram, BothChannelsReachTheServiceAndTheWebSocketPeer) {
  Start({"file-manager", "SDK_and_WebSocket", "0", "both7", "127.0.0.1", m_peer.Port(), "app", "screencast", "2",
         "1048576"});
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-both7", paneltest::kBoundMs)) << m_child.Output();
  ASSERT_TRUE(apptest::WaitUntil([&] { return !m_peer.Paths().empty(); })) << m_child.Output();
  EXPECT_EQ(m_peer.Paths(), std::vector<std::string>{"/pc_file_manager/download_progress"});
  ASSERT_FALSE(Window().empty());
  EXPECT_EQ(NextEvent(), "W688|10149 1");
  const auto shot = ShotShowing("both_channels_start", m_geometry, "#FFFFFF", 0.5, 1.0);
  EXPECT_GT(shot.second, 0.5) << shot.first;
  EXPECT_TRUE(testsupport::Has(paneltest::LogText(), "SDK_and_WebSocket url: \"ws://127.0.0.1:" + m_peer.Port() +
                                                         "/pc_file_manager/download_progress\""));
  EndByDrop("progressBar3-both7");
  // The WebSocket was closed normally on the way out.
  ASSERT_TRUE(apptest::WaitUntil([&] { return !m_peer.CloseCodes().empty(); }));
  EXPECT_EQ(m_peer.CloseCodes(), std::vector<int>{standin::WebSocketSession::kNormalClose});
}

TEST_F(TransferPanelProgram, NotEnoughStorageBesideAServerThatNeverAnswers) {
  SilentServer silent;
  Start({"-", "ws", "-", "-", "127.0.0.1", silent.Port(), "app", "screencast", "2", "4096", "notEnoughSpace"});
  ASSERT_FALSE(Window().empty());
  EXPECT_EQ(NextEvent(), "W688|10149 1");
  // The blue "知道了" button of the state, 248 × 36 of the window's 362 × 268.
  const auto shot = ShotShowing("not_enough_storage", m_geometry, "#579CF8", 0.05, 0.2);
  EXPECT_GT(shot.second, 0.05) << shot.first;
  EXPECT_LT(shot.second, 0.2) << shot.first;
  EXPECT_TRUE(testsupport::Has(paneltest::LogText(), "Not enough storage space,No progress!"));
  EXPECT_TRUE(m_child.Running());
  m_child.Signal(SIGTERM);
  ASSERT_TRUE(m_child.WaitExit());
}

TEST_F(TransferPanelProgram, LinesAcrossMidnightLandInTwoFilesAndOldDaysGoAtStart) {
  if (::access(kFaketimeLibrary, R_OK) != 0) {
    if (std::getenv("CI")) FAIL() << "faketime is missing";
    GTEST_SKIP() << "faketime is missing";
  }
  const std::string folder = paneltest::LogFolder();
  testsupport::WriteFile(folder + "/transferPanel_2024-03-03.log", "six days before the start\r\n");
  testsupport::WriteFile(folder + "/transferPanel_2024-03-04.log", "five days before the start\r\n");
  const std::string clock = testsupport::MakeTempDir("clock") + "/now";
  testsupport::WriteFile(clock, "2024-03-09 23:59:59.999\n");
  const char* given = std::getenv("ASAN_OPTIONS");
  // The clock library comes first in the child, before the sanitizer's runtime.
  const std::string asan = std::string(given && *given ? given : "detect_leaks=1") + ":verify_asan_link_order=0";
  // A connector window without start texts: it waits unseen until the drop.
  Start({"file-manager", "1", "1", "night"}, {{"LD_PRELOAD", kFaketimeLibrary},
                                               {"FAKETIME_TIMESTAMP_FILE", clock},
                                               {"FAKETIME_NO_CACHE", "1"},
                                               {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                                               {"ASAN_OPTIONS", asan}});
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-night", paneltest::kBoundMs)) << m_child.Output();
  const std::string before = folder + "/transferPanel_2024-03-09.log";
  ASSERT_TRUE(apptest::WaitUntil([&] { return testsupport::Has(testsupport::ReadFile(before), "ret = "); }));
  testsupport::WriteFile(clock, "2024-03-10 00:00:00.000\n");
  EndByDrop("progressBar3-night", false);

  const std::string first = testsupport::ReadFile(before);
  const std::string second = testsupport::ReadFile(folder + "/transferPanel_2024-03-10.log");
  EXPECT_TRUE(testsupport::Has(first, "Main start:")) << first;
  EXPECT_FALSE(testsupport::Has(first, "SDK onClose")) << first;
  EXPECT_TRUE(testsupport::Has(second, "SDK onClose")) << second;
  EXPECT_EQ(first.rfind("(2024-03-09 23:59:59.999 ", 0), 0u) << first;
  EXPECT_EQ(second.rfind("(2024-03-10 00:00:00.000 ", 0), 0u) << second;
  EXPECT_FALSE(testsupport::Has(second, "23:59:59")) << second;
  // The start's clean-up ran on the start's day.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/transferPanel_2024-03-03.log")));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/transferPanel_2024-03-04.log")));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

namespace {
namespace OLMAR_UNITY_ID {

// The program fed through both channels at once, a screenshot of each state.
class TransferPanelTransfer : public TransferPanelProgram {
 protected:
  void Shot(const char* name, const std::string& colour, double low, double high) {
    const auto shot = ShotShowing(name, m_geometry, colour, low, high);
    EXPECT_GT(shot.second, low) << name << " " << shot.first << "\n" << paneltest::LogText();
    EXPECT_LT(shot.second, high) << name << " " << shot.first;
  }
  bool Visible() {
    return !apptest::Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(m_child.Pid())}).empty();
  }
  paneltest::PanelPeer m_sender;
};

TEST_F(TransferPanelTransfer, ADragWithAFailedEndARetryAndAPasteThroughBothChannels) {
  ASSERT_TRUE(m_sender.Started());
  const std::string client = "progressBar3-sys1";
  Start({"file-manager", "SDK_and_WebSocket", "1", "sys1", "127.0.0.1", m_sender.Port(), "app", "screencast"});
  ASSERT_TRUE(m_service.WaitForClient(client, paneltest::kBoundMs)) << m_child.Output();
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_sender.Sessions() == 1; })) << m_child.Output();
  ASSERT_TRUE(apptest::WaitUntil([] { return testsupport::Has(paneltest::LogText(), "ret = "); }));
  const std::string drag = "DRAG_COMMON_LOGIC:";

  ASSERT_TRUE(m_service.InjectMessage(client, "file-manager",
                                      drag + R"({"fileNumber":5,"fileSize":10485760,"progress":"startTransmission"})"));
  const std::string window = Window();
  ASSERT_FALSE(window.empty());
  Shot("transfer_drag_start", "#FFFFFF", 0.5, 1.0);
  ASSERT_TRUE(m_sender.Send(drag + R"({"fileNumber":5,"fileProportion":7340032,"fileSize":10485760,"progress":"inTransmission"})"));
  // The bar's blue part: 70 % of 248 × 6.
  Shot("transfer_drag_running", "#007aff", 0.005, 0.03);

  ASSERT_TRUE(m_service.InjectMessage(
      client, "file-manager",
      drag + R"({"fileNumber":5,"successFile":3,"fileSize":10485760,"progress":"endTransmission","failureReason":"手机存储空间不足","retry":1})"));
  Shot("transfer_retry_notice", "#579CF8", 0.05, 0.2);
  apptest::ClickAt(window, 181, 184);
  ASSERT_TRUE(apptest::WaitUntil([&] { return !Visible(); })) << m_child.Output();
  EXPECT_TRUE(m_child.Running());

  ASSERT_TRUE(m_sender.Send(drag + R"({"fileNumber":2,"fileSize":4194304,"progress":"startTransmission"})"));
  ASSERT_TRUE(apptest::WaitUntil([&] { return Visible(); })) << m_child.Output();
  Shot("transfer_retried_start", "#FFFFFF", 0.5, 1.0);
  ASSERT_TRUE(m_sender.Send(
      drag + R"({"fileNumber":2,"successFile":1,"fileSize":4194304,"progress":"endTransmission","failureReason":"文件已存在","notice":1})"));
  Shot("transfer_failed_end_notice", "#579CF8", 0.05, 0.2);

  ASSERT_TRUE(m_service.InjectMessage(
      client, "file-manager",
      R"(SUPER_SHEAR_BOARD:{"fileSize":3000,"fileProportion":1000,"progress":"startTransmission","numberName":"Pixel"})"));
  // Both buttons side by side.
  Shot("transfer_paste", "#579CF8", 0.02, 0.1);
  m_service.ClearFrames();
  apptest::ClickAt(window, 245, 184);
  ASSERT_TRUE(m_child.WaitExit()) << m_child.Output();
  EXPECT_TRUE(m_child.Exited(0)) << m_child.Status();
  const auto frames = m_service.FramesFrom(client);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Parse(frames[0].text)["data"].asString(), "UNDERSTOOD");
  ASSERT_TRUE(apptest::WaitUntil([&] { return !m_sender.CloseCodes().empty(); }));
  const std::string log = paneltest::LogText();
  for (const char* line : {"retry position retry", "Send message after retrying:", "endTransmission notice:{}",
                           "key position knew"})
    EXPECT_TRUE(testsupport::Has(log, line)) << line << "\n" << log;
  EXPECT_FALSE(HasQtComplaint(log)) << log;
}

TEST_F(TransferPanelTransfer, AWaitBegunJustBeforeMidnightLastsItsTime) {
  if (::access(kFaketimeLibrary, R_OK) != 0) {
    if (std::getenv("CI")) FAIL() << "faketime is missing";
    GTEST_SKIP() << "faketime is missing";
  }
  const std::string clock = testsupport::MakeTempDir("clock") + "/now";
  // A standing clock: a wait measured by the time of day would be over at once.
  testsupport::WriteFile(clock, "2024-03-09 23:59:59.800\n");
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string asan = std::string(given && *given ? given : "detect_leaks=1") + ":verify_asan_link_order=0";
  Start({"file-manager", "1", "1", "late"}, {{"LD_PRELOAD", kFaketimeLibrary},
                                              {"FAKETIME_TIMESTAMP_FILE", clock},
                                              {"FAKETIME_NO_CACHE", "1"},
                                              {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                                              {"ASAN_OPTIONS", asan}});
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-late", paneltest::kBoundMs)) << m_child.Output();
  // The connector hands messages on once its connect has returned.
  ASSERT_TRUE(apptest::WaitUntil([] { return testsupport::Has(paneltest::LogText(), "ret = "); }));
  // A completed transfer as the first message: the finished texts, a 400 ms wait, the close.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_service.InjectMessage(
      "progressBar3-late", "file-manager",
      R"(DRAG_COMMON_LOGIC:{"fileNumber":1,"successFile":1,"fileProportion":2048,"fileSize":2048,"progress":"endTransmission"})"));
  ASSERT_TRUE(m_service.WaitClientGone("progressBar3-late", paneltest::kBoundMs));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  EXPECT_GE(waited.count(), 400);
  ASSERT_TRUE(m_child.WaitExit());
  EXPECT_TRUE(m_child.Exited(0)) << m_child.Status();
}

// 20,000 finished-progress messages in one burst, through either channel: the first shows the
// transfer, the second sets the end, and the program is gone within 2 s of it.
TEST_F(TransferPanelTransfer, ABurstOfFinishedMessagesEndsTheProgramSoonAfterTheEnd) {
  constexpr int kBurst = 20000;
  constexpr int kAfterTheEndMs = 2000;
  const std::string finished =
      R"(DRAG_COMMON_LOGIC:{"fileNumber":1,"fileProportion":2048,"fileSize":2048,"progress":"inTransmission"})";
  struct Case {
    const char* name;
    bool overWebSocket;
  };
  for (const Case c : {Case{"message service", false}, Case{"WebSocket", true}}) {
    SCOPED_TRACE(c.name);
    paneltest::MakeLogFolder();
    apptest::ProgramChild child;
    const std::string hash = c.overWebSocket ? "burstws" : "burst";
    const std::string client = "progressBar3-" + hash;
    const std::size_t sessions = m_sender.Sessions();
    std::vector<std::string> argv{apptest::ProgramPath(kProgram)};
    if (c.overWebSocket)
      argv.insert(argv.end(), {"-", "ws", "-", "-", "127.0.0.1", m_sender.Port(), "app", "screencast"});
    else
      argv.insert(argv.end(), {"file-manager", "1", "1", hash});
    std::map<std::string, std::string> env;
    // Address build: the leak check at exit would be part of the time measured; the other
    // tests of the program check its leaks.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    ASSERT_TRUE(child.Start(argv, env));
    if (c.overWebSocket) {
      ASSERT_TRUE(apptest::WaitUntil([&] { return testsupport::Has(paneltest::LogText(), "Debug: File:() Line:(0) connected\r\n"); }))
          << child.Output();
    } else {
      ASSERT_TRUE(m_service.WaitForClient(client, paneltest::kBoundMs)) << child.Output();
      ASSERT_TRUE(apptest::WaitUntil([] { return testsupport::Has(paneltest::LogText(), "ret = "); }));
    }
    ASSERT_EQ(m_sender.Sessions(), sessions + (c.overWebSocket ? 1 : 0));
    int sent = 0;
    // A send fails once the program has gone.
    while (sent < kBurst && (c.overWebSocket ? m_sender.Send(finished) : m_service.InjectMessage(client, "file-manager", finished)))
      ++sent;
    ASSERT_TRUE(child.WaitExit(kIdleCloseMs)) << child.Output();
    const QDateTime exited = QDateTime::currentDateTime();
    EXPECT_TRUE(child.Exited(0)) << child.Status() << "\n" << child.Output();
    const std::string log = paneltest::LogText();
    // The end was set when the second message was handled; the program's clock is this one.
    const QDateTime end = LineTime(log, "equal size, window closed!");
    ASSERT_TRUE(end.isValid()) << log.substr(0, 4000);
    EXPECT_LT(end.msecsTo(exited), kAfterTheEndMs) << sent << " sent\n" << log.substr(0, 4000);
    EXPECT_EQ(testsupport::Occurrences(log, "equal size, window closed!"), 1) << log.substr(0, 4000);
    EXPECT_EQ(testsupport::Occurrences(log, "Messages dropped after the end:"), 1) << log.substr(0, 4000);
    EXPECT_FALSE(HasQtComplaint(log)) << log.substr(0, 4000);
    // Bounded: one line per handled message, none for a dropped one.
    EXPECT_LT(log.size(), 64u * 1024) << sent << " sent";
  }
}

TEST_F(TransferPanelTransfer, AWindowWithoutProgressClosesAfterThirtySeconds) {
  Start({"-", "ws", "-", "-", "127.0.0.1", m_sender.Port(), "app", "screencast", "2", "4096", "notEnoughSpace"});
  // Shown (its place is checked elsewhere), with its "知道了" never answered.
  ASSERT_FALSE(apptest::WindowOfProcess(m_child.Pid()).empty()) << m_child.Output();
  // The window is mapped after its idle timer started, the child was started before.
  const auto mapped = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_child.WaitExit(kIdleCloseMs + 3 * kEndBoundMs)) << m_child.Output();
  EXPECT_GE(MsSince(m_started), kIdleCloseMs);
  EXPECT_LT(MsSince(mapped), kIdleCloseMs + kIdleSlackMs);
  EXPECT_TRUE(m_child.Exited(0)) << m_child.Status();
  EXPECT_TRUE(testsupport::Has(paneltest::LogText(), "Widget mCloseWin"));
  // The WebSocket was let go on the way out.
  EXPECT_TRUE(apptest::WaitUntil([&] { return !m_sender.CloseCodes().empty(); }));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
