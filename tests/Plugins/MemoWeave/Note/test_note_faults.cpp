// The notes fault matrix: a fault at getSyncState or at the second getSyncChunk fails the pass
// with the right code, leaves the USN and every downloaded change alone, and a rerun once the
// fault is cleared files every cloud change. Time-outs and a missing encryption module run in a
// copy of this binary beside the modules they need.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/Plugins/MemoWeave/support/CopyEngine.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

// The count has to stay above one chunk, or there would be no second chunk to fault. The result
// lines of the copy test spell out 250 and 252, so they change along with it.
constexpr int kTags = 250;  // two chunks: 200, then the rest with the note
const char* const kLocalNote = "local-note";
// Name of the environment variable that carries the cloud's address to the copy. Its presence is
// also what tells the test that it is running as the child.
const char* const kChildHost = "NOTE_FAULTS_HOST";
// Must match the fixture and test name at the end of the file, since this is how the copy is told
// which test to run.
const char* const kChildTest = "NoteFaultsInCopy.TimeOutsAndAMissingEncryptionModule";
// How many requests get the slow answer. They are used up by the attempts of the first pass, so
// the second pass meets a healthy cloud without anyone clearing the fault.
constexpr int kTimeOutAttempts = 3;

class NoteFaults : public NotePassEngine {
 public:
  // The cloud: kTags stray tags and one note; locally one dirty note.
  void SeedAccount(const std::string& openId) {
    UseAccount(openId);
    Cli("delete from Note; delete from Tag; delete from Resource;");
    account->SetNoteUSN(0);
    // The tags point at a note "x" that is not seeded, so they count as changes without belonging
    // to a note. Seeding them before the note puts the note in the last chunk.
    for (int i = 0; i < kTags; ++i) Seed("tags", R"({"guid":"t)" + std::to_string(i) + R"(","noteGuid":"x"})");
    Seed("notes", R"({"guid":"cloud-note","title":"t","content":"<p>c</p>"})");
    PutDirtyNote(kLocalNote);
  }
};

// Where the fault strikes: before anything is downloaded, or after a first chunk has already
// arrived.
enum class Place { SyncState, SecondChunk };

struct FaultCase {
  const char* name;
  Place place;
  std::function<void(standin::cloud::CloudFault&)> shape;  // null: sync is switched off there
  bool marked;  // the local note marked 11 with a "NOTE_STATUS_CHANGE"
};

