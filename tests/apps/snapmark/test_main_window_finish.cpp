// The capture window's endings against the in-process message service and a report end on
// loopback: the file written, the clipboard, the completion message, the usage datagrams and the
// log for complete, save (the panel driven as a person would) and exit; failures to render or
// write; input after the end.
#include <gtest/gtest.h>
#include <json/value.h>

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/snapmark/TBaseLayer.h"
#include "apps/snapmark/TFileManager.h"
#include "apps/snapmark/TNetManager.h"
#include "apps/snapmark/ToolBarView.h"
#include "outside/messageservice/MessageService.h"
#include "tests/apps/snapmark/test_main_window_kit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"
#include "tests/apps/snapmark/LinkSettings.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace mainwindowtest;
using namespace snapmarktest;
using SnapMark::TFileManager;
using SnapMark::TNetManager;

// The name the net manager's connection goes by at the service: both the wait for it and the
// picking out of its frames use it.
constexpr const char* kClient = "suitesc-suitesc";
// Marks the end of what a case sent, both as a datagram and as a message's image path, so it must
// differ from everything the window sends itself.
constexpr const char* kSentinel = "sentinel";
constexpr int kShortDelayMs = 10;

// Fresh deletes this whole folder, so whatever a case needs in it has to be made after that call.
QString AppSupport() { return QString::fromStdString(testsupport::HomeDir()) + "/Library/Application Support"; }

// Runs the event loop until the condition holds or the time is over.
bool Spin(const std::function<bool()>& condition, int timeoutMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so one that came true during the last sleep still
  // counts, even when the time is up.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits for the save panel, notes how it was set up, then types a name and confirms, or cancels.
class PanelDriver {
 public:
  // typed: what goes into the name field; empty: cancel.
  explicit PanelDriver(QString typed) : m_typed(std::move(typed)) {
    // A modal panel runs its own event loop inside the click or timer that opened it, so the test
    // cannot act from the outside; a timer still fires in that loop. The timer is a member, so the
    // callback ends with the driver.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(5);
    // Time counts from construction, not from the click, so a test that measures the delay must
    // make the driver right before it clicks save.
    m_clock.start();
  }
  bool seen = false;
  // Stays -1 when no panel turned up.
  qint64 openedAfterMs = -1;
  QString title, folder, proposed;
  QStringList filters;
  bool windowHidden = false;
  // Set by the test before the panel opens; while it is null, windowHidden stays false whatever
  // the window does.
  QWidget* hiddenWindow = nullptr;

 private:
  void Poll() {
    auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!panel) return;
    // Stopped before anything is clicked, so one driver handles one panel and cannot be entered
    // again from an event loop that the click starts.
    m_timer.stop();
    seen = true;
    openedAfterMs = m_clock.elapsed();
    title = panel->windowTitle();
    folder = panel->directory().absolutePath();
    filters = panel->nameFilters();
    // The object name of the name field in Qt's own file dialog. Without such a field the panel is
    // cancelled below, so its modal loop ends instead of holding up the test.
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    if (name) proposed = name->text();
    if (hiddenWindow) windowHidden = !hiddenWindow->isVisible();
    if (m_typed.isEmpty() || !name) {
      panel->reject();
      return;
    }
    // The tests type an absolute path, which takes precedence over the folder the panel shows;
    // that folder can then be checked apart from the one written to.
    name->setText(m_typed);
    auto* buttons = panel->findChild<QDialogButtonBox*>("buttonBox");
    QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
    if (save) {
      save->click();
    } else {
      panel->reject();
    }
  }

  QString m_typed;
  QTimer m_timer;
  QElapsedTimer m_clock;
};

