// The backup library's path: UTF-8 clean-up, joins, the free-name search and the file operations
// against a real temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "backup/SDK/Common/Path.h"
#include "platform/DiskSpace.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using TBackup::Path;
using vaulttest::Has;

void Touch(const std::string& path, const std::string& data = "x") { testsupport::WriteFile(path, data); }

TEST(Path, TextInDropsInvalidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {std::string("a\xFF" "b"), "ab"},              // a byte that starts no sequence goes alone
      {std::string("a\xC3" "b"), "a"},               // the non-continuation byte goes with its lead
      {std::string("a\xC0\xAF" "b"), "ab"},          // overlong form
      {std::string("x\xED\xA0\x80y"), "xy"},         // surrogate
      {std::string("caf\xC3\xA9/\xE6\x97\xA5"), "caf\xC3\xA9/\xE6\x97\xA5"},  // valid UTF-8 kept
      {std::string("tail\xE6\x97"), "tail"},         // incomplete at the end
  };
  for (const auto& c : cases) {
    Path p(c.in);
    EXPECT_EQ(p.ToString(), c.out) << c.in;
    EXPECT_EQ(p.Empty(), c.out.empty()) << c.in;
  }
  EXPECT_EQ(Path("d/\xC3\xA9t\xC3\xA9").ToWString(), std::wstring(L"d/\u00E9t\u00E9"));
}

// An outside name is judged in the form a Path gives it: bytes dropped as invalid UTF-8 cannot
// make "." or ".." pass, nor hide a separator.
TEST(Path, OutsideNamesAreJudgedAfterConversion) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"IMG_1.jpg", true}, {"\xC3\xA9t\xC3\xA9.jpg", true}, {"a\xFF" "b", true}, {"...", true},
      {"", false}, {".", false}, {"..", false}, {".\xFF.", false}, {"..\xC3", false}, {"\xE2\x80.", false},
      {"\xFF", false}, {"a/b", false}, {"\xC3/x", false}, {"a\\b", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TBackup::IsSafePathElement(c.name), c.safe) << c.name;
    if (!c.safe) continue;
    // What is accepted stays one element below its folder.
    const Path joined = Path("/base").Append(c.name);
    EXPECT_EQ(joined.GetParent().ToString(), "/base") << c.name;
  }
}

TEST(Path, JoinsParentsAndComparison) {
  struct Case {
    std::string left, part, out;
  } cases[] = {
      {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"", "x", "x"},
      {"a", "", "a"},    {"a", std::string("\xFF"), "a"},  // a part that decodes to nothing adds no separator
  };
  for (const auto& c : cases) EXPECT_EQ(Path(c.left).Append(c.part).ToString(), c.out) << c.left << "+" << c.part;

  Path base("root");
  Path joined = base.Append("child");
  EXPECT_EQ(base.ToString(), "root");  // Append leaves its path unchanged
  EXPECT_EQ(joined.GetParent().ToString(), "root");
  EXPECT_TRUE(Path("x").GetParent().Empty());
  EXPECT_TRUE(Path("a//b") == Path("a/b"));
  EXPECT_TRUE(Path("a/b") != Path("a/c"));

  Path r("d/x.jpg");
  EXPECT_TRUE(r.RenameFile("y.png"));
  EXPECT_EQ(r.ToString(), "d/y.png");
  r.Reset();
  EXPECT_TRUE(r.Empty());
}

TEST(Path, FreeNameSearchInsertsBeforeTheLastDot) {
  const std::string d = testsupport::MakeTempDir("names");
  Touch(d + "/IMG.jpg");
  Touch(d + "/IMG(1).jpg");
  Touch(d + "/archive.tar.gz");
  Touch(d + "/README");
  Touch(d + "/.hidden");
  std::filesystem::create_directory(d + "/Album");
  Touch(d + "/IMG_1.jpg");
  Touch(d + "/IMG_1(1).jpg");
  Touch(d + "/IMG_1(2).jpg");
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"IMG.jpg", "IMG(2).jpg"},   {"archive.tar.gz", "archive.tar(1).gz"}, {"README", "README(1)"},
      {".hidden", "(1).hidden"},   {"Album", "Album(1)"},                   {"IMG_1.jpg", "IMG_1(3).jpg"},
      {"absent.jpg", "absent.jpg"},  // nothing there: unchanged
  };
  for (const auto& c : cases) {
    Path p = Path(d).Append(c.name);
    EXPECT_TRUE(p.RenameFile()) << c.name;
    EXPECT_EQ(p.ToString(), d + "/" + c.expected) << c.name;
  }
  // Only the value changed: nothing on disk was renamed.
  EXPECT_TRUE(std::filesystem::exists(d + "/IMG.jpg"));
  EXPECT_FALSE(std::filesystem::exists(d + "/IMG(2).jpg"));
}

