// Messages through the window's one entry, off screen: commands by their beginning, progress by its
// marker, the stored values, the first reaction, the size texts and layouts of both displays,
// the end summary, the loading animation and the one result event per run.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "apps/transfer-panel/ImageAnimation.h"
#include "tests/apps/transfer-panel/support/WidgetKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using paneltest::LogCapture;

// Each test gets its own service, WebSocket peer and log capture, but the report end is shared by
// the whole process. The tests hand message texts straight to ReceiveDataProcessing, then check
// the labels, geometry, log lines and report events. Cases looped inside one test share a single
// fixture, so each takes a new client name, and the tests that compare events read them before the
// next case starts.
class TransferPanelDispatch : public paneltest::PanelFixture {};

// The body without a marker; Drag() puts the marker in front. It starts five files of 2048 bytes
// in total with nothing done yet, which gives the title its 5 and LastFileSize its 2048.
const char* const kStart5 = R"({"fileNumber":5,"successFile":0,"fileProportion":0,"fileSize":2048,"progress":"startTransmission"})";

// Every row runs in a new window, so values stored by one row cannot leak into the next. The
// checks come after the last message and after any closing wait, so a row states the final state
// and not the steps between.
TEST_F(TransferPanelDispatch, CommandsAndProgressByTheirBeginningAndMarker) {
  struct Case {
    const char* name;
    std::vector<QString> messages;
    std::vector<QString> logs;
    bool visible;
    QString kind;
    qint64 size;
    QString title;  // empty: not checked
  };
  // Two rows need tracing. With both markers, the drag marker goes and "SUPER_SHEAR_BOARD:" stays
  // in front of the JSON, so parsing fails and the size stays 0. In the malformed row the drag
  // start stores 2048 and its title; the broken paste body then changes the kind to "super" but
  // leaves the size and title alone.
  const Case cases[] = {
      {"unknown text", {"hello"}, {"unknown identifier:"}, false, "", 0, ""},
      {"download success counts and falls through", {"REPORT_DOWNLOAD_SUCCESS"},
       {"Report download success! 1", "unknown identifier:"}, false, "", 0, ""},
      {"drag start", {Drag(kStart5)}, {"ReceiveDataProcessing:"}, true, "drag", 2048,
       QString::fromUtf8("正在传输 5 个文件")},
      {"both markers: a drag, only its marker removed",
       {Drag(std::string("SUPER_SHEAR_BOARD:") + kStart5)}, {"Receive message parsing error"}, false, "drag", 0, ""},
      {"malformed body keeps the stored values", {Drag(kStart5), Drag("{\"fileSize\":"), Paste("[1,")},
       {"Receive message parsing error"}, true, "super", 2048, QString::fromUtf8("正在传输 5 个文件")},
      {"size as a text", {Drag(R"({"fileNumber":1,"fileSize":"2048","progress":"startTransmission"})")}, {}, true,
       "drag", 2048, ""},
      {"size 0 closes", {Drag(R"({"fileNumber":1,"fileSize":0})")}, {"fileSize A is equal to 0!", "Widget mCloseWin"},
       false, "drag", 0, ""},
      {"size missing closes", {Paste(R"({"progress":"startTransmission"})")}, {"fileSize A is equal to 0!"}, false,
       "super", 0, ""},
      {"a document that is no object closes", {Drag("[2048]")}, {"fileSize A is equal to 0!"}, false, "drag", 0, ""},
      {"a huge or wrongly typed size reads as 0", {Drag(R"({"fileNumber":true,"fileSize":1e300,"progress":7})")},
       {"fileSize A is equal to 0!"}, false, "drag", 0, ""},
      {"not enough space drops progress, delete still closes",
       {"NOT_ENOUGH_SPACE", Drag(kStart5), "FILE_DELETE"}, {"Not enough storage space,show", "FILE_DELETE"}, false, "",
       0, QString::fromUtf8("电脑存储空间不足")},
      // The display's first message of any stage sets up its start layout.
      {"first end with a reason only goes to the display",
       {Drag(R"({"fileNumber":5,"successFile":3,"fileProportion":9,"fileSize":9,"progress":"endTransmission","failureReason":"x"})")},
       {"ReceiveDataProcessing:"}, true, "drag", 9, QString::fromUtf8("正在传输 5 个文件")},
      {"first end with retry but no reason goes to the display",
       {Drag(R"({"fileNumber":5,"successFile":3,"fileSize":9,"progress":"endTransmission","retry":1})")},
       {"ReceiveDataProcessing:"}, true, "drag", 9, QString::fromUtf8("正在传输 5 个文件")},
      {"first end with a reason and notice: the notice",
       {Drag(R"({"fileNumber":5,"successFile":3,"fileSize":9,"progress":"endTransmission","failureReason":"x","notice":1})")},
       {"noticePopupBox:{}", "endTransmission notice:{}"}, true, "drag", 9,
       QString::fromUtf8("3 个文件传输成功，2 个文件传输失败")},
      {"first end without a failure completes and closes",
       {Drag(R"({"fileNumber":2,"successFile":2,"fileSize":2048,"progress":"endTransmission"})")},
       {"progressCompleted:", "progressCompleted", "Widget mCloseWin"}, false, "drag", 2048, ""},
  };
  // Connector waits for a client named after the hash, so a number per case makes it wait for this
  // case's window and not an earlier one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The captured lines are static and outlive a case. Without clearing them, a line logged by an
    // earlier row could satisfy this one.
    LogCapture::Lines().clear();
    auto w = Connector("d" + std::to_string(n++));
    for (const QString& m : c.messages) w->ReceiveDataProcessing(m);
    // A window that ends keeps its last texts for the end's wait.
    if (w->Ending()) {
      // The close comes later, while the event loop turns. Checked before that, a window due to
      // close would still count as visible.
      EXPECT_TRUE(paneltest::PumpUntil([&] { return w->Closed(); }));
    }
    // Each piece only has to occur somewhere in the log: order and extra lines are not checked. A
    // failure prints the whole log.
    for (const QString& line : c.logs) EXPECT_TRUE(LogCapture::Has(line)) << line.toStdString() << "\n" << LogCapture::All().toStdString();
    EXPECT_EQ(w->isVisible(), c.visible);
    EXPECT_EQ(w->TransferKind(), c.kind);
    EXPECT_EQ(w->LastFileSize(), c.size);
    if (!c.title.isEmpty()) {
      EXPECT_EQ(Text(*w, "optLabel"), c.title);
    }
  }
}

