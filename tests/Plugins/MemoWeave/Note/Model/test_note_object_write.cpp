// Writing a cloud note locally against the stand-in cloud disk and a real NoteSync.db: write order
// and notices, files and their rows, unchanged files, failed transfers, sync switched off,
// handwriting packages and their markup, old folders, and cloud names that would leave the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteObjectPrivate.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

// Drives NoteObject in two ways: whole notes go through CloudtoLocal on a pairing attached to both
// databases, and single resources go through WriteResource on a bare NoteObject that is handed the
// two modules. Both leave rows, files under resourceFolder, requests recorded by the cloud and
// lines in the log, and the tests read these back. Cases in a loop share one database and one
// cloud, so the rounds take fresh guids or clear what the round before left. Expected markup is
// built by Title and Page and compared as whole strings.
struct Notice {
  NoteElementType type;
  std::string guid;
  int status;
  bool operator==(const Notice& o) const { return type == o.type && guid == o.guid && status == o.status; }
};

// Keeps the order in which the messages come out, so comparing the result with a vector checks the
// order of the writes as well as what each notice says.
std::vector<Notice> Notices(NoteObject& pairing) {
  std::vector<Notice> out;
  for (const auto& n : pairing.PopMsg()) out.push_back({n.type, n.guid, n.status});
  return out;
}

// The title goes in as given, so a caller whose title has special characters must pass it already
// escaped. The blank before the closing bracket belongs to the expected text.
std::string Title(const std::string& guid, int orientation, const std::string& title) {
  return "<tnote-title guid=\"" + guid + "\" tnotetype=\"100\" orientation=\"" + std::to_string(orientation) +
         "\" >" + title + "</tnote-title>";
}

// Nothing is put between folder and "thumbnails", so folder must end with a slash: "/x/" and "a"
// give "/x/thumbnails/a.webp".
std::string Page(const std::string& folder, const std::string& page) {
  return "<tnote-hdw name=\"" + page + "\" src=\"" + folder + "thumbnails/" + page + ".webp\"></tnote-hdw>";
}

// A zip package made with the zip program from a folder holding the given files.
std::string MakePackage(const std::string& work, const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string src = work + "/pkg-src";
  fs::remove_all(src);
  fs::create_directories(src);
  // The entries are named relative to src, which is why the current folder changes before zip
  // runs. Full paths would put the folders of work into the package too.
  std::vector<std::string> argv = {"zip", "-q", "-r", work + "/pkg.zip"};
  for (const auto& f : files) {
    fs::create_directories(fs::path(src + "/" + f.first).parent_path());
    testsupport::WriteFile(src + "/" + f.first, f.second);
    argv.push_back(f.first);
  }
  // zip adds to an archive that already exists, so the entries of an earlier call would stay in
  // this package.
  fs::remove(work + "/pkg.zip");
  const std::string cwd = fs::current_path().string();
  fs::current_path(src);
  const int rc = testsupport::RunProgram(argv);
  // The current folder belongs to the whole process, so it is put back before the result is
  // checked, whether zip succeeded or not.
  fs::current_path(cwd);
  EXPECT_EQ(rc, 0);
  return testsupport::ReadFile(work + "/pkg.zip");
}

class CloudToLocal : public NotePassCloud {
 protected:
  // The pairing gets plain pointers while the fixture goes on owning both modules, so it must not
  // be used after the fixture is torn down.
  std::shared_ptr<NoteObject> Pairing(const std::shared_ptr<Note>& note) {
    auto pairing = std::make_shared<NoteObject>();
    pairing->InitCloud(note, noteDB.get(), fileDB.get());
    return pairing;
  }
  // A stored resource with its File row whose folder path is folder.
  void StoreResourceWithFile(const std::string& guid, const std::string& key, const std::string& fileGuid,
                             const std::string& folder) {
    auto stored = CloudResource(guid, "n1", "png", "a.png");
    stored->resourceKey = key;
    stored->fileID = fileGuid;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(noteDB->WriteCloudElementLocally(stored));
    auto file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
    file->guid = fileGuid;
    // 3 is also the status that a finished download leaves in the File row.
    file->status = 3;
    file->path = folder + "/a.png";
    ASSERT_TRUE(fileDB->WriteCloudElementLocally(file));
    // The folder is stored by guid in a step of its own, so the File row has to be written first.
    ASSERT_TRUE(fileDB->SetFolderPath(fileGuid, folder));
  }
};

