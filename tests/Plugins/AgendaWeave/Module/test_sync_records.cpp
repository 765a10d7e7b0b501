// Sync records: filled from cloud items and stored rows, given their operation codes, paired
// with their twins and settled, and read back for reporting and upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>

#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarTableProxy;
using calendartest::ParseDoc;

// The key ownerAccout belongs to the matched data as it is spelt: the DefaultCalendars case that
// drops it expects no calendar name, so a corrected spelling here would break the match.
const char* const kBirthdayData =
    R"({"accountName":"Birthday","accountType":"LOCAL","displayName":"Birthday","ownerAccout":"Birthday"})";
const char* const kWorkData =
    R"({"accountName":"olmar Default","accountType":"LOCAL","displayName":"olmar work","ownerAccout":"Local account"})";

// The tests here build their records through Record(), which ties them to the fixture's database;
// GetDataInfo needs that connection when a record has to be looked up by guid.
class SyncRecords : public calendartest::CalendarTables {
 protected:
  CalendarTableProxy Record() { return CalendarTableProxy(*db); }
};

TEST_F(SyncRecords, ParseNeedsSevenKeys) {
  // Order matters: the first seven entries are the required keys, and the loop below drops them
  // one at a time by index. dataClass and moduleData are optional and must stay behind them.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"guid", "\"77\""},       {"cloudVersion", "5"}, {"localVersion", "1700000000000"}, {"localId", "\"3_pc_event\""},
      {"contentHash", "\"h\""}, {"status", "1"},       {"lastUpdate", "9"},             {"dataClass", "20"},
      {"moduleData", "\"{}\""}};
  // Builds the item without one named member. Testing text.empty() instead of the position puts
  // the brace before whichever member comes first, so dropping guid still gives well-formed JSON.
  auto item = [&](const std::string& without) {
    std::string text;
    for (const auto& m : members)
      if (m.first != without) text += (text.empty() ? "{" : ",") + ("\"" + m.first + "\":" + m.second);
    return ParseDoc(text + "}");
  };
  CalendarTableProxy all = Record();
  ASSERT_TRUE(all.Parse(item("")));
  // Parse converts between JSON types: guid arrives as the string "77" and is held as a number,
  // while localVersion arrives as a bare number and is held as a string.
  EXPECT_EQ(all.guid, boost::optional<int64_t>(77));
  EXPECT_EQ(all.localVersion, boost::optional<std::string>("1700000000000"));
  EXPECT_EQ(all.dataClass, boost::optional<int32_t>(20));
  EXPECT_EQ(all.operationCode, 0);
  for (std::size_t i = 0; i < 7; ++i) {
    CalendarTableProxy record = Record();
    EXPECT_FALSE(record.Parse(item(members[i].first))) << members[i].first;
  }
  // The same two members come in their other JSON form here, guid as a number and localVersion as
  // a string, and are accepted as well. The two optional members stay unset instead of taking a
  // default.
  CalendarTableProxy optional = Record();
  EXPECT_TRUE(optional.Parse(ParseDoc(R"({"guid":1,"cloudVersion":1,"localVersion":"1","localId":"x",)"
                                  R"("contentHash":"h","status":1,"lastUpdate":1})")));
  EXPECT_FALSE(optional.dataClass);
  EXPECT_FALSE(optional.moduleData);
}

TEST_F(SyncRecords, LoadStoredRows) {
  Run("INSERT INTO Sync (localId, dataClass, localStatus, tableId, moduleData) VALUES ('9_pc_event', 20, 2, "
      "'9_event', NULL);");
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(db->SearchRecord(std::string(CalendarTableProxy::kMappingQuery) + " WHERE localId = '9_pc_event';", rows));
  ASSERT_EQ(rows.size(), 1u);
  CalendarTableProxy record = Record();
  ASSERT_TRUE(record.Load(rows[0]));
  // Columns the insert left out read back as 0 and the NULL moduleData as an empty string, so a
  // loaded record holds values where a parsed one can hold none.
  EXPECT_EQ(record.guid, boost::optional<int64_t>(0));
  EXPECT_EQ(record.cloudVersion, boost::optional<int64_t>(0));
  EXPECT_EQ(record.localStatus, boost::optional<int32_t>(2));
  EXPECT_EQ(record.moduleData, boost::optional<std::string>(""));
  // The table id is the number before the underscore: 9_event gives 9.
  EXPECT_EQ(record.GetTableId(), 9);
  // A row with too few columns is refused, where reading on would index past its end.
  CalendarTableProxy shortRow = Record();
  EXPECT_FALSE(shortRow.Load({"1", "2"}));
}

