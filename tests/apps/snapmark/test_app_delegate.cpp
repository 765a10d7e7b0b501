// The start sequence off screen with fake screens: the windows per screen and their log lines,
// which window owns the keyboard, the refused permission with each answer, no screen at all, and
// the start against a missing service or an unusable capture folder. The completion is read at
// the in-process message service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "apps/snapmark/AppDelegate.h"
#include "apps/snapmark/MainWindow.h"
#include "apps/snapmark/TFileManager.h"
#include "apps/snapmark/TNetManager.h"
#include "outside/messageservice/MessageService.h"
#include "platform/screen/FakeScreenService.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/TestEnv.h"
#include "tests/apps/snapmark/LinkSettings.h"

namespace {
namespace OLMAR_UNITY_ID {

using OlmarScreen::ScreenFrame;
using SnapMark::AppDelegate;
// The sender name under which the service files the delegate's frames; the tests use it to pick
// those frames out and to wait until that connection is gone.
constexpr const char* kClient = "suitesc-suitesc";

QString AppSupport() { return QString::fromStdString(apptest::AppSupport()); }

// What the alert showed and how it was answered.
struct AlertSeen {
  // Set first when the alert is found, so a test checks it before it trusts the other fields,
  // which stay empty if no alert came up.
  bool shown = false;
  QString text, informative, defaultButton, escapeButton;
  QStringList buttons;
  QSize iconSize;
};

// Answers the alert once it is the active modal widget: clicks the button of that text, or with
// an empty text presses Escape on it. The timer runs inside the alert's own event loop.
class AlertAnswer {
 public:
  // Build this before calling start(), which does not return while the alert is open. The lambda
  // copies the button text but keeps only the pointer to the result, so the AlertSeen has to
  // outlive this object.
  AlertAnswer(const QString& button, AlertSeen* seen) {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this, button, seen] {
      // Null until a message box is the active modal widget; the timer then simply looks again 10
      // ms later.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Stopped before the alert is read and answered, so that a later tick cannot fill the result
      // a second time.
      m_timer.stop();
      seen->shown = true;
      seen->text = box->text();
      seen->informative = box->informativeText();
      for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
      // The order of buttons() follows the box's layout, so the texts are sorted here and the
      // expected list is sorted in the same way.
      seen->buttons.sort();
      if (box->defaultButton()) seen->defaultButton = box->defaultButton()->text();
      if (box->escapeButton()) seen->escapeButton = box->escapeButton()->text();
      seen->iconSize = box->iconPixmap().size();
      QAbstractButton* target = nullptr;
      for (QAbstractButton* b : box->buttons())
        if (b->text() == button) target = b;
      // A text that no button carries ends up in the Escape branch as well, not just the empty
      // one.
      if (target) {
        target->click();
      } else {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key straight to the box and returns after it was handled, so the
        // window needs no real keyboard focus off screen.
        QApplication::sendEvent(box, &escape);
      }
    });
    m_timer.start();
  }

 private:
  QTimer m_timer;
};

