/*
 * Runs the static folder operations of Directory against real folders on disk and checks three
 * things together: the return value, the state left on disk, and the text printed to standard
 * output. Calls that may print run inside CaptureStdout, so a silent call shows up as an empty
 * string and a failing one as an error report. The fixture tests build their trees below a
 * temporary folder, while the path text tests touch no disk at all. The working directory and the
 * disk space service belong to the whole process, so the tests that change them put them back
 * before they end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/IO/Directory.h"
#include "base/IO/File.h"
#include "platform/DiskSpace.h"
#include "tests/support/Capture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::IO::Directory;
using SystemTool::IO::File;
using testsupport::CaptureStdout;
using testsupport::ExpectErrorReport;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Names with blanks and multi-byte UTF-8 in them.
const std::string kSub = "sub dir \xE5\xAD\x90\xE7\x9B\xAE\xE5\xBD\x95";  // sub dir + CJK
// A hex escape takes in every hex digit that follows it, so this literal works only because "v" is
// not one; a letter from a to f straight after \xAF would be swallowed.
const std::string kFile = "na\xC3\xAFve file.txt";

// GoogleTest builds a new fixture object for each TEST_F, so SetUp runs again before each of them.
// The member dir ends in "/", which lets the tests append names without a separator.
class DirectoryTest : public testing::Test {
 protected:
  void SetUp() override { dir = testsupport::MakeTempDir("dir") + "/"; }
  std::string dir;
};

// All three helpers turn backslashes into slashes first. AddEnding then appends "/" only if none
// is there, TrimEnding removes exactly one, and GetDirBy cuts at the last one: "a/b//" stays as it
// is, becomes "a/b/", and becomes "a/b/" again. Empty text stays empty in AddEnding, so a missing
// path does not turn into the root folder.
TEST(DirectoryText, SlashAndFolderForms) {
  const struct {
    std::string in, addEnding, trimEnding, dirBy;
  } cases[] = {
      {"C:\\data", "C:/data/", "C:/data", "C:"},
      {"a/b/", "a/b/", "a/b", "a/b"},
      {"a\\b\\", "a/b/", "a/b", "a/b"},
      {"a/b//", "a/b//", "a/b/", "a/b/"},
      {"a\\b\\c.txt", "a/b/c.txt/", "a/b/c.txt", "a/b"},
      {"c.txt", "c.txt/", "c.txt", ""},
      {"/c.txt", "/c.txt/", "/c.txt", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Directory::AddEnding(c.in), c.addEnding) << c.in;
    EXPECT_EQ(Directory::TrimEnding(c.in), c.trimEnding) << c.in;
    EXPECT_EQ(Directory::GetDirBy(c.in), c.dirBy) << c.in;
  }
  std::string out = "kept";
  // The form with an output parameter returns false for empty input and leaves the caller's string
  // alone.
  EXPECT_FALSE(Directory::TransformAsUnixPath("", out));
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(Directory::TransformAsUnixPath("x\\y\\z", out));
  EXPECT_EQ(out, "x/y/z");
  EXPECT_EQ(Directory::TransformAsUnixPath("p\\q"), "p/q");
  EXPECT_EQ(Directory::GetParentPath("a/b/c.txt"), "a/b");
  EXPECT_EQ(Directory::GetRootPath("/a/b"), "/");
  EXPECT_EQ(Directory::GetRootPath("a/b"), "");
}

// The second argument decides whether missing parents are created too. A folder that is already
// there counts as success in both modes and prints nothing, with or without a slash at the end.
TEST_F(DirectoryTest, CreateLevels) {
  const std::string deep = dir + "missing/" + kSub + "/three";
  EXPECT_TRUE(Directory::Create(deep, true));
  EXPECT_TRUE(Directory::IsDirectory(deep));
  std::string out = CaptureStdout([&] {
    EXPECT_TRUE(Directory::Create(deep, true));
    EXPECT_TRUE(Directory::Create(deep, false));
    EXPECT_TRUE(Directory::Create(deep + "/", true));
  });
  EXPECT_EQ(out, "");

  // EXPECT inside these lambdas records a failure and carries on. An ASSERT there would leave just
  // the lambda and not the test.
  out = CaptureStdout([&] { EXPECT_FALSE(Directory::Create(dir + "nope/child", false)); });
  ExpectErrorReport(out, "No such file or directory");
  EXPECT_FALSE(Directory::IsExisted(dir + "nope"));

  WriteFile(dir + "plain", "x");
  out = CaptureStdout([&] { EXPECT_FALSE(Directory::Create(dir + "plain", false)); });
  ExpectErrorReport(out, "File exists");
  out = CaptureStdout([&] { EXPECT_FALSE(Directory::Create(dir + "plain/below", true)); });
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // The reason after "Error:" is left open here.
  EXPECT_EQ(out.rfind("Error:", 0), 0u);
  EXPECT_FALSE(Directory::Create("", true));
}

// A missing path is success for the recursive form and failure for the single form, because the
// latter must really remove something.
TEST_F(DirectoryTest, DeleteRecursiveAndSingle) {
  std::string out = CaptureStdout([&] { EXPECT_TRUE(Directory::Delete(dir + "nothing", true)); });
  EXPECT_EQ(out, "");
  out = CaptureStdout([&] { EXPECT_FALSE(Directory::Delete(dir + "nothing", false)); });
  ExpectErrorReport(out, "Success");  // error code 0: nothing was there to remove

  ASSERT_TRUE(Directory::Create(dir + "tree/" + kSub, true));
  WriteFile(dir + "tree/" + kSub + "/" + kFile, "x");
  // The single form refuses a folder with content and leaves everything below it in place, down to
  // the deepest file.
  out = CaptureStdout([&] { EXPECT_FALSE(Directory::Delete(dir + "tree", false)); });
  ExpectErrorReport(out, "Directory not empty");
  EXPECT_TRUE(Directory::IsExisted(dir + "tree/" + kSub + "/" + kFile));

  EXPECT_TRUE(Directory::Delete(dir + "tree", true));
  EXPECT_FALSE(Directory::IsExisted(dir + "tree"));

  // The recursive form also accepts a plain file, not just folders.
  WriteFile(dir + "f", "x");
  EXPECT_TRUE(Directory::Delete(dir + "f", true));
  EXPECT_FALSE(File::IsExisted(dir + "f"));
  ASSERT_TRUE(Directory::Create(dir + "e", false));
  EXPECT_TRUE(Directory::Delete(dir + "e", false));
  EXPECT_FALSE(Directory::IsExisted(dir + "e"));
}

// The source ends in "/" and the target does not, so the copy has to join paths correctly for both
// spellings. The nested "empty" folder holds no file and still has to appear in the target.
TEST_F(DirectoryTest, CopyTreeWithSpacesAndUtf8) {
  const std::string src = dir + "source tree/";
  ASSERT_TRUE(Directory::Create(src + kSub + "/empty", true));
  WriteFile(src + kSub + "/" + kFile, "deep");
  WriteFile(src + "b.txt", "top");
  const std::string dst = dir + "target \xC3\xA9t\xC3\xA9";  // target + accented word, no "/"

  EXPECT_TRUE(Directory::Copy(src, dst, false));
  EXPECT_EQ(ReadFile(dst + "/" + kSub + "/" + kFile), "deep");
  EXPECT_EQ(ReadFile(dst + "/b.txt"), "top");
  EXPECT_TRUE(Directory::IsDirectory(dst + "/" + kSub + "/empty"));
  EXPECT_EQ(ReadFile(src + "b.txt"), "top");

  WriteFile(dst + "/b.txt", "stale");
  EXPECT_TRUE(Directory::Copy(src, dst, true));
  EXPECT_EQ(ReadFile(dst + "/b.txt"), "top");

  // Without overwrite an existing target file ends the walk with a report; it keeps its content.
  WriteFile(dst + "/b.txt", "mine");
  std::string out = CaptureStdout([&] { EXPECT_FALSE(Directory::Copy(src, dst, false)); });
  ExpectErrorReport(out, "File exists");
  EXPECT_EQ(ReadFile(dst + "/b.txt"), "mine");

  // Backslashes in the caller's texts are slash form.
  const std::string back = dir + "back";
  // Every separator is replaced, including those of the temporary folder, so the whole absolute
  // path arrives with backslashes.
  std::string srcBack = src;
  std::replace(srcBack.begin(), srcBack.end(), '/', '\\');
  EXPECT_TRUE(Directory::Copy(srcBack, back, true));
  EXPECT_EQ(ReadFile(back + "/" + kSub + "/" + kFile), "deep");
}

TEST_F(DirectoryTest, CopyEdgeCases) {
  ASSERT_TRUE(Directory::Create(dir + "empty src", false));
  // An empty source is success, yet the target folder is not created. Callers cannot take a true
  // result as proof that the target exists.
  EXPECT_TRUE(Directory::Copy(dir + "empty src", dir + "not made", true));
  EXPECT_FALSE(Directory::IsExisted(dir + "not made"));

  std::string out = CaptureStdout([&] { EXPECT_FALSE(Directory::Copy(dir + "missing", dir + "x", true)); });
  ExpectErrorReport(out, "No such file or directory");
  EXPECT_FALSE(Directory::Copy("", dir + "x", true));
  EXPECT_FALSE(Directory::Copy(dir + "empty src", "", true));

  // Onto itself or into its own subtree: refused, nothing emptied, nothing multiplied.
  ASSERT_TRUE(Directory::Create(dir + "self/inner", true));
  WriteFile(dir + "self/f.txt", "data");
  // The same folder is spelled with and without the final slash, so comparing the two texts as
  // given would miss that they are equal.
  out = CaptureStdout([&] { EXPECT_FALSE(Directory::Copy(dir + "self", dir + "self/", true)); });
  EXPECT_EQ(out.rfind("Error:", 0), 0u);
  EXPECT_EQ(ReadFile(dir + "self/f.txt"), "data");
  out = CaptureStdout([&] { EXPECT_FALSE(Directory::Copy(dir + "self", dir + "self/inner/copy", true)); });
  EXPECT_EQ(out.rfind("Error:", 0), 0u);
  EXPECT_FALSE(Directory::IsExisted(dir + "self/inner/copy"));
  // A sibling whose name merely starts with the source's name is fine.
  EXPECT_TRUE(Directory::Copy(dir + "self", dir + "self2", true));
  EXPECT_EQ(ReadFile(dir + "self2/f.txt"), "data");
}

// The list is replaced and not extended: "old" must be gone after the first call. A link without a
// target is listed like a file, while a link to a folder is neither listed nor followed, otherwise
// the file in "sub" would appear a second time under "dirlink".
TEST_F(DirectoryTest, GetAllFilesListsEveryNonFolder) {
  const std::string root = dir + "list " + kSub;
  ASSERT_TRUE(Directory::Create(root + "/e", true));
  ASSERT_TRUE(Directory::Create(root + "/sub", true));
  WriteFile(root + "/x.txt", "x");
  WriteFile(root + "/sub/" + kFile, "y");
  ASSERT_EQ(::symlink("gone", (root + "/sub/dangling").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/sub").c_str(), (root + "/dirlink").c_str()), 0);

  std::vector<std::string> files{"old"};
  EXPECT_TRUE(Directory::GetAllFiles(root, files));
  // Sorting makes the comparison independent of the order in which the file system returns
  // entries.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{root + "/sub/dangling", root + "/sub/" + kFile, root + "/x.txt"}));

  EXPECT_TRUE(Directory::GetAllFiles(root + "/", files));
  std::sort(files.begin(), files.end());
  // With "/" already at the end of the root, the joined paths must still hold a single slash.
  EXPECT_EQ(files.back(), root + "/x.txt");

  std::string out = CaptureStdout([&] { EXPECT_FALSE(Directory::GetAllFiles(dir + "missing", files)); });
  ExpectErrorReport(out, "No such file or directory");
  // A root that cannot be read empties the list, whereas an empty path is turned down before the
  // list is touched.
  EXPECT_TRUE(files.empty());

  files = {"untouched"};
  EXPECT_FALSE(Directory::GetAllFiles("", files));
  EXPECT_EQ(files, std::vector<std::string>{"untouched"});
}

// Asking about a path is silent even when the path is missing or empty; the answer is then false.
// IsEmpty also accepts files: one with zero bytes is empty, one with content is not.
TEST_F(DirectoryTest, TestsNeverPrint) {
  ASSERT_TRUE(Directory::Create(dir + "empty", false));
  ASSERT_TRUE(Directory::Create(dir + "full", false));
  WriteFile(dir + "full/f", "1");
  WriteFile(dir + "zero", "");
  std::string out = CaptureStdout([&] {
    EXPECT_TRUE(Directory::IsEmpty(dir + "empty"));
    EXPECT_TRUE(Directory::IsEmpty(dir + "zero"));
    EXPECT_FALSE(Directory::IsEmpty(dir + "full"));
    EXPECT_FALSE(Directory::IsEmpty(dir + "full/f"));
    EXPECT_FALSE(Directory::IsEmpty(dir + "missing"));
    EXPECT_FALSE(Directory::IsEmpty(""));
    EXPECT_TRUE(Directory::IsDirectory(dir + "full"));
    EXPECT_FALSE(Directory::IsDirectory(dir + "full/f"));
    EXPECT_FALSE(Directory::IsDirectory(dir + "missing"));
    EXPECT_TRUE(Directory::IsExisted(dir + "full/f"));
    EXPECT_FALSE(Directory::IsExisted(dir + "missing"));
    EXPECT_FALSE(Directory::IsExisted(""));
  });
  EXPECT_EQ(out, "");
}

TEST_F(DirectoryTest, WorkingDirectory) {
  // The working directory is shared by the whole process, so it is kept here and set again at the
  // end for the tests that follow.
  const std::string before = Directory::GetCurDirectory();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), '/');
  ASSERT_TRUE(Directory::Create(dir + kSub, false));
  ASSERT_TRUE(Directory::SetCurDirectory(dir + kSub));
  char real[PATH_MAX];
  // The system reports the working directory with links resolved, so the expected text goes
  // through realpath as well; the temporary folder may be reached through a link. The buffer needs
  // PATH_MAX bytes.
  ASSERT_NE(::realpath((dir + kSub).c_str(), real), nullptr);
  EXPECT_EQ(Directory::GetCurDirectory(), std::string(real) + "/");
  std::string out = CaptureStdout([&] { EXPECT_FALSE(Directory::SetCurDirectory(dir + "missing")); });
  ExpectErrorReport(out, "No such file or directory");
  EXPECT_TRUE(Directory::SetCurDirectory(before));
}

TEST_F(DirectoryTest, TimesAndPermissions) {
  ASSERT_TRUE(Directory::Create(dir + "d", false));
  EXPECT_TRUE(Directory::SetLastWriteTime(dir + "d", 1600000000L));
  EXPECT_EQ(Directory::GetLastWriteTime(dir + "d"), 1600000000);
  // Zero is also a valid time, so the printed report is what tells a failure from a file dated at
  // the epoch.
  std::string out = CaptureStdout([&] { EXPECT_EQ(Directory::GetLastWriteTime(dir + "missing"), 0); });
  ExpectErrorReport(out, "No such file or directory");
  out = CaptureStdout([&] { EXPECT_FALSE(Directory::SetLastWriteTime(dir + "missing", 1)); });
  ExpectErrorReport(out, "No such file or directory");

  WriteFile(dir + "p", "p");
  // Without add_perms or remove_perms the given bits replace the old ones, giving 0600. Adding
  // group read (0040) gives 0640, and removing owner write (0200) leaves 0440.
  Directory::ChangePermission(dir + "p", boost::filesystem::owner_read | boost::filesystem::owner_write);
  struct stat st;
  ASSERT_EQ(::stat((dir + "p").c_str(), &st), 0);
  // The mask cuts off the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Directory::ChangePermission(dir + "p", boost::filesystem::group_read | boost::filesystem::add_perms);
  ASSERT_EQ(::stat((dir + "p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  Directory::ChangePermission(dir + "p", boost::filesystem::owner_write | boost::filesystem::remove_perms);
  ASSERT_EQ(::stat((dir + "p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0440u);
  out = CaptureStdout([&] { Directory::ChangePermission(dir + "missing", boost::filesystem::owner_read); });
  EXPECT_EQ(out, "Error:No such file or directory\n");
}

TEST_F(DirectoryTest, DiskSpace) {
  unsigned long long total = 0, free = 0, avail = 0;
  ASSERT_TRUE(Directory::GetDiskSpace(dir, total, free, avail));
  EXPECT_GT(total, 0u);
  EXPECT_GE(total, free);
  // Free space may include blocks reserved for the superuser, so the available amount can be
  // smaller but not larger.
  EXPECT_GE(free, avail);

  // Three different start values show that a failed query writes to none of the outputs.
  unsigned long long t = 1, f = 2, a = 3;
  std::string out = CaptureStdout([&] { EXPECT_FALSE(Directory::GetDiskSpace(dir + "missing", t, f, a)); });
  EXPECT_EQ(out, "Error Happened: No such file or directory\n\n");
  EXPECT_EQ(t, 1u);
  EXPECT_EQ(f, 2u);
  EXPECT_EQ(a, 3u);
  EXPECT_FALSE(Directory::GetDiskSpace("", t, f, a));
}

// The volume query is a platform service; a replacement shows the numbers pass through unchanged.
class FixedDiskSpace : public platform::IDiskSpace {
 public:
  // Three different amounts reveal any mix-up of the outputs, and each is at least 2^40, so a
  // value squeezed through 32 bits would not survive.
  bool Query(const std::string& path, platform::DiskSpaceInfo& info, int& errorNumber) const override {
    lastPath = path;
    info.total = 5ULL << 40;
    info.free = 3ULL << 40;
    info.available = 1ULL << 40;
    return true;
  }
  // Query is const, so recording its argument needs a mutable member.
  mutable std::string lastPath;
};

TEST_F(DirectoryTest, DiskSpaceThroughReplacedService) {
  FixedDiskSpace fixed;
  platform::SetDiskSpace(&fixed);
  unsigned long long total = 0, free = 0, avail = 0;
  const bool ok = Directory::GetDiskSpace("/any/path\\x", total, free, avail);
  // The service is taken back before the checks run, because it points to a local object that dies
  // with this test.
  platform::SetDiskSpace(nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(fixed.lastPath, "/any/path\\x");  // bytes handed over unchanged
  EXPECT_EQ(total, 5ULL << 40);
  EXPECT_EQ(free, 3ULL << 40);
  EXPECT_EQ(avail, 1ULL << 40);
}

TEST(DirectoryExe, ExecutableFolder) {
  const std::string exe = Directory::GetExcutableDirectory();
  // Calling back() on an empty string is undefined, so an empty result has to end the test here.
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.back(), '/');
  EXPECT_TRUE(Directory::IsDirectory(exe));
  EXPECT_TRUE(File::IsExisted(exe + testsupport::SelfName()));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
