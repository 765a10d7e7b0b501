// The download worker against the phone's TLS file server: the stream cut into files in the save
// folder under every way the phone sends it, stops by cancel and by unreachability, and failures
// that must keep every file the download did not make.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/pair-prompt/DownloadThread.h"
#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/HttpWork.h"
#include "apps/pair-prompt/Settings.h"
#include "outside/phone/ShareFiles.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/pair-prompt/support/ShareKit.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using pairprompttest::ProgramLog;
using phonestandin::ShareScript;
using phonestandin::ShareVariant;
using sharetest::SpinUntil;

// Runs DownloadThread against a local TLS server and compares the saved files, the reported counts
// and the log. PhoneFiles puts the payload on the server and builds the matching TaskInfo, a
// ShareScript shapes how the bytes go out, and DownloadRun drives the worker on its own thread and
// collects its signals. Queued signals arrive only while SpinUntil handles the test thread's
// events. A script has to be set before the run starts, and a held stream goes on after Release().
// The globals g_isStop, fileType and g_startTime outlive a run. Payloads are seeded, so equal size
// and seed give equal bytes.
std::string Bytes(std::size_t size, int seed) {
  std::string out(size, '\0');
  unsigned state = 2166136261u ^ static_cast<unsigned>(seed);
  for (auto& c : out) {
    state = state * 16777619u + 0x9e3779b9u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

struct OfferFile {
  std::string streamName;  // as in the stream (folders allowed)
  std::string bytes;
};

// The phone's TLS file server under its self-signed certificate.
struct PhoneFiles {
  bool Start(bool tls10Only = false) {
    return phonestandin::MakeSelfSignedCertificate(testsupport::MakeTempDir("tls"), tls) &&
           share.Start(tls, 0, tls10Only);
  }
  // Puts the offer on the phone; the record the session would make of it.
  TaskInfo Offer(const std::string& taskId, const std::vector<OfferFile>& files) {
    std::vector<phonestandin::ShareEntry> entries;
    TaskInfo task;
    task.id = QString::fromStdString(taskId);
    for (const OfferFile& f : files) {
      entries.push_back({f.streamName, share.Spool(f.bytes)});
      FileEntry entry;
      // The stream keeps the folders, the offer's record has the bare name. For
      // "DCIM/Camera/a.jpg" the last slash is at 11, so the name starts at 12; without a slash
      // npos + 1 wraps to 0 and the whole name is taken.
      entry.name = QString::fromStdString(f.streamName.substr(f.streamName.rfind('/') + 1));
      entry.size = static_cast<qint64>(f.bytes.size());
      task.files.append(entry);
      // Content bytes only: the entry headers of the stream are not part of the total.
      task.totalSize += entry.size;
    }
    task.fileCount = static_cast<qint32>(files.size());
    share.AddOffer(taskId, entries);
    // Some tests change this record afterwards (fileCount, files or totalSize) to make the offer
    // disagree with a stream that stays as registered above.
    return task;
  }
  QString Address() const { return QString::fromStdString(share.Address()); }
  phonestandin::ShareFiles share;
  standin::TlsFiles tls;
};

// A DownloadThread on a worker thread of its own, as the progress popup runs it; the test's
// thread is the GUI thread.
class DownloadRun {
 public:
  // stallMs 0: the program's own stall time-out.
  DownloadRun(const QString& address, const QString& dir, int stallMs = 0) {
    // Has to come before the queued WorkSlot call, since Qt can only copy a TaskInfo into an event
    // once the type is registered.
    PairPrompt::RegisterShareMetaTypes();
    m_download = stallMs > 0 ? std::make_unique<DownloadThread>(address, dir, nullptr, stallMs)
                             : std::make_unique<DownloadThread>(address, dir, nullptr);
    // Qt moves only objects without a parent to another thread, and from here on the worker's
    // queued slots run on m_thread.
    m_download->moveToThread(&m_thread);
    // m_context lives on the test's thread, so a report sent from the worker's thread is queued
    // and handled inside SpinUntil. That is why the plain fields below need no lock.
    QObject::connect(m_download.get(), &DownloadThread::SigWorkFinished, &m_context,
                     [this](int success, int error, QStringList list) {
                       this->success = success;
                       this->error = error;
                       this->list = list;
                       ++reports;
                       done = true;
                     });
    // Direct: seen on the download thread, when the header is read.
    QObject::connect(
        m_download.get(), &DownloadThread::SigCurrentFileName, &m_context,
        [this](QString name) {
          // This handler runs on the download thread while the test may be calling Names(), so the
          // list is guarded, unlike the fields filled by queued handlers.
          std::lock_guard<std::mutex> guard(m_lock);
          m_names.push_back(name);
          // Called with m_lock held: a callback that calls Names() would deadlock. It also has to
          // be set before Start(), as nothing guards onName itself.
          if (onName) onName(name);
        },
        Qt::DirectConnection);
    // Queued to the same receiver as the report, so progress sent before the report is already in
    // the list when done turns true.
    QObject::connect(m_download.get(), &DownloadThread::SigProgress, &m_context,
                     [this](int value) { progress.push_back(value); });
    QObject::connect(m_download.get(), &DownloadThread::SigStartPing, &m_context, [this] { ++startPings; });
    m_thread.start();
  }
  ~DownloadRun() {
    // quit() takes effect only when the worker is back in its event loop, and wait() blocks until
    // then. A test that leaves the stream held therefore waits here for the download to end by
    // itself.
    m_thread.quit();
    m_thread.wait();
    // Deleted only after its thread has finished, so no slot can still be running on it.
    m_download.reset();
    // No event loop of the test's thread runs at this point, so objects given to deleteLater() are
    // deleted by hand before the next run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void Start(const TaskInfo& task) {
    // Cleared so that Wait() does not return on an earlier report when one worker runs twice;
    // reports keeps counting across runs.
    done = false;
    // Returns at once; WorkSlot runs when the worker's thread next handles events, which can be in
    // the middle of another download.
    QMetaObject::invokeMethod(m_download.get(), "WorkSlot", Qt::QueuedConnection, Q_ARG(TaskInfo, task));
  }
  bool Wait(int timeoutMs = sharetest::kWaitMs) { return SpinUntil([this] { return done; }, timeoutMs); }
  bool Run(const TaskInfo& task) {
    Start(task);
    return Wait();
  }
  std::vector<QString> Names() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_names;
  }
  DownloadThread& Thread() { return *m_download; }

  std::function<void(const QString&)> onName;  // runs on the download thread
  bool done = false;
  int reports = 0;
  // success and error hold numbers of files, not flags; -1 means that no report has come yet.
  int success = -1;
  int error = -1;
  QStringList list;
  std::vector<int> progress;
  int startPings = 0;

 private:
  QThread m_thread;
  QObject m_context;
  std::unique_ptr<DownloadThread> m_download;
  std::mutex m_lock;
  std::vector<QString> m_names;
};

// Every name in the folder, hidden ones included, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const QString& n : QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden | QDir::System))
    names.push_back(n.toStdString());
  // Sorted again by byte value, because QDir's own order need not match the expected lists:
  // "a(1).bin" comes before "a.bin" since '(' is below '.'.
  std::sort(names.begin(), names.end());
  return names;
}

