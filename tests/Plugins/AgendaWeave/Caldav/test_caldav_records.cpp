// The account record, the calendar and event records, ToJson, TokenExpired and the factory.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/ExchangeClient.h"
#include "Plugins/AgendaWeave/Caldav/GoogleClient.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/CaldavFixture.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using caldavtest::AccountRow;

class CaldavRecords : public caldavtest::CaldavFixture {};

// Also shows that the credential lies enciphered in the table: the raw column differs from what
// was written, while ReadAccount gives the original back.
TEST_F(CaldavRecords, RowDeciphersCredentialsAndShortRowStaysEmpty) {
  AccountRow row;
  row.id = "4";
  row.authorization = "Basic YWxpY2U6c2VjcmV0";
  row.syncURL = "http://127.0.0.1:9";
  row.frequency = "600";
  WriteAccount(row);
  EXPECT_NE(Value("SELECT authorization FROM caldavAccount WHERE _id = 4;"), row.authorization);
  const Caldav::CaldavAccount account = ReadAccount("4");
  EXPECT_EQ(account._id, "4");
  EXPECT_EQ(account.authorization, row.authorization);
  EXPECT_EQ(account.syncURL, row.syncURL);
  EXPECT_EQ(account.frequency, "600");
  EXPECT_EQ(account.status, "0");

  // Eight fields are too few. The constructor then fills in nothing, not even the values it was
  // given, so the empty _id is how a caller can tell.
  const Caldav::CaldavAccount shortRow(std::vector<std::string>{"1", "caldav", "a", "", "", "u", "5", "0"});
  EXPECT_TRUE(shortRow._id.empty());
  EXPECT_TRUE(shortRow.source.empty());
}

TEST(CaldavRecordValues, PeriodAndIdReading) {
  // ReadPeriod takes the leading number and ignores the rest, while CheckedId wants digits alone.
  // So "1 OR 1=1" is period 1 but no id, and "99999999999" is cut to INT32_MAX as a period yet
  // still fits the long long of an id.
  const struct {
    const char* text;
    int32_t period;
    bool isId;
  } cases[] = {
      {"600", 600, true},   {"  42abc", 42, false}, {"-5", -5, false},      {"+7", 7, false},
      {"abc", 0, false},    {"", 0, false},         {"1 OR 1=1", 1, false}, {"99999999999", INT32_MAX, true},
      {"0", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Caldav::ReadPeriod(c.text), c.period) << c.text;
    long long id = -1;
    EXPECT_EQ(Caldav::CheckedId(c.text, id), c.isId) << c.text;
  }
}

// Ordering looks at the address only. A changed ctag or etag therefore never shows up in a set
// difference and has to be compared separately.
TEST(CaldavRecordValues, CalendarsAndEventsAreKeyedByAddressAlone) {
  std::set<Caldav::CaldavCalendar> one{Caldav::CaldavCalendar("/a/", "A", "tag-1")};
  std::set<Caldav::CaldavCalendar> other{Caldav::CaldavCalendar("/a/", "A", "tag-2", "#fff", "1", "0")};
  // Inserting an equal address keeps the old element with its old tag; to replace it, the old one
  // must be erased first.
  EXPECT_FALSE(one.insert(Caldav::CaldavCalendar("/a/", "B", "tag-3")).second);
  EXPECT_EQ(one.begin()->ctag, "tag-1");
  std::vector<Caldav::CaldavCalendar> difference;
  std::set_difference(one.begin(), one.end(), other.begin(), other.end(), std::back_inserter(difference));
  EXPECT_TRUE(difference.empty());
  const Caldav::CaldavCalendar three("/b/", "B", "t");
  EXPECT_EQ(three.color, "");
  EXPECT_EQ(three.canEdit, "0");
  EXPECT_EQ(three.visible, "1");
  std::set<Caldav::CaldavEvent> events{Caldav::CaldavEvent("/a/1.ics", "e1"), Caldav::CaldavEvent("/a/1.ics", "e2")};
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(CaldavRecords, ToJsonEscapesTextsAndNeverCarriesTheCredential) {
  AccountRow row;
  row.id = "12";
  row.account = "al\"ice\\";
  row.authorization = "Basic c2VjcmV0LXRva2Vu";
  row.syncURL = "http://127.0.0.1:9/dav";
  // Not a number, so it must come out as 0; the JSON writes the frequency unquoted.
  row.frequency = "never";
  WriteAccount(row);
  auto client = Client("12");
  const std::string json = client->ToJson();
  EXPECT_EQ(json, R"({"_id":12, "source":"caldav", "account":"al\"ice\\", "syncURL":"http://127.0.0.1:9/dav","frequency":0})");
  // Parsed back as well, to show that the escaped quote and backslash yield the original account
  // name.
  const Json::Value parsed = Parse(json);
  EXPECT_EQ(parsed["account"].asString(), row.account);
  EXPECT_EQ(json.find("c2VjcmV0"), std::string::npos);
}

