// The share session against the phone's TLS stand-in: the frames it reads and writes, its status
// reports and their one resend, the phone's own cancel, a lost link, and the reachability check
// with a recording `ping` first on PATH.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/ProgressWindow.h"
#include "apps/pair-prompt/ReceiveFileWindow.h"
#include "apps/pair-prompt/WebSocketClient.h"
#include "platform/ChildProcess.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/pair-prompt/support/ShareKit.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using sharetest::SpinUntil;

// This process's resident memory now.
long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

std::string Offer(const std::string& id, bool thumbnail = false) {
  return phonestandin::OfferJson(id, "Phone", {{"a.jpg", 10}, {"b.jpg", 20}}, thumbnail);
}

class PairPromptShareSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_link.Started());
    ASSERT_TRUE(m_phone.Start());
    g_pingProcessExite = false;
    m_param.storageDir = QString::fromStdString(testsupport::MakeTempDir("save"));
    m_param.number = 7;
  }
  void TearDown() override {
    g_isexit = true;
    g_pingProcessExite = true;
    m_client.reset();
    for (QWidget* top : QApplication::topLevelWidgets()) top->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_phone.files.Stop();
  }
  PairPrompt::SessionWaits ShortWaits() const {
    PairPrompt::SessionWaits waits;
    waits.pingStartMs = 0;
    waits.closeDelayMs = 50;
    return waits;
  }
  // Connects and waits for the negotiation at the phone.
  void Connect(const PairPrompt::SessionWaits& waits) {
    const int before = m_phone.session.Sessions();
    m_client = std::make_unique<WebSocketClient>(m_param, nullptr, waits);
    m_client->ConnectToServer(m_phone.Address());
    ASSERT_TRUE(SpinUntil([&] { return m_phone.session.Sessions() > before && m_phone.session.Negotiated(); }));
  }
  void Connect() { Connect(ShortWaits()); }
  // Every frame before this one has been handled once its launch event arrived.
  void Sentinel() {
    const int before = Launches();
    ASSERT_TRUE(m_phone.session.Send("launchTessary"));
    ASSERT_TRUE(SpinUntil([&] { return Launches() > before; }));
  }
  int Launches() const { return Posted("\"launchTessary\""); }
  // How often the piece occurs in the posts to the connection service.
  int Posted(const std::string& piece) const {
    std::string all;
    for (const auto& b : m_link.Bodies()) all += b + "\n";
    return testsupport::Occurrences(all, piece);
  }
  // Sends an offer and waits for the popup to show it.
  void OfferAndWait(const std::string& id) {
    ASSERT_TRUE(m_phone.session.SendOffer(Offer(id)));
    ASSERT_TRUE(SpinUntil([&] { return m_client->ReceiveWindow() && m_client->ReceiveWindow()->isVisible(); }));
  }
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const auto& f : m_phone.session.StatusReports()) out.push_back(f.text);
    return out;
  }

  sharetest::PingStub m_ping;
  apptest::LinkHostStandin m_link;
  sharetest::Phone m_phone;
  pairprompttest::ProgramLog m_log;
  pairprompttest::EndCounter m_ends;
  OlmarShareParam m_param;
  std::unique_ptr<WebSocketClient> m_client;
};

TEST(PairPromptShareAddresses, PortDefaultPingHostAndUrl) {
  struct Case {
    const char* phone;
    const char* server;
    const char* pingHost;
    const char* url;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20:8080", "192.168.1.20", "wss://192.168.1.20:8080/websocket"},
      {"192.168.1.20:9000", "192.168.1.20:9000", "192.168.1.20", "wss://192.168.1.20:9000/websocket"},
  };
  for (const Case& c : cases) {
    const QString server = PairPrompt::ShareServerAddress(c.phone);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(PairPrompt::PingHost(server), c.pingHost);
    EXPECT_EQ(PairPrompt::SessionUrl(server), c.url);
  }
}

