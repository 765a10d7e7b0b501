// The notes fault matrix of the exchange both ways: faults while cloud notes are fetched and while
// packets go up, another client committing between the pull and the push, and a process killed
// between two packets or after the server took a packet but before the write-back. Whatever
// happened, the USN never passes a change the local tables lack, and once the faults clear a few
// passes bring both sides level: every local edit in the cloud, every cloud change in the local
// tables, nothing twice.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"
#include "tests/support/ChildToFile.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

constexpr int kNewTags = 20;  // two packets: 15 tags, then 5 tags with their note
// A refused create is repaired one element per pass: 15 tags the server took without the
// write-back need up to 15 more passes.
constexpr int kMaxReruns = 20;
constexpr std::int64_t kT = 1700000000000;
constexpr int kChildTimeoutMs = 60000;
constexpr int kPidWaits = 500;
constexpr useconds_t kPidWaitUs = 10000;
const char* const kChildDb = "NOTE_PUSH_CHILD_DB";
const char* const kChildHost = "NOTE_PUSH_CHILD_HOST";
const char* const kChildAccount = "NOTE_PUSH_CHILD_ACCOUNT";
const char* const kChildUsn = "NOTE_PUSH_CHILD_USN";
const char* const kKillTest = "NotePushFaults.AKilledProcessLosesNothingBetweenTwoPackets";

class NotePushFaults;

struct KillCase {
  const char* name;
  int killAt;     // the combineSync request during which the process dies
  bool refuseIt;  // that request is refused: the process dies between two packets
  std::function<void(NotePushFaults&)> afterKill = {};  // looks at the tables the process left
};

enum class Place { Content, ContentAndItem, CombineSync, None };

struct FaultCase {
  const char* name;
  Place place;
  int from;   // the first request of the place that fails, 1-based
  int times;  // how many fail; -1: all
  standin::cloud::CloudFault fault;
  std::function<void(NotePushFaults&)> arm;  // anything else before the pass
  std::vector<std::string> extraCloudNotes;
};

class NotePushFaults : public NotePassEngine {
 public:
  // Both sides changed: on the cloud a new note with a tag, an edit of a note the local side
  // has clean, and an edit of a note the local side changed too (the local one is newer); on the
  // local side a new notebook, an edited note and a new note with kNewTags new tags.
  void SeedBothSides(const std::string& openId) {
    FreshAccount(openId);
    account->SetNoteUSN(0);
    helper->ClearBlacklist();
    PutLocalRow("Note", "shared");
    PutLocalRow("Note", "both-sides");
    Cli("update Note set dirty = 1, title = 'local both', contentUpdateTime = " + std::to_string(kT + 1000) +
        ", attrUpdateTime = " + std::to_string(kT) + ", ex2 = '0' where guid = 'both-sides';");
    Seed("notes", R"({"guid":"cloud-new","title":"cloud new","noteBookGuid":"nb","content":"<p>new</p>"})");
    Seed("tags", R"({"guid":"cloud-tag","noteGuid":"cloud-new","name":"from the cloud"})");
    Seed("notes", R"({"guid":"shared","title":"cloud edit","noteBookGuid":"nb","content":"<p>edit</p>"})");
    Seed("notes", R"({"guid":"both-sides","title":"cloud both","noteBookGuid":"nb","content":"<p>both</p>",)"
                  R"("contentUpdateTime":)" + std::to_string(kT) + R"(,"attrUpdateTime":)" + std::to_string(kT) + "}");
    Cli("insert into NoteBook(guid, deleted, updateSequenceNum, createTime, updateTime, name, nameNew, parentGuid, "
        "defaultNoteBook, iconColor, dirty) values('nb-local', 1, 0, 5, 5, 'Mine', 'Mine', '-1', 0, '#ffffff', 1);");
    PutDirtyNote("local-edit");
    Cli("update Note set title = 'local edit' where guid = 'local-edit';");
    PutLocalRow("Note", "local-new");
    Cli("update Note set dirty = 1, updateSequenceNum = 0, title = 'local new' where guid = 'local-new';");
    for (int i = 0; i < kNewTags; ++i) PutLocalRow("Tag", "new-t" + std::to_string(i), "local-new");
    Cli("update Tag set dirty = 1, updateSequenceNum = 0, name = 'local ' || guid where noteGuid = 'local-new';");
  }

