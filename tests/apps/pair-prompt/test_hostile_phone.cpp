// A phone that breaks the share's rules, against the real program (mode "2", accepting at once) on
// the test's own virtual display. Each row of the table scripts the phone's stand-in, then checks
// what a user would be left with: the save folder holds only whole files and nothing that was
// there before is replaced, the phone got the reports it should, the share was over within a
// bound measured on the clock, and the program's log and memory stayed small.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "outside/phone/ShareFiles.h"
#include "outside/phone/ShareSession.h"
#include "tests/apps/pair-prompt/support/ShareKit.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;

constexpr long long kMiB = 1 << 20;
// A share that goes wrong must be over well before the program's 30-second waits (the offer's
// answer time, the stalled download) could have ended it instead.
constexpr int kShortBoundMs = 12000;
// The stalled download's wait, a short one set for the test, and room for a loaded machine.
constexpr int kRealStallMs = 30000;
constexpr int kShortStallMs = 3000;
constexpr int kStallRoomMs = 5000;
// After the result window's dismissal, or once the share is over without one.
constexpr int kExitMs = 3000;
// A result window is taken once it is the only window for this long.
constexpr int kSteadyWindowMs = 300;
// The log of a run that stays below the size at which the program starts it over, and that size
// with room for the line that starts it over.
constexpr long long kSmallLogBytes = 2 * kMiB;
constexpr long long kLogStartOverBytes = 10 * kMiB + 64 * 1024;
// Memory above the program's connected start, its windows included; the address build keeps
// freed memory in quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr long long kMemoryBytes = 512 * kMiB;
#else
constexpr long long kMemoryBytes = 96 * kMiB;
#endif
// The last file's arrival to the status report.
constexpr int kLastFileToReportMs = 2000;
// Less than the program's resend time of a report that got no answer.
constexpr std::chrono::milliseconds kResendGap{400};
constexpr const char* kKeptName = "a.bin";
constexpr const char* kKeptBytes = "kept before the share";

std::string Pattern(long long size, int seed) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (long long i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((i * 131 + seed) & 0xFF);
  return bytes;
}

using sharetest::FolderNames;
using sharetest::VisibleWindows;

long long FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// A "VmRSS:" or "VmHWM:" figure of a running process in bytes (0 when it cannot be read).
long long ProcessMemory(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size()) * 1024;
  return 0;
}

int Since(Clock::time_point from) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// Stream bytes of an offer up to and including `whole` of its entries plus `into` bytes of the next
// one's data.
long long Through(const std::vector<std::pair<std::string, std::string>>& files, std::size_t whole, long long into) {
  long long at = 0;
  for (std::size_t i = 0; i < files.size() && i <= whole; ++i) {
    at += static_cast<long long>(phonestandin::ShareFiles::EntryHeader("DCIM/" + files[i].first, 0).size());
    if (i < whole) at += static_cast<long long>(files[i].second.size());
  }
  return at + into;
}

// What a row expects once the share is over.
struct Expected {
  // Files of the share that must be in the folder, whole (beside the file kept from before).
  std::map<std::string, std::string> files;
  // Files that may be there too, and are then whole.
  std::map<std::string, std::string> optional;
  // Status reports as "<taskId>:<type>" (":<reason>" after it in the long form) in order, an
  // immediate resend counted once; "*:<type>" takes any task id and reason.
  std::vector<std::string> reports;
  bool checkReports = true;
  // The share ends in a result window that is then dismissed; otherwise the process ends alone.
  bool resultWindow = true;
  // From the program's start until its result window is up, or until it ended; rows with a
  // stimulus of their own count from its end.
  int boundMs = kShortBoundMs;
  long long logBytes = kSmallLogBytes;
};

class PairPromptHostilePhone : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // Every row checks bounds on the clock and on memory, which the thread build's slower and
    // larger program says nothing about; the plain and address builds run this suite.
    GTEST_SKIP() << "bounds on the clock and memory are checked in the plain and address builds";
