// Filing local rows and cloud records into a list of note pairings, against a real NoteSync.db:
// the edge cases as one table, with the abnormal rows' states read back from the store.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteObjectPrivate.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

using List = std::list<std::shared_ptr<NoteObject>>;

// The helpers and modules are public because the lambdas of the case table reach them through a
// NoteMatching reference, and C++ does not let a derived test class use protected members that
// way.
class NoteMatching : public NoteStoreDb {
 protected:
  // The note tables and the file table are created first, the latter by a temporary module. The
  // two modules kept for the pairings are built after that.
  void SetUp() override {
    NoteStoreDb::SetUp();
    InitNoteTables();
    ASSERT_TRUE(FileDBModule().InitDB());
    noteDB = std::make_unique<NoteDBModule>();
    fileDB = std::make_unique<FileDBModule>();
  }

 public:
  // Builds the note in memory and writes no row; a case that needs one calls PutNote as well. The
  // same helper also stands in for cloud records, where the deleted value decides the state and
  // localDataStatus does not.
  std::shared_ptr<Note> LocalNote(const std::string& guid, int status, int deleted = 1) {
    auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    note->guid = guid;
    note->localDataStatus = status;
    note->deleted = deleted;
    note->dirty = 1;
    return note;
  }
  // Like the notes, tags and resources made here exist in memory only. Their noteGuid is what the
  // matching calls go by to find the pairing or the note row.
  std::shared_ptr<Tag> TagOf(const std::string& guid, const std::string& noteGuid, int status, int deleted = 1) {
    auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
    tag->guid = guid;
    tag->noteGuid = noteGuid;
    tag->localDataStatus = status;
    tag->deleted = deleted;
    return tag;
  }
  std::shared_ptr<Resource> ResourceOf(const std::string& guid, const std::string& noteGuid, const std::string& mime,
                                       int status, int deleted = 1) {
    auto resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
    resource->guid = guid;
    resource->noteGuid = noteGuid;
    resource->mime = mime;
    resource->localDataStatus = status;
    resource->deleted = deleted;
    return resource;
  }
  // The deleted value is left at 1, which InitCloud turns into state 2. The pairing has no local
  // copy.
  std::shared_ptr<NoteObject> CloudPairing(const std::string& guid) {
    auto pairing = std::make_shared<NoteObject>();
    pairing->InitCloud(LocalNote(guid, 0), noteDB.get(), fileDB.get());
    return pairing;
  }
  // The counterpart with a local copy in state 2 and no cloud copy, used to show that cloud
  // records do not join such a pairing.
  std::shared_ptr<NoteObject> LocalPairing(const std::string& guid) {
    auto pairing = std::make_shared<NoteObject>();
    pairing->InitLocal(LocalNote(guid, 2), noteDB.get(), fileDB.get());
    return pairing;
  }
  std::string Column(const std::string& table, const std::string& guid, const std::string& column) {
    return RowOf(table, guid)[column];
  }
  bool HasRow(const std::string& table, const std::string& guid) { return !RowOf(table, guid).empty(); }

  // Made once the store is open.
  std::unique_ptr<NoteDBModule> noteDB;
  std::unique_ptr<FileDBModule> fileDB;
};

// A case runs as before, act and check on one list. The matching calls for local rows and for
// cloud notes give no result, so their act returns true and the comparison with result says
// nothing there; it counts for cloud tags and resources.
struct Case {
  const char* name;
  std::function<void(NoteMatching&, List&)> before;  // rows and pairings already there
  std::function<bool(NoteMatching&, List&)> act;     // the matching call; its result, true for none
  bool result;
  std::function<void(NoteMatching&, List&)> check;
};

