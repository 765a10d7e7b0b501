// Real windows on the test's own virtual display: found, placed, clicked by xdotool, with a
// picture of each kept in <build>/artefacts/PairPrompt/.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLayout>
#include <QPushButton>
#include <QScreen>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "apps/pair-prompt/ConnectWindow.h"
#include "apps/pair-prompt/MainWindow.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Loopback.h"

namespace {
namespace OLMAR_UNITY_ID {

// These two bodies state one more than the length of their JSON text: 35 characters are announced
// as 36, and 30 as 31. The transfer dialog's own answers carry the exact length, so its refusal
// starts with 30# and cannot be compared with kRefuse.
const std::string kLaunch = "36#{\"event\":\"LaunchSuccess\",\"args\":[]}";
const std::string kRefuse = "31#{\"event\":\"QtRefuse\",\"args\":[]}";

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Where a child of the form lies in the window, from a copy of the window made here.
template <typename Window>
QPoint CentreOf(Window& window, const char* name) {
  // The copy is never shown here, so its layout has not yet placed the children; without this step
  // their positions would not be the ones seen on screen.
  if (window.layout()) window.layout()->activate();
  auto* widget = window.template findChild<QWidget*>(name);
  // The point is relative to the window's top left corner, the form in which it is handed to
  // ClickAt. An unknown name gives (-1, -1), which lies outside the window.
  return widget ? widget->mapTo(&window, widget->rect().center()) : QPoint(-1, -1);
}

// The copy has a short model name while the popup under test may have a very long one, so the
// buttons must not move with the text.
QPoint ConnectCentre(const char* name) {
  ConnectWindow window("Model", "id", "Ann", "");
  return CentreOf(window, name);
}

// The empty id matters: it matches no line of the allow list, so this copy does not answer a
// request by itself inside the test process, even after id42 has been recorded.
QPoint TransferCentre(const char* name, bool connectingPage) {
  MainWindow window(nullptr, "Ann", "");
  window.setFixedSize(505, 288);
  // The connecting page is brought to the window's origin first, because mapTo adds the page's own
  // offset to that of the button.
  if (connectingPage) window.findChild<QWidget*>("GifWindow")->move(0, 0);
  return CentreOf(window, name);
}

class PairPromptWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SCREEN_TOOLS();
    apptest::ClearPairPromptFiles();
    ASSERT_TRUE(m_linkHost.Started());
  }
  // A failed assertion here only returns from Start and the test body goes on, so the tests check
  // next that a window was found or that the process ended.
  void Start(apptest::ProgramChild& child, const std::vector<std::string>& args) {
    std::vector<std::string> argv{apptest::ProgramPath("PairPrompt")};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(child.Start(argv, {{"QT_QPA_PLATFORM", "xcb"}}));
  }
  apptest::LinkHostStandin m_linkHost;
};

// Follows one popup from placement through usage event, registration and click to its end. The 60
// letters of the model name check that a long name does not widen the window beyond 420.
TEST_F(PairPromptWindows, ConnectPopupForAPhoneAgreesOnConnect) {
  apptest::ProgramChild popup;
  Start(popup, {"1", std::string(60, 'M') + " Pro Max", "id42", "Ann", "0", "phone"});
  const std::string window = apptest::WindowOfProcess(popup.Pid());
  ASSERT_FALSE(window.empty());
  const QRect available = QGuiApplication::screens().first()->availableGeometry();
  const apptest::Geometry at = apptest::WindowGeometry(window);
  // The offset of 430 is the width of 420 plus a gap of 10: with 1920 pixels available, x is 1490.
  EXPECT_EQ(at.x, available.width() - 430);
  EXPECT_EQ(at.y, available.height() - 494);
  EXPECT_EQ(at.width, 420);
  EXPECT_EQ(apptest::WindowName(window), "Olmar办公套件");
  // The usage event, before the registration.
  std::string record;
  ASSERT_TRUE(m_linkHost.Reports().Receive(record, 30000));
  std::string eventId;
  // jq puts the three fields on one line, so a single comparison covers them; -r prints the text
  // without quotes.
  testsupport::RunProgram({"jq", "-r", ".eventID + \" \" + (.value.exposure|tostring) + \" \" + (.pType|tostring)"},
                          &eventId, record);
  EXPECT_EQ(eventId, "W688|10055 1 0\n") << record;
  // Looks at the raw text because jq ignores white space: createTime must come first, indented by
  // four spaces.
  EXPECT_TRUE(testsupport::Has(record, "{\n    \"createTime\": ")) << record;
  // Waiting for the entry gives the later check its meaning; otherwise its absence at the end
  // could just mean that it was never made.
  ASSERT_TRUE(apptest::WaitUntil(
      [&] { return PairPrompt::RegisteredProcesses().contains(QString::number(popup.Pid())); }));
  apptest::Screenshot("PairPrompt", TestName());
  const QPoint connect = ConnectCentre("pb_receive");
  apptest::ClickAt(window, connect.x(), connect.y());
  ASSERT_TRUE(popup.WaitExit());
  EXPECT_TRUE(popup.Signalled(SIGTERM)) << popup.Status();
  // The connect popup's agreement carries one empty string as argument, which makes 31 characters,
  // announced as 32 in the same way as kLaunch.
  EXPECT_EQ(m_linkHost.Bodies(), (std::vector<std::string>{kLaunch, "32#{\"event\":\"QtAgree\",\"args\":[\"\"]}"}));
  // A process ended by SIGTERM runs no destructors, so the removal of the entry and of the
  // segment's text cannot be left to them.
  EXPECT_FALSE(PairPrompt::RegisteredProcesses().contains(QString::number(popup.Pid())));
  EXPECT_EQ(apptest::SegmentText(popup.Pid()), "");
}