// The notice list shows that each notice carries the record's deleted mark as its status: 1 by
// default, 0 for t2 and -1 for r-gone. The failure mark in the note's ex1 does not change the
// note's own status of 1.
TEST_F(CloudToLocal, WritesTagsThenResourcesThenTheNoteWithANoticeEach) {
  auto note = CloudNote("n1");
  note->ex1 = NoteControlInfo::SyncFailure;  // its content could not be fetched
  auto pairing = Pairing(note);
  pairing->cloudTags = {CloudTag("t1", "n1"), CloudTag("t2", "n1", 0)};
  auto table = CloudResource("r-table", "n1", "table", "grid");
  auto picture = CloudResource("r-file", "n1", "png", "a.png", "PNG-BYTES");
  auto gone = CloudResource("r-gone", "n1", "png", "b.png");
  gone->deleted = -1;
  gone->resourceKey = "not-fetched";
  pairing->cloudResources = {table, picture, gone};

  EXPECT_TRUE(pairing->CloudtoLocal());
  EXPECT_TRUE(pairing->hasFileResources);
  EXPECT_NE(pairing->cloudDiskClient, nullptr);
  const std::vector<Notice> expected = {{NoteElementType::Tag, "t1", 1},      {NoteElementType::Tag, "t2", 0},
                                        {NoteElementType::Resource, "r-table", 1}, {NoteElementType::Resource, "r-file", 1},
                                        {NoteElementType::Resource, "r-gone", -1}, {NoteElementType::Note, "n1", 1}};
  EXPECT_EQ(Notices(*pairing), expected);

  EXPECT_EQ(RowOf("Tag", "t2")["deleted"], "0");
  EXPECT_EQ(RowOf("Note", "n1")["ex1"], "-1");
  // Rows only: a table and a resource deleted for good have no file.
  EXPECT_EQ(RowOf("Resource", "r-table")["mime"], "table");
  EXPECT_EQ(RowOf("Resource", "r-gone")["deleted"], "-1");
  EXPECT_EQ(CountRows("File"), 1);

  auto row = RowOf("Resource", "r-file");
  // The resource row holds the folder per guid and the File row the deeper folder per key, so two
  // versions of one resource do not share a folder.
  EXPECT_EQ(row["ex1"], resourceFolder + "r-file");
  auto file = RowOf("File", row["fileID"]);
  ASSERT_FALSE(file.empty());
  const std::string key = picture->resourceKey;
  EXPECT_EQ(file["status"], "3");
  EXPECT_EQ(file["path"], resourceFolder + "r-file/" + key + "/a.png");
  EXPECT_EQ(file["ex1"], resourceFolder + "r-file/" + key);
  EXPECT_EQ(testsupport::ReadFile(file["path"]), "PNG-BYTES");
  // One request for three resources: the table and the deleted picture are written without asking
  // for a download.
  EXPECT_EQ(cloud.RequestsTo(paths::kDownload).size(), 1u);
}

// A note without file resources leaves the client pointer null, so code that uses cloudDiskClient
// must not count on it being there. The first test shows the opposite case, where the client is
// set.
TEST_F(CloudToLocal, TableResourcesOnlyNeedNoCloudDiskClient) {
  auto pairing = Pairing(CloudNote("n1"));
  pairing->cloudResources = {CloudResource("r1", "n1", "table", "grid")};
  EXPECT_TRUE(pairing->CloudtoLocal());
  EXPECT_FALSE(pairing->hasFileResources);
  EXPECT_EQ(pairing->cloudDiskClient, nullptr);
  EXPECT_FALSE(RowOf("Resource", "r1").empty());
  EXPECT_FALSE(RowOf("Note", "n1").empty());
}

