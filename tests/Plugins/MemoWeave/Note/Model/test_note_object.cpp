// The note pairing object: taking the local and the cloud copy, the notice queue, clearing a clean
// local note against a real NoteSync.db, the upload test of a local resource, the time summary;
// and the resource holder of the download retries under concurrent readers.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Business/NoteCloudDiskTask.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteObjectPrivate.h"
#include "Plugins/MemoWeave/Note/Model/ResourceObject.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"
#include "tests/support/TestHelpers.h"

using notetest::LogHas;
using notetest::LogText;
using notetest::OpenNoteLog;

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// The generation picks which class the factory builds. With the default the note can be cast to
// Note2, which carries the update times; generation 1 gives a note that DisplayTime does not
// summarise.
std::shared_ptr<Note> MakeNote(const std::string& guid, int generation = NoteControlInfo::NoteVersion) {
  auto note = NoteElementFactory::MakeNote(generation);
  note->guid = guid;
  return note;
}

// The status goes into localDataStatus, the local state of the row. The deleted values used here
// are 1 for live, 0 for recycled and -1 for deleted for good, so a caller that leaves the last
// argument out gets a live resource.
std::shared_ptr<Resource> MakeResource(const std::string& guid, const std::string& mime, int status, int deleted = 1) {
  auto resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
  resource->guid = guid;
  resource->mime = mime;
  resource->localDataStatus = status;
  resource->deleted = deleted;
  return resource;
}

// InitCloud does not read a state from the cloud copy but derives it from the deleted field: 1
// gives 2, 0 gives 3 and -1 gives 4. A value outside these three gives state 10 and a false
// result.
TEST(NotePairing, InitCloudDerivesTheStateFromDeleted) {
  OpenNoteLog();
  NoteDBModule store;  // borrowed by the pairing, not used by InitCloud
  NoteDBModule* noteDB = &store;
  struct Case {
    int deleted;
    int state;
    bool ok;
  };
  // The refused values lie on both sides of the valid range, 2 and 5 above it and -2 below, so a
  // check of one bound alone would fail here.
  const std::vector<Case> cases = {{1, 2, true}, {0, 3, true}, {-1, 4, true}, {5, 10, false}, {2, 10, false},
                                   {-2, 10, false}};
  for (const auto& c : cases) {
    NoteObject pairing;
    // The guid is built from the deleted value, so the case with 5 becomes g5. The log check after
    // the loop looks for that name.
    auto note = MakeNote("g" + std::to_string(c.deleted));
    note->deleted = c.deleted;
    EXPECT_EQ(pairing.InitCloud(note, noteDB, nullptr), c.ok) << c.deleted;
    EXPECT_EQ(pairing.cloudState, c.state) << c.deleted;
    // An unusable copy stays attached; only its state says so.
    EXPECT_EQ(pairing.guid, note->guid);
    EXPECT_EQ(pairing.cloudNote, note);
    EXPECT_EQ(pairing.localState, NoteObject::kStateAbsent);
    // The private part points back at its pairing and keeps the database pointer it was given.
    // Both have to be set for the unusable copies as well, since this runs for the refused cases
    // too.
    EXPECT_EQ(pairing.priv->owner, &pairing);
    EXPECT_EQ(pairing.priv->noteDB, noteDB);
  }
  // The log text can be looked up only when a system log is there, so this check is skipped
  // without one.
  if (pSysLog) {
    EXPECT_TRUE(LogHas("state exception(g5)"));
  }
}

// A pass may meet the local row or the cloud record first. Taking the second copy must leave the
// note and the state of the first as they were, whichever came first.
TEST(NotePairing, TakesBothCopiesInEitherOrder) {
  for (bool localFirst : {true, false}) {
    NoteObject pairing;
    auto local = MakeNote("n1");
    local->localDataStatus = 2;
    auto cloud = MakeNote("n1");
    // The two states come from different fields: the local one is localDataStatus as it stands,
    // here 2, and the cloud one is derived from deleted, here 0, which gives 3. Different numbers
    // show a mix-up of the two halves.
    cloud->deleted = 0;
    if (localFirst) {
      EXPECT_TRUE(pairing.InitLocal(local, nullptr, nullptr));
      EXPECT_TRUE(pairing.InitCloud(cloud, nullptr, nullptr));
    } else {
      EXPECT_TRUE(pairing.InitCloud(cloud, nullptr, nullptr));
      EXPECT_TRUE(pairing.InitLocal(local, nullptr, nullptr));
    }
    EXPECT_EQ(pairing.guid, "n1");
    EXPECT_EQ(pairing.localNote, local);
    EXPECT_EQ(pairing.localState, 2);
    EXPECT_EQ(pairing.cloudNote, cloud);
    EXPECT_EQ(pairing.cloudState, 3);
  }
}