TEST(PairPromptShareAddresses, PingLossFigure) {
  struct Case {
    const char* output;
    bool allLost;
  } cases[] = {
      {"3 packets transmitted, 0 received, 100% packet loss, time 2031ms", true},
      {"3 packets transmitted, 0 packets received, 100.0% packet loss", true},
      {"3 packets transmitted, 2 packets received, 33.3% packet loss", false},
      {"3 packets transmitted, 3 received, 0% packet loss, time 2003ms", false},
      {"ping: unknown host", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PairPrompt::PingReportsAllLost(c.output), c.allLost) << c.output;
}

// Received frames, each followed by a launch word whose event shows it was handled.
TEST_F(PairPromptShareSession, FramesByName) {
  Connect();
  EXPECT_EQ(Posted("\"reportNFCConnectResult\",\"args\":[\"0\",\"7\"]"), 1);
  struct Case {
    std::string frame;
    bool offer;      // acknowledged and shown
    int launches;    // launch events it posts
    const char* log; // a line it must leave ("" for none)
  } cases[] = {
      {"action:7:sendRequest:extra?" + Offer("t0"), false, 0, ""},
      {"launchTessary?x", false, 0, ""},
      {"sendRequest", false, 0, ""},
      {"a:b:unknown?{}", false, 0, ""},
      {"action:7:sendRequest?{\"id\":", false, 0, "taskinfo解析失败"},
      {"action:7:status?not json", false, 0, "parsestatus error"},
      {"launchTessary", false, 1, ""},
      {"action:7:sendRequest?" + Offer("t1"), true, 0, ""},
      {"x:y:sendRequest?" + Offer("t2"), true, 0, ""},
  };
  int acks = 0;
  for (const Case& c : cases) {
    const int launches = Launches();
    ASSERT_TRUE(m_phone.session.Send(c.frame));
    Sentinel();
    acks += c.offer;
    int gotAcks = 0;
    for (const auto& f : m_phone.session.Frames()) gotAcks += f.text == phonestandin::kOfferAckFrame;
    EXPECT_EQ(gotAcks, acks) << c.frame;
    EXPECT_EQ(Launches() - launches, c.launches + 1) << c.frame;
    if (*c.log) {
      EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), c.log)) << c.frame;
    }
    if (!c.offer && acks == 0) {
      EXPECT_EQ(m_client->ReceiveWindow(), nullptr) << c.frame;
    }
  }
  // Two offers: one popup, one reachability check, the second offer on the screen.
  ASSERT_NE(m_client->ReceiveWindow(), nullptr);
  EXPECT_TRUE(m_client->ReceiveWindow()->isVisible());
  EXPECT_EQ(m_client->PingChecksStarted(), 1);
  EXPECT_EQ(m_ends.ends, 0);
  EXPECT_EQ(m_phone.session.Complaint(), "");
}

// The thumbnail comes from the phone's file server: a picture fills the square, junk bytes and a
// missing one leave the grey square; the offer stays answerable either way.
TEST_F(PairPromptShareSession, ThumbnailFromThePhone) {
  QByteArray png;
  QBuffer buffer(&png);
  QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
  m_phone.files.SetThumbnail("pic", std::string(png.constData(), static_cast<std::size_t>(png.size())));
  m_phone.files.SetThumbnail("junk", "not a picture");
  struct Case {
    const char* id;
    bool picture;
  } cases[] = {{"pic", true}, {"junk", false}, {"none", false}};
  Connect();
  for (const Case& c : cases) {
    const std::size_t before = m_phone.files.Server().RequestsTo("/thumbnail").size();
    ASSERT_TRUE(m_phone.session.SendOffer(phonestandin::OfferJson(c.id, "Phone", {{"a.jpg", 1}}, true)));
    ASSERT_TRUE(SpinUntil([&] { return m_phone.files.Server().RequestsTo("/thumbnail").size() > before; }));
    ASSERT_NE(m_client->ReceiveWindow(), nullptr);
    QLabel* thumb = m_client->ReceiveWindow()->findChild<QLabel*>("lb_tb");
    ASSERT_NE(thumb, nullptr);
    ASSERT_TRUE(SpinUntil([&] {
      return !thumb->pixmap(Qt::ReturnByValue).isNull() || thumb->styleSheet() == "background: #F8F8F8";
    })) << c.id;
    EXPECT_EQ(!thumb->pixmap(Qt::ReturnByValue).isNull(), c.picture) << c.id;
    EXPECT_TRUE(m_client->ReceiveWindow()->isVisible()) << c.id;
    thumb->clear();
    thumb->setStyleSheet(QString());
  }
}

