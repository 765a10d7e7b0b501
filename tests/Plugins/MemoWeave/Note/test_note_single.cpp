// One note outside the pass, against the stand-in cloud and a temporary NoteSync.db: the window's
// request to bring a note up to date, the retry of a failed download, and the reset of the upload
// failure counts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/Plugins/MemoWeave/support/NoteLockEngine.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

// Each test sets up an account with Fresh, calls NoteSyncSingle, RetrySyncNote or ClearBlacklist
// on the helper, some beside whole passes, and judges the result by what is left outside the call:
// the local rows, the replies the controller received, the log lines and the requests the cloud
// saw.
class NoteSingle : public NoteLockEngine {
 public:
  // Switching sync on here matters to the table-driven tests: they reuse one fixture for all
  // cases, and a case that sets SyncOff would otherwise carry it into whatever runs next.
  void Fresh(const std::string& openId) {
    FreshAccount(openId, "delete from Note; delete from Tag; delete from Resource;");
    control->SetControl(NoteControlInfo::SyncOn);
  }
  // The exdata texts of every reply of one command.
  std::vector<std::string> Replies(const std::string& cmd) {
    std::vector<std::string> out;
    // The envelope is the same for success and failure (resMsg is one space, resCode is 0), so a
    // caller learns the outcome only from exdata. The checks don't stop the loop, so every reply
    // is still collected.
    for (const auto& m : MessagesOf(cmd)) {
      EXPECT_EQ(m["msg"]["resMsg"].asString(), " ");
      EXPECT_EQ(m["msg"]["resCode"].asInt(), 0);
      out.push_back(m["msg"]["exdata"].asString());
    }
    return out;
  }
};