// The stored key and the incoming key are equal in each case, so the write takes over the new name
// but asks the cloud for neither file information nor a download.
TEST_F(CloudToLocal, AnUnchangedResourceKeyIsRefreshedWithoutDownload) {
  const std::string key = cloud.SeedFile(kOpenId, "a.png", "BYTES", 3, "png");
  StoreResourceWithFile("r1", key, "f1", resourceFolder + "r1/" + key);
  // A handwriting note's markup comes from the package unpacked earlier.
  const std::string unzip = resourceFolder + "h1/" + key + "_unzip/";
  // No package is transferred in this test, so the folder <key>_unzip is filled by hand and the
  // markup can only come from this info.json.
  fs::create_directories(unzip);
  testsupport::WriteFile(unzip + "info.json", R"({"orientation":2,"pages":["p1"]})");

  struct Case {
    const char* name;
    std::string noteGuid;
    std::string resourceGuid;
    std::string mime;
    int noteType;
    std::string hdwContent;  // expected in the note row; a record's own is one blank
  };
  // The note's type decides and not the mime: the same hdw resource gives markup for a note of
  // type 100 and leaves the blank for a note of type 1.
  const std::vector<Case> cases = {
      {"plain resource", "n1", "r1", "png", 1, " "},
      {"handwriting note", "h1", "h1", "hdw", 100, Title("h1", 2, "title of h1") + Page(unzip, "p1")},
      {"hdw resource of an ordinary note", "n2", "h1", "hdw", 1, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row of h1 is written again for its second owner, n2. Its fileID names a File row that
    // does not exist, and the refresh gets by without one.
    if (c.resourceGuid == "h1") {
      auto stored = CloudResource("h1", c.noteGuid, "hdw", "pkg.zip");
      stored->resourceKey = key;
      stored->fileID = "f-h1";
      ASSERT_TRUE(noteDB->WriteCloudElementLocally(stored));
    }
    // Requests add up over the rounds, so the checks for an empty list need a fresh start.
    cloud.ClearRequests();
    auto pairing = Pairing(CloudNote(c.noteGuid, c.noteType));
    auto resource = CloudResource(c.resourceGuid, c.noteGuid, c.mime, "renamed.png");
    resource->resourceKey = key;
    pairing->cloudResources = {resource};
    EXPECT_TRUE(pairing->CloudtoLocal());
    EXPECT_TRUE(cloud.RequestsTo(paths::kDownload).empty());
    EXPECT_TRUE(cloud.RequestsTo(paths::kFileInfo).empty());
    EXPECT_EQ(RowOf("Resource", c.resourceGuid)["name"], "renamed.png");
    // The row keeps its file.
    EXPECT_FALSE(RowOf("Resource", c.resourceGuid)["fileID"].empty());
    EXPECT_EQ(RowOf("Note", c.noteGuid)["hdwContent"], c.hdwContent);
  }
  EXPECT_TRUE(LogHas("just refreshing resource(r1) info."));
}

// A failed transfer does not fail the note: CloudtoLocal still returns true, and the File row
// alone tells that the bytes are not there.
TEST_F(CloudToLocal, FailedTransfersLeaveStatusElevenWithRows) {
  struct Case {
    const char* name;
    const char* path;
    std::size_t minRequests;  // requests the failing path saw
  };
  // The minimum counts requests to the failing path only. A download is tried at least three times
  // before it is given up, while for file information one request is enough.
  const std::vector<Case> cases = {
      {"download fails three times", paths::kDownload, 3},
      {"file information not available", paths::kFileInfo, 1},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearFaults();
    cloud.ClearRequests();
    standin::cloud::CloudFault fault;
    fault.transport.status = 500;
    // The fault has to outlast the repeated requests; if a later try succeeded, the status would
    // not be 11.
    cloud.SetFault(c.path, fault, -1);
    const std::string guid = "r" + std::to_string(++round);
    auto pairing = Pairing(CloudNote("n" + std::to_string(round)));
    pairing->cloudResources = {CloudResource(guid, pairing->guid, "png", "a.png", "BYTES")};
    EXPECT_TRUE(pairing->CloudtoLocal());
    EXPECT_GE(cloud.RequestsTo(c.path).size(), c.minRequests);
    auto row = RowOf("Resource", guid);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(RowOf("File", row["fileID"])["status"], "11");
    EXPECT_EQ(RowOf("Resource", guid)["ex1"], resourceFolder + guid);
    // The note is still written and announced.
    EXPECT_FALSE(RowOf("Note", pairing->guid).empty());
    // One notice for the resource and one for the note, as there are no tags.
    EXPECT_EQ(Notices(*pairing).size(), 2u);
  }
  EXPECT_TRUE(LogHas("download file fail,metaID:"));
  EXPECT_TRUE(LogHas("Get fileinfo fail,metaID:"));
}

// A name on disk has at most 255 bytes, and a saved file also appears as "thumb_<name>" and as
// "<name>.cdtmp" while it downloads: longer names are saved under a shortened name that keeps
// the extension and stays apart from other long names; the row keeps the cloud's name.
TEST_F(CloudToLocal, LongNamesAreSavedUnderShortenedDiskNames) {
  // Grows by three bytes at a time and stops at 246 bytes, which is 82 characters; with ".png" the
  // name has 250 bytes.
  std::string wide;
  while (wide.size() < 246) wide += "\xE5\x9B\xBE";  // three-byte characters up to the cut
  struct Case {
    std::string name;
    bool shortened;
  };
  // The limit follows from "thumb_" and ".cdtmp", six bytes each: 243 + 12 is 255 and just fits,
  // while 244 + 12 is 256 and does not.
  const std::vector<Case> cases = {
      {std::string(239, 'k') + ".png", false},  // 243 bytes: every form of it fits
      {std::string(240, 'a') + ".png", true},   // 244 bytes
      {std::string(246, 'b') + ".png", true},   // 250 bytes
      {std::string(249, 'c') + ".png", true},
      {std::string(251, 'd') + ".png", true},   // 255 bytes
      {std::string(250, 'e') + "1.png", true},  // two names that differ only at the end
      {std::string(250, 'e') + "2.png", true},
      {wide + ".png", true},
      {std::string(255, 'f'), true},  // no extension
  };
  std::vector<std::string> diskNames;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " bytes: " + c.name.substr(0, 12));
    const std::string guid = "long" + std::to_string(++round);
    const std::string bytes = "BYTES of " + guid;
    // Writing one resource needs no InitCloud and no note, just the two database modules.
    NoteObject pairing;
    pairing.SetNoteDBModule(noteDB.get());
    pairing.SetFileDBModule(fileDB.get());
    EXPECT_TRUE(pairing.WriteResource(CloudResource(guid, "n1", "png", c.name, bytes)));
    auto row = RowOf("Resource", guid);
    EXPECT_EQ(row["name"], c.name);
    auto file = RowOf("File", row["fileID"]);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file["status"], "3");
    const fs::path path = fs::u8path(file["path"]);
    const std::string diskName = path.filename().u8string();
    EXPECT_EQ(fs::u8path(file["thumbPath"]).filename().u8string(), "thumb_" + diskName);
    EXPECT_LE(("thumb_" + diskName + ".cdtmp").size(), 255u);
    // Checks both directions at once: a long name must change, and a name that fits must stay
    // exactly as the cloud gave it.
    EXPECT_EQ(diskName == c.name, !c.shortened);
    // Leaves out the name without an extension. The size test comes first because size() - 4 is
    // unsigned and would wrap for a shorter name.
    if (c.name.size() > 4 && c.name.compare(c.name.size() - 4, 4, ".png") == 0) {
      EXPECT_EQ(path.extension().u8string(), ".png");
    }
    EXPECT_EQ(testsupport::ReadFile(file["path"]), bytes);
    diskNames.push_back(diskName);
  }
  // The two names differ only in byte 251, past any cut that fits, so cutting alone would give
  // them the same disk name.
  EXPECT_NE(diskNames[5], diskNames[6]);
  // The cut never splits a character: the shortened name is still valid UTF-8 of whole characters.
  const std::string& cut = diskNames[7];
  EXPECT_EQ(cut.compare(0, 3, "\xE5\x9B\xBE"), 0);
  // The kept part ends at the '~'. Made of three-byte characters, it must have a length that
  // divides by three, such as 66 or 69 but not 67.
  EXPECT_EQ(cut.find('~') % 3, 0u);
}

