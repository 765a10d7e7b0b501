// The upload of local winners in real passes against the stand-in cloud: packets of at most 15,
// the count each packet carries, the write-back of the server's USNs, refused packets with their
// codes and repairs, and a row edited while its packet is on the way.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kNote = "note-up";

class NoteUpload : public NotePassEngine {
 public:
  void Fresh(const std::string& openId) {
    FreshAccount(openId);
    account->SetNoteUSN(0);
  }
  // A note made locally with tags made locally: nothing of it has reached the cloud.
  void PutNewNote(const std::string& guid, int tags) {
    PutLocalRow("Note", guid);
    Cli("update Note set dirty = 1, updateSequenceNum = 0, title = 'local " + guid + "' where guid = '" + guid + "';");
    for (int i = 0; i < tags; ++i) PutLocalRow("Tag", guid + "-t" + std::to_string(i), guid);
    Cli("update Tag set dirty = 1, updateSequenceNum = 0 where noteGuid = '" + guid + "';");
  }
  // A resource the server has (USN 5) and whose file needs no upload, changed locally.
  void PutChangedTable(const std::string& guid, const std::string& noteGuid, const std::string& key) {
    PutLocalRow("Resource", guid, noteGuid);
    Cli("update Resource set dirty = 1, updateSequenceNum = 5, resourceKey = '" + key + "' where guid = '" + guid +
        "';");
  }

  // Per combineSync request: its lastUpdateCount and the guids it carries, in body order.
  struct Sent {
    std::int64_t lastUpdateCount;
    std::vector<std::string> guids;
  };
  std::vector<Sent> SentPackets() {
    std::vector<Sent> out;
    for (const auto& r : cloud.RequestsTo(paths::kCombineSync)) {
      out.push_back({r.json["lastUpdateCount"].asInt64(),
                     PacketGuids(r.json, {"noteBooks", "tags", "resources", "notes"})});
    }
    return out;
  }
  std::vector<std::size_t> PacketSizes() {
    std::vector<std::size_t> out;
    for (const auto& s : SentPackets()) out.push_back(s.guids.size());
    return out;
  }
  int DirtyRows() { return NotePassEngine::DirtyRows({"Note", "Tag", "Resource"}); }
  // The row's USN equals the one the cloud holds for the guid, and the row is clean.
  void ExpectWrittenBack(const std::string& table, const std::string& guid) {
    const auto row = RowOf(table, guid);
    ASSERT_FALSE(row.empty()) << guid;
    const Json::Value held = cloud.Element(seedAccount, kNotes, guid);
    ASSERT_FALSE(held.isNull()) << guid;
    EXPECT_EQ(row.at("updateSequenceNum"), std::to_string(held["updateSequenceNum"].asInt64())) << guid;
    EXPECT_EQ(row.at("dirty"), "0") << guid;
  }
};

const char* const kRefused = "refused";

