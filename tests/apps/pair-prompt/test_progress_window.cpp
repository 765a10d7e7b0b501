// The progress popup off screen: the end of a download while shown and in the background, with
// the notice program's stand-in recording its arguments.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QElapsedTimer>
#include <QLabel>
#include <QSharedMemory>
#include <QTimer>

#include <json/json.h>

#include <sstream>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/ProgressWindow.h"
#include "apps/pair-prompt/ResultWindow.h"
#include "apps/pair-prompt/ResultWindow1.h"
#include "apps/pair-prompt/SharedSegment.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

// The visible top-level windows by class name.
std::string ShownWindows() {
  // A comma follows each name, so two visible windows of one class read differently from one, and
  // an empty string means that nothing is shown.
  std::string shown;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible()) shown += std::string(top->metaObject()->className()) + ",";
  return shown;
}

class PairPromptProgressEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_reports.Bound());
    m_dir = testsupport::MakeTempDir("end");
    m_notices = m_dir + "/notices";
    ::setenv("OLMAR_POPNOTICE_LOG", m_notices.c_str(), 1);
    UseNoticeProgram(apptest::ProgramPath("PopNotice"));
    // This global supplies the file_type of the outcome events, so the expected texts below
    // contain "jpg" without any download having run.
    fileType = "jpg";
  }
  void TearDown() override {
    ::unsetenv("OLMAR_POPNOTICE_LOG");
    ::unsetenv("OLMAR_MACHINE_INI");
    // The global and the top-level windows outlive a test; left as they are, they would show up in
    // the next test's events and in ShownWindows.
    fileType.clear();
    for (QWidget* top : QApplication::topLevelWidgets()) top->hide();
  }
  // Writes the whole ini anew, so a test may call it again to change the notice program while the
  // report port stays the same. m_dir must be set first.
  void UseNoticeProgram(const std::string& path) {
    const std::string ini = m_dir + "/machine.ini";
    testsupport::WriteFile(ini, "[SOFTWARE\\Tessary\\PairPrompt]\nPopNoticePath=" + path +
                                    "\n[SOFTWARE\\Tessary\\Report]\nPort=" + std::to_string(m_reports.Port()) + "\n");
    ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
  }
  // The outcome events that arrived, as jq prints their values.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    std::string record;
    // The loop ends at the first 200 ms without a datagram, so every call takes at least that
    // long, even when nothing was sent.
    while (m_reports.Receive(record, 200)) {
      std::string value;
      // Only the id and the value are kept, which leaves out changing fields such as the creation
      // time. jq ends its output with a newline, hence the "\n" in the expected texts.
      testsupport::RunProgram({"jq", "-c", "[.eventID, .value]"}, &value, record);
      out.push_back(value);
    }
    return out;
  }
  // Returns the arguments from the first line of the record file, so it suits tests that cause a
  // single notice.
  std::vector<std::string> LastNotice() {
    std::string text;
    // The notice program is a process of its own and may write its line after the slot has
    // returned.
    apptest::WaitUntil([&] {
      text = testsupport::ReadFile(m_notices);
      return !text.empty();
    });
    Json::Value line;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text.substr(0, text.find('\n')));
    std::vector<std::string> out;
    // A notice that never came or cannot be parsed gives an empty list, which fails the caller's
    // comparison.
    if (!Json::parseFromStream(builder, in, &line, &errors)) return out;
    for (const auto& a : line) out.push_back(a.asString());
    return out;
  }

  testsupport::UdpEnd m_reports;
  std::string m_dir, m_notices;
};

// Counts the paints of a widget.
struct PaintCounter : QObject {
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False passes the event on, so the label still paints itself while it is being counted.
    return false;
  }
  int paints = 0;
};