// Two fake screens' worth of window, the link to a message service and a report end of its own,
// and the file manager, made afresh for each case.
class SnapMarkEndings : public ::testing::Test {
 protected:
  // The order matters: both ends must have their ports before the settings are written, and the
  // settings and the variable naming them must stand before the net manager is made.
  void SetUp() override {
    REQUIRE_PROGRAM("jq");
    ASSERT_TRUE(reports.Bound());
    ASSERT_TRUE(service.Start());
    ini = testsupport::MakeTempDir("machine") + "/machine.ini";
    testsupport::WriteFile(ini, snapmarktest::LinkSettings(service.Port(), reports.Port()));
    ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
    net = std::make_unique<TNetManager>();
    ASSERT_TRUE(service.WaitForClient(kClient, 30000));
  }
  void TearDown() override {
    // The window goes first because it was given plain pointers to the net and file managers; the
    // net manager goes before the file manager for the same reason.
    window.reset();
    net.reset();
    files.reset();
    service.Stop();
    ::unsetenv("OLMAR_MACHINE_INI");
  }

  // A fresh data folder, log and capture window on the main screen.
  // savePanelDelayMs: none gives the window its own default.
  void Fresh(std::optional<int> savePanelDelayMs = kShortDelayMs) {
    // The old window holds a plain pointer to the file manager that is replaced below, so it has
    // to go first.
    window.reset();
    QDir(AppSupport()).removeRecursively();
    files = std::make_unique<TFileManager>();
    files->Init();
    // Waits for the clean-up to end, so that it cannot overlap with the files the case is about to
    // make.
    files->cleanup().waitForFinished();
    net->setFileManager(files.get());
    // Without a value the fourth argument is left out altogether, so the constructor's own default
    // applies and can be measured.
    window = savePanelDelayMs ? std::make_unique<MainWindow>(kMain, &screens, nullptr, *savePanelDelayMs)
                              : std::make_unique<MainWindow>(kMain, &screens, nullptr);
    window->setNetManager(net.get());
    window->setFileManager(files.get());
    endings = 0;
    window->setTerminate([this] { ++endings; });
    window->showWindow(kMain, &manager);
    pointer = std::make_unique<Pointer>(window.get());
    // A known text, by which a case can tell that an ending left the clipboard alone.
    QGuiApplication::clipboard()->setText("before");
    // Completions reads every frame the service holds, so those of the previous table row must be
    // dropped here. Datagrams need no such step: reading up to the sentinel empties the queue.
    service.ClearFrames();
  }
  QString CaptureFolder() const { return files->createFilePath(true); }

  // Every datagram up to a sentinel of our own: all the window sent, in order.
  std::vector<std::string> Datagrams() {
    // The sentinel comes from a second socket but lands in the same receive queue, behind what the
    // window has already sent. A timeout also ends the reading, so a lost sentinel yields a list
    // rather than a hang.
    testsupport::UdpEnd probe;
    probe.SendTo(reports.Port(), kSentinel);
    std::vector<std::string> out;
    std::string d;
    while (reports.Receive(d, 30000) && d != kSentinel) out.push_back(d);
    return out;
  }
  // The completion messages sent, up to a sentinel message of our own.
  std::vector<Json::Value> Completions() {
    // Sent through the same net manager as the window's own message, so once it has arrived,
    // anything the window sent earlier has arrived too. If it does not come in time the list is
    // empty, and the callers' check for one message fails.
    net->sendMsg(kSentinel, 0);
    std::vector<Json::Value> out;
    if (!Spin([&] {
          for (const auto& f : service.FramesFrom(kClient))
            if (Parse(Parse(f.text)["data"].asString())["imagePath"].asString() == kSentinel) return true;
          return false;
        }))
      return out;
    for (const auto& f : service.FramesFrom(kClient)) {
      EXPECT_TRUE(testsupport::Jq(f.text, ".op == \"send\" and .name == \"screenCaptureFinish\"")) << f.text;
      // The data field is a string that itself holds JSON, hence the two rounds of parsing.
      Json::Value data = Parse(Parse(f.text)["data"].asString());
      if (data["imagePath"].asString() != kSentinel) out.push_back(data);
    }
    return out;
  }
  std::string Log() const { return testsupport::ReadFile(files->logPath().toStdString()); }
  void Key(int key, const QString& text = QString()) {
    // Keys go where typing would go: to the focused child, such as an open text box, or else to
    // the window. Only the press is sent, no release.
    QWidget* to = window->focusWidget() ? window->focusWidget() : window.get();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
  }