// The notices are put straight into the private queue. PopMsg hands them over in the order they
// were added and leaves the queue empty, so a second call gives nothing and no notice is reported
// twice.
TEST(NotePairing, PopMsgTakesTheNoticesOnce) {
  NoteObject pairing;
  pairing.priv->notices.emplace_back(NoteElementType::Tag, "t1", 1);
  pairing.priv->notices.emplace_back(NoteElementType::Resource, "r1", 0);
  pairing.priv->notices.emplace_back(NoteElementType::Note, "n1", -1);
  auto first = pairing.PopMsg();
  ASSERT_EQ(first.size(), 3u);
  std::vector<std::string> guids;
  for (const auto& n : first) guids.push_back(n.guid);
  EXPECT_EQ(guids, (std::vector<std::string>{"t1", "r1", "n1"}));
  EXPECT_EQ(first.back().type, NoteElementType::Note);
  EXPECT_EQ(first.back().status, -1);
  EXPECT_TRUE(pairing.PopMsg().empty());
}

TEST(NotePairing, DestoryTaskFreesTheTask) {
  NoteObject pairing;
  pairing.cloudDiskTask = std::make_unique<NoteCloudDiskTask>();
  pairing.DestoryTask();
  EXPECT_EQ(pairing.cloudDiskTask, nullptr);
  EXPECT_EQ(pairing.cloudDiskClient, nullptr);
  // Destroyed with a task still held: freed with the pairing (the sanitizers watch).
  auto other = std::make_unique<NoteObject>();
  other->cloudDiskTask = std::make_unique<NoteCloudDiskTask>();
  other->priv->notices.emplace_back(NoteElementType::Note, "n", 1);
  other.reset();
}

// ------------------------------------------------------------------------------------------
// CheckLocalResourceUpload

TEST(NotePairing, LocalResourceUploadDecision) {
  // CheckLocalResourceUpload answers whether the file has to go up and may also rewrite the
  // resource's localDataStatus. The case therefore holds both the expected answer and the state
  // expected after the call.
  struct Case {
    const char* name;
    std::string mime;
    int status;
    int localDeleted;
    int cloudTwinDeleted;  // 99: no twin in the cloud list
    bool upload;
    int statusAfter;
  };
  // A clean local resource (0) whose cloud twin is deleted for good (-1) has to be uploaded again:
  // the answer is true and its state turns to 2, an update. If the local one is deleted for good
  // too, the answer is false and the state stays 0. Tables are refused whatever their state or
  // twin.
  const std::vector<Case> cases = {
      {"new table resource", "table", 1, 1, 99, false, 1},
      {"new plain resource", "image/png", 1, 1, 99, true, 1},
      {"clean plain resource", "image/png", 0, 1, 99, false, 0},
      {"updated plain resource", "image/png", 2, 1, 99, false, 2},
      {"twin deleted for good", "image/png", 0, 1, -1, true, 2},
      {"twin deleted for good, local recycled", "image/png", 0, 0, -1, true, 2},
      {"both deleted for good", "image/png", 0, -1, -1, false, 0},
      {"live twin, new locally", "image/png", 1, 1, 1, true, 1},
      {"recycled twin, clean locally", "image/png", 0, 1, 0, false, 0},
      {"table with twin deleted for good", "table", 0, 1, -1, false, 0},
  };
  for (const auto& c : cases) {
    NoteObject pairing;
    // This stranger is deleted for good and comes first in the list. If the search did not compare
    // guids, the clean resource without a twin would be taken for one with a deleted twin and be
    // uploaded.
    pairing.cloudResources.push_back(MakeResource("other", "image/png", 0, -1));
    if (c.cloudTwinDeleted != 99) {
      // The second twin added below is deleted for good. In the case of a recycled twin (0), a
      // search that ran on to the last match would find -1 and answer true, where false is
      // expected.
      pairing.cloudResources.push_back(MakeResource("r1", c.mime, 0, c.cloudTwinDeleted));
      // Only the first twin counts.
      pairing.cloudResources.push_back(MakeResource("r1", c.mime, 0, -1));
    }
    auto local = MakeResource("r1", c.mime, c.status, c.localDeleted);
    // The key matters for updated resources: with one, state 2 needs no upload of the file, while
    // without one the same state does, as the keyless case after the loop shows.
    local->resourceKey = "key-r1";
    EXPECT_EQ(pairing.CheckLocalResourceUpload(local), c.upload) << c.name;
    EXPECT_EQ(local->localDataStatus, c.statusAfter) << c.name;
  }
  NoteObject pairing;
  EXPECT_FALSE(pairing.CheckLocalResourceUpload(nullptr));
  // A change of a resource whose refused key was taken away: its file goes up again; a table
  // has no file.
  auto keyless = MakeResource("r1", "image/png", 2, 1);
  keyless->resourceKey.clear();
  EXPECT_TRUE(pairing.CheckLocalResourceUpload(keyless));
  EXPECT_EQ(keyless->localDataStatus, 2);
  auto keylessTable = MakeResource("r1", "table", 2, 1);
  keylessTable->resourceKey.clear();
  EXPECT_FALSE(pairing.CheckLocalResourceUpload(keylessTable));
}

