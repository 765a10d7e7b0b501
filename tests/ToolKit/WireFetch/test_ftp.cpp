// FTP of libWireFetch against pyftpdlib and proftpd on loopback, and the MLSD reader.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "ToolKit/WireFetch/Src/FtpListing.h"
#include "ToolKit/WireFetch/Src/FtpSession.h"
#include "base/IO/ILogger.h"
#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/ToolKit/WireFetch/WireFetchFixture.h"

using wirefetchtest::FtpPeer;

namespace {
namespace OLMAR_UNITY_ID {

// Checks the FTP calls of m_curl against a real server on loopback, and the MLSD reader on its own
// with listing text. FtpTest starts the server its parameter names on a fresh root folder, so a
// case prepares and inspects the server's side directly through the file system, while m_local is
// the client's side. A login has to come before listings and transfers, and a failed transfer ends
// the connection until the next login. ScriptedFtpTest adds cases in which a .listing file decides
// what the server reports for a folder.
const char* const kUser = "ftpuser";
// The trace test searches its output for "s3cret", so a changed password must still contain that
// text or the search proves nothing.
const char* const kPassword = "s3cret-pw";

// stat follows links, so a link whose target is missing counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Gives the first match, or null if there is none. The pointer leads into entries and is valid
// only while that vector is left unchanged.
const FileInfo* Find(const std::vector<FileInfo>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.strName == name) return &e;
  return nullptr;
}

// Every file under folder, as paths relative to it.
std::set<std::string> FilesUnder(const std::string& folder) {
  std::set<std::string> files;
  std::error_code ec;
  // The error code takes the place of an exception when the folder cannot be opened, so a missing
  // folder gives an empty set.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory()) files.insert(std::filesystem::relative(it->path(), folder).string());
  return files;
}

// Keeps the figures of the last report.
int UploadProgress(void* user, double total, double now) {
  // user must be the address of a pair of doubles, the one handed to SetUploadFunc together with
  // this function.
  auto* seen = static_cast<std::pair<double, double>*>(user);
  seen->first = total;
  seen->second = now;
  return 0;
}


TEST(MlsdListing, FactsAreReadByNameAndTimesAsUtc) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  std::vector<FileInfo> entries;
  EXPECT_TRUE(WireFetch::ParseMlsdListing("/x/",
                                          "type=cdir;modify=20240102030405; .\r\n"
                                          "type=file;modify=20240102030405;size=10; a.txt\r\n"
                                          "modify=20240102030405;perm=adfrw;size=7;type=file;UNIX.mode=0644; b c.txt\r\n"
                                          "Type=dir;Modify=20240102030405.123; photos\r\n",
                                          entries));
  ASSERT_EQ(entries.size(), 4u);
  // The line for the folder itself, type=cdir, is kept as a folder entry named ".", so code that
  // walks the result has to pass over it.
  EXPECT_TRUE(entries[0].bIsDir);
  EXPECT_EQ(entries[0].strName, ".");
  EXPECT_EQ(entries[0].strPath, "/x/.");
  EXPECT_FALSE(entries[1].bIsDir);
  EXPECT_EQ(entries[1].strPath, "/x/a.txt");
  EXPECT_EQ(entries[1].llSize, 10);
  EXPECT_EQ(entries[1].nTime, 1704164645);  // 2024-01-02 03:04:05 UTC
  // strTime is local time while nTime is not: Asia/Shanghai is eight hours ahead of UTC, so
  // 03:04:05 reads 11:04:05.
  EXPECT_EQ(entries[1].strTime, "2024-01-02 11:04:05");
  // The name begins after the space that ends the facts, so a later space belongs to the name.
  EXPECT_EQ(entries[2].strName, "b c.txt");
  EXPECT_EQ(entries[2].llSize, 7);
  EXPECT_TRUE(entries[3].bIsDir);
  EXPECT_EQ(entries[3].strName, "photos");
  EXPECT_EQ(entries[3].llSize, 0);
  ::unsetenv("TZ");
}