// Byte-equal without printing megabytes when not.
::testing::AssertionResult SameBytes(const std::string& path, const std::string& bytes) {
  const std::string got = testsupport::ReadFile(path);
  if (got == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << ": " << got.size() << " bytes differ from the " << bytes.size()
                                       << " sent";
}

bool NoPartLeft(const std::string& dir) {
  // Part files start with a dot, so this works only because Listing() includes hidden names.
  for (const auto& n : Listing(dir))
    if (n.find(".part-") != std::string::npos) return false;
  return true;
}

class PairPromptDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("openssl");
    fileType.clear();
    // A cancel left over from an earlier test would stop the next download.
    g_isStop = false;
    ASSERT_TRUE(phone.Start());
    dir = testsupport::MakeTempDir("save");
  }
  std::string At(const std::string& name) const { return dir + "/" + name; }
  QString QDirPath() const { return QString::fromStdString(dir); }

  PhoneFiles phone;
  std::string dir;
};

TEST_F(PairPromptDownload, EveryWayThePhoneSendsTheStreamGivesTheSameFilesOrStopsCleanly) {
  const std::vector<OfferFile> files = {{"DCIM/Camera/a.jpg", Bytes(3000, 1)},
                                        {"photo.jpg", Bytes(40000, 2)},
                                        {"notes", Bytes(10, 3)},
                                        {"Download/big.bin", Bytes(300000, 4)}};
  // Saved names, in stream order: a taken name gets the first free number.
  const std::vector<std::string> saved = {"a.jpg", "photo(2).jpg", "notes(1).", "big.bin"};
  // With these in place "photo.jpg" skips (1) and becomes "photo(2).jpg", and "notes", which has
  // no extension, becomes "notes(1)." with the dot kept.
  const std::vector<std::string> existing = {"photo.jpg", "photo(1).jpg", "notes"};
  struct Case {
    const char* name;
    ShareScript script;
    int received;        // the first so many files arrive whole
    const char* logged;  // a line the download leaves in the log
  };
  auto script = [](ShareVariant v, int entry = 1, std::size_t chunk = 0, int intervalMs = 0) {
    ShareScript s;
    s.variant = v;
    s.entry = entry;
    s.chunkBytes = chunk;
    s.intervalMs = intervalMs;
    return s;
  };
  // The entry index counts from 0, so in the rows that fail it equals the number of whole files:
  // an abort in entry 2 leaves entries 0 and 1.
  const Case cases[] = {
      {"one piece", script(ShareVariant::OnePiece), 4, "下载文件成功"},
      {"small chunks", script(ShareVariant::SmallChunks, 1, 777), 4, "下载文件成功"},
      {"headers split", script(ShareVariant::SplitHeaders), 4, "下载文件成功"},
      {"slow trickle", script(ShareVariant::SlowTrickle, 1, 8192, 1), 4, "download file time:"},
      {"abort in the last file", script(ShareVariant::AbortMidFile, 3), 3, "下载文件失败"},
      {"abort in a header", script(ShareVariant::AbortInHeader, 2), 2, "下载文件失败"},
      {"unknown name", script(ShareVariant::UnknownName, 1), 1, "entry name not in the offer"},
      {"name of ..", script(ShareVariant::DotDotName, 2), 2, "entry name not a file name"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramLog log;
    fileType.clear();
    dir = testsupport::MakeTempDir("save");
    for (const auto& e : existing) testsupport::WriteFile(At(e), "kept " + e);
    // A space, a slash, an ampersand and a non-ASCII letter in the id make the request's encoding
    // matter; the running number gives each case an offer of its own.
    const std::string taskId = "t " + std::to_string(++n) + "/ü&x";
    const TaskInfo task = phone.Offer(taskId, files);
    phone.share.SetScript(c.script);
    phone.share.Server().ClearRequests();

    DownloadRun run(phone.Address(), QDirPath());
    ASSERT_TRUE(run.Run(task));
    EXPECT_EQ(run.success, c.received);
    // Files that never began count as not received too: an abort in entry 2 of 4 reports 2 and 2.
    EXPECT_EQ(run.error, 4 - c.received);
    ASSERT_EQ(run.list.size(), c.received);
    for (int i = 0; i < c.received; ++i) {
      EXPECT_EQ(run.list[i].toStdString(), At(saved[i]));
      EXPECT_TRUE(SameBytes(At(saved[i]), files[i].bytes));
    }
    for (int i = c.received; i < 4; ++i) EXPECT_FALSE(QFile::exists(QString::fromStdString(At(saved[i]))));
    for (const auto& e : existing) EXPECT_EQ(testsupport::ReadFile(At(e)), "kept " + e);
    EXPECT_TRUE(NoPartLeft(dir));
    if (c.received == 4) {
      // The signal carries the offered name, not the saved one: "photo.jpg" here, though the file
      // on disk is "photo(2).jpg".
      EXPECT_EQ(run.Names(), (std::vector<QString>{"a.jpg", "photo.jpg", "notes", "big.bin"}));
      // The extensions are joined with '#', and "notes" adds an empty one, hence the two '#' in a
      // row.
      EXPECT_EQ(fileType, "jpg#jpg##bin");
      ASSERT_FALSE(run.progress.empty());
      EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
      // The stream's headers count too: the last value passes 100 a little.
      EXPECT_GE(run.progress.back(), 100);
      // The offer's files sum to 343010 bytes, so one percent is about 3430 bytes, which leaves
      // room for the four headers.
      EXPECT_LE(run.progress.back(), 101);
    }
    // One request, the task id percent-encoded on the way and read back whole.
    const auto requests = phone.share.Server().RequestsTo(phonestandin::kPathShareDownload);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "taskId=t%20" + std::to_string(n) + "%2F%C3%BC%26x&name=tessar");
    EXPECT_EQ(requests[0].QueryValue("taskId"), taskId);
    EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), c.logged)) << apptest::PairPromptLog();
  }
}