TEST_F(PairPromptShareSession, SenderNameIsMaskedInTheLog) {
  Connect();
  ASSERT_TRUE(m_phone.session.SendOffer(phonestandin::OfferJson("t", "13812345678", {{"a.jpg", 1}}, false)));
  ASSERT_TRUE(SpinUntil([&] { return m_client->ReceiveWindow() != nullptr; }));
  const std::string log = apptest::PairPromptLog();
  EXPECT_TRUE(testsupport::Has(log, "138123**678"));
  EXPECT_FALSE(testsupport::Has(log, "13812345678"));
}

// The status reports as the phone's python3 json module reads them.
TEST_F(PairPromptShareSession, StatusReportsAreValidJson) {
  const std::string python = testsupport::FindProgram("python3");
  if (python.empty()) {
    if (testsupport::UnderCI()) FAIL() << "python3 is missing";
    GTEST_SKIP() << "python3 is missing";
  }
  m_phone.session.SetScript({{}, true, 0});
  Connect();
  OfferAndWait("id\"with\\quote");
  m_client->OlmarShareStatusSlot(ShareFailed, "no enough space");
  m_client->OlmarShareStatusSlot(ShareCancelled, "user \"refuse\"");
  ASSERT_TRUE(SpinUntil([&] { return Reports().size() == 2; }));
  struct Case {
    const char* expected;  // taskId|type|reason as python reads them ("-" for a missing reason)
  } cases[] = {{"id\"with\\quote|2|-"}, {"id\"with\\quote|3|user \"refuse\""}};
  const std::vector<std::string> reports = Reports();
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].rfind("action:2:status?", 0), 0u) << reports[i];
    platform::OutputChild child;
    ASSERT_EQ(child.Start(python,
                          {"-c",
                           "import json,sys\nd=json.loads(sys.argv[1].split('?',1)[1])\n"
                           "print('%s|%d|%s' % (d['taskId'], d['type'], d.get('reason','-')), end='')",
                           reports[i]},
                          false),
              0);
    std::string out;
    char buffer[512];
    long n = 0;
    while ((n = child.Read(buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(child.Finish(false), 0);
    EXPECT_EQ(out, cases[i].expected);
  }
}

// A report is resent once after the silence; a frame from the phone first cancels the resend.
TEST_F(PairPromptShareSession, OneResendAfterSilence) {
  m_phone.session.SetScript({{}, true, 0});
  Connect();
  OfferAndWait("t");
  // Answered at once: never resent, as the later silent report's resend shows.
  m_client->OlmarShareStatusSlot(ShareSuccess, QString());
  ASSERT_TRUE(SpinUntil([&] { return Reports().size() == 1; }));
  Sentinel();
  m_phone.session.SetScript({{}, false, 0});
  m_client->OlmarShareStatusSlot(ShareFailed, "x");
  ASSERT_TRUE(SpinUntil([&] { return Reports().size() == 3; }));
  Sentinel();
  const auto reports = m_phone.session.StatusReports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].text, "action:2:status?{\"taskId\":\"t\",\"type\":1}");
  EXPECT_EQ(reports[1].text, "action:2:status?{\"taskId\":\"t\",\"type\":2}");
  EXPECT_EQ(reports[2].text, reports[1].text);
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(reports[2].arrival - reports[1].arrival);
  EXPECT_GE(gap.count(), 450);
}

TEST_F(PairPromptShareSession, PhoneStatusOneAndFourAreIgnored) {
  Connect();
  OfferAndWait("t");
  ASSERT_TRUE(m_phone.session.Send("action:5:status?{\"type\":1}"));
  ASSERT_TRUE(m_phone.session.Send("action:5:status?{\"type\":4}"));
  Sentinel();
  EXPECT_FALSE(m_phone.Has("ack:2:status"));
  EXPECT_TRUE(m_client->ReceiveWindow()->isVisible());
  EXPECT_EQ(m_ends.ends, 0);
}