#endif
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_PROGRAM("openssl");
    apptest::ClearPairPromptFiles();
    ASSERT_TRUE(m_link.Started());
    ASSERT_TRUE(m_phone.Start());
    m_dir = testsupport::MakeTempDir("hostile");
    m_save = m_dir + "/save";
    ::mkdir(m_save.c_str(), 0755);
    testsupport::WriteFile(m_save + "/" + kKeptName, kKeptBytes);
    sharetest::UseShareSettings(m_dir, m_link);
  }
  void TearDown() override {
    if (m_child.Pid() > 0 && m_child.Running()) {
      m_child.Signal(SIGKILL);
      m_child.WaitExit();
    }
    if (m_child.Pid() > 0) apptest::RemoveSegment(m_child.Pid());
    m_phone.files.Release();
    ::unsetenv("OLMAR_POPNOTICE_LOG");
  }

  // An offer of files (name in the offer, bytes) under taskId, each in the stream's "DCIM" folder.
  std::string PutOffer(const std::string& taskId, const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<phonestandin::ShareEntry> entries;
    std::vector<std::pair<std::string, long long>> listed;
    for (const auto& f : files) {
      entries.push_back({"DCIM/" + f.first, m_phone.files.Spool(f.second)});
      listed.emplace_back(f.first, static_cast<long long>(f.second.size()));
    }
    m_phone.files.AddOffer(taskId, entries);
    return phonestandin::OfferJson(taskId, "Phone", listed, false);
  }
  // The program, accepting every offer at once; the phone sends the offers in order after the
  // negotiation, each after the acknowledgement of the one before, and answers every report.
  void StartProgram(const std::vector<std::string>& offers) {
    phonestandin::SessionScript script;
    script.offers = offers;
    script.answerReports = true;
    m_phone.session.SetScript(script);
    m_start = Clock::now();
    ASSERT_TRUE(m_child.Start({apptest::ProgramPath("PairPrompt"), "2", "first", "tag", m_phone.files.Address(), "1",
                               m_save, "5", m_save}));
    ASSERT_TRUE(m_phone.session.WaitFor([&] { return m_phone.session.Negotiated(); }, sharetest::kWaitMs));
    m_startMemory = ProcessMemory(m_child.Pid(), "VmRSS:");
  }
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    Clock::time_point before;
    for (const auto& f : m_phone.session.StatusReports()) {
      const Json::Value body = Parse(f.text.substr(f.text.find('?') + 1));
      std::string report = body["taskId"].asString() + ":" + std::to_string(body["type"].asInt());
      if (body.isMember("reason")) report += ":" + body["reason"].asString();
      // A resend comes after the resend time; two refusals of the same kind come together.
      const bool resend = !out.empty() && out.back() == report && f.arrival - before >= kResendGap;
      if (!resend) out.push_back(report);
      before = f.arrival;
    }
    return out;
  }
  bool WaitReports(std::size_t n, int timeoutMs) {
    return m_phone.session.WaitFor([&] { return m_phone.session.StatusReports().size() >= n; }, timeoutMs);
  }
  int Left(int boundMs) const { return std::max(0, boundMs - Since(m_start)); }
  int Downloads() { return static_cast<int>(m_phone.files.Server().RequestsTo(phonestandin::kPathShareDownload).size()); }

  // Waits for the end of the share and checks what it left.
  void Finish(const Expected& e) {
    const pid_t pid = m_child.Pid();
    long long peak = 0;
    bool over = false;
    std::string window;
    if (e.resultWindow) {
      // The one window on the screen, the same for a while: the progress popup closes first.
      std::string steady;
      Clock::time_point since = Clock::now();
      over = apptest::WaitUntil(
          [&] {
            const std::vector<std::string> ids = VisibleWindows(pid);
            const bool ended = testsupport::Has(apptest::PairPromptLog(), "start ProgressWindow::WorkFinishedSlot");
            if (!ended || ids.size() != 1) {
              steady.clear();
              return false;
            }
            if (ids[0] != steady) {
              steady = ids[0];
              since = Clock::now();
            }
            return Since(since) >= kSteadyWindowMs;
          },
          Left(e.boundMs + kSteadyWindowMs));
      window = steady;
    } else {
      over = m_child.WaitExit(Left(e.boundMs));
    }
    const int overMs = Since(m_start);
    EXPECT_TRUE(over) << "the share was not over " << e.boundMs << " ms after the start";
    EXPECT_LE(overMs, e.boundMs + (e.resultWindow ? kSteadyWindowMs : 0));
    if (m_child.Running()) peak = ProcessMemory(pid, "VmHWM:");
    if (over && e.resultWindow) {
      apptest::Screenshot("PairPrompt", std::string("HostilePhone_") + TestName());
      const auto g = apptest::WindowGeometry(window);
      apptest::ClickAt(window, 10 + 30 + 75, g.height - 10 - 40);
    }
    EXPECT_TRUE(m_child.WaitExit(kExitMs)) << "the program ran on after the share";
    if (m_child.Running()) {
      m_child.Signal(SIGKILL);
      m_child.WaitExit();
    }

    // Only whole files; the one from before unchanged.
    std::set<std::string> wanted;
    for (const auto& f : e.files) wanted.insert(f.first);
    std::vector<std::string> stray;
    for (const std::string& name : FolderNames(m_save)) {
      const std::string bytes = testsupport::ReadFile(m_save + "/" + name);
      if (name == kKeptName) {
        EXPECT_EQ(bytes, kKeptBytes) << "a file of the folder was replaced";
      } else if (e.files.count(name)) {
        EXPECT_TRUE(bytes == e.files.at(name)) << name << " is not whole: " << bytes.size() << " of "
                                               << e.files.at(name).size() << " bytes";
        wanted.erase(name);
      } else if (e.optional.count(name)) {
        EXPECT_TRUE(bytes == e.optional.at(name)) << name << " is not whole";
      } else {
        stray.push_back(name + " (" + std::to_string(bytes.size()) + " bytes)");
      }
    }
    if (!stray.empty()) {
      std::string some;
      for (std::size_t i = 0; i < std::min<std::size_t>(stray.size(), 5); ++i) some += " " + stray[i];
      ADD_FAILURE() << stray.size() << " files the share must not leave:" << some;
    }
    for (const std::string& name : wanted) ADD_FAILURE() << "missing: " << name;
    EXPECT_TRUE(testsupport::Has(testsupport::ReadFile(m_save + "/" + kKeptName), kKeptBytes));

    if (e.checkReports) {
      const std::vector<std::string> got = Reports();
      std::string all;
      for (const std::string& r : got) all += r + " ";
      ASSERT_EQ(got.size(), e.reports.size()) << all;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string& want = e.reports[i];
        if (want.rfind("*:", 0) == 0) {
          // Any task id and reason: the type alone.
          const std::size_t type = got[i].find(':') + 1;
          EXPECT_EQ(got[i].substr(type, got[i].find(':', type) - type), want.substr(2)) << i << " " << got[i];
        } else {
          EXPECT_EQ(got[i], want) << i;
        }
      }
    }
    const long long log = FileBytes(apptest::AppSupport() + "/tessary/log/pairPrompt/log.txt");
    RecordProperty("overMs", overMs);
    RecordProperty("logBytes", std::to_string(log));
    RecordProperty("memoryAboveStart", std::to_string(peak - m_startMemory));
    EXPECT_LE(log, e.logBytes) << "log bytes";
    if (peak > 0 && m_startMemory > 0) {
      EXPECT_LE(peak - m_startMemory, kMemoryBytes) << "memory above the start";
    }
  }
  // The program's stall time for the next start, in the machine settings.
  void SetStall(int ms) { sharetest::UseShareSettings(m_dir, m_link, "DownloadStallMs=" + std::to_string(ms) + "\n"); }
  void Stall(int stallMs) {
    const std::vector<std::pair<std::string, std::string>> files{{"first.bin", Pattern(kMiB, 3)},
                                                                 {"second.bin", Pattern(kMiB, 4)}};
    phonestandin::ShareScript hold;
    hold.holdAfterBytes = Through(files, 1, kMiB / 2);
    m_phone.files.SetScript(hold);
    StartProgram({PutOffer("s1", files)});
    ASSERT_TRUE(apptest::WaitUntil([&] { return m_phone.files.SentBytes() >= hold.holdAfterBytes; }, kShortBoundMs));
    const auto stalled = Clock::now();
    ASSERT_TRUE(WaitReports(1, stallMs + kStallRoomMs));
    const int waited = Since(stalled);
    // The program saw the last byte a moment after it left.
    EXPECT_GE(waited, stallMs - 500);
    EXPECT_LE(waited, stallMs + kStallRoomMs);
    Expected e;
    e.files = {{"first.bin", files[0].second}};
    e.reports = {"s1:2"};
    e.boundMs = Since(m_start) + kShortBoundMs;
    Finish(e);
  }
  static std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  apptest::LinkHostStandin m_link;
  sharetest::PingStub m_ping;
  sharetest::Phone m_phone;
  apptest::ProgramChild m_child;
  std::string m_dir, m_save;
  Clock::time_point m_start;
  long long m_startMemory = 0;
};

