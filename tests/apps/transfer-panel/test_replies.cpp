// Notices and replies, and the window's own behaviour, off screen beside the message service
// stand-in and a WebSocket peer: what each answer sends and where, its usage event, the drag
// area, minimising, the idle close, closing twice and the waits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>
#include <QTimer>

#include <json/json.h>

#include "tests/apps/transfer-panel/support/WidgetKit.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using paneltest::LogCapture;

// Puts a panel into a running transfer. Its file number, 3, is the one the title shows when
// ReturnRetriesThroughADisabledButtonAndTheNextMessageShowsTheWindow sends this message again.
const char* const kStart = R"({"fileNumber":3,"fileSize":4096,"progress":"startTransmission"})";

// Tests compare the whole list of sent frames through SentBy, so an extra or repeated reply fails
// as surely as a missing one.
class TransferPanelReplies : public paneltest::PanelFixture {
 protected:
  // What the window's client sent to the service, each as "op target data".
  std::vector<std::string> SentBy(const std::string& hash, std::size_t atLeast) {
    // The client name is built from the window's hash, so tests that make several windows give
    // each its own hash to keep their frames apart.
    const std::string client = "progressBar3-" + hash;
    // The result is ignored on purpose: if too few frames arrive, the caller's comparison fails
    // and prints what did come. With atLeast 0 the condition holds at once, so an empty list means
    // something only if the caller has first waited for the client to leave.
    paneltest::PumpUntil([&] { return m_service.FramesFrom(client).size() >= atLeast; });
    std::vector<std::string> out;
    for (const auto& f : m_service.FramesFrom(client)) {
      const Json::Value v = Parse(f.text);
      std::string target = v["name"].asString();
      // A forwarded frame names its sender and a list of targets instead of one name. Only the
      // first target goes into the result, for example "forward progressBar3-cx1>file-manager
      // CANCEL_DOWNLOAD".
      if (v["op"].asString() == "forward") target = v["source"].asString() + ">" + v["targets"][0].asString();
      out.push_back(v["op"].asString() + " " + target + " " + v["data"].asString());
    }
    return out;
  }
};

TEST_F(TransferPanelReplies, CancelAndCloseAnswerTheAskingModule) {
  // The sendDirect text decides the form of the reply: "1" gives a send to the module, "0" a
  // forward that also names the client. The event depends on the button instead: it ends in 3 for
  // cancel and in 2 for close.
  struct Case {
    const char* name;
    std::string sendDirect;
    bool closeButton;
    std::vector<std::string> sent;
    const char* event;
  };
  // The order matters: the second case expects cx1 in its frame, and that hash comes from its
  // position in this table.
  const Case cases[] = {
      {"cancel, direct", "1", false, {"send file-manager CANCEL_DOWNLOAD"}, "W688|10150 3"},
      {"cancel, forwarded", "0", false, {"forward progressBar3-cx1>file-manager CANCEL_DOWNLOAD"}, "W688|10150 3"},
      {"close during a transfer", "1", true, {"send file-manager CANCEL_DOWNLOAD"}, "W688|10150 2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = "cx" + std::to_string(n++);
    auto w = Connector(hash, c.sendDirect);
    w->ReceiveDataProcessing(Drag(kStart));
    ASSERT_TRUE(w->isVisible());
    Drain();
    // For the close cases the index is only a first pick; the loop below replaces it with the
    // button whose tooltip matches.
    QPushButton* button = c.closeButton ? w->findChildren<QPushButton*>()[2 + 1] : Button(*w, "cancelButton");
    if (c.closeButton) {
      // The title buttons come after the form's: minimise, then close.
      for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->toolTip() == QString::fromUtf8("关闭")) button = b;
    }
    // Emitting the signal runs the connected handler without a mouse event. The next check pumps
    // nothing, so the window has to be hidden by the time the handler returns.
    emit button->clicked();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(SentBy(hash, c.sent.size()), c.sent);
    EXPECT_EQ(Events(*w), std::vector<std::string>{c.event});
    // The close request followed the reply: the client leaves the service.
    EXPECT_TRUE(paneltest::PumpUntil([&] { return !w->Worker()->Linked(); }));
    // The worker's own view of the link and the service's view are checked separately, since the
    // service may notice the departure later.
    EXPECT_TRUE(m_service.WaitClientGone("progressBar3-" + hash, paneltest::kBoundMs));
  }
}