// Each test fills in the screens and the permission first, then calls MakeDelegate() and start().
// The delegate holds a pointer to the fake screens, which is why it is declared after them and
// destroyed before them.
class SnapMarkAppDelegate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logs are appended to by day, so lines left by an earlier test would otherwise turn up in
    // LogLines().
    QDir(AppSupport()).removeRecursively();
    ASSERT_TRUE(reports.Bound());
    ASSERT_TRUE(service.Start());
    // Comes after Start() and the Bound() check because both port numbers go into the settings
    // file.
    WriteSettings(service.Port());
    // A picture for the grabs of every screen used here, in window-server coordinates.
    screens.picture = QImage(3200, 1080, QImage::Format_ARGB32);
    // A QImage made from a size alone has undefined pixels; the fill gives each grab a known
    // content.
    screens.picture.fill(QColor(40, 120, 200));
  }
  void TearDown() override {
    // The delegate goes first, while the service it is connected to and the settings variable
    // still exist.
    delegate.reset();
    service.Stop();
    ::unsetenv("OLMAR_MACHINE_INI");
  }
  void WriteSettings(int servicePort) {
    // A new folder on each call, so calling it again points the variable at a fresh file. Call it
    // before MakeDelegate(), as SetUp() and the test without a service do.
    ini = testsupport::MakeTempDir("machine") + "/machine.ini";
    testsupport::WriteFile(ini, snapmarktest::LinkSettings(servicePort, reports.Port()));
    ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
  }
  void MakeDelegate() {
    // The assignment builds the new delegate before it destroys the old one. A test that starts
    // twice therefore resets the pointer first, so that two delegates never overlap.
    delegate = std::make_unique<AppDelegate>(&screens);
    // Stands in for ending the program: the test process goes on, and the count shows whether the
    // end was asked for exactly once.
    delegate->setTerminate([this] { ++terminated; });
  }
  // The delegate's log lines without their time and process prefix.
  QStringList LogLines() const {
    QFile log(delegate->fileManager()->logPath());
    // A log that cannot be opened reads like one without lines.
    if (!log.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    // The inner search finds the bracket that closes the time, the outer one the bracket that
    // closes the process id, and the text starts right after it: "[2024-01-31 15:45:02.000][77]no
    // screen" becomes "no screen". Brackets later in the text stay.
    for (const QString& line : QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts))
      out << line.mid(line.indexOf(']', line.indexOf(']') + 1) + 1);
    return out;
  }
  // The payloads of the completion messages the service received.
  std::vector<QJsonObject> Completions() const {
    std::vector<QJsonObject> out;
    for (const auto& f : service.FramesFrom(kClient)) {
      // The payload is JSON inside a JSON string, so the frame is parsed here and its "data" text
      // once more below. A frame that is no JSON object gives an empty object, whose missing name
      // leaves it out.
      const QJsonObject frame = QJsonDocument::fromJson(QByteArray::fromStdString(f.text)).object();
      if (frame.value("name").toString() == "screenCaptureFinish")
        out.push_back(QJsonDocument::fromJson(frame.value("data").toString().toUtf8()).object());
    }
    return out;
  }
  // The message travels over a connection and may arrive after start() has returned. This waits
  // for the first completion only; the tests check the count themselves afterwards.
  bool WaitForCompletion() const {
    return apptest::WaitUntil([this] { return !Completions().empty(); });
  }

  // Only its port is used here, as the second port in the settings.
  testsupport::UdpEnd reports;
  standin::MessageService service;
  std::string ini;
  OlmarScreen::FakeScreenService screens;
  std::unique_ptr<AppDelegate> delegate;
  int terminated = 0;
};

TEST_F(SnapMarkAppDelegate, OneWindowPerScreenInListOrderWithItsLogLine) {
  // The main screen, one right of it and one above it.
  screens.screens = {{QRectF(0, 0, 1920, 1080), 1.0}, {QRectF(1920, 0, 1280, 800), 1.0},
                     {QRectF(0, 1080, 1920, 1080), 1.0}};
  MakeDelegate();
  // The index is 0 even without windows, so it does not tell whether a window exists.
  EXPECT_EQ(delegate->currentWindow(), 0);  // before any window
  delegate->start();
  ASSERT_EQ(delegate->windows().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(delegate->windows()[i]->indexID(), i);
    EXPECT_EQ(delegate->windows()[i]->captureState(), 1) << "window " << i << " shown";
  }
  EXPECT_EQ(delegate->currentWindow(), 0);
  const QStringList lines = LogLines();
  const QStringList expected = {"has permission", "screen(0).frame:0,0 1920*1080", "screen(1).frame:1920,0 1280*800",
                                "screen(2).frame:0,1080 1920*1080"};
  // One line more than expected, because the "baseDir:" line comes first. With four expected lines
  // at least five are needed before the list is indexed; further lines may follow.
  ASSERT_GE(lines.size(), expected.size() + 1) << lines.join(" | ").toStdString();
  EXPECT_TRUE(lines[0].startsWith("baseDir:"));
  EXPECT_EQ(lines.mid(1, expected.size()), expected) << lines.join(" | ").toStdString();
  EXPECT_EQ(terminated, 0);
  EXPECT_EQ(screens.privacyOpened, 0);
  EXPECT_TRUE(delegate->fileManager()->fileHandle()) << "the log stays open while capturing";
  EXPECT_GT(delegate->netManager()->startTime(), 1700000000.0);
  EXPECT_TRUE(Completions().empty());
}