// A save that fails removes the folders it made for the file.
TEST_F(CloudToLocal, AFailedSaveLeavesNoEmptyFolder) {
  standin::cloud::CloudFault fault;
  fault.transport.status = 500;
  cloud.SetFault(paths::kDownload, fault, -1);
  NoteObject pairing;
  pairing.SetNoteDBModule(noteDB.get());
  pairing.SetFileDBModule(fileDB.get());
  // A folder of another resource beside it stays.
  fs::create_directories(resourceFolder + "other/key");
  // WriteResource reports the failed transfer as false, whereas CloudtoLocal returns true in the
  // same situation.
  EXPECT_FALSE(pairing.WriteResource(CloudResource("r-fail", "n1", "pdf", "doc.pdf", "PDF")));
  auto row = RowOf("Resource", "r-fail");
  EXPECT_EQ(RowOf("File", row["fileID"])["status"], "11");
  // The folder of the guid was made for this save as well, so it goes together with the key folder
  // below it.
  EXPECT_FALSE(fs::exists(resourceFolder + "r-fail"));
  EXPECT_TRUE(fs::is_directory(resourceFolder + "other/key"));
}

// The result is false, as for a failed save, but here no row is left to mark the failure.
TEST_F(CloudToLocal, SyncSwitchedOffWritesNothingForANewResource) {
  control->SetControl(NoteControlInfo::SyncOff);
  NoteObject pairing;
  pairing.SetNoteDBModule(noteDB.get());
  pairing.SetFileDBModule(fileDB.get());
  EXPECT_FALSE(pairing.WriteResource(CloudResource("r1", "n1", "png", "a.png", "BYTES")));
  EXPECT_TRUE(RowOf("Resource", "r1").empty());
  EXPECT_EQ(CountRows("File"), 0);
  EXPECT_TRUE(cloud.RequestsTo(paths::kFileInfo).empty());
  EXPECT_TRUE(pairing.PopMsg().empty());
}

