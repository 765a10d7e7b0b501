// The receive-offer popup off screen: its texts, its two sizes and the thumbnail square, the
// space rule at the accept, the poll while receiving, the answer time and the refusal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <string>
#include <vector>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/ProgressWindow.h"
#include "apps/pair-prompt/ReceiveFileWindow.h"
#include "apps/pair-prompt/ResultWindow2.h"
#include "tests/apps/pair-prompt/support/FakeDiskSpace.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

// The 64-bit type keeps the products below in qint64: 500 * kMiB is 524288000 bytes, the figure
// the space tests measure against.
constexpr qint64 kMiB = 1024 * 1024;
// An address where no phone listens: an accepted download fails at once.
constexpr const char* kNoPhone = "127.0.0.1:9";

// Every file is counted as a picture, so fileCount equals imageCount and the offer takes the
// picture wording. No thumbnail is set; a test that wants the large popup fills that field itself.
TaskInfo Pictures(qint64 totalSize, int count = 3) {
  TaskInfo task;
  task.id = "t";
  task.fileCount = count;
  task.imageCount = count;
  task.totalSize = totalSize;
  return task;
}

// Qt timers and queued signals run only while events are processed, so each try handles the
// pending events before it looks at the condition. A bare wait would block the disk poll and the
// answer timer it is waiting for.
bool Pumped(const std::function<bool()>& condition) {
  return apptest::WaitUntil([&] {
    QCoreApplication::processEvents();
    return condition();
  });
}

// The sizes sit on both sides of each unit's border. The unit is chosen before rounding: 1048575
// bytes are still below 1 MiB, so they show as 1024.00KB, and one byte more gives 1.00MB. 1536000
// / 1048576 is 1.4648, shown as 1.46MB.
TEST(PairPromptReceiveTexts, SizeAndOfferTexts) {
  struct SizeCase {
    qint64 size;
    const char* text;
  } sizes[] = {
      {0, ",共0B?"},
      {1023, ",共1023B?"},
      {1024, ",共1.00KB?"},
      {1048575, ",共1024.00KB?"},
      {1048576, ",共1.00MB?"},
      {1536000, ",共1.46MB?"},
      {1073741824, ",共1.00GB?"},
  };
  for (const SizeCase& c : sizes) EXPECT_EQ(ReceiveFileWindow::SizeText(c.size), QString::fromUtf8(c.text)) << c.size;

  // The arguments are the file count, then others, pictures, videos, documents and songs. The
  // total size is fixed, so each offer ends in the same 1.46MB and only the wording of the count
  // differs.
  auto task = [](int files, int others, int images, int videos, int docs, int songs) {
    TaskInfo t;
    t.fileCount = files;
    t.othersCount = others;
    t.imageCount = images;
    t.videoCount = videos;
    t.documentsCount = docs;
    t.audioCount = songs;
    t.totalSize = 1536000;
    return t;
  };
  // A kind is named only when it accounts for the whole offer: three pictures are "3张图片", while
  // two pictures and a video become "3个文件". Files counted under others take the general wording
  // too.
  struct OfferCase {
    TaskInfo task;
    const char* text;
  } offers[] = {
      {task(3, 0, 3, 0, 0, 0), "是否接收A向您发送的3张图片,共1.46MB?"},
      {task(3, 0, 2, 1, 0, 0), "是否接收A向您发送的3个文件,共1.46MB?"},
      {task(4, 0, 0, 0, 0, 4), "是否接收A向您发送的4首音乐,共1.46MB?"},
      {task(2, 2, 0, 0, 0, 0), "是否接收A向您发送的2个文件,共1.46MB?"},
      {task(1, 0, 0, 0, 1, 0), "是否接收A向您发送的1个文档,共1.46MB?"},
      // No kind counted: the count rule takes the prompt's last character.
      {task(5, 0, 0, 0, 0, 0), "是否接收A向您发送,共1.46MB?"},
  };
  for (const OfferCase& c : offers)
    EXPECT_EQ(ReceiveFileWindow::OfferText("A", c.task), QString::fromUtf8(c.text)) << c.text;
  // The task id is percent-encoded, the space as %20 and the ampersand as %26. Left bare, the
  // ampersand would end the taskId value and start another query parameter.
  EXPECT_EQ(ReceiveFileWindow::ThumbnailAddress("127.0.0.1:8080", "a b&c"),
            "https://127.0.0.1:8080/thumbnail?taskId=a%20b%26c");
}

