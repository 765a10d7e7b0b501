// The connector worker against the message service stand-in: the path and the hash id's bound,
// the two ways texts are read, requests, the two closes, and a drop during queued sends.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

#include <json/json.h>

#include "apps/transfer-panel/IpcWorker.h"
#include "apps/transfer-panel/Logging.h"
#include "outside/messageservice/MessageService.h"
#include "tests/apps/transfer-panel/support/PanelTestKit.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

// Runs a real IpcWorker against a message service started afresh for each test, and checks what it
// sends, receives, logs and signals. SetUp starts the service first because the settings must name
// its port before a worker is built: construction alone makes the connection. Linked builds such a
// worker, waits until the service knows it as progressBar3- plus the id, and counts its close
// signals in m_closed. The tests then either push traffic from the service's side and pump the
// event loop until it arrives, or call the worker's slots and read back the frames the service
// recorded.
class TransferPanelWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_service.Start());
    paneltest::PointSettings(m_service.Port(), 0);
    // The folder comes before the handler: outputMessage does not make it, and a line written
    // without it is lost.
    paneltest::MakeLogFolder();
    qInstallMessageHandler(outputMessage);
  }
  // Null puts Qt's default handler back, so output after the test no longer goes to this log.
  void TearDown() override { qInstallMessageHandler(nullptr); }

  // A worker linked under this id, its closes counted.
  std::unique_ptr<IpcWorker> Linked(const std::string& id) {
    auto worker = std::make_unique<IpcWorker>(QByteArray::fromStdString(id));
    // No context object is given, so the lambda runs directly in the thread that emits. A plain
    // int is enough because the close is emitted on the GUI thread, which the drop test below
    // checks.
    QObject::connect(worker.get(), &IpcWorker::signalClosedProgress, [this] { ++m_closed; });
    // EXPECT and not ASSERT: a fatal assertion needs a void function, and this one returns the
    // worker.
    EXPECT_TRUE(m_service.WaitForClient("progressBar3-" + id, paneltest::kBoundMs));
    return worker;
  }

  // The workers are locals of the tests, so they are destroyed before the service and the counter
  // they report to.
  standin::MessageService m_service;
  int m_closed = 0;
};

TEST_F(TransferPanelWorker, HashIdsUpToSeventyEightCharactersLink) {
  const std::string longest(78, 'h');
  // The fixed part "/progressBar3?hashId=" has 21 characters, and 21 + 78 = 99.
  EXPECT_EQ(IpcWorker::ConnectionPath(QByteArray::fromStdString(longest)).size(), 99);
  auto worker = Linked(longest);
  EXPECT_TRUE(worker->Linked());
  EXPECT_TRUE(testsupport::Has(paneltest::LogText(), "hashId = \"/progressBar3?hashId=" + longest + "\""));
  EXPECT_TRUE(testsupport::Has(paneltest::LogText(), "ret =  true"));

  // One more does not fit the service's name buffer: refused, nothing is linked.
  IpcWorker refused(QByteArray(79, 'h'));
  // The first worker is still linked, so the list must hold it and nothing else.
  EXPECT_EQ(m_service.Clients(), std::vector<std::string>{"progressBar3-" + longest});
  EXPECT_TRUE(testsupport::Has(paneltest::LogText(), "hashId too long: 79 characters, no connection"));
  refused.transferSendMsg("file-manager", "dropped");
  refused.onCloseWin();
}

TEST_F(TransferPanelWorker, AServiceThatRefusesIsLoggedAndRequestsStillDoNoHarm) {
  // Replaces the port set by the fixture before the worker is built. The fixture's own service
  // keeps running, so the last check can show that nobody linked to it.
  paneltest::PointSettings(testsupport::FreeLoopbackPort(), 0);
  IpcWorker worker("nobody");
  EXPECT_TRUE(testsupport::Has(paneltest::LogText(), "ret =  false")) << paneltest::LogText();
  // Still linked as far as the window knows: requests go to the connector, which drops them.
  EXPECT_TRUE(worker.Linked());
  worker.transferSendMsg("file-manager", "CANCEL_DOWNLOAD");
  worker.transferSendForward("progressBar3-nobody", {"file-manager"}, 1, "CANCEL_DOWNLOAD");
  worker.onCloseWin();
  // Linked() turns false through the close, not through the failed connect: it was still true
  // above.
  EXPECT_FALSE(worker.Linked());
  EXPECT_TRUE(m_service.Clients().empty());
}