  // Members are destroyed in reverse order, so the screens and the manager, to which the window
  // holds pointers, outlive it.
  TestScreens screens;
  RecordingManager manager;
  testsupport::UdpEnd reports;
  standin::MessageService service;
  std::string ini;
  std::unique_ptr<TNetManager> net;
  std::unique_ptr<TFileManager> files;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<Pointer> pointer;
  int endings = 0;
};

enum class End { Complete, SaveConfirmed, SaveCancelled, Exit, Escape };
// Which path the completion message must carry. Endings that choose no file, such as cancel, exit
// and Escape, report the capture folder itself.
enum class PathIs { NewCaptureFile, Chosen, ChosenWithJpg, CaptureFolder };
struct Counts {
  int text, graf, arrow, box, round;
};

// Each row gets a fresh window, makes its annotations, ends the capture and then checks every
// outward trace. Reading messages and datagrams up to the sentinel leaves nothing over for the
// next row.
TEST_F(SnapMarkEndings, EveryEnding) {
  // The annotations made before the ending, on the region (200, 200, 600, 400).
  enum Before { Nothing, BrushChosen, OneStroke, ArrowThenEllipse, TypingText, EveryButton, EmptySelection,
                FolderIsAFile };
  struct Case {
    const char* what;
    Before before;
    End end;
    const char* typed;  // the save panel's name field, under the folder made for it
    // 1 only for a completed capture whose file was written; -1 for the rest, a successful save
    // through the panel included.
    int status;
    PathIs path;
    const char* event;              // the ending's usage event, nullptr for none
    // Choosing a tool already counts as a layer: the brush alone gives graf 1, and one stroke
    // makes it 2. An arrow stroke followed by choosing the ellipse gives arrow 1 and round 1, so
    // the unused arrow layer is not counted.
    std::optional<Counts> counts;   // its layer counts
    const char* format;             // what the file holds, nullptr: no file
    // As the row with every button shows: 1 text, 2 brush, 3 arrow, 4 rectangle, 5 ellipse, 6
    // undo, 7 save. Complete, exit and Escape add no name.
    std::vector<int> toolReports;   // the tool-click names sent before the ending
    const char* logged = nullptr;   // a failure the log tells
  };
  // Sent for complete even when rendering or writing fails; the second one goes with exit and
  // Escape. Save sends neither, whether confirmed or cancelled.
  const char* kDone = "W688|11|27|12";
  const char* kLeft = "W688|11|27|3333";
  const Case cases[] = {
      {"complete without a tool", Nothing, End::Complete, nullptr, 1, PathIs::NewCaptureFile, kDone,
       Counts{0, 0, 0, 0, 0}, "jpeg", {}},
      {"complete with the brush chosen, nothing drawn", BrushChosen, End::Complete, nullptr, 1,
       PathIs::NewCaptureFile, kDone, Counts{0, 1, 0, 0, 0}, "jpeg", {2}},
      {"complete after one stroke", OneStroke, End::Complete, nullptr, 1, PathIs::NewCaptureFile, kDone,
       Counts{0, 2, 0, 0, 0}, "jpeg", {2}},
      {"complete after an arrow, then the ellipse chosen", ArrowThenEllipse, End::Complete, nullptr, 1,
       PathIs::NewCaptureFile, kDone, Counts{0, 0, 1, 0, 1}, "jpeg", {3, 5}},
      {"save as a.png writes PNG data", OneStroke, End::SaveConfirmed, "a.png", -1, PathIs::Chosen, nullptr, {},
       "png", {2, 7}},
      {"save as b.bmp writes BMP data", Nothing, End::SaveConfirmed, "b.bmp", -1, PathIs::Chosen, nullptr, {}, "bmp",
       {7}},
      {"save as c.jpg writes JPEG data", Nothing, End::SaveConfirmed, "c.jpg", -1, PathIs::Chosen, nullptr, {},
       "jpeg", {7}},
      {"save as d.gif writes JPEG data", Nothing, End::SaveConfirmed, "d.gif", -1, PathIs::Chosen, nullptr, {},
       "jpeg", {7}},
      {"save under a name without a suffix adds the proposed one", Nothing, End::SaveConfirmed, "shot", -1,
       PathIs::ChosenWithJpg, nullptr, {}, "jpeg", {7}},
      {"save cancelled", OneStroke, End::SaveCancelled, nullptr, -1, PathIs::CaptureFolder, nullptr, {}, nullptr,
       {2, 7}},
      {"save into a folder that does not exist", Nothing, End::SaveConfirmed, "missing/e.png", -1, PathIs::Chosen,
       nullptr, {}, nullptr, {7}, "write failed"},
      {"every tool-bar button reports its name", EveryButton, End::SaveCancelled, nullptr, -1,
       PathIs::CaptureFolder, nullptr, {}, nullptr, {1, 2, 3, 4, 5, 6, 7}},
      {"the exit button", OneStroke, End::Exit, nullptr, -1, PathIs::CaptureFolder, kLeft, Counts{0, 2, 0, 0, 0},
       nullptr, {2}},
      {"Escape", BrushChosen, End::Escape, nullptr, -1, PathIs::CaptureFolder, kLeft, Counts{0, 1, 0, 0, 0}, nullptr,
       {2}},
      {"Escape while typing into a text box", TypingText, End::Escape, nullptr, -1, PathIs::CaptureFolder, kLeft,
       Counts{1, 0, 0, 0, 0}, nullptr, {1}},
      {"complete with the capture folder replaced by a file", FolderIsAFile, End::Complete, nullptr, -1,
       PathIs::NewCaptureFile, kDone, Counts{0, 0, 0, 0, 0}, nullptr, {}, "write failed"},
      {"complete with a selection pulled to no width", EmptySelection, End::Complete, nullptr, -1,
       PathIs::NewCaptureFile, kDone, Counts{0, 0, 0, 0, 0}, nullptr, {}, "render failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    SnapMark::ToolBarView* bar = window->toolBarView();
    // 800 - 200 by 600 - 200 gives the 600 by 400 that the written picture is measured against.
    pointer->Span({200, 200}, {800, 600});
    switch (c.before) {
      case Nothing: break;
      case BrushChosen: bar->brushButton()->click(); break;
      case OneStroke:
        bar->brushButton()->click();
        pointer->Stroke({300, 300});
        break;
      case ArrowThenEllipse:
        bar->arrowButton()->click();
        pointer->Stroke({300, 300});
        bar->ellipseButton()->click();
        break;
      case TypingText:
        bar->fontButton()->click();
        pointer->Click({300, 500});
        Key(Qt::Key_H, "h");
        Key(Qt::Key_I, "i");
        break;
      case EveryButton:
        for (QPushButton* b : {bar->fontButton(), bar->brushButton(), bar->arrowButton(), bar->rectButton(),
                               bar->ellipseButton(), bar->revokeButton()})
          b->click();
        break;
      // Called directly, since the aim is a width of exactly 0, which leaves nothing to render.
      case EmptySelection: window->rectChanged(QRectF(200, 200, 0, 400), 4); break;
      case FolderIsAFile:
        // With a plain file where the folder was, no file can be created beneath that path, so the
        // write must fail.
        ASSERT_TRUE(QDir(CaptureFolder()).removeRecursively());
        testsupport::WriteFile(CaptureFolder().toStdString(), "not a folder");
        break;
    }
    // The save panel's own folder: a space and letters beyond ASCII.
    const QString saveFolder = AppSupport() + "/my shots ünd 截图";
    // Fresh has removed this folder with its parent, so it starts empty in each row; the check
    // that a failed or cancelled save leaves nothing behind relies on that.
    QDir().mkpath(saveFolder);
    std::unique_ptr<PanelDriver> panel;
    // The driver must be polling before the save button is clicked. For the other endings it stays
    // null and the panel checks are skipped.
    if (c.end == End::SaveConfirmed) panel = std::make_unique<PanelDriver>(saveFolder + "/" + c.typed);
    if (c.end == End::SaveCancelled) panel = std::make_unique<PanelDriver>(QString());
    if (panel) panel->hiddenWindow = window.get();
    switch (c.end) {
      case End::Complete: bar->completeButton()->click(); break;
      case End::SaveConfirmed:
      case End::SaveCancelled: bar->saveButton()->click(); break;
      case End::Exit: bar->cancelButton()->click(); break;
      case End::Escape: Key(Qt::Key_Escape); break;
    }
    // Save ends only after its delay and the panel, so the event loop has to run here.
    ASSERT_TRUE(Spin([&] { return endings > 0; }));
    EXPECT_EQ(endings, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->layers().isEmpty());
    EXPECT_FALSE(window->toolBarView()->isVisible());

    if (panel) {
      EXPECT_TRUE(panel->seen);
      EXPECT_EQ(panel->title, "save file");
      EXPECT_EQ(panel->filters, QStringList({"png (*.png)", "bmp (*.bmp)", "jpg (*.jpg)"}));
      // The panel opens in the capture folder, although the test then saves to another one.
      EXPECT_EQ(panel->folder, CaptureFolder());
      EXPECT_TRUE(QRegularExpression("^tessary_\\d{14}\\.jpg$").match(panel->proposed).hasMatch())
          << panel->proposed.toStdString();
      EXPECT_TRUE(panel->windowHidden);
    }

    // The completion message, once.
    const auto completions = Completions();
    // Stops the test here on any other number, as the first element is read next.
    ASSERT_EQ(completions.size(), 1u);
    const QString path = QString::fromStdString(completions[0]["imagePath"].asString());
    EXPECT_EQ(completions[0]["status"].asInt(), c.status);
    switch (c.path) {
      case PathIs::NewCaptureFile:
        // The folder's path is escaped so that characters such as dots in it match only
        // themselves.
        EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(CaptureFolder()) + "/tessary_\\d{14}\\.jpg$")
                        .match(path)
                        .hasMatch())
            << path.toStdString();
        break;
      case PathIs::Chosen: EXPECT_EQ(path, saveFolder + "/" + c.typed); break;
      case PathIs::ChosenWithJpg: EXPECT_EQ(path, saveFolder + "/" + c.typed + ".jpg"); break;
      case PathIs::CaptureFolder: EXPECT_EQ(path, CaptureFolder()); break;
    }

    // The file: there and of the chosen kind, or nowhere.
    if (c.format) {
      QImageReader reader(path);
      // Without this the reader could go by the suffix; d.gif has to be recognised as JPEG from
      // its bytes.
      reader.setDecideFormatFromContent(true);
      EXPECT_EQ(reader.format(), QByteArray(c.format));
      const QImage image = reader.read();
      EXPECT_EQ(image.size(), QSize(600, 400));
      if (c.before == OneStroke) {
        EXPECT_GT(CountColour(image, QColor(255, 0, 0), 60), 20);
        if (c.end == End::Complete) Keep(image, "main_window_completed_file");
      }
      // The region is bright: the desktop's own grey, not the dark copy.
      EXPECT_NEAR(image.pixelColor(590, 10).red(), kDesktopColour.red(), 8);
    } else {
      EXPECT_FALSE(QFileInfo(path).isFile() && path != CaptureFolder());
      EXPECT_TRUE(QDir(saveFolder).isEmpty());
    }
    // With a file in the folder's place there is no folder to list.
    if (c.before != FolderIsAFile) {
      const QStringList leftInCapture = QDir(CaptureFolder()).entryList(QDir::Files | QDir::Hidden);
      // Saves go elsewhere, so only a completed and written capture leaves one file here. Hidden
      // files are counted too, which would show a leftover temporary one.
      EXPECT_EQ(leftInCapture.size(), c.path == PathIs::NewCaptureFile && c.format ? 1 : 0)
          << leftInCapture.join(",").toStdString();
    }

    // The clipboard names the file after a completed capture only.
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    if (c.status == 1) {
      ASSERT_TRUE(clip);
      EXPECT_EQ(clip->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
    } else {
      EXPECT_TRUE(!clip || clip->urls().isEmpty());
      EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    }

    // The datagrams: the tool clicks by name, then the ending's layer counts.
    const auto datagrams = Datagrams();
    std::vector<int> names;
    const Json::Value* ending = nullptr;
    std::vector<Json::Value> values;
    for (const std::string& d : datagrams) {
      EXPECT_TRUE(testsupport::Jq(d, "(.eventID|type) == \"string\" and (.value|type) == \"string\" and .pType == 1 "
                                     "and .isDayReport == 0 and (.createTime|type) == \"number\" and "
                                     ".createTime > 1700000000000"))
          << d;
      values.push_back(Parse(d));
    }
    // A loop of its own, because ending points into the vector: adding values after taking the
    // pointer could move the elements and leave it dangling.
    for (const Json::Value& v : values) {
      if (v["eventID"].asString() == "W688|11|28|10")
        names.push_back(Parse(v["value"].asString())["name"].asInt());
      else
        ending = &v;
    }
    // Compares order and repeats as well, so a click reported twice fails.
    EXPECT_EQ(names, c.toolReports);
    if (c.event) {
      ASSERT_TRUE(ending);
      EXPECT_EQ((*ending)["eventID"].asString(), c.event);
      // Compares addresses: the ending's report must be the very last datagram, after all tool
      // clicks.
      EXPECT_EQ(&values.back(), ending);
      const Json::Value counts = Parse((*ending)["value"].asString());
      // The type and the five layer counts, and no further field.
      EXPECT_EQ(counts.size(), 6u);
      EXPECT_EQ(counts["type"].asInt(), 1);
      EXPECT_EQ(counts["text"].asInt(), c.counts->text);
      EXPECT_EQ(counts["graf_num"].asInt(), c.counts->graf);
      EXPECT_EQ(counts["arrow_num"].asInt(), c.counts->arrow);
      EXPECT_EQ(counts["box_num"].asInt(), c.counts->box);
      EXPECT_EQ(counts["round_num"].asInt(), c.counts->round);
    } else {
      EXPECT_FALSE(ending) << (*ending)["eventID"].asString();
    }

    // The log's last line, and the failure when there was one.
    const std::string log = Log();
    EXPECT_TRUE(testsupport::Has(log, ("path:" + path + " state:" + QString::number(c.status) + "\n").toStdString()))
        << log;
    if (c.logged) {
      EXPECT_TRUE(testsupport::Has(log, c.logged)) << log;
    }
    // Clears the path so that the next row can have a real folder there.
    if (c.before == FolderIsAFile) QFile::remove(CaptureFolder());
  }
}