TEST_F(NoteMatching, EdgeCases) {
  using M = NoteMatching;
  auto nothing = [](M&, List&) {};
  const std::vector<Case> cases = {
      {"a local note opens a pairing", nothing,
       [](M& f, List& l) {
         NoteObject::MatchingLocalNote(f.LocalNote("n1", 1), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true,
       [](M& f, List& l) {
         // A failed ASSERT leaves just this lambda, which is enough to keep front() from being
         // called on an empty list. The loop then goes on with the next case.
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l.front()->guid, "n1");
         EXPECT_EQ(l.front()->localState, 1);
         EXPECT_EQ(l.front()->priv->noteDB, f.noteDB.get());
         EXPECT_EQ(l.front()->priv->fileDB, f.fileDB.get());
       }},
      {"a dirty tag brings its clean note in as an update", [](M& f, List&) { f.PutNote("n1"); },
       [](M& f, List& l) {
         // No pairing holds n1 yet, so the note is read from its row through the tag's noteGuid.
         // The row is clean (0), but a changed tag means the note has to be looked at, so the copy
         // in the pairing is given state 2.
         NoteObject::MatchingLocalTag(f.TagOf("t1", "n1", 1), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true,
       [](M& f, List& l) {
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l.front()->localState, 2);
         EXPECT_EQ(l.front()->localNote->localDataStatus, 2);
         EXPECT_EQ(l.front()->localTags.size(), 1u);
         // Memory only: the row is not written.
         EXPECT_EQ(f.Column("Note", "n1", "localDataStatus"), "0");
       }},
      {"a dirty resource brings its clean note in", [](M& f, List&) { f.PutNote("n1"); },
       [](M& f, List& l) {
         // The same path as for the tag: the note is fetched by the resource's noteGuid, opens a
         // pairing as an update and takes the resource into its local list.
         NoteObject::MatchingLocalResource(f.ResourceOf("r1", "n1", "image/png", 1), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true,
       [](M&, List& l) {
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l.front()->localState, 2);
         EXPECT_EQ(l.front()->localResources.size(), 1u);
       }},
      {"a tag or resource without a note row joins nothing", nothing,
       [](M& f, List& l) {
         // With no pairing and no note row to open one from, there is nothing to attach to, and
         // the list stays empty rather than getting a pairing without a note.
         NoteObject::MatchingLocalTag(f.TagOf("t1", "gone", 1), l, f.noteDB.get(), f.fileDB.get());
         NoteObject::MatchingLocalResource(f.ResourceOf("r1", "gone", "image/png", 1), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true, [](M&, List& l) { EXPECT_TRUE(l.empty()); }},
      {"a cloud note opens a pairing", nothing,
       [](M& f, List& l) {
         // The last argument is deleted = 0, which gives cloud state 3. The localDataStatus of 0
         // plays no part in it.
         NoteObject::MatchingCloudNote(f.LocalNote("n1", 0, 0), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true,
       [](M&, List& l) {
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l.front()->cloudState, 3);
         EXPECT_EQ(l.front()->localState, NoteObject::kStateAbsent);
       }},
      {"a cloud tag in an empty list", nothing,
       [](M& f, List& l) { return NoteObject::MatchingCloudTag(f.TagOf("t1", "n1", 0), l, f.noteDB.get(), f.fileDB.get()); },
       false, [](M& f, List& l) {
         EXPECT_TRUE(l.empty());
         EXPECT_FALSE(f.HasRow("Tag", "t1"));
       }},
      {"a live cloud resource without a pairing is written at once", nothing,
       [](M& f, List& l) {
         // The result is false here as well, since no pairing took the resource, but its row is in
         // the store afterwards. False therefore does not mean that the record was dropped.
         return NoteObject::MatchingCloudResource(f.ResourceOf("r1", "n1", "table", 0), l, f.noteDB.get(), f.fileDB.get());
       },
       false, [](M& f, List& l) {
         EXPECT_TRUE(l.empty());
         EXPECT_EQ(f.Column("Resource", "r1", "mime"), "table");
       }},
      {"the same local note twice keeps one pairing with the later copy", nothing,
       [](M& f, List& l) {
         // The second call finds the pairing by guid and replaces its copy and state, 1 becoming
         // 2, instead of adding another pairing for the same note.
         NoteObject::MatchingLocalNote(f.LocalNote("n1", 1), l, f.noteDB.get(), f.fileDB.get());
         NoteObject::MatchingLocalNote(f.LocalNote("n1", 2), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true,
       [](M&, List& l) {
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l.front()->localState, 2);
         EXPECT_EQ(l.front()->localNote->localDataStatus, 2);
       }},
      {"handwriting resources are set aside, near misses are not",
       [](M& f, List&) {
         // The rows start dirty and in state 1, so both changes made when a resource is set aside
         // can be seen: dirty goes to 0 and the state to 10.
         f.PutNote("n1");
         for (const char* g : {"hdw", "hdwPic", "HDW", "hdwx"}) {
           f.PutResource(g, "n1");
           f.Mark("Resource", g, "dirty = 1, localDataStatus = 1");
         }
       },
       [](M& f, List& l) {
         // The mime is compared as a whole and with its case: hdw and hdwPic are set aside, while
         // HDW and hdwx are treated as ordinary resources.
         NoteObject::MatchingLocalResource(f.ResourceOf("hdw", "n1", "hdw", 1), l, f.noteDB.get(), f.fileDB.get());
         NoteObject::MatchingLocalResource(f.ResourceOf("hdwPic", "n1", "hdwPic", 1), l, f.noteDB.get(), f.fileDB.get());
         NoteObject::MatchingLocalResource(f.ResourceOf("HDW", "n1", "HDW", 1), l, f.noteDB.get(), f.fileDB.get());
         NoteObject::MatchingLocalResource(f.ResourceOf("hdwx", "n1", "hdwx", 1), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true,
       [](M& f, List& l) {
         for (const char* g : {"hdw", "hdwPic"}) {
           EXPECT_EQ(f.Column("Resource", g, "dirty"), "0") << g;
           EXPECT_EQ(f.Column("Resource", g, "localDataStatus"), "10") << g;
         }
         EXPECT_EQ(f.Column("Resource", "HDW", "localDataStatus"), "1");
         ASSERT_EQ(l.size(), 1u);
         std::vector<std::string> paired;
         for (const auto& r : l.front()->localResources) paired.push_back(r->guid);
         // The two near misses share the one pairing opened for n1, in the order in which they
         // were filed.
         EXPECT_EQ(paired, (std::vector<std::string>{"HDW", "hdwx"}));
       }},
      {"created then deleted for good before upload is abnormal, uploaded then deleted is not",
       [](M& f, List&) {
         f.PutNote("n1");
         f.PutNote("n2");
         f.PutNote("n3");
         // All three rows are dirty. n1 is new (1) and deleted for good, so the cloud has nothing
         // to delete; n2 is in state 4 with the same deleted value and still has to be passed on;
         // n3 is already abnormal (10).
         f.Mark("Note", "n1", "dirty = 1, localDataStatus = 1, deleted = -1");
         f.Mark("Note", "n2", "dirty = 1, localDataStatus = 4, deleted = -1");
         f.Mark("Note", "n3", "dirty = 1, localDataStatus = 10");
       },
       [](M& f, List& l) {
         // The call gets these objects, not the rows, so they repeat the states set above. The
         // rows are there to show what is written back.
         NoteObject::MatchingLocalNote(f.LocalNote("n1", 1, -1), l, f.noteDB.get(), f.fileDB.get());
         NoteObject::MatchingLocalNote(f.LocalNote("n2", 4, -1), l, f.noteDB.get(), f.fileDB.get());
         NoteObject::MatchingLocalNote(f.LocalNote("n3", 10), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true,
       [](M& f, List& l) {
         // Only n2 opens a pairing. The row of n1 moves from 1 to 10, and that of n3 stays at 10.
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l.front()->guid, "n2");
         for (const char* g : {"n1", "n3"}) {
           EXPECT_EQ(f.Column("Note", g, "localDataStatus"), "10") << g;
           // Only the state changes; the dirty flag stays.
           EXPECT_EQ(f.Column("Note", g, "dirty"), "1") << g;
         }
       }},
      {"an abnormal tag loses its dirty flag",
       [](M& f, List&) {
         f.PutTag("t1", "n1");
         // The tag is abnormal from the start, so the dirty flag is the one thing left to change.
         // This differs from an abnormal note, which keeps its flag.
         f.Mark("Tag", "t1", "dirty = 1, localDataStatus = 10");
       },
       [](M& f, List& l) {
         NoteObject::MatchingLocalTag(f.TagOf("t1", "n1", 10), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true,
       [](M& f, List& l) {
         EXPECT_TRUE(l.empty());
         EXPECT_EQ(f.Column("Tag", "t1", "dirty"), "0");
         EXPECT_EQ(f.Column("Tag", "t1", "localDataStatus"), "10");
       }},
      {"a cloud tag does not join a pairing without a cloud copy",
       [](M& f, List& l) { l.push_back(f.LocalPairing("n1")); },
       [](M& f, List& l) { return NoteObject::MatchingCloudTag(f.TagOf("t1", "n1", 1), l, f.noteDB.get(), f.fileDB.get()); },
       false, [](M&, List& l) { EXPECT_TRUE(l.front()->cloudTags.empty()); }},
      {"a cloud tag and resource join the pairing holding the cloud note",
       [](M& f, List& l) {
         // The pairing in front is for another note and has no cloud copy, so the search has to go
         // past it to reach n1.
         l.push_back(f.LocalPairing("n0"));
         l.push_back(f.CloudPairing("n1"));
       },
       [](M& f, List& l) {
         // The resource is filed only if the tag was taken, so a true result stands for both
         // calls.
         return NoteObject::MatchingCloudTag(f.TagOf("t1", "n1", 1), l, f.noteDB.get(), f.fileDB.get()) &&
                NoteObject::MatchingCloudResource(f.ResourceOf("r1", "n1", "image/png", 0), l, f.noteDB.get(), f.fileDB.get());
       },
       true,
       [](M& f, List& l) {
         EXPECT_EQ(l.back()->cloudTags.size(), 1u);
         EXPECT_EQ(l.back()->cloudResources.size(), 1u);
         // A resource that joined a pairing is not written at this point; the immediate write is
         // for those that found none.
         EXPECT_FALSE(f.HasRow("Resource", "r1"));
       }},
      {"a resource deleted for good with no local row is written",
       [](M& f, List& l) { l.push_back(f.CloudPairing("n1")); },
       [](M& f, List& l) {
         // The pairing of n1 is in the list and the record names n1, yet it does not join. For a
         // resource deleted for good the local row leads to the note, and without one the record
         // is written to the store instead.
         return NoteObject::MatchingCloudResource(f.ResourceOf("r1", "n1", "image/png", 0, -1), l, f.noteDB.get(),
                                                  f.fileDB.get());
       },
       false, [](M& f, List& l) {
         EXPECT_TRUE(l.front()->cloudResources.empty());
         EXPECT_EQ(f.Column("Resource", "r1", "deleted"), "-1");
       }},
      {"a resource deleted for good joins its note through the local row",
       [](M& f, List& l) {
         // This row links r1 to n1 and is live, with deleted at 1.
         f.PutResource("r1", "n1");
         l.push_back(f.CloudPairing("n1"));
       },
       [](M& f, List& l) {
         // The cloud record names no note; the local row does.
         return NoteObject::MatchingCloudResource(f.ResourceOf("r1", "", "image/png", 0, -1), l, f.noteDB.get(), f.fileDB.get());
       },
       true, [](M& f, List& l) {
         EXPECT_EQ(l.front()->cloudResources.size(), 1u);
         // The row still says 1 although the record says -1: the resource joined the pairing, and
         // the deletion has not been written to its row.
         EXPECT_EQ(f.Column("Resource", "r1", "deleted"), "1");
       }},
      {"with two pairings of one guid the first from the front wins",
       [](M& f, List& l) {
         // Both pairings would fit the tag. It must go to one of them only, so that it is not
         // handled twice.
         l.push_back(f.LocalPairing("n1"));
         l.push_back(f.LocalPairing("n1"));
       },
       [](M& f, List& l) {
         NoteObject::MatchingLocalTag(f.TagOf("t1", "n1", 1), l, f.noteDB.get(), f.fileDB.get());
         return true;
       },
       true, [](M&, List& l) {
         EXPECT_EQ(l.front()->localTags.size(), 1u);
         EXPECT_TRUE(l.back()->localTags.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, and several use the same guids, such as n1 and r1. Without
    // emptying the three tables a row left by an earlier case could supply the note that a later
    // case expects to be missing.
    Cli("delete from Note; delete from Tag; delete from Resource;");
    List list;
    c.before(*this, list);
    // The act runs before the check, which reads the list and the rows it left. The pairings in
    // the list point at the fixture's modules, which outlive it.
    EXPECT_EQ(c.act(*this, list), c.result);
    c.check(*this, list);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