TEST_F(SnapMarkAppDelegate, UpdateWindowMovesTheKeyboardBetweenWindows) {
  screens.screens = {{QRectF(0, 0, 1920, 1080), 1.0}, {QRectF(1920, 0, 1280, 800), 1.0}};
  MakeDelegate();
  delegate->start();
  ASSERT_EQ(delegate->windows().size(), 2u);
  SnapMark::MainWindow* first = delegate->windows()[0].get();
  SnapMark::MainWindow* second = delegate->windows()[1].get();
  // Window 0 is current: it took the keyboard when it was shown.
  EXPECT_EQ(first->focusWidget(), first);

  // The new window takes the keyboard itself. updateWindow() then only resigns the window of the
  // old index, here 0, and stores the new index.
  second->becomeFirstResponder();
  delegate->updateWindow(1);
  EXPECT_EQ(first->focusWidget(), nullptr) << "the window that was current gives up the keyboard";
  EXPECT_EQ(second->focusWidget(), second);
  EXPECT_EQ(delegate->currentWindow(), 1);

  // The window that already is current loses its first responder and keeps the index.
  delegate->updateWindow(1);
  EXPECT_EQ(second->focusWidget(), nullptr);
  EXPECT_EQ(delegate->currentWindow(), 1);

  // An index no window has: taken as it is; the next change finds no window to resign.
  delegate->updateWindow(7);
  EXPECT_EQ(delegate->firstResponderWindow(), 7);
  // focusWidget() is kept per window, so both windows can hold one at the same time. With both
  // set, a resign in either window would show below.
  first->becomeFirstResponder();
  second->becomeFirstResponder();
  delegate->updateWindow(0);
  EXPECT_EQ(delegate->currentWindow(), 0);
  // The stored index was 7, so there was no window to resign; both keep their focus widget
  // although the index is now 0.
  EXPECT_EQ(first->focusWidget(), first);
  EXPECT_EQ(second->focusWidget(), second);
}

TEST_F(SnapMarkAppDelegate, RefusedPermissionWithEachAnswer) {
  screens.screens = {{QRectF(0, 0, 1920, 1080), 1.0}, {QRectF(1920, 0, 1280, 800), 1.0}};
  screens.permission = false;
  struct Case {
    const char* how;
    QString button;  // empty: Escape
    int settingsOpened;
  } cases[] = {
      {"settings button", AppDelegate::SettingsButtonText(), 1},
      {"cancel button", AppDelegate::CancelButtonText(), 0},
      {"Escape", QString(), 0},
  };
  // The three answers share one service, one set of fake screens and one log of the day, so each
  // round resets the counters at its start and clears the frames and the log at its end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    screens.privacyOpened = 0;
    terminated = 0;
    MakeDelegate();
    AlertSeen seen;
    // Declared after the result it writes to and before the blocking start(); its timer first
    // fires in the alert's event loop.
    AlertAnswer answer(c.button, &seen);
    delegate->start();  // returns once the alert is answered

    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.text.toStdString(), "打开屏幕录制(截图)权限");
    EXPECT_EQ(seen.informative.toStdString(),
              "由于macOS 10.15系统要求,请在\n\"系统偏好设置-安全性与隐私-屏幕录制\"\n中勾选\"Olmar办公套件\"");
    QStringList both = {QString::fromUtf8("前往设置"), QString::fromUtf8("取消")};
    both.sort();
    EXPECT_EQ(seen.buttons, both);
    EXPECT_EQ(seen.defaultButton.toStdString(), "前往设置");
    EXPECT_EQ(seen.escapeButton.toStdString(), "取消");
    EXPECT_FALSE(seen.iconSize.isEmpty()) << "the program's icon";

    EXPECT_EQ(screens.privacyOpened, c.settingsOpened);
    // The settings button ends the program just as the two refusals do; only the opened settings
    // page tells them apart.
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(delegate->windows().empty());
    EXPECT_EQ(delegate->fileManager()->fileHandle(), nullptr) << "the log is closed";
    ASSERT_TRUE(WaitForCompletion());
    const auto sent = Completions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("imagePath").toString().toStdString(), "have not permission");
    EXPECT_EQ(sent[0].value("status").toInt(), -1);
    const QStringList lines = LogLines();
    EXPECT_EQ(lines.back().toStdString(), "have not permission");
    // contains() on a string list compares whole lines, so this looks for the exact line of a
    // granted start.
    EXPECT_FALSE(lines.contains("has permission"));

    // The order matters: destroying the delegate drops its connection, and only when the service
    // has seen that are the frames cleared. Otherwise a late frame of this answer could be counted
    // for the next one.
    delegate.reset();
    ASSERT_TRUE(service.WaitClientGone(kClient, 30000));
    service.ClearFrames();
    // The next round would append to the same daily log and read this round's lines again.
    QFile::remove(QString::fromStdString(apptest::AppSupport()) + "/tessary/log/screenCapture/app-" +
                  SnapMark::TFileManager::createDateString(false) + ".log");
  }
}