TEST_F(SnapMarkEndings, TheSavePanelOpensThreeTenthsOfASecondAfterTheWindowHides) {
  constexpr int kDelayMs = 300;
  // Its timer is a coarse one, which may fire up to 5 % early.
  constexpr int kEarlyMs = kDelayMs / 20;
  // Room for a busy machine, yet a delay of twice its length is seen.
  constexpr int kLateMs = kDelayMs + 300;
  Fresh(std::nullopt);
  pointer->Click({500, 800});
  // Made directly before the click because its clock starts here; the empty name makes it cancel
  // the panel.
  PanelDriver panel{QString()};
  window->toolBarView()->saveButton()->click();
  // No events have run since the click, so the window must hide within the click itself and not
  // when the delay is over.
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(Spin([&] { return endings > 0; }));
  EXPECT_TRUE(panel.seen);
  EXPECT_GE(panel.openedAfterMs, kDelayMs - kEarlyMs);
  EXPECT_LT(panel.openedAfterMs, kLateMs);
}

TEST_F(SnapMarkEndings, InputInEveryStateAndAfterTheEnd) {
  Fresh();
  // Keys and a right click that mean nothing to the window: called in each state, they must leave
  // that state as it was. Escape is left out because it ends the capture.
  auto others = [&] {
    for (int key : {Qt::Key_A, Qt::Key_Return, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Delete, Qt::Key_F1}) Key(key);
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &right);
    QMouseEvent rightUp(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), QPointF(10, 10),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &rightUp);
  };
  others();
  EXPECT_EQ(window->captureState(), MainWindow::kChoosing);
  pointer->Span({200, 200}, {800, 600});
  others();
  EXPECT_EQ(window->captureState(), MainWindow::kSelected);
  // A press inside the selection starts moving it. The button stays down through the stray input,
  // which must not break off the move.
  pointer->Down({300, 300});
  others();
  EXPECT_EQ(window->captureState(), MainWindow::kMoving);
  // Far beyond the left and upper edges of the screen; the size checked below shows that a move
  // does not shrink the selection there.
  pointer->Drag({-50, 2000});
  pointer->Up({-50, 2000});
  window->toolBarView()->arrowButton()->click();
  others();
  // With the arrow chosen, drags draw or do nothing: neither this stroke nor the span across the
  // whole screen may start a new selection.
  pointer->Stroke({100, 100});
  pointer->Span({1900, 1000}, {-100, -100});
  EXPECT_EQ(window->captureState(), MainWindow::kSelected);
  // Still the size first drawn, from (200, 200) to (800, 600).
  EXPECT_EQ(window->captureWindowRect().size(), QSizeF(600, 400));

  window->toolBarView()->completeButton()->click();
  // Checked without running the event loop: complete finishes within the click.
  ASSERT_EQ(endings, 1);
  // Everything after the end is ignored: no second message, report or file.
  window->toolBarView()->completeButton()->click();
  window->toolBarView()->saveButton()->click();
  window->toolBarView()->cancelButton()->click();
  window->onFinishedLayer(2);
  Key(Qt::Key_Escape);
  pointer->Click({500, 500});
  window->quitFunc(MainWindow::kEndExit);
  // Lets events queued by the calls above run, so that an ending they had posted would be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(endings, 1);
  EXPECT_EQ(Completions().size(), 1u);
  int endingReports = 0;
  // The arrow button's click was reported too, so tool clicks are left out and only endings are
  // counted.
  for (const std::string& d : Datagrams())
    if (!testsupport::Has(d, "W688|11|28|10")) ++endingReports;
  EXPECT_EQ(endingReports, 1);
  EXPECT_EQ(QDir(CaptureFolder()).entryList(QDir::Files).size(), 1);
}