TEST_F(TransferPanelReplies, TheWebSocketGetsItsCancelThenANormalClose) {
  struct Case {
    const char* name;
    bool ended;  // a summary is showing: the close button sends nothing
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"close during a transfer", false, {"CANCEL_DOWNLOAD"}},
      {"close after the end in the suite's scene", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer is shared by both cases and keeps what it has received, so the counts taken here
    // mark where this case's own close codes and texts begin.
    const std::size_t closed = m_peer.CloseCodes().size();
    const std::size_t texts = m_peer.Texts().size();
    auto w = OverWebSocket("app", "olmarSuite");
    w->ReceiveDataProcessing(Drag(kStart));
    if (c.ended)
      w->ReceiveDataProcessing(Drag(R"({"fileNumber":3,"successFile":1,"fileSize":4096,"progress":"endTransmission"})"));
    ASSERT_TRUE(w->isVisible());
    Drain();
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->toolTip() == QString::fromUtf8("关闭")) emit b->clicked();
    EXPECT_FALSE(w->isVisible());
    // Texts and the close travel in order on one connection. Once the close code is in, every text
    // sent before it is in too, which makes the empty list of the second case a real result.
    ASSERT_TRUE(paneltest::PumpUntil([&] { return m_peer.CloseCodes().size() > closed; }));
    EXPECT_EQ(m_peer.CloseCodes().back(), standin::WebSocketSession::kNormalClose);
    const auto all = m_peer.Texts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + texts, all.end()), c.texts);
    // The loop does not clear the log, so the case that expects no such line has to come first.
    EXPECT_EQ(LogCapture::Has("olmarSuite. Do not send CANCEL_DOWNLOAD"), c.ended);
    // The usage event is the same in both cases: it is sent even when the close button gives no
    // reply.
    EXPECT_EQ(Events(*w), std::vector<std::string>{"W688|10150 2"});
  }
}

TEST_F(TransferPanelReplies, BothChannelsCancelForwardsAtOnceAndTellsTheWebSocket) {
  auto w = Make({"file-manager", "SDK_and_WebSocket", "0", "both1", "127.0.0.1", m_peer.Port(), "app", "olmarSuite"});
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-both1", paneltest::kBoundMs));
  // This matches a whole log line, so "disconnected" would not satisfy it. Both links are up
  // before the click, so that the reply can go out on each.
  ASSERT_TRUE(paneltest::PumpUntil([&] { return LogCapture::Lines().contains("connected"); }));
  w->ReceiveDataProcessing(Drag(kStart));
  emit Button(*w, "cancelButton")->clicked();
  EXPECT_EQ(SentBy("both1", 1), std::vector<std::string>{"forward progressBar3-both1>file-manager CANCEL_DOWNLOAD"});
  // The close code comes after the text on the same connection, so waiting for it also settles the
  // list of texts.
  ASSERT_TRUE(paneltest::PumpUntil([&] { return !m_peer.CloseCodes().empty(); }));
  EXPECT_EQ(m_peer.Texts(), std::vector<std::string>{"CANCEL_DOWNLOAD"});
  EXPECT_EQ(m_peer.CloseCodes(), std::vector<int>{standin::WebSocketSession::kNormalClose});
  EXPECT_TRUE(LogCapture::Has("SDK_and_WebSocket CANCEL_DOWNLOAD"));
}