TEST_F(PairPromptProgressEnd, TenThousandFileNamesArePaintedAtMostEveryFiftyMsAndTheLastIsShown) {
  ProgressWindow window("Ann", "127.0.0.1:9", QString::fromStdString(m_dir), "tag");
  window.show();
  auto* label = window.findChild<QLabel*>("lb_fileName");
  PaintCounter counter;
  label->installEventFilter(&counter);
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 10000; ++i) {
    window.CurrentFileNameSlot(QString("file%1.txt").arg(i));
    // Events run on every 50th name, which gives 200 chances to paint. Without a limit on the
    // updates the count could come near that number.
    if (i % 50 == 0) QCoreApplication::processEvents();
  }
  const qint64 spent = clock.elapsed();
  EXPECT_LT(spent, 2000);
  // The bound grows with the time used: 500 ms allow 2 * 10 + 4 = 24 paints, two per 50 ms step
  // and a few to spare.
  EXPECT_LE(counter.paints, 2 * (spent / 50) + 4) << spent << " ms";
  // The last name, once the pause is over.
  EXPECT_TRUE(apptest::WaitUntil([&] {
    // The delayed update arrives through the event loop, which does not run by itself while the
    // test waits.
    QCoreApplication::processEvents();
    return label->text() == "file9999.txt";
  }, 2000)) << label->text().toStdString();
  // A huge name is measured on a cut of it: still elided to the label.
  const QString huge(5000000, QChar('f'));
  clock.restart();
  window.CurrentFileNameSlot(huge);
  EXPECT_TRUE(apptest::WaitUntil([&] {
    QCoreApplication::processEvents();
    // The label still holds "file9999.txt" at first, which does not start with "fff", so the wait
    // cannot end on the old text.
    return label->text().startsWith("fff");
  }, 2000));
  EXPECT_LT(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
  window.hide();
}

TEST_F(PairPromptProgressEnd, ShownEndsInTheResultWindowThatFitsTheOutcome) {
  REQUIRE_PROGRAM("jq");
  struct Case {
    int success, error;
    QStringList list;
    const char* status;
    const char* window;
    const char* event;
  };
  // One file of two still opens the window with the file list but counts as failed, with result 2.
  // With no file at all the other window opens, and the event has result 3 and no file_type
  // although the global is set.
  const Case cases[] = {
      {2, 0, {"/s/a.jpg", "/s/b.jpg"}, "1 接收成功", "ResultWindow,", R"(["W688|10058",{"file_type":"jpg","result":1}])"},
      {1, 1, {"/s/a.jpg"}, "2 接收失败", "ResultWindow,", R"(["W688|10058",{"file_type":"jpg","result":2}])"},
      // Nothing of a non-empty offer arrived: no files to show.
      {0, 2, {}, "2 接收失败", "ResultWindow1,", R"(["W688|10058",{"result":3}])"},
  };
  for (const Case& c : cases) {
    ProgressWindow window("Ann", "127.0.0.1:9", QString::fromStdString(m_dir), "tag");
    std::vector<std::string> statuses;
    int exits = 0;
    QObject::connect(&window, &ProgressWindow::SigStatus, [&](OlmarShare_Status s, const QString& reason) {
      statuses.push_back(std::to_string(s) + " " + reason.toStdString());
    });
    QObject::connect(&window, &ProgressWindow::SigExit, [&] { ++exits; });
    // Marks the popup as shown without showing it. The background test leaves this call out and
    // gets a notice in place of a result window.
    window.SetStatus(true);
    window.WorkFinishedSlot(c.success, c.error, c.list);
    EXPECT_EQ(statuses, std::vector<std::string>{c.status}) << c.success;
    EXPECT_EQ(ShownWindows(), c.window) << c.success;
    // The process has to live on for the result window, so the popup must not ask for its end yet.
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(Events(), std::vector<std::string>{std::string(c.event) + "\n"}) << c.success;
    EXPECT_EQ(testsupport::ReadFile(m_notices), "");
    // A result window left visible would be listed again by ShownWindows in the next case.
    for (QWidget* top : QApplication::topLevelWidgets()) top->hide();
  }
}