// Calls FormatNotehdwcontent directly on a folder the test fills, with no package and no row.
// Without a usable orientation the result is an empty string; without usable pages the title still
// comes out.
TEST_F(CloudToLocal, HandwritingMarkupFromInfoJson) {
  // The trailing slash is needed because file names are joined to the folder by plain
  // concatenation.
  const std::string folder = storage + "/hdw/";
  fs::create_directories(folder);
  struct Case {
    const char* name;
    const char* info;  // null: no info.json
    std::string title;
    std::string expected;
  };
  const std::string t = Title("g", 1, "t");
  const std::vector<Case> cases = {
      {"two pages", R"({"orientation":1,"pages":["a","b"]})", "t", t + Page(folder, "a") + Page(folder, "b")},
      {"no pages", R"({"orientation":1})", "t", t},
      {"pages not an array", R"({"orientation":1,"pages":"a"})", "t", t},
      {"empty pages", R"({"orientation":1,"pages":[]})", "t", t},
      {"orientation as text", R"({"orientation":"1","pages":["a"]})", "t", ""},
      {"not JSON", "{orientation", "t", ""},
      {"no info.json", nullptr, "t", ""},
      {"markup in the title and a page name", R"({"orientation":0,"pages":["p\"><x"]})", "<b>&'\"",
       Title("g", 0, "&lt;b&gt;&amp;&#39;&quot;") + "<tnote-hdw name=\"p&quot;&gt;&lt;x\" src=\"" + folder +
           "thumbnails/p&quot;&gt;&lt;x.webp\"></tnote-hdw>"},
      // Only single safe path elements become pictures: the others would name files outside
      // the package's thumbnails.
      {"names that leave the folder are left out",
       R"({"orientation":1,"pages":["a","../../../../x","..",".","","b/c","b\\c","n\u0000ul",7,"d"]})", "t",
       t + Page(folder, "a") + Page(folder, "d")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the case with no info.json would read the file of the case before it.
    fs::remove(folder + "info.json");
    if (c.info) testsupport::WriteFile(folder + "info.json", c.info);
    auto note = CloudNote("g", 100);
    note->title = c.title;
    // The call gets a copy, so folder stays the same for the next case whatever happens to the
    // argument.
    std::string f = folder;
    EXPECT_EQ(NoteObject::FormatNotehdwcontent(f, note), c.expected);
  }
  EXPECT_TRUE(LogHas("Nonexistent orientation"));
  EXPECT_TRUE(LogHas("Nonexistent pages"));
  EXPECT_TRUE(LogHas("refused handwriting page name:../../../../x"));
}