TEST_F(TransferPanelDispatch, RetryTextsToggleTheHiddenButton) {
  auto w = Connector("r1");
  QPushButton* second = Button(*w, "cancelButton_2");
  w->ReceiveDataProcessing("RETRY_FALSE");
  EXPECT_FALSE(second->isEnabled());
  EXPECT_EQ(second->text(), QString::fromUtf8("重试"));
  // Disabled and enabled use one colour: #579CF8 is 87, 156, 248, and the disabled form has it at
  // 0.3 opacity.
  EXPECT_TRUE(second->styleSheet().contains("rgba(87,156,248,0.3)"));
  w->ReceiveDataProcessing("RETRY_TRUE");
  EXPECT_TRUE(second->isEnabled());
  // The window has not been shown, so isVisible() would be false for any child. isHidden() checks
  // the button's own state: enabling it must not reveal it.
  EXPECT_TRUE(second->isHidden());
  EXPECT_TRUE(second->styleSheet().contains("#579CF8"));
  // Unlike REPORT_DOWNLOAD_SUCCESS, the retry texts stop at their own branch and do not fall
  // through to the unknown text line.
  EXPECT_FALSE(LogCapture::Has("unknown identifier:"));
  EXPECT_EQ(LogCapture::Count("toggleRetry:"), 2);
}

