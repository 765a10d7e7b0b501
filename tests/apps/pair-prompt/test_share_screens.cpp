// The whole share in the real program on the test's own virtual display: PairPrompt in mode "2"
// against the phone's TLS stand-in (session and files on one port), the connection service and
// notice program stand-ins, a recording `ping` first on PATH and a report end; xdotool clicks the
// popups and a screenshot of each is kept.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "outside/phone/ShareFiles.h"
#include "outside/phone/ShareSession.h"
#include "tests/apps/pair-prompt/support/ShareKit.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

constexpr int kWaitMs = 30000;
// The offer's answer time; its timer is a coarse one, which may fire up to 5 % early, and its end
// may come late on a loaded machine. A time-out a few seconds off either way is seen.
constexpr int kAnswerMs = 30000;
constexpr int kAnswerEarlyMs = kAnswerMs / 20;
constexpr int kAnswerSlackMs = 4000;
// The real answer time and some room for a loaded machine.
constexpr int kRealTimeoutWaitMs = 45000;

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

using sharetest::FolderNames;
using sharetest::VisibleWindows;

class PairPromptShareScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_PROGRAM("openssl");
    apptest::ClearPairPromptFiles();
    ASSERT_TRUE(m_link.Started());
    ASSERT_TRUE(m_phone.Start());
    m_dir = testsupport::MakeTempDir("share");
    m_save = m_dir + "/save";
    sharetest::UseShareSettings(m_dir, m_link);
  }
  void TearDown() override {
    if (m_child.Pid() > 0 && m_child.Running()) {
      m_child.Signal(SIGKILL);
      m_child.WaitExit();
      apptest::RemoveSegment(m_child.Pid());
    }
    ::unsetenv("OLMAR_POPNOTICE_LOG");
  }
  // Files of 200 KiB on the phone under taskId (in its "DCIM" folder); the offer's JSON, whose first
  // size may be made larger than the stream's.
  std::string PutOffer(const std::string& taskId, long long extraSize = 0,
                       const std::vector<std::string>& names = {"a.jpg", "b.jpg"}) {
    const std::string bytes(200 * 1024, 'p');
    std::vector<phonestandin::ShareEntry> entries;
    std::vector<std::pair<std::string, long long>> listed;
    for (const std::string& name : names) {
      entries.push_back({"DCIM/" + name, m_phone.files.Spool(bytes)});
      listed.emplace_back(name, static_cast<long long>(bytes.size()) + (listed.empty() ? extraSize : 0));
    }
    m_phone.files.AddOffer(taskId, entries);
    return phonestandin::OfferJson(taskId, "Phone", listed, false);
  }
  void StartProgram(bool same, const std::vector<std::string>& offers) {
    phonestandin::SessionScript script;
    script.offers = offers;
    m_phone.session.SetScript(script);
    ASSERT_TRUE(m_child.Start({apptest::ProgramPath("PairPrompt"), "2", "first", "tag", m_phone.files.Address(),
                               same ? "1" : "0", m_save, "5", m_save},
                              {{"PATH", m_pingPath()}}));
  }
  // The first visible window that is not among the ones seen before.
  std::string NewWindow(std::set<std::string>& seen, int timeoutMs = kWaitMs) {
    std::string found;
    apptest::WaitUntil(
        [&] {
          for (const std::string& id : VisibleWindows(m_child.Pid()))
            if (!seen.count(id)) found = id;
          return !found.empty();
        },
        timeoutMs);
    if (!found.empty()) seen.insert(found);
    return found;
  }
  // Left button ("拒绝", "知道了") and right button ("接收") of a popup's button bar.
  void ClickLeft(const std::string& window) {
    const auto g = apptest::WindowGeometry(window);
    apptest::ClickAt(window, 10 + 30 + 75, g.height - 10 - 40);
  }
  void ClickRight(const std::string& window) {
    const auto g = apptest::WindowGeometry(window);
    apptest::ClickAt(window, 10 + 30 + 150 + 10 + 75, g.height - 10 - 40);
  }
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const auto& f : m_phone.session.StatusReports()) out.push_back(f.text);
    return out;
  }
  bool WaitReports(std::size_t n, int timeoutMs = kWaitMs) {
    return m_phone.session.WaitFor([&] { return Reports().size() >= n; }, timeoutMs);
  }
  int Posts(const std::string& piece) const {
    int n = 0;
    for (const auto& b : m_link.Bodies()) n += testsupport::Has(b, piece);
    return n;
  }
  std::vector<std::string> Buttons() {
    std::vector<std::string> out;
    std::string record;
    while (m_link.Reports().Receive(record, 300)) {
      const Json::Value v = Parse(record);
      if (v["eventID"].asString() == "W688|10056") out.push_back(std::to_string(v["value"]["button"].asInt()));
    }
    return out;
  }

  sharetest::PingStub m_ping;
  std::function<std::string()> m_pingPath = [] { return std::string(std::getenv("PATH")); };
  apptest::LinkHostStandin m_link;
  sharetest::Phone m_phone;
  apptest::ProgramChild m_child;
  std::string m_dir, m_save;
};