TEST(Path, CreateRemoveSizeAndOneLevelDirectories) {
  const std::string d = testsupport::MakeTempDir("ops");
  Touch(d + "/full", "12345");
  Path full(d + "/full");
  EXPECT_EQ(full.GetFileSize(), 5u);
  EXPECT_TRUE(full.Create());  // an existing file is emptied
  EXPECT_EQ(full.GetFileSize(), 0u);
  EXPECT_FALSE(Path(d + "/missing/f").Create());
  EXPECT_EQ(Path(d).GetFileSize(), 0u);            // a folder
  EXPECT_EQ(Path(d + "/none").GetFileSize(), 0u);  // nothing

  // r present, r/a missing: only r/a is made, never the path itself.
  Path leaf = Path(d).Append("a").Append("b");
  EXPECT_TRUE(leaf.CreateDirectories());
  EXPECT_TRUE(std::filesystem::is_directory(d + "/a"));
  EXPECT_FALSE(std::filesystem::exists(d + "/a/b"));
  EXPECT_FALSE(leaf.CreateDirectories());  // the parent already existed
  EXPECT_TRUE(full.CreateDirectories());   // something exists at the path
  const std::size_t mark = vaulttest::LogMark();
  EXPECT_FALSE(Path(d + "/g/p/c").CreateDirectories());  // a missing grandparent is a failure
  EXPECT_TRUE(Has(vaulttest::LogSince(mark), "[\"" + d + "/g/p/c\"]")) << vaulttest::LogSince(mark);

  Touch(d + "/a/inner");
  Path tree(d + "/a");
  EXPECT_TRUE(tree.Remove());
  EXPECT_FALSE(tree.Exist());
  EXPECT_TRUE(Path(d + "/never").Remove());
}

TEST(Path, CopyNeverOverwritesAndMakesTheDestinationFolders) {
  const std::string d = testsupport::MakeTempDir("copy");
  Touch(d + "/src", "source");
  Touch(d + "/dst", "kept");
  EXPECT_TRUE(Path::Copy(Path(d + "/src"), Path(d + "/deep/er/copy")));
  EXPECT_EQ(testsupport::ReadFile(d + "/deep/er/copy"), "source");

  const std::size_t mark = vaulttest::LogMark();
  EXPECT_FALSE(Path::Copy(Path(d + "/src"), Path(d + "/dst")));
  EXPECT_EQ(testsupport::ReadFile(d + "/dst"), "kept");
  const std::string log = vaulttest::LogSince(mark);
  EXPECT_TRUE(Has(log, "[\"" + d + "/src\"][\"" + d + "/dst\"][")) << log;
  EXPECT_FALSE(Path::Copy(Path(d + "/nothing"), Path(d + "/other")));
}

TEST(Path, StatusErrorsAreLoggedAndFalse) {
  const std::string d = testsupport::MakeTempDir("errs");
  // Errors other than "not found" that occur for every user, root included.
  ::symlink((d + "/loop").c_str(), (d + "/loop").c_str());
  const std::string tooLong = d + "/" + std::string(300, 'n');
  for (const std::string& path : {d + "/loop/x", tooLong}) {
    const std::size_t mark = vaulttest::LogMark();
    Path p(path);
    EXPECT_FALSE(p.Exist()) << path;
    EXPECT_FALSE(p.Create()) << path;
    EXPECT_TRUE(Has(vaulttest::LogSince(mark), "[E]")) << vaulttest::LogSince(mark);
  }
}

TEST(Path, PermissionErrorIsFalse) {
  const std::string d = testsupport::MakeTempDir("perm");
  std::filesystem::create_directory(d + "/locked");
  Touch(d + "/locked/f");
  ::chmod((d + "/locked").c_str(), 0);
  if (::geteuid() != 0) {
    const std::size_t mark = vaulttest::LogMark();
    EXPECT_FALSE(Path(d + "/locked/f").Exist());
    EXPECT_TRUE(Has(vaulttest::LogSince(mark), "Permission denied")) << vaulttest::LogSince(mark);
  } else {
    // Root passes every permission check: the check runs in a child that gave up root.
    constexpr uid_t kNobody = 65534;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      ::_exit(Path(d + "/locked/f").Exist() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::chmod((d + "/locked").c_str(), 0700);
}

// A disk-space service that answers fixed figures, so the mapping of the three values shows.
class FixedDiskSpace : public platform::IDiskSpace {
 public:
  bool Query(const std::string& path, platform::DiskSpaceInfo& info, int& errorNumber) const override {
    if (path.find("broken") != std::string::npos) {
      errorNumber = EIO;
      return false;
    }
    info.total = 1000;
    info.free = 300;
    info.available = 200;
    return true;
  }
};

TEST(Path, DiskSpaceGivesFreeCapacityAndUserAvailable) {
  FixedDiskSpace fixed;
  platform::SetDiskSpace(&fixed);
  std::uint64_t freeBytes = 0, capacity = 0, available = 0;
  Path("/any").GetDiskSpace(freeBytes, capacity, available);
  EXPECT_EQ(freeBytes, 300u);
  EXPECT_EQ(capacity, 1000u);
  EXPECT_EQ(available, 200u);
  std::uint64_t a = 7, b = 8, c = 9;
  Path("/broken").GetDiskSpace(a, b, c);  // failure leaves the outputs as they were
  EXPECT_EQ(a + b + c, 24u);
  platform::SetDiskSpace(nullptr);

  // The real volume of the temporary folder.
  Path(testsupport::HomeDir()).GetDiskSpace(freeBytes, capacity, available);
  EXPECT_GT(capacity, 0u);
  EXPECT_LE(freeBytes, capacity);
  EXPECT_LE(available, freeBytes);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