TEST_F(TransferPanelReplies, NoticesByTheirCounts) {
  struct Case {
    const char* name;
    int files, succeeded;
    const char* extra;
    bool shown;
    QString title;
    QString button;
    bool enabled;
  };
  // The failures are the files less the successes: 4 and 1 give 3 failed. In the last case 2 files
  // with 3 successes would give -1, and the window closes instead of showing a notice. A notice or
  // retry value of 0 shows the button but disables it.
  const Case cases[] = {
      {"notice, some failed", 4, 1, R"("notice":1)", true, QString::fromUtf8("1 个文件传输成功，3 个文件传输失败"),
       QString::fromUtf8("知道了"), true},
      {"notice, all failed", 4, 0, R"("notice":0)", true, QString::fromUtf8("4 个文件传输失败"),
       QString::fromUtf8("知道了"), false},
      {"retry disabled", 3, 1, R"("retry":0)", true, QString::fromUtf8("1 个文件传输成功，2 个文件传输失败"),
       QString::fromUtf8("重试"), false},
      {"more successes than files", 2, 3, R"("notice":1)", false, "", "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the close line looked for below can only come from this
    // window.
    LogCapture::Lines().clear();
    auto w = Connector("n" + std::to_string(n++));
    // The fixed middle part starts and ends with a comma, so the extra field must be a bare name
    // and value without commas around it.
    w->ReceiveDataProcessing(Drag("{\"fileNumber\":" + std::to_string(c.files) + ",\"successFile\":" +
                                  std::to_string(c.succeeded) +
                                  R"(,"fileSize":4096,"progress":"endTransmission","failureReason":"手机存储空间不足",)" +
                                  c.extra + "}"));
    EXPECT_EQ(w->isVisible(), c.shown);
    // An end message that comes with no start before it does not count as the first message,
    // whether or not the window shows.
    EXPECT_FALSE(w->FirstMessageSeen());
    if (!c.shown) {
      EXPECT_TRUE(LogCapture::Has("Widget mCloseWin"));
      continue;
    }
    EXPECT_EQ(Text(*w, "optLabel"), c.title);
    EXPECT_EQ(Text(*w, "percentLabel"), QString::fromUtf8("手机存储空间不足"));
    // The label that otherwise shows the percentage carries the failure reason here, so its
    // alignment and place are checked along with its text.
    EXPECT_EQ(w->findChild<QLabel*>("percentLabel")->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w->findChild<QLabel*>("percentLabel")->geometry(), QRect(57, 100, 248, 40));
    QPushButton* second = Button(*w, "cancelButton_2");
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->text(), c.button);
    EXPECT_EQ(second->isEnabled(), c.enabled);
    EXPECT_FALSE(Button(*w, "cancelButton")->isVisible());
    EXPECT_FALSE(Bar(*w)->isVisible());
  }
}

TEST_F(TransferPanelReplies, ReturnRetriesThroughADisabledButtonAndTheNextMessageShowsTheWindow) {
  auto w = Connector("rt1");
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":3,"successFile":1,"fileSize":4096,"progress":"endTransmission","failureReason":"x","retry":0})"));
  ASSERT_TRUE(w->isVisible());
  ASSERT_FALSE(Button(*w, "cancelButton_2")->isEnabled());
  // Another key comes first, to show that it is Return and not just any key press that sends the
  // retry.
  QKeyEvent other(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &other);
  EXPECT_TRUE(w->isVisible());
  // The event goes straight to the window, not to the button, so the button's disabled state does
  // not stop it.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &enter);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(SentBy("rt1", 1), std::vector<std::string>{"send file-manager FM_RETRY"});
  EXPECT_TRUE(LogCapture::Has("cancelButton_2 isVisible"));
  // The program runs on hidden; the retried transfer brings the window back.
  w->ReceiveDataProcessing(Drag(kStart));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("正在传输 3 个文件"));
}