// ------------------------------------------------------------------------------------------
// DisplayTime

TEST(NotePairing, DisplayTimeSummarisesBothCopies) {
  struct Case {
    std::string ex2;
    std::string last;
  };
  // The time is read from the leading digits of ex2, so "123abc" gives 123. Text that does not
  // start with a digit gives 0, and that includes a leading blank or minus sign: " 5" and "-5" are
  // not read as 5 and -5.
  const std::vector<Case> cases = {{"1700000000999", "1700000000999"}, {"123abc", "123"}, {"abc", "0"},
                                   {"", "0"},           {" 5", "0"},      {"-5", "0"}};
  for (const auto& c : cases) {
    NoteObject pairing;
    auto local = std::dynamic_pointer_cast<Note2>(MakeNote("n"));
    auto cloud = std::dynamic_pointer_cast<Note2>(MakeNote("n"));
    // Stops the test before a failed cast is dereferenced. The time fields are set through the
    // Note2 pointers.
    ASSERT_TRUE(local && cloud);
    // The six times all differ, so a field printed under the wrong label or from the wrong copy
    // changes the text. The last content time is taken from the local copy's ex2, which is why
    // only that one is set.
    local->contentUpdateTime = 1;
    local->attrUpdateTime = 2;
    local->updateTime = 3;
    cloud->contentUpdateTime = 4;
    cloud->attrUpdateTime = 5;
    cloud->updateTime = 1700000000000;
    local->ex2 = c.ex2;
    pairing.InitLocal(local, nullptr, nullptr);
    pairing.InitCloud(cloud, nullptr, nullptr);
    EXPECT_EQ(pairing.DisplayTime(),
              "(local)contentUpdateTime:1 attrUpdateTime:2 updateTime:3 (cloud)contentUpdateTime:4 attrUpdateTime:5 "
              "updateTime:1700000000000 lastContentUpdateTime:" +
                  c.last)
        << c.ex2;
  }
}

// The summary needs a local and a cloud copy that both carry times. In the third part both copies
// are there, but the local one is of generation 1, and that alone makes the text empty.
TEST(NotePairing, DisplayTimeIsEmptyWithoutTwoTimedCopies) {
  NoteObject onlyLocal;
  onlyLocal.InitLocal(MakeNote("n"), nullptr, nullptr);
  EXPECT_EQ(onlyLocal.DisplayTime(), "");
  NoteObject onlyCloud;
  onlyCloud.InitCloud(MakeNote("n"), nullptr, nullptr);
  EXPECT_EQ(onlyCloud.DisplayTime(), "");
  NoteObject firstGeneration;
  firstGeneration.InitLocal(MakeNote("n", 1), nullptr, nullptr);
  firstGeneration.InitCloud(MakeNote("n"), nullptr, nullptr);
  EXPECT_EQ(firstGeneration.DisplayTime(), "");
}

// ------------------------------------------------------------------------------------------
// IfNotDirtyClearIt against the note and file tables