TEST_F(SyncRecords, LocalAndCloudRules) {
  // One row of the local rule: the state before the call, then the result, the code and the
  // localStatus expected after it. preset is an operation code the record already carries.
  struct Local {
    int localStatus;
    int64_t guid;
    int legacy = 0;
    int preset;
    bool result;
    int code;
    int localStatusAfter;
  };
  // Status 1 gives 11. Status 2 gives 21 with a guid, but 11 without one, as the cloud has nothing
  // to update. Status 3 gives 31 with a guid and 33 without. Legacy rows ignore their guid: status
  // 3 with guid 5 gives 33 and status 0 gives 11, and both end with localStatus 1 instead of 0. A
  // preset 21 survives status 0 and counts as something to do, where status 0 alone returns false.
  for (const Local& c : {
           Local{1, 0, 0, 0, true, 11, 0},  Local{2, 5, 0, 0, true, 21, 0},  Local{2, 0, 0, 0, true, 11, 0},
           Local{3, 5, 0, 0, true, 31, 0},  Local{3, 0, 0, 0, true, 33, 0},  Local{0, 5, 0, 0, false, 0, 0},
           Local{3, 5, 1, 0, true, 33, 1},  Local{0, 5, 1, 0, true, 11, 1},  Local{0, 5, 0, 21, true, 21, 0},
       }) {
    SCOPED_TRACE(testing::Message() << c.localStatus << "/" << c.guid << "/" << c.legacy << "/" << c.preset);
    CalendarTableProxy record = Record();
    record.localStatus = c.localStatus;
    record.guid = c.guid;
    record.legacy = c.legacy;
    record.operationCode = c.preset;
    EXPECT_EQ(record.UpdateSyncStatus(false), c.result);
    EXPECT_EQ(record.operationCode, c.code);
    EXPECT_EQ(*record.localStatus, c.localStatusAfter);
  }
  // The argument true selects the cloud rule, which reads status and not localStatus. Statuses 3
  // and 4 both give 32. An unknown status such as 5 leaves code 0 and is logged with its guid, yet
  // the call still returns true.
  for (const auto& c : std::vector<std::pair<int, int>>{{1, 12}, {2, 22}, {3, 32}, {4, 32}, {0, 0}, {5, 0}}) {
    CalendarTableProxy record = Record();
    record.status = c.first;
    record.guid = 4242;
    EXPECT_TRUE(record.UpdateSyncStatus(true));
    EXPECT_EQ(record.operationCode, c.second) << c.first;
  }
  calendartest::ExpectLogged("data error, [status:5, guid:4242]");
}

TEST_F(SyncRecords, Twins) {
  struct Side {
    boost::optional<int64_t> guid;
    boost::optional<std::string> hash;
    int legacy = 0;
  };
  struct Case {
    const char* name;
    Side cloud;
    Side local;
    bool twins;
  };
  // Equal guids settle the matter even when the hashes differ. With other guids or none, a shared
  // hash counts only if the local row is legacy.
  const Case cases[] = {
      {"equal guids", {7, std::string("a")}, {7, std::string("b"), 0}, true},
      {"other guids, same hash", {7, std::string("a")}, {8, std::string("a"), 0}, false},
      {"other guids, legacy with the hash", {7, std::string("a")}, {8, std::string("a"), 1}, true},
      {"legacy without guid, same hash", {7, std::string("a")}, {boost::none, std::string("a"), 1}, true},
      // Hash-less rows would pair with whichever hash-less item came first.
      {"legacy, both without hash", {7, boost::none}, {boost::none, boost::none, 1}, false},
      {"legacy, both hashes empty", {7, std::string()}, {boost::none, std::string(), 1}, false},
      {"no guid, not legacy", {boost::none, std::string("a")}, {boost::none, std::string("a"), 0}, false},
  };
  for (const Case& c : cases) {
    CalendarTableProxy cloud = Record();
    cloud.guid = c.cloud.guid;
    cloud.contentHash = c.cloud.hash;
    CalendarTableProxy local = Record();
    local.guid = c.local.guid;
    local.contentHash = c.local.hash;
    local.legacy = c.local.legacy;
    // The cloud record stands on the left and the local one, which carries the legacy flag, on the
    // right. Keep that order, since the cases say nothing about the reverse.
    EXPECT_EQ(cloud == local, c.twins) << c.name;
  }
}