TEST(MlsdListing, BadLinesFailTheResultButKeepTheGoodEntries) {
  struct Case {
    const char* what;
    std::string listing;
    bool result;
    std::size_t entries;
  };
  // The result and the entries are judged apart. A line without a type is passed over and does no
  // harm, whereas a broken size makes the result false and still leaves the folder entry after it
  // in place. A listing that yields no entry is a failure as well.
  for (const Case& c : std::vector<Case>{
           {"line without type is skipped", "modify=20240102030405;size=1; a\r\ntype=file;modify=20240102030405;size=1; b\r\n",
            true, 1},
           {"size fact without a value", "type=file;modify=20240102030405;size; a.txt\ntype=dir;modify=20240102030405; d\n",
            false, 1},
           {"short time", "type=file;modify=2024;size=1; a\n", false, 0},
           {"no name", "type=file;modify=20240102030405;size=1;\n", false, 0},
           {"empty listing", "", false, 0},
           {"only line ends", "\r\n\r\n", false, 0}}) {
    SCOPED_TRACE(c.what);
    std::vector<FileInfo> entries;
    EXPECT_EQ(WireFetch::ParseMlsdListing("/", c.listing, entries), c.result);
    EXPECT_EQ(entries.size(), c.entries);
  }
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b"}) EXPECT_FALSE(WireFetch::IsSafeEntryName(bad)) << bad;
  // Two dots inside a longer name do not lead to the parent folder, so only the exact name ".."
  // may be refused for them.
  EXPECT_TRUE(WireFetch::IsSafeEntryName("a..b"));
}

TEST(MlsdListing, FactValueIsTheTextAfterTheLastEquals) {
  // Starts with a known text, so that the two failing calls can be shown to leave the output
  // untouched.
  std::string value = "kept";
  EXPECT_FALSE(WireFetch::FactValue("", value));
  EXPECT_FALSE(WireFetch::FactValue("size", value));
  EXPECT_EQ(value, "kept");
  EXPECT_TRUE(WireFetch::FactValue("size=10", value));
  EXPECT_EQ(value, "10");
  // With two equals signs the choice shows: after the last one stands "ab12", after the first it
  // would be "md5=ab12".
  EXPECT_TRUE(WireFetch::FactValue("x.hash=md5=ab12", value));
  EXPECT_EQ(value, "ab12");
}

class FtpTest : public WireFetchTest, public ::testing::WithParamInterface<FtpPeer::Kind> {
 protected:
  void SetUp() override {
    WireFetchTest::SetUp();
    if (HasFatalFailure()) return;
    std::string missing = FtpPeer::Missing(GetParam());
    if (!missing.empty()) {
      // Under CI a missing server program is an error, because a skip there would let the FTP
      // cases drop out unnoticed.
      if (testsupport::UnderCI()) FAIL() << "required program missing under CI: " << missing;
      GTEST_SKIP() << "not installed: " << missing;
    }
    m_dir = testsupport::MakeTempDir("ftp");
    m_root = m_dir + "/root";
    ::mkdir(m_root.c_str(), 0777);
    ASSERT_TRUE(m_ftp.Start(GetParam(), m_dir, m_root, kUser, kPassword)) << testsupport::ReadFile(m_dir + "/ftpd.out");
    m_local = testsupport::MakeTempDir("local");
    // Start is given no port, so the number can be read only once the server is up; FtpConnect
    // takes it as text.
    m_port = std::to_string(m_ftp.Port());
  }
  void TearDown() override {
    // Also runs after a skipped SetUp and after WalkEnds has stopped the server, so Stop must cope
    // with a server that is not running.
    m_ftp.Stop();
    WireFetchTest::TearDown();
  }
  bool Login() { return m_curl->FtpConnect("127.0.0.1", kUser, kPassword, m_port); }

  // Runs a folder walk; one still running after the limit is ended by stopping the server (its
  // next listing fails). False when that was needed.
  bool WalkEnds(const std::function<void()>& walk) {
    const auto limit = std::chrono::seconds(30);
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool stopped = false;
    // The walk blocks the test's own thread, so the time limit has to be watched from a second
    // one.
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> guard(lock);
      // The condition is tested before sleeping and after each wake-up, so a walk that ends before
      // the wait begins is noticed, and a stray wake-up does not end the wait.
      if (finished.wait_for(guard, limit, [&] { return done; })) return;
      // The lock is held again from here until Stop returns, so a walk ending meanwhile waits at
      // its own lock below.
      stopped = true;
      m_ftp.Stop();
    });
    walk();
    {
      // Set under the lock, so the change cannot slip in between the watchdog's test and its
      // sleep.
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    finished.notify_one();
    // The join must come before stopped is read and before the locals the watchdog refers to go
    // away.
    watchdog.join();
    return !stopped;
  }

  FtpPeer m_ftp;
  std::string m_dir, m_root, m_local, m_port;
};