TEST_F(SnapMarkAppDelegate, NoScreenSendsTheCaptureFolderAndEnds) {
  screens.screens.clear();
  MakeDelegate();
  delegate->start();
  EXPECT_EQ(terminated, 1);
  EXPECT_TRUE(delegate->windows().empty());
  ASSERT_TRUE(WaitForCompletion());
  const auto sent = Completions();
  ASSERT_EQ(sent.size(), 1u);
  // Without a picture the completion carries the day's capture folder in place of an image path,
  // with status -1.
  EXPECT_EQ(sent[0].value("imagePath").toString(), delegate->fileManager()->currentDir());
  EXPECT_EQ(sent[0].value("status").toInt(), -1);
  EXPECT_EQ(sent[0].value("show").toDouble(), 0.0) << "no window was shown";
  const QStringList lines = LogLines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.back().toStdString(), "no screen");
  // Permission is checked before the screens, so this line is there even though the start ends.
  EXPECT_TRUE(lines.contains("has permission"));
  EXPECT_EQ(delegate->fileManager()->fileHandle(), nullptr);
}

TEST_F(SnapMarkAppDelegate, CaptureFolderThatIsAFile) {
  // The capture root is a plain file: no capture folder can be made under it.
  ASSERT_TRUE(QDir().mkpath(AppSupport() + "/tessary"));
  // The file takes the place of the parent folder, so creating the day's folder below it has to
  // fail.
  testsupport::WriteFile((AppSupport() + "/tessary/screenCapture").toStdString(), "not a folder");

  screens.screens = {{QRectF(0, 0, 1920, 1080), 1.0}, {QRectF(1920, 0, 1280, 800), 1.0}};
  MakeDelegate();
  delegate->start();
  EXPECT_EQ(delegate->windows().size(), 2u) << "the windows come all the same";
  EXPECT_EQ(terminated, 0);
  delegate.reset();
  ASSERT_TRUE(service.WaitClientGone(kClient, 30000));

  screens.screens.clear();
  MakeDelegate();
  delegate->start();
  EXPECT_EQ(terminated, 1);
  ASSERT_TRUE(WaitForCompletion());
  const auto sent = Completions();
  // The frames of the first start were not cleared, so a count of one also shows that the start
  // with windows sent no completion.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("imagePath").toString(), delegate->fileManager()->currentDir());
  EXPECT_EQ(sent[0].value("status").toInt(), -1);
  // The completion names the folder even though it could not be made.
  EXPECT_FALSE(QFileInfo(delegate->fileManager()->currentDir()).exists());
}

TEST_F(SnapMarkAppDelegate, WithoutAServiceTheStartStillEndsOnce) {
  service.Stop();
  testsupport::UdpEnd placeholder;  // a port where nothing listens over TCP
  // Written again before the delegate is made, so that it gets the port without a listener and not
  // that of the stopped service.
  WriteSettings(placeholder.Port());
  screens.permission = false;
  MakeDelegate();
  AlertSeen seen;
  AlertAnswer answer(AppDelegate::CancelButtonText(), &seen);
  delegate->start();
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(terminated, 1);
  // The log is a local file and gets its last line even though the completion has nowhere to go.
  EXPECT_EQ(LogLines().back().toStdString(), "have not permission");

  screens.permission = true;
  screens.screens.clear();
  terminated = 0;
  // Both starts write to the same daily log, which is not removed here; the last line is therefore
  // that of the second start.
  delegate.reset();
  MakeDelegate();
  delegate->start();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(LogLines().back().toStdString(), "no screen");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