TEST_F(NoteUpload, PacketsOfFifteenWithTheNoteLast) {
  struct Case {
    int tags;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {{14, {15}}, {15, {15, 1}}, {20, {15, 6}}, {29, {15, 15}}, {30, {15, 15, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tags) + " tags");
    Fresh("packets" + std::to_string(c.tags));
    // Something the cloud already has, so the counts do not start at 0.
    Seed("tags", R"({"guid":"elsewhere","noteGuid":"x"})");
    PutNewNote(kNote, c.tags);
    EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
    EXPECT_EQ(PacketSizes(), c.sizes);
    const auto sent = SentPackets();
    ASSERT_FALSE(sent.empty());
    // The list order is the order of sending: tags first, the note alone at the end.
    EXPECT_EQ(sent.back().guids.back(), kNote);
    EXPECT_EQ(sent.front().guids.front(), std::string(kNote) + "-t0");
    // Each packet carries the count the one before brought.
    std::int64_t expected = 1;
    for (const auto& s : sent) {
      EXPECT_EQ(s.lastUpdateCount, expected);
      expected += static_cast<std::int64_t>(s.guids.size());
    }
    for (int i = 0; i < c.tags; ++i) ExpectWrittenBack("Tag", std::string(kNote) + "-t" + std::to_string(i));
    ExpectWrittenBack("Note", kNote);
    EXPECT_EQ(cloud.Element(seedAccount, kNotes, kNote)["title"].asString(), std::string("local ") + kNote);
    EXPECT_EQ(RowOf("Note", kNote).at("localDataStatus"), "0");
    // The USN reaches the cloud's count: the next pass downloads nothing of its own.
    EXPECT_EQ(account->GetNoteUSN(), cloud.UpdateCount(seedAccount, kNotes));
    const auto msgs = MessagesOf("NOTE_STATUS_CHANGE");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(Parse(msgs[0]["msg"]["exdata"].asString())["notes"], Parse(R"(["note-up"])"));
    cloud.ClearRequests();
    EXPECT_EQ(Pass(), NoteSyncHelper::kCodeNothingExchanged);
    EXPECT_TRUE(ChunkAfterUsns().empty());
    EXPECT_TRUE(SentPackets().empty());
  }
}

TEST_F(NoteUpload, AnEmptyListSendsNothing) {
  Fresh("empty");
  D().cloudUpdateCount = 42;
  std::list<std::shared_ptr<IElement>> none;
  D().PacketSync(none);
  EXPECT_TRUE(cloud.RequestsTo(paths::kCombineSync).empty());
  EXPECT_EQ(D().cloudUpdateCount, 42);
}

// Refused packets: what the second packet carries, what is written back and what the next pass
// sends again.
TEST_F(NoteUpload, ARefusedPacketIsSentAgainByTheNextPass) {
  struct Case {
    const char* name;
    int at;  // which packet is refused
    standin::cloud::CloudFault fault;
  };
  const std::vector<Case> cases = {
      {"10002 at the second", 2, Answer(10002, {}, kRefused)},
      {"a transport failure at the second", 2, Status(500)},
      {"a code below 10000 at the second", 2, Answer(1001, {}, kRefused)},
      {"12345 at the second: nothing was acknowledged", 2, Answer(12345, {}, kRefused)},
      {"10002 at the first: the second still goes", 1, Answer(10002, {}, kRefused)},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh("refused" + std::to_string(++round));
    PutNewNote(kNote, 20);
    FaultAt(paths::kCombineSync, c.at, c.fault);
    EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
    cloud.SetRequestLog(nullptr);
    const auto sent = SentPackets();
    ASSERT_EQ(sent.size(), 2u);
    const std::int64_t afterFirst = c.at == 1 ? 0 : 15;
    // A refused packet leaves the running count where it was.
    EXPECT_EQ(sent[0].lastUpdateCount, 0);
    EXPECT_EQ(sent[1].lastUpdateCount, afterFirst);
    EXPECT_EQ(D().cloudUpdateCount, c.at == 1 ? 6 : 15);
    EXPECT_EQ(account->GetNoteUSN(), c.at == 1 ? 6 : 15);
    EXPECT_EQ(DirtyRows(), c.at == 1 ? 15 : 6);
    // The note itself is in the refused packet or went without a status message.
    EXPECT_EQ(RowOf("Note", kNote).at("dirty"), c.at == 1 ? "0" : "1");

    cloud.ClearRequests();
    EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
    // Left-over tags of a clean note bring their note along as a change.
    EXPECT_EQ(PacketSizes(), c.at == 1 ? (std::vector<std::size_t>{15, 1}) : (std::vector<std::size_t>{6}));
    EXPECT_EQ(DirtyRows(), 0);
    for (int i = 0; i < 20; ++i) ExpectWrittenBack("Tag", std::string(kNote) + "-t" + std::to_string(i));
    ExpectWrittenBack("Note", kNote);
    EXPECT_EQ(account->GetNoteUSN(), cloud.UpdateCount(seedAccount, kNotes));
  }
}

// Codes 10004 and 50300: the rows the reply names are repaired for the next pass (a resource the
// server has loses the refused key, a new one gets USN 0, an element 50300 names gets USN 1);
// nothing else moves.
TEST_F(NoteUpload, RepairsOfRefusedPackets) {
  const auto array = [](std::initializer_list<Json::Value> items) {
    Json::Value a(Json::arrayValue);
    for (const auto& i : items) a.append(i);
    return a;
  };
  Json::Value unique(Json::objectValue);
  unique["uniqueKey"] = kNote;
  Json::Value uniqueNumber(Json::objectValue);
  uniqueNumber["uniqueKey"] = 12;
  Json::Value object(Json::objectValue);
  object["k1"] = "k1";
  standin::cloud::CloudFault notJson = Answer(10004, array({"k1"}), kRefused);
  notJson.transport.malformedBody = true;
  struct Case {
    const char* name;
    standin::cloud::CloudFault fault;
    std::map<std::string, std::string> usns;  // guid -> USN after the pass
    bool repairsLogged;
  };
  const std::vector<Case> cases = {
      {"10004 names k1 and k2: every k1 resource repaired", Answer(10004, array({"k1", "k2"}), kRefused),
       {{"res-a", "5"}, {"res-b", "5"}, {"res-c", "5"}, {"res-new", "0"}, {kNote, "0"}}, true},
      {"10004 with a number before k1", Answer(10004, array({7, "k1"}), kRefused),
       {{"res-a", "5"}, {"res-b", "5"}, {"res-c", "5"}, {"res-new", "0"}}, false},
      {"10004 naming the note and a tag: only resources are compared",
       Answer(10004, array({kNote, "tag-1", "k3x"}), kRefused), {{"res-a", "5"}, {"res-c", "5"}, {kNote, "0"}}, false},
      {"10004 with an object", Answer(10004, object, kRefused), {{"res-a", "5"}, {"res-b", "5"}}, false},
      {"10004 without data", Answer(10004, {}, kRefused), {{"res-a", "5"}}, false},
      {"10004 in a body that is not JSON", notJson, {{"res-a", "5"}, {"res-b", "5"}}, false},
      {"50300 names the note", Answer(50300, unique, kRefused), {{kNote, "1"}, {"res-a", "5"}}, false},
      {"50300 with a number", Answer(50300, uniqueNumber, kRefused), {{kNote, "0"}, {"res-a", "5"}}, false},
      {"50300 without data", Answer(50300, {}, kRefused), {{kNote, "0"}}, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh("repair" + std::to_string(++round));
    PutNewNote(kNote, 0);
    PutLocalRow("Tag", "tag-1", kNote);
    Cli("update Tag set dirty = 1 where guid = 'tag-1';");
    PutChangedTable("res-a", kNote, "k1");
    PutChangedTable("res-b", kNote, "k1");
    PutChangedTable("res-c", kNote, "k3");
    // Made here and never accepted, but carrying k1.
    PutChangedTable("res-new", kNote, "k1");
    Cli("update Resource set updateSequenceNum = -1 where guid = 'res-new';");
    cloud.SetFault(paths::kCombineSync, c.fault, 1);
    EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
    EXPECT_EQ(cloud.RequestsTo(paths::kCombineSync).size(), 1u);
    for (const auto& u : c.usns) {
      const std::string table = u.first == kNote ? "Note" : "Resource";
      EXPECT_EQ(RowOf(table, u.first).at("updateSequenceNum"), u.second) << u.first;
    }
    // The resources the server has lose the key it refused, and only those.
    const bool k1Refused = c.usns.count("res-new") && c.usns.at("res-new") == "0";
    for (const char* guid : {"res-a", "res-b"})
      EXPECT_EQ(RowOf("Resource", guid).at("resourceKey"), k1Refused ? "" : "k1") << guid;
    EXPECT_EQ(RowOf("Resource", "res-c").at("resourceKey"), "k3");
    EXPECT_EQ(RowOf("Resource", "res-new").at("resourceKey"), "k1");
    // Every row stays dirty for the next pass.
    EXPECT_EQ(DirtyRows(), 6);
    if (c.repairsLogged) {
      EXPECT_TRUE(LogHas("update resource(res-a):succeed to upload its file again"));
      EXPECT_TRUE(LogHas("update resource(res-b):succeed to upload its file again"));
      EXPECT_TRUE(LogHas("update resource(res-new):succeed to update the USN to 0"));
    }
  }

  // A note the server already has, sent as new: the server's own 50300, and the next pass sends
  // the repaired note as a change.
  SCOPED_TRACE("the pass after the repair");
  Fresh("repair-next");
  PutNewNote(kNote, 0);
  Seed("notes", R"({"guid":"note-up","title":"the cloud's","updateTime":1})");
  cloud.ClearRequests();
  // The cloud's copy came before the local USN: the pass sends the local note as new.
  account->SetNoteUSN(1);
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  auto sent = cloud.RequestsTo(paths::kCombineSync);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json["createSync"]["notes"][0]["guid"].asString(), kNote);
  EXPECT_EQ(RowOf("Note", kNote).at("updateSequenceNum"), "1");
  EXPECT_EQ(RowOf("Note", kNote).at("dirty"), "1");
  cloud.ClearRequests();
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  sent = cloud.RequestsTo(paths::kCombineSync);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json["updateSync"]["notes"][0]["guid"].asString(), kNote);
  ExpectWrittenBack("Note", kNote);
  EXPECT_EQ(cloud.Element(seedAccount, kNotes, kNote)["title"].asString(), "local note-up");
}

// An edit made while the packet is on its way keeps the row dirty with the server's USN; the next
// pass sends the edit as a change.
TEST_F(NoteUpload, ARowEditedDuringTheUploadStaysDirty) {
  Fresh("edited");
  PutNewNote(kNote, 1);
  Cli("update Note set updateTime = 1000 where guid = 'note-up';");
  NoteUpload* f = this;
  cloud.SetRequestLog([f](const std::string& line) {
    if (line.find(paths::kCombineSync) != std::string::npos)
      f->Cli("update Note set updateTime = 2000, title = 'edited' where guid = 'note-up';");
  });
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  cloud.SetRequestLog(nullptr);
  auto row = RowOf("Note", kNote);
  EXPECT_EQ(row.at("dirty"), "1");
  EXPECT_EQ(row.at("updateSequenceNum"), std::to_string(cloud.Element(seedAccount, kNotes, kNote)["updateSequenceNum"].asInt64()));
  ExpectWrittenBack("Tag", std::string(kNote) + "-t0");
  cloud.ClearRequests();
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  const auto sent = cloud.RequestsTo(paths::kCombineSync);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json["updateSync"]["notes"][0]["title"].asString(), "edited");
  ExpectWrittenBack("Note", kNote);
}