class NotePairingStore : public NoteStoreDb {
 protected:
  // The order matters: the base opens the store, the tables are created, the modules are built,
  // and only then can rows be written. Both notes get the same set of resources, so that n2 shows
  // whether clearing n1 touches rows of another note.
  void SetUp() override {
    NoteStoreDb::SetUp();
    ASSERT_NO_FATAL_FAILURE(InitNoteTables());
    // Made once the database is in the control block: they take it when built.
    noteDB = std::make_unique<NoteDBModule>();
    files = std::make_unique<FileDBModule>();
    ASSERT_TRUE(files->InitDB());
    for (const std::string note : {"n1", "n2"}) {
      PutNote(note);
      PutTag("t-" + note, note);
      // A stored folder path of 2 characters is no folder: the file and its thumbnail are
      // collected; one of 3 is the folder of an unpacked package: only the folder is collected.
      PutResource("short-" + note, note);
      Mark("Resource", "short-" + note, "ex1 = 'ab'");
      PutResource("folder-" + note, note);
      Mark("Resource", "folder-" + note, "ex1 = '/pk'");
      // The table resource has a path of 3 characters and a file row, everything that would make a
      // plain resource be collected. Its mime alone keeps it out.
      PutResource("table-" + note, note, 1, 1, [](Resource4& r) { r.mime = "table"; });
      Mark("Resource", "table-" + note, "ex1 = '/tb'");
      // Without a file id the folder path is not used either: /nf is long enough to be a folder
      // but is not expected among the collected ones.
      PutResource("nofile-" + note, note, 1, 1, [](Resource4& r) { r.fileID = ""; });
      Mark("Resource", "nofile-" + note, "ex1 = '/nf'");
      // Its file row is missing: only the (missing) row is deleted.
      PutResource("missing-" + note, note);
      PutFile("file-short-" + note, "/res/short-" + note + ".png", "/res/short-" + note + "_t.png");
      PutFile("file-folder-" + note, "/res/folder.png", "/res/folder_t.png");
      PutFile("file-table-" + note, "/res/table.png", "");
    }
    // Only n1 gets this one, so n1 has 6 resources and 4 file rows, and n2 has 5 and 3. The empty
    // thumbnail path must not end up as an empty entry in the list of files to delete.
    PutResource("nothumb-n1", "n1");
    PutFile("file-nothumb-n1", "/res/nothumb.png", "");
  }
  void PutFile(const std::string& guid, const std::string& path, const std::string& thumbPath) {
    auto f = std::make_shared<File>();
    f->guid = guid;
    f->path = path;
    f->thumbPath = thumbPath;
    ASSERT_TRUE(files->WriteCloudElementLocally(f)) << guid;
  }
  // Loads a note as a pass would have it: InitLocal takes the note itself, and the tags and
  // resources are read into the pairing's lists separately. The pairing keeps the fixture's module
  // pointers, so it must be gone before TearDown frees them.
  std::shared_ptr<NoteObject> LocalPairing(const std::string& guid) {
    NoteDBModule store;
    std::string key = guid;
    auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    EXPECT_TRUE(store.GetNoteByNoteGUID(key, note));
    auto pairing = std::make_shared<NoteObject>();
    pairing->InitLocal(note, noteDB.get(), files.get());
    store.GetTagByNoteGUID(guid, pairing->localTags);
    store.GetResourceByNoteGUID(guid, pairing->localResources);
    return pairing;
  }
  // Meant for count queries, which give one row with one column; another kind of query that finds
  // no row would throw at the first at().
  int Count(const std::string& sql) { return std::stoi(Rows(sql).at(0).at(0)); }

  // The modules go before the base is torn down, the reverse of the order in SetUp.
  void TearDown() override {
    files.reset();
    noteDB.reset();
    NoteStoreDb::TearDown();
  }

  std::unique_ptr<NoteDBModule> noteDB;
  std::unique_ptr<FileDBModule> files;
};

TEST_F(NotePairingStore, CleanNoteLosesItsRowsAndNamesWhatToDeleteOnDisk) {
  auto pairing = LocalPairing("n1");
  // The six are short, folder, table, nofile, missing and nothumb. If fewer were loaded, the
  // checks below would say little about the skipped kinds.
  ASSERT_EQ(pairing->localResources.size(), 6u);
  std::list<std::string> folders{"kept"};
  std::list<std::string> filesToDelete;
  EXPECT_TRUE(pairing->IfNotDirtyClearIt(folders, filesToDelete));
  // The entry put in beforehand is still there, so the call appends to the caller's lists. For the
  // unpacked package only /pk is named; its own file and thumbnail paths stay out of the file list
  // although its file row is deleted.
  EXPECT_EQ(folders, (std::list<std::string>{"kept", "/pk"}));
  EXPECT_EQ(filesToDelete, (std::list<std::string>{"/res/short-n1.png", "/res/short-n1_t.png", "/res/nothumb.png"}));
  EXPECT_EQ(Count("select count(*) from Tag where noteGuid = 'n1';"), 0);
  // This counts the table resource too: its Resource row goes with the others, while its File row
  // is kept.
  EXPECT_EQ(Count("select count(*) from Resource where noteGuid = 'n1';"), 0);
  for (const char* gone : {"file-short-n1", "file-folder-n1", "file-nothumb-n1"})
    EXPECT_EQ(Count(std::string("select count(*) from File where guid = '") + gone + "';"), 0) << gone;
  // The table resource is skipped: its file row stays.
  EXPECT_EQ(Count("select count(*) from File where guid = 'file-table-n1';"), 1);
  // The note row itself, and the other note, are untouched.
  EXPECT_EQ(Count("select count(*) from Note where guid = 'n1';"), 1);
  EXPECT_EQ(Count("select count(*) from Tag where noteGuid = 'n2';"), 1);
  EXPECT_EQ(Count("select count(*) from Resource where noteGuid = 'n2';"), 5);
  EXPECT_EQ(Count("select count(*) from File where guid like '%-n2';"), 3);
}