// The phone's cancel, with and without an offer on the screen, and a lost link before any offer.
TEST_F(PairPromptShareSession, PhoneCancelEndsTheWaitingOffer) {
  struct Case {
    const char* name;
    bool offerFirst;
    bool drop;  // the phone vanishes instead of cancelling
  } cases[] = {
      {"status 2, offer waiting", true, false},
      {"status 3 before any offer", false, false},
      {"link lost before any offer", false, true},
      {"link lost, offer waiting", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_ends.ends = 0;
    Connect();
    if (c.offerFirst) OfferAndWait("t");
    if (c.drop) {
      m_phone.session.Drop();
    } else {
      ASSERT_TRUE(m_phone.session.Send(std::string("action:5:status?{\"type\":") + (c.offerFirst ? "2" : "3") + "}"));
    }
    ASSERT_TRUE(SpinUntil([&] { return m_ends.ends > 0; }));
    if (!c.drop) {
      ASSERT_TRUE(m_phone.session.WaitFor([&] { return m_phone.session.SessionEnded(); }, sharetest::kWaitMs));
      EXPECT_TRUE(m_phone.Has("ack:2:status"));
      EXPECT_EQ(m_phone.session.PeerCloseCode(), 1000);
    }
    EXPECT_EQ(m_ends.ends, 1);
    g_pingProcessExite = true;
    m_client.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_pingProcessExite = false;
  }
}

// Accepted without a question, then cancelled by the phone while the stream stands still: the
// download stops at once into a result window and the process waits for the user.
TEST_F(PairPromptShareSession, PhoneCancelStopsARunningDownload) {
  m_param.same = true;
  const std::string bytes(64 * 1024, 'x');
  m_phone.files.AddOffer("t", {{"a.jpg", m_phone.files.Spool(bytes)}, {"b.jpg", m_phone.files.Spool(bytes)}});
  phonestandin::ShareScript script;
  script.holdAfterBytes = 1000;
  m_phone.files.SetScript(script);
  Connect();
  ASSERT_TRUE(m_phone.session.SendOffer(phonestandin::OfferJson("t", "Phone", {{"a.jpg", 65536}, {"b.jpg", 65536}}, false)));
  ASSERT_TRUE(SpinUntil([&] { return m_phone.files.SentBytes() >= 1000; }));
  EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "m_param.same is same"));
  EXPECT_FALSE(m_client->ReceiveWindow()->isVisible());
  ASSERT_TRUE(m_phone.session.Send("action:5:status?{\"type\":2}"));
  auto resultShown = [] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && QString(top->metaObject()->className()).startsWith("ResultWindow")) return true;
    return false;
  };
  // The download stops while the phone sends nothing more.
  ASSERT_TRUE(SpinUntil([&] { return m_phone.Has("ack:2:status"); }));
  ASSERT_TRUE(SpinUntil([&] { return g_isStop.load(); }));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(SpinUntil(resultShown, 10000));
  EXPECT_LT(clock.elapsed(), 2000);
  m_phone.files.Release();
  EXPECT_TRUE(m_phone.Has("ack:2:status"));
  EXPECT_FALSE(m_client->ReceiveWindow()->Progress()->isVisible());
  EXPECT_EQ(m_ends.ends, 0);
}