TEST_F(PairPromptProgressEnd, BackgroundEndsInANoticeAndAsksForTheEnd) {
  REQUIRE_PROGRAM("jq");
  pairprompttest::ProgramLog log;
  ProgressWindow window("Ann", "127.0.0.1:9", QString::fromStdString(m_dir), "tag7");
  std::vector<std::string> statuses;
  int exits = 0;
  QObject::connect(&window, &ProgressWindow::SigStatus, [&](OlmarShare_Status s, const QString& reason) {
    statuses.push_back(std::to_string(s) + " " + reason.toStdString());
  });
  QObject::connect(&window, &ProgressWindow::SigExit, [&] { ++exits; });
  // Two files arrived and one failed. SetStatus was not called, so the popup counts as being in
  // the background.
  window.WorkFinishedSlot(2, 1, {"/s/a.jpg", "/s/b.jpg"});
  EXPECT_EQ(statuses, std::vector<std::string>{"2 接收失败"});
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(ShownWindows(), "");
  const std::string outcome = "[\"W688|10058\",{\"file_type\":\"jpg\",\"result\":2}]\n";
  // The same outcome is reported twice, once for the window and once for the notice.
  EXPECT_EQ(Events(), (std::vector<std::string>{outcome, outcome}));
  // The popup lives in this process, so the notice carries the test's own id. The notice id is
  // made of the tag and both counts: tag7, 2 and 1 give PairPrompt_tag7_2_1.
  const std::string pid = std::to_string(::getpid());
  // No offer was shown, so no kind is present: a partial failure keeps the empty text.
  EXPECT_EQ(LastNotice(), (std::vector<std::string>{"-title", "接收完成,部分失败", "-informativeText", "", "-appID",
                                                    "local.olmar.PairPrompt", "-source", "4", "-id",
                                                    "PairPrompt_tag7_2_1", "-processId", pid}));
  EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "QueryToast 0 0 2 1")) << apptest::PairPromptLog();
}

TEST_F(PairPromptProgressEnd, NoticeProgramMissingIsLoggedAndTheEndStillAskedFor) {
  pairprompttest::ProgramLog log;
  // Replaces the ini from SetUp before the first notice is due; both the background notice and the
  // final one then fail to start.
  UseNoticeProgram(m_dir + "/no-such-program");
  ProgressWindow window("Ann", "127.0.0.1:9", QString::fromStdString(m_dir), "tag");
  int exits = 0;
  QObject::connect(&window, &ProgressWindow::SigExit, [&] { ++exits; });
  window.ReceiveSlot();
  // Without a segment every pass of the poll tries to attach and logs it; the end stops it.
  ASSERT_TRUE(apptest::WaitUntil(
      [] { return testsupport::Has(apptest::PairPromptLog(), "ProgressWindow::searchMemory attach failed"); }));
  // By now the log has shown a pass of the poll, so the download ends while the polling is under
  // way.
  window.WorkFinishedSlot(1, 0, {"/s/a.jpg"});
  EXPECT_EQ(exits, 1);
  const std::string text = apptest::PairPromptLog();
  // The two messages differ in their spacing: two blanks before the bracket for the background
  // notice, one for the final notice.
  EXPECT_TRUE(testsupport::Has(text, "TOASTEXE failed  (\"-title\", \"接收中\"")) << text;
  EXPECT_TRUE(testsupport::Has(text, "TOASTEXE failed (\"-title\", \"接收成功\"")) << text;
  EXPECT_TRUE(testsupport::Has(text, "searchMemory not attach")) << text;
}

TEST_F(PairPromptProgressEnd, WakeUpWrittenBeforeTheBackgroundIsFoundAndAnsweredWithMid) {
  pairprompttest::ProgramLog log;
  creatQShMem();
  // shm is the global pointer that creatQShMem fills; it is dereferenced below, so the test stops
  // here if it is null or not attached.
  ASSERT_TRUE(shm && shm->isAttached());
  {
    // The block bounds the popup's life, so that its destructor has run before shm is checked at
    // the end.
    ProgressWindow window("Ann", "127.0.0.1:9", QString::fromStdString(m_dir), "tag");
    // The id is in the segment before the popup goes into the background, so the poll has to act
    // on the text it finds and not wait for a change.
    PairPrompt::WriteSegmentText(*shm, QByteArray::number(QCoreApplication::applicationPid()));
    window.ReceiveSlot();
    EXPECT_FALSE(window.isVisible());
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (window.isVisible()) loop.quit();
    });
    poll.start(10);
    // Ends the loop after 30 seconds if the popup never comes back; the visibility check below
    // then fails and the test does not hang.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(window.isVisible());
    // The answer has replaced the process id, so the segment no longer holds the wake-up request.
    EXPECT_EQ(PairPrompt::ReadSegmentText(*shm), "mid");
    const std::string text = apptest::PairPromptLog();
    EXPECT_TRUE(testsupport::Has(text, "process id is same")) << text;
    EXPECT_TRUE(testsupport::Has(text, "ProgressWindow::uishowSlot")) << text;
    window.hide();
  }
  // The popup's end detached and let go of the segment.
  EXPECT_EQ(shm, nullptr);
  // Objects given to deleteLater wait for an event loop, and none runs after this point in the
  // test, so their deletion is carried out here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
