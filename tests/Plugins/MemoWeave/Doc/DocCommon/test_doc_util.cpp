// The document utilities that touch the disk: the three removal jobs, kept inside the document
// folders of the stores in use, and the test of names that GBK cannot hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"
#include "tests/support/FileTree.h"

using namespace SyncService;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

// Runs the removal jobs on real folders and compares what is left on disk. The tree under
// documents is where the jobs may work; outside is a second temporary tree that has to survive
// them, even where a link or a path with .. leads to it. Put fills both trees and Left lists them
// together, so one comparison covers wanted removals and unwanted ones. The name test at the end
// needs no tree and takes its expected answers from iconv.
class DocUtilTest : public notetest::DocFixture {
 public:
  void SetUp() override {
    DocFixture::SetUp();
    outside = testsupport::MakeTempDir("outside");
  }
  void Put(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    testsupport::WriteFile(path, "x");
  }
  // Both trees, relative to the storage folder and to the outside folder.
  std::set<std::string> Left() {
    // The D/ and O/ prefixes keep equal names in the two trees apart, which would otherwise merge
    // in the set.
    std::set<std::string> all;
    for (const auto& f : testsupport::Tree(documents)) all.insert("D/" + f);
    for (const auto& f : testsupport::Tree(outside)) all.insert("O/" + f);
    return all;
  }
  std::string outside;
};