// A second offer while the first one downloads is refused as busy and never touches it.
TEST_F(PairPromptHostilePhone, SecondOfferMidDownload) {
  const std::vector<std::pair<std::string, std::string>> first{{"big.bin", Pattern(4 * kMiB, 1)},
                                                               {"last.txt", "end"}};
  phonestandin::ShareScript hold;
  hold.holdAfterBytes = Through(first, 0, 2 * kMiB);
  m_phone.files.SetScript(hold);
  StartProgram({PutOffer("t1", first)});
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_phone.files.SentBytes() >= hold.holdAfterBytes; }, kShortBoundMs));
  ASSERT_TRUE(m_phone.session.SendOffer(PutOffer("t2", {{"small.txt", "small"}})));
  EXPECT_TRUE(WaitReports(1, kShortBoundMs));
  m_phone.files.Release();
  Expected e;
  e.files = {{"big.bin", first[0].second}, {"last.txt", "end"}};
  e.reports = {"t2:2:busy", "t1:1"};
  Finish(e);
  EXPECT_EQ(Downloads(), 1);
}

// Offers in a flood while one downloads: each refused, one download served.
TEST_F(PairPromptHostilePhone, FloodOfOffers) {
  constexpr int kOffers = 300;
  const std::vector<std::pair<std::string, std::string>> first{{"big.bin", Pattern(2 * kMiB, 2)}};
  phonestandin::ShareScript hold;
  hold.holdAfterBytes = Through(first, 0, kMiB);
  m_phone.files.SetScript(hold);
  StartProgram({PutOffer("t0", first)});
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_phone.files.SentBytes() >= hold.holdAfterBytes; }, kShortBoundMs));
  Expected e;
  for (int i = 1; i <= kOffers; ++i) {
    const std::string id = "t" + std::to_string(i);
    ASSERT_TRUE(m_phone.session.SendOffer(PutOffer(id, {{"two.txt", "2b"}})));
    e.reports.push_back(id + ":2:busy");
  }
  EXPECT_TRUE(WaitReports(kOffers, kShortBoundMs)) << m_phone.session.StatusReports().size();
  m_phone.files.Release();
  e.files = {{"big.bin", first[0].second}};
  e.reports.push_back("t0:1");
  e.boundMs = Since(m_start) + kShortBoundMs;
  Finish(e);
  EXPECT_EQ(Downloads(), 1);
}