TEST_F(SnapMarkEndings, WithoutServiceOrReportServerTheCaptureStillEnds) {
  service.Stop();
  net.reset();
  int nowhere = 0;
  {
    testsupport::UdpEnd placeholder;  // a port that is free again once it is closed
    nowhere = placeholder.Port();
  }
  // The variable set in SetUp still names this file, so the net manager made next gets the dead
  // ports. It must exist before Fresh, which hands it to the window.
  testsupport::WriteFile(ini, snapmarktest::LinkSettings(nowhere, nowhere));
  net = std::make_unique<TNetManager>();
  Fresh();
  // A click without a drag takes the window under it, cut to the screen. The editor spans x 1700
  // to 2100, of which 1920 - 1700 = 220 are on this screen; its height of 300 fits whole.
  pointer->Click({1750, 400});
  window->toolBarView()->completeButton()->click();
  EXPECT_EQ(endings, 1);
  const QString path = window->saveFilePath();
  EXPECT_TRUE(QFileInfo(path).isFile());
  EXPECT_EQ(QImage(path).size(), QSize(220, 300));
  EXPECT_TRUE(testsupport::Has(Log(), ("path:" + path + " state:1").toStdString()));
}

TEST_F(SnapMarkEndings, ASelectionIsWrittenAtTheScreensDevicePixels) {
  // Set before Fresh, as the window is made there and takes its picture of the screen when shown.
  screens.screens[kMain].pixelRatio = 2;
  Fresh();
  ASSERT_EQ(window->pixelRatio(), 2);
  pointer->Click({1750, 400});  // the editor's part of the screen, (1700, 280, 220, 300)
  window->toolBarView()->completeButton()->click();
  ASSERT_EQ(endings, 1);
  const QImage file(window->saveFilePath());
  // 220 by 300 points at 2 pixels each way.
  ASSERT_EQ(file.size(), QSize(440, 600));
  // All of it is the editor: the picture's own pixels of that region, none of the desktop's.
  EXPECT_GT(CountColour(file, kEditorColour, 8), 440 * 600 * 99 / 100);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