TEST_F(PairPromptDownload, CancelInTheSecondOfThreeFilesKeepsTheFirstAndDeletesTheSecond) {
  ProgramLog log;
  const TaskInfo task = phone.Offer("c", {{"a.bin", Bytes(5000, 1)}, {"b.bin", Bytes(200000, 2)}, {"c.bin", Bytes(5000, 3)}});
  ShareScript trickle;
  trickle.variant = ShareVariant::SlowTrickle;
  trickle.entry = 0;
  // 200000 bytes in pieces of 1024 make about 196 pieces, and at 2 ms apiece they take some 0.4 s.
  // The cancel thus falls well before the end of the second file.
  trickle.chunkBytes = 1024;
  trickle.intervalMs = 2;
  phone.share.SetScript(trickle);
  DownloadRun run(phone.Address(), QDirPath());
  // The popup's cancel, while the second file's bytes arrive.
  run.onName = [](const QString& name) {
    // Set on the download thread as soon as the header of b.bin is read, so the cancel hits the
    // same point on each run: a.bin whole, b.bin begun.
    if (name == "b.bin") g_isStop = true;
  };
  ASSERT_TRUE(run.Run(task));
  EXPECT_EQ(run.success, 1);
  // Counts b.bin, which was cut short, and c.bin, which was never reached.
  EXPECT_EQ(run.error, 2);
  EXPECT_EQ(run.list, QStringList{QString::fromStdString(At("a.bin"))});
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"a.bin"});
  EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "delete failed file"));
  EXPECT_TRUE(g_pingProcessExite);
}

TEST_F(PairPromptDownload, AnUnreachablePhoneStopsTheDownloadOnlyAfterTwoSecondsWithoutData) {
  struct Case {
    const char* name;
    qint64 sinceDataMs;
    int received;
  };
  // The limit is inclusive: a gap of 2000 ms already stops the download, one of 1000 ms does not.
  const Case cases[] = {{"1 s: goes on", 1000, 3}, {"2 s: stops", 2000, 1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramLog log;
    dir = testsupport::MakeTempDir("save");
    const std::vector<OfferFile> files = {{"a.bin", Bytes(5000, 1)}, {"b.bin", Bytes(50000, 2)}, {"c.bin", Bytes(10, 3)}};
    const TaskInfo task = phone.Offer("u" + std::to_string(++n), files);
    // The phone goes quiet in the middle of the second file.
    ShareScript script;
    // The hold covers all of a.bin's entry, the header of b.bin and 1000 bytes of its content.
    script.holdAfterBytes = static_cast<long long>(phonestandin::ShareFiles::EntryHeader("a.bin", 5000).size() + 5000 +
                                                   phonestandin::ShareFiles::EntryHeader("b.bin", 50000).size() + 1000);
    phone.share.SetScript(script);
    DownloadRun run(phone.Address(), QDirPath());
    run.Start(task);
    // Bytes sent are not yet bytes handled, so the test also waits until a.bin has its final name.
    ASSERT_TRUE(SpinUntil([&] {
      return phone.share.SentBytes() >= script.holdAfterBytes && QFile::exists(QString::fromStdString(At("a.bin")));
    }));
    // The reachability check reports the phone lost; data arriving meanwhile makes it "stable"
    // again, so the report repeats until the worker decided on the time it was given.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int before = run.startPings;
      // Backdating the time of the last data stands in for waiting out a real silence.
      g_startTime = QDateTime::currentMSecsSinceEpoch() - c.sinceDataMs;
      emit run.Thread().SigPingError();
      // A decision to go on raises startPings before emit returns, and a decision to stop leaves
      // it as it was. The 1 s case needs a single attempt.
      if (run.startPings == before || c.sinceDataMs < 2000) break;
      // The condition never holds, so this is a 20 ms pause that still handles events.
      SpinUntil([] { return false; }, 20);
    }
    if (c.received == 3) {
      EXPECT_GE(run.startPings, 1);
      EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "ip is stable, continue"));
      // The worker has decided to go on, so the rest of the stream must flow for all three files
      // to arrive.
      phone.share.Release();
    }
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(run.success, c.received);
    EXPECT_EQ(run.error, 3 - c.received);
    for (int i = 0; i < c.received; ++i)
      EXPECT_TRUE(SameBytes(At(files[i].streamName), files[i].bytes));
    EXPECT_EQ(Listing(dir).size(), static_cast<std::size_t>(c.received));
    if (c.received == 1) {
      const std::string text = apptest::PairPromptLog();
      EXPECT_TRUE(testsupport::Has(text, "PingErrorSlot before")) << text;
      // This stop logs the success line although two files are missing, whereas a stall or a
      // cancel logs 下载文件失败; the loss shows in the counts alone.
      EXPECT_TRUE(testsupport::Has(text, "下载文件成功")) << text;
    }
    // In the stopping case this is the first release, and it lets the server leave its hold before
    // the next offer.
    phone.share.Release();
  }
}