// Some 300 MB of empty entries after the one offered: the download fails at the first one past the
// offer's count, the offered file stays.
TEST_F(PairPromptHostilePhone, StreamOfZeroSizeEntries) {
  phonestandin::ShareScript flood;
  flood.extraEntries = 10 * 1000 * 1000;
  flood.extraName = "DCIM/z";
  m_phone.files.SetScript(flood);
  StartProgram({PutOffer("z1", {{"z", ""}})});
  Expected e;
  e.files = {{"z", ""}};
  e.reports = {"z1:2"};
  Finish(e);
}

// 1,500 entries of the one file offered.
TEST_F(PairPromptHostilePhone, MoreEntriesThanOffered) {
  phonestandin::ShareScript more;
  more.extraEntries = 1499;
  more.extraSize = 3;
  m_phone.files.SetScript(more);
  StartProgram({PutOffer("m1", {{"one.txt", "one"}})});
  Expected e;
  e.files = {{"one.txt", "one"}};
  e.reports = {"m1:2"};
  Finish(e);
}

// Half of the second file, then silence: the download fails after the stall time, the first file
// stays and nothing of the second.
TEST_F(PairPromptHostilePhone, StallAfterPartOfTheStream) {
  SetStall(kShortStallMs);
  Stall(kShortStallMs);
}

