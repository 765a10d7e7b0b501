/*
 * Exercises File in its two roles: an object that opens, reads, seeks and writes one file at a
 * time, and a set of static operations on paths. Each test works in its own fixture folder and
 * compares return values, disk content and captured output. Misuse and most failed operations
 * print an error report and return a neutral value such as 0 or false, while empty paths and
 * failed opens stay silent.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/IO/Directory.h"
#include "base/IO/File.h"
#include "tests/support/Capture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::IO::File;
using SystemTool::IO::OpenMode;
using SystemTool::IO::SeekOrigin;
using testsupport::CaptureStdout;
using testsupport::ExpectErrorReport;
using testsupport::ReadFile;
using testsupport::WriteFile;

// SetUp runs before every test, and dir ends in "/" so that file names can be appended directly.
class FileTest : public testing::Test {
 protected:
  void SetUp() override { dir = testsupport::MakeTempDir("file") + "/"; }
  std::string dir;
};

// The order of the checks is fixed: null buffer, then size, then open state. The first call breaks
// all three rules and must report the buffer.
TEST_F(FileTest, ReadAndWriteCheckArgumentsBeforeOpenState) {
  File f;
  char buf[16];
  // Starting at -1 shows that the 0 below really comes from Read.
  long long got = -1;
  ExpectErrorReport(CaptureStdout([&] { got = f.Read(nullptr, 0); }), "Read buffer is null");
  EXPECT_EQ(got, 0);
  ExpectErrorReport(CaptureStdout([&] { got = f.Read(buf, 0); }), "Read size <= 0");
  ExpectErrorReport(CaptureStdout([&] { got = f.Read(buf, -5); }), "Read size <= 0");
  ExpectErrorReport(CaptureStdout([&] { got = f.Read(buf, 10); }), "Please open the file at first");
  EXPECT_EQ(got, 0);

  bool ok = true;
  ExpectErrorReport(CaptureStdout([&] { ok = f.Write(nullptr, 3); }), "Write buffer is null");
  EXPECT_FALSE(ok);
  ExpectErrorReport(CaptureStdout([&] { ok = f.Write("abc", 0); }), "Write size <= 0");
  ExpectErrorReport(CaptureStdout([&] { ok = f.Write("abc", 3); }), "Please open the file at first");
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.GetPos(), 0);
}

TEST_F(FileTest, ShortReadReturnsCountThenZero) {
  WriteFile(dir + "four", "abcd");
  File f;
  ASSERT_TRUE(f.Open(dir + "four", OpenMode::in | OpenMode::binary));
  char buf[10] = {0};
  // Asking for 10 bytes of a 4-byte file returns the 4 that exist, but it also runs the stream
  // past its end, which is why the later reads give 0 even after a Seek to the start.
  EXPECT_EQ(f.Read(buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(f.Read(buf, 10), 0);
  f.Seek(SeekOrigin::Begin, 0);  // a failed stream stays failed until reopened
  EXPECT_EQ(f.Read(buf, 1), 0);
  f.Close();
  f.Close();  // harmless twice
  // A mode passed as a bare number has to work like a named one, so the numeric values of OpenMode
  // matter to callers.
  ASSERT_TRUE(f.Open(dir + "four", static_cast<OpenMode>(12)));
  EXPECT_EQ(f.Read(buf, 2), 2);
  EXPECT_EQ(f.GetPos(), 2);
}

TEST_F(FileTest, OpenModes) {
  File f;
  std::string out = CaptureStdout([&] {
    EXPECT_FALSE(f.Open("", OpenMode::in));
    EXPECT_FALSE(f.Open(dir + "missing", OpenMode::in | OpenMode::binary));
  });
  // A failed Open prints nothing; the return value is the only sign.
  EXPECT_EQ(out, "");
  // trunc alone is no valid mode, and the refused call must not leave a file behind.
  EXPECT_FALSE(f.Open(dir + "t", OpenMode::trunc));
  EXPECT_FALSE(File::IsExisted(dir + "t"));
  EXPECT_TRUE(f.Open(dir + "t", static_cast<OpenMode>(48)));
  EXPECT_TRUE(File::IsExisted(dir + "t"));
  f.Close();

  // Reopening an open object moves it to the new file.
  WriteFile(dir + "one", "111");
  WriteFile(dir + "two", "222");
  ASSERT_TRUE(f.Open(dir + "one", OpenMode::in));
  // There is no Close in between: Open itself has to let go of the first file, and the read then
  // starts in the second.
  ASSERT_TRUE(f.Open(dir + "two", OpenMode::in));
  char buf[3];
  ASSERT_EQ(f.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "222");
}

// With 10 bytes, End and -3 lead to position 7, and reading "789" stops exactly at the end without
// failing the stream. The unknown origin counts from the beginning, so 2 yields "234" and leaves
// position 5; two more from Current give 7.
TEST_F(FileTest, SeekOrigins) {
  WriteFile(dir + "s", "0123456789");
  File f;
  ASSERT_TRUE(f.Open(dir + "s", OpenMode::in));
  char buf[3];
  f.Seek(SeekOrigin::End, -3);
  ASSERT_EQ(f.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  f.Seek(static_cast<SeekOrigin>(7), 2);
  ASSERT_EQ(f.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  f.Seek(SeekOrigin::Current, 2);
  EXPECT_EQ(f.GetPos(), 7);
}

TEST_F(FileTest, WriteReachesDiskAtOnceAndFailsOnReadOnlyStream) {
  File f;
  ASSERT_TRUE(f.Open(dir + "w", OpenMode::out | OpenMode::binary));
  ASSERT_TRUE(f.Write("hello world", 11));
  // The file is read separately while f is still open, so Write must have flushed its data.
  EXPECT_EQ(ReadFile(dir + "w"), "hello world");  // before Close
  // Writing after a Seek replaces bytes 6 to 10 in place and keeps the rest.
  f.Seek(SeekOrigin::Begin, 6);
  ASSERT_TRUE(f.Write("WORLD", 5));
  EXPECT_EQ(ReadFile(dir + "w"), "hello WORLD");
  f.Close();

  ASSERT_TRUE(f.Open(dir + "w", OpenMode::in));
  bool ok = true;
  ExpectErrorReport(CaptureStdout([&] { ok = f.Write("x", 1); }), "Failed to write the file");
  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadFile(dir + "w"), "hello WORLD");
}

// A missing file is reported, while an empty path gives the same neutral value silently. Deleting
// a missing file counts as success, but deleting an empty path does not.
TEST_F(FileTest, NeutralResultsOnMissingPaths) {
  const std::string missing = dir + "no such.txt";
  std::string out;
  out = CaptureStdout([&] { EXPECT_EQ(File::GetFileSize(missing), 0u); });
  ExpectErrorReport(out, "No such file or directory");
  out = CaptureStdout([&] { EXPECT_EQ(File::GetLastWriteTime(missing), 0); });
  ExpectErrorReport(out, "No such file or directory");
  out = CaptureStdout([&] { EXPECT_FALSE(File::SetLastWriteTime(missing, 5)); });
  ExpectErrorReport(out, "No such file or directory");
  out = CaptureStdout([&] { EXPECT_FALSE(File::Copy(missing, dir + "c", true)); });
  ExpectErrorReport(out, "No such file or directory");
  EXPECT_FALSE(File::IsExisted(dir + "c"));

  // Silent neutral results.
  out = CaptureStdout([&] {
    EXPECT_FALSE(File::IsExisted(missing));
    EXPECT_TRUE(File::Delete(missing));
    EXPECT_EQ(File::GetFileSize(""), 0u);
    EXPECT_EQ(File::GetLastWriteTime(""), 0);
    EXPECT_FALSE(File::SetLastWriteTime("", 1));
    EXPECT_FALSE(File::Delete(""));
    EXPECT_FALSE(File::Rename("", dir + "x"));
    EXPECT_FALSE(File::Rename(missing, ""));
    EXPECT_FALSE(File::Copy("", dir + "x", true));
    EXPECT_FALSE(File::Create(""));
    // Create does not make missing parent folders, in contrast to Copy.
    EXPECT_FALSE(File::Create(dir + "nodir/x"));
    EXPECT_EQ(File::GetParentPath(""), "");
    EXPECT_EQ(File::GetRootPath(""), "");
    std::string name = "kept";
    EXPECT_FALSE(File::GetFileShortName("", name));
    EXPECT_EQ(name, "kept");
  });
  EXPECT_EQ(out, "");
  WriteFile(dir + "empty", "");
  // Size 0 is returned for an empty file and for a failure alike; only the report tells them
  // apart.
  out = CaptureStdout([&] { EXPECT_EQ(File::GetFileSize(dir + "empty"), 0u); });
  EXPECT_EQ(out, "");
  out = CaptureStdout([&] { EXPECT_EQ(File::GetFileSize(dir), 0u); });
  EXPECT_NE(out.find("Error:"), std::string::npos);
}

TEST_F(FileTest, RenameReplacesAndNeverLosesTheTarget) {
  WriteFile(dir + "a", "new");
  WriteFile(dir + "b", "old");
  // An existing target is replaced without any flag, unlike Copy, which asks for permission to
  // overwrite.
  EXPECT_TRUE(File::Rename(dir + "a", dir + "b"));
  EXPECT_EQ(ReadFile(dir + "b"), "new");
  EXPECT_FALSE(File::IsExisted(dir + "a"));

  // A missing source fails and keeps the target.
  std::string out = CaptureStdout([&] { EXPECT_FALSE(File::Rename(dir + "a", dir + "b")); });
  ExpectErrorReport(out, "No such file or directory");
  EXPECT_EQ(ReadFile(dir + "b"), "new");

  // Renaming a file onto itself keeps it.
  EXPECT_TRUE(File::Rename(dir + "b", dir + "b"));
  EXPECT_EQ(ReadFile(dir + "b"), "new");

  out = CaptureStdout([&] { EXPECT_FALSE(File::Rename(dir + "b", dir + "nodir/b")); });
  ExpectErrorReport(out, "No such file or directory");
  EXPECT_FALSE(File::IsExisted(dir + "nodir"));
  EXPECT_EQ(ReadFile(dir + "b"), "new");

  // An empty folder in the way is removed first.
  ASSERT_TRUE(SystemTool::IO::Directory::Create(dir + "emptydir", false));
  EXPECT_TRUE(File::Rename(dir + "b", dir + "emptydir"));
  EXPECT_EQ(ReadFile(dir + "emptydir"), "new");
}

TEST_F(FileTest, DeleteEntries) {
  ASSERT_TRUE(SystemTool::IO::Directory::Create(dir + "e", false));
  // Delete takes an empty folder as well as a file, but it refuses a folder with content.
  EXPECT_TRUE(File::Delete(dir + "e"));
  EXPECT_FALSE(File::IsExisted(dir + "e"));

  ASSERT_TRUE(SystemTool::IO::Directory::Create(dir + "full", false));
  WriteFile(dir + "full/x", "x");
  std::string out = CaptureStdout([&] { EXPECT_FALSE(File::Delete(dir + "full")); });
  ExpectErrorReport(out, "Directory not empty");
  EXPECT_TRUE(File::IsExisted(dir + "full/x"));

  // A link whose target is gone counts as absent but is removed all the same.
  ASSERT_EQ(::symlink((dir + "gone").c_str(), (dir + "dangling").c_str()), 0);
  EXPECT_FALSE(File::IsExisted(dir + "dangling"));
  EXPECT_TRUE(File::Delete(dir + "dangling"));
  // access follows links, so it would fail for a dangling link that is still there. Only the lstat
  // below, which looks at the link itself, proves the removal.
  EXPECT_NE(::access((dir + "dangling").c_str(), F_OK), 0);
  EXPECT_EQ(errno, ENOENT);
  struct stat st;
  EXPECT_NE(::lstat((dir + "dangling").c_str(), &st), 0);

  EXPECT_TRUE(File::IsExisted(dir + "full"));  // a folder counts
}

// Create on an existing file succeeds and discards its content, so callers that want to keep it
// must check first.
TEST_F(FileTest, CreateEmptiesAnExistingFile) {
  WriteFile(dir + "c", "content");
  EXPECT_TRUE(File::Create(dir + "c"));
  EXPECT_EQ(ReadFile(dir + "c"), "");
  EXPECT_EQ(File::GetFileSize(dir + "c"), 0u);
}

TEST_F(FileTest, CopyMakesFoldersAndHonoursOverwrite) {
  const std::string src = dir + "s p a c e \xC3\xA4\xE6\x96\x87.txt";
  WriteFile(src, "source");
  const std::string target = dir + "one/two/t.txt";
  EXPECT_TRUE(File::Copy(src, target, true));
  EXPECT_EQ(ReadFile(target), "source");

  // The old content is longer than the new, so leftover bytes would show if the target were not
  // cut to length.
  WriteFile(target, "older and longer");
  EXPECT_TRUE(File::Copy(src, target, true));
  EXPECT_EQ(ReadFile(target), "source");

  WriteFile(target, "keep");
  std::string out = CaptureStdout([&] { EXPECT_FALSE(File::Copy(src, target, false)); });
  ExpectErrorReport(out, "File exists");
  EXPECT_EQ(ReadFile(target), "keep");

  // Onto itself: refused, content kept.
  out = CaptureStdout([&] { EXPECT_FALSE(File::Copy(src, src, true)); });
  EXPECT_NE(out.find("same file"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(src), "source");
  EXPECT_EQ(File::GetFileSize(src), 6u);
}

// The name is what follows the last slash, the parent what comes before it. For "/" the name and
// root are both "/" and the parent is empty; a relative path has an empty root.
TEST_F(FileTest, PathParts) {
  const struct {
    std::string path, parent, name, root;
  } cases[] = {
      {"a/b/c.txt", "a/b", "c.txt", ""},
      {"/a/b", "/a", "b", "/"},
      {"/", "", "/", "/"},
      {"name", "", "name", ""},
      {"/d\xC3\xBC r/f x.txt", "/d\xC3\xBC r", "f x.txt", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(File::GetParentPath(c.path), c.parent) << c.path;
    std::string name;
    EXPECT_TRUE(File::GetFileShortName(c.path, name));
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(File::GetRootPath(c.path), c.root) << c.path;
  }
}

TEST_F(FileTest, LastWriteTime) {
  WriteFile(dir + "t", "t");
  // Time 0 is also what a failed query returns, so the second, non-zero time is needed to show
  // that the value is really stored.
  EXPECT_TRUE(File::SetLastWriteTime(dir + "t", 0));
  EXPECT_EQ(File::GetLastWriteTime(dir + "t"), 0);
  EXPECT_TRUE(File::SetLastWriteTime(dir + "t", 1700000000L));
  EXPECT_EQ(File::GetLastWriteTime(dir + "t"), 1700000000);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