// The popup's surroundings are replaced here: the link host records posts and datagrams, the fake
// disk answers the space queries, and the save folder is a fresh temporary one. Signals are
// collected as text, so a test can compare the whole sequence at once.
class PairPromptReceiveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_link.Started());
    m_save = testsupport::MakeTempDir("save");
    // These flags are globals that outlive a window, so each test starts from known values. The
    // storage-full path at the accept turns g_isexit to false, which shows only if it was true
    // before.
    g_isexit = true;
    g_pingProcessExite = false;
    m_disk.SetAvailable(500 * kMiB);
  }
  void TearDown() override {
    g_pingProcessExite = true;
    for (QWidget* top : QApplication::topLevelWidgets()) top->hide();
    g_isexit = true;
  }
  // The disk poll runs at 20 ms so that tests need not wait long for it; the answer time keeps the
  // window's own default unless a test shortens it. Signals are stored as the status number and
  // the reason, such as "2 no enough space". The lambdas write into the fixture, so a window must
  // not outlive it.
  std::unique_ptr<ReceiveFileWindow> Window(int answerMs = ReceiveFileWindow::kAnswerMs, int diskMs = 20) {
    auto window = std::make_unique<ReceiveFileWindow>("A", kNoPhone, QString::fromStdString(m_save), "tag", nullptr,
                                                      answerMs, diskMs);
    QObject::connect(window.get(), &ReceiveFileWindow::SigStatus, [this](OlmarShare_Status s, const QString& r) {
      m_statuses.push_back(std::to_string(s) + " " + r.toStdString());
    });
    QObject::connect(window.get(), &ReceiveFileWindow::SigTimeout, [this](OlmarShare_Status s, const QString& r) {
      m_timeouts.push_back(std::to_string(s) + " " + r.toStdString());
    });
    return window;
  }
  // Reads until a receive brings nothing within its limit, and so empties the queue: a second call
  // returns only what was sent since the first. An empty result is known only after that limit has
  // passed.
  std::vector<std::string> Datagrams() {
    std::vector<std::string> out;
    std::string record;
    while (m_link.Reports().Receive(record, 300)) out.push_back(record);
    return out;
  }
  // Counts over the bodies received so far and removes none, so a count taken later in a test
  // includes the earlier posts. The pattern has no space after the colon, unlike the datagrams'
  // JSON.
  int Posts(const std::string& event) {
    int n = 0;
    for (const auto& b : m_link.Bodies()) n += testsupport::Has(b, "\"event\":\"" + event + "\"");
    return n;
  }

  apptest::LinkHostStandin m_link;
  pairprompttest::FakeDiskSpace m_disk;
  std::string m_save;
  std::vector<std::string> m_statuses, m_timeouts;
};

// The first 64 characters differ from the long tail, so the cut is easy to see. A cut title has 4
// characters of prompt, 64 of name, 6 with the ellipsis and 13 for count and size, 87 in all and
// well under the limit of 200. The clock covers both popups, since laying out the uncut name would
// be slow.
TEST_F(PairPromptReceiveWindow, AHugeSenderNameIsCutInBothPopupTitles) {
  const QString name = QString::fromUtf8("名").repeated(64) + QString(200000, QChar('n'));
  ReceiveFileWindow window(name, kNoPhone, QString::fromStdString(m_save), "tag", nullptr);
  QElapsedTimer clock;
  clock.start();
  window.ShowWindow(Pictures(1536000));
  const QString offer = window.findChild<QLabel*>("lb_title")->text();
  EXPECT_TRUE(offer.startsWith(QString::fromUtf8("是否接收") + name.left(64) + QString::fromUtf8("…向您发送的")))
      << offer.left(100).toStdString();
  EXPECT_LT(offer.size(), 200);
  window.Progress()->ShowWindow(Pictures(1536000));
  const QString progress = window.Progress()->findChild<QLabel*>("lb_title")->text();
  EXPECT_TRUE(progress.startsWith(QString::fromUtf8("正在接收") + name.left(64) + QString::fromUtf8("…向您发送的")))
      << progress.left(100).toStdString();
  EXPECT_LT(progress.size(), 200);
  EXPECT_LT(clock.elapsed(), 5000);
  // A name of its own length is shown whole.
  ReceiveFileWindow plain(name.left(64), kNoPhone, QString::fromStdString(m_save), "tag", nullptr);
  // Exactly 64 characters is the longest name shown without the ellipsis.
  plain.ShowWindow(Pictures(1536000));
  EXPECT_TRUE(plain.findChild<QLabel*>("lb_title")->text().startsWith(QString::fromUtf8("是否接收") + name.left(64) +
                                                                       QString::fromUtf8("向您发送的")));
}

