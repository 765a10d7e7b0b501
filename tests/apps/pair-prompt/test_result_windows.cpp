// The result windows off screen: what "查看" asks of the reveal layer, the storage-full notice's
// end, dragging (every frameless popup's).
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>

#include <memory>

#include "apps/pair-prompt/ConnectWindow.h"
#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/ProgressWindow.h"
#include "apps/pair-prompt/ReceiveFileWindow.h"
#include "apps/pair-prompt/ResultWindow.h"
#include "apps/pair-prompt/ResultWindow1.h"
#include "apps/pair-prompt/ResultWindow2.h"
#include "tests/apps/pair-prompt/support/FakeFileReveal.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using pairprompttest::EndCounter;
using pairprompttest::FakeFileReveal;

TEST(PairPromptResultWindow, ViewOpensOneFileAndRevealsSeveralWithTheFirstFilesFolder) {
  // Each vector holds one element per call, so an empty one means that no such call was made.
  struct Case {
    QStringList files;
    std::vector<QString> opened;
    std::vector<QStringList> revealed;
    std::vector<QString> folders;
  };
  // No files asks for nothing, yet the click still ends the process. One file is opened; two or
  // more go out in a single reveal with the whole list in order, and "/d/in" comes from the first
  // file although the second lies in "/d/other". Quote, backslash and newline in a name must
  // arrive unchanged.
  const Case cases[] = {
      {{}, {}, {}, {}},
      {{"/d/in/a.jpg"}, {"/d/in/a.jpg"}, {}, {}},
      {{"/d/in/a.jpg", "/d/other/b\"c\\d\ne.png", "/d/in/f"},
       {},
       {{"/d/in/a.jpg", "/d/other/b\"c\\d\ne.png", "/d/in/f"}},
       {"/d/in"}},
      // A bare name lies in the working folder.
      {{"a.jpg", "/x/b.jpg"}, {}, {{"a.jpg", "/x/b.jpg"}}, {QDir::currentPath()}},
  };
  for (const Case& c : cases) {
    auto reveal = std::make_shared<FakeFileReveal>();
    EndCounter ends;
    ResultWindow window(nullptr, reveal);
    window.ShowWindow("t", "c", c.files);
    // The button is found by its object name, so renaming it in the window breaks this lookup.
    window.findChild<QPushButton*>("pb_view")->click();
    EXPECT_EQ(ends.ends, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(reveal->opened, c.opened) << c.files.join("|").toStdString();
    EXPECT_EQ(reveal->revealed, c.revealed) << c.files.join("|").toStdString();
    EXPECT_EQ(reveal->folders, c.folders) << c.files.join("|").toStdString();
  }
}

TEST(PairPromptResultWindow, KnowEndsTheProcessWithoutTouchingTheFiles) {
  auto reveal = std::make_shared<FakeFileReveal>();
  EndCounter ends;
  ResultWindow window(nullptr, reveal);
  window.ShowWindow("t", "c", {"/d/a", "/d/b"});
  window.findChild<QPushButton*>("pb_know")->click();
  EXPECT_EQ(ends.ends, 1);
  EXPECT_TRUE(reveal->opened.empty() && reveal->revealed.empty());
}

TEST(PairPromptResultWindow, StorageFullNoticeSetsTheExitFlagAndEnds) {
  pairprompttest::ProgramLog log;
  // The flag is global: cleared here so that only this click can set it, and again at the end so
  // that later tests do not inherit it.
  g_isexit = false;
  EndCounter ends;
  ResultWindow2 window;
  window.ShowWindow("磁盘空间不足");
  window.findChild<QPushButton*>("pb_know")->click();
  EXPECT_EQ(ends.ends, 1);
  EXPECT_TRUE(g_isexit);
  EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "ResultWindow2::KnowSlot enter:"));
  g_isexit = false;
}

// Presses, moves and releases with the given button at global positions.
void Drag(QWidget& window, Qt::MouseButton button, QPoint from, QPoint to) {
  // The local point stays the same throughout, so the movement shows only in the global positions.
  const QPoint local(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, local, local, from, button, button, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  // A move is caused by no button, so the held one appears only in the buttons argument; the
  // release is the other way round.
  QMouseEvent move(QEvent::MouseMove, local, local, to, Qt::NoButton, button, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, local, local, to, button, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &release);
}

template <typename Window>
void ExpectDragging(Window& window) {
  window.move(100, 100);
  window.show();
  // Read after show() because the platform may place the window somewhere other than (100, 100).
  const QPoint start = window.frameGeometry().topLeft();
  // The wrong button goes first, while the window is still at its start. The same path with the
  // left button must then shift it by (340-300, 330-300) = (40, 30).
  Drag(window, Qt::RightButton, {300, 300}, {340, 330});
  EXPECT_EQ(window.frameGeometry().topLeft(), start);
  Drag(window, Qt::LeftButton, {300, 300}, {340, 330});
  EXPECT_EQ(window.frameGeometry().topLeft(), start + QPoint(40, 30));
  // After the release a move does nothing.
  QMouseEvent move(QEvent::MouseMove, {5, 5}, {5, 5}, {400, 400}, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // If the drag were still active, this move to (400, 400) would put the window at start + (100,
  // 100).
  QCoreApplication::sendEvent(&window, &move);
  EXPECT_EQ(window.frameGeometry().topLeft(), start + QPoint(40, 30));
  window.hide();
}

TEST(PairPromptResultWindow, LeftButtonDragsAndOtherButtonsDoNot) {
  ResultWindow window(nullptr, std::make_shared<FakeFileReveal>());
  ExpectDragging(window);
  ResultWindow1 window1;
  ExpectDragging(window1);
  ResultWindow2 window2;
  ExpectDragging(window2);
  ProgressWindow progress("Ann", "127.0.0.1:9", QDir::tempPath(), "tag");
  ExpectDragging(progress);
  ReceiveFileWindow offer("Ann", "127.0.0.1:9", QDir::tempPath(), "tag", nullptr);
  ExpectDragging(offer);
  ConnectWindow connect("Model", "id42", "Ann", "");
  ExpectDragging(connect);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