// The accepted note's status is cleared at once, even when the write-back transaction fails.
TEST_F(NoteUpload, AFailedWriteBackKeepsTheStatusUpdates) {
  Fresh("writeback");
  PutNewNote(kNote, 0);
  Cli("update Note set localDataStatus = 2 where guid = 'note-up';");
  Cli("create trigger refuse_write_back before update of updateSequenceNum on Note begin select raise(abort, 'no'); "
      "end;");
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  Cli("drop trigger refuse_write_back;");
  const auto row = RowOf("Note", kNote);
  EXPECT_EQ(row.at("localDataStatus"), "0");
  EXPECT_EQ(row.at("dirty"), "1");
  EXPECT_EQ(row.at("updateSequenceNum"), "0");
  EXPECT_TRUE(LogHas("Update local fail."));
}


// The write-backs of a pass's notes go in together once the last note is up; when one of them
// cannot be written, the others still are and only that note stays dirty.
TEST_F(NoteUpload, OneRefusedWriteBackKeepsOnlyItsNoteDirty) {
  const std::vector<std::string> notes = {"note-a", "note-b", "note-c"};
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "note-b refused" : "all written");
    Fresh(refuse ? "writeback-one" : "writeback-all");
    for (const auto& guid : notes) PutNewNote(guid, 1);
    if (refuse)
      Cli("create trigger refuse_b before update of updateSequenceNum on Note when old.guid = 'note-b' begin "
          "select raise(abort, 'no'); end;");
    EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
    if (refuse) Cli("drop trigger refuse_b;");
    EXPECT_EQ(cloud.RequestsTo(standin::cloud::paths::kCombineSync).size(), notes.size());
    for (const auto& guid : notes) {
      const auto row = RowOf("Note", guid);
      const bool kept = refuse && guid == "note-b";
      EXPECT_EQ(row.at("dirty"), kept ? "1" : "0") << guid;
      EXPECT_EQ(row.at("localDataStatus"), "0") << guid;
      EXPECT_EQ(row.at("updateSequenceNum") == "0", kept) << guid;
      EXPECT_EQ(RowOf("Tag", guid + "-t0").at("dirty"), kept ? "1" : "0") << guid;
    }
    // One status notice per uploaded note.
    EXPECT_EQ(MessagesOf("NOTE_STATUS_CHANGE").size(), notes.size());
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