TEST_F(PairPromptHostilePhone, StallRealTimeOut) { Stall(kRealStallMs); }

// The phone cancels while the stream stalls: the download ends at once and so does the share.
TEST_F(PairPromptHostilePhone, CancelDuringStall) {
  const std::vector<std::pair<std::string, std::string>> files{{"first.bin", Pattern(kMiB, 5)},
                                                               {"second.bin", Pattern(kMiB, 6)}};
  phonestandin::ShareScript hold;
  hold.holdAfterBytes = Through(files, 1, kMiB / 2);
  m_phone.files.SetScript(hold);
  StartProgram({PutOffer("c1", files)});
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_phone.files.SentBytes() >= hold.holdAfterBytes; }, kShortBoundMs));
  const std::string first = m_save + "/first.bin";
  ASSERT_TRUE(apptest::WaitUntil([&] { return ::access(first.c_str(), F_OK) == 0; }, kShortBoundMs));
  const auto cancelled = Clock::now();
  ASSERT_TRUE(m_phone.session.Send("action:3:status?{\"type\":2}"));
  Expected e;
  e.files = {{"first.bin", files[0].second}};
  e.checkReports = false;
  // The cancel's own round: its acknowledgement, the close delay and the end.
  e.boundMs = Since(m_start) + 5000;
  const bool windowUp = apptest::WaitUntil(
      [&] { return !m_child.Running() || testsupport::Has(apptest::PairPromptLog(), "start ProgressWindow::WorkFinishedSlot"); },
      5000);
  EXPECT_TRUE(windowUp) << "the cancelled download did not end";
  e.resultWindow = m_child.Running();
  Finish(e);
  EXPECT_LE(Since(cancelled), 5000 + kSteadyWindowMs + kExitMs);
  EXPECT_TRUE(m_phone.Has("ack:2:status"));
  for (const std::string& r : Reports()) EXPECT_NE(r, "c1:1");
}

// One offer frame of 50 MB: refused by its size, the link ends and so does the program.
TEST_F(PairPromptHostilePhone, FiftyMegabyteFrame) {
  StartProgram({});
  const std::string name(50 * 1000 * 1000, 'n');
  m_phone.session.SendOffer(phonestandin::OfferJson("f1", name, {{"x.txt", 1}}, false));
  Expected e;
  e.resultWindow = false;
  e.reports = {};
  e.boundMs = Since(m_start) + kShortBoundMs;
  Finish(e);
  EXPECT_EQ(Downloads(), 0);
}

// 20,000 frames of 2 KiB before the offer: the log stays bounded and the share goes on.
TEST_F(PairPromptHostilePhone, FloodOfFrames) {
  constexpr long long kFrames = 20000;
  StartProgram({});
  const std::string noise = "action:9:noise?{\"pad\":\"" + std::string(2048, 'w') + "\"}";
  ASSERT_EQ(m_phone.session.SendMany(noise, kFrames), kFrames);
  ASSERT_TRUE(m_phone.session.SendOffer(PutOffer("n1", {{"after.txt", "after the noise"}})));
  Expected e;
  e.files = {{"after.txt", "after the noise"}};
  e.reports = {"n1:1"};
  e.boundMs = Since(m_start) + kShortBoundMs;
  e.logBytes = kLogStartOverBytes;
  Finish(e);
}