TEST_F(PairPromptShareScreens, AcceptReceivesIntoTheFolder) {
  StartProgram(false, {PutOffer("t1")});
  std::set<std::string> seen;
  const std::string offer = NewWindow(seen);
  ASSERT_FALSE(offer.empty());
  apptest::Screenshot("PairPrompt", TestName() + "_offer");
  ClickRight(offer);
  ASSERT_TRUE(WaitReports(1));
  EXPECT_EQ(Reports()[0], "action:2:status?{\"taskId\":\"t1\",\"type\":1}");
  const std::string result = NewWindow(seen);
  ASSERT_FALSE(result.empty());
  apptest::Screenshot("PairPrompt", TestName() + "_result");
  EXPECT_EQ(Posts("30#{\"event\":\"QtAgree\",\"args\":[]}"), 1);
  EXPECT_EQ(Posts("\"reportNFCConnectResult\",\"args\":[\"0\",\"5\"]"), 1);
  EXPECT_EQ(Buttons(), std::vector<std::string>{"2"});
  EXPECT_EQ(FolderNames(m_save), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  // The reachability check's first round comes after its start pause.
  EXPECT_TRUE(apptest::WaitUntil([&] { return testsupport::Has(m_ping.Record(), " -c 3 127.0.0.1\n"); }));
  ClickLeft(result);
  ASSERT_TRUE(m_child.WaitExit());
}

TEST_F(PairPromptShareScreens, RefuseReportsAndTheOfferEnds) {
  StartProgram(false, {PutOffer("t1")});
  std::set<std::string> seen;
  const std::string offer = NewWindow(seen);
  ASSERT_FALSE(offer.empty());
  apptest::Screenshot("PairPrompt", TestName());
  ClickLeft(offer);
  ASSERT_TRUE(WaitReports(1));
  EXPECT_EQ(Reports()[0], "action:2:status?{\"taskId\":\"t1\",\"type\":3,\"reason\":\"user refuse\"}");
  EXPECT_EQ(Posts("\"QtRefuse\""), 1);
  EXPECT_EQ(Buttons(), std::vector<std::string>{"1"});
  // The phone gives up in turn: the refused offer ends the process within the close delay.
  ASSERT_TRUE(m_phone.session.Send("action:3:status?{\"type\":3}"));
  ASSERT_TRUE(m_child.WaitExit(2000 + 3000));
  EXPECT_TRUE(m_phone.Has("ack:2:status"));
  // The refusal only, sent again once when the phone was silent for the resend time.
  EXPECT_LE(Reports().size(), 2u);
  for (const std::string& report : Reports()) EXPECT_EQ(report, Reports()[0]);
  EXPECT_TRUE(FolderNames(m_save).empty());
}

// The phone gives up while the offer waits: acknowledged, closed normally, and the process is
// gone at once (no long pause on the GUI thread).
TEST_F(PairPromptShareScreens, PhoneCancelsTheWaitingOffer) {
  StartProgram(false, {PutOffer("t1")});
  std::set<std::string> seen;
  ASSERT_FALSE(NewWindow(seen).empty());
  ASSERT_TRUE(m_phone.session.Send("action:3:status?{\"type\":2}"));
  EXPECT_TRUE(m_child.WaitExit(2000));
  ASSERT_TRUE(m_child.WaitExit());
  ASSERT_TRUE(m_phone.session.WaitFor([&] { return m_phone.session.SessionEnded(); }, kWaitMs));
  EXPECT_TRUE(m_phone.Has("ack:2:status"));
  EXPECT_EQ(m_phone.session.PeerCloseCode(), 1000);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PairPromptShareScreens, RealAnswerTimeOut) {
  StartProgram(false, {PutOffer("t1")});
  std::set<std::string> seen;
  ASSERT_FALSE(NewWindow(seen).empty());
  ASSERT_TRUE(WaitReports(1, kRealTimeoutWaitMs));
  EXPECT_EQ(Reports()[0], "action:2:status?{\"taskId\":\"t1\",\"type\":3,\"reason\":\"timeout\"}");
  // The phone sends its offer after the negotiation came, so the answer time began after it.
  const auto frames = m_phone.session.Frames();
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(frames.front().text, phonestandin::kNegotiationFrame);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          m_phone.session.StatusReports().front().arrival - frames.front().arrival)
                          .count();
  EXPECT_GE(waited, kAnswerMs - kAnswerEarlyMs);
  EXPECT_LT(waited, kAnswerMs + kAnswerSlackMs);
  ASSERT_TRUE(m_child.WaitExit());
  ASSERT_TRUE(m_phone.session.WaitFor([&] { return m_phone.session.SessionEnded(); }, kWaitMs));
  EXPECT_EQ(m_phone.session.PeerCloseCode(), 1000);
  EXPECT_EQ(Posts("QtAgree"), 0);
  EXPECT_TRUE(Buttons().empty());
}