TEST_F(PairPromptDownload, ASecondOfferOnTheSameWorkerReportsOnlyItsOwnFiles) {
  DownloadRun run(phone.Address(), QDirPath());
  ASSERT_TRUE(run.Run(phone.Offer("one", {{"x1.png", Bytes(100, 1)}, {"x2.png", Bytes(200, 2)}})));
  EXPECT_EQ(run.success, 2);
  EXPECT_EQ(run.error, 0);
  EXPECT_EQ(fileType, "png#png");
  TaskInfo second = phone.Offer("two", {{"y.txt", Bytes(300, 3)}});
  // No size from the phone: progress stays at 0.
  second.totalSize = 0;
  // The vector collects over both runs, and the first one left values above 0.
  run.progress.clear();
  ASSERT_TRUE(run.Run(second));
  EXPECT_EQ(run.success, 1);
  EXPECT_EQ(run.error, 0);
  EXPECT_EQ(run.list, QStringList{QString::fromStdString(At("y.txt"))});
  // fileType is not cleared between offers, so "png#png" grows by "#txt" while the counts and the
  // list start afresh.
  EXPECT_EQ(fileType, "png#png#txt");
  for (int value : run.progress) EXPECT_EQ(value, 0);
}

// Bytes of the stream up to and including entry `count` (0-based exclusive) of these files.
long long StreamUpTo(const std::vector<OfferFile>& files, std::size_t count) {
  long long n = 0;
  // A count of 0 gives 0, and count must not exceed the number of files. The name with its folders
  // is used, since that is what the header carries.
  for (std::size_t i = 0; i < count; ++i)
    n += static_cast<long long>(phonestandin::ShareFiles::EntryHeader(files[i].streamName, files[i].bytes.size()).size() +
                                files[i].bytes.size());
  return n;
}

TEST_F(PairPromptDownload, EveryWholeEntryOfAnArrivalIsTakenAtOnce) {
  std::vector<OfferFile> files;
  // The sizes cycle through 0, 1 and 2 bytes, so many entries are nothing but a header and have to
  // be finished without any content arriving.
  for (int i = 0; i < 300; ++i) files.push_back({"f" + std::to_string(i) + ".txt", Bytes(static_cast<std::size_t>(i % 3), i)});
  const TaskInfo task = phone.Offer("many", files);
  // The first 250 entries go out in one go, then the phone waits.
  ShareScript script;
  script.holdAfterBytes = StreamUpTo(files, 250);
  phone.share.SetScript(script);
  DownloadRun run(phone.Address(), QDirPath());
  run.Start(task);
  ASSERT_TRUE(SpinUntil([&] { return phone.share.SentBytes() >= script.holdAfterBytes; }));
  // No more bytes come: each of those entries must be in the folder before the stream goes on.
  EXPECT_TRUE(SpinUntil([&] { return Listing(dir).size() == 250u; }, 10000)) << Listing(dir).size();
  // The stream is still held here, which shows that the 250 files were stored during the download
  // and not at its end.
  EXPECT_FALSE(run.done);
  phone.share.Release();
  ASSERT_TRUE(run.Wait());
  EXPECT_EQ(run.success, 300);
  EXPECT_EQ(run.error, 0);
  // Samples each of the three sizes, the last entry before the hold (249) and the last of all
  // (299).
  for (int i : {0, 1, 2, 249, 299}) EXPECT_TRUE(SameBytes(At(files[i].streamName), files[i].bytes));
  EXPECT_TRUE(NoPartLeft(dir));
}

// An offer that lists a name twice: an entry of that name has the size of its first listing.
TEST_F(PairPromptDownload, ANameListedTwiceTakesTheSizeOfItsFirstListing) {
  const std::vector<OfferFile> files = {{"a.bin", Bytes(5, 1)}, {"DCIM/b.bin", Bytes(3, 2)}};
  TaskInfo task = phone.Offer("twice", files);
  // If the second listing counted, a.bin would be read as 9 bytes and swallow 4 bytes of the next
  // header, and b.bin would end after 1 byte. fileCount stays at 2.
  task.files.append(FileEntry{"application/octet-stream", "a.bin", 9});
  task.files.append(FileEntry{"application/octet-stream", "b.bin", 1});
  DownloadRun run(phone.Address(), QDirPath());
  ASSERT_TRUE(run.Run(task));
  EXPECT_EQ(run.success, 2);
  EXPECT_TRUE(SameBytes(At("a.bin"), files[0].bytes));
  EXPECT_TRUE(SameBytes(At("b.bin"), files[1].bytes));
  EXPECT_TRUE(NoPartLeft(dir));
}