// The total alone picks the unit for both numbers: bytes below 1024, KB from 1024, MB with two
// decimals from 1048576. That is why 0 done reads "0 KB" or "0.00 MB".
TEST_F(TransferPanelDispatch, SizeTextsInBothFormsByTheTotal) {
  struct Case {
    qint64 done, total;
    QString running;
    int maximum, value;
    QString finished;
  };
  // The rows sit on the unit borders. The bar counts whole units while the text keeps decimals:
  // 1572864 / 1048576 = 1.5 gives the text 1.50 but the bar value 1, with 10 as maximum.
  const Case cases[] = {
      {512, 1023, "512 B/1023 B", 1023, 512, "1023/1023B"},
      {0, 1024, "0 KB/1 KB", 1, 0, "1/1KB"},
      {0, 1048576, "0.00 MB/1.00 MB", 1, 0, "1.00/1.00MB"},
      {1572864, 10485760, "1.50 MB/10.00 MB", 10, 1, "10.00/10.00MB"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    auto w = Connector("s" + std::to_string(n++));
    w->ReceiveDataProcessing(Drag(R"({"fileNumber":3,"progress":"startTransmission","fileProportion":)" +
                                  std::to_string(c.done) + ",\"fileSize\":" + std::to_string(c.total) + "}"));
    EXPECT_EQ(Text(*w, "percentLabel_2"), c.running);
    EXPECT_EQ(Bar(*w)->maximum(), c.maximum);
    EXPECT_EQ(Bar(*w)->value(), c.value);
    // Called directly, with no end message. The finished form names the unit once and without a
    // space, and the bar is filled whatever was done before.
    w->progressCompleted();
    EXPECT_EQ(Text(*w, "percentLabel_2"), c.finished);
    EXPECT_EQ(Bar(*w)->value(), Bar(*w)->maximum());
  }
}

// One window goes through two running messages and two ends without being made again, so every
// step also checks what the previous layout left behind.
TEST_F(TransferPanelDispatch, DragLayoutsFromStartToSummary) {
  auto w = Connector("l1");
  // A running message before any start sets up the start layout.
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":5,"fileProportion":1024,"fileSize":10240,"progress":"inTransmission"})"));
  ASSERT_TRUE(w->isVisible());
  QPushButton* cancel = Button(*w, "cancelButton");
  QPushButton* second = Button(*w, "cancelButton_2");
  EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("正在传输 5 个文件"));
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_EQ(cancel->geometry(), QRect(57, 166, 248, 36));
  EXPECT_EQ(cancel->text(), QString::fromUtf8("取消传输"));
  EXPECT_FALSE(second->isVisible());
  // 10240 bytes are 10 KB, and the bar's range is in the unit of the text.
  EXPECT_EQ(Bar(*w)->maximum(), 10);
  // Running: the maximum stays as the start set it.
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":5,"fileProportion":5120,"fileSize":20480,"progress":"inTransmission"})"));
  // The text follows the new total, 20480 / 1024 = 20, while the bar keeps the range from the
  // first message.
  EXPECT_EQ(Text(*w, "percentLabel_2"), "5 KB/20 KB");
  EXPECT_EQ(Bar(*w)->maximum(), 10);
  EXPECT_EQ(Bar(*w)->value(), 5);

  struct Summary {
    int files, succeeded;
    QString line;
  };
  // The failed count is the difference: 5 - 3 = 2. With no success the line names the failures
  // only.
  const Summary summaries[] = {
      {5, 3, QString::fromUtf8("3 个文件传输成功，2 个文件传输失败。")},
      {5, 0, QString::fromUtf8("5 个文件传输失败。")},
  };
  for (const Summary& s : summaries) {
    w->ReceiveDataProcessing(Drag("{\"fileNumber\":" + std::to_string(s.files) + ",\"successFile\":" +
                                  std::to_string(s.succeeded) + R"(,"fileSize":20480,"progress":"endTransmission"})"));
    // An end with failures leaves the window open, which is what lets the second summary replace
    // the first in the same window.
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("传输完成"));
    EXPECT_EQ(Text(*w, "percentLabel"), s.line);
    EXPECT_TRUE(w->findChild<QLabel*>("percentLabel")->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->text(), QString::fromUtf8("知道了"));
    // The second button takes over the exact place of the cancel button, which is hidden at the
    // same time.
    EXPECT_EQ(second->geometry(), QRect(57, 166, 248, 36));
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(Bar(*w)->isVisible());
  }
  // Two ends, one result event: the first, with some files failed.
  EXPECT_EQ(Events(*w), (std::vector<std::string>{"W688|10149 1", "W688|10151 0"}));
}

