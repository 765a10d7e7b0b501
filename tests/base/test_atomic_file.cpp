/*
 * Checks through the file system that ReplaceFileAtomically swaps in whole new content or fails
 * with the target untouched. Each test works in its own temporary root and compares its complete
 * listing, so a leftover temporary file fails the test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "base/IO/AtomicFile.h"
#include "tests/support/FileTree.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::IO::ReplaceFileAtomically;
using SystemTool::IO::ReplaceResult;

// The temporary file may be prepared in a folder of the caller's choice; nothing is left there
// or beside the target, whatever the end.
TEST(AtomicFileTest, TemporaryFileInAFolderOfTheCallersChoice) {
  struct Case {
    const char* name;
    bool makeTempFolder;
    bool oldFile;
    ReplaceResult result;
    // Compared only when result is not Ok; the 0 in the Ok rows is never checked.
    int error;
  };
  const Case cases[] = {
      {"over an old file", true, true, ReplaceResult::Ok, 0},
      {"a new file", true, false, ReplaceResult::Ok, 0},
      {"the temporary folder is missing", false, true, ReplaceResult::OpenFailed, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = testsupport::MakeTempDir("atomic");
    const std::string target = root + "/target.dat";
    const std::string temp = root + "/prep/";
    if (c.makeTempFolder) std::filesystem::create_directory(temp);
    // The old text is 29 bytes against 3 for "new", so overwriting in place without truncating
    // would leave a tail and fail the equality check.
    if (c.oldFile) testsupport::WriteFile(target, "old text, longer than the new");
    // Cleared so that an ENOENT left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(ReplaceFileAtomically(target, "new", temp), c.result);
    if (c.result == ReplaceResult::Ok) {
      EXPECT_EQ(testsupport::ReadFile(target), "new");
      EXPECT_EQ(testsupport::Tree(root), std::set<std::string>{"target.dat"});
    } else {
      // Read before ReadFile and Tree, whose own system calls may change errno.
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(testsupport::ReadFile(target), "old text, longer than the new");
      EXPECT_EQ(testsupport::Tree(root), std::set<std::string>{"target.dat"});
    }
  }
}

// Without a folder the temporary file lies beside the target, as before.
TEST(AtomicFileTest, TemporaryFileBesideTheTarget) {
  const std::string root = testsupport::MakeTempDir("atomic");
  EXPECT_EQ(ReplaceFileAtomically(root + "/a.ini", "x"), ReplaceResult::Ok);
  EXPECT_EQ(ReplaceFileAtomically(root + "/missing/a.ini", "x"), ReplaceResult::OpenFailed);
  // One listing after both calls covers leftovers of the success and of the failure.
  EXPECT_EQ(testsupport::Tree(root), std::set<std::string>{"a.ini"});
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