// Two rows, so that an update reaching beyond its own account would show on number 5.
TEST_F(CaldavRecords, TokenExpiredMarksTheRowAndAnUnusableIdWritesNothing) {
  AccountRow row;
  row.id = "3";
  WriteAccount(row);
  row.id = "5";
  row.account = "bob";
  WriteAccount(row);
  auto client = Client("3");
  EXPECT_TRUE(client->TokenExpired());
  EXPECT_EQ(Value("SELECT _id, status FROM caldavAccount ORDER BY _id;"), "3|1");
  EXPECT_EQ(Value("SELECT status FROM caldavAccount WHERE _id = 5;"), "0");

  Caldav::CaldavAccount odd = ReadAccount("5");
  // Placed in a condition as it stands, this text would match every row. It must be refused before
  // any statement runs, which the false result and the unchanged status show.
  odd._id = "5 OR 1=1";
  Caldav::CaldavClient injected(odd, *db);
  EXPECT_FALSE(injected.TokenExpired());
  EXPECT_EQ(Value("SELECT status FROM caldavAccount WHERE _id = 5;"), "0");
}

TEST_F(CaldavRecords, FactoryPicksTheClientBySourceExactly) {
  Caldav::ClientFactory factory(*db);
  enum Kind { Dav, Google, Exchange };
  // The source is matched with case: "Google" and "EXCHANGE" fall back to the plain client, as do
  // the empty and the unregistered names.
  const struct {
    const char* source;
    Kind kind;
  } cases[] = {{"caldav", Dav},       {"", Dav},         {"Google", Dav},        {"EXCHANGE", Dav},
               {"bizcal", Dav},       {"google", Google}, {"exchange", Exchange}};
  for (const auto& c : cases) {
    Caldav::CaldavAccount account;
    account._id = "1";
    account.source = c.source;
    std::shared_ptr<Caldav::ICalendarClient> client = factory.CreateClient(account);
    ASSERT_NE(client, nullptr) << c.source;
    const bool google = dynamic_cast<Caldav::GoogleClient*>(client.get()) != nullptr;
    const bool exchange = dynamic_cast<Caldav::ExchangeClient*>(client.get()) != nullptr;
    // A GoogleClient is ruled out first, so it is not counted as plain even if the cast succeeds.
    // An ExchangeClient is not ruled out, so the check below also requires that it is no
    // CaldavClient.
    const bool dav = !google && dynamic_cast<Caldav::CaldavClient*>(client.get()) != nullptr;
    EXPECT_EQ(dav, c.kind == Dav) << c.source;
    EXPECT_EQ(google, c.kind == Google) << c.source;
    EXPECT_EQ(exchange, c.kind == Exchange) << c.source;
  }
  // Only google and exchange are registered; the plain client is the fallback and has no entry.
  EXPECT_EQ(Caldav::ClientFactory::registerMap.size(), 2u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