// Each round makes two passes over one account: the first with the fault in place, the second
// after it is cleared. The second proves that the first left nothing behind that would make a
// change be skipped.
TEST_F(NoteFaults, EachFaultFailsThePassAndARerunFilesEverything) {
  using F = standin::cloud::CloudFault;
  const auto status = [](int code) { return [code](F& f) { f.transport.status = code; }; };
  // The transport itself succeeds here; the refusal sits in the body, so it is caught by reading
  // the envelope and not by the HTTP status.
  const auto envelope = [](F& f) {
    f.replaceEnvelope = true;
    f.envelopeCode = 1001;
    f.envelopeMsg = "refused";
  };
  const auto malformed = [](F& f) { f.transport.malformedBody = true; };
  const auto noCount = [](F& f) { f.removeMember = "data.updateCount"; };
  const auto noHigh = [](F& f) { f.removeMember = "data.chunkHighUsn"; };
  const auto cut = [](F& f) { f.transport.closeAfterBytes = 10; };
  // The last column follows the place: a failed getSyncState marks the waiting local note, a
  // failed second chunk does not, and neither does switching sync off.
  const std::vector<FaultCase> cases = {
      {"401 at getSyncState", Place::SyncState, status(401), true},
      {"500 at getSyncState", Place::SyncState, status(500), true},
      {"error envelope at getSyncState", Place::SyncState, envelope, true},
      {"malformed JSON at getSyncState", Place::SyncState, malformed, true},
      {"no updateCount at getSyncState", Place::SyncState, noCount, true},
      {"cut mid-body at getSyncState", Place::SyncState, cut, true},
      {"sync switched off during getSyncState", Place::SyncState, nullptr, false},
      {"401 at the second chunk", Place::SecondChunk, status(401), false},
      {"500 at the second chunk", Place::SecondChunk, status(500), false},
      {"error envelope at the second chunk", Place::SecondChunk, envelope, false},
      {"malformed JSON at the second chunk", Place::SecondChunk, malformed, false},
      {"no updateCount at the second chunk", Place::SecondChunk, noCount, false},
      {"no chunkHighUsn at the second chunk", Place::SecondChunk, noHigh, false},
      {"cut mid-body at the second chunk", Place::SecondChunk, cut, false},
      {"sync switched off between chunks", Place::SecondChunk, nullptr, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeedAccount("faults" + std::to_string(++round));
    cloud.ClearFaults();
    cloud.ClearRequests();
    controller.Clear();
    control->SetControl(NoteControlInfo::SyncOn);
    F fault;
    if (c.shape) c.shape(fault);
    const char* path = c.place == Place::SyncState ? paths::kSyncState : paths::kSyncChunk;
    NoteFaults* fixture = this;
    const bool switchOff = !c.shape;
    // Path and fault are captured by value, so the closure can be copied into the request log
    // below. The fixture is reached through a pointer, as its members are needed while the pass
    // runs.
    auto arm = [fixture, path, fault, switchOff] {
      if (switchOff)
        fixture->control->SetControl(NoteControlInfo::SyncOff);
      else
        fixture->cloud.SetFault(path, fault, -1);
    };
    // A getSyncState fault has to be in place before the pass, because the first request must
    // already meet it. The others wait for the first request of their path, so that the first
    // chunk still gets through.
    if (c.place == Place::SyncState && !switchOff) {
      arm();
    } else {
      // Armed while the answer to the first request of the path is on its way.
      cloud.SetRequestLog([fixture, path, arm](const std::string& line) {
        // The size check makes this act once, at the first request of the path. Later ones,
        // retries included, leave the fault as it is.
        if (line.find(path) != std::string::npos && fixture->cloud.RequestsTo(path).size() == 1) arm();
      });
    }

    bool result = false;
    EXPECT_EQ(Pass(false, &result), 2101);
    // The failure shows in the code alone; the result flag is still true.
    EXPECT_TRUE(result);
    cloud.SetRequestLog(nullptr);
    EXPECT_EQ(account->GetNoteUSN(), 0);
    // For a second-chunk fault the first 200 tags had already arrived, so a count of 0 shows that
    // changes are not stored until the download is complete.
    EXPECT_EQ(CountRows("Tag"), 0);
    EXPECT_TRUE(MessagesOf("NOTE_DATA_CHANGE").empty());
    EXPECT_EQ(RowOf("Note", kLocalNote)["localDataStatus"], c.marked ? "11" : "2");
    EXPECT_EQ(MessagesOf("NOTE_STATUS_CHANGE").size(), c.marked ? 1u : 0u);
    if (c.place == Place::SecondChunk) {
      // A lower bound, since a failed chunk may be asked for more than once. Switching sync off
      // sends no further request, so those cases are checked for an exact count below.
      EXPECT_GE(cloud.RequestsTo(paths::kSyncChunk).size(), switchOff ? 1u : 2u);
    }
    if (switchOff) {
      EXPECT_EQ(cloud.RequestsTo(paths::kSyncChunk).size(), c.place == Place::SyncState ? 0u : 1u);
    }

    // The fault cleared: the rerun files every change.
    cloud.ClearFaults();
    control->SetControl(NoteControlInfo::SyncOn);
    // Drops the messages of the failed pass, so that the counts below belong to the rerun.
    controller.Clear();
    EXPECT_EQ(Pass(false, &result), 2122);
    EXPECT_TRUE(result);
    EXPECT_EQ(CountRows("Tag"), kTags);
    // The order matters: the local note is paired first, then the note that came with the
    // download.
    EXPECT_EQ(PairedGuids(), (std::vector<std::string>{kLocalNote, "cloud-note"}));
    // The download's notice, then the cloud note's decision: written locally.
    const auto msgs = MessagesOf("NOTE_DATA_CHANGE");
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(Parse(msgs[0]["msg"]["exdata"].asString())["tags"].size(), static_cast<unsigned>(kTags));
    EXPECT_EQ(RowOf("Note", "cloud-note")["contentNote"], "<p>c</p>");
    // The local note went up and the USN reached the cloud's count, the upload included.
    EXPECT_EQ(RowOf("Note", kLocalNote)["dirty"], "0");
    EXPECT_EQ(cloud.Element(seedAccount, kNotes, kLocalNote)["guid"].asString(), kLocalNote);
    EXPECT_EQ(account->GetNoteUSN(), cloud.UpdateCount(seedAccount, kNotes));
    // 250 tags, the cloud's note and the uploaded local note make 252. A rerun that skipped or
    // repeated a change would miss this number.
    EXPECT_EQ(account->GetNoteUSN(), kTags + 2);
  }
}

// Runs in the copy: two passes against the parent's cloud, one result line each.
class NoteFaultsInCopy : public NotesDb {
 protected:
  // Builds its own engine in the copy's process and reaches the parent's cloud through host. It
  // judges no outcome itself: it prints what each pass left, and the parent compares.
  void RunAsChild(const std::string& host) {
    notetest::CopyEngine engine;
    ASSERT_TRUE(engine.InitNoteStore());
    engine.control->SetControl(NoteControlInfo::SyncOn);
    ASSERT_TRUE(engine.Connect(host, kOpenIdOfCopy, kTokenOfCopy));
    NoteDBModule& tables = engine.tables;
    weavehost::RecordingController& controller = engine.controller;
    AccountHelper& account = engine.account;
    auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    note->guid = kLocalNote;
    note->updateSequenceNum = 1;
    ASSERT_TRUE(tables.WriteCloudElementLocally(note));
    Cli(std::string("update Note set dirty = 1, localDataStatus = 2 where guid = '") + kLocalNote + "';");
    {
      NoteSyncHelper helper(nullptr);
      helper.Init(nullptr);
      // One helper runs both passes, the first into the fault and the second as the rerun.
      // Messages are cleared each time, so statusMsgs counts one pass only.
      for (int pass = 0; pass < 2; ++pass) {
        controller.Clear();
        std::int32_t code = 0;
        helper.Sync(false, code);
        int statusMsgs = 0;
        for (const auto& m : controller.Messages())
          if (m.text.find("NOTE_STATUS_CHANGE") != std::string::npos) ++statusMsgs;
        const auto status = Rows(std::string("select localDataStatus from Note where guid = '") + kLocalNote + "';");
        const auto tags = Rows("select count(*) from Tag;");
        // The parent compares this text with the lines in its cases, so field names, order and
        // spaces must be changed in both places.
        std::cout << "result code=" << code << " usn=" << account.GetNoteUSN() << " tags=" << tags.at(0).at(0)
                  << " status=" << status.at(0).at(0) << " statusMsgs=" << statusMsgs
                  << " pairings=" << NoteSyncHelperProbe::D(helper).noteObjects.size() << std::endl;
      }
    }
  }

 public:
  // The parent registers and seeds this same account, and the copy connects with it, so both
  // processes have to use these constants.
  static constexpr const char* kOpenIdOfCopy = "copy-1";
  static constexpr const char* kTokenOfCopy = "tok-copy";
};

// Plays both parts: started normally it runs a cloud and launches the copy, and in the copy the
// variable is set, so it takes the early return and does not launch another.
TEST_F(NoteFaultsInCopy, TimeOutsAndAMissingEncryptionModule) {
  if (const char* host = std::getenv(kChildHost)) {
    RunAsChild(host);
    return;
  }
  using F = standin::cloud::CloudFault;
  struct Case {
    const char* name;
    bool withCipher;
    std::function<void(standin::cloud::StandinCloud&)> arm;
    std::vector<std::string> lines;
    bool businessAsked;
  };
  const auto slow = [] {
    F f;
    f.transport.delayMs = shorttimeout::kSlowAnswerMs;
    return f;
  };
  // The tail shared by passes that fail at the sync state: local note marked 11, one status
  // message, and one pairing, as no cloud note was downloaded.
  const std::string marked = " status=11 statusMsgs=1 pairings=1";
  const std::vector<Case> cases = {
      {"time-outs at getSyncState", true,
       [slow](standin::cloud::StandinCloud& cloud) { cloud.SetFault(paths::kSyncState, slow(), kTimeOutAttempts); },
       {"code=2101 usn=0 tags=0" + marked, "code=2122 usn=252 tags=250 status=0 statusMsgs=1 pairings=2"}, true},
      {"time-outs at the second chunk", true,
       [slow](standin::cloud::StandinCloud& cloud) {
         // Armed at the first chunk request, so the slow answers fall on the second chunk. Its
         // three attempts use them up, and the next pass ends at 2122 with a USN of 252.
         standin::cloud::StandinCloud* c = &cloud;
         cloud.SetRequestLog([c, slow](const std::string& line) {
           if (line.find(paths::kSyncChunk) != std::string::npos && c->RequestsTo(paths::kSyncChunk).size() == 1)
             c->SetFault(paths::kSyncChunk, slow(), kTimeOutAttempts);
         });
       },
       {"code=2101 usn=0 tags=0 status=2 statusMsgs=0 pairings=1",
        "code=2122 usn=252 tags=250 status=0 statusMsgs=1 pairings=2"},
       true},
      // No business client: every pass ends as a failed sync state does.
      {"no encryption module", false, nullptr,
       {"code=2101 usn=0 tags=0" + marked, "code=2101 usn=0 tags=0" + marked}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cloud for each case keeps USNs, faults and recorded requests apart. It must be running
    // before BaseUrl is handed to the copy.
    standin::cloud::StandinCloud cloud;
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenIdOfCopy, kTokenOfCopy);
    for (int i = 0; i < kTags; ++i)
      cloud.SeedElement(kOpenIdOfCopy, kNotes, "tags", Parse(R"({"guid":"t)" + std::to_string(i) + R"(","noteGuid":"x"})"));
    cloud.SeedElement(kOpenIdOfCopy, kNotes, "notes", Parse(R"({"guid":"cloud-note","title":"t"})"));
    if (c.arm) c.arm(cloud);

    // Without the encryption module the same binary runs in a folder that lacks it; the two
    // time-out cases need it there to get as far as the cloud.
    const std::string folder = shorttimeout::CopyBeside(
        testsupport::SelfName(), {true, c.withCipher ? shorttimeout::Cipher::Required : shorttimeout::Cipher::Without, true});
    std::string out;
    // An exit code of 0 means the copy's own assertions held. Its output is printed on failure, as
    // nothing else shows what happened in that process.
    EXPECT_EQ(shorttimeout::RunCopy(folder, testsupport::SelfName(), kChildTest, {std::string(kChildHost) + "=" + cloud.BaseUrl()},
                                    &out),
              0)
        << out;
    cloud.SetRequestLog(nullptr);
    EXPECT_EQ(shorttimeout::ResultLines(out), c.lines) << out;
    // Looks for any request whose path starts with the business prefix. Without the module there
    // must be none, which shows that the passes failed before asking the cloud.
    bool asked = false;
    for (const auto& r : cloud.Requests())
      if (r.path.compare(0, std::string(paths::kBusinessPrefix).size(), paths::kBusinessPrefix) == 0) asked = true;
    EXPECT_EQ(asked, c.businessAsked);
    cloud.Stop();
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