TEST_P(FtpTest, LoginFailureLeavesNoConnection) {
  EXPECT_FALSE(m_curl->FtpConnect("", kUser, kPassword, m_port));
  EXPECT_EQ(ErrorText(), "remote ip address is empty !");
  EXPECT_FALSE(m_curl->FtpConnect("127.0.0.1", "", kPassword, m_port));
  EXPECT_EQ(ErrorText(), "user name is empty !");
  EXPECT_FALSE(m_curl->FtpConnect("127.0.0.1", kUser, "wrong", m_port));
  EXPECT_EQ(ErrorCode(), CURLE_LOGIN_DENIED);
  std::vector<FileInfo> entries;
  EXPECT_FALSE(m_curl->FtpList("/", entries));  // no connection: nothing new recorded
  EXPECT_EQ(ErrorCode(), CURLE_LOGIN_DENIED);
  EXPECT_TRUE(Login());
  EXPECT_TRUE(m_curl->FtpList("/", entries));
}

TEST_P(FtpTest, ListingAndEntryLookUp) {
  testsupport::WriteFile(m_root + "/a.txt", "0123456789");
  // Fixes the file's modification time at 2024-01-02 03:04:05 UTC, so the time in the listing can
  // be compared exactly.
  struct utimbuf times {1704164645, 1704164645};
  ::utime((m_root + "/a.txt").c_str(), &times);
  ::mkdir((m_root + "/sub").c_str(), 0777);
  ASSERT_TRUE(Login());
  std::vector<FileInfo> entries;
  ASSERT_TRUE(m_curl->FtpList("/", entries));
  const FileInfo* a = Find(entries, "a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->bIsDir);
  EXPECT_EQ(a->strPath, "/a.txt");
  EXPECT_EQ(a->llSize, 10);
  EXPECT_EQ(a->nTime, 1704164645);
  const FileInfo* sub = Find(entries, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->bIsDir);

  std::vector<FileInfo> inSub;
  testsupport::WriteFile(m_root + "/sub/s.txt", "s");
  // The folder is given without any slash, yet the entry's path must come out as "/sub/s.txt",
  // with both slashes filled in.
  ASSERT_TRUE(m_curl->FtpList("sub", inSub));
  const FileInfo* s = Find(inSub, "s.txt");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->strPath, "/sub/s.txt");

  FileInfo info;
  EXPECT_TRUE(m_curl->GetFtpFileInfo("/a.txt", info));
  EXPECT_EQ(info.llSize, 10);
  EXPECT_FALSE(m_curl->GetFtpFileInfo("/none.txt", info));
  // A name without a slash has no folder part to list, so it is refused with its own text, unlike
  // "/none.txt", whose folder exists but lacks the entry.
  EXPECT_FALSE(m_curl->GetFtpFileInfo("nofolder", info));
  EXPECT_EQ(ErrorText(), "Input remote directory path is invalid !");
}

