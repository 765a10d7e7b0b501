// The usage events: which kind goes with which record, the datagram's members (read with jq), the
// time in milliseconds, and answers read and dropped. The window's events go through the program's
// one tracker, whose port is read once per process: one test of this suite uses it.
#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>

#include <json/json.h>

#include "apps/transfer-panel/UdpEventTracker.h"
#include "apps/transfer-panel/Widget.h"
#include "tests/apps/transfer-panel/support/PanelTestKit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

constexpr qint64 kSomeTime = 1710000000123;

// jq's verdict on a record: its members exactly, the event id, the value and the time.
bool JqAccepts(const std::string& record, const std::string& eventId, int endReason, qint64 createTime) {
  const std::string check = "(keys == [\"createTime\",\"eventID\",\"pType\",\"value\"]) and .pType == 0 and "
                            ".eventID == \"" + eventId + "\" and .value == {\"end_reason\": " +
                            std::to_string(endReason) + "} and (.createTime | type) == \"number\" and "
                            ".createTime == " + std::to_string(createTime);
  return testsupport::Jq(record, check);
}

class TransferPanelTracker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::FindProgram("jq").empty()) {
      if (std::getenv("CI")) FAIL() << "jq is missing";
      GTEST_SKIP() << "jq is missing";
    }
    ASSERT_TRUE(m_reports.Bound());
  }
  testsupport::UdpEnd m_reports;
  UdpEventTracker m_tracker{static_cast<quint16>(m_reports.Port())};
};

TEST_F(TransferPanelTracker, EachRecordGoesOnlyWithItsKind) {
  struct Case {
    unsigned long kind;
    int record;  // 1 exposure, 2 click, 3 transmission
    const char* sent;  // the event id, or null: nothing
  };
  const Case cases[] = {
      {1, 1, "W688|10149"}, {2, 1, nullptr}, {3, 1, nullptr},
      {2, 2, "W688|10150"}, {1, 2, nullptr}, {3, 2, nullptr},
      {3, 3, "W688|10151"}, {2, 3, nullptr}, {0, 3, nullptr}, {4, 1, nullptr},
  };
  int reason = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " record " + std::to_string(c.record));
    ++reason;
    int result = -1;
    if (c.record == 1) {
      PopupsExposure r;
      r.endReason = reason;
      result = m_tracker.SendTrackData(c.kind, r, kSomeTime);
    } else if (c.record == 2) {
      PopupsClick r;
      r.endReason = reason;
      result = m_tracker.SendTrackData(c.kind, r, kSomeTime);
    } else {
      TransmissionPopup r;
      r.endReason = reason;
      result = m_tracker.SendTrackData(c.kind, r, kSomeTime);
    }
    EXPECT_EQ(result, 0);
    // A marker after each case: what comes before it is what the case sent.
    PopupsExposure marker;
    marker.endReason = -7;
    m_tracker.SendTrackData(PopupsExposure::kKind, marker, kSomeTime);
    std::string first;
    ASSERT_TRUE(m_reports.Receive(first, paneltest::kBoundMs));
    if (c.sent) {
      EXPECT_TRUE(JqAccepts(first, c.sent, reason, kSomeTime)) << first;
      EXPECT_EQ(first.find_first_of(" \n\r"), std::string::npos) << first;
      std::string next;
      ASSERT_TRUE(m_reports.Receive(next, paneltest::kBoundMs));
      first = next;
    }
    EXPECT_TRUE(JqAccepts(first, "W688|10149", -7, kSomeTime)) << first;
  }
}

TEST_F(TransferPanelTracker, TheWindowStampsMillisecondsAndEveryShowAndMinimiseCounts) {
  paneltest::PointSettings(0, m_reports.Port());
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  char name[] = "TransferPanel";
  char* argv[] = {name, nullptr};
  Widget window(1, argv);
  window.show();
  window.hide();
  window.show();
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  for (int i = 0; i < 2; ++i) {
    std::string record;
    ASSERT_TRUE(m_reports.Receive(record, paneltest::kBoundMs)) << i;
    std::string out;
    ASSERT_EQ(testsupport::RunProgram({"jq", "-r", "[.eventID, .value.end_reason, .createTime] | @tsv"}, &out, record), 0);
    const auto tab1 = out.find('\t');
    const auto tab2 = out.find('\t', tab1 + 1);
    EXPECT_EQ(out.substr(0, tab1), "W688|10149");
    EXPECT_EQ(out.substr(tab1 + 1, tab2 - tab1 - 1), "1");
    const qint64 createTime = std::stoll(out.substr(tab2 + 1));
    EXPECT_GE(createTime, before);
    EXPECT_LE(createTime, after);
  }
  EXPECT_TRUE(window.wasShown);
  // Minimised: the click event with end reason 1.
  window.showMinimized();
  std::string record;
  ASSERT_TRUE(m_reports.Receive(record, paneltest::kBoundMs));
  EXPECT_TRUE(JqAccepts(record, "W688|10150", 1, Parse(record)["createTime"].asInt64())) << record;
}

TEST_F(TransferPanelTracker, AnswersAreReadAndDropped) {
  PopupsClick click;
  click.endReason = 2;
  m_tracker.SendTrackData(PopupsClick::kKind, click, kSomeTime);
  std::string record;
  ASSERT_TRUE(m_reports.Receive(record, paneltest::kBoundMs));
  // The system gave the unbound socket its port at the send: answers can reach it.
  const int trackerPort = m_tracker.Socket().localPort();
  ASSERT_NE(trackerPort, 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_reports.SendTo(trackerPort, "answer " + std::to_string(i)));
  ASSERT_TRUE(m_tracker.Socket().hasPendingDatagrams());
  EXPECT_TRUE(paneltest::PumpUntil([&] { return !m_tracker.Socket().hasPendingDatagrams(); }));
  // It still sends afterwards.
  m_tracker.SendTrackData(PopupsClick::kKind, click, kSomeTime);
  ASSERT_TRUE(m_reports.Receive(record, paneltest::kBoundMs));
  EXPECT_TRUE(JqAccepts(record, "W688|10150", 2, kSomeTime)) << record;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
