// The connect popup off screen, with short waits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "apps/pair-prompt/ConnectWindow.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using pairprompttest::EndCounter;

// Checks what ConnectWindow shows for the kind it is given, then that one answer leads to one post
// and one end of the process. The first test only builds windows and reads their child widgets by
// object name. The other two show the window against a LinkHostStandin, let a button or the
// time-out answer, and compare the bodies that arrived. EndCounter must be in place before the
// window is shown, because it takes over the end-of-process action and turns it into a count and a
// loop exit.
const QString kEllipsis = QString(QChar(0x2026));

TEST(PairPromptConnectWindow, KindModelAndPlace) {
  struct Case {
    const char* kind;
    const char* title;
    const char* picture;
  };
  // The kind is matched with its case: "pad" gives the tablet's title and picture, while "Pad"
  // gives the phone's, as an empty kind does.
  const Case cases[] = {
      {"pad", "是否连接平板", ":/pic/icon/pad_wait_icon1.png"},
      {"Pad", "是否连接手机", ":/pic/icon/phone_wait_icon1.png"},
      {"", "是否连接手机", ":/pic/icon/phone_wait_icon1.png"},
  };
  for (const Case& c : cases) {
    ConnectWindow window("Mate 60", "id42", "Ann", c.kind);
    const auto* title = window.findChild<QLabel*>("lb_title");
    const auto* picture = window.findChild<QLabel*>("lb_phone_picture");
    ASSERT_TRUE(title && picture);
    EXPECT_EQ(title->text(), QString::fromUtf8(c.title)) << c.kind;
    EXPECT_EQ(picture->pixmap(Qt::ReturnByValue).toImage(), QPixmap(c.picture).toImage()) << c.kind;
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Olmar办公套件"));
    EXPECT_EQ(window.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const QRect available = QGuiApplication::screens().first()->availableGeometry();
    // The place comes from the available width and height alone: an area of 1920 by 1040 gives
    // (1490, 546).
    EXPECT_EQ(window.pos(), QPoint(available.width() - 430, available.height() - 494));
    EXPECT_EQ(window.findChild<QLabel*>("lb_phone_name")->text(), "Ann");
  }
  // A model wider than the label is cut with an ellipsis to the label's width; one that fits is whole.
  const QString wide = QString("Model ").repeated(30);
  ConnectWindow window(wide, "id42", "Ann", "");
  const auto* type = window.findChild<QLabel*>("lb_phone_type");
  const QFontMetrics metrics(type->font());
  EXPECT_EQ(type->geometry(), QRect(30, 261, 340, 20));
  EXPECT_EQ(type->text(), metrics.elidedText(wide, Qt::ElideRight, 340));
  EXPECT_TRUE(type->text().endsWith(kEllipsis));
  ConnectWindow narrow("Mate 60", "id42", "Ann", "");
  EXPECT_EQ(narrow.findChild<QLabel*>("lb_phone_type")->text(), "Mate 60");
}

TEST(PairPromptConnectWindow, EachAnswerPostsItsEventLeavesTheRegistryAndEndsTheProcess) {
  const QString self = QString::number(QCoreApplication::applicationPid());
  struct Case {
    const char* name;
    const char* button;  // nullptr: no click, the time-out answers
    const char* body;
  };
  // The number before '#' is one more than the length of the JSON after it: 31 characters give 32,
  // and 30 give 31.
  const Case cases[] = {
      {"connect", "pb_receive", "32#{\"event\":\"QtAgree\",\"args\":[\"\"]}"},
      {"cancel", "pb_refuse", "31#{\"event\":\"QtRefuse\",\"args\":[]}"},
      {"close button", "pb_close", "31#{\"event\":\"QtRefuse\",\"args\":[]}"},
      {"time-out", nullptr, "31#{\"event\":\"QtRefuse\",\"args\":[]}"},
  };
  for (const Case& c : cases) {
    apptest::LinkHostStandin linkHost;
    ASSERT_TRUE(linkHost.Started());
    // Declared before the window, so it is destroyed after it, and the replaced action stays in
    // force for the window's whole life.
    EndCounter counter;
    PairPrompt::Waits waits;
    waits.answerMs = 200;
    waits.postMs = 3000;
    ConnectWindow window("Mate 60", "id42", "Ann", "", nullptr, waits);
    window.ShowWindow(false);
    EXPECT_TRUE(window.isVisible());
    // The usage event went out before the registration.
    std::string record;
    ASSERT_TRUE(linkHost.Reports().Receive(record, 5000)) << c.name;
    EXPECT_TRUE(testsupport::Has(record, "\"eventID\": \"W688|10055\"")) << record;
    EXPECT_TRUE(PairPrompt::RegisteredProcesses().contains(self)) << c.name;
    // The click runs its handlers before it returns, so the end may already be counted here;
    // WaitForEnd then returns without entering its loop.
    if (c.button) window.findChild<QPushButton*>(c.button)->click();
    counter.WaitForEnd();
    EXPECT_EQ(counter.ends, 1) << c.name;
    EXPECT_FALSE(window.isVisible()) << c.name;
    // The whole list is compared, so a second post fails the case as surely as a wrong one.
    EXPECT_EQ(linkHost.Bodies(), std::vector<std::string>{c.body}) << c.name;
    EXPECT_FALSE(PairPrompt::RegisteredProcesses().contains(self)) << c.name;
  }
}

TEST(PairPromptConnectWindow, AnAnswerJustBeforeTheTimeOutIsTheOnlyOne) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  // The agreement's post is still waiting for its answer when the time-out comes.
  standin::Faults slow;
  // The click comes at 100 ms and the time-out is due at 300 ms, while the delayed answer is not
  // due before about 1100 ms, still inside the 3000 ms for the post.
  slow.delayMs = 1000;
  linkHost.Server().SetFaults("/", slow, 1);
  EndCounter counter;
  PairPrompt::Waits waits;
  waits.answerMs = 300;
  waits.postMs = 3000;
  ConnectWindow window("Mate 60", "id42", "Ann", "", nullptr, waits);
  window.ShowWindow(false);
  auto* receive = window.findChild<QPushButton*>("pb_receive");
  // The button is the timer's context object, so the click is dropped if the button is gone by
  // then.
  QTimer::singleShot(100, receive, &QPushButton::click);
  counter.WaitForEnd();
  EXPECT_EQ(linkHost.Bodies(), std::vector<std::string>{"32#{\"event\":\"QtAgree\",\"args\":[\"\"]}"});
  EXPECT_EQ(counter.ends, 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
