// Time-outs during a first full sync. The client loads the transfer module beside the running
// program, so this binary runs a copy of itself from a folder where libWireFetch.dylib is the
// forwarder that gives every instance a 1 s time-out. At a list request the mark stays and the
// next first sync completes; at a content request the note is written without its content and
// the next pass fetches it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/Plugins/MemoWeave/support/CopyEngine.h"

using namespace notetest;

using namespace SyncService;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kChildHost = "FIRSTSYNC_TIMEOUT_HOST";
const char* const kChildRuns = "FIRSTSYNC_TIMEOUT_RUNS";
const char* const kChildTest = "FirstSyncTimeout.ListAndContentTimeOuts";
const char* const kOpenIdOfCopy = "timeout-open";
const char* const kTokenOfCopy = "timeout-token";
const char* const kRunFirstSync = "first";
const char* const kRunPass = "pass";
// The client tries a timed-out request three times.
constexpr int kTimeOutAttempts = 3;
constexpr int kPoolThreads = 2;

class FirstSyncTimeout : public NotesDb {
 protected:
  // In the copy: the runs named by the parent ("first" or "pass", comma-separated), one result
  // line each.
  void RunAsChild(const std::string& host, const std::string& runs) {
    notetest::CopyEngine engine;
    ASSERT_TRUE(engine.InitNoteStore());
    NoteControlInfo* control = engine.control;
    control->SetControl(NoteControlInfo::SyncOn);
    ASSERT_TRUE(engine.Connect(host, kOpenIdOfCopy, kTokenOfCopy));
    AccountHelper& account = engine.account;
    CloudDiskThreadPool pool(kPoolThreads);
    ASSERT_TRUE(pool.Init());
    control->SetCloudDiskThreadPool(&pool);
    {
      NoteFirstSyncHelper first;
      first.Init();
      NoteSyncHelper helper(nullptr);
      helper.Init(nullptr);
      std::istringstream list(runs);
      for (std::string run; std::getline(list, run, ',');) {
        int interrupted = 0;
        if (run == kRunFirstSync) {
          first.Start();
          interrupted = first.GetIsInterrupted() ? 1 : 0;
        } else {
          std::int32_t code = 0;
          helper.Sync(false, code);
        }
        const auto notes = Rows("select count(*) from Note;");
        const auto withContent = Rows("select count(*) from Note where contentNote like '%<p>%';");
        std::cout << "result " << run << " interrupted=" << interrupted
                  << " marked=" << (account.ReadNoteFirstSyncUSN() > 0 ? 1 : 0) << " notes=" << notes.at(0).at(0)
                  << " content=" << withContent.at(0).at(0) << " usn=" << account.GetNoteUSN() << std::endl;
      }
    }
    control->SetCloudDiskThreadPool(nullptr);
  }
};

TEST_F(FirstSyncTimeout, ListAndContentTimeOuts) {
  if (const char* host = std::getenv(kChildHost)) {
    const char* runs = std::getenv(kChildRuns);
    RunAsChild(host, runs ? runs : "");
    return;
  }
  struct Case {
    const char* name;
    const char* path;
    int notes;
    std::string runs;
    // Expected lines; {usn} stands for the cloud's update count, {below} for one below the
    // timed-out note's USN.
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"time-outs at the note list", paths::kAllNote, 3, "first,first",
       {"first interrupted=1 marked=1 notes=0 content=0 usn={usn}",
        "first interrupted=0 marked=0 notes=3 content=3 usn={usn}"}},
      {"time-outs at the notebook list", paths::kNotebookList, 3, "first,first",
       {"first interrupted=1 marked=1 notes=3 content=3 usn={usn}",
        "first interrupted=0 marked=0 notes=3 content=3 usn={usn}"}},
      {"time-outs at a content request", paths::kContent, 1, "first,pass",
       {"first interrupted=0 marked=0 notes=1 content=0 usn={below}",
        "pass interrupted=0 marked=0 notes=1 content=1 usn={usn}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::cloud::StandinCloud cloud;
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenIdOfCopy, kTokenOfCopy);
    cloud.SeedElement(kOpenIdOfCopy, notetest::kNotes, "noteBooks", Parse(R"({"guid":"nb","name":"book"})"));
    std::int64_t noteUsn = 0;
    for (int i = 0; i < c.notes; ++i) {
      const std::string guid = "n" + std::to_string(i);
      noteUsn = cloud.SeedElement(kOpenIdOfCopy, notetest::kNotes, "notes",
                                  Parse(R"({"guid":")" + guid + R"(","title":"t","noteBookGuid":"nb","content":"<p>)" +
                                        guid + R"(</p>"})"));
    }
    const std::int64_t usn = cloud.UpdateCount(kOpenIdOfCopy, notetest::kNotes);
    standin::cloud::CloudFault slow;
    slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
    cloud.SetFault(c.path, slow, kTimeOutAttempts);

    const std::string folder =
        shorttimeout::CopyBeside(testsupport::SelfName(), {true, shorttimeout::Cipher::IfBuilt, true});
    std::string out;
    EXPECT_EQ(shorttimeout::RunCopy(folder, testsupport::SelfName(), kChildTest,
                                    {std::string(kChildHost) + "=" + cloud.BaseUrl(),
                                     std::string(kChildRuns) + "=" + c.runs},
                                    &out),
              0)
        << out;
    const std::vector<std::string> lines = shorttimeout::ResultLines(out);
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      for (const auto& [name, value] : {std::make_pair(std::string("{usn}"), usn),
                                        std::make_pair(std::string("{below}"), noteUsn - 1)}) {
        const auto at = line.find(name);
        if (at != std::string::npos) line.replace(at, name.size(), std::to_string(value));
      }
      expected.push_back(line);
    }
    EXPECT_EQ(lines, expected) << out;
    EXPECT_GE(cloud.RequestsTo(c.path).size(), static_cast<std::size_t>(kTimeOutAttempts));
    cloud.Stop();
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