TEST_F(SyncRecords, CloudToLocal) {
  // Status 2 makes 22 the code that the cloud rule gives, so a 0 in the blocks below means that
  // the comparison with the twin held the change back.
  auto cloudRecord = [&](int64_t lastUpdate, boost::optional<int64_t> cloudVersion) {
    CalendarTableProxy cloud = Record();
    cloud.guid = 50;
    cloud.status = 2;
    cloud.lastUpdate = lastUpdate;
    cloud.cloudVersion = cloudVersion;
    cloud.contentHash = std::string("h");
    cloud.moduleData = std::string("{}");
    return cloud;
  };
  // The stored side holds cloudVersion 4 and the same hash and moduleData as the cloud record, so
  // a block changes just the one value it is about.
  auto localRecord = [&](const char* localVersion, int localStatus, int legacy) {
    CalendarTableProxy local = Record();
    local._id = 3;
    local.tableId = std::string("8_event");
    local.localVersion = std::string(localVersion);
    local.localStatus = localStatus;
    local.legacy = legacy;
    local.cloudVersion = 4;
    local.contentHash = std::string("h");
    local.moduleData = std::string("{}");
    return local;
  };

  {  // The local side is newer: it goes up under the cloud's identity.
    CalendarTableProxy cloud = cloudRecord(5, 6);
    CalendarTableProxy local = localRecord("9", 1, 0);
    // The cloud's lastUpdate is weighed against the local localVersion, which is text: "9" beats
    // 5. False says the local side won. Its localStatus 1 would give 11 by itself, but the guid
    // taken over from the twin makes it 21.
    EXPECT_FALSE(cloud.CloudToLocal(&local));
    EXPECT_EQ(cloud.operationCode, 0);
    EXPECT_EQ(local.operationCode, 21);
    EXPECT_EQ(local.guid, boost::optional<int64_t>(50));
    EXPECT_EQ(local.cloudVersion, boost::optional<int64_t>(6));
    EXPECT_TRUE(cloud.matched);
    EXPECT_TRUE(cloud.sameContent);
  }
  {  // A legacy twin that is newer is sent as an addition.
    CalendarTableProxy cloud = cloudRecord(5, 6);
    CalendarTableProxy local = localRecord("9", 3, 1);
    EXPECT_FALSE(cloud.CloudToLocal(&local));
    EXPECT_EQ(local.operationCode, 11);
    EXPECT_EQ(*local.localStatus, 0);
  }
  {  // Equal stamps go to the cloud; a newer cloudVersion is applied.
    CalendarTableProxy cloud = cloudRecord(9, 6);
    // Both hashes are still "h", so sameContent turning false below shows that moduleData itself
    // is compared.
    cloud.moduleData = std::string(R"({"title":"new"})");
    // With stamps 9 and 9 the pending local change, status 2, is given up and its status cleared.
    // Version 6 against the stored 4 then yields 22.
    CalendarTableProxy local = localRecord("9", 2, 0);
    EXPECT_TRUE(cloud.CloudToLocal(&local));
    EXPECT_EQ(cloud.operationCode, 22);
    EXPECT_FALSE(cloud.sameContent);
    EXPECT_EQ(local.operationCode, 0);
    EXPECT_EQ(*local.localStatus, 0);
    // The cloud record takes over the row's _id and tableId, which tie the update to the existing
    // entry instead of a new one.
    EXPECT_EQ(cloud.tableId, boost::optional<std::string>("8_event"));
    EXPECT_EQ(cloud._id, boost::optional<int32_t>(3));
  }
  {  // Nothing newer in the cloud, or no cloudVersion at all: nothing to apply.
    CalendarTableProxy same = cloudRecord(9, 4);
    CalendarTableProxy local = localRecord("9", 0, 0);
    EXPECT_TRUE(same.CloudToLocal(&local));
    EXPECT_EQ(same.operationCode, 0);
    CalendarTableProxy none = cloudRecord(9, boost::none);
    CalendarTableProxy other = localRecord("", 0, 0);
    EXPECT_TRUE(none.CloudToLocal(&other));
    EXPECT_EQ(none.operationCode, 0);
  }
  {  // Without a twin: the cloud rule alone.
    CalendarTableProxy cloud = cloudRecord(9, 6);
    EXPECT_TRUE(cloud.CloudToLocal(nullptr));
    EXPECT_EQ(cloud.operationCode, 22);
    EXPECT_FALSE(cloud.matched);
  }
}

