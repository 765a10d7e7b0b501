// The transfer request dialog off screen: its text, the allow list and its two answers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "apps/pair-prompt/MainWindow.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using pairprompttest::EndCounter;

// The number before # is the length of the JSON text that follows: 29 characters for QtAgree, and
// 30 for QtRefuse with its one extra letter.
const char* const kAgree = "29#{\"event\":\"QtAgree\",\"args\":[]}";
const char* const kRefuse = "30#{\"event\":\"QtRefuse\",\"args\":[]}";

std::string AllowList() { return MainWindow::DataFolder().toStdString() + "/allow_devices"; }

// Each test starts without the data folder of an earlier one.
class PairPromptTransferRequest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::ClearPairPromptFiles(); }
};

// isHidden reads the child's own hide flag, so it tells the two pages apart even when the window
// itself is not on screen, where isVisible would be false for both. Both names must exist in the
// form, since the pointers are used unchecked.
bool OnRequestPage(MainWindow& window) {
  return !window.findChild<QWidget*>("ConfWindow")->isHidden() && window.findChild<QWidget*>("GifWindow")->isHidden();
}

TEST_F(PairPromptTransferRequest, BodiesCountTheJsonTextAlone) {
  EXPECT_EQ(MainWindow::CountedBody("{\"event\":\"QtAgree\",\"args\":[]}"), kAgree);
  EXPECT_EQ(MainWindow::CountedBody("{\"event\":\"QtRefuse\",\"args\":[]}"), kRefuse);
  // The JSON text has 35 characters, and the prefix "35#" adds three, which makes 38.
  EXPECT_EQ(MainWindow::CountedBody("{\"event\":\"cancelConnect\",\"args\":[]}").size(), 38u);
}

TEST_F(PairPromptTransferRequest, RequestTextElidesTheNameButNeverTheQuestion) {
  apptest::LinkHostStandin linkHost;
  for (const QString& name : {QString("Ann"), QString::fromUtf8("很长的手机名称").repeated(8)}) {
    MainWindow window(nullptr, name, "id42");
    const auto* text = window.findChild<QLabel*>("label_3");
    // The expected name is elided again with the label's own font and the same 230 pixels, so the
    // test holds whatever font the machine has.
    const QString shown = QFontMetrics(text->font()).elidedText(name, Qt::ElideRight, 230, Qt::TextShowMnemonic);
    EXPECT_EQ(text->text(), QString::fromUtf8("手机") + shown + QString::fromUtf8("请求连接,是否允许?"));
    // Compares two truths: "Ann" must come through whole, and the 56-character name must really
    // have been cut, or the long case would prove nothing.
    EXPECT_EQ(shown == name, name == "Ann");
  }
}

TEST_F(PairPromptTransferRequest, FirstRunMakesTheFolderAndAnEmptyListAndShowsTheRequest) {
  apptest::LinkHostStandin linkHost;
  MainWindow window(nullptr, "Ann", "id42");
  EXPECT_TRUE(OnRequestPage(window));
  // Existence is checked first, so that the empty text on the next check means an empty file and
  // not a missing one.
  ASSERT_EQ(::access(AllowList().c_str(), F_OK), 0);
  EXPECT_EQ(testsupport::ReadFile(AllowList()), "");
  EXPECT_TRUE(linkHost.Bodies().empty());
}

// Each case writes a list, opens a request and checks whether the constructor alone answered it.
// Blanks are trimmed on both sides, so the line "  id42 \t" and the id " id42" both become "id42"
// and match, while letter case counts.
TEST_F(PairPromptTransferRequest, ListedDeviceIsAllowedWithoutAClick) {
  struct Case {
    const char* name;
    const char* list;
    const char* id;
    bool allowed;
  };
  const Case cases[] = {
      {"listed", "other\nid42\n", "id42", true},
      {"blanks around the line and the id", "  id42 \t\n", " id42", true},
      {"other letter case", "ID42\n", "id42", false},
      {"empty id never matches an empty line", "\n\n", "", false},
  };
  for (const Case& c : cases) {
    apptest::LinkHostStandin linkHost;
    ASSERT_TRUE(linkHost.Started());
    testsupport::RunProgram({"mkdir", "-p", MainWindow::DataFolder().toStdString()});
    testsupport::WriteFile(AllowList(), c.list);
    // Made before the window because a listed device is answered during construction: the page has
    // already changed when the constructor returns.
    EndCounter counter;
    MainWindow window(nullptr, "Ann", c.id);
    EXPECT_EQ(OnRequestPage(window), !c.allowed) << c.name;
    if (c.allowed) {
      // The page changes at once but the post is still under way, so the bodies are compared only
      // after the end.
      counter.WaitForEnd();
      EXPECT_EQ(linkHost.Bodies(), std::vector<std::string>{kAgree}) << c.name;
    } else {
      EXPECT_EQ(counter.ends, 0) << c.name;
    }
  }
}