TEST_F(TransferPanelWorker, MessagesReadAsUtf8AndForwardsAsLatin1OffTheCallersThread) {
  auto worker = Linked("t1");
  const std::string bytes = "caf\xc3\xa9";
  QString message, forward;
  // Starts true and is only ever cleared, so a single delivery on the GUI thread, by either
  // signal, fails the test.
  std::atomic<bool> offThread{true};
  QThread* const gui = QThread::currentThread();
  QObject::connect(worker.get(), &IpcWorker::signalRecCmdFromFrame, [&](QString name, QString data) {
    if (QThread::currentThread() == gui) offThread = false;
    EXPECT_EQ(name, "progress");
    message = data;
  });
  QObject::connect(worker.get(), &IpcWorker::signalRecCmdFromFrameForward, [&](QString source, QString data) {
    if (QThread::currentThread() == gui) offThread = false;
    EXPECT_EQ(source, "pc-1");
    forward = data;
  });
  ASSERT_TRUE(m_service.InjectMessage("progressBar3-t1", "progress", bytes));
  ASSERT_TRUE(m_service.InjectForward("progressBar3-t1", "pc-1", bytes));
  // A null QString means not yet received; both signals must have come before the texts are
  // compared.
  ASSERT_TRUE(paneltest::PumpUntil([&] { return !message.isNull() && !forward.isNull(); }));
  EXPECT_EQ(message, QString::fromUtf8("café"));
  // The bytes c3 a9 are one character in UTF-8 and two in Latin-1, so the same five bytes give
  // four characters as a message and five as a forward.
  EXPECT_EQ(forward, QString::fromLatin1(bytes.c_str()));
  EXPECT_NE(message, forward);
  EXPECT_TRUE(offThread);
}

TEST_F(TransferPanelWorker, RequestsReachTheServiceAsFrames) {
  auto worker = Linked("r1");
  worker->transferSendMsg("file-manager", "CANCEL_DOWNLOAD");
  worker->transferSendForward("progressBar3-r1", {"file-manager"}, 1, "RETRY");
  worker->transferSendForward("progressBar3-r1", {"a", "b", "c"}, 3, "three");
  // A count beyond the list never reads past it.
  worker->transferSendForward("progressBar3-r1", {"only"}, 5, "bounded");
  worker->transferSendCommand("state", "ask", QByteArray());
  // One send, three forwards and one command make five. The size is asserted below because the
  // frames are then read by index.
  ASSERT_TRUE(m_service.WaitForFrames(5, paneltest::kBoundMs));
  const auto frames = m_service.FramesFrom("progressBar3-r1");
  ASSERT_EQ(frames.size(), 5u);
  const Json::Value send = Parse(frames[0].text);
  EXPECT_EQ(send["op"].asString(), "send");
  EXPECT_EQ(send["name"].asString(), "file-manager");
  EXPECT_EQ(send["data"].asString(), "CANCEL_DOWNLOAD");
  struct Forward {
    std::vector<std::string> targets;
    std::string data;
  };
  const Forward forwards[] = {{{"file-manager"}, "RETRY"}, {{"a", "b", "c"}, "three"}, {{"only"}, "bounded"}};
  for (int i = 0; i < 3; ++i) {
    // Frame 0 is the send, so forward i is frame 1 + i (1 to 3) and the command is frame 4.
    const Json::Value f = Parse(frames[1 + i].text);
    EXPECT_EQ(f["op"].asString(), "forward") << frames[1 + i].text;
    EXPECT_EQ(f["source"].asString(), "progressBar3-r1");
    std::vector<std::string> targets;
    for (const auto& t : f["targets"]) targets.push_back(t.asString());
    EXPECT_EQ(targets, forwards[i].targets);
    EXPECT_EQ(f["data"].asString(), forwards[i].data);
  }
  const Json::Value command = Parse(frames[4].text);
  EXPECT_EQ(command["op"].asString(), "command");
  EXPECT_EQ(command["name"].asString(), "state");
}