// Entries beyond the offer's count, or a header that cannot be read, end the download as failed:
// the files before stay, nothing after them is written and the report is never a success.
TEST_F(PairPromptDownload, AStreamTheOfferDoesNotDescribeFailsTheDownload) {
  // 1100 letters and ".bin" make 1104 bytes, past the limit of 1023.
  const std::string longName = std::string(1100, 'n') + ".bin";
  struct Case {
    const char* name;
    std::vector<OfferFile> sent;  // in the stream
    int fileCount;                // as the offer says
    int listed;                   // files the offer lists (the first so many sent)
    int received;
    int notReceived;
    const char* logged;
  };
  // In these rows the entries accepted are bounded by the smaller of the count and the files
  // listed: a count of 5 with 1 listed keeps 1 and reports 4 missing. When the kept files already
  // reach the count, as with 2 of 2, the surplus entry still makes the report say 1 not received.
  const Case cases[] = {
      {"more entries than offered", {{"a.txt", "aa"}, {"b.txt", "bb"}, {"c.txt", "cc"}}, 2, 3, 2, 1,
       "more entries than the offer's file count"},
      {"zero-size entries past the count", {{"a.txt", ""}, {"a.txt", ""}, {"a.txt", ""}, {"a.txt", ""}}, 1, 4, 1, 1,
       "more entries than the offer's file count"},
      {"a count beyond the files listed", {{"a.txt", "aa"}, {"a.txt", "aa"}, {"a.txt", "aa"}}, 5, 1, 1, 4,
       "more entries than the offer's file count"},
      {"a name past 1023 bytes", {{"a.txt", "aa"}, {longName, "xx"}, {"c.txt", "cc"}}, 3, 3, 1, 2,
       "entry name longer than 1023 bytes"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramLog log;
    dir = testsupport::MakeTempDir("save");
    TaskInfo task = phone.Offer("bad" + std::to_string(++n), c.sent);
    task.fileCount = c.fileCount;
    task.files = task.files.mid(0, c.listed);
    DownloadRun run(phone.Address(), QDirPath());
    ASSERT_TRUE(run.Run(task));
    EXPECT_EQ(run.success, c.received);
    EXPECT_EQ(run.error, c.notReceived);
    EXPECT_EQ(Listing(dir).size(), static_cast<std::size_t>(c.received)) << testing::PrintToString(Listing(dir));
    for (int i = 0; i < c.received; ++i) EXPECT_TRUE(SameBytes(At(c.sent[i].streamName), c.sent[i].bytes));
    const std::string text = apptest::PairPromptLog();
    EXPECT_TRUE(testsupport::Has(text, c.logged)) << text;
    EXPECT_TRUE(testsupport::Has(text, "DownloadFile failed")) << text;
  }
}

// The phone goes quiet in the middle of the second of three files.
struct Stall {
  std::vector<OfferFile> files = {{"a.bin", Bytes(5000, 1)}, {"b.bin", Bytes(50000, 2)}, {"c.bin", Bytes(10, 3)}};
  ShareScript script;
  // Lets the whole entry of a.bin through and then 1000 bytes of b.bin's entry.
  Stall() { script.holdAfterBytes = StreamUpTo(files, 1) + 1000; }
};

TEST_F(PairPromptDownload, AStalledDownloadFailsAfterItsTimeOutAndACancelEndsItAtOnce) {
  struct Case {
    const char* name;
    int stallMs;
    bool cancel;     // the popup's cancel during the stall
    qint64 atLeastMs;
    qint64 atMostMs;
    const char* logged;
  };
  // The lower bound is 350 ms for a 400 ms time-out because the clock starts a little after the
  // last byte went out. The 60 s of the second row rule out the stall time-out as what ended it
  // within 2 s.
  const Case cases[] = {
      {"stall", 400, false, 350, 5000, "no data from the phone for"},
      {"cancel during the stall", 60000, true, 0, 2000, "delete failed file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramLog log;
    g_isStop = false;
    dir = testsupport::MakeTempDir("save");
    const Stall stall;
    const TaskInfo task = phone.Offer("s" + std::to_string(++n), stall.files);
    phone.share.SetScript(stall.script);
    DownloadRun run(phone.Address(), QDirPath(), c.stallMs);
    run.Start(task);
    ASSERT_TRUE(SpinUntil([&] {
      return phone.share.SentBytes() >= stall.script.holdAfterBytes && QFile::exists(QString::fromStdString(At("a.bin")));
    }));
    QElapsedTimer clock;
    clock.start();
    if (c.cancel) g_isStop = true;
    ASSERT_TRUE(run.Wait(10000));
    const qint64 took = clock.elapsed();
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LE(took, c.atMostMs);
    EXPECT_EQ(run.success, 1);
    EXPECT_EQ(run.error, 2);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"a.bin"});
    EXPECT_TRUE(SameBytes(At("a.bin"), stall.files[0].bytes));
    const std::string text = apptest::PairPromptLog();
    EXPECT_TRUE(testsupport::Has(text, c.logged)) << text;
    EXPECT_TRUE(testsupport::Has(text, "下载文件失败")) << text;
    phone.share.Release();
    // The next case or test would otherwise start with the cancel still set.
    g_isStop = false;
  }
}

// The program's own time-out, against the clock.
TEST_F(PairPromptDownload, RealStallTimeOutIsThirtySeconds) {
  ProgramLog log;
  const Stall stall;
  const TaskInfo task = phone.Offer("real", stall.files);
  phone.share.SetScript(stall.script);
  // No stall time is passed, so the worker's default applies.
  DownloadRun run(phone.Address(), QDirPath());
  run.Start(task);
  ASSERT_TRUE(SpinUntil([&] { return phone.share.SentBytes() >= stall.script.holdAfterBytes; }));
  QElapsedTimer clock;
  clock.start();
  // The usual wait of 30000 ms would run out at about the moment the time-out is due.
  ASSERT_TRUE(run.Wait(45000));
  // The clock starts once the bytes are sent, slightly after the worker's last data may have come,
  // so a little under 30 s is allowed.
  EXPECT_GE(clock.elapsed(), 29500);
  EXPECT_LE(clock.elapsed(), 33000);
  EXPECT_EQ(run.success, 1);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"a.bin"});
  phone.share.Release();
}