TEST_F(SyncRecords, DefaultCalendars) {
  struct Case {
    const char* moduleData;
    int dataClass;
    const char* hash;
    const char* name;
  };
  // The name returned is displayName, not accountName: the work data gives "olmar work". It takes
  // dataClass 10, so the same text under 20 gives nothing. accountType is compared with case, and
  // text that is not JSON yields no name instead of an error.
  const Case cases[] = {
      {kWorkData, 10, "h", "olmar work"},
      {kBirthdayData, 10, "h", "Birthday"},
      {kWorkData, 20, "h", ""},
      {kWorkData, 10, "", ""},
      {R"({"accountName":"Birthday","accountType":"LOCAL","displayName":"Birthday"})", 10, "h", ""},
      {R"({"accountName":"Birthday","accountType":"local","displayName":"Birthday","ownerAccout":"Birthday"})", 10,
       "h", ""},
      {"{", 10, "h", ""},
  };
  for (const Case& c : cases) {
    CalendarTableProxy record = Record();
    record.moduleData = std::string(c.moduleData);
    record.dataClass = c.dataClass;
    record.contentHash = std::string(c.hash);
    EXPECT_EQ(record.GetDafaultCalendarType(), c.name) << c.moduleData << " " << c.dataClass;
  }
}

TEST_F(SyncRecords, DataInfoAndPushItems) {
  struct Case {
    boost::optional<std::string> tableId;
    int id;
    int kind;
  };
  // The number before the underscore becomes the id and the suffix the kind: event is 2, calendar
  // is 1, and a bare 15 keeps its id with kind 0. An id that cannot be read is -1 and is logged.
  for (const Case& c : {Case{std::string("15_event"), 15, 2}, Case{std::string("15_calendar"), 15, 1},
                        Case{std::string("15"), 15, 0}, Case{std::string(""), -1, 0}}) {
    CalendarTableProxy record = Record();
    record.tableId = c.tableId;
    record.appliedOperation = 2;
    const Calendar::DataInfo info = record.GetDataInfo();
    EXPECT_EQ(info.id, c.id) << *c.tableId;
    EXPECT_EQ(info.kind, c.kind) << *c.tableId;
    EXPECT_EQ(info.operation, 2);
  }
  calendartest::ExpectLogged("localId formate error");
  // Without tableId it is read back by guid.
  Run("INSERT INTO Sync (localId, guid, tableId) VALUES ('x', 321, '44_event');");
  CalendarTableProxy stored = Record();
  stored.guid = 321;
  EXPECT_EQ(stored.GetDataInfo().id, 44);

  CalendarTableProxy record = Record();
  // This is 2^53 + 1, which a double cannot hold; it would come back as 9007199254740992. The
  // exact digits below prove that the guid stays an integer all the way into the JSON text.
  record.guid = 9007199254740993LL;
  record.moduleData = std::string(R"({"title":"x"})");
  record.dataClass = 20;
  SystemTool::IO::JsonDocument item = ParseDoc("{}");
  // title is not a record member: the call still returns true and adds nothing. The unset
  // contentHash and cloudVersion are written as an empty string and 0, and moduleData goes in as
  // one escaped string, not as a nested object.
  for (const char* key : {"guid", "moduleData", "dataClass", "contentHash", "cloudVersion", "title"})
    EXPECT_TRUE(record.GetSyncJson(item, key));
  EXPECT_EQ(item.ToJson(), R"({"cloudVersion":0,"contentHash":"","dataClass":20,"guid":9007199254740993,)"
                           R"("moduleData":"{\"title\":\"x\"}"})");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