TEST_F(TransferPanelWorker, CloseWinThenCloseClosesOnceAndStillTellsTheWindow) {
  auto worker = Linked("c1");
  worker->onCloseWin();
  EXPECT_FALSE(worker->Linked());
  EXPECT_TRUE(m_service.WaitClientGone("progressBar3-c1", paneltest::kBoundMs));
  // onCloseWin ends the link without emitting signalClosedProgress; only the onClose calls below
  // raise the count.
  EXPECT_EQ(m_closed, 0);
  worker->onClose();
  worker->onClose();
  // Each onClose emits the signal even though the link is already gone, so two calls give 2.
  EXPECT_EQ(m_closed, 2);
  const std::string log = paneltest::LogText();
  EXPECT_EQ(testsupport::Occurrences(log, "Debug: File:() Line:(0) SDK onCloseWin\r\n"), 1);
  EXPECT_EQ(testsupport::Occurrences(log, "Debug: File:() Line:(0) SDK onClose\r\n"), 2);
  // Dropped once closed: nothing reaches the service.
  m_service.ClearFrames();
  worker->transferSendMsg("file-manager", "late");
  worker->transferSendForward("progressBar3-c1", {"file-manager"}, 1, "late");
  EXPECT_TRUE(m_service.Frames().empty());
}

TEST_F(TransferPanelWorker, TheServicesDropClosesOnTheGuiThreadAndLaterRequestsAreDropped) {
  auto worker = Linked("d1");
  QThread* closedOn = nullptr;
  // Also connected without a context object: the thread seen here is the one that emitted the
  // signal.
  QObject::connect(worker.get(), &IpcWorker::signalClosedProgress, [&] { closedOn = QThread::currentThread(); });
  ASSERT_TRUE(m_service.Drop("progressBar3-d1"));
  ASSERT_TRUE(paneltest::PumpUntil([&] { return m_closed == 1; }));
  EXPECT_EQ(closedOn, QThread::currentThread());
  EXPECT_FALSE(worker->Linked());
  worker->transferSendMsg("file-manager", "after the end");
  EXPECT_TRUE(testsupport::Has(paneltest::LogText(), "SDK onClose"));
  // The request made after the end must not bring a second close.
  EXPECT_EQ(m_closed, 1);
}

TEST_F(TransferPanelWorker, ADropDuringAThousandQueuedSendsEndsOnceAndKeepsOrder) {
  auto worker = Linked("q1");
  constexpr int kSends = 1000;
  constexpr int kBatch = 10;
  // Waits for the first frame before dropping, so at least one send gets through. It needs a
  // thread of its own because the test's thread is busy queueing.
  std::thread dropper([&] {
    if (m_service.WaitForFrames(1, paneltest::kBoundMs)) m_service.Drop("progressBar3-q1");
  });
  // Queued in small batches with the loop turning between them, so that the drop lands among
  // them. Each text lives only until it is queued: the slot must get its own copy.
  for (int i = 0; i < kSends; ++i) {
    QByteArray text = QByteArray::number(i);
    QMetaObject::invokeMethod(worker.get(), "transferSendMsg", Qt::QueuedConnection, Q_ARG(QString, "pc-peer"),
                              Q_ARG(QByteArray, text));
    // The overwrite makes a shared buffer visible: a slot reading the caller's bytes would send
    // x's instead of the number, and the last check would fail.
    text.fill('x');
    // Turns the loop after i = 9, 19, 29 and so on, so at most ten new sends are queued between
    // turns.
    if (i % kBatch == kBatch - 1) QCoreApplication::processEvents();
  }
  // Queued after every send: once it ran, so had they.
  bool allRan = false;
  QMetaObject::invokeMethod(worker.get(), [&allRan] { allRan = true; }, Qt::QueuedConnection);
  // The result is kept and asserted only after the join: a fatal assertion returns at once, and
  // destroying a thread that is still joinable ends the process.
  const bool closed = paneltest::PumpUntil([&] { return m_closed == 1; });
  dropper.join();
  ASSERT_TRUE(closed);
  // Whatever is still queued after the close is dropped, and the close came once.
  ASSERT_TRUE(paneltest::PumpUntil([&] { return allRan; }));
  EXPECT_EQ(m_closed, 1);
  const auto frames = m_service.FramesFrom("progressBar3-q1");
  ASSERT_FALSE(frames.empty());
  // How many sends precede the drop depends on timing, so the number is recorded and not checked.
  RecordProperty("framesBeforeTheDrop", static_cast<int>(frames.size()));
  // Frame i must carry the text i: the sends that got through are 0, 1, 2 and on, with no gap or
  // swap.
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(Parse(frames[i].text)["data"].asString(), std::to_string(i));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