TEST_F(TransferPanelDispatch, AllSuccessfulEndsKeepProgressFormOnlyForASmallShortfall) {
  struct Case {
    qint64 done;
    int value;
  };
  // The total is 10 MB. 10485750 is 10 bytes short: the text rounds to 10.00 but the bar cuts 9.99
  // down to 9. 5242880 is only half, and there the bar is filled to 10 instead.
  const Case cases[] = {{10485750, 9}, {5242880, 10}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.done);
    auto w = Connector("f" + std::to_string(n++));
    w->ReceiveDataProcessing(Drag(R"({"fileNumber":2,"fileSize":10485760,"progress":"startTransmission"})"));
    QElapsedTimer waited;
    // Started before the message, so the measured time covers the whole wait and the lower bound
    // cannot fail by a late start.
    waited.start();
    w->ReceiveDataProcessing(Drag(R"({"fileNumber":2,"successFile":2,"fileSize":10485760,"progress":"endTransmission","fileProportion":)" +
                                  std::to_string(c.done) + "}"));
    EXPECT_EQ(Text(*w, "percentLabel_2"), "10.00 MB/10.00 MB");
    EXPECT_EQ(Bar(*w)->value(), c.value);
    EXPECT_TRUE(w->isVisible());
    const qint64 closedAfter = MsUntilClosed(*w, waited);
    // MsUntilClosed gives -1 for a window that never closed, so this bound catches that case too.
    EXPECT_GE(closedAfter, paneltest::kEndWaitMs);
    EXPECT_LT(closedAfter, paneltest::kWaitCeilingMs);
    EXPECT_FALSE(w->isVisible());
    // Events reads up to its own sentinel, so the list is complete and nothing is left for the
    // next case. The second record ends in 1 here, and in 0 after an end with failed files.
    EXPECT_EQ(Events(*w), (std::vector<std::string>{"W688|10149 1", "W688|10151 1"}));
  }
}

// No end message is sent: a running message whose done size equals the total, 4096 of 4096, is
// enough to end the window.
TEST_F(TransferPanelDispatch, ACompleteRunningMessageClosesAfterItsWait) {
  auto w = Connector("c1");
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":1,"fileSize":4096,"progress":"startTransmission"})"));
  QElapsedTimer waited;
  waited.start();
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":1,"fileProportion":4096,"fileSize":4096,"progress":"inTransmission"})"));
  EXPECT_TRUE(w->Ending());
  const qint64 closedAfter = MsUntilClosed(*w, waited);
  EXPECT_GE(closedAfter, paneltest::kEndWaitMs);
  EXPECT_LT(closedAfter, paneltest::kWaitCeilingMs);
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(LogCapture::Has("equal size, window closed!"));
  EXPECT_EQ(Events(*w), (std::vector<std::string>{"W688|10149 1", "W688|10151 1"}));
}

TEST_F(TransferPanelDispatch, PasteShowsTwoButtonsAndItsEndClosesAtOnce) {
  auto w = Connector("p1");
  w->ReceiveDataProcessing(
      Paste(R"({"fileNumber":1,"fileSize":600,"fileProportion":100,"progress":"startTransmission","numberName":"Pixel 9"})"));
  ASSERT_TRUE(w->isVisible());
  EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("正在粘贴在“Pixel 9”中复制的内容"));
  EXPECT_EQ(Button(*w, "cancelButton")->geometry(), QRect(57, 166, 120, 36));
  EXPECT_EQ(Button(*w, "cancelButton")->text(), QString::fromUtf8("取消粘贴"));
  EXPECT_TRUE(Button(*w, "cancelButton_2")->isVisible());
  // The pair fills the span of the single drag button: 57 + 120 = 177, a gap of 8, then 185 + 120
  // = 305, which is also 57 + 248.
  EXPECT_EQ(Button(*w, "cancelButton_2")->geometry(), QRect(185, 166, 120, 36));
  EXPECT_EQ(Text(*w, "percentLabel_2"), "100 B/600 B");
  w->ReceiveDataProcessing(Paste(R"({"fileSize":900,"fileProportion":300,"progress":"inTransmission"})"));
  // A running paste does move the maximum, from 600 to 900; a running drag keeps the one from its
  // start.
  EXPECT_EQ(Bar(*w)->maximum(), 900);
  QElapsedTimer waited;
  waited.start();
  w->ReceiveDataProcessing(Paste(R"({"fileSize":900,"fileProportion":900,"progress":"endTransmission"})"));
  EXPECT_LT(waited.elapsed(), paneltest::kEndWaitMs);
  // No event loop has turned since the end message, so the close must have happened inside the
  // call.
  EXPECT_TRUE(w->Closed());
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(LogCapture::Has("Widget mCloseWin"));
}