  // Rows of one table: guid -> (USN, deleted, dirty).
  std::map<std::string, std::vector<std::string>> LocalRows(const std::string& table) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& row : Rows("select guid, updateSequenceNum, deleted, dirty from " + table + ";"))
      out[row[0]] = {row[1], row[2], row[3]};
    return out;
  }

  // The USN never passes a cloud change the local tables lack: every cloud element at or below
  // it is in its clean row with the same USN (a dirty row is the local winner of its pairing).
  void ExpectUsnBelowEveryMissingChange() {
    const std::int64_t usn = account->GetNoteUSN();
    const Json::Value sync = cloud.Snapshot(seedAccount)["sync"][std::to_string(kNotes)];
    const std::map<std::string, std::string> tables = {
        {"noteBooks", "NoteBook"}, {"notes", "Note"}, {"tags", "Tag"}, {"resources", "Resource"}};
    for (const auto& kind : tables) {
      const auto local = LocalRows(kind.second);
      for (const auto& e : sync[kind.first]) {
        const std::int64_t elementUsn = e["updateSequenceNum"].asInt64();
        if (elementUsn > usn) continue;
        const std::string guid = e["guid"].asString();
        auto row = local.find(guid);
        ASSERT_NE(row, local.end()) << guid << " at USN " << elementUsn << " is below the stored " << usn;
        if (row->second[2] == "1") continue;
        EXPECT_EQ(row->second[0], std::to_string(elementUsn)) << guid << ", stored USN " << usn;
        if (kind.second == "Note") {
          EXPECT_NE(RowOf("Note", guid).at("ex1"), "-1") << guid;
        }
      }
    }
  }

  // Passes until nothing is dirty and the USN is the cloud's count; the number run.
  int Rerun() {
    int passes = 0;
    while (passes < kMaxReruns) {
      ++passes;
      Pass();
      const bool dirty = DirtyRows({"Note", "Tag", "NoteBook"}) > 0;
      if (!dirty && account->GetNoteUSN() == cloud.UpdateCount(seedAccount, kNotes)) break;
    }
    return passes;
  }

  // Both sides level: the same guids with the same USNs and deleted states, each once, nothing
  // dirty; the local edits in the cloud and the cloud changes in the local tables.
  void ExpectLevel(const std::vector<std::string>& extraCloudNotes) {
    EXPECT_EQ(account->GetNoteUSN(), cloud.UpdateCount(seedAccount, kNotes));
    const Json::Value sync = cloud.Snapshot(seedAccount)["sync"][std::to_string(kNotes)];
    const std::map<std::string, std::string> tables = {
        {"noteBooks", "NoteBook"}, {"notes", "Note"}, {"tags", "Tag"}, {"resources", "Resource"}};
    for (const auto& kind : tables) {
      SCOPED_TRACE(kind.second);
      std::map<std::string, std::vector<std::string>> held;
      for (const auto& e : sync[kind.first])
        held[e["guid"].asString()] = {std::to_string(e["updateSequenceNum"].asInt64()),
                                      std::to_string(e["deleted"].asInt()), "0"};
      EXPECT_EQ(LocalRows(kind.second), held);
      EXPECT_EQ(Rows("select count(*) - count(distinct guid) from " + kind.second + ";")[0][0], "0");
    }
    const auto title = [&](const std::string& guid) {
      return cloud.Element(seedAccount, kNotes, guid)["title"].asString();
    };
    EXPECT_EQ(title("local-edit"), "local edit");
    EXPECT_EQ(title("local-new"), "local new");
    EXPECT_EQ(title("both-sides"), "local both");
    EXPECT_EQ(cloud.Element(seedAccount, kNotes, "nb-local")["name"].asString(), "Mine");
    for (int i = 0; i < kNewTags; ++i) {
      const std::string tag = "new-t" + std::to_string(i);
      EXPECT_EQ(cloud.Element(seedAccount, kNotes, tag)["name"].asString(), "local " + tag);
    }
    EXPECT_EQ(RowOf("Note", "cloud-new").at("contentNote"), "<p>new</p>");
    EXPECT_NE(RowOf("Note", "cloud-new").at("ex1"), "-1");
    EXPECT_EQ(RowOf("Note", "shared").at("title"), "cloud edit");
    EXPECT_EQ(RowOf("Note", "shared").at("contentNote"), "<p>edit</p>");
    EXPECT_FALSE(RowOf("Tag", "cloud-tag").empty());
    for (const auto& guid : extraCloudNotes) EXPECT_FALSE(RowOf("Note", guid).empty()) << guid;
  }

  static Json::Value OtherClientNote(const std::string& guid) {
    return Parse(R"({"type":0,"createSync":{"notes":[{"guid":")" + guid +
                 R"(","title":"other client","noteBookGuid":"nb","content":"<p>other</p>","deleted":1}]}})");
  }

  // Runs one pass in this binary's copy against the fixture's tables and cloud; the cloud's
  // request log may kill it.
  void RunPassAsChild();
  // For each case: the fault armed, one pass, the USN checked, then reruns until level.
  void RunFaultCases(const std::vector<FaultCase>& cases);
  // For each case: a copy of this binary runs a pass and dies at a packet; then reruns until
  // level.
  void RunKillCases(const std::vector<KillCase>& cases);
};