TEST_F(CloudToLocal, DownloadedPackageIsUnpackedAndItsMarkupStored) {
  const std::string work = testsupport::MakeTempDir("pkg");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool hostileEntry;
    std::string info;  // "" when the package has none
  };
  const std::vector<Case> cases = {
      {"info with pages", {{"info.json", R"({"orientation":1,"pages":["a"]})"}, {"thumbnails/a.webp", "W"}}, false,
       "pages"},
      {"info without orientation", {{"info.json", R"({"pages":["a"]})"}}, false, "bad"},
      {"no info.json", {{"thumbnails/a.webp", "W"}}, false, "bad"},
      {"a hostile entry beside a good info", {{"info.json", R"({"orientation":1,"pages":[]})"}}, true, "title"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = MakePackage(work, c.files);
    // zip takes its names from files on disk, so the climbing entry is appended with Python's
    // zipfile, which stores the name it is given. The bytes were read before that and must be read
    // again.
    if (c.hostileEntry) {
      ASSERT_EQ(testsupport::RunProgram({"python3", "-c",
                                         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'a')\n"
                                         "z.writestr('../../escaped.txt','x')\nz.close()",
                                         work + "/pkg.zip"}),
                0);
      bytes = testsupport::ReadFile(work + "/pkg.zip");
    }
    const std::string guid = "h" + std::to_string(++round);
    auto pairing = Pairing(CloudNote(guid, 100));
    // The resource has a guid of its own here: the unzip folder follows the resource's guid, while
    // the title in the markup carries the note's.
    auto resource = CloudResource(guid + "-r", guid, "hdw", "pkg.zip", bytes);
    pairing->cloudResources = {resource};
    EXPECT_TRUE(pairing->CloudtoLocal());
    const std::string unzip = resourceFolder + resource->guid + "/" + resource->resourceKey + "_unzip/";
    // The word in info picks the expectation: "pages" means title and page, "title" the title
    // alone. With "bad" it stays empty, and the row must then hold an empty text, not the one
    // blank a new record has.
    std::string expected;
    if (c.info == "pages") expected = Title(guid, 1, "title of " + guid) + Page(unzip, "a");
    if (c.info == "title") expected = Title(guid, 1, "title of " + guid);
    EXPECT_EQ(RowOf("Note", guid)["hdwContent"], expected);
    // The ordinary entries are unpacked in the hostile case too; one bad entry does not cost the
    // rest of the package.
    for (const auto& f : c.files) EXPECT_TRUE(fs::exists(unzip + f.first)) << f.first;
    // The flag is down in every case, also where info.json gave no markup.
    EXPECT_FALSE(pairing->priv->hdwContentPending);
    // Nothing written above the package's folder.
    EXPECT_FALSE(fs::exists(resourceFolder + resource->guid + "/escaped.txt"));
    // Two steps up from the unzip folder is resourceFolder itself, which is where the name
    // ../../escaped.txt points.
    EXPECT_FALSE(fs::exists(resourceFolder + "escaped.txt"));
  }
}