TEST_F(TransferPanelDispatch, OneResultEventPerRunAcrossARetry) {
  auto w = Connector("rr1");
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":5,"fileSize":4096,"progress":"startTransmission"})"));
  w->ReceiveDataProcessing(Drag(
      R"({"fileNumber":5,"successFile":3,"fileSize":4096,"progress":"endTransmission","failureReason":"x","retry":1})"));
  // The reason and the retry flag together, after a start, give the retry popup. The click below
  // depends on it, so the test stops here if it is missing.
  ASSERT_EQ(w->PopupKind(), "retry");
  // Emitting the signal runs the connected handler whether or not the button is shown or enabled,
  // which click() would not do for a disabled one.
  emit Button(*w, "cancelButton_2")->clicked();
  EXPECT_FALSE(w->isVisible());
  // The retry carries the 5 - 3 = 2 files that failed. Its start must bring the hidden window
  // back.
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":2,"fileSize":4096,"progress":"startTransmission"})"));
  EXPECT_TRUE(LogCapture::Has("Send message after retrying:"));
  EXPECT_TRUE(w->isVisible());
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":2,"successFile":2,"fileProportion":4096,"fileSize":4096,"progress":"endTransmission"})"));
  EXPECT_TRUE(paneltest::PumpUntil([&] { return w->Closed(); }));
  EXPECT_FALSE(w->isVisible());
  // The failed end already gave the run's 10151 record, so the successful end after the retry adds
  // none. The 10149 record does come again.
  EXPECT_EQ(Events(*w), (std::vector<std::string>{"W688|10149 1", "W688|10151 0", "W688|10149 1"}));
}

TEST_F(TransferPanelDispatch, TheLoadingAnimationFromTheSizeOnward) {
  struct Case {
    const char* name;
    const char* clientApp;  // nullptr: connector mode
    qint64 size;
    bool animated;
  };
  // The threshold is 100 * 1024 * 1024 = 104857600 and counts as reached when equal. At that same
  // size the client name decides for a WebSocket window.
  const Case cases[] = {
      {"exactly the threshold", nullptr, 104857600, true},
      {"one byte short", nullptr, 104857599, false},
      {"the suite's own client", "olmarSuite", 104857600, false},
      {"another client", "someApp", 104857600, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = c.clientApp ? OverWebSocket(c.clientApp) : Connector("a" + std::to_string(n++));
    const std::string size = std::to_string(c.size);
    // The done size equals the total, so the animation is there as soon as the success text is
    // handled and no event loop has to turn first.
    w->ReceiveDataProcessing(Drag("{\"fileNumber\":3,\"fileProportion\":" + size + ",\"fileSize\":" + size +
                                  R"(,"progress":"startTransmission"})"));
    w->ReceiveDataProcessing("REPORT_DOWNLOAD_SUCCESS");
    EXPECT_EQ(w->AnimationStarted(), c.animated);
    // The pointer is used below, so a wrong state must end the test here.
    ASSERT_EQ(w->LoadingAnimation() != nullptr, c.animated);
    if (!c.animated) continue;
    EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("正在保存文件至电脑"));
    EXPECT_FALSE(Bar(*w)->isVisible());
    EXPECT_FALSE(Button(*w, "cancelButton")->isVisible());
    // The 48 pixel square is centred on the drag button's span: 157 + 24 = 181 = 57 + 124.
    EXPECT_EQ(w->LoadingAnimation()->geometry(), QRect(157, 110, 48, 48));
    EXPECT_TRUE(w->LoadingAnimation()->Running());
    // Further successes make no second animation; the end closes after its wait.
    w->ReceiveDataProcessing("REPORT_DOWNLOAD_SUCCESS");
    EXPECT_EQ(w->findChildren<ImageAnimation*>().size(), 1);
    w->ReceiveDataProcessing(Drag("{\"fileNumber\":3,\"successFile\":3,\"fileSize\":" + size +
                                  R"(,"progress":"endTransmission"})"));
    EXPECT_TRUE(paneltest::PumpUntil([&] { return w->Closed(); }));
    EXPECT_FALSE(w->isVisible());
  }
}