// A second offer handed to the worker while a download runs waits for nothing and changes nothing:
// the running download ends with its own files and its own single report.
TEST_F(PairPromptDownload, ASecondOfferDuringADownloadLeavesItWhole) {
  ProgramLog log;
  const Stall stall;
  const TaskInfo first = phone.Offer("first", stall.files);
  const TaskInfo second = phone.Offer("second", {{"small.txt", "hello"}});
  phone.share.SetScript(stall.script);
  DownloadRun run(phone.Address(), QDirPath());
  run.Start(first);
  ASSERT_TRUE(SpinUntil([&] { return phone.share.SentBytes() >= stall.script.holdAfterBytes; }));
  run.Start(second);
  // Handed over while the first download waits for its bytes.
  ASSERT_TRUE(SpinUntil(
      [] { return testsupport::Occurrences(apptest::PairPromptLog(), "DownloadThread::WorkSlot enter") == 2; }));
  // Released only after the log shows WorkSlot entered twice, so the second call is known to have
  // come in while the first was still waiting for data.
  phone.share.Release();
  ASSERT_TRUE(run.Wait());
  // Whatever else was queued has had its chance.
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(run.reports, 1);
  EXPECT_EQ(run.success, 3);
  EXPECT_EQ(run.error, 0);
  for (const OfferFile& f : stall.files) EXPECT_TRUE(SameBytes(At(f.streamName), f.bytes));
  EXPECT_EQ(Listing(dir).size(), 3u);
  // The second offer was turned away before it reached the phone: only the first download's
  // request is there.
  EXPECT_EQ(phone.share.Server().RequestsTo(phonestandin::kPathShareDownload).size(), 1u);
}

// Names that fit the file system download whole, though ".<name>.part-<pid>" would not fit.
TEST_F(PairPromptDownload, NamesUpToTheFileSystemLimitDownload) {
  // The loop stops at 249 bytes, or 83 characters, because another three would pass 251; with
  // ".bin" the name has 253 bytes. A name shortened by bytes could split such a character.
  std::string wide;
  while (wide.size() + 3 <= 251) wide += "\xe6\x96\x87";  // a three-byte character
  // The extra dot and ".part-" add 7 bytes before the process id. A name of 243 bytes leaves 5 for
  // the id within a limit of 255, while one of 250 is already past it.
  const std::vector<OfferFile> files = {{std::string(239, 'a') + ".bin", "243 bytes"},
                                        {"DCIM/" + std::string(246, 'b') + ".bin", "250 bytes"},
                                        {std::string(251, 'c') + ".bin", "255 bytes"},
                                        {wide + ".bin", "wide"}};
  ProgramLog log;
  DownloadRun run(phone.Address(), QDirPath());
  ASSERT_TRUE(run.Run(phone.Offer("long", files)));
  EXPECT_EQ(run.success, 4) << apptest::PairPromptLog();
  EXPECT_EQ(run.error, 0);
  EXPECT_TRUE(SameBytes(At(std::string(239, 'a') + ".bin"), "243 bytes"));
  EXPECT_TRUE(SameBytes(At(std::string(246, 'b') + ".bin"), "250 bytes"));
  EXPECT_TRUE(SameBytes(At(std::string(251, 'c') + ".bin"), "255 bytes"));
  EXPECT_TRUE(SameBytes(At(wide + ".bin"), "wide"));
  EXPECT_EQ(Listing(dir).size(), 4u);
}

// A file of the same name made between the entry's header and its rename is never replaced:
// the download takes the next free name.
TEST_F(PairPromptDownload, AFileMadeBeforeTheRenameIsNotReplaced) {
  const std::vector<OfferFile> files = {{"a.bin", Bytes(50000, 1)}};
  ShareScript script;
  // StreamUpTo(files, 0) is 0, so the hold comes 1000 bytes into the content of a.bin.
  script.holdAfterBytes = StreamUpTo(files, 0) + 1000 +
                          static_cast<long long>(phonestandin::ShareFiles::EntryHeader("a.bin", 50000).size());
  phone.share.SetScript(script);
  DownloadRun run(phone.Address(), QDirPath());
  run.Start(phone.Offer("race", files));
  // The header is read and the part file being written once it shows up.
  ASSERT_TRUE(SpinUntil([&] { return phone.share.SentBytes() >= script.holdAfterBytes && !NoPartLeft(dir); }));
  // The name was free when the header was read and is taken now, so a check made only at the start
  // of the file would miss it.
  testsupport::WriteFile(At("a.bin"), "made meanwhile");
  phone.share.Release();
  ASSERT_TRUE(run.Wait());
  EXPECT_EQ(run.success, 1);
  EXPECT_TRUE(SameBytes(At("a.bin"), "made meanwhile"));
  EXPECT_TRUE(SameBytes(At("a(1).bin"), files[0].bytes));
  EXPECT_EQ(run.list, QStringList{QString::fromStdString(At("a(1).bin"))});
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a(1).bin", "a.bin"}));
}

// The stall time-out from the machine's settings, where program tests shorten it.
TEST(PairPromptDownloadSettings, TheStallTimeOutComesFromTheSettings) {
  const std::string ini = testsupport::MakeTempDir("ini") + "/machine.ini";
  struct Case {
    const char* value;
    int ms;
  } cases[] = {{"1500", 1500}, {"", 30000}, {"-5", 30000}, {"soon", 30000}};
  // Empty, negative and non-numeric values fall back to 30000. The rows rewrite the same file, so
  // the function has to read the setting anew on each call.
  for (const Case& c : cases) {
    testsupport::WriteFile(ini, std::string("[SOFTWARE\\Tessary\\PairPrompt]\nDownloadStallMs=") + c.value + "\n");
    ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
    EXPECT_EQ(PairPrompt::DownloadStallMs(), c.ms) << c.value;
  }
  ::unsetenv("OLMAR_MACHINE_INI");
  EXPECT_EQ(PairPrompt::DownloadStallMs(), 30000);
}