// An array and an object with the wrong types are no offers: each gets the share-failed status, no
// download starts, and a dropped link then ends the program.
TEST_F(PairPromptHostilePhone, MalformedOffers) {
  StartProgram({});
  ASSERT_TRUE(m_phone.session.SendOffer("[{\"id\":\"a1\",\"fileCount\":1}]"));
  ASSERT_TRUE(m_phone.session.SendOffer(
      "{\"id\":7,\"senderName\":[],\"fileCount\":\"1\",\"totalSize\":\"3\",\"file\":{\"name\":\"x\"}}"));
  ASSERT_TRUE(WaitReports(2, kShortBoundMs));
  m_phone.session.Drop();
  Expected e;
  e.resultWindow = false;
  e.reports = {"*:2", "*:2"};
  e.boundMs = Since(m_start) + kShortBoundMs;
  Finish(e);
  EXPECT_EQ(Downloads(), 0);
}

// 10,000 small files: all whole, and the report leaves soon after the last one.
TEST_F(PairPromptHostilePhone, TenThousandFiles) {
  constexpr int kFiles = 10000;
  std::vector<std::pair<std::string, std::string>> files;
  char name[32];
  for (int i = 0; i < kFiles; ++i) {
    std::snprintf(name, sizeof name, "f%05d.txt", i);
    files.emplace_back(name, std::to_string(i % 1000));
  }
  StartProgram({PutOffer("k1", files)});
  const std::string last = m_save + "/" + files.back().first;
  ASSERT_TRUE(apptest::WaitUntil([&] { return ::access(last.c_str(), F_OK) == 0; }, sharetest::kWaitMs));
  const auto lastFile = Clock::now();
  ASSERT_TRUE(WaitReports(1, kShortBoundMs));
  const auto report = m_phone.session.StatusReports().front().arrival;
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(report - lastFile).count(), kLastFileToReportMs);
  Expected e;
  for (const auto& f : files) e.files[f.first] = f.second;
  e.reports = {"k1:1"};
  e.boundMs = Since(m_start) + kShortBoundMs;
  e.logBytes = kLogStartOverBytes;
  Finish(e);
}

// A name of 250 bytes fits the file system; it is saved under that name.
TEST_F(PairPromptHostilePhone, NameOfTwoHundredFiftyBytes) {
  const std::string longName = std::string(246, 'n') + ".txt";
  StartProgram({PutOffer("l1", {{longName, "long"}})});
  Expected e;
  e.files = {{longName, "long"}};
  e.reports = {"l1:1"};
  Finish(e);
}

// A file of the same name appears while the entry downloads: it is kept, never replaced.
TEST_F(PairPromptHostilePhone, SameNameMadeDuringTheEntry) {
  const std::vector<std::pair<std::string, std::string>> files{{"race.bin", Pattern(2 * kMiB, 7)}};
  phonestandin::ShareScript hold;
  hold.holdAfterBytes = Through(files, 0, kMiB);
  m_phone.files.SetScript(hold);
  StartProgram({PutOffer("r1", files)});
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_phone.files.SentBytes() >= hold.holdAfterBytes; }, kShortBoundMs));
  testsupport::WriteFile(m_save + "/race.bin", "made meanwhile");
  m_phone.files.Release();
  Expected e;
  e.files = {{"race.bin", "made meanwhile"}};
  // Saved beside it, or not at all.
  e.optional = {{"race(1).bin", files[0].second}};
  e.checkReports = false;
  Finish(e);
  const std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], FolderNames(m_save).size() == 3 ? "r1:1" : "r1:2");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
