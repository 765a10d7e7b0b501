// The window off screen: what each command line makes of the mode and the channels, the start
// texts by size, the not-enough-storage state, and the service's drop closing the window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "apps/transfer-panel/Widget.h"
#include "outside/messageservice/MessageService.h"
#include "tests/apps/transfer-panel/support/PanelTestKit.h"
#include "tests/apps/transfer-panel/support/WidgetKit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/Loopback.h"

namespace {
namespace OLMAR_UNITY_ID {

using paneltest::Args;

// Stands the window between a loopback message service and a UDP end that receives its reports.
// SetUp has to write both ports into the settings before Make builds a widget, since the tests
// expect each worker to turn up at this service. The widgets are locals of the tests, so they go
// before the fixture's members do.
class TransferPanelWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no widget is built while
    // the service or the report socket has no port to put in the settings.
    ASSERT_TRUE(m_service.Start());
    ASSERT_TRUE(m_reports.Bound());
    paneltest::PointSettings(m_service.Port(), m_reports.Port());
    m_wsPort = std::to_string(testsupport::FreeLoopbackPort());
  }
  // The arguments are kept in m_args so that argc and argv outlive the call. A second call frees
  // the Args of the first, which is why the loops below let each widget go out of scope before
  // they make the next.
  std::unique_ptr<Widget> Make(const std::vector<std::string>& args) {
    m_args = std::make_unique<Args>(args);
    return std::make_unique<Widget>(m_args->argc(), m_args->argv());
  }
  // The name must belong to an existing label: findChild gives null for an unknown one and the
  // result is dereferenced unchecked.
  static QString Text(Widget& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }

  standin::MessageService m_service;
  testsupport::UdpEnd m_reports;
  // Held as text because it goes straight into the command lines and the expected URLs.
  std::string m_wsPort;
  std::unique_ptr<Args> m_args;
};

TEST_F(TransferPanelWidget, ModeSceneAndArgumentCountChooseTheChannels) {
  const std::string p = m_wsPort;
  const std::string ws = "ws://127.0.0.1:" + p;
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    bool worker;
    std::string url;
  };
  // Neighbouring rows differ by little, to pin down what decides. Mode "1" gets a worker from the
  // fourth argument on. "SDK_and_WebSocket" needs the scene, the eighth, as well: with seven there
  // is neither worker nor URL. In the last group seven arguments already give a URL and six do
  // not. The scene "screencast" selects download_progress; "olmarSuite", or in the last group no
  // scene, selects connect_download_progress. An empty host or port leaves the URL empty.
  const std::vector<Case> cases = {
      {{}, "", false, ""},
      {{"file-manager"}, "", false, ""},
      {{"file-manager", "1", "1"}, "1", false, ""},
      {{"file-manager", "1", "1", "h1"}, "1", true, ""},
      {{"file-manager", "1", "1", "h2", "3"}, "1", true, ""},
      {{"fm", "SDK_and_WebSocket", "1", "h3", "127.0.0.1", p, "app"}, "SDK_and_WebSocket", false, ""},
      {{"fm", "SDK_and_WebSocket", "1", "h4", "127.0.0.1", p, "app", "screencast"}, "SDK_and_WebSocket", true,
       ws + "/pc_file_manager/download_progress"},
      {{"fm", "SDK_and_WebSocket", "0", "h5", "127.0.0.1", p, "app", "olmarSuite"}, "SDK_and_WebSocket", true,
       ws + "/pc_file_manager/connect_download_progress"},
      {{"fm", "SDK_and_WebSocket", "0", "h6", "127.0.0.1", p, "app", "other"}, "SDK_and_WebSocket", true, ""},
      {{"fm", "SDK_and_WebSocket", "0", "h7", "", p, "app", "screencast"}, "SDK_and_WebSocket", true, ""},
      {{"-", "ws", "-", "-", "127.0.0.1", p, "app"}, "ws", false, ws + "/pc_file_manager/connect_download_progress"},
      {{"-", "2", "-", "-", "127.0.0.1", p, "app", "screencast"}, "2", false,
       ws + "/pc_file_manager/download_progress"},
      {{"-", "sdk", "-", "-", "127.0.0.1", p, "app", "olmarSuite"}, "sdk", false,
       ws + "/pc_file_manager/connect_download_progress"},
      {{"-", "ws", "-", "-", "127.0.0.1", p}, "ws", false, ""},
      {{"-", "ws", "-", "-", "127.0.0.1", "", "app", "screencast"}, "ws", false, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    // The brackets keep an empty argument visible in the trace, as "[]".
    for (const auto& a : c.args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    auto w = Make(c.args);
    EXPECT_EQ(w->Mode().toStdString(), c.mode);
    EXPECT_EQ(w->HasWorker(), c.worker);
    EXPECT_EQ(w->WebSocketUrl().toStdString(), c.url);
    // None of these describes a transfer: the window waits unseen.
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->wasShown);
    if (c.worker) {
      // All rows share one service, so each worker row has its own hash (h1, h2 and so on); with a
      // repeated one, a client of an earlier row could satisfy the wait.
      EXPECT_TRUE(m_service.WaitForClient("progressBar3-" + w->HashId().toStdString(), paneltest::kBoundMs));
    }
  }
}