TEST_F(PairPromptReceiveWindow, SizesAndThumbnailSquare) {
  auto plain = Window();
  plain->ShowWindow(Pictures(1536000));
  auto* card = plain->findChild<QWidget*>("widget");
  auto* thumb = plain->findChild<QLabel*>("lb_tb");
  auto* title = plain->findChild<QLabel*>("lb_title");
  ASSERT_TRUE(card && thumb && title);
  // This measures the card inside the popup, while the thumbnail case below measures the window
  // itself, so the two sizes are not directly comparable.
  EXPECT_EQ(card->size(), QSize(368, 178));
  EXPECT_FALSE(thumb->isVisible());
  EXPECT_EQ(title->text(), QString::fromUtf8("是否接收A向您发送的3张图片,共1.46MB?"));
  EXPECT_TRUE(plain->GetIsShow());

  // With a thumbnail: the full size and the loading animation until the answer.
  TaskInfo withThumb = Pictures(10);
  withThumb.thumbnail = "yes";
  auto pictured = Window();
  pictured->ShowWindow(withThumb);
  thumb = pictured->findChild<QLabel*>("lb_tb");
  EXPECT_EQ(pictured->size(), QSize(388, 380));
  EXPECT_TRUE(thumb->isVisible());
  EXPECT_NE(thumb->movie(), nullptr);

  struct Case {
    const char* name;
    bool success;
    QByteArray data;
    bool picture;
  };
  // The picture is encoded in memory, so the test needs no image file.
  QByteArray png;
  QBuffer buffer(&png);
  QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
  // The cases run in turn on the same window, with the real picture last. Placed earlier, it would
  // leave a pixmap behind that the failing cases could be confused with.
  const Case cases[] = {
      {"fetch failed", false, QByteArray(), false},
      {"junk bytes", true, QByteArray("not a picture"), false},
      {"a picture", true, png, true},
  };
  for (const Case& c : cases) {
    // The slot is called directly with a download's outcome. A failed fetch and a successful one
    // whose bytes are no picture must end in the same grey square, still visible.
    pictured->FinishedSlot(c.success, c.data);
    EXPECT_TRUE(thumb->isVisible()) << c.name;
    EXPECT_EQ(!thumb->pixmap(Qt::ReturnByValue).isNull(), c.picture) << c.name;
    if (!c.picture) {
      EXPECT_EQ(thumb->styleSheet(), "background: #F8F8F8") << c.name;
    }
  }
}

// 500 MiB free: an offer of exactly 500 MiB is storage full, one byte less fits; the save folder
// itself is asked.
TEST_F(PairPromptReceiveWindow, SpaceRuleAtTheAccept) {
  {
    // The inner scope destroys this window before the second half, so its timers and notices
    // cannot touch the later checks.
    auto window = Window();
    window->ShowWindow(Pictures(500 * kMiB));
    window->findChild<QPushButton*>("pb_receive")->click();
    EXPECT_EQ(m_statuses, std::vector<std::string>{"2 no enough space"});
    EXPECT_TRUE(window->StorageFull()->isVisible());
    EXPECT_FALSE(window->Progress()->isVisible());
    EXPECT_FALSE(g_isexit);
    EXPECT_TRUE(window->GetIsShow());
    // With the answer timer stopped, no time-out can follow the storage-full status. Nothing has
    // been agreed either, hence no QtAgree post and no datagram.
    EXPECT_FALSE(window->AnswerTimerRunning());
    EXPECT_EQ(Posts("QtAgree"), 0);
    EXPECT_TRUE(Datagrams().empty());
  }
  // The first half left g_isexit false and one status behind; both are reset so that the checks
  // below see only the second window.
  g_isexit = true;
  m_statuses.clear();
  auto window = Window();
  // 524287999 bytes against 524288000 free: the offer must be strictly smaller than the free
  // space.
  window->ShowWindow(Pictures(500 * kMiB - 1));
  window->findChild<QPushButton*>("pb_receive")->click();
  EXPECT_TRUE(m_statuses.empty());
  EXPECT_TRUE(g_isexit);
  EXPECT_FALSE(window->GetIsShow());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->DiskTimerRunning());
  EXPECT_EQ(Posts("QtAgree"), 1);
  const auto datagrams = Datagrams();
  ASSERT_EQ(datagrams.size(), 1u);
  EXPECT_TRUE(testsupport::Has(datagrams[0], "\"eventID\": \"W688|10056\""));
  // Button 2 reports the accept; the refusal test expects button 1.
  EXPECT_TRUE(testsupport::Has(datagrams[0], "\"button\": 2"));
  ASSERT_FALSE(m_disk.Queried().empty());
  for (const std::string& path : m_disk.Queried()) EXPECT_EQ(path, m_save);
}