// Two reasons to leave a note alone: the local copy has unsaved changes, or there is no local
// copy. Both answer true, as having nothing to clear is no failure, and neither adds to the lists.
TEST_F(NotePairingStore, DirtyNoteOrNoLocalCopyKeepsEverything) {
  // The row is marked before the pairing is loaded, because the pairing works on the copy read
  // from the store.
  Mark("Note", "n1", "dirty = 1");
  auto dirty = LocalPairing("n1");
  NoteObject cloudOnly;
  cloudOnly.InitCloud(MakeNote("n2"), noteDB.get(), files.get());
  for (NoteObject* pairing : {dirty.get(), &cloudOnly}) {
    std::list<std::string> folders{"a"};
    std::list<std::string> filesToDelete{"b"};
    EXPECT_TRUE(pairing->IfNotDirtyClearIt(folders, filesToDelete));
    EXPECT_EQ(folders, std::list<std::string>{"a"});
    EXPECT_EQ(filesToDelete, std::list<std::string>{"b"});
  }
  // The counts are those made in SetUp: one tag for each of the two notes, 6 + 5 resources and 4 +
  // 3 file rows.
  EXPECT_EQ(Count("select count(*) from Tag;"), 2);
  EXPECT_EQ(Count("select count(*) from Resource;"), 11);
  EXPECT_EQ(Count("select count(*) from File;"), 7);
}

// ------------------------------------------------------------------------------------------
// ResourceObject

TEST(ResourceHolder, WorkingMeansQueuedOrRunning) {
  // States 0 and 1 count as working, 3 and 12 as finished. A new holder starts at 0, so it counts
  // as working before anything has been started.
  const std::vector<std::pair<int, bool>> cases = {{0, true}, {1, true}, {3, false}, {12, false}};
  ResourceObject holder;
  EXPECT_EQ(holder.GetState(), 0);
  EXPECT_EQ(holder.GetProgress(), 0);
  for (const auto& c : cases) {
    holder.SetState(c.first);
    EXPECT_EQ(holder.GetState(), c.first);
    EXPECT_EQ(holder.IsWorking(), c.second) << c.first;
  }
}

// One thread writes the progress while three read it. The readers only raise flags, and the
// expectations are checked after they have been joined.
TEST(ResourceHolder, FrozenProgressStaysWhileReadersWatch) {
  ResourceObject holder;
  std::atomic<bool> stop{false};
  std::atomic<bool> sawBackwards{false};
  std::atomic<bool> sawPastFreeze{false};
  constexpr int kFrozenAt = 50;
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    // The readers capture the holder and the flags by reference, so they have to be joined before
    // these locals go out of scope.
    readers.emplace_back([&] {
      int last = 0;
      while (!stop) {
        int now = holder.GetProgress();
        if (now < last) sawBackwards = true;
        if (now > kFrozenAt) sawPastFreeze = true;
        last = now;
        // The answer is dropped on purpose: the call makes the readers read the state while the
        // writer changes it, which a thread sanitizer can judge.
        holder.IsWorking();
      }
    });
  }
  holder.SetState(ResourceObject::kStateWorking);
  for (int p = 0; p <= 100; ++p) {
    // The freeze is set after 50 was stored and before 51 is offered, so the calls with 51 to 100
    // change nothing and the progress stays at 50.
    if (p == kFrozenAt + 1) holder.progressFrozen = true;
    holder.SetProgress(p);
  }
  holder.SetState(ResourceObject::kStateDone);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(sawBackwards.load());
  EXPECT_FALSE(sawPastFreeze.load());
  EXPECT_EQ(holder.GetProgress(), kFrozenAt);
  // Progress has to be released before it can be reset; while frozen, the 0 would be ignored as
  // the later values were. The state is still done, so the holder does not count as working even
  // at progress 0.
  holder.progressFrozen = false;
  holder.SetProgress(0);
  EXPECT_EQ(holder.GetProgress(), 0);
  EXPECT_FALSE(holder.IsWorking());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