TEST_F(TransferPanelReplies, TheSecondButtonAcknowledgesAPasteOrCloses) {
  struct Case {
    const char* name;
    QString message;
    std::vector<std::string> sent;
  };
  // Both cases start with a drag, and the message after it decides what the button does: a paste
  // is answered with UNDERSTOOD, while a summary with 2 of 3 files done closes without a reply.
  const Case cases[] = {
      {"after a paste", Paste(R"({"fileSize":600,"progress":"startTransmission","numberName":"P"})"),
       {"send file-manager UNDERSTOOD"}},
      {"after a drag summary", Drag(R"({"fileNumber":3,"successFile":2,"fileSize":4096,"progress":"endTransmission"})"), {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = "k" + std::to_string(n++);
    auto w = Connector(hash);
    w->ReceiveDataProcessing(Drag(kStart));
    w->ReceiveDataProcessing(c.message);
    ASSERT_TRUE(Button(*w, "cancelButton_2")->isVisible());
    emit Button(*w, "cancelButton_2")->clicked();
    EXPECT_TRUE(paneltest::PumpUntil([&] { return w->Closed(); }));
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(paneltest::PumpUntil([&] { return !w->Worker()->Linked(); }));
    // This has to come before SentBy. For the summary case SentBy waits for nothing, and only a
    // client that has already gone proves that no reply was still on its way.
    EXPECT_TRUE(m_service.WaitClientGone("progressBar3-" + hash, paneltest::kBoundMs));
    EXPECT_EQ(SentBy(hash, c.sent.size()), c.sent);
    EXPECT_TRUE(LogCapture::Has("key position knew"));
  }
}

TEST_F(TransferPanelReplies, OnlyALeftPressInTheDragAreaMovesTheWindow) {
  struct Case {
    QPoint at;
    Qt::MouseButton button;
    bool moves;
  };
  // The points sit on both sides of the edges: x from 30 to 331 and y up to 223 start a drag,
  // while 29, 332 and 224 do not. The last point is inside the area but uses the right button.
  const Case cases[] = {
      {{29, 100}, Qt::LeftButton, false}, {{30, 15}, Qt::LeftButton, true},
      {{331, 223}, Qt::LeftButton, true}, {{332, 100}, Qt::LeftButton, false},
      {{100, 224}, Qt::LeftButton, false}, {{100, 100}, Qt::RightButton, false},
  };
  auto w = Connector("m1");
  w->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
    // Puts the window back, since a case that moves it leaves it 12 to the right and 7 down.
    w->move(100, 100);
    const QPoint before = w->pos();
    QMouseEvent press(QEvent::MouseButtonPress, c.at, c.button, c.button, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &press);
    // Held, as in a real drag: the toolkit drops moves without buttons unless tracking is on.
    QMouseEvent move(QEvent::MouseMove, c.at + QPoint(12, 7), Qt::NoButton, c.button, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &move);
    EXPECT_EQ(w->pos(), c.moves ? before + QPoint(12, 7) : before);
    // Sent also when the press started no drag, so the check after it covers both ways.
    QMouseEvent release(QEvent::MouseButtonRelease, c.at, c.button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &release);
    EXPECT_FALSE(w->Dragging());
  }
}

TEST_F(TransferPanelReplies, EveryChangeWhileMinimisedSendsItsEvent) {
  auto w = Connector("min1");
  w->show();
  Drain();
  // This first state change sends one event. The new title is a change of another kind and sends
  // none. The last call adds a state while the window stays minimised, so it sends the second.
  w->setWindowState(Qt::WindowMinimized);
  w->setWindowTitle("another title");
  w->setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
  // The extra parentheses keep the macro from splitting the braces at their comma; the comparison
  // of the toggles further down needs them too.
  EXPECT_EQ(Events(*w), (std::vector<std::string>{"W688|10150 1", "W688|10150 1"}));
}

TEST_F(TransferPanelReplies, IdleWindowsCloseThemselvesOnlyWithoutProgress) {
  // The period is shared by all windows, so it is short only while these two are made. It is put
  // back before the first assertion, so a failure cannot leave 200 ms to later tests.
  Widget::SetIdlePeriodForTests(200);
  auto waiting = Make({"file-manager", "1", "1", "idle1", "2", "4096"});
  auto following = Make({"file-manager", "1", "1", "idle2", "2", "4096"});
  Widget::SetIdlePeriodForTests(Widget::kIdlePeriodMs);
  // The start message is the only difference between the two windows, so it alone must keep this
  // one open.
  following->ReceiveDataProcessing(Drag(kStart));
  ASSERT_TRUE(waiting->isVisible());
  EXPECT_TRUE(paneltest::PumpUntil([&] { return !waiting->isVisible(); }));
  EXPECT_TRUE(paneltest::PumpUntil([&] { return !waiting->Worker()->Linked(); }));
  EXPECT_TRUE(m_service.WaitClientGone("progressBar3-idle1", paneltest::kBoundMs));
  // By now the other window's timer has fired as often: it stays.
  EXPECT_TRUE(following->isVisible());
}

TEST_F(TransferPanelReplies, ClosingTwiceOrLosingTheServerClosesTheWebSocketOnce) {
  auto w = OverWebSocket("app");
  w->ReceiveDataProcessing(Drag(kStart));
  w->mCloseWin();
  w->mCloseWin();
  ASSERT_TRUE(paneltest::PumpUntil([&] { return !m_peer.CloseCodes().empty(); }));
  EXPECT_EQ(m_peer.CloseCodes(), std::vector<int>{standin::WebSocketSession::kNormalClose});
  // Both calls run and log, yet the peer sees a single close code: the guard is on closing the
  // socket, not on the call.
  EXPECT_EQ(LogCapture::Count("Widget mCloseWin"), 2);

  // A server that goes away closes the window at once, without a reply.
  auto dropped = OverWebSocket("app");
  dropped->ReceiveDataProcessing(Drag(kStart));
  ASSERT_TRUE(dropped->isVisible());
  // The window made last owns the latest connection, so this drops that one and not the first.
  m_peer.DropLatest();
  EXPECT_TRUE(paneltest::PumpUntil([&] { return !dropped->isVisible(); }));
  EXPECT_TRUE(LogCapture::Has("disconnected"));
  // This covers both windows: closing by a direct call and losing the server each send no
  // CANCEL_DOWNLOAD, though a transfer was running.
  EXPECT_EQ(m_peer.Texts(), std::vector<std::string>{});
}

TEST_F(TransferPanelReplies, AWaitHoldsMessagesAndHandsThemOnInOrderAfterIt) {
  auto w = Connector("wait1");
  w->ReceiveDataProcessing(Drag(kStart));
  // Both arrive while the wait turns the loop: the handler must not run inside it.
  QTimer::singleShot(50, w.get(), [&] {
    w->ReceiveDataProcessing("RETRY_FALSE");
    w->ReceiveDataProcessing("RETRY_TRUE");
  });
  QElapsedTimer waited;
  waited.start();
  // The wait turns the event loop, so the 50 ms timer fires inside it; the wait must be longer
  // than that for both messages to arrive during it.
  w->mSleep(paneltest::kEndWaitMs);
  EXPECT_GE(waited.elapsed(), paneltest::kEndWaitMs);
  EXPECT_LT(waited.elapsed(), paneltest::kWaitCeilingMs);
  // Nothing is pumped between the end of the wait and this check: the held messages are handled on
  // a later turn of the loop, not by the wait as it returns.
  EXPECT_FALSE(LogCapture::Has("toggleRetry:")) << LogCapture::All().toStdString();
  // A message that comes before the held ones are handled queues up behind them.
  w->ReceiveDataProcessing("RETRY_FALSE");
  ASSERT_TRUE(paneltest::PumpUntil([&] { return LogCapture::Count("toggleRetry:") == 3; }));
  QStringList toggles;
  for (const QString& line : LogCapture::Lines())
    if (line.startsWith("toggleRetry:")) toggles << line.mid(line.indexOf('"'));
  // The third message repeats the first, so the order can be told: had it overtaken the held ones,
  // the list would read FALSE, FALSE, TRUE.
  EXPECT_EQ(toggles, (QStringList{"\"RETRY_FALSE\"", "\"RETRY_TRUE\"", "\"RETRY_FALSE\""}));
  // The last toggle handled was RETRY_FALSE, so the button ends up disabled; handled in another
  // order it could end enabled.
  EXPECT_FALSE(Button(*w, "cancelButton_2")->isEnabled());
}

TEST_F(TransferPanelReplies, MessagesAfterTheEndAreDroppedWithOneCountedLine) {
  auto w = Connector("end1");
  QElapsedTimer waited;
  // The clock starts before the message is handed over, so the measured time cannot come out
  // shorter than the wait itself.
  waited.start();
  // One file of one has succeeded and all 4096 bytes are in, so the window goes into its end wait
  // rather than showing a summary.
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":1,"successFile":1,"fileProportion":4096,"fileSize":4096,"progress":"endTransmission"})"));
  ASSERT_TRUE(w->Ending());
  // Neither a command nor a progress message acts any more, not even the delete's close.
  for (int i = 0; i < 100; ++i)
    w->ReceiveDataProcessing(Drag(R"({"fileNumber":1,"successFile":1,"fileProportion":4096,"fileSize":4096,"progress":"endTransmission"})"));
  w->ReceiveDataProcessing("RETRY_FALSE");
  w->ReceiveDataProcessing("FILE_DELETE");
  EXPECT_FALSE(w->Closed());
  const qint64 closedAfter = MsUntilClosed(*w, waited);
  EXPECT_GE(closedAfter, paneltest::kEndWaitMs);
  EXPECT_LT(closedAfter, paneltest::kWaitCeilingMs);
  // After the close as well.
  w->ReceiveDataProcessing("RETRY_TRUE");
  // Only the first end message was handled; the hundred repeats neither log it again nor start the
  // wait afresh.
  EXPECT_EQ(LogCapture::Count("progressCompleted:"), 1);
  EXPECT_FALSE(LogCapture::Has("toggleRetry:"));
  EXPECT_FALSE(LogCapture::Has("FILE_DELETE"));
  EXPECT_EQ(LogCapture::Count("Widget mCloseWin"), 1);
  // The line with the count is looked for only after the window is destroyed, so that it includes
  // the message that came after the close.
  w.reset();
  EXPECT_EQ(LogCapture::Count("Messages dropped after the end:"), 1) << LogCapture::All().toStdString();
  // 100 repeated ends, RETRY_FALSE and FILE_DELETE make 102, and RETRY_TRUE after the close makes
  // 103.
  EXPECT_TRUE(LogCapture::Lines().contains("Messages dropped after the end: 103")) << LogCapture::All().toStdString();
}