// A key that differs from the stored one gives the file a new folder, and what happens to the old
// one depends on its path. Inside the resource folder it is deleted. Outside it is left alone, and
// the log says so for a path of 17 characters but not for one of 16, which counts as no folder at
// all.
TEST_F(CloudToLocal, ANewResourceKeyReplacesTheOldFolderOnlyInsideTheResourceFolder) {
  OpenNoteLog();
  // Folders of 16 and 17 characters outside the resource folder, and the real old folder.
  const std::string tag = std::to_string(::getpid() % 100000);
  const std::string short16 = "/tmp/o" + std::string(10 - tag.size(), 'x') + tag;
  const std::string long17 = "/tmp/o" + std::string(11 - tag.size(), 'y') + tag;
  ASSERT_EQ(short16.size(), 16u);
  ASSERT_EQ(long17.size(), 17u);
  struct Case {
    const char* name;
    std::string oldFolder;  // empty: the resource's own old version folder
    bool deleted;
    bool refusalLogged;
  };
  const std::vector<Case> cases = {
      {"the old version folder", "", true, false},
      {"16 characters: unset", short16, false, false},
      {"17 characters outside", long17, false, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string guid = "r" + std::to_string(++round);
    const std::string oldFolder = c.oldFolder.empty() ? resourceFolder + guid + "/old-key" : c.oldFolder;
    fs::create_directories(oldFolder);
    // A file inside makes sure that the folder is not empty, so deleting it has to take the
    // contents along.
    testsupport::WriteFile(oldFolder + "/keep.txt", "old");
    StoreResourceWithFile(guid, "old-key", "f-" + guid, oldFolder);
    auto pairing = Pairing(CloudNote("n1"));
    auto resource = CloudResource(guid, "n1", "png", "a.png", "NEW");
    pairing->cloudResources = {resource};
    EXPECT_TRUE(pairing->CloudtoLocal());
    // The File row is reused: it keeps its guid and gets the new status, folder and path.
    auto file = RowOf("File", "f-" + guid);
    EXPECT_EQ(file["status"], "3");
    EXPECT_EQ(file["ex1"], resourceFolder + guid + "/" + resource->resourceKey);
    EXPECT_EQ(testsupport::ReadFile(file["path"]), "NEW");
    EXPECT_EQ(!fs::exists(oldFolder), c.deleted);
    if (c.refusalLogged) {
      EXPECT_TRUE(LogHas("old folder outside the resource folder left:" + oldFolder));
    }
    // Two of the folders lie in /tmp and are removed here. For the first case the folder is
    // already gone, which remove_all accepts.
    fs::remove_all(oldFolder);
  }
  // The log gathers the lines of all rounds, so the missing line is looked for by its path.
  EXPECT_EQ(LogText().find("old folder outside the resource folder left:" + short16), std::string::npos);
}

TEST_F(CloudToLocal, HostileCloudNamesGiveARowWithoutAFile) {
  // A real object stands behind the key, so the refusals by guid or name cannot come from a file
  // the cloud does not have.
  const std::string key = cloud.SeedFile(kOpenId, "a.png", "BYTES", 3, "png");
  struct Case {
    const char* name;
    std::string guid;
    std::string resourceKey;
    std::string fileName;
  };
  const std::vector<Case> cases = {
      {"guid ..", "..", key, "a.png"},
      {"name climbing out", "r2", key, "../../x.png"},
      {"key with a slash", "r3", "../" + key, "a.png"},
      {"name with a backslash", "r4", key, "x\\y.png"},
      {"empty name", "r5", key, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoteObject pairing;
    pairing.SetNoteDBModule(noteDB.get());
    pairing.SetFileDBModule(fileDB.get());
    auto resource = CloudResource(c.guid, "n1", "png", c.fileName);
    resource->resourceKey = c.resourceKey;
    // The result is false although the resource row is written, so false does not mean that
    // nothing was stored.
    EXPECT_FALSE(pairing.WriteResource(resource));
    EXPECT_FALSE(RowOf("Resource", c.guid).empty());
  }
  EXPECT_EQ(CountRows("File"), 0);
  EXPECT_TRUE(cloud.RequestsTo(paths::kDownload).empty());
  EXPECT_FALSE(fs::exists(storage + "/Note/x.png"));
  EXPECT_TRUE(LogHas("refused resource file name, row only."));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