TEST_F(NoteSingle, OneNoteBroughtUpToDate) {
  // The status is the number expected in the reply: 1 when the cloud has something newer than the
  // local tables, 0 when it has not or the note is locked, -1 when the fetch brought no note. It
  // doesn't say whether the row was written, so each case looks at the rows in its check.
  struct Case {
    const char* name;
    std::function<void(NoteSingle&)> arrange;
    int status;
    std::size_t fetches;
    std::function<void(NoteSingle&)> check;
  };
  const std::vector<Case> cases = {
      {"a locked note is neither fetched nor written",
       [](NoteSingle& f) {
         f.SeedNote("single-note", "cloud", "<p>cloud</p>");
         // The fourth argument is the lock state: 1 is locked, 2 is unlocked but not yet synced, 0
         // is not locked.
         f.PutEditedCopy("single-note", 1, "<p>mine</p>", 1);
       },
       0, 0,
       [](NoteSingle& f) {
         EXPECT_EQ(f.RowOf("Note", "single-note").at("contentNote"), "<p>mine</p>");
         EXPECT_GE(f.LogLines("the specified note is locked", 1), 1);
       }},
      {"a note unlocked but not yet synced counts as locked",
       [](NoteSingle& f) {
         f.SeedNote("single-note", "cloud", "<p>cloud</p>");
         f.PutEditedCopy("single-note", 1, "<p>mine</p>", 2);
       },
       0, 0,
       [](NoteSingle& f) {
         EXPECT_EQ(f.RowOf("Note", "single-note").at("contentNote"), "<p>mine</p>");
         // The refresh of the locked notes queues the unlock pass, as a pass would.
         EXPECT_EQ(f.worker.Taken(), std::vector<int>{NoteControInstruction::SYNC_UNLOCK_NOTES});
       }},
      {"no local copy: written with its tag",
       [](NoteSingle& f) {
         f.SeedNote("single-note", "cloud", "<p>cloud</p>");
         f.Seed("tags", R"({"guid":"n-tag","noteGuid":"single-note","name":"x"})");
       },
       1, 1,
       [](NoteSingle& f) {
         EXPECT_EQ(f.RowOf("Note", "single-note").at("contentNote"), "<p>cloud</p>");
         EXPECT_EQ(f.RowOf("Tag", "n-tag").at("noteGuid"), "single-note");
         // The written elements are not announced.
         EXPECT_TRUE(f.MessagesOf("NOTE_DATA_CHANGE").empty());
       }},
      {"the local copy at the cloud's USN",
       [](NoteSingle& f) {
         // Giving the local copy the USN the seed returned makes both sides equal. The status is
         // then 0, yet the fetched content still replaces the local one.
         const auto usn = f.SeedNote("single-note", "cloud", "<p>cloud</p>");
         f.PutEditedCopy("single-note", usn, "<p>mine</p>", 0);
       },
       0, 1, [](NoteSingle& f) { EXPECT_EQ(f.RowOf("Note", "single-note").at("contentNote"), "<p>cloud</p>"); }},
      {"the cloud copy is newer",
       [](NoteSingle& f) {
         const auto usn = f.SeedNote("single-note", "cloud", "<p>cloud</p>");
         // Seeding the same guid again moves the cloud copy to a higher USN, while the local copy
         // below gets the first one, so the cloud is newer and the status is 1.
         f.SeedNote("single-note", "cloud", "<p>cloud two</p>");
         f.PutEditedCopy("single-note", usn, "<p>mine</p>", 0, false);
       },
       1, 1, [](NoteSingle& f) { EXPECT_EQ(f.RowOf("Note", "single-note").at("contentNote"), "<p>cloud two</p>"); }},
      {"the fetch fails: nothing written",
       [](NoteSingle& f) {
         f.SeedNote("single-note", "cloud", "<p>cloud</p>");
         f.PutEditedCopy("single-note", 1, "<p>mine</p>", 0);
         // With -1 every request to this path fails. The single fetch expected below shows that
         // the call doesn't try again by itself.
         f.cloud.SetFault(paths::kContentAndItem, Status(500), -1);
       },
       -1, 1,
       [](NoteSingle& f) {
         const auto row = f.RowOf("Note", "single-note");
         EXPECT_EQ(row.at("contentNote"), "<p>mine</p>");
         EXPECT_EQ(row.at("updateSequenceNum"), "1");
       }},
      {"a note the cloud does not know", nullptr, -1, 1,
       [](NoteSingle& f) { EXPECT_TRUE(f.RowOf("Note", "single-note").empty()); }},
      {"sync switched off: nothing written, the reply keeps the fetch's status",
       [](NoteSingle& f) {
         f.SeedNote("single-note", "cloud", "<p>cloud</p>");
         // The switch doesn't stop the fetch, only the write: one request goes out and the status
         // is 1, but no row appears.
         f.control->SetControl(NoteControlInfo::SyncOff);
       },
       1, 1, [](NoteSingle& f) { EXPECT_TRUE(f.RowOf("Note", "single-note").empty()); }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh("single" + std::to_string(++round));
    // The case of the unknown note has nothing to arrange, and calling an empty std::function
    // would throw.
    if (c.arrange) c.arrange(*this);
    helper->NoteSyncSingle("single-note");
    EXPECT_EQ(Count(paths::kContentAndItem), c.fetches);
    // The reply, byte for byte.
    EXPECT_EQ(Replies("NOTE_RELAY_SYNC"),
              std::vector<std::string>{"{ \"guid\": \"single-note\", \"status\":" + std::to_string(c.status) + " }"});
    // The request's own pairing never joins the pass's lists.
    EXPECT_TRUE(D().noteObjects.empty());
    if (c.check) c.check(*this);
  }
}

TEST_F(NoteSingle, TheReplyCarriesAnyGuidAsAJsonString) {
  Fresh("quoting");
  // The first three hold characters JSON must escape: a quote, a backslash and a newline.
  const std::vector<std::string> guids = {"a\"b", "back\\slash", "line\nbreak", "\xe7\xac\x94\xe8\xae\xb0"};
  for (const auto& guid : guids) {
    SCOPED_TRACE(guid);
    // Without this the replies of earlier guids would pile up and the size check would fail from
    // the second round on. It also leaves the last guid's reply alone for the check after the
    // loop.
    controller.Clear();
    helper->NoteSyncSingle(guid.c_str());
    const auto replies = Replies("NOTE_RELAY_SYNC");
    ASSERT_EQ(replies.size(), 1u);
    const Json::Value exdata = Parse(replies[0]);
    EXPECT_EQ(exdata["guid"].asString(), guid);
    // None of these guids was seeded in the cloud, so each one ends as a failed fetch.
    EXPECT_EQ(exdata["status"].asInt(), -1);
    EXPECT_EQ(exdata.size(), 2u);
  }
  // UTF-8 is copied as it is.
  EXPECT_EQ(Replies("NOTE_RELAY_SYNC").at(0), "{ \"guid\": \"\xe7\xac\x94\xe8\xae\xb0\", \"status\":-1 }");
}

TEST_F(NoteSingle, ANullArgumentIsOnlyLogged) {
  Fresh("null");
  helper->NoteSyncSingle(nullptr);
  helper->RetrySyncNote(nullptr);
  // One line from each of the two calls. A null guid gets no reply either, so a window waiting for
  // one would not hear back.
  EXPECT_EQ(LogLines("note.guid is null", 2), 2);
  EXPECT_TRUE(controller.Messages().empty());
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST_F(NoteSingle, ARetryReplacesTheFailureMarkOnlyWhenItWorks) {
  struct Case {
    const char* name;
    bool fault;
    const char* ex1;
    const char* content;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"fetched: the content arrives and the mark becomes 1", false, "1", "<p>whole</p>", "ret:true"},
      {"refused: the row and its mark stay", true, "-1", "<p></p>", "ret:false"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh("retry" + std::to_string(++round));
    const auto usn = SeedNote("single-note", "t", "<p>whole</p>");
    // A copy whose content failed to arrive.
    PutEditedCopy("single-note", usn, "<p></p>", 0, false);
    // The row already has the cloud's USN, so its number doesn't show that the content is missing;
    // this mark does.
    Cli("update Note set ex1 = '-1' where guid = 'single-note';");
    if (c.fault) {
      cloud.SetFault(paths::kContentAndItem, Status(500), -1);
    }
    // Earlier lines may hold the same text, so the check below asks for exactly one more than this
    // count.
    const int before = LogLines(c.log);
    helper->RetrySyncNote("single-note");
    const auto row = RowOf("Note", "single-note");
    EXPECT_EQ(row.at("ex1"), c.ex1);
    EXPECT_EQ(row.at("contentNote"), c.content);
    EXPECT_EQ(LogLines(c.log, before + 1), before + 1);
    // The reply says only which note was tried, both times.
    EXPECT_EQ(Replies("RETRY_SYNC_NOTE"), std::vector<std::string>{"single-note"});
    EXPECT_TRUE(MessagesOf("NOTE_DATA_CHANGE").empty());
  }
}

// The window's retry runs on a thread of its own while a pass may run: both finish, the later
// write stands and the mark is replaced.
TEST_F(NoteSingle, ARetryMayRunBesideAPass) {
  Fresh("beside");
  const auto usn = SeedNote("single-note", "t", "<p>whole</p>");
  PutEditedCopy("single-note", usn, "<p></p>", 0, false);
  Cli("update Note set ex1 = '-1' where guid = 'single-note';");
  // These give the pass rows of its own to write while the retries write the note; the count of 20
  // at the end shows that none was lost or doubled.
  for (int i = 0; i < 20; ++i) Seed("tags", R"({"guid":"stray-)" + std::to_string(i) + R"(","noteGuid":"x"})");
  std::thread retry([this] {
    for (int i = 0; i < 3; ++i) helper->RetrySyncNote("single-note");
  });
  // This must not become an ASSERT: returning before the join would destroy a running std::thread,
  // which terminates the program.
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  retry.join();
  EXPECT_EQ(CountRows("Tag"), 20);
  const auto row = RowOf("Note", "single-note");
  EXPECT_EQ(row.at("contentNote"), "<p>whole</p>");
  EXPECT_EQ(row.at("ex1"), "1");
  EXPECT_EQ(Replies("RETRY_SYNC_NOTE").size(), 3u);
}

TEST_F(NoteSingle, AfterTheResetABlacklistedNoteIsDecidedNormally) {
  Fresh("blacklist");
  PutEditedCopy("failing", 0, "<p>mine</p>", 0);
  Cli("update Note set localDataStatus = 1 where guid = 'failing';");
  {
    // The lock ends with this block, so the passes and ClearBlacklist run without this thread
    // holding the mutex.
    std::lock_guard<std::mutex> lock(D().blacklistMutex);
    D().blacklist["failing"] = 6;
    // No row belongs to this entry; it shows that the reset empties the whole map and not just the
    // note under test.
    D().blacklist["other"] = 2;
  }
  Pass();
  EXPECT_EQ(LogLines("failing, It's already in the blacklist", 1), 1);
  EXPECT_EQ(LogLines("failing, LocaltoCloud"), 0);

  helper->ClearBlacklist();
  {
    std::lock_guard<std::mutex> lock(D().blacklistMutex);
    EXPECT_TRUE(D().blacklist.empty());
  }
  Pass();
  EXPECT_EQ(LogLines("failing, LocaltoCloud", 1), 1);
  // The log still holds the first pass's line, so a count of 1 means the second pass added none.
  EXPECT_EQ(LogLines("failing, It's already in the blacklist"), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