TEST_P(FtpTest, UploadAndDownloadResumeByteExact) {
  ASSERT_TRUE(Login());
  std::string local = m_local + "/data.bin";
  wirefetchtest::WritePatternFile(local, 300000);
  const std::string original = testsupport::ReadFile(local);

  // A new file, into a folder the server does not have yet.
  ASSERT_TRUE(m_curl->FtpUpload("/up/", local)) << ErrorText();
  EXPECT_EQ(testsupport::ReadFile(m_root + "/up/data.bin"), original);

  // The server holds the first 100000 bytes: the rest is appended.
  testsupport::WriteFile(m_root + "/up/data.bin", original.substr(0, 100000));
  std::pair<double, double> seen{0, 0};
  m_curl->SetUploadFunc(&UploadProgress, &seen);
  ASSERT_TRUE(m_curl->FtpUpload("/up", local)) << ErrorText();
  EXPECT_EQ(testsupport::ReadFile(m_root + "/up/data.bin"), original);
  // 300000 local bytes less the 100000 already on the server; the total does not count the resumed
  // part.
  EXPECT_EQ(seen.first, 200000.0);  // the part still to send
  EXPECT_EQ(seen.second, 200000.0);
  // seen is a local variable, so its address must not stay with m_curl after the test.
  m_curl->SetUploadFunc(nullptr, nullptr);

  // A remote file longer than the local one is not "already uploaded".
  testsupport::WriteFile(m_root + "/up/data.bin", original + "tail");
  // The server has 300004 bytes against 300000 local ones. Nothing is left to append, and sending
  // the file afresh would lose the tail, so the call must refuse and leave the remote file as it
  // is.
  EXPECT_FALSE(m_curl->FtpUpload("/up", local));
  EXPECT_EQ(ErrorCode(), 48);
  EXPECT_EQ(testsupport::ReadFile(m_root + "/up/data.bin"), original + "tail");

  // Download into a missing folder, then resume a partial local copy.
  wirefetchtest::WritePatternFile(m_root + "/big.bin", 400000, 3);
  const std::string remote = testsupport::ReadFile(m_root + "/big.bin");
  ASSERT_TRUE(m_curl->FtpDownload("/big.bin", m_local + "/new")) << ErrorText();
  EXPECT_EQ(testsupport::ReadFile(m_local + "/new/big.bin"), remote);
  testsupport::WriteFile(m_local + "/big.bin", remote.substr(0, 123456));
  EXPECT_FALSE(m_curl->FtpDownload("big.bin", m_local));  // no folder part: no local name
  EXPECT_EQ(ErrorText(), "Failed to build the local file path by remote file path:big.bin");
  // Works without a new login, so the refused name above did not end the connection. Of the 400000
  // bytes, 276544 are still to come.
  ASSERT_TRUE(m_curl->FtpDownload("/big.bin", m_local)) << ErrorText();
  EXPECT_EQ(testsupport::ReadFile(m_local + "/big.bin"), remote);

  // The handle survives successes and is dropped by a failure.
  EXPECT_FALSE(m_curl->FtpDownload("/missing.bin", m_local));
  EXPECT_EQ(ErrorCode(), CURLE_REMOTE_FILE_NOT_FOUND);
  int code = ErrorCode();
  // This file does exist on the server, so only the ended connection can explain the failure. Such
  // a call records nothing, hence the earlier code is still there.
  EXPECT_FALSE(m_curl->FtpDownload("/big.bin", m_local + "/again"));
  EXPECT_EQ(ErrorCode(), code);
}

TEST_P(FtpTest, FolderTreesGoUpFlatAndComeDownNested) {
  ASSERT_TRUE(Login());
  std::string tree = m_local + "/tree";
  ::mkdir(tree.c_str(), 0777);
  ::mkdir((tree + "/a").c_str(), 0777);
  ::mkdir((tree + "/b").c_str(), 0777);
  testsupport::WriteFile(tree + "/a/x.txt", "x");
  testsupport::WriteFile(tree + "/b/y.txt", "yy");
  // The sub-folders a and b are not made on the server; their files land side by side in /flat.
  // Equal names from different sub-folders would therefore meet at one remote path.
  ASSERT_TRUE(m_curl->FtpUploadDir("/flat", tree)) << ErrorText();
  EXPECT_EQ(testsupport::ReadFile(m_root + "/flat/x.txt"), "x");
  EXPECT_EQ(testsupport::ReadFile(m_root + "/flat/y.txt"), "yy");
  EXPECT_FALSE(m_curl->FtpUploadDir("/flat", m_local + "/nope"));
  EXPECT_EQ(ErrorText(), "It is not a valid local directory[" + m_local + "/nope]");

  ::mkdir((m_root + "/src").c_str(), 0777);
  ::mkdir((m_root + "/src/inner").c_str(), 0777);
  ::mkdir((m_root + "/src/empty").c_str(), 0777);
  testsupport::WriteFile(m_root + "/src/top.txt", "top");
  testsupport::WriteFile(m_root + "/src/inner/deep.txt", "deep");
  std::string down = m_local + "/down";
  // No new login is needed, since the invalid local folder was refused without ending the
  // connection.
  ASSERT_TRUE(m_curl->FtpDownloadDir("/src", down)) << ErrorText();
  EXPECT_EQ(testsupport::ReadFile(down + "/top.txt"), "top");
  EXPECT_EQ(testsupport::ReadFile(down + "/inner/deep.txt"), "deep");
  EXPECT_FALSE(Exists(down + "/empty"));  // a folder without files makes no local folder
}