// While an accepted offer downloads, every further offer is refused as busy under its own id: no
// popup, no request; the running download ends with the one report of its own task id.
TEST_F(PairPromptShareSession, OffersDuringADownloadAreRefusedAsBusy) {
  m_param.same = true;
  const std::string bytes(64 * 1024, 'x');
  m_phone.files.AddOffer("t1", {{"big.bin", m_phone.files.Spool(bytes)}});
  m_phone.files.AddOffer("t2", {{"small.txt", m_phone.files.Spool("hello")}});
  phonestandin::ShareScript script;
  script.holdAfterBytes = 1000;
  m_phone.files.SetScript(script);
  Connect();
  ASSERT_TRUE(m_phone.session.SendOffer(phonestandin::OfferJson("t1", "Phone", {{"big.bin", 65536}}, false)));
  ASSERT_TRUE(SpinUntil([&] { return m_phone.files.SentBytes() >= 1000; }));
  EXPECT_TRUE(m_client->Downloading());
  constexpr int kLater = 20;
  for (int i = 0; i < kLater; ++i)
    ASSERT_TRUE(m_phone.session.SendOffer(phonestandin::OfferJson(i == 0 ? "t2" : "t2-" + std::to_string(i), "Phone",
                                                                  {{"small.txt", 5}}, false)));
  ASSERT_TRUE(SpinUntil([&] { return Reports().size() >= static_cast<std::size_t>(kLater); }));
  std::vector<std::string> reports = Reports();
  EXPECT_EQ(reports[0], "action:2:status?{\"taskId\":\"t2\",\"type\":2,\"reason\":\"busy\"}");
  for (int i = 1; i < kLater; ++i)
    EXPECT_EQ(reports[static_cast<std::size_t>(i)],
              "action:2:status?{\"taskId\":\"t2-" + std::to_string(i) + "\",\"type\":2,\"reason\":\"busy\"}");
  m_phone.files.Release();
  ASSERT_TRUE(SpinUntil([&] { return Reports().size() == static_cast<std::size_t>(kLater) + 1; }));
  EXPECT_EQ(Reports().back(), "action:2:status?{\"taskId\":\"t1\",\"type\":1}");
  EXPECT_EQ(testsupport::ReadFile(m_param.storageDir.toStdString() + "/big.bin"), bytes);
  EXPECT_FALSE(QFile::exists(m_param.storageDir + "/small.txt"));
  const auto requests = m_phone.files.Server().RequestsTo(phonestandin::kPathShareDownload);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].QueryValue("taskId"), "t1");
  int acks = 0;
  for (const auto& f : m_phone.session.Frames()) acks += f.text == phonestandin::kOfferAckFrame;
  EXPECT_EQ(acks, kLater + 1);
  EXPECT_EQ(m_phone.session.Complaint(), "");
}

// An offer the records cannot be filled from gets the share-failed report and nothing else.
TEST_F(PairPromptShareSession, MalformedOffersGetTheFailedStatusOnly) {
  const std::string file = R"([{"name":"a.jpg","size":10}])";
  struct Case {
    const char* name;
    std::string offer;
    const char* taskId;  // in the report
  } cases[] = {
      {"an array", "[" + Offer("arr") + "]", ""},
      {"no id", R"({"fileCount":1,"totalSize":10,"file":)" + file + "}", ""},
      {"id a number", R"({"id":7,"fileCount":1,"totalSize":10,"file":)" + file + "}", ""},
      {"fileCount a text", R"({"id":"m1","fileCount":"1","totalSize":10,"file":)" + file + "}", "m1"},
      {"fileCount a fraction", R"({"id":"m2","fileCount":1.5,"totalSize":10,"file":)" + file + "}", "m2"},
      {"no totalSize", R"({"id":"m3","fileCount":1,"file":)" + file + "}", "m3"},
      {"file an object", R"({"id":"m4","fileCount":1,"totalSize":10,"file":{"name":"a.jpg"}})", "m4"},
      {"a file not an object", R"({"id":"m5","fileCount":1,"totalSize":10,"file":["a.jpg"]})", "m5"},
      {"a size a text", R"({"id":"m6","fileCount":1,"totalSize":10,"file":[{"name":"a.jpg","size":"10"}]})", "m6"},
      {"a name missing", R"({"id":"m7","fileCount":1,"totalSize":10,"file":[{"size":10}]})", "m7"},
      {"senderName a number", R"({"id":"m8","senderName":5,"fileCount":1,"totalSize":10,"file":)" + file + "}", "m8"},
      {"counts an array",
       R"({"id":"m9","fileCount":1,"totalSize":10,"olmarOptionalParams":[],"file":)" + file + "}", "m9"},
      {"a count a text",
       R"({"id":"m10","fileCount":1,"totalSize":10,"olmarOptionalParams":{"imageCount":"1"},"file":)" + file + "}",
       "m10"},
  };
  Connect();
  std::size_t reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_phone.session.SendOffer(c.offer));
    ASSERT_TRUE(SpinUntil([&] { return Reports().size() > reports; }));
    ++reports;
    EXPECT_EQ(Reports().back(), std::string("action:2:status?{\"taskId\":\"") + c.taskId +
                                    "\",\"type\":2,\"reason\":\"malformed offer\"}");
    EXPECT_FALSE(m_phone.Has(phonestandin::kOfferAckFrame));
    EXPECT_EQ(m_client->ReceiveWindow(), nullptr);
  }
  // A well-formed offer after them is shown as ever.
  OfferAndWait("fine");
  EXPECT_TRUE(SpinUntil([&] { return m_phone.Has(phonestandin::kOfferAckFrame); }));
  EXPECT_EQ(Reports().size(), reports);
  EXPECT_TRUE(m_phone.files.Server().RequestsTo(phonestandin::kPathShareDownload).empty());
}