standin::cloud::CloudFault Refused(int code) { return Answer(code, Json::Value(), "refused"); }

void NotePushFaults::RunFaultCases(const std::vector<FaultCase>& cases) {
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeedBothSides(std::string("push-faults-") + c.name[0] + std::to_string(++round));
    if (c.place != Place::None) {
      const char* path = c.place == Place::Content
                             ? paths::kContent
                             : (c.place == Place::ContentAndItem ? paths::kContentAndItem : paths::kCombineSync);
      FaultAt(path, c.from, c.fault, c.times);
    }
    if (c.arm) c.arm(*this);
    bool result = false;
    EXPECT_EQ(Pass(false, &result), NoteSyncHelper::kCodeExchanged);
    EXPECT_TRUE(result);
    cloud.SetRequestLog(nullptr);
    ExpectUsnBelowEveryMissingChange();

    cloud.ClearFaults();
    const int passes = Rerun();
    EXPECT_LT(passes, kMaxReruns);
    ExpectLevel(c.extraCloudNotes);
  }
}

TEST_F(NotePushFaults, FaultsWhileCloudNotesAreFetched) {
  RunFaultCases({
      {"getContent fails", Place::Content, 1, -1, Status(500), nullptr, {}},
      {"getContent fails once", Place::Content, 1, 1, Status(500), nullptr, {}},
      {"getContentAndItem fails", Place::ContentAndItem, 1, -1, Status(500), nullptr, {}},
      {"getContentAndItem answers an error envelope", Place::ContentAndItem, 1, -1, Refused(10001), nullptr,
       {}},
  });
}

TEST_F(NotePushFaults, RefusedPackets) {
  RunFaultCases({
      {"every combineSync fails", Place::CombineSync, 1, -1, Status(500), nullptr, {}},
      {"every combineSync is refused", Place::CombineSync, 1, -1, Refused(10002), nullptr, {}},
      {"the third combineSync is refused", Place::CombineSync, 3, 1, Refused(10002), nullptr, {}},
      {"a 12345 at the second combineSync", Place::CombineSync, 2, 1, Refused(12345), nullptr, {}},
  });
}

TEST_F(NotePushFaults, PacketsTheServerTookWithoutTheWriteBack) {
  RunFaultCases({
      {"the notebook packet's answer is cut", Place::CombineSync, 1, 1, Cut(), nullptr, {}},
      {"the first tag packet's answer is cut", Place::CombineSync, 4, 1, Cut(), nullptr, {}},
      {"the last packet's answer is cut", Place::CombineSync, 5, 1, Cut(), nullptr, {}},
  });
}

TEST_F(NotePushFaults, AnotherClientCommitsMidPass) {
  RunFaultCases({
      {"between the pull and the push", Place::None, 0, 0, {},
       [](NotePushFaults& f) {
         f.cloud.CommitAfter(paths::kSyncChunk, 1, f.seedAccount, OtherClientNote("other-1"));
       },
       {"other-1"}},
      {"between two packets", Place::None, 0, 0, {},
       [](NotePushFaults& f) {
         f.cloud.CommitAfter(paths::kCombineSync, 4, f.seedAccount, OtherClientNote("other-2"));
       },
       {"other-2"}},
  });
}