// A local sub-folder that is a link to elsewhere must not take the server's files there.
TEST_P(FtpTest, FolderWalkWritesNothingThroughALocalLinkThatLeadsOut) {
  ASSERT_TRUE(Login());
  ::mkdir((m_root + "/linked").c_str(), 0777);
  ::mkdir((m_root + "/linked/inner").c_str(), 0777);
  testsupport::WriteFile(m_root + "/linked/top.txt", "top");
  testsupport::WriteFile(m_root + "/linked/inner/deep.txt", "deep");
  const std::string down = m_local + "/down";
  const std::string elsewhere = m_local + "/elsewhere";
  ::mkdir(down.c_str(), 0777);
  ::mkdir(elsewhere.c_str(), 0777);
  // With this link in place, writing down/inner/deep.txt would really create elsewhere/deep.txt.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (down + "/inner").c_str()), 0);
  EXPECT_FALSE(m_curl->FtpDownloadDir("/linked", down));
  EXPECT_EQ(ErrorText(), "Refused remote name that leaves the local folder:inner");
  // The refused folder makes the whole call false, but the file beside it is still fetched.
  EXPECT_EQ(testsupport::ReadFile(down + "/top.txt"), "top");
  EXPECT_FALSE(Exists(elsewhere + "/deep.txt"));
}

// Runs only against pyftpdlib, whose listings the test can script.
class ScriptedFtpTest : public FtpTest {};

TEST_P(ScriptedFtpTest, HostileNamesFromTheServerStayOutOfTheLocalFolder) {
  ::mkdir((m_root + "/evil").c_str(), 0777);
  testsupport::WriteFile(m_root + "/evil/ok.txt", "fine");
  // A real file lies where "/evil/../x" leads, so asking for it would succeed; its absence below
  // is thus due to the name check and not to a server error.
  testsupport::WriteFile(m_root + "/x", "outside");
  testsupport::WriteFile(m_root + "/evil/.listing",
                         "type=file;size=7;modify=20240102030405; ../x\r\n"
                         "type=dir;modify=20240102030405; ../../up\r\n"
                         "type=file;size=4;modify=20240102030405; ok.txt\r\n");
  ASSERT_TRUE(Login());
  std::string down = m_local + "/down";
  EXPECT_FALSE(m_curl->FtpDownloadDir("/evil", down));
  // ok.txt stands last in the listing, after both refused names, so its arrival shows that the
  // walk goes on past them.
  EXPECT_EQ(testsupport::ReadFile(down + "/ok.txt"), "fine");
  EXPECT_FALSE(Exists(m_local + "/x"));
  // Catches a reader that merely cuts "../x" down to "x" and stores it inside the target.
  EXPECT_FALSE(Exists(down + "/x"));
  EXPECT_FALSE(Exists(m_local + "/up"));
}

// GBK has no emoji: converted for the local file system, such names lose them.
TEST_P(ScriptedFtpTest, NamesAreCheckedAfterTheirConversion) {
  // The UTF-8 bytes of one character outside GBK; the conversion drops it and keeps the rest of
  // the name.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // "..<emoji>" becomes "..": the walk would list the parent (scripted here, so that it ends)
  // and write its files beside the target.
  ::mkdir((m_root + "/p").c_str(), 0777);
  ::mkdir((m_root + "/p/t").c_str(), 0777);
  ::mkdir((m_root + "/p/t/.." + emoji).c_str(), 0777);
  testsupport::WriteFile(m_root + "/p/t/.." + emoji + "/inner.txt", "inner");
  testsupport::WriteFile(m_root + "/p/t/ok.txt", "fine");
  testsupport::WriteFile(m_root + "/p/leak.txt", "leak");
  testsupport::WriteFile(m_root + "/p/.listing", "type=file;size=4;modify=20240102030405; leak.txt\r\n");
  // "<emoji>" becomes "": the folder would be walked again as itself without end, and the file
  // would name the folder it lies in.
  ::mkdir((m_root + "/q").c_str(), 0777);
  ::mkdir((m_root + "/q/" + emoji).c_str(), 0777);
  testsupport::WriteFile(m_root + "/q/" + emoji + "/e.txt", "e");
  // A name of two such characters also shrinks to an empty one, this time for a file.
  testsupport::WriteFile(m_root + "/q/" + emoji + emoji, "x");
  testsupport::WriteFile(m_root + "/q/ok.txt", "fine");

  for (const char* remote : {"/p/t", "/q"}) {
    SCOPED_TRACE(remote);
    std::string local = testsupport::MakeTempDir("walk");
    // The target is a child of the temporary folder, so files written beside it are found by the
    // check on local.
    std::string down = local + "/down";
    // The first walk is expected to fail, so the second does not rely on its connection.
    ASSERT_TRUE(Login());
    bool result = true;
    ASSERT_TRUE(WalkEnds([&] { result = m_curl->FtpDownloadDir(remote, down); })) << "the walk did not end";
    EXPECT_FALSE(result);
    EXPECT_EQ(ErrorCode(), 48);
    // Comparing the whole set shows any stray file, whatever name or folder it ended up in.
    EXPECT_EQ(FilesUnder(local), std::set<std::string>{"down/ok.txt"});
    EXPECT_EQ(testsupport::ReadFile(down + "/ok.txt"), "fine");
  }
}

