/*
 * Exercises FileHandle on real files: the path table that InitFilePath fills, the lookups by id
 * and name, the folder helpers, and reading and writing. Nearly every test builds a fresh
 * ConfigFolder or temporary folder, so what one leaves on disk does not reach the next. Results
 * are judged twice, by return value and disk contents and by the log records a LogWindow collects,
 * so a window has to be open before the call it observes. The last two tests pin down how a write
 * replaces a file: through a temporary file and one rename, with the old content kept when the
 * write fails.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/Plugins/ParamDepot/support/ConfigFolder.h"
#include "tests/support/FileTree.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using ServiceConfigNS::FileHandle;

// The entries directly in a folder, folders with a trailing "/".
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  return names;
}

TEST(FileHandleTest, PathsOfAnExecutableFolder) {
  cfgtest::ConfigFolder dir;
  FileHandle files;
  files.InitFilePath(dir.exe);
  EXPECT_EQ(files.GetFileFullPathNameById(1), dir.exe + "ServiceConig.Config/service_config_default.dat");
  EXPECT_EQ(files.GetFileFullPathNameById(2), dir.exe + "ServiceConig.Config/service_config.dat");
  // InitFilePath has to create both folders itself; the write cases below show that a bare
  // ConfigFolder comes without them.
  EXPECT_TRUE(FileHandle::DirExist(dir.folder));
  EXPECT_TRUE(FileHandle::DirExist(dir.temp));
  // A second run leaves the same tables.
  files.InitFilePath(dir.exe);
  EXPECT_EQ(files.GetFileFullPathNameById(2), dir.stored);
}

TEST(FileHandleTest, EmptyExecutableFolderGivesRelativePaths) {
  // The working folder belongs to the whole process, so it is saved here and put back before the
  // results are checked; later tests would otherwise run inside this temporary folder.
  const fs::path before = fs::current_path();
  const std::string work = testsupport::MakeTempDir("cwd");
  fs::current_path(work);
  FileHandle files;
  files.InitFilePath("");
  const std::string stored = files.GetFileFullPathNameById(2);
  const bool made = fs::is_directory(work + "/ServiceConig.Config");
  fs::current_path(before);
  EXPECT_EQ(stored, "ServiceConig.Config/service_config.dat");
  EXPECT_TRUE(made);
}

TEST(FileHandleTest, LookupsOfIdsAndNames) {
  cfgtest::ConfigFolder dir;
  FileHandle files;
  cfgtest::LogWindow log;
  // Before Init nothing is registered.
  EXPECT_EQ(files.GetFileFullPathNameById(2), "");
  files.InitFilePath(dir.exe);
  EXPECT_EQ(files.GetFileFullPathNameById(0), "");
  EXPECT_EQ(files.GetFileFullPathNameById(3), "");
  // Each failed lookup writes exactly one error record, in call order. Id 2 comes first because it
  // was asked for before InitFilePath; 0 and 3 lie on either side of the registered ids 1 and 2.
  EXPECT_EQ(log.Problems(), (std::vector<std::string>{"E Get path failed for setting_type:2",
                                                      "E Get path failed for setting_type:0",
                                                      "E Get path failed for setting_type:3"}));

  struct NameCase {
    std::string name;
    bool expected;
  };
  // Only the exact bare name of the stored file is accepted. Letter case, a leading blank or a
  // folder in front all make it fail, and so does the default file's name, although that file is
  // registered as id 1.
  const NameCase names[] = {{"service_config.dat", true},
                            {"Service_Config.dat", false},
                            {"service_config_default.dat", false},
                            {dir.stored, false},
                            {" service_config.dat", false},
                            {"", false}};
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.name);
    // -7 is no valid id, so it shows whether the out parameter was written: an accepted name sets
    // it to 2, a refused one must leave it alone.
    int id = -7;
    EXPECT_EQ(files.IsExpectedFileName(c.name, id), c.expected);
    EXPECT_EQ(id, c.expected ? 2 : -7);
  }
}

TEST(FileHandleTest, CreateAndCheckFolders) {
  const std::string root = testsupport::MakeTempDir("dirs");
  testsupport::WriteFile(root + "/plain", "x");
  struct DirCase {
    const char* name;
    std::string path;
    bool result;
    std::string made;     // a folder that must exist afterwards, when not empty
    std::string missing;  // a folder that must not exist afterwards, when not empty
    std::string record;   // the error record's beginning, when one is expected
  };
  // The rows share one root and depend on their order. The first expects root/a to be absent, the
  // second creates it, and the third finds it already there, which still counts as success.
  const DirCase cases[] = {
      {"no trailing slash names a file", root + "/a", false, "", root + "/a",
       "E CreateDir abort for is not a dirpath:" + root + "/a"},
      {"a folder path", root + "/a/", true, root + "/a", "", ""},
      {"an existing folder", root + "/a/", true, root + "/a", "", ""},
      {"three missing levels", root + "/b/c/d/", true, root + "/b/c/d", "", ""},
      {"below a regular file", root + "/plain/sub/", false, "", root + "/plain/sub",
       "E CreateDir dir:" + root + "/plain/sub/ Exception:"},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each row, so the check for exactly one record does not count those of
    // earlier rows.
    cfgtest::LogWindow log;
    EXPECT_EQ(FileHandle::CreateDir(c.path), c.result);
    if (!c.made.empty()) {
      EXPECT_TRUE(FileHandle::DirExist(c.made));
    }
    if (!c.missing.empty()) {
      EXPECT_FALSE(fs::exists(c.missing));
    }
    const std::vector<std::string> problems = log.Problems();
    if (c.record.empty()) {
      EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    } else {
      ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
      // rfind with position 0 is a prefix test. Only the beginning is compared because the
      // exception's own text follows it.
      EXPECT_EQ(problems[0].rfind(c.record, 0), 0u) << problems[0];
    }
  }
  // Existence alone is not enough for either helper: a regular file is no folder, and a folder is
  // no file.
  EXPECT_FALSE(FileHandle::DirExist(root + "/plain"));
  EXPECT_TRUE(FileHandle::FileExist(root + "/plain"));
  EXPECT_FALSE(FileHandle::FileExist(root + "/a"));
  EXPECT_FALSE(FileHandle::FileExist(root + "/none"));
}

TEST(FileHandleTest, ReadFileCases) {
  const std::string root = testsupport::MakeTempDir("read");
  fs::create_directory(root + "/folder");
  struct ReadCase {
    const char* name;
    const char* content;  // null: no such file
    bool result;
    std::string text;
    std::string record;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // False comes with two different effects on the text: a missing file leaves it as it was, an
  // empty one clears it and logs an error. A file of only a byte-order mark has content, so it
  // succeeds with an empty text.
  const ReadCase cases[] = {
      {"missing", nullptr, false, "kept", ""},
      {"empty", "", false, "", "E ReadFile file:"},
      {"with a byte-order mark", "\xEF\xBB\xBF{\"a\":1}", true, "{\"a\":1}", ""},
      {"a byte-order mark only", "\xEF\xBB\xBF", true, "", ""},
      {"CR LF line ends stay", "{\r\n\"a\":1\r\n}\r\n", true, "{\r\n\"a\":1\r\n}\r\n", ""},
      {"a mark inside stays", "x\xEF\xBB\xBF", true, "x" + bom, ""},
  };
  FileHandle files;
  int n = 0;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own file, f0 to f5. Nothing writes f0, the row with null content, so it
    // really is missing.
    const std::string path = root + "/f" + std::to_string(n++);
    if (c.content) testsupport::WriteFile(path, c.content);
    cfgtest::LogWindow log;
    std::string text = "kept";
    EXPECT_EQ(files.ReadFile(path, text), c.result);
    EXPECT_EQ(text, c.text);
    const std::vector<std::string> problems = log.Problems();
    if (c.record.empty()) {
      EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0], c.record + path + " empty");
    }
  }
  // A folder is no file: false, no record, the text untouched.
  cfgtest::LogWindow log;
  std::string text = "kept";
  EXPECT_FALSE(files.ReadFile(root + "/folder", text));
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(log.Problems().empty());
}

TEST(FileHandleTest, WriteFileCases) {
  struct WriteCase {
    const char* name;
    // Prepares the configuration folder; gives the path written to.
    std::function<std::string(const cfgtest::ConfigFolder&)> prepare;
    bool result;
  };
  // The first two rows succeed, the last two fail. None calls InitFilePath, so WriteFile has to
  // create the folders it needs by itself.
  const WriteCase cases[] = {
      {"over a longer file",
       [](const cfgtest::ConfigFolder& d) {
         fs::create_directories(d.folder);
         testsupport::WriteFile(d.stored, "a much longer old text\n");
         return d.stored;
       },
       true},
      {"into a missing folder", [](const cfgtest::ConfigFolder& d) { return d.stored; }, true},
      {"into a folder blocked by a regular file",
       [](const cfgtest::ConfigFolder& d) {
         testsupport::WriteFile(d.exe + "ServiceConig.Config", "not a folder");
         return d.stored;
       },
       false},
      {"with its temporary folder blocked by a regular file",
       [](const cfgtest::ConfigFolder& d) {
         fs::create_directories(d.folder);
         testsupport::WriteFile(d.stored, "old");
         testsupport::WriteFile(d.exe + "ServiceConig.Config/.tmp", "not a folder");
         return d.stored;
       },
       false},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    cfgtest::ConfigFolder dir;
    const std::string path = c.prepare(dir);
    // True for the first and the last row only. In the last one the write fails while an old file
    // exists, so the check below can prove that "old" survived.
    const bool existed = fs::is_regular_file(path);
    const std::string before = existed ? testsupport::ReadFile(path) : "";
    cfgtest::LogWindow log;
    FileHandle files;
    std::string text = "abc";
    EXPECT_EQ(files.WriteFile(path, text), c.result);
    // WriteFile takes the text by non-const reference; the caller's string must come back
    // unchanged.
    EXPECT_EQ(text, "abc");
    if (c.result) {
      EXPECT_EQ(testsupport::ReadFile(path), "abc");
      EXPECT_TRUE(log.Problems().empty()) << ::testing::PrintToString(log.Problems());
      // The whole listing is compared, so a stray temporary file beside the stored one would fail
      // the test.
      EXPECT_EQ(Entries(dir.folder), (std::set<std::string>{".tmp/", "service_config.dat"}));
    } else {
      if (existed) {
        EXPECT_EQ(testsupport::ReadFile(path), before);
      }
      EXPECT_TRUE(log.Has(cfgtest::kError, "WriteFile file:" + path + " Exception:"))
          << ::testing::PrintToString(log.Problems());
    }
  }
}

// A failure after the temporary file was made (the file-size limit stops its write) leaves the
// old file byte for byte and no temporary file.
TEST(FileHandleTest, FailedWriteKeepsTheOldFile) {
  cfgtest::ConfigFolder dir;
  FileHandle files;
  files.InitFilePath(dir.exe);
  // CR LF and a byte-order mark in mid-text would expose a change made by reading the old file as
  // text and writing it back.
  const std::string old = "{\"generalSets\":[]}\r\n\xEF\xBB\xBF old bytes";
  testsupport::WriteFile(dir.stored, old);

  cfgtest::LogWindow log;
  // Above the log file, which the failure's record goes to, and below the new text.
  constexpr std::size_t kMargin = 1 << 20;
  // The limit holds for every file the process writes, the log included, hence the margin above
  // its present size. With a log of 4096 bytes the limit is 1052672 and the text 2101248 bytes, so
  // the text always exceeds the limit by kMargin.
  const rlim_t kLimit = testsupport::ReadFile(cfgtest::CfgLogPath()).size() + kMargin;
  std::string text(kLimit + kMargin, 'x');
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit lowered = saved;
  // Only the soft limit is lowered. The hard one stays, so the saved value can be restored without
  // privileges.
  lowered.rlim_cur = kLimit;
  // By default SIGXFSZ ends the process. When it is ignored, the write that crosses the limit
  // returns an error instead, which is the failure under test.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const bool written = files.WriteFile(dir.stored, text);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_FALSE(written);
  EXPECT_TRUE(log.Has(cfgtest::kError, "WriteFile file:" + dir.stored + " Exception:cannot write the temporary file"))
      << ::testing::PrintToString(log.Problems());
  EXPECT_EQ(testsupport::ReadFile(dir.stored), old);
  EXPECT_TRUE(fs::is_empty(dir.temp));
  EXPECT_EQ(Entries(dir.folder), (std::set<std::string>{".tmp/", "service_config.dat"}));
}

// A watcher of the configuration folder alone sees each write as one rename onto the file.
TEST(FileHandleTest, EachWriteIsOneRenameInTheFolder) {
  cfgtest::ConfigFolder dir;
  FileHandle files;
  files.InitFilePath(dir.exe);
  // Non-blocking, so the read loop below ends once the queue is empty instead of waiting for
  // another event. The watch is added after InitFilePath because the folder must exist by then.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::inotify_add_watch(fd, dir.folder.c_str(), IN_ALL_EVENTS), 0);
  for (const char* text : {"first", "second, longer", "3rd"}) {
    std::string t = text;
    ASSERT_TRUE(files.WriteFile(dir.stored, t));
    // This read opens, reads and closes the file inside the watched folder; the mask filter below
    // drops those events too.
    EXPECT_EQ(testsupport::ReadFile(dir.stored), text);
  }
  std::vector<std::string> events;
  alignas(struct inotify_event) char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    // One read can return several events of different lengths. Each is a header followed by len
    // bytes of padded name, so the step is the header size plus len; len is 0 when the event
    // concerns the folder itself.
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<struct inotify_event*>(p);
      // Looking into the folder itself (opening or listing it) is no change.
      if (!(e->mask & (IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE)))
        events.push_back(std::to_string(e->mask) + " " + (e->len ? e->name : ""));
      p += sizeof(struct inotify_event) + e->len;
    }
  }
  ::close(fd);
  const std::string moved = std::to_string(IN_MOVED_TO) + " service_config.dat";
  // Three writes give exactly three moves. Creating or modifying the file in place would add other
  // masks, and work inside the temporary sub-folder stays unseen because an inotify watch does not
  // reach below its folder.
  EXPECT_EQ(events, (std::vector<std::string>{moved, moved, moved}));
  EXPECT_TRUE(fs::is_empty(dir.temp));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
