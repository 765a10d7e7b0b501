// The count of failed file uploads per note: the sixth failure sets the local note aside, a
// success clears a count below the limit, and the counts stay exact under concurrent callers.
#include <thread>

#include "tests/Plugins/MemoWeave/support/FileUploadTest.h"

using namespace notetest;
using SyncService::NoteObject;

namespace {
namespace OLMAR_UNITY_ID {

// Checks the failure counts in D().blacklist together with the localDataStatus of the note's row.
// AddtoBlacklist raises a count and sets the row to "100" from the sixth failure on;
// ClearUploadFailures drops an entry of up to five failures, RemovefromBlacklist one of any size.
// The map is shared between threads and guarded by blacklistMutex.
constexpr const char* kSetAside = "100";

class UploadBlacklist : public FileUploadTest {
 protected:
  // A pairing of a dirty local note with its row.
  std::shared_ptr<NoteObject> DirtyPairing(const std::string& guid) {
    PutDirtyNote(guid);
    auto pairing = std::make_shared<NoteObject>();
    pairing->guid = guid;
    pairing->localNote = CloudNote(guid);
    return pairing;
  }
  std::string RowStatus(const std::string& guid) { return RowOf("Note", guid)["localDataStatus"]; }
  // The count of guid; -1 without an entry.
  int CountOf(const std::string& guid) {
    // Held for the whole lookup, because another thread could change the map while the entry is
    // read.
    std::lock_guard<std::mutex> lock(D().blacklistMutex);
    auto entry = D().blacklist.find(guid);
    return entry == D().blacklist.end() ? -1 : entry->second;
  }
  void Fail(const std::shared_ptr<NoteObject>& pairing, int times) {
    for (int i = 0; i < times; ++i) D().AddtoBlacklist(pairing);
  }
};

TEST_F(UploadBlacklist, TheSixthFailureSetsTheLocalNoteAside) {
  auto pairing = DirtyPairing("n-fails");
  auto other = DirtyPairing("n-other");
  // Goes one past the limit to show that counting continues and the status stays at "100".
  for (int failure = 1; failure <= 7; ++failure) {
    SCOPED_TRACE(failure);
    D().AddtoBlacklist(pairing);
    EXPECT_EQ(CountOf("n-fails"), failure);
    EXPECT_EQ(RowStatus("n-fails"), failure >= 6 ? kSetAside : "2");
  }
  EXPECT_EQ(CountOf("n-other"), -1);
  EXPECT_EQ(RowStatus("n-other"), "2");
}

TEST_F(UploadBlacklist, ASuccessClearsACountBelowTheLimitOnly) {
  struct Case {
    const char* name;
    int failures;
    int countAfterSuccess;
  };
  // Five and six are the two sides of the limit: five is cleared to no entry, six stays 6.
  const std::vector<Case> cases = {
      {"no entry", 0, -1},
      {"one failure", 1, -1},
      {"five failures", 5, -1},
      {"six failures", 6, 6},
      {"seven failures", 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string guid = std::string("n-") + std::to_string(c.failures);
    auto pairing = DirtyPairing(guid);
    Fail(pairing, c.failures);
    D().ClearUploadFailures(guid);
    EXPECT_EQ(CountOf(guid), c.countAfterSuccess);
    // Clearing doesn't touch the row: at six or more failures it keeps "100".
    EXPECT_EQ(RowStatus(guid), c.failures >= 6 ? kSetAside : "2");
    // Removing takes any entry away.
    D().RemovefromBlacklist(guid);
    EXPECT_EQ(CountOf(guid), -1);
  }
}

// The pairing has a guid but no localNote, so the row has to be found through the guid.
TEST_F(UploadBlacklist, APairingWithoutItsLocalNoteIsCountedByItsGuid) {
  PutDirtyNote("n-bare");
  auto pairing = std::make_shared<NoteObject>();
  pairing->guid = "n-bare";
  Fail(pairing, 6);
  EXPECT_EQ(CountOf("n-bare"), 6);
  EXPECT_EQ(RowStatus("n-bare"), kSetAside);
  // A null pairing is ignored, so the map still holds the one entry.
  D().AddtoBlacklist(nullptr);
  EXPECT_EQ(D().blacklist.size(), 1u);
}

// The pass records failures while other threads clear entries; only the pass writes rows.
TEST_F(UploadBlacklist, ConcurrentCallersKeepExactCounts) {
  constexpr int kOthers = 3;
  constexpr int kRounds = 50;
  // One short of the limit, so these threads never reach the step that writes a row.
  constexpr int kBelowLimit = 5;
  auto passNote = DirtyPairing("n-pass");
  std::vector<std::shared_ptr<NoteObject>> own;
  for (int t = 0; t < kOthers; ++t) own.push_back(DirtyPairing("n-own-" + std::to_string(t)));
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) D().AddtoBlacklist(passNote);
  });
  for (int t = 0; t < kOthers; ++t) {
    // The index is captured by value; by reference it would change under the running thread.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (i < kBelowLimit) D().AddtoBlacklist(own[t]);
        // Neither guid has an entry. The calls are there to compete for the map while the others
        // count.
        D().ClearUploadFailures("n-never");
        D().RemovefromBlacklist("n-gone");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Any lost increment would leave fewer than 50.
  EXPECT_EQ(CountOf("n-pass"), kRounds);
  EXPECT_EQ(RowStatus("n-pass"), kSetAside);
  for (int t = 0; t < kOthers; ++t) {
    EXPECT_EQ(CountOf("n-own-" + std::to_string(t)), kBelowLimit);
    EXPECT_EQ(RowStatus("n-own-" + std::to_string(t)), "2");
  }
  EXPECT_EQ(CountOf("n-never"), -1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