// A frame over 1 MiB ends the link (and, with no offer yet, the process); a long frame below it
// leaves a log line of its first 512 bytes and its length.
TEST_F(PairPromptShareSession, FramesAreBoundedAndLoggedShort) {
  Connect();
  const std::string longFrame = "a:b:unknown?" + std::string(100000, 'x');
  ASSERT_TRUE(m_phone.session.Send(longFrame));
  Sentinel();
  const std::string log = apptest::PairPromptLog();
  EXPECT_TRUE(testsupport::Has(log, "receive:a:b:unknown?" + std::string(500, 'x') + "... (100012 bytes)")) << log.size();
  EXPECT_FALSE(testsupport::Has(log, std::string(600, 'x')));
  EXPECT_LT(log.size(), 20000u);
  EXPECT_EQ(m_ends.ends, 0);

  // A frame of just the cap is read whole, however little the socket reads ahead.
  ASSERT_TRUE(m_phone.session.Send("a:b:unknown?" + std::string((1 << 20) - 12, 'z')));
  Sentinel();
  EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "... (1048576 bytes)"));
  EXPECT_EQ(m_ends.ends, 0);

  ASSERT_TRUE(m_phone.session.Send("a:b:unknown?" + std::string(2 << 20, 'y')));
  ASSERT_TRUE(SpinUntil([&] { return m_ends.ends > 0; }));
  EXPECT_EQ(m_ends.ends, 1);
  EXPECT_FALSE(testsupport::Has(apptest::PairPromptLog(), std::string(600, 'y')));
}

// 30,000 frames of 2 KiB while the session waits in a post to a connection service that never
// answers: the socket reads no further ahead than about one frame, so the flood waits at the phone
// and the process grows by a few MiB, not by the 60 MB sent.
TEST_F(PairPromptShareSession, AFloodOfFramesDuringAPostWaitsAtThePhone) {
  constexpr int kFrames = 30000;
#if defined(__SANITIZE_ADDRESS__)
  // The address build's quarantine (256 MiB by default) and red zones swamp what the socket holds:
  // there the flood's course is checked, its size only in the plain build.
  constexpr bool kSizeTells = false;
#else
  constexpr bool kSizeTells = true;
#endif
  constexpr long long kBoundBytes = 24LL << 20;
  Connect();
  pairprompttest::SilentListener silent;
  const int port = silent.Listen();
  ASSERT_GT(port, 0);
  m_link.UsePort(port);
  ASSERT_TRUE(m_phone.session.Send("launchTessary"));
  const std::string noise = "action:9:noise?{\"pad\":\"" + std::string(2048, 'w') + "\"}";
  const long long start = ResidentBytes();
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < kFrames && m_phone.session.Send(noise); ++i) ++sent;
  });
  long long peak = start;
  const bool allSent = SpinUntil(
      [&] {
        peak = std::max(peak, ResidentBytes());
        return sent.load() == kFrames;
      },
      4 * sharetest::kWaitMs);
  sender.join();
  ASSERT_TRUE(allSent) << sent.load();
  m_link.UsePort(0);
  Sentinel();
  if (kSizeTells) {
    EXPECT_LT(peak - start, kBoundBytes) << (peak - start) / (1 << 20) << " MiB above the start";
  }
  EXPECT_EQ(m_ends.ends, 0);
}

