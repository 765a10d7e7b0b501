// The quitting pass under faults of the cloud, the network and the process: whatever the first
// pass met, once the faults clear and the pass is rerun every local edit, locked notes included,
// is in the stand-in's store, and nothing is there twice. Time-outs and the killed process run
// the first pass in a copy of this binary beside the modules it needs.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/Plugins/MemoWeave/support/NoteLockEngine.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/support/ChildToFile.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;
using standin::cloud::CloudFault;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kChildHost = "NOTE_QUIT_CHILD_HOST";
const char* const kChildDb = "NOTE_QUIT_CHILD_DB";
const char* const kChildOpenId = "NOTE_QUIT_CHILD_OPENID";
const char* const kTestName = "NoteQuitFaults.EveryEditArrivesOnceAfterTheFaultsClear";
// Long enough for the parent to kill the child while the answer waits.
constexpr int kHeldAnswerMs = 20000;
constexpr int kChildTimeoutMs = 90000;
constexpr int kMaxReruns = 6;

// The local edits of every case: a locked note, an ordinary one, and one created here.
const std::vector<std::string> kEdited = {"quit-locked", "quit-plain", "quit-new"};

enum class Runner { InProcess, ChildTimeOut, ChildKilled, ChildWithoutCipher };

struct FaultCase {
  const char* name;
  Runner runner;
  std::function<void(standin::cloud::StandinCloud&, const std::string& openId)> arm;
  bool otherClient;  // another client created "other-note" and renamed "quit-plain"
};

std::string EditOf(const std::string& guid) { return "<p>edit of " + guid + "</p>"; }

class NoteQuitFaults : public NoteLockEngine {
 public:
  void Prepare(const std::string& openId) {
    FreshAccount(openId);
    const auto locked = SeedNote("quit-locked", "l", "<p>cloud l</p>");
    const auto plain = SeedNote("quit-plain", "p", "<p>cloud p</p>");
    PutEditedCopy("quit-locked", locked, EditOf("quit-locked"), 1);
    PutEditedCopy("quit-plain", plain, EditOf("quit-plain"), 0);
    PutEditedCopy("quit-new", 0, EditOf("quit-new"), 0);
    Cli("update Note set localDataStatus = 1 where guid = 'quit-new';");
  }

  // A copy of this binary with the transfer module that times out after 1 s, and with or without
  // the encryption module.
  std::string ChildFolder(bool withCipher) {
    return shorttimeout::CopyBeside(
        testsupport::SelfName(), {true, withCipher ? shorttimeout::Cipher::Required : shorttimeout::Cipher::Without, true});
  }

  bool StartChild(testsupport::ChildToFile& child, const std::string& childFolder, const std::string& outPath) {
    return child.Start({"/usr/bin/env", std::string(kChildHost) + "=" + cloud.BaseUrl(),
                        std::string(kChildDb) + "=" + folder, std::string(kChildOpenId) + "=" + seedAccount,
                        shorttimeout::ForwardEntry(), childFolder + testsupport::SelfName(), shorttimeout::FilterArgument(kTestName)},
                       outPath);
  }

  // In the child: one quitting pass on the parent's database, against the parent's cloud.
  void RunAsChild(const std::string& host, const std::string& db, const std::string& openId) {
    RunOnParentStore(host, db, openId, [] {
      NoteSyncHelper quitting(nullptr);
      quitting.Init(nullptr);
      std::cout << "result quit=" << quitting.QuitSync() << std::endl;
    });
  }

  int DirtyNotes() { return DirtyRows({"Note"}); }
};