TEST_F(PairPromptShareScreens, SameAcceptsWithoutAsking) {
  StartProgram(true, {PutOffer("t1")});
  ASSERT_TRUE(WaitReports(1));
  EXPECT_EQ(Reports()[0], "action:2:status?{\"taskId\":\"t1\",\"type\":1}");
  std::set<std::string> seen;
  const std::string result = NewWindow(seen);
  ASSERT_FALSE(result.empty());
  apptest::Screenshot("PairPrompt", TestName());
  EXPECT_EQ(Posts("QtAgree"), 0);
  EXPECT_EQ(FolderNames(m_save), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  ClickLeft(result);
  ASSERT_TRUE(m_child.WaitExit());
}

TEST_F(PairPromptShareScreens, PhoneDropsMidFile) {
  phonestandin::ShareScript script;
  script.variant = phonestandin::ShareVariant::AbortMidFile;
  script.entry = 1;
  m_phone.files.SetScript(script);
  StartProgram(true, {PutOffer("t1")});
  ASSERT_TRUE(WaitReports(1));
  EXPECT_EQ(Reports()[0].rfind("action:2:status?{\"taskId\":\"t1\",\"type\":2", 0), 0u) << Reports()[0];
  std::set<std::string> seen;
  ASSERT_FALSE(NewWindow(seen).empty());
  apptest::Screenshot("PairPrompt", TestName());
  // The complete file stays; nothing half-written is left.
  EXPECT_EQ(FolderNames(m_save), std::vector<std::string>{"a.jpg"});
}

TEST_F(PairPromptShareScreens, OfferLargerThanTheDisk) {
  StartProgram(false, {PutOffer("t1", 1LL << 60)});
  std::set<std::string> seen;
  const std::string offer = NewWindow(seen);
  ASSERT_FALSE(offer.empty());
  ClickRight(offer);
  ASSERT_TRUE(WaitReports(1));
  EXPECT_EQ(Reports()[0], "action:2:status?{\"taskId\":\"t1\",\"type\":2}");
  ASSERT_FALSE(NewWindow(seen).empty());
  apptest::Screenshot("PairPrompt", TestName());
  EXPECT_EQ(Posts("QtAgree"), 0);
  EXPECT_TRUE(Buttons().empty());
  EXPECT_TRUE(FolderNames(m_save).empty());
}

TEST_F(PairPromptShareScreens, TwoOffersOnePopup) {
  // The second offer (a picture and a video) is the one on the screen: "3个文件".
  StartProgram(false, {PutOffer("t1"), PutOffer("t2", 0, {"c.jpg", "d.mp4", "e.jpg"})});
  ASSERT_TRUE(m_phone.session.WaitFor(
      [&] {
        int acks = 0;
        for (const auto& f : m_phone.session.Frames()) acks += f.text == phonestandin::kOfferAckFrame;
        return acks == 2;
      },
      kWaitMs));
  std::set<std::string> seen;
  const std::string offer = NewWindow(seen);
  ASSERT_FALSE(offer.empty());
  apptest::Screenshot("PairPrompt", TestName());
  EXPECT_EQ(VisibleWindows(m_child.Pid()).size(), 1u);
  ClickRight(offer);
  ASSERT_TRUE(WaitReports(1));
  EXPECT_EQ(Reports()[0], "action:2:status?{\"taskId\":\"t2\",\"type\":1}");
  const std::string log = apptest::PairPromptLog();
  std::size_t checks = 0;
  for (std::size_t at = log.find("start checkValidBeforeFlash"); at != std::string::npos;
       at = log.find("start checkValidBeforeFlash", at + 1))
    ++checks;
  EXPECT_EQ(checks, 1u);
  EXPECT_EQ(FolderNames(m_save), (std::vector<std::string>{"c.jpg", "d.mp4", "e.jpg"}));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