// The count a combineSync reply brings is taken only when it adds up; after the first that does
// not, the pass keeps its count, so the next pass pulls what the other client committed.
TEST_F(NotePushFaults, ACountThatDoesNotAddUpIsNotTaken) {
  SeedBothSides("count");
  cloud.CommitAfter(paths::kCombineSync, 4, seedAccount, OtherClientNote("other-note"));
  Pass();
  const auto sent = cloud.RequestsTo(paths::kCombineSync);
  ASSERT_EQ(sent.size(), 5u);
  // Notebook, the two changed notes, then the new note's tags: each reply added up until the
  // other client's commit landed before the last packet.
  const std::int64_t pulled = sent[0].json["lastUpdateCount"].asInt64();
  EXPECT_EQ(pulled, 4);
  const std::vector<std::int64_t> expected = {pulled, pulled + 1, pulled + 2, pulled + 3, pulled + 3 + 15};
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].json["lastUpdateCount"].asInt64(), expected[i]) << i;
  EXPECT_EQ(account->GetNoteUSN(), pulled + 3 + 15);
  EXPECT_TRUE(RowOf("Note", "other-note").empty());
  cloud.ClearRequests();
  Pass();
  EXPECT_EQ(ChunkAfterUsns(), (std::vector<std::int64_t>{pulled + 3 + 15}));
  EXPECT_EQ(RowOf("Note", "other-note").at("title"), "other client");
  EXPECT_EQ(account->GetNoteUSN(), cloud.UpdateCount(seedAccount, kNotes));
}

// A cloud element whose local write fails holds the USN one below it; the next pass writes it.
TEST_F(NotePushFaults, AFailedLocalWriteHoldsTheUsn) {
  struct Case {
    const char* name;
    const char* table;
    const char* kind;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"a tag of no note", "Tag", "tags", R"({"guid":"refused","noteGuid":"nowhere","name":"s"})"},
      {"a notebook", "NoteBook", "noteBooks", R"({"guid":"refused","name":"N","nameNew":"N","parentGuid":"-1"})"},
      {"a note", "Note", "notes", R"({"guid":"refused","title":"t","noteBookGuid":"nb","content":"<p>r</p>"})"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeedBothSides("write" + std::to_string(++round));
    const std::int64_t refusedUsn = Seed(c.kind, c.json);
    Seed("tags", R"({"guid":"after","noteGuid":"nowhere","name":"a"})");
    Cli(std::string("create trigger refuse_row before insert on ") + c.table +
        " when new.guid = 'refused' begin select raise(abort, 'no'); end;");
    Pass();
    Cli("drop trigger refuse_row;");
    EXPECT_TRUE(RowOf(c.table, "refused").empty());
    EXPECT_FALSE(RowOf("Tag", "after").empty());
    EXPECT_EQ(account->GetNoteUSN(), refusedUsn - 1);
    ExpectUsnBelowEveryMissingChange();
    Rerun();
    EXPECT_FALSE(RowOf(c.table, "refused").empty());
    ExpectLevel({});
  }
}

// A locked note's cloud copy holds nothing, even without its content: the unlock pass fetches it
// by guid. The same copy of an unlocked note holds the USN.
TEST_F(NotePushFaults, ALockedNoteDoesNotHoldTheUsn) {
  for (const int lock : {1, 0}) {
    SCOPED_TRACE(lock ? "locked" : "not locked");
    UseAccount("locked" + std::to_string(lock));
    Cli("delete from Note; delete from Tag; delete from Resource; delete from NoteBook;");
    account->SetNoteUSN(0);
    Seed("tags", R"({"guid":"first","noteGuid":"x"})");
    const std::int64_t noteUsn = Seed("notes", R"({"guid":"held-note","title":"cloud","content":"<p>c</p>"})");
    Seed("tags", R"({"guid":"last","noteGuid":"x"})");
    PutDirtyNote("held-note", lock);
    const auto fault = Status(500);
    cloud.SetFault(paths::kContent, fault, -1);
    cloud.SetFault(paths::kContentAndItem, fault, -1);
    Pass();
    cloud.ClearFaults();
    EXPECT_EQ(account->GetNoteUSN(), lock ? cloud.UpdateCount(seedAccount, kNotes) : noteUsn - 1);
    EXPECT_EQ(RowOf("Note", "held-note").at("title"), "title of held-note");
    EXPECT_FALSE(RowOf("Tag", "last").empty());
  }
}

void NotePushFaults::RunPassAsChild() {
  RunOnParentStore(std::getenv(kChildHost), std::getenv(kChildDb), std::getenv(kChildAccount), [this] {
    account->SetNoteUSN(std::atoll(std::getenv(kChildUsn)));
    NoteSyncHelper pass(&worker);
    pass.Init(nullptr);
    std::int32_t code = 0;
    pass.Sync(false, code);
    std::cout << "child pass ended with " << code << std::endl;
  });
}

