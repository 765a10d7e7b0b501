// An interrupted first sync keeps the first cause of its interruption, the database's own text
// included, and logs it; a run that completes keeps none.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPrivate.h"
#include "tests/Plugins/MemoWeave/support/NoteFirstSyncFixture.h"
#include "tests/Plugins/MemoWeave/support/NoteProbes.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::paths;
using notetest::LogHas;
using notetest::NoteJson;
using notetest::Numbered;
using SyncService::NoteFirstSyncHelperProbe;

// Extends the shared fixture with a reader for the cause, which sits in the helper's private
// state.
class FirstSyncCause : public notetest::FirstSyncFixture {
 protected:
  // Returns a copy, so a cause read after one run is unaffected by the next Start().
  std::string Cause() { return NoteFirstSyncHelperProbe::D(*first).interruptCause; }
};

TEST_F(FirstSyncCause, FirstCauseIsKeptAndLoggedUntilARunCompletes) {
  struct Row {
    const char* name;
    std::function<void()> fault;
    // Must undo exactly what the fault set up, because the second run on the same account has to
    // complete.
    std::function<void()> clear;
    const char* begins;  // the cause
    // An empty text leaves the end of the cause unchecked.
    const char* ends;
  } rows[] = {
      {"500 at the notebook list",
       [this] {
         standin::cloud::CloudFault fault;
         fault.transport.status = 500;
         cloud.SetFault(paths::kNotebookList, fault);
       },
       [this] { cloud.ClearFaults(); }, "the notebook list was not read", ""},
      {"401 at the note list",
       [this] {
         standin::cloud::CloudFault fault;
         fault.transport.status = 401;
         cloud.SetFault(paths::kAllNote, fault);
       },
       [this] { cloud.ClearFaults(); }, "note list page 1 was not read", ""},
      {"malformed recycle list",
       [this] {
         standin::cloud::CloudFault fault;
         fault.transport.malformedBody = true;
         cloud.SetFault(paths::kRecentlyDeleted, fault);
       },
       [this] { cloud.ClearFaults(); }, "a page of recycled notes was not read", ""},
      {"a note row refused by the database",
       [this] {
         // Of the three seeded notes n0000 to n0002 the trigger refuses the second; its abort text
         // is what the cause must end with.
         Cli("create trigger refuse before insert on Note when new.guid = 'n0001' begin select raise(abort, "
               "'refused by the test'); end;");
       },
       [this] { Cli("drop trigger refuse;"); },
       "a note page was not stored: transaction of ", " statements refused: refused by the test"},
  };
  int accountNo = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FreshAccount("cause" + std::to_string(++accountNo));
    for (int i = 0; i < 3; ++i) Seed("notes", NoteJson(Numbered("n", i)));
    row.fault();
    first->Start();
    EXPECT_TRUE(first->GetIsInterrupted());
    const std::string cause = Cause();
    // Searching backwards from position 0 can match at the start alone, so the result is 0 or
    // npos.
    EXPECT_EQ(cause.rfind(row.begins, 0), 0u) << cause;
    // Keeps the expected beginning and end from overlapping in a cause that is too short.
    EXPECT_GE(cause.size(), std::string(row.begins).size() + std::string(row.ends).size()) << cause;
    // A failed size check does not stop the test, so the length is capped here: a 10-character
    // cause against a 40-character ending starts at 0 and compares unequal, where 10 - 40 would
    // wrap and make substr throw.
    EXPECT_EQ(cause.substr(cause.size() - std::min(cause.size(), std::string(row.ends).size())), row.ends) << cause;
    EXPECT_TRUE(LogHas("first sync interrupted: " + cause));

    row.clear();
    first->Start();
    EXPECT_FALSE(first->GetIsInterrupted());
    // The completed run must empty the cause left by the interrupted one.
    EXPECT_EQ(Cause(), "");
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