// Half of the size is done when the success arrives. The started flag is set at once, but the
// animation object exists only after the finished texts have had their wait, so the two differ in
// between.
TEST_F(TransferPanelDispatch, AnIncompleteTransferShowsItsFinishedTextsBeforeTheAnimation) {
  auto w = Connector("ai1");
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":1,"fileProportion":52428800,"fileSize":104857600,"progress":"startTransmission"})"));
  QElapsedTimer waited;
  waited.start();
  w->ReceiveDataProcessing("REPORT_DOWNLOAD_SUCCESS");
  EXPECT_TRUE(w->AnimationStarted());
  EXPECT_EQ(Text(*w, "percentLabel_2"), "100.00/100.00MB");
  EXPECT_EQ(w->LoadingAnimation(), nullptr);
  // Messages go on being handled meanwhile.
  w->ReceiveDataProcessing("RETRY_TRUE");
  // Checked without turning the event loop: the wait does not block the window's message entry.
  EXPECT_TRUE(LogCapture::Has("toggleRetry:"));
  ASSERT_TRUE(paneltest::PumpUntil([&] { return w->LoadingAnimation() != nullptr; }));
  EXPECT_GE(waited.elapsed(), paneltest::kEndWaitMs);
  EXPECT_LT(waited.elapsed(), paneltest::kWaitCeilingMs);
  EXPECT_EQ(Text(*w, "optLabel"), QString::fromUtf8("正在保存文件至电脑"));
  EXPECT_TRUE(w->LoadingAnimation()->Running());
  EXPECT_TRUE(w->isVisible());
}

// Size and progress are those of the incomplete transfer above; only the client name differs. The
// window shows the finished texts, then closes with no animation.
TEST_F(TransferPanelDispatch, ThePartnerClientClosesInsteadOfAnimating) {
  auto w = OverWebSocket("partnerDesktop");
  w->ReceiveDataProcessing(Drag(R"({"fileNumber":1,"fileProportion":52428800,"fileSize":104857600,"progress":"startTransmission"})"));
  ASSERT_TRUE(w->isVisible());
  QElapsedTimer waited;
  waited.start();
  w->ReceiveDataProcessing("REPORT_DOWNLOAD_SUCCESS");
  EXPECT_EQ(Text(*w, "percentLabel_2"), "100.00/100.00MB");
  // The finished texts' wait, then the end's.
  const qint64 closedAfter = MsUntilClosed(*w, waited);
  // Two waits run one after the other, 400 + 400 = 800 ms, so a window that skipped either would
  // close too early.
  EXPECT_GE(closedAfter, 2 * paneltest::kEndWaitMs);
  EXPECT_LT(closedAfter, paneltest::kWaitCeilingMs);
  EXPECT_EQ(w->LoadingAnimation(), nullptr);
  EXPECT_FALSE(w->isVisible());
  // The peer records the code on its own side once its receive loop has ended, which can be later
  // than the window's close.
  ASSERT_TRUE(paneltest::PumpUntil([&] { return !m_peer.CloseCodes().empty(); }));
  // The peer belongs to this test and had one session, so exactly one code is expected, and it
  // shows a proper closing handshake, not a dropped connection.
  EXPECT_EQ(m_peer.CloseCodes(), std::vector<int>{standin::WebSocketSession::kNormalClose});
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