TEST_F(PairPromptReceiveWindow, QueriesTheNearestExistingFolderAndAFailureIsFull) {
  auto window = std::make_unique<ReceiveFileWindow>("A", kNoPhone, QString::fromStdString(m_save + "/not/yet"), "tag",
                                                    nullptr);
  // Neither "not" nor "yet" exists, so the path climbs to the save folder, the nearest one that
  // does. The result is in MiB: 500 MiB free gives 500.0.
  EXPECT_EQ(window->GetDiskSpace(window->VolumePath()), 500.0);
  EXPECT_EQ(m_disk.Queried().back(), m_save);
  // A failed query counts as no space at all, so an unknown volume is treated as full.
  m_disk.Fail();
  EXPECT_EQ(window->GetDiskSpace(window->VolumePath()), 0.0);
}

// While receiving, less than 1 MiB free cancels the transfer into the storage-full notice.
TEST_F(PairPromptReceiveWindow, PollWhileReceivingCancelsWhenFull) {
  auto window = Window();
  // The task is started directly, without the popup's accept, so the space can run out after the
  // transfer has begun.
  window->CreateTask(Pictures(10 * kMiB));
  ASSERT_TRUE(window->Progress()->isVisible());
  ASSERT_TRUE(window->DiskTimerRunning());
  m_disk.SetAvailable(kMiB - 1);
  ASSERT_TRUE(Pumped([&] { return window->StorageFull()->isVisible(); }));
  EXPECT_FALSE(window->Progress()->isVisible());
  EXPECT_FALSE(window->DiskTimerRunning());
  // g_isStop marks the transfer as cancelled. Unlike the storage-full notice at the accept, this
  // one leaves g_isexit true.
  EXPECT_TRUE(g_isStop);
  EXPECT_TRUE(g_isexit);
}

// The answer time: a time-out hides the popup and sends no event; a refusal stops it for good.
TEST_F(PairPromptReceiveWindow, RefusalIsNeverFollowedByTimeout) {
  constexpr int kShortAnswerMs = 150;
  auto refused = Window(kShortAnswerMs);
  refused->ShowWindow(Pictures(10));
  refused->findChild<QPushButton*>("pb_refuse")->click();
  EXPECT_EQ(m_statuses, std::vector<std::string>{"3 user refuse"});
  EXPECT_FALSE(refused->isVisible());
  // GetIsShow stays true after a refusal or a time-out although the popup is hidden; of the
  // answers tested here, only the accept turns it false.
  EXPECT_TRUE(refused->GetIsShow());
  EXPECT_EQ(Posts("QtRefuse"), 1);
  const auto datagrams = Datagrams();
  ASSERT_EQ(datagrams.size(), 1u);
  EXPECT_TRUE(testsupport::Has(datagrams[0], "\"button\": 1")) << datagrams[0];

  // A popup shown after the refusal times out; by then the refused one would have too.
  auto waiting = Window(kShortAnswerMs);
  waiting->ShowWindow(Pictures(10));
  ASSERT_TRUE(Pumped([&] { return !m_timeouts.empty(); }));
  // Both windows report into the same list, so a single entry proves that the refused popup's
  // timer stayed silent.
  EXPECT_EQ(m_timeouts, std::vector<std::string>{"3 timeout"});
  EXPECT_FALSE(waiting->isVisible());
  EXPECT_TRUE(waiting->GetIsShow());
  EXPECT_EQ(m_statuses, std::vector<std::string>{"3 user refuse"});
  // The refusal's datagram was drained above, so an empty result here means that the time-out sent
  // none.
  EXPECT_TRUE(Datagrams().empty());
  EXPECT_EQ(Posts("QtRefuse"), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
