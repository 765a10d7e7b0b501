/*
 * Checks the usage reports that a report worker builds from the note database and hands to a
 * recording host. Statistics are queued and leave when the minute event pops the queue, whereas
 * purge, failure and upload reports reach the host at once. The fixture ties the worker, the
 * database and the host together through one shared control object, which also owns the day and
 * minute events. Expected reports are compared as whole text lines, which works because the worker
 * gets a fixed clock. The last test drives the same events through the polling timer, tick by
 * tick.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Framework/ISyncWorker.h"
#include "Plugins/MemoWeave/Framework/PollingHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Report/NoteReportWorker.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"
#include "tests/support/TestHelpers.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// The clock handed to the worker returns this value in seconds, while the rows and the reports
// count in milliseconds.
const std::int64_t kNow = 1800000000;  // seconds
const std::int64_t kNowMs = kNow * 1000;
// Sixty days in milliseconds: 60 * 86400 * 1000. The value does not fit into 32 bits, so it has to
// stay a 64-bit constant.
const std::int64_t kSixtyDays = 5184000000;

// A display-settings call that throws inside the host.
class ThrowingHost : public weavehost::RecordingController {
 public:
  // The worker is expected to catch this and report its default settings instead of letting the
  // exception out.
  void GetNoteDisplaySettings(const std::string&, NoteDisplaySettings&) override {
    throw std::runtime_error("settings unavailable");
  }
};

// Sets up the tables the reports read, a worker with a fixed clock and a host that records what it
// is given. In the rows, deleted is 1 for a live entry, 0 for one in the recycle bin and -1 for
// one purged for good.
class NoteReports : public NotesDb {
 protected:
  void SetUp() override {
    NotesDb::SetUp();
    info = NoteControlInfo::GetInstance();
    // The control object is a singleton that outlives the test, so the pointers set here are taken
    // back in TearDown.
    info->SetSyncController(&host);
    ASSERT_TRUE(helper->InitCommonDB());
    // The note tables as the note store creates them, and the to-do table as its store does.
    NoteDBModule notes;
    ASSERT_TRUE(notes.InitNoteBookTable());
    ASSERT_TRUE(notes.InitNoteTable());
    ASSERT_TRUE(notes.InitTagTable());
    ASSERT_TRUE(notes.InitResourceTable());
    // Only guid is mandatory without a default, and deleted defaults to 1, so a to-do inserted
    // with guid and type alone is live.
    ASSERT_TRUE(helper->Transaction(
        {"create table if not exists ToDo(id integer primary key autoincrement not null, guid text not null, deleted "
         "integer not null default 1, type integer not null default 0, dirty integer not null default 0, "
         "localDataStatus integer not null default 0);"}));
    worker = std::make_unique<NoteReportWorker>([] { return kNow; });
    ASSERT_TRUE(worker->Init());
  }
  void TearDown() override {
    // The worker goes first because its destruction takes its handlers off the shared events, and
    // it should do so while the fixture is still whole.
    worker.reset();
    info->SetAccountHelper(nullptr);
    info->SetSyncController(nullptr);
    NotesDb::TearDown();
  }

  // Builds the insert for one note. The parameters are in order of how often tests set them, not
  // in column order, so check the placeholders when adding one. Texts pass through Literal, which
  // lets a title such as "it's, old" hold a quote. Type 7 stands for a meeting note.
  static std::string NoteSql(const std::string& guid, int deleted, std::int64_t updateTime, int dirty = 0,
                             const std::string& title = "t", int type = 1, int isAi = 0, const std::string& bg = "",
                             int important = 0, int stickTop = 0, const std::string& content = "") {
    return SFormat(
        "insert into Note(guid, deleted, createTime, updateTime, noteBookGuid, title, contentNote, importantLevel, "
        "bgColor, type, stickTop, dirty, isAiNote) values({0}, {1}, 0, {2}, 'nb', {3}, {4}, {5}, {6}, {7}, "
        "{8}, {9}, {10});",
        SystemTool::SqlText::Literal(guid), deleted, updateTime, SystemTool::SqlText::Literal(title),
        SystemTool::SqlText::Literal(content), important, SystemTool::SqlText::Literal(bg), type, stickTop, dirty,
        isAi);
  }
  // Forwards whatever it is given, so the default arguments of NoteSql fill the rest. Its
  // assertion ends only this helper, not the calling test.
  template <typename... Args>
  void AddNote(Args&&... args) {
    ASSERT_TRUE(helper->Update(NoteSql(std::forward<Args>(args)...)));
  }
  void AddDocument(const std::string& guid, int deleted, std::int64_t updateTime, int dirty, const std::string& name) {
    Document doc;
    doc.guid = guid;
    doc.deleted = deleted;
    doc.updateTime = updateTime;
    doc.name = name;
    doc.mime = "pdf";
    ASSERT_TRUE(helper->Update(doc.GetReplaceSQL(SQLOperatorType::Insert)));
    // The dirty mark is written by a second statement, an update of the row just inserted; a clean
    // document gets the insert alone.
    if (dirty) {
      doc.dirty = dirty;
      ASSERT_TRUE(helper->Update(doc.GetReplaceSQL(SQLOperatorType::Update)));
    }
  }
  std::string Cell(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }
  // The reports sent so far whose event id is the given one.
  std::vector<std::string> Sent(const std::string& eventId) {
    std::vector<std::string> out;
    // Searches the raw line, closing quote included, so an id that is only the beginning of a
    // longer one does not match.
    for (const auto& text : host.Reports())
      if (text.find("\"eventID\":\"" + eventId + "\"") != std::string::npos) out.push_back(text);
    return out;
  }
  // Spells out one report line exactly as the host must receive it: no spaces, keys in
  // alphabetical order, a line feed at the end. The value is inserted as ready JSON, so null or an
  // object can be passed. With "null" and day 0 the line ends in
  // "isDayReport":0,"pType":0,"value":null}.
  static std::string Record(const std::string& id, int pType, const std::string& value, int day) {
    return "{\"createTime\":" + std::to_string(kNowMs) + ",\"eventID\":\"" + id +
           "\",\"isDayReport\":" + std::to_string(day) + ",\"pType\":" + std::to_string(pType) +
           ",\"value\":" + value + "}\n";
  }

  weavehost::RecordingController host;
  NoteControlInfo* info = nullptr;
  std::unique_ptr<NoteReportWorker> worker;
};

// Three events of two kinds and one ready-made text share a single queue and must come out in the
// order they went in. The success flag turns into a result of 1 or 0 beside the module id and the
// error code.
TEST_F(NoteReports, QueuedEventsAreCompactSortedAndLeaveInOrderEachMinute) {
  worker->PushW688_10085(21, true, 0);
  worker->PushW688_10085(22, false, 7);
  worker->PushW688_10078();
  // PushData gets a named string here, and its text has to arrive unchanged, without being wrapped
  // in a record.
  std::string raw = "prebuilt\n";
  worker->PushData(raw);
  EXPECT_TRUE(host.Reports().empty()) << "queued events wait for the minute";
  worker->PopData();
  EXPECT_EQ(host.Reports(),
            (std::vector<std::string>{Record("W688|10085", 0, "{\"errorCode\":0,\"moduleID\":21,\"result\":1}", 1),
                                      Record("W688|10085", 0, "{\"errorCode\":7,\"moduleID\":22,\"result\":0}", 1),
                                      Record("W688|10078", 0, "null", 0), "prebuilt\n"}));
  worker->PopData();  // nothing left
  EXPECT_EQ(host.Reports().size(), 4u);
}

// Nothing pops the queue here, yet both failures have arrived, and they come through the host's
// failure channel and not as report lines.
TEST_F(NoteReports, FailureReportsGoStraightToTheHost) {
  worker->PushW688_10259("note", -3, " ");
  worker->PushW688_10259("todo", 12, " ");
  auto failures = host.Failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].module, "note");
  EXPECT_EQ(failures[0].code, -3);
  EXPECT_EQ(failures[0].detail, " ");
  EXPECT_EQ(failures[1].module, "todo");
  EXPECT_EQ(failures[1].code, 12);
  EXPECT_TRUE(host.Reports().empty());
}

// The limit is strict: a note exactly sixty days old stays, one a millisecond older goes. Live
// notes stay whatever their age, and so does a binned note whose change still waits for upload.
TEST_F(NoteReports, PurgeTakesOnlyNotesOlderThanSixtyDays) {
  AddNote("exact", 0, kNowMs - kSixtyDays, 0, "sixty days");
  AddNote("older", 0, kNowMs - kSixtyDays - 1, 0, "it's, old");
  AddNote("ancient", 0, 1000, 0, "ancient");
  AddNote("dirty", 0, 1000, 1, "waiting upload");
  AddNote("live", 1, 1000, 0, "live");
  AddNote("young", 0, kNowMs - 1000, 0, "young");
  worker->PushW688_10173();
  auto sent = Sent("W688|10173");
  ASSERT_EQ(sent.size(), 1u);
  // Each entry is the guid, a comma and the title. The title is not escaped for commas, so only
  // the first comma separates the two.
  EXPECT_EQ(sent[0], Record("W688|10173", 0, "{\"Notes\":[\"older,it's, old\",\"ancient,ancient\"]}", 1));
  // A purge keeps the row: deleted becomes -1 and dirty becomes 1, which marks the deletion as a
  // change of its own. The inner select fixes the order of the joined text to the order of
  // insertion.
  EXPECT_EQ(Cell("select group_concat(guid||':'||deleted||':'||dirty||':'||localDataStatus, ' ') from "
                 "(select * from Note order by id);"),
            "exact:0:0:0 older:-1:1:0 ancient:-1:1:0 dirty:0:1:0 live:1:0:0 young:0:0:0");

  // A second day: nothing old is left in the bin, so no event.
  worker->PushW688_10173();
  EXPECT_EQ(Sent("W688|10173").size(), 1u);
}

TEST_F(NoteReports, FailedPhysicalDeleteIsNotListedAsPurged) {
  AddNote("stuck", 0, 1000, 0, "stuck");
  AddNote("gone", 0, 1000, 0, "gone");
  AddDocument("dstuck", 0, 1000, 0, "a.pdf");
  AddDocument("dgone", 0, 1000, 0, "b.pdf");
  // The trigger aborts an update of this one row only. A purge that changed all rows in a single
  // statement would lose the other note too, so this also shows that one failure does not hold up
  // the rest.
  ASSERT_TRUE(helper->Update("create trigger keepNote before update on Note when old.guid = 'stuck' begin select "
                             "raise(abort, 'locked'); end;"));
  ASSERT_TRUE(helper->Update("create trigger keepDoc before update on Document when old.guid = 'dstuck' begin "
                             "select raise(abort, 'locked'); end;"));
  worker->PushW688_10173();
  worker->PushW688_10174();
  EXPECT_EQ(Sent("W688|10173"), (std::vector<std::string>{Record("W688|10173", 0, "{\"Notes\":[\"gone,gone\"]}", 1)}));
  EXPECT_EQ(Sent("W688|10174"),
            (std::vector<std::string>{Record("W688|10174", 0, "{\"Documents\":[\"dgone,b.pdf\"]}", 1)}));
  // The refused row is still in the bin with deleted 0, which leaves it for a later purge to find.
  EXPECT_EQ(Cell("select deleted from Note where guid = 'stuck';"), "0");
  EXPECT_EQ(Cell("select deleted from Document where guid = 'dstuck';"), "0");
}

// The same limit and the same exceptions as for notes, with the file name in place of the title;
// the quote in o'ld.pdf must survive both the update and the report.
TEST_F(NoteReports, PurgeTakesOnlyDocumentsOlderThanSixtyDays) {
  AddDocument("exact", 0, kNowMs - kSixtyDays, 0, "exact.pdf");
  AddDocument("older", 0, kNowMs - kSixtyDays - 1, 0, "o'ld.pdf");
  AddDocument("dirty", 0, 1000, 1, "dirty.pdf");
  AddDocument("live", 1, 1000, 0, "live.pdf");
  worker->PushW688_10174();
  EXPECT_EQ(Sent("W688|10174"),
            (std::vector<std::string>{Record("W688|10174", 0, "{\"Documents\":[\"older,o'ld.pdf\"]}", 1)}));
  EXPECT_EQ(Cell("select group_concat(guid||':'||deleted||':'||dirty, ' ') from (select * from Document order by id);"),
            "exact:0:0 older:-1:1 dirty:0:1 live:1:0");
  // Purged documents are at -1 and no longer match, so a second run finds nothing and sends no
  // empty event.
  worker->PushW688_10174();
  EXPECT_EQ(Sent("W688|10174").size(), 1u);
}

TEST_F(NoteReports, NoteStatisticsGoInBatchesOfFifty) {
  std::vector<std::string> rows;
  // Live and binned notes alternate, and both kinds are counted. Notes 3 and 5 carry the meeting
  // type and the AI mark, at places where the first batch can be checked.
  for (int i = 0; i < 120; ++i) rows.push_back(NoteSql("n" + std::to_string(i), i % 2, 1000, 0, "t", i == 3 ? 7 : 1, i == 5 ? 1 : 0));
  // A purged note must be left out: 120 counted notes give 50, 50 and 20, and with this one the
  // last batch would hold 21.
  rows.push_back(NoteSql("purged", -1, 1000));
  ASSERT_TRUE(helper->Transaction(rows));
  worker->PushW688_10304();
  worker->PopData();
  auto sent = Sent("W688|10304");
  ASSERT_EQ(sent.size(), 3u);
  std::vector<Json::ArrayIndex> sizes;
  for (const auto& text : sent) sizes.push_back(Parse(text)["value"]["info"].size());
  EXPECT_EQ(sizes, (std::vector<Json::ArrayIndex>{50, 50, 20}));
  // Entries follow the table order: note 3 is a meeting note, note 5 an AI note.
  EXPECT_NE(sent[0].find("\"value\":{\"info\":[{\"if_AI\":0,\"if_meet\":0},{\"if_AI\":0,\"if_meet\":0},"
                         "{\"if_AI\":0,\"if_meet\":0},{\"if_AI\":0,\"if_meet\":1},{\"if_AI\":0,\"if_meet\":0},"
                         "{\"if_AI\":1,\"if_meet\":0},{"),
            std::string::npos)
      << sent[0];
  EXPECT_EQ(sent[0].back(), '\n');
}

// Two cases that look alike must differ: an empty table gives no event, while a table holding
// nothing but purged notes gives one event whose value is null.
TEST_F(NoteReports, OnlyPurgedNotesGiveOneNullStatistics) {
  worker->PushW688_10304();  // empty table: no event
  worker->PopData();
  EXPECT_TRUE(Sent("W688|10304").empty());
  AddNote("p1", -1, 1000);
  AddNote("p2", -1, 1000);
  worker->PushW688_10304();
  worker->PopData();
  EXPECT_EQ(Sent("W688|10304"), (std::vector<std::string>{Record("W688|10304", 0, "null", 1)}));
}

// One day event collects the figures of the whole store and one minute event sends them. The rows
// are chosen so that each kind also has entries that must not be counted.
TEST_F(NoteReports, DayEventReportsTheStoreAndTheMinuteEventSendsIt) {
  AccountHelper account;
  ASSERT_TRUE(account.Init());
  account.SetOpenID("open-1");
  info->SetAccountHelper(&account);
  std::vector<std::string> lines;
  host.SetPrinter([&lines](const std::string& line) { lines.push_back(line); });
  SyncUserInfo user;
  user.noteSyncOn = true;
  host.SetUserInfo(user, true);
  NoteDisplaySettings shown;
  // All six values differ from the defaults reported when the settings cannot be read, such as
  // word size 16 against 14, so a fallback to the defaults would be noticed.
  shown.hideState = 1;
  shown.listSort = 2;
  shown.displayWordNum = 0;
  shown.syncState = 1;
  shown.defaultWordSize = 16;
  shown.encNoteDisplay = 0;
  host.SetNoteDisplaySettings(shown, true);

  // One live, one binned and one purged note. The binned one is pinned as well but does not count
  // towards top_num, and the purged one has all the marks except the pin, yet counts nowhere.
  AddNote("a", 1, kNowMs, 0, "a", 7, 1, "#fff", 2, 1);
  AddNote("b", 0, kNowMs, 0, "b", 1, 0, "#", 0, 1);
  AddNote("c", -1, kNowMs, 0, "c", 7, 1, "#000", 3, 0);
  ASSERT_TRUE(helper->Transaction({"insert into Tag(guid, noteGuid, createTime, updateTime, name, bgColor, type) values('t1', 'a', 0, 0, 'tag', 'red', 0);",
                                   "insert into Tag(guid, noteGuid, createTime, updateTime, name, bgColor, type) values('t2', 'a', 0, 0, 'tag', 'red', 0);",
                                   "insert into Tag(guid, noteGuid, createTime, updateTime, name, bgColor, type) values('t3', 'c', 0, 0, 'tag', 'red', 0);",
                                   "insert into NoteBook(name, iconColor, guid, deleted, parentGuid) values('nb', 'blue', 'root1', 1, '-1');",
                                   "insert into NoteBook(name, iconColor, guid, deleted, parentGuid) values('nb', 'blue', 'root2', 1, '');",
                                   "insert into NoteBook(name, iconColor, guid, deleted, parentGuid) values('nb', 'blue', 'child1', 1, 'root1');",
                                   "insert into NoteBook(name, iconColor, guid, deleted, parentGuid) values('nb', 'blue', 'child2', 1, 'root2');",
                                   "insert into NoteBook(name, iconColor, guid, deleted, parentGuid) values('nb', 'blue', 'grand1', 1, 'child1');",
                                   "insert into NoteBook(name, iconColor, guid, deleted, parentGuid) values('nb', 'blue', 'great1', 1, 'grand1');",
                                   "insert into NoteBook(name, iconColor, guid, deleted, parentGuid) values('nb', 'blue', 'dead', 0, '-1');",
                                   "insert into ToDo(guid, type) values('td1', 0);",
                                   "insert into ToDo(guid, type) values('td2', 1);",
                                   "insert into ToDo(guid, type, deleted) values('td3', 1, 0);"}));
  AddDocument("d1", 0, kNowMs, 0, "d1.pdf");

  // The events belong to the singleton and may already have other handlers, so only the difference
  // is checked.
  std::size_t dayBefore = info->GetEveryDayEvent().Size();
  std::size_t minuteBefore = info->GetEveryMinuteEvent().Size();
  worker->RegistertoTimer();
  EXPECT_EQ(info->GetEveryDayEvent().Size(), dayBefore + 1);
  EXPECT_EQ(info->GetEveryMinuteEvent().Size(), minuteBefore + 1);
  // The purge reports would go out at once, but the binned note and document are dated now; the
  // statistics are only queued.
  info->GetEveryDayEvent().Fire();
  EXPECT_TRUE(host.Reports().empty()) << "nothing was old enough to purge";
  info->GetEveryMinuteEvent().Fire();

  std::vector<std::string> ids;
  for (const auto& text : host.Reports()) ids.push_back(Parse(text)["eventID"].asString());
  EXPECT_EQ(ids, (std::vector<std::string>{"W688|10074", "W688|10075", "W688|10076", "W688|10077", "W688|10079",
                                           "W688|10304"}));
  // Two notes count, live and binned. Six live notebooks make cus_num 6: two roots, whose parent
  // is "-1" or empty, two children, one grandchild, and great1, which lies too deep for any level
  // count. The two tags of the live note count, the tag of the purged one does not.
  EXPECT_EQ(Sent("W688|10074")[0],
            Record("W688|10074", 0,
                   "{\"AI_num\":1,\"all_num\":2,\"back_num\":1,\"cus_num\":6,\"ide_num\":2,\"imp_num\":1,"
                   "\"meeting_num\":1,\"one_level_num\":2,\"three_level_num\":1,\"top_num\":1,\"two_level_num\":2}",
                   1));
  // td3 is deleted, which leaves two to-dos, one of them of type 1.
  EXPECT_EQ(Sent("W688|10075")[0], Record("W688|10075", 0, "{\"all_num\":2,\"alr_num\":1}", 1));
  // These are the entries in the bin: document d1 and note b.
  EXPECT_EQ(Sent("W688|10076")[0], Record("W688|10076", 0, "{\"file_num\":1,\"note_num\":1}", 1));
  EXPECT_EQ(Sent("W688|10077")[0],
            Record("W688|10077", 0,
                   "{\"default_word_size\":16,\"display_word_num\":0,\"enc_note_display\":0,\"hide_state\":1,"
                   "\"list_sort\":2,\"sync_state\":1}",
                   1));
  EXPECT_EQ(Sent("W688|10079")[0], Record("W688|10079", 0, "{\"state\":1}", 1));
  // The settings must be requested for the account's open id, which the host's printed line shows.
  bool askedForAccount = false;
  for (const auto& line : lines)
    if (line.find("GetNoteDisplaySettings(open-1)") != std::string::npos) askedForAccount = true;
  EXPECT_TRUE(askedForAccount);

  // Teardown leaves the events: firing them afterwards reaches nothing.
  worker.reset();
  EXPECT_EQ(info->GetEveryDayEvent().Size(), dayBefore);
  EXPECT_EQ(info->GetEveryMinuteEvent().Size(), minuteBefore);
  std::size_t sent = host.Reports().size();
  info->GetEveryDayEvent().Fire();
  info->GetEveryMinuteEvent().Fire();
  EXPECT_EQ(host.Reports().size(), sent);
}

// The host throws when asked for the display settings and reports failure for the user info. Both
// events must still be sent, filled with default values.
TEST_F(NoteReports, SettingsAndUserFailuresReportDefaults) {
  ThrowingHost throwing;
  throwing.SetUserInfo(SyncUserInfo(), false);
  info->SetSyncController(&throwing);
  NoteReportWorker local([] { return kNow; });
  ASSERT_TRUE(local.Init());
  local.PushW688_10077();
  local.PushW688_10079();
  local.PopData();
  auto reports = throwing.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], Record("W688|10077", 0,
                               "{\"default_word_size\":14,\"display_word_num\":1,\"enc_note_display\":1,"
                               "\"hide_state\":0,\"list_sort\":0,\"sync_state\":0}",
                               1));
  EXPECT_EQ(reports[1], Record("W688|10079", 0, "{\"state\":0}", 1));
  // The throwing host is a local and ends with this test, so the singleton gets the fixture's host
  // back first.
  info->SetSyncController(&host);
}

// Only r1 and r2 count towards the volume: 3145728 plus 524288 bytes are 3.5 MB, cut down to 3.
// The table entry, the deleted audio and the resource of another note are each large enough to
// change the result if they were added by mistake.
TEST_F(NoteReports, UploadedNoteContentStatistics) {
  ASSERT_TRUE(helper->Transaction(
      {"insert into Resource(createTime, updateTime, name, resType, fileID, guid, noteGuid, mime, resourceSize) values(0, 0, 'f', 0, 'id', 'r1', 'n1', 'image/png', 3145728);",
       "insert into Resource(createTime, updateTime, name, resType, fileID, guid, noteGuid, mime, resourceSize) values(0, 0, 'f', 0, 'id', 'r2', 'n1', 'image/png', 524288);",
       "insert into Resource(createTime, updateTime, name, resType, fileID, guid, noteGuid, mime, resourceSize) values(0, 0, 'f', 0, 'id', 'r3', 'n1', 'table', 9999999);",
       "insert into Resource(createTime, updateTime, name, resType, fileID, guid, noteGuid, mime, resourceSize, deleted) values(0, 0, 'f', 0, 'id', 'r4', 'n1', 'audio', 9999999, 0);",
       "insert into Resource(createTime, updateTime, name, resType, fileID, guid, noteGuid, mime, resourceSize) values(0, 0, 'f', 0, 'id', 'r5', 'n2', 'audio', 9999999);"}));
  auto note = std::make_shared<Note4>();
  note->guid = "n1";
  note->bgColor = "#f";
  note->contentNote =
      "<p>x</p><tnote-image></tnote-image><tnote-image></tnote-image><div type=\"tuya\"></div>"
      "<tnote-audio></tnote-audio><tnote-video></tnote-video>";
  worker->PushW688_11_12_12(note, 1);
  // A colour of "#f" was reported as if_bac 2, the full "#fff" must give 1.
  note->bgColor = "#fff";
  worker->PushW688_11_12_12(note, 2);
  auto reports = host.Reports();  // sent at once, not queued
  ASSERT_EQ(reports.size(), 2u);
  // The character count is the length of the stored content in bytes, markup included, and so is
  // taken from the note itself.
  const std::string size = std::to_string(note->contentNote.size());
  EXPECT_EQ(reports[0], Record("W688|11|12|12", 1,
                               "{\"cha_num\":" + size +
                                   ",\"enc_num\":2,\"for_num\":1,\"gra_num\":1,\"if_bac\":2,\"ope_type\":1,"
                                   "\"pic_num\":2,\"puz_num\":0,\"rec_num\":1,\"vid_num\":1,\"vol_size\":3}",
                               0));
  EXPECT_NE(reports[1].find("\"if_bac\":1,\"ope_type\":2,"), std::string::npos) << reports[1];
  // A missing note is passed over without a report.
  worker->PushW688_11_12_12(nullptr, 1);
  EXPECT_EQ(host.Reports().size(), 2u);
}

// Ticks when the test says so.
class StepClock : public PollingClock {
 public:
  void StartTicks(std::function<void()> tick) override { m_tick = std::move(tick); }
  void StopTicks() override { m_tick = nullptr; }
  // A fixed date, so the day changes once at most from the polling's point of view, however many
  // ticks are run.
  void LocalDate(int& y, int& m, int& d) override {
    y = 2027;
    m = 1;
    d = 2;
  }
  // The callback is tested before each tick, so a stop in the middle of a run ends it and a clock
  // that was not started does nothing.
  void Advance(int n) {
    for (int i = 0; i < n && m_tick; ++i) m_tick();
  }

 private:
  std::function<void()> m_tick;
};

// The polling needs a sync worker to talk to; this one ignores its instructions, so only the
// report events have an effect.
class NoManager : public ISyncWorker {
 public:
  void AppendSyncInstruction() override {}
  void AppendResetFailedInstruction() override {}
  bool RegisterWebSocketCB(const std::string&, const WebSocketCB&) override { return false; }
};

TEST_F(NoteReports, PollingTimerRunsTheDailyTaskAndTheMinuteSender) {
  // Old enough to be purged, which puts one direct report among the queued ones and makes their
  // different timing visible.
  AddNote("old", 0, 1000, 0, "old");
  worker->RegistertoTimer();
  // Shared with the polling, so the test can go on driving the clock it has handed over.
  auto clock = std::make_shared<StepClock>();
  NoManager manager;
  PollingHelper polling(&manager, clock);
  ASSERT_TRUE(polling.Init());
  clock->Advance(100);
  EXPECT_TRUE(host.Reports().empty()) << "the first minute event sends an empty queue";
  clock->Advance(1);  // tick 101: first date check, the day event fires
  // The purge goes out at once; the queued daily events wait for the minute.
  std::vector<std::string> ids;
  for (const auto& text : host.Reports()) ids.push_back(Parse(text)["eventID"].asString());
  EXPECT_EQ(ids, (std::vector<std::string>{"W688|10173"}));
  // The statistics queued at tick 101 wait twenty ticks for this event and then leave together,
  // after the purge report already sent.
  clock->Advance(20);  // tick 121: minute event
  ids.clear();
  for (const auto& text : host.Reports()) ids.push_back(Parse(text)["eventID"].asString());
  EXPECT_EQ(ids, (std::vector<std::string>{"W688|10173", "W688|10074", "W688|10075", "W688|10076", "W688|10077",
                                           "W688|10079", "W688|10304"}));
  polling.Stop();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
