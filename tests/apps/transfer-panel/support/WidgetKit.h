#pragma once
// In-process helpers of the window's tests: argument vectors that outlive the window, the log
// lines the window writes, and a WebSocket peer that records what the window sends.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/transfer-panel/UdpEventTracker.h"
#include "apps/transfer-panel/Widget.h"
#include "outside/messageservice/MessageService.h"
#include "tests/apps/transfer-panel/support/PanelPeer.h"
#include "tests/support/Datagrams.h"
#include "tests/apps/transfer-panel/support/PanelTestKit.h"

namespace paneltest {

// The waits the window keeps before it closes, as the program's description gives them.
constexpr int kEndWaitMs = 400;
constexpr int kReplyWaitMs = 100;
// Well below the idle close (30 s): a wait that ran into it would be seen.
constexpr int kWaitCeilingMs = 5000;

// An argument vector that lives as long as the window reading it.
class Args {
 public:
  explicit Args(std::vector<std::string> args) : m_args(std::move(args)) {
    m_args.insert(m_args.begin(), "TransferPanel");
    for (auto& a : m_args) m_argv.push_back(&a[0]);
    m_argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(m_args.size()); }
  char** argv() { return m_argv.data(); }

 private:
  std::vector<std::string> m_args;
  std::vector<char*> m_argv;
};

// Collects the process's log messages while it lives (GUI thread messages only are expected).
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    m_previous = qInstallMessageHandler(&LogCapture::Handle);
  }
  ~LogCapture() { qInstallMessageHandler(m_previous); }
  static QStringList& Lines() {
    static QStringList lines;
    return lines;
  }
  static bool Has(const QString& piece) {
    for (const QString& line : Lines())
      if (line.contains(piece)) return true;
    return false;
  }
  static int Count(const QString& piece) {
    int n = 0;
    for (const QString& line : Lines()) n += line.contains(piece) ? 1 : 0;
    return n;
  }
  static QString All() { return Lines().join("\n"); }

 private:
  static void Handle(QtMsgType, const QMessageLogContext&, const QString& message) { Lines().append(message); }
  QtMessageHandler m_previous = nullptr;
};

// The window in this process beside the message service stand-in, the report server's end and a
// WebSocket peer, all on free ports; the log is captured.
class PanelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_service.Start());
    ASSERT_TRUE(m_reports.Bound());
    ASSERT_TRUE(m_peer.Started());
    PointSettings(m_service.Port(), m_reports.Port());
    // Whatever an earlier test of this process left unread.
    Drain();
  }
  std::unique_ptr<Widget> Make(const std::vector<std::string>& args) {
    m_args.push_back(std::make_unique<Args>(args));
    return std::make_unique<Widget>(m_args.back()->argc(), m_args.back()->argv());
  }
  // Connector mode without start texts, linked to the service.
  std::unique_ptr<Widget> Connector(const std::string& hash, const std::string& sendDirect = "1") {
    auto w = Make({"file-manager", "1", sendDirect, hash});
    EXPECT_TRUE(m_service.WaitForClient("progressBar3-" + hash, kBoundMs));
    return w;
  }
  // WebSocket-only mode connected to the peer.
  std::unique_ptr<Widget> OverWebSocket(const std::string& clientApp, const std::string& scene = "olmarSuite") {
    const std::size_t before = m_peer.Sessions();
    const int connected = LogCapture::Lines().count("connected");
    auto w = Make({"-", "ws", "-", "-", "127.0.0.1", m_peer.Port(), clientApp, scene});
    EXPECT_TRUE(PumpUntil([&] { return m_peer.Sessions() > before && LogCapture::Lines().count("connected") > connected; }));
    return w;
  }
  // The usage events up to the sentinel this sends from the window, as "kind endReason".
  std::vector<std::string> Events(Widget&) { return Drain(); }
  std::vector<std::string> Drain() {
    PopupsClick sentinel;
    sentinel.endReason = kSentinel;
    UdpEventTracker::Instance()->SendTrackData(PopupsClick::kKind, sentinel, 0);
    std::vector<std::string> events;
    std::string record;
    while (m_reports.Receive(record, kBoundMs)) {
      const std::string id = Field(record, "\"eventID\":\"");
      const std::string reason = Field(record, "\"end_reason\":");
      if (reason == std::to_string(kSentinel)) break;
      events.push_back(id + " " + reason);
    }
    return events;
  }
  // Turns the event loop until the window has closed; the milliseconds since the timer started,
  // or -1 when it did not close within the bound.
  static qint64 MsUntilClosed(Widget& w, const QElapsedTimer& since) {
    if (!PumpUntil([&] { return w.Closed(); })) return -1;
    return since.elapsed();
  }
  static QString Text(Widget& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }
  static QPushButton* Button(Widget& w, const char* name) { return w.findChild<QPushButton*>(name); }
  static QProgressBar* Bar(Widget& w) { return w.findChild<QProgressBar*>("progressBar"); }
  static QString Drag(const std::string& json) { return QString::fromStdString("DRAG_COMMON_LOGIC:" + json); }
  static QString Paste(const std::string& json) { return QString::fromStdString("SUPER_SHEAR_BOARD:" + json); }

  standin::MessageService m_service;
  // The program's tracker takes the report port once per process: one end for all its tests.
  static testsupport::UdpEnd& Reports() {
    static testsupport::UdpEnd end;
    return end;
  }
  testsupport::UdpEnd& m_reports = Reports();
  PanelPeer m_peer;
  LogCapture m_log;
  std::vector<std::unique_ptr<Args>> m_args;

 private:
  static constexpr int kSentinel = 4242;
  // The text after key up to the next quote, comma or brace.
  static std::string Field(const std::string& record, const std::string& key) {
    const std::size_t at = record.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size();
    return record.substr(from, record.find_first_of("\",}", from) - from);
  }
};

}  // namespace paneltest
