/*
 * Checks three path rules, from narrow to wide: whether a name is a single harmless element,
 * whether a path resolves to somewhere strictly below a folder, and whether a stored path may be
 * appended to a folder. The first works on strings alone. The other two run against a real tree of
 * folders and symbolic links that the InsideFolder fixture builds, because their answers depend on
 * what the links point to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <string>

#include "base/IO/PathElement.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

TEST(PathElement, OnlySingleElementsThatStayInTheirFolderPass) {
  struct Case {
    // A std::string and not a C string, so that embedded NUL bytes survive. For the same reason
    // those cases give their length: std::string("a\0b", 3) keeps all three bytes, while without
    // the 3 it would end after "a".
    std::string name;
    bool safe;
  } cases[] = {
      {"a.png", true},
      {"...", true},
      {"..a", true},
      {".hidden", true},
      {"name with blanks", true},
      {"\xE5\x9B\xBE.jpg", true},
      {"p\"><x", true},
      {std::string(300, 'n'), true},  // length is the disk's business, not this check's
      {"", false},
      {".", false},
      {"..", false},
      {"../../../../x", false},
      {"a/b", false},
      {"/", false},
      {"/abs", false},
      {"trailing/", false},
      {"a\\b", false},
      {"..\\x", false},
      {std::string("a\0b", 3), false},
      {std::string("\0", 1), false},
      {std::string("..\0", 3), false},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, as the loop gives every case the same source line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemTool::IO::IsSafePathElement(c.name), c.safe);
  }
}


namespace {

using SystemTool::IO::IsInsideFolder;

// A folder with a sibling that shares its name as a prefix, a sub-folder, and links that point
// back in and out.
class InsideFolder : public ::testing::Test {
 protected:
  // The order matters: a parent folder has to exist before its children. A failed ASSERT here ends
  // the setup, and GoogleTest then skips the test body, so no case runs on a half-built tree.
  void SetUp() override {
    // Resolved first, so that expected paths read as the check gives them back.
    char real[PATH_MAX] = {0};
    ASSERT_NE(::realpath(testsupport::MakeTempDir("inside").c_str(), real), nullptr);
    root = real;
    folder = root + "/store";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/store2").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/outside").c_str(), 0700), 0);
    // Three links: "out" leaves the store folder, "in" leads to its own sub-folder, and "alias"
    // beside it leads to the store itself.
    ASSERT_EQ(::symlink((root + "/outside").c_str(), (folder + "/out").c_str()), 0);
    ASSERT_EQ(::symlink((folder + "/sub").c_str(), (folder + "/in").c_str()), 0);
    ASSERT_EQ(::symlink(folder.c_str(), (root + "/alias").c_str()), 0);
  }
  std::string root;
  std::string folder;
};

TEST_F(InsideFolder, WholeElementsAfterDotsAndLinksAreResolved) {
  // Comparing text alone would get several cases wrong. "/store2/x" starts with "/store" but lies
  // in a sibling. In "/missing/../../outside/x" the first ".." cancels "missing" and the second
  // leaves the store, although "missing" does not exist. The folder itself does not count as
  // inside, however it is spelt.
  struct Case {
    std::string name;
    std::string folder;
    std::string path;
    bool inside;
  } cases[] = {
      {"an entry", folder, folder + "/a.png", true},
      {"a deeper entry that does not exist yet", folder, folder + "/sub/new/x", true},
      {"a sibling with the folder's name as prefix", folder, root + "/store2/x", false},
      {"the sibling itself", folder, root + "/store2", false},
      {"the folder itself", folder, folder, false},
      {"the folder with a trailing slash", folder, folder + "/", false},
      {"the folder spelt with a dot", folder, folder + "/.", false},
      {"a trailing slash on the folder", folder + "/", folder + "/a", true},
      {"a trailing slash on the entry", folder, folder + "/sub/", true},
      {"climbing out with ..", folder, folder + "/../outside/x", false},
      {"climbing out through a missing folder", folder, folder + "/missing/../../outside/x", false},
      {"climbing and coming back", folder, folder + "/sub/../a", true},
      {"climbing to the folder", folder, folder + "/sub/..", false},
      {"a link that points out", folder, folder + "/out/x", false},
      {"the link that points out", folder, folder + "/out", false},
      {"a link that stays in", folder, folder + "/in/x", true},
      {"the folder reached through a link", root + "/alias", folder + "/a", true},
      {"an entry reached through a linked folder", folder, root + "/alias/a", true},
      {"a relative path is taken from the working folder", folder, "relative/x", false},
      {"an empty path", folder, "", false},
      {"an empty folder", "", folder + "/a", false},
      {"a NUL inside the path", folder, folder + std::string("/a\0/../../x", 11), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsInsideFolder(c.folder, c.path), c.inside);
  }
}

TEST_F(InsideFolder, TheResolvedPathIsHandedBack) {
  std::string resolved = "kept";
  // Resolved step by step: "in" leads to sub, ".." goes back to the store, then "sub", "." and
  // "new" follow, and the trailing slash is dropped. The last element need not exist.
  ASSERT_TRUE(IsInsideFolder(folder, folder + "/in/../sub/./new/", &resolved));
  EXPECT_EQ(resolved, folder + "/sub/new");
  ASSERT_TRUE(IsInsideFolder(folder, folder + "/in/x", &resolved));
  EXPECT_EQ(resolved, folder + "/sub/x");
  // Reset so that the next check can show that a refusal leaves the caller's string untouched.
  resolved = "kept";
  EXPECT_FALSE(IsInsideFolder(folder, folder + "/out/x", &resolved));
  EXPECT_EQ(resolved, "kept");
}

// Stored album paths (cloud names among them) joined to their item folder.
TEST_F(InsideFolder, StoredPathsJoinOnlyStrictlyInsideTheirFolder) {
  // Stricter than IsInsideFolder: a "." or ".." element is refused even where the path would end
  // up inside, as in "/sub/../a.jpg". The leading slash is required because the two strings are
  // simply put together: store + "2/x.jpg" would name a file in store2.
  struct Case {
    std::string name;
    std::string stored;
    bool used;
  } cases[] = {
      {"an original under an album", "/Camera/IMG_0001.jpg", true},
      {"a thumbnail", "/thumb/00042.jpg", true},
      {"a folder that does not exist yet", "/new/deeper/x.jpg", true},
      {"a link that stays in", "/in/x.jpg", true},
      {"dots inside a name", "/Camera/..x...jpg", true},
      {"no leading slash joins a sibling", "2/x.jpg", false},
      {"no leading slash at all", "x.jpg", false},
      {"a parent element", "/..", false},
      {"climbing out", "/../../x", false},
      {"climbing and coming back", "/sub/../a.jpg", false},
      {"a dot element", "/./a.jpg", false},
      {"a trailing dot element", "/sub/.", false},
      {"a backslash", "/a\\b", false},
      {"a backslash climb", "/..\\x", false},
      {"a NUL", std::string("/a\0b", 4), false},
      {"a link that points out", "/out/x.jpg", false},
      {"the folder itself", "/", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string joined = "kept";
    EXPECT_EQ(SystemTool::IO::JoinInsideFolder(folder, c.stored, joined), c.used);
    // On success the result is the plain concatenation, not the resolved path, so "/in/x.jpg"
    // keeps its link name. On refusal the output keeps its old value.
    EXPECT_EQ(joined, c.used ? folder + c.stored : "kept");
  }
  std::string joined;
  EXPECT_FALSE(SystemTool::IO::JoinInsideFolder("", "/a.jpg", joined));
  EXPECT_TRUE(SystemTool::IO::JoinInsideFolder(root + "/alias", "/a.jpg", joined));
  // The folder is also handed back as the caller spelt it, with the alias and not its target.
  EXPECT_EQ(joined, root + "/alias/a.jpg");
}

}  // namespace

}  // namespace OLMAR_UNITY_ID
}  // namespace