TEST_F(PairPromptWindows, ConnectPopupForATabletRefusesOnItsCloseButton) {
  apptest::ProgramChild popup;
  Start(popup, {"1", "MatePad", "id42", "Ann", "0", "pad"});
  const std::string window = apptest::WindowOfProcess(popup.Pid());
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(apptest::WindowGeometry(window).x, QGuiApplication::screens().first()->availableGeometry().width() - 430);
  ASSERT_TRUE(apptest::WaitUntil(
      [&] { return PairPrompt::RegisteredProcesses().contains(QString::number(popup.Pid())); }));
  apptest::Screenshot("PairPrompt", TestName());
  const QPoint close = ConnectCentre("pb_close");
  apptest::ClickAt(window, close.x(), close.y());
  ASSERT_TRUE(popup.WaitExit());
  EXPECT_TRUE(popup.Signalled(SIGTERM));
  EXPECT_EQ(m_linkHost.Bodies(), (std::vector<std::string>{kLaunch, kRefuse}));
}

TEST_F(PairPromptWindows, ConnectPopupRefusesByItselfAfterEighteenSeconds) {
  apptest::ProgramChild popup;
  // The time-out starts once the window is shown, some time after the process started.
  const auto started = std::chrono::steady_clock::now();
  Start(popup, {"1", "Model", "id42", "Ann", "0"});
  const std::string window = apptest::WindowOfProcess(popup.Pid());
  ASSERT_FALSE(window.empty());
  apptest::Screenshot("PairPrompt", TestName());
  // The limit leaves room for a slow start on top of the eighteen seconds.
  ASSERT_TRUE(popup.WaitExit(60000));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(18));
  EXPECT_TRUE(popup.Signalled(SIGTERM));
  EXPECT_EQ(m_linkHost.Bodies(), (std::vector<std::string>{kLaunch, kRefuse}));
  EXPECT_FALSE(PairPrompt::RegisteredProcesses().contains(QString::number(popup.Pid())));
}

TEST_F(PairPromptWindows, TransferRequestAllowedWithDoNotAskAgainIsAnsweredAtTheNextStart) {
  {
    apptest::ProgramChild dialog;
    Start(dialog, {"3", "Ann", "id42"});
    const std::string window = apptest::WindowOfProcess(dialog.Pid());
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(apptest::WindowGeometry(window).width, 505);
    apptest::Screenshot("PairPrompt", TestName());
    const QPoint box = TransferCentre("checkBox", false);
    apptest::ClickAt(window, box.x(), box.y());
    // Allow comes after the check box, since this click answers the request and leads to the end
    // of the process.
    const QPoint allow = TransferCentre("BtnAgreeConnect", false);
    apptest::ClickAt(window, allow.x(), allow.y());
    ASSERT_TRUE(dialog.WaitExit());
    EXPECT_TRUE(dialog.Signalled(SIGTERM));
  }
  EXPECT_EQ(testsupport::ReadFile(MainWindow::DataFolder().toStdString() + "/allow_devices"), "id42\n");
  apptest::ProgramChild next;
  // No window is looked for this time: the recorded id answers the request, and the process ends
  // without a click.
  Start(next, {"3", "Ann", "id42"});
  ASSERT_TRUE(next.WaitExit());
  EXPECT_TRUE(next.Signalled(SIGTERM));
  const std::string agree = "29#{\"event\":\"QtAgree\",\"args\":[]}";
  // Each start posts its own launch notice before the answer, so two runs give four bodies.
  EXPECT_EQ(m_linkHost.Bodies(), (std::vector<std::string>{kLaunch, agree, kLaunch, agree}));
}