TEST(PairPromptDownloadNames, ATakenNameBecomesTheFirstFreeNumberedOne) {
  const std::string dir = testsupport::MakeTempDir("names");
  for (const char* taken : {"photo.jpg", "photo(1).jpg", "archive.tar.gz", "notes", "dup.txt"})
    testsupport::WriteFile(dir + "/" + taken, "x");
  // A link to nowhere is taken too: writing through it would make a file elsewhere.
  ASSERT_EQ(::symlink("/nonexistent/target", (dir + "/link.png").c_str()), 0);
  // An existence check that follows links would call this name free. With dup.txt and dup(1).txt
  // both taken, the next free name is dup(2).txt.
  ASSERT_EQ(::symlink("/nonexistent/target", (dir + "/dup(1).txt").c_str()), 0);
  struct Case {
    const char* name;
    const char* expected;
  };
  // The number goes before the last extension only, so "archive.tar.gz" becomes
  // "archive.tar(1).gz".
  const Case cases[] = {
      {"free.jpg", "free.jpg"},           {"photo.jpg", "photo(2).jpg"}, {"archive.tar.gz", "archive.tar(1).gz"},
      {"notes", "notes(1)."},             {"link.png", "link(1).png"},   {"dup.txt", "dup(2).txt"},
  };
  HttpWork work;
  for (const Case& c : cases) {
    QString path = QString::fromStdString(dir + "/" + c.name);
    // The path is passed by reference and changed in place; a free name comes back as it was.
    work.ModifyFileName(path);
    EXPECT_EQ(path.toStdString(), dir + "/" + c.expected) << c.name;
  }
}

TEST_F(PairPromptDownload, AMissingSaveFolderIsMadeAndOneThatCannotBeMadeLosesTheFilesOnly) {
  // A regular file in the path makes it impossible to create a folder below it, even for a
  // privileged user.
  testsupport::WriteFile(At("plain-file"), "not a folder");
  struct Case {
    const char* name;
    std::string folder;
    int received;
    const char* logged;
  };
  // The first row needs two levels of folders made. In the second the worker still goes through
  // the stream and reports both files as not received.
  const Case cases[] = {
      {"missing", At("new/deeper"), 2, "下载文件成功"},
      {"under a file", At("plain-file/inside"), 0, "DownloadThread::WorkSlot mkpath failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramLog log;
    DownloadRun run(phone.Address(), QString::fromStdString(c.folder));
    ASSERT_TRUE(run.Run(phone.Offer("f" + std::to_string(++n), {{"a.txt", Bytes(10, 1)}, {"b.txt", Bytes(20, 2)}})));
    EXPECT_EQ(run.success, c.received);
    EXPECT_EQ(run.error, 2 - c.received);
    const std::string text = apptest::PairPromptLog();
    EXPECT_TRUE(testsupport::Has(text, c.logged)) << text;
    if (c.received == 0) {
      EXPECT_TRUE(testsupport::Has(text, "cannot open file, not received")) << text;
    }
  }
  EXPECT_EQ(testsupport::ReadFile(At("plain-file")), "not a folder");
  // dir stays the same for both rows, so the first row's files are still there to be listed.
  EXPECT_EQ(Listing(At("new/deeper")), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(PairPromptDownloadProgram, TheStandinProgramServesItsSeededOfferOverTls) {
  REQUIRE_PROGRAM("openssl");
  const std::string work = testsupport::MakeTempDir("share");
  testsupport::WriteFile(work + "/seed.json",
                         R"({"offers":[{"taskId":"s1","files":[{"name":"DCIM/x.txt","text":"hello"},)"
                         R"({"name":"y.bin","size":70000}]}],"script":{"variant":"SmallChunks","chunkBytes":4000}})");
  apptest::ProgramChild phone;
  ASSERT_TRUE(phone.Start({apptest::ProgramPath("standin-phone"), "--share", work + "/seed.json", "--address-file",
                           work + "/address.txt"}));
  std::string url;
  ASSERT_TRUE(apptest::WaitUntil([&] {
    url = testsupport::ReadFile(work + "/address.txt");
    // Also stops when the child has ended, so a failed start shows its output at once instead of
    // using up the wait.
    return !url.empty() || !phone.Running();
  }));
  ASSERT_EQ(url.compare(0, 8, "https://"), 0) << phone.Output();
  url = url.substr(8, url.find('\n') - 8);

  TaskInfo task;
  task.id = "s1";
  task.fileCount = 2;
  // The 5 bytes of "hello" plus 70000.
  task.totalSize = 70005;
  task.files = {FileEntry{"text/plain", "x.txt", 5}, FileEntry{"application/octet-stream", "y.bin", 70000}};
  const std::string dir = testsupport::MakeTempDir("save");
  // This test has no fixture to clear it.
  fileType.clear();
  DownloadRun run(QString::fromStdString(url), QString::fromStdString(dir));
  ASSERT_TRUE(run.Run(task));
  EXPECT_EQ(run.success, 2);
  EXPECT_EQ(testsupport::ReadFile(dir + "/x.txt"), "hello");
  EXPECT_EQ(testsupport::ReadFile(dir + "/y.bin").size(), 70000u);
  phone.Signal(SIGTERM);
  // The output is checked for the served request after the exit, when the child can add nothing
  // more.
  ASSERT_TRUE(phone.WaitExit());
  EXPECT_TRUE(phone.Exited(0));
  EXPECT_TRUE(testsupport::Has(phone.Output(), "served /download")) << phone.Output();
}

// The process may write no file beyond this size while it lives.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process; with the signal ignored, a write past the limit fails
    // with an error that the download can handle.
    previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limit = previous;
    // Only the soft limit is lowered. Lowering the hard one could not be undone without
    // privileges, and the destructor has to restore the old value.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);
  }
  rlimit previous{};
  sighandler_t previousHandler;
};

TEST_F(PairPromptDownload, AFileThatCannotBeWrittenIsRemovedAndCountedAsNotReceived) {
  ProgramLog log;
  const std::vector<OfferFile> files = {{"a.bin", Bytes(8000, 1)}, {"big.bin", Bytes(200000, 2)}, {"c.bin", Bytes(8000, 3)}};
  const TaskInfo task = phone.Offer("w", files);
  DownloadRun run(phone.Address(), QDirPath());
  {
    // The limit holds for the whole process, the phone's server included. The offer is therefore
    // put on the phone beforehand, since its 200000 bytes could not be spooled under a limit of
    // 65536.
    const FileSizeLimit limit(65536);
    ASSERT_TRUE(run.Run(task));
  }
  // c.bin comes after the file that failed, so the rest of big.bin has to be read and dropped for
  // the next header to be found.
  EXPECT_EQ(run.success, 2);
  EXPECT_EQ(run.error, 1);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.bin", "c.bin"})) << apptest::PairPromptLog();
  EXPECT_TRUE(SameBytes(At("c.bin"), files[2].bytes));
  EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "cannot write file, not received")) << apptest::PairPromptLog();
}