TEST_P(ScriptedFtpTest, FolderWalkStopsAtItsDepthLimit) {
  const int limit = FtpSession::kMaxWalkDepth;
  std::string remote = "/deep";
  std::string expected = "down";
  // Builds one level more on the server than may be walked. With a limit of 3, remote would be
  // /deep/d/d/d/d and expected down/d/d/d.
  for (int level = 1; level <= limit + 1; ++level) {
    remote += "/d";
    if (level <= limit) expected += "/d";
  }
  ASSERT_TRUE(std::filesystem::create_directories(m_root + remote));
  // Cuts off the last "/d", two characters, leaving the deepest folder the walk may still read.
  std::string lastWalked = remote.substr(0, remote.size() - 2);
  testsupport::WriteFile(m_root + lastWalked + "/kept.txt", "kept");
  testsupport::WriteFile(m_root + remote + "/beyond.txt", "beyond");

  ASSERT_TRUE(Login());
  bool result = true;
  ASSERT_TRUE(WalkEnds([&] { result = m_curl->FtpDownloadDir("/deep", m_local + "/down"); }));
  // Reaching the limit counts as a failure even though kept.txt did arrive, so a cut-off tree is
  // not taken for a complete one.
  EXPECT_FALSE(result);
  EXPECT_EQ(ErrorCode(), 48);
  EXPECT_EQ(FilesUnder(m_local), std::set<std::string>{expected + "/kept.txt"});
}

TEST_P(FtpTest, StopFlagAbortsEveryTry) {
  ASSERT_TRUE(Login());
  wirefetchtest::WritePatternFile(m_root + "/big.bin", 200000);
  m_curl->SetTryCount(3);
  // Set before the call, so the three permitted tries are all aborted and the last one's code is
  // what remains.
  m_curl->SetStopDownload(true);
  EXPECT_FALSE(m_curl->FtpDownload("/big.bin", m_local));
  EXPECT_EQ(ErrorCode(), CURLE_ABORTED_BY_CALLBACK);
  std::vector<FileInfo> entries;
  EXPECT_FALSE(m_curl->FtpList("/", entries));  // the failure ended the connection
}

TEST_P(FtpTest, TraceShowsTheLoginWithoutThePassword) {
  REQUIRE_LOGKEEP();
  std::string logDir = testsupport::MakeTempDir("log");
  ASSERT_NO_FATAL_FAILURE(UseNotesLog(logDir, "backup.log"));
  // Both console streams are captured as well, because a password printed there would not show in
  // the log file.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Login());
  std::vector<FileInfo> entries;
  EXPECT_TRUE(m_curl->FtpList("/", entries));
  // The wrong password contains "s3cret" too, so the search below also covers a login that is
  // turned down.
  EXPECT_FALSE(m_curl->FtpConnect("127.0.0.1", kUser, "wrong-s3cret", m_port));
  std::string console = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  std::string log = testsupport::ReadFile(logDir + "/backup.log");
  // These three checks prove that the trace was written; an empty log would pass the searches for
  // the password.
  EXPECT_NE(log.find("=> Send header USER ftpuser"), std::string::npos) << log;
  EXPECT_NE(log.find("PASS ***"), std::string::npos);
  EXPECT_NE(log.find("MLSD"), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(console.find("s3cret"), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTest, ::testing::Values(FtpPeer::Pyftpdlib, FtpPeer::Proftpd),
                         [](const ::testing::TestParamInfo<FtpPeer::Kind>& info) {
                           // googletest accepts only letters, digits and underscores in these
                           // names.
                           return std::string(info.param == FtpPeer::Pyftpdlib ? "pyftpdlib" : "proftpd");
                         });
// A TEST_P case belongs to the fixture it names, so the derived class runs its own cases here and
// does not repeat those of FtpTest.
INSTANTIATE_TEST_SUITE_P(Scripted, ScriptedFtpTest, ::testing::Values(FtpPeer::Pyftpdlib),
                         [](const ::testing::TestParamInfo<FtpPeer::Kind>&) { return std::string("pyftpdlib"); });

}  // namespace OLMAR_UNITY_ID
}  // namespace