TEST_F(DocUtilTest, RemovalJobsActOnlyInsideADocumentFolder) {
  using Job = bool (*)(const DocMgr_Msg&);
  // The content is a function because the temporary paths exist only once the fixture is set up.
  // An absent file inside a document folder counts as removed and gives true, while a refused path
  // gives false and leaves all five files. RemoveParentOtherFileMsg goes by file name, in
  // subfolders too: for g1/a.pdf it takes old.pdf and sub/note.txt but keeps sub/a.pdf.
  struct Case {
    const char* name;
    Job job;
    std::function<std::string(DocUtilTest&)> content;
    bool result;
    std::set<std::string> left;
  } cases[] = {
      {"empty content", &DocUtil::RemoveFileMsg, [](DocUtilTest&) { return std::string(); }, true,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"one file", &DocUtil::RemoveFileMsg, [](DocUtilTest& t) { return t.documents + "g1/old.pdf"; }, true,
       {"D/g1/a.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"a document's folder", &DocUtil::RemoveFileMsg, [](DocUtilTest& t) { return t.documents + "g1"; }, true,
       {"O/x.txt"}},
      {"absent but inside", &DocUtil::RemoveFileMsg, [](DocUtilTest& t) { return t.documents + "gone/a.pdf"; }, true,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"a path elsewhere", &DocUtil::RemoveFileMsg, [](DocUtilTest& t) { return t.outside + "/x.txt"; }, false,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"climbing out with ..", &DocUtil::RemoveFileMsg,
       [](DocUtilTest& t) { return t.documents + "g1/../../../.."; }, false,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"a link leading out", &DocUtil::RemoveFileMsg, [](DocUtilTest& t) { return t.documents + "g2/out/x.txt"; },
       false, {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"the document folder itself", &DocUtil::RemoveFileMsg, [](DocUtilTest& t) { return t.documents; }, false,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"a relative name", &DocUtil::RemoveFileMsg, [](DocUtilTest&) { return std::string("no-such-file"); }, false,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"other files of a document", &DocUtil::RemoveParentOtherFileMsg,
       [](DocUtilTest& t) { return t.documents + "g1/a.pdf"; }, true, {"D/g1/a.pdf", "D/g1/sub/a.pdf", "O/x.txt"}},
      {"other files, none found", &DocUtil::RemoveParentOtherFileMsg,
       [](DocUtilTest& t) { return t.documents + "gone/a.pdf"; }, false,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"other files through a link", &DocUtil::RemoveParentOtherFileMsg,
       [](DocUtilTest& t) { return t.documents + "g2/keep.pdf"; }, false,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"other files of the whole folder", &DocUtil::RemoveParentOtherFileMsg,
       [](DocUtilTest& t) { return t.documents + "a.pdf"; }, false,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"other files elsewhere", &DocUtil::RemoveParentOtherFileMsg,
       [](DocUtilTest& t) { return t.outside + "/keep.txt"; }, false,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
      {"empty folders of elsewhere", &DocUtil::RemoveStoreEmptyPathMsg,
       [](DocUtilTest& t) { return t.outside; }, false,
       {"D/g1/a.pdf", "D/g1/old.pdf", "D/g1/sub/a.pdf", "D/g1/sub/note.txt", "O/x.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tree, as the one before may have removed part of it. remove_all
    // deletes the link g2/out itself and does not follow it.
    fs::remove_all(documents);
    fs::remove_all(outside);
    for (const char* f : {"g1/a.pdf", "g1/old.pdf", "g1/sub/a.pdf", "g1/sub/note.txt"}) Put(documents + f);
    Put(outside + "/x.txt");
    fs::create_directories(documents + "g2");
    // Makes g2/out/x.txt another name for x.txt in the outside folder: the path begins with the
    // document folder, so comparing text alone would let it pass. The same holds for
    // g1/../../../.., which steps back to the document folder and then three levels above it.
    fs::create_directory_symlink(outside, documents + "g2/out");
    EXPECT_EQ(c.job(DocMgr_Msg(REMOVE_FILE, c.content(*this))), c.result);
    EXPECT_EQ(Left(), c.left);
  }
  EXPECT_TRUE(notetest::LogHas("is not file or absolute path ,not allowed to remove"));
}

TEST_F(DocUtilTest, EmptyFolderSweepTakesOnlyEmptyFoldersOneLevelDown) {
  fs::create_directories(documents + "A");
  fs::create_directories(documents + "B/inner");
  Put(documents + "f.pdf");
  // L points at an empty folder, so an emptiness test that follows links would take it for a
  // candidate.
  fs::create_directories(outside + "/empty");
  fs::create_directory_symlink(outside + "/empty", documents + "L");
  // Named through a link and with a trailing "/", it is still the store's document folder.
  EXPECT_TRUE(DocUtil::RemoveStoreEmptyPathMsg(DocMgr_Msg(REMOVE_STORE_EMPTY_PATH, documents)));
  EXPECT_FALSE(fs::exists(documents + "A"));
  // inner is empty as well but lies two levels down, and it keeps B from being empty.
  EXPECT_TRUE(fs::exists(documents + "B/inner"));
  EXPECT_TRUE(fs::exists(documents + "f.pdf"));
  EXPECT_TRUE(fs::is_symlink(documents + "L"));
  EXPECT_TRUE(fs::exists(outside + "/empty"));
  // A folder below it is not a document folder.
  EXPECT_FALSE(DocUtil::RemoveStoreEmptyPathMsg(DocMgr_Msg(REMOVE_STORE_EMPTY_PATH, documents + "B")));
  EXPECT_TRUE(fs::exists(documents + "B/inner"));
  // An empty path is a job with nothing to do and counts as success, as it does for RemoveFileMsg.
  EXPECT_TRUE(DocUtil::RemoveStoreEmptyPathMsg(DocMgr_Msg(REMOVE_STORE_EMPTY_PATH, "")));
}

TEST_F(DocUtilTest, AnEarlierStoreStaysAPlaceForRemovals) {
  const std::string first = documents;
  Put(first + "g/a.pdf");
  // After the switch, first is no longer the store in use, yet a removal there has to work, unlike
  // one in a folder that never was a store.
  control->SetStoragePath(testsupport::MakeTempDir("second"));
  EXPECT_TRUE(DocUtil::RemoveFileMsg(DocMgr_Msg(REMOVE_FILE, first + "g")));
  EXPECT_FALSE(fs::exists(first + "g"));
}

TEST_F(DocUtilTest, UnicodeNamesAreThoseIconvCannotWriteInGbk) {
  REQUIRE_PROGRAM("iconv");
  // One literal is split before its b because a hex escape takes in every hex digit that follows,
  // so the b would be read as part of the escape.
  const char* names[] = {"report.pdf", "\xE4\xB8\xAD\xE6\x96\x87.docx", "caf\xC3\xA9.txt",
                         "\xF0\x9F\x98\x80.pdf", "\xE2\x82\xAC-price.xls", "a\xE2\x80\x8B" "b", "\xEA\xB0\x80.txt", ""};
  for (const char* name : names) {
    std::string out;
    // iconv exits with 0 only if it could convert its whole input. The empty name converts
    // trivially, so it must not count as Unicode.
    const bool gbkHoldsIt = testsupport::RunProgram({"iconv", "-f", "UTF-8", "-t", "GBK"}, &out, name) == 0;
    EXPECT_EQ(DocUtil::IsUnicodeString(name), !gbkHoldsIt) << name;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