TEST_F(TransferPanelReplies, AnEndThatAnotherPathClosesFirstClosesOnce) {
  auto w = Connector("end2");
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":1,"successFile":1,"fileProportion":4096,"fileSize":4096,"progress":"endTransmission"})"));
  ASSERT_TRUE(w->Ending());
  // The service drops the client during the end's wait.
  ASSERT_TRUE(m_service.Drop("progressBar3-end2"));
  ASSERT_TRUE(paneltest::PumpUntil([&] { return w->Closed(); }));
  // A timer due after the end's: by the time it fires, the end's has fired too.
  bool later = false;
  QTimer::singleShot(paneltest::kEndWaitMs + 100, Qt::PreciseTimer, [&] { later = true; });
  ASSERT_TRUE(paneltest::PumpUntil([&] { return later; }));
  // Each call of mCloseWin writes this line, so a count of one shows that the end's timer did not
  // call it again after the drop had closed the window.
  EXPECT_EQ(LogCapture::Count("Widget mCloseWin"), 1) << LogCapture::All().toStdString();
}

TEST_F(TransferPanelReplies, TheCancelsReplyWaitEndsTheWindowAndDropsWhatFollows) {
  auto w = Connector("cw1");
  w->ReceiveDataProcessing(Drag(kStart));
  Drain();
  QElapsedTimer waited;
  waited.start();
  emit Button(*w, "cancelButton")->clicked();
  // The click itself puts the window into its ending state, before the loop turns, so the message
  // and the second click below both fall inside the wait.
  EXPECT_TRUE(w->Ending());
  w->ReceiveDataProcessing("RETRY_FALSE");
  emit Button(*w, "cancelButton")->clicked();
  const qint64 closedAfter = MsUntilClosed(*w, waited);
  // The window closes only after the reply wait, which leaves time for the reply to go out first.
  EXPECT_GE(closedAfter, paneltest::kReplyWaitMs);
  EXPECT_LT(closedAfter, paneltest::kWaitCeilingMs);
  EXPECT_FALSE(LogCapture::Has("toggleRetry:"));
  // One reply, though the button was pressed twice: all of it is in once the client has gone.
  EXPECT_TRUE(paneltest::PumpUntil([&] { return !w->Worker()->Linked(); }));
  EXPECT_TRUE(m_service.WaitClientGone("progressBar3-cw1", paneltest::kBoundMs));
  EXPECT_EQ(SentBy("cw1", 1), std::vector<std::string>{"send file-manager CANCEL_DOWNLOAD"});
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