TEST_F(PairPromptDownload, NoExistingFileIsTouchedWhenEveryNumberedNameIsTakenAndStalePartsOfDeadProcessesGo) {
  testsupport::WriteFile(At("n.txt"), "mine");
  // Together with n.txt this takes 1000 names, up to the highest number that is tried.
  for (int i = 1; i <= 999; ++i) testsupport::WriteFile(At("n(" + std::to_string(i) + ").txt"), "mine");
  // A leftover of a process that has ended, and one of a process that still runs.
  const pid_t dead = ::fork();
  // _exit leaves without running the exit handlers and flushing the buffers that the child
  // inherited from the test.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  // The child has been waited for, so its id is gone; before that it would still exist as a
  // zombie.
  const std::string stale = ".old.jpg.part-" + std::to_string(dead);
  // The parent of the test is taken as a process other than the test itself that is still running.
  const std::string live = ".other.jpg.part-" + std::to_string(::getppid());
  testsupport::WriteFile(At(stale), "half");
  testsupport::WriteFile(At(live), "half");

  ProgramLog log;
  DownloadRun run(phone.Address(), QDirPath());
  ASSERT_TRUE(run.Run(phone.Offer("n", {{"n.txt", Bytes(500, 1)}, {"m.txt", Bytes(600, 2)}})));
  EXPECT_EQ(run.success, 1);
  EXPECT_EQ(run.error, 1);
  EXPECT_EQ(run.list, QStringList{QString::fromStdString(At("m.txt"))});
  EXPECT_EQ(testsupport::ReadFile(At("n.txt")), "mine");
  EXPECT_EQ(testsupport::ReadFile(At("n(999).txt")), "mine");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(At(stale))));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(At(live))));
  // The 1000 files named n, then m.txt and the part file of the live process.
  EXPECT_EQ(Listing(dir).size(), 1000u + 1u + 1u);
  EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "no free name, file not received")) << apptest::PairPromptLog();
}

TEST_F(PairPromptDownload, APhoneLimitedToTls10IsRefusedAndLogged) {
  REQUIRE_PROGRAM("openssl");
  // The fixture's normal server speaks TLS 1.3.
  std::string out;
  testsupport::RunProgram({"openssl", "s_client", "-connect", phone.share.Address()}, &out, "");
  EXPECT_TRUE(testsupport::Has(out, "TLSv1.3")) << out;

  PhoneFiles old;
  ASSERT_TRUE(old.Start(true));
  out.clear();
  // OpenSSL refuses TLS 1.0 at its higher security levels, so the probe lowers the level. It
  // proves that this server does answer, and the later failure is then the download's refusal.
  testsupport::RunProgram({"openssl", "s_client", "-connect", old.share.Address(), "-tls1", "-cipher", "DEFAULT@SECLEVEL=0"},
                          &out, "");
  EXPECT_TRUE(testsupport::Has(out, "Protocol  : TLSv1\n")) << out;

  ProgramLog log;
  DownloadRun run(old.Address(), QDirPath());
  ASSERT_TRUE(run.Run(old.Offer("old", {{"a.bin", Bytes(100, 1)}, {"b.bin", Bytes(100, 2)}})));
  EXPECT_EQ(run.success, 0);
  EXPECT_EQ(run.error, 2);
  EXPECT_TRUE(Listing(dir).empty());
  // No request was recorded, so the connection ended before any HTTP was sent.
  EXPECT_TRUE(old.share.Server().RequestsTo(phonestandin::kPathShareDownload).empty());
  const std::string text = apptest::PairPromptLog();
  EXPECT_TRUE(testsupport::Has(text, "下载文件失败")) << text;
  EXPECT_TRUE(testsupport::Has(text, "SSL")) << text;
  EXPECT_TRUE(testsupport::Has(text, "DownloadFile failed")) << text;
}

TEST_F(PairPromptDownload, TheThumbnailArrivesAsBytesOrAsAFailure) {
  // The length counts two raw bytes and eight characters. The raw bytes are not valid UTF-8, so a
  // detour through text would change them.
  phone.share.SetThumbnail("p", std::string("\xff\xd8 picture", 10));
  struct Case {
    const char* name;
    QString address;
    bool success;
    QByteArray data;
  };
  const Case cases[] = {
      {"picture", QString("https://%1/thumbnail?taskId=%2").arg(phone.Address(), "p"), true,
       QByteArray("\xff\xd8 picture", 10)},
      {"none", QString("https://%1/thumbnail?taskId=%2").arg(phone.Address(), "q"), false, QByteArray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramLog log;
    HttpWork work;
    bool finished = false;
    // Starts as the opposite of what is expected, and data as "unset", so values the signal did
    // not deliver fail the checks.
    bool success = !c.success;
    QByteArray data("unset");
    QObject::connect(&work, &HttpWork::SigFinished, [&](bool ok, QByteArray bytes) {
      finished = true;
      success = ok;
      data = bytes;
    });
    work.GetThumbnail(c.address);
    ASSERT_TRUE(SpinUntil([&] { return finished; }));
    EXPECT_EQ(success, c.success);
    EXPECT_EQ(data, c.data);
    // The log line has to be there for the failure and absent for the picture.
    EXPECT_EQ(testsupport::Has(apptest::PairPromptLog(), "下载缩略图失败"), !c.success);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