TEST_F(TransferPanelWidget, StartTextsFollowTheSize) {
  // Where shown is false the last two fields are only fillers, as the loop leaves before it reads
  // them.
  struct Case {
    std::string count, size;
    bool shown;
    QString sizeText;
    int maximum;
  };
  // The rows sit on the unit limits: bytes up to 1023, whole KB up to 1048575, then MB with two
  // decimals. The bar's maximum is the size in whole units, so 5767168 bytes read 5.50 MB but give
  // 5, and 1048575 bytes give 1023. MB is the largest unit, which keeps even 10 TiB within the
  // bar's int range. A count or size that is zero, negative or not wholly a number keeps the
  // window hidden.
  const Case cases[] = {
      {"3", "1023", true, "0 B/1023 B", 1023},
      {"3", "1024", true, "0 KB/1 KB", 1},
      {"3", "1048575", true, "0 KB/1023 KB", 1023},
      {"3", "1048576", true, "0.00 MB/1.00 MB", 1},
      {"12", "5767168", true, "0.00 MB/5.50 MB", 5},
      {"1", "10995116277760", true, "0.00 MB/10485760.00 MB", 10485760},  // 10 TiB
      {"3", "0", false, "", 0},
      {"3", "-5", false, "", 0},
      {"3", "12abc", false, "", 0},
      {"0", "2048", false, "", 0},
      {"-1", "2048", false, "", 0},
      {"x", "2048", false, "", 0},
  };
  // Both forms must give the same texts, though count and size are the fifth and sixth arguments
  // for the connector and the ninth and tenth for the WebSocket.
  for (const bool connector : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE((connector ? "connector " : "WebSocket ") + c.count + " " + c.size);
      auto w = connector ? Make({"file-manager", "1", "1", "s", c.count, c.size})
                         : Make({"-", "ws", "-", "-", "127.0.0.1", m_wsPort, "app", "screencast", c.count, c.size});
      EXPECT_EQ(w->isVisible(), c.shown);
      EXPECT_EQ(w->wasShown, c.shown);
      if (!c.shown) {
        // The x belongs to the label's initial text and is not the count put in: it is expected
        // for count "3" with size "0" too.
        EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("正在传输 x 个文件"));
        continue;
      }
      EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("正在传输 ") + QString::fromStdString(c.count) +
                                          QString::fromUtf8(" 个文件"));
      EXPECT_EQ(Text(*w, "percentLabel_2"), c.sizeText);
      auto* bar = w->findChild<QProgressBar*>("progressBar");
      EXPECT_EQ(bar->maximum(), c.maximum);
      EXPECT_EQ(bar->value(), 0);
      EXPECT_EQ(w->size(), QSize(362, 268));
      EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Olmar办公套件文件传输"));
    }
  }
}

TEST_F(TransferPanelWidget, NotEnoughSpaceOnlyWithScreencast) {
  struct Case {
    std::vector<std::string> args;
    bool notEnough;
  };
  const std::string p = m_wsPort;
  const Case cases[] = {
      {{"-", "ws", "-", "-", "127.0.0.1", p, "app", "screencast", "2", "2048", "notEnoughSpace"}, true},
      {{"fm", "SDK_and_WebSocket", "1", "n1", "127.0.0.1", p, "app", "screencast", "2", "2048", "notEnoughSpace"},
       true},
      // Another scene: the start texts instead.
      {{"-", "ws", "-", "-", "127.0.0.1", p, "app", "olmarSuite", "2", "2048", "notEnoughSpace"}, false},
      // Even with counts that are no numbers the state is shown.
      {{"-", "ws", "-", "-", "127.0.0.1", p, "app", "screencast", "x", "y", "notEnoughSpace"}, true},
      {{"-", "ws", "-", "-", "127.0.0.1", p, "app", "screencast", "2", "2048", "other"}, false},
  };
  for (const Case& c : cases) {
    // These indexes need at least eleven arguments in each row; a shorter row would read past the
    // end of the vector.
    SCOPED_TRACE(c.args[1] + " " + c.args[7] + " " + c.args[10]);
    auto w = Make(c.args);
    // Qt reports a child as visible only while its window is shown, so the button checks below
    // rest on this one.
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->NotEnoughSpace(), c.notEnough);
    // The two buttons replace each other: cancelButton_2 acknowledges the storage message,
    // cancelButton goes with a running transfer.
    auto* known = w->findChild<QPushButton*>("cancelButton_2");
    auto* cancel = w->findChild<QPushButton*>("cancelButton");
    if (c.notEnough) {
      EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("电脑存储空间不足"));
      EXPECT_EQ(w->findChild<QLabel*>("optLabel")->geometry(), QRect(57, 77, 248, 37));
      EXPECT_TRUE(known->isVisible());
      EXPECT_EQ(known->geometry(), QRect(57, 166, 248, 36));
      EXPECT_EQ(known->text(), QString::fromUtf8("知道了"));
      EXPECT_FALSE(cancel->isVisible());
      EXPECT_FALSE(w->findChild<QProgressBar*>("progressBar")->isVisible());
      EXPECT_FALSE(w->findChild<QLabel*>("percentLabel_2")->isVisible());
    } else {
      EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("正在传输 2 个文件"));
      EXPECT_FALSE(known->isVisible());
      EXPECT_TRUE(cancel->isVisible());
    }
  }
}

TEST_F(TransferPanelWidget, TheServicesDropClosesTheWindowInConnectorMode) {
  // The count and size are needed to get the window shown; without them it would be hidden from
  // the start and the wait for it to vanish would prove nothing.
  auto w = Make({"file-manager", "1", "1", "drop1", "2", "4096"});
  ASSERT_TRUE(w->isVisible());
  // The worker connects in its own time, so the test waits until the service knows the client it
  // is about to drop.
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-drop1", paneltest::kBoundMs));
  ASSERT_TRUE(m_service.Drop("progressBar3-drop1"));
  // The window does not close within the Drop call itself, so the condition is polled instead of
  // being checked once.
  EXPECT_TRUE(paneltest::PumpUntil([&] { return !w->isVisible(); }));
  EXPECT_FALSE(w->Worker()->Linked());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