TEST(PairPromptShareFrames, TheLogKeepsTheFirst512BytesOfAFrame) {
  struct Case {
    QString frame;
    QString logged;
  } cases[] = {
      {QString(512, 'a'), QString(512, 'a')},
      {QString(513, 'a'), QString(512, 'a') + "... (513 bytes)"},
      // A character of two bytes across the cut is left out whole.
      {QString(511, 'a') + QString::fromUtf8("\xc3\xbc") + "b", QString(511, 'a') + "... (514 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(PairPrompt::FrameForLog(c.frame), c.logged) << c.frame.size();
}

TEST_F(PairPromptShareSession, NeverConnectedGivesOneResultMinusTwo) {
  pairprompttest::SilentListener closed;
  const int port = closed.Listen();
  ASSERT_GT(port, 0);
  closed.Close();
  m_client = std::make_unique<WebSocketClient>(m_param, nullptr, ShortWaits());
  m_client->ConnectToServer(QString("127.0.0.1:%1").arg(port));
  ASSERT_TRUE(SpinUntil([&] { return m_ends.ends > 0; }));
  // Anything late would come within the post's own bound.
  ASSERT_TRUE(SpinUntil([&] { return m_link.Bodies().size() >= 1; }));
  EXPECT_EQ(Posted("\"reportNFCConnectResult\",\"args\":[\"-2\",\"7\"]"), 1);
  EXPECT_EQ(Posted("reportNFCConnectResult"), 1);
  EXPECT_EQ(m_ends.ends, 1);
}

TEST_F(PairPromptShareSession, TimeoutReportThenClose) {
  Connect();
  OfferAndWait("t");
  m_client->TimeoutSlot(ShareCancelled, "timeout");
  ASSERT_TRUE(SpinUntil([&] { return m_ends.ends > 0; }));
  ASSERT_TRUE(m_phone.session.WaitFor([&] { return m_phone.session.SessionEnded(); }, sharetest::kWaitMs));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], "action:2:status?{\"taskId\":\"t\",\"type\":3,\"reason\":\"timeout\"}");
  EXPECT_EQ(m_phone.session.PeerCloseCode(), 1000);
}

// Reachability: every loss spelling of a lost phone raises the ping error; a partial loss
// starts the next round; without a `ping` the rounds keep their pause.
TEST_F(PairPromptShareSession, ReachabilityByLossFigure) {
  struct Case {
    const char* output;
    bool error;
  } cases[] = {
      {"3 packets transmitted, 0 received, 100% packet loss, time 2031ms\n", true},
      {"3 packets transmitted, 0 packets received, 100.0% packet loss\n", true},
      {"3 packets transmitted, 2 packets received, 33.3% packet loss\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    m_ping.SetOutput(c.output);
    const int roundsBefore = m_ping.Rounds();
    Connect();
    int errors = 0;
    QObject::connect(m_client.get(), &WebSocketClient::SigPingError, [&errors] { ++errors; });
    OfferAndWait("t");
    if (c.error) {
      ASSERT_TRUE(SpinUntil([&] { return errors == 1; }));
    } else {
      ASSERT_TRUE(SpinUntil([&] { return m_ping.Rounds() >= roundsBefore + 2; }));
      EXPECT_EQ(errors, 0);
    }
    EXPECT_TRUE(testsupport::Has(m_ping.Record(), " -c 3 127.0.0.1\n"));
    g_pingProcessExite = true;
    m_client.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_pingProcessExite = false;
  }
}

TEST_F(PairPromptShareSession, MissingPingRoundsPause) {
  sharetest::PingStub missing(false);
  Connect();
  // The first round starts as the offer arrives, before the popup shows.
  QElapsedTimer clock;
  clock.start();
  OfferAndWait("t");
  auto rounds = [] {
    const std::string log = apptest::PairPromptLog();
    int n = 0;
    for (std::size_t at = log.find("ping could not start"); at != std::string::npos;
         at = log.find("ping could not start", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(SpinUntil([&] { return rounds() >= 3; }));
  // Three failed starts need at least the two pauses between them.
  EXPECT_GE(clock.elapsed(), 1900);
  EXPECT_LE(rounds(), 1 + static_cast<int>(clock.elapsed() / 1000) + 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