TEST_F(NoteQuitFaults, EveryEditArrivesOnceAfterTheFaultsClear) {
  if (const char* host = std::getenv(kChildHost)) {
    const char* db = std::getenv(kChildDb);
    const char* openId = std::getenv(kChildOpenId);
    ASSERT_TRUE(db && openId);
    RunAsChild(host, db, openId);
    return;
  }
  const auto status = [](int code) {
    return [code](standin::cloud::StandinCloud& c, const std::string&) {
      c.SetFault(paths::kContentAndItem, Status(code));
      c.SetFault(paths::kCombineSync, Status(code));
    };
  };
  const auto at = [](const char* path, const CloudFault& f) {
    return [path, f](standin::cloud::StandinCloud& c, const std::string&) { c.SetFault(path, f); };
  };
  const CloudFault envelope = Answer(1001, Json::Value(), "refused");
  CloudFault malformed;
  malformed.transport.malformedBody = true;
  const CloudFault cut = Cut();
  CloudFault slow;
  slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
  const std::vector<FaultCase> cases = {
      {"401 at the fetches and at combineSync", Runner::InProcess, status(401), false},
      {"500 at the fetches and at combineSync", Runner::InProcess, status(500), false},
      {"error envelope at the fetches", Runner::InProcess, at(paths::kContentAndItem, envelope), false},
      {"error envelope at combineSync", Runner::InProcess, at(paths::kCombineSync, envelope), false},
      {"malformed JSON at the fetches", Runner::InProcess, at(paths::kContentAndItem, malformed), false},
      {"malformed JSON at combineSync", Runner::InProcess, at(paths::kCombineSync, malformed), false},
      {"body cut at the fetches", Runner::InProcess, at(paths::kContentAndItem, cut), false},
      {"body cut at combineSync", Runner::InProcess, at(paths::kCombineSync, cut), false},
      {"another client commits between the fetch and the push", Runner::InProcess,
       [](standin::cloud::StandinCloud& c, const std::string& openId) {
         c.CommitAfter(paths::kSyncState, 1, openId,
                       Parse(R"({"type":0,"lastUpdateCount":0,
                         "createSync":{"type":0,"lastUpdateCount":0,"notes":[{"guid":"other-note","title":"o","noteBookGuid":"nb","content":"<p>o</p>"}]},
                         "updateSync":{"type":0,"lastUpdateCount":0,"notes":[{"guid":"quit-plain","title":"renamed elsewhere"}]}})"));
       },
       true},
      {"time-outs at the fetches", Runner::ChildTimeOut, at(paths::kContentAndItem, slow), false},
      {"time-outs at combineSync", Runner::ChildTimeOut, at(paths::kCombineSync, slow), false},
      {"the process killed while combineSync answers", Runner::ChildKilled,
       [](standin::cloud::StandinCloud& c, const std::string&) {
         CloudFault held;
         held.transport.delayMs = kHeldAnswerMs;
         c.SetFault(paths::kCombineSync, held, 1);
       },
       false},
      {"no encryption module: nothing is asked of the cloud", Runner::ChildWithoutCipher,
       [](standin::cloud::StandinCloud&, const std::string&) {}, false},
  };

  std::string childFolder, childFolderWithoutCipher;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare("quitfault" + std::to_string(++round));
    c.arm(cloud, seedAccount);
    if (c.runner == Runner::InProcess) {
      // Only sync being switched off fails the decisions; a fault of the cloud does not.
      EXPECT_TRUE(helper->QuitSync());
    } else {
      const bool withCipher = c.runner != Runner::ChildWithoutCipher;
      std::string& copy = withCipher ? childFolder : childFolderWithoutCipher;
      if (copy.empty()) copy = ChildFolder(withCipher);
      testsupport::ChildToFile child;
      const std::string out = testsupport::MakeTempDir("child") + "/out.txt";
      ASSERT_TRUE(StartChild(child, copy, out));
      if (c.runner == Runner::ChildKilled) {
        EXPECT_TRUE(WaitUntil([&] { return Count(paths::kCombineSync) >= 1; }, kChildTimeoutMs));
        kill(child.pid, SIGKILL);
        const int killed = child.Wait(kChildTimeoutMs);
        EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << testsupport::ReadFile(out);
      } else {
        EXPECT_EQ(child.Wait(kChildTimeoutMs), 0) << testsupport::ReadFile(out);
        const std::string line = withCipher ? "result quit=1" : "result quit=0";
        EXPECT_NE(testsupport::ReadFile(out).find(line), std::string::npos) << testsupport::ReadFile(out);
      }
      if (!withCipher) {
        EXPECT_TRUE(cloud.Requests().empty());
      }
    }
    // Whatever happened, the locked note was unlocked first.
    EXPECT_NE(RowOf("Note", "quit-locked").at("syncLock"), "1");

    cloud.ClearFaults();
    cloud.SetRequestLog(nullptr);
    for (int rerun = 0; rerun < kMaxReruns && DirtyNotes() > 0; ++rerun) EXPECT_TRUE(helper->QuitSync()) << rerun;
    EXPECT_EQ(DirtyNotes(), 0);

    std::set<std::string> expected(kEdited.begin(), kEdited.end());
    if (c.otherClient) expected.insert("other-note");
    EXPECT_EQ(CloudNoteGuids(), expected);
    for (const auto& guid : kEdited) {
      EXPECT_EQ(cloud.NoteContent(seedAccount, guid), EditOf(guid)) << guid;
      const auto row = RowOf("Note", guid);
      EXPECT_NE(row.at("syncLock"), "1") << guid;
      EXPECT_EQ(std::stoll(row.at("updateSequenceNum")),
                cloud.Element(seedAccount, kNotes, guid)["updateSequenceNum"].asInt64())
          << guid;
    }
    // No local copy was made of a note, and the quitting pass pulls nothing of the other client.
    EXPECT_EQ(CountRows("Note"), static_cast<int>(kEdited.size()));
    // A further quitting pass has nothing to send.
    cloud.ClearRequests();
    EXPECT_TRUE(helper->QuitSync());
    EXPECT_TRUE(cloud.Requests().empty());
    // A lost answer leaves the unlock unsynced although the edit arrived: the next pass queues the
    // unlock pass, which settles it.
    worker.Taken();
    Pass();
    if (!worker.Taken().empty()) {
      EXPECT_TRUE(helper->UnLockSync());
    }
    EXPECT_EQ(RowOf("Note", "quit-locked").at("syncLock"), "0");
    EXPECT_EQ(DirtyNotes(), 0);
    for (const auto& guid : kEdited) EXPECT_EQ(cloud.NoteContent(seedAccount, guid), EditOf(guid)) << guid;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