void NotePushFaults::RunKillCases(const std::vector<KillCase>& cases) {
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeedBothSides(std::string("killed-") + c.name[7] + std::to_string(++round));
    testsupport::ChildToFile child;
    std::atomic<pid_t> victim{-1};
    std::atomic<bool> killed{false};
    NotePushFaults* f = this;
    const int killAt = c.killAt;
    const bool refuseIt = c.refuseIt;
    cloud.SetRequestLog([f, killAt, refuseIt, &victim, &killed](const std::string& line) {
      if (line.find(paths::kCombineSync) == std::string::npos) return;
      const std::size_t n = f->cloud.RequestsTo(paths::kCombineSync).size();
      if (refuseIt && n == static_cast<std::size_t>(killAt - 1)) {
        standin::cloud::CloudFault refused;
        refused.replaceEnvelope = true;
        refused.envelopeCode = 10002;
        f->cloud.SetFault(paths::kCombineSync, refused, 1);
      }
      // The answer to this request is on its way: the process dies before it reads it.
      if (n == static_cast<std::size_t>(killAt) && !killed.exchange(true)) {
        for (int wait = 0; wait < kPidWaits && victim.load() <= 0; ++wait) usleep(kPidWaitUs);
        const pid_t pid = victim.load();
        if (pid > 0) kill(pid, SIGKILL);
      }
    });
    ::setenv(kChildDb, folder.c_str(), 1);
    ::setenv(kChildHost, cloud.BaseUrl().c_str(), 1);
    ::setenv(kChildAccount, seedAccount.c_str(), 1);
    ::setenv(kChildUsn, std::to_string(account->GetNoteUSN()).c_str(), 1);
    const std::string out = folder + "/child" + std::to_string(round) + ".out";
    const bool started = child.Start({testsupport::BinDir() + testsupport::SelfName(), std::string("--gtest_filter=") + kKillTest}, out);
    for (const char* name : {kChildDb, kChildHost, kChildAccount, kChildUsn}) ::unsetenv(name);
    ASSERT_TRUE(started);
    victim = child.pid;
    const int status = child.Wait(kChildTimeoutMs);
    cloud.SetRequestLog(nullptr);
    cloud.ClearFaults();
    ASSERT_TRUE(killed.load()) << testsupport::ReadFile(out);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testsupport::ReadFile(out);
    EXPECT_EQ(cloud.RequestsTo(paths::kCombineSync).size(), static_cast<std::size_t>(c.killAt));
    if (c.afterKill) c.afterKill(*this);

    cloud.ClearRequests();
    Rerun();
    if (!c.refuseIt && c.killAt == 1) {
      // The notebook went up as new again, met the server's copy (50300), and went as a change
      // the pass after.
      std::vector<std::string> groups;
      for (const auto& r : cloud.RequestsTo(paths::kCombineSync)) {
        if (r.json["createSync"]["noteBooks"].size() > 0) groups.push_back("create");
        if (r.json["updateSync"]["noteBooks"].size() > 0) groups.push_back("update");
      }
      EXPECT_EQ(groups, (std::vector<std::string>{"create", "update"}));
    }
    ExpectLevel({});
  }
}

TEST_F(NotePushFaults, AKilledProcessLosesNothingBetweenTwoPackets) {
  if (std::getenv(kChildDb)) {
    RunPassAsChild();
    return;
  }
  RunKillCases({
      {"killed between the two packets of a note", 5, true},
      {"killed between the notebook packet and the first note packet", 2, true},
  });
}

// The note uploads of a pass are one step: their write-backs go in together at its end, so a
// process killed inside the step leaves every note of it as it was, and the next passes bring
// both sides level without sending anything twice into the cloud's tables.
TEST_F(NotePushFaults, AKilledProcessLeavesTheNoteStepWholeOrNothing) {
  RunKillCases({
      {"killed after the server took two notes of the step, before the step ended", 4, false,
       [](NotePushFaults& f) {
         // The notebook step ended before the note step began: its write-back is in.
         EXPECT_EQ(f.Rows("select dirty from NoteBook where guid = 'nb-local';"),
                   (std::vector<std::vector<std::string>>{{"0"}}));
         EXPECT_EQ(f.Rows("select guid from Note where dirty = 1 order by guid;"),
                   (std::vector<std::vector<std::string>>{{"both-sides"}, {"local-edit"}, {"local-new"}}));
         EXPECT_EQ(f.Rows("select count(*) from Tag where dirty = 1;")[0][0], std::to_string(kNewTags));
       }},
  });
}

TEST_F(NotePushFaults, AKilledProcessLosesNothingBeforeTheWriteBack) {
  RunKillCases({
      {"killed after the server took the notebook packet, before its write-back", 1, false},
      {"killed after the server took the first tag packet, before its write-back", 4, false},
  });
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