// The id goes in as " id42 " and is recorded trimmed, as "id42" and a line break, which is why the
// second window with the plain id finds it.
TEST_F(PairPromptTransferRequest, AllowWithDoNotAskAgainListsTheDeviceForTheNextRequest) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  {
    EndCounter counter;
    MainWindow window(nullptr, "Ann", " id42 ");
    // Ticked before the click, because the click is what records the device.
    window.findChild<QCheckBox*>("checkBox")->setChecked(true);
    window.findChild<QPushButton*>("BtnAgreeConnect")->click();
    EXPECT_FALSE(OnRequestPage(window));
    counter.WaitForEnd();
    EXPECT_EQ(counter.ends, 1);
  }
  EXPECT_EQ(testsupport::ReadFile(AllowList()), "id42\n");
  {
    EndCounter counter;
    MainWindow window(nullptr, "Ann", "id42");
    EXPECT_FALSE(OnRequestPage(window));
    counter.WaitForEnd();
  }
  EXPECT_EQ(linkHost.Bodies(), (std::vector<std::string>{kAgree, kAgree}));
  // Still a single line: an answer taken from the list does not append the id again.
  EXPECT_EQ(testsupport::ReadFile(AllowList()), "id42\n");
}

TEST_F(PairPromptTransferRequest, RefuseAnswersOnceAndKeepsTheRequestPage) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  EndCounter counter;
  MainWindow window(nullptr, "Ann", "id42");
  auto* refuse = window.findChild<QPushButton*>("BtnRefuseConnect");
  refuse->click();
  // A second press while the answer is held is ignored.
  refuse->click();
  // Allow is ignored as well once a refusal is on its way. Had it counted, the page would have
  // changed at once and a kAgree body would follow.
  window.findChild<QPushButton*>("BtnAgreeConnect")->click();
  EXPECT_TRUE(OnRequestPage(window));
  counter.WaitForEnd();
  EXPECT_EQ(counter.ends, 1);
  EXPECT_EQ(linkHost.Bodies(), std::vector<std::string>{kRefuse});
}

TEST_F(PairPromptTransferRequest, AnUnreadableAllowListStillLetsTheUserAnswer) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  // A folder where the list should be: it opens neither for reading nor for appending.
  testsupport::RunProgram({"mkdir", "-p", AllowList()});
  EndCounter counter;
  MainWindow window(nullptr, "Ann", "id42");
  EXPECT_TRUE(OnRequestPage(window));
  window.findChild<QCheckBox*>("checkBox")->setChecked(true);
  window.findChild<QPushButton*>("BtnAgreeConnect")->click();
  // Neither the failed lookup nor the failed append holds up the answer; the device is just not
  // remembered.
  EXPECT_FALSE(OnRequestPage(window));
  counter.WaitForEnd();
  EXPECT_EQ(linkHost.Bodies(), std::vector<std::string>{kAgree});
}

// The list holds one id per line, so "id42\nevil" written to it would become two entries, id42 and
// evil. Such an id is treated as unlisted even though its first part is in the list, and a ticked
// box leaves the file unchanged, yet the user's answer is still sent.
TEST_F(PairPromptTransferRequest, AnIdHoldingALineBreakIsNeitherLookedUpNorRecorded) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  testsupport::RunProgram({"mkdir", "-p", MainWindow::DataFolder().toStdString()});
  testsupport::WriteFile(AllowList(), "id42\n");
  {
    EndCounter counter;
    MainWindow window(nullptr, "Ann", "id42\nevil");
    EXPECT_TRUE(OnRequestPage(window));
    window.findChild<QCheckBox*>("checkBox")->setChecked(true);
    window.findChild<QPushButton*>("BtnAgreeConnect")->click();
    counter.WaitForEnd();
  }
  EXPECT_EQ(testsupport::ReadFile(AllowList()), "id42\n");
  EXPECT_EQ(linkHost.Bodies(), std::vector<std::string>{kAgree});
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