TEST_F(PairPromptWindows, TransferRequestRefused) {
  apptest::ProgramChild dialog;
  Start(dialog, {"3", "Ann", "id42"});
  const std::string window = apptest::WindowOfProcess(dialog.Pid());
  ASSERT_FALSE(window.empty());
  apptest::Screenshot("PairPrompt", TestName());
  const QPoint refuse = TransferCentre("BtnRefuseConnect", false);
  apptest::ClickAt(window, refuse.x(), refuse.y());
  ASSERT_TRUE(dialog.WaitExit());
  EXPECT_TRUE(dialog.Signalled(SIGTERM));
  EXPECT_EQ(m_linkHost.Bodies(), (std::vector<std::string>{kLaunch, "30#{\"event\":\"QtRefuse\",\"args\":[]}"}));
  // The program prints the HTTP result of its post, which shows that it received the reply before
  // it ended.
  EXPECT_TRUE(testsupport::Has(dialog.Output(), "result:200, reason:OK")) << dialog.Output();
}

TEST_F(PairPromptWindows, TransferRequestCloseButtonEndsTheProcessWhileThePostStalls) {
  // A service that takes the connection and never answers.
  pairprompttest::SilentListener silent;
  const int port = silent.Listen();
  ASSERT_NE(port, 0);
  // Set before the start, so that the launch notice already goes to the silent listener.
  m_linkHost.UsePort(port);
  const int fd = silent.fd;
  apptest::ProgramChild dialog;
  Start(dialog, {"3", "Ann", "id42"});
  const std::string window = apptest::WindowOfProcess(dialog.Pid());
  ASSERT_FALSE(window.empty());
  const QPoint allow = TransferCentre("BtnAgreeConnect", false);
  apptest::ClickAt(window, allow.x(), allow.y());
  // The answer's connection arrives and is held without an answer (the start notice's came
  // first and was given up); the connecting page shows.
  int held = -1;
  // Each round takes at most one connection and reads until the closing brace, since a request may
  // arrive in pieces. The launch notice has no QtAgree in it, so its connection is closed and a
  // later round takes the next one. The short poll of 100 ms lets WaitUntil keep its own time
  // limit.
  ASSERT_TRUE(apptest::WaitUntil([&] {
    pollfd incoming{fd, POLLIN, 0};
    if (::poll(&incoming, 1, 100) != 1) return false;
    const int connection = ::accept(fd, nullptr, nullptr);
    std::string request;
    char buffer[4096];
    pollfd readable{connection, POLLIN, 0};
    while (!testsupport::Has(request, "}") && ::poll(&readable, 1, 5000) == 1) {
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (testsupport::Has(request, "QtAgree")) {
      // The connection stays open so that the post remains pending; closing it here would end the
      // post, and the process might then end without the close button.
      held = connection;
      return true;
    }
    ::close(connection);
    return false;
  }));
  apptest::Screenshot("PairPrompt", TestName());
  // The allow click has switched the dialog to its connecting page, so the button's place is
  // worked out for that page.
  const QPoint close = TransferCentre("BtnCancelConnect", true);
  apptest::ClickAt(window, close.x(), close.y());
  ASSERT_TRUE(dialog.WaitExit(10000));
  EXPECT_TRUE(dialog.Signalled(SIGTERM));
  ::close(held);
}

TEST_F(PairPromptWindows, TransferRequestWithoutAServiceReportsTheHttpErrorAndEnds) {
  // Nothing listens on this port, so the posts fail at once instead of stalling. The dialog must
  // still appear after the failed launch notice, and end after the failed refusal.
  m_linkHost.UsePort(testsupport::FreeLoopbackPort());
  apptest::ProgramChild dialog;
  Start(dialog, {"3", "Ann", "id42"});
  const std::string window = apptest::WindowOfProcess(dialog.Pid());
  ASSERT_FALSE(window.empty());
  const QPoint refuse = TransferCentre("BtnRefuseConnect", false);
  apptest::ClickAt(window, refuse.x(), refuse.y());
  ASSERT_TRUE(dialog.WaitExit());
  EXPECT_TRUE(dialog.Signalled(SIGTERM));
  EXPECT_TRUE(testsupport::Has(dialog.Output(), "Http error:")) << dialog.Output();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
