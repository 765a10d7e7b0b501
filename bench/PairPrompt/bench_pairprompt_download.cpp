// The download of a share offer from the phone's TLS file server (standin-phone --share, a child
// process) into a save folder, against `curl -k` fetching the same stream to one file in the same
// run: one file of 1 GiB (MB/s) and 10,000 files of 10 KB (files/s); the median of the runs each.
// Also: the peak memory above the start during the 1 GiB download and during some 300 MB of
// zero-size entries, and, in the real program (mode "2", accepting at once, on a display), the
// time from the last of the 10,000 files in the folder to the status report at the phone.
//   pairprompt_download_bench [--runs N] [--big-mib N] [--files N] [--zero-mib N]
//   needs a display for the program: without one it runs itself under xvfb-run
// Targets: both downloads at 0.9 or more of curl's rate; the last file to the report within 2 s;
// each peak at most 64 MiB above the start. The download writes the program's log as it does in
// use (a line per file).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSharedMemory>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "apps/pair-prompt/DownloadThread.h"
#include "apps/pair-prompt/HttpWork.h"
#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/ShareRecords.h"
#include "bench/PairPrompt/PairPromptBench.h"
#include "bench/support/Spawn.h"
#include "outside/phone/ShareFiles.h"
#include "outside/phone/ShareSession.h"

namespace {

using benchsupport::RunWait;
using benchsupport::Spawn;

using Clock = std::chrono::steady_clock;
constexpr long long kMiB = 1 << 20;
constexpr long long kSmallFileBytes = 10 * 1024;
constexpr double kTargetRatio = 0.9;
constexpr double kTargetReportSeconds = 2;
constexpr long long kTargetPeakBytes = 64 * kMiB;
// One zero-size entry: the 30 fixed header bytes and a one-letter name.
constexpr long long kZeroEntryBytes = 31;
// The program's share, from its start to the report.
constexpr auto kProgramBound = std::chrono::seconds(120);

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::string ProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

bool WriteBigFile(const std::string& path, long long bytes) {
  std::vector<char> block(4 * kMiB);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (long long done = 0; done < bytes && out; done += static_cast<long long>(block.size()))
    out.write(block.data(), static_cast<std::streamsize>(std::min<long long>(block.size(), bytes - done)));
  return static_cast<bool>(out);
}

// A "VmRSS:" or "VmHWM:" figure of this process in bytes.
long long OwnMemory(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key)) * 1024;
  return 0;
}

// Peak memory from here on: the kernel's peak is set back to the present size.
long long StartPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return OwnMemory("VmRSS:");
}

struct Download {
  double seconds = -1;
  int received = -1;
  long long peakAbove = 0;
};

// One offer downloaded by a DownloadThread on its own thread, with the peak memory above its start.
Download RunDownload(const QString& address, const QString& folder, const TaskInfo& task) {
  Download d;
  QThread thread;
  auto download = std::make_unique<DownloadThread>(address, folder, nullptr);
  download->moveToThread(&thread);
  thread.start();
  QEventLoop loop;
  QObject::connect(download.get(), &DownloadThread::SigWorkFinished, &loop, [&](int success, int, QStringList) {
    d.received = success;
    loop.quit();
  });
  const long long before = StartPeak();
  const auto start = Clock::now();
  QMetaObject::invokeMethod(download.get(), "WorkSlot", Qt::QueuedConnection, Q_ARG(TaskInfo, task));
  loop.exec();
  d.seconds = Seconds(start);
  d.peakAbove = OwnMemory("VmHWM:") - before;
  thread.quit();
  thread.wait();
  download.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return d;
}

double Curl(const std::string& url, const std::string& out) {
  const auto start = Clock::now();
  const int status = RunWait({"curl", "-k", "-s", "-f", "-o", out, url});
  const double seconds = Seconds(start);
  return status == 0 ? seconds : -1;
}

double Median(std::vector<double> times) {
  times.erase(std::remove_if(times.begin(), times.end(), [](double t) { return t < 0; }), times.end());
  return times.empty() ? -1 : pairpromptbench::Of(times, static_cast<int>(times.size())).median;
}

void Clear(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
}

// A standin-phone --share child serving the seed; its pid and "https://127.0.0.1:<port>" in url.
pid_t StartPhone(const Json::Value& seed, const std::string& work, const std::string& tag, std::string& url) {
  const std::string seedFile = work + "/" + tag + "-seed.json";
  std::ofstream(seedFile) << Json::FastWriter().write(seed);
  const std::string addressFile = work + "/" + tag + "-address.txt";
  const pid_t phone = Spawn({ProgramFolder() + "standin-phone", "--share", seedFile, "--address-file", addressFile,
                             "--quiet", "1"});
  url.clear();
  for (int i = 0; i < 3000 && url.empty() && phone > 0; ++i) {
    std::ifstream in(addressFile);
    std::getline(in, url);
    if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return phone;
}

void StopPhone(pid_t phone) {
  if (phone <= 0) return;
  ::kill(phone, SIGTERM);
  ::waitpid(phone, nullptr, 0);
}

// The real program receiving the offer of files small files: seconds from the last file in the
// save folder to the status report at the phone, -1 when the share did not get that far.
double LastFileToReport(const std::string& base, phonestandin::ShareFiles& files,
                        phonestandin::ShareSession& session, const std::string& taskId, int count) {
  std::vector<std::pair<std::string, long long>> listed;
  std::vector<phonestandin::ShareEntry> entries;
  const std::string spool = files.Spool(std::string(kSmallFileBytes, 's'));
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "f%05d.bin", i);
    listed.emplace_back(name, kSmallFileBytes);
    entries.push_back({std::string("DCIM/") + name, spool});
  }
  files.AddOffer(taskId, entries);
  phonestandin::SessionScript script;
  script.offers = {phonestandin::OfferJson(taskId, "Bench", listed, false)};
  script.answerReports = true;
  session.SetScript(script);
  // Left for the end of the benchmark, as the downloads' folders are.
  const std::string save = base + "/program-save-" + taskId;
  Clear(save);
  const std::string last = save + "/" + listed.back().first;
  const std::size_t reportsBefore = session.StatusReports().size();
  const pid_t pid = Spawn({ProgramFolder() + "PairPrompt", "2", "bench", "tag", files.Address(), "1", save, "1", save});
  double seconds = -1;
  const auto started = Clock::now();
  while (pid > 0 && Clock::now() - started < kProgramBound) {
    if (::access(last.c_str(), F_OK) == 0) {
      const auto lastFile = Clock::now();
      if (session.WaitFor([&] { return session.StatusReports().size() > reportsBefore; },
                          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kProgramBound).count())))
        seconds = std::chrono::duration<double>(session.StatusReports().back().arrival - lastFile).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Ended from outside: its segment is left for the last detach to remove.
    QSharedMemory segment("pairPrompt_" + QString::number(pid));
    if (segment.attach()) segment.detach();
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  long long bigMiB = 1024;
  int files = 10000;
  long long zeroMiB = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--big-mib")) bigMiB = std::max(1LL, std::atoll(argv[i + 1]));
    if (!std::strcmp(argv[i], "--files")) files = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--zero-mib")) zeroMiB = std::max(1LL, std::atoll(argv[i + 1]));
  }
  if (!benchsupport::HaveDisplay(argc, argv, "1280x800x24")) return 1;
  // A home of the run (the program's log as it runs), its settings file and its temporary folders.
  const std::string work = pairpromptbench::OwnHome("/tmp/pairprompt-download-bench-XXXXXX");
  if (work.empty()) return 1;
  ::setenv("TMPDIR", work.c_str(), 1);
  // This process downloads without a window; the program child gets the display.
  QCoreApplication app(argc, argv);
  qInstallMessageHandler(CustomLogMessageHandler);
  PairPrompt::RegisterShareMetaTypes();
  const std::string bigPath = work + "/big.spool";
  const long long bigBytes = bigMiB * kMiB;
  if (!WriteBigFile(bigPath, bigBytes)) {
    std::fprintf(stderr, "cannot write the spool file\n");
    return 1;
  }

  // The two offers as the phone serves them and as the session would record them.
  Json::Value seed;
  TaskInfo big;
  big.id = "big";
  big.fileCount = 1;
  big.totalSize = bigBytes;
  big.files.append(FileEntry{"application/octet-stream", "big.bin", bigBytes});
  Json::Value bigOffer;
  bigOffer["taskId"] = "big";
  Json::Value bigFile;
  bigFile["name"] = "DCIM/big.bin";
  bigFile["path"] = bigPath;
  bigOffer["files"].append(bigFile);
  seed["offers"].append(bigOffer);
  TaskInfo many;
  many.id = "many";
  many.fileCount = files;
  many.totalSize = files * kSmallFileBytes;
  Json::Value manyOffer;
  manyOffer["taskId"] = "many";
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.bin", i);
    many.files.append(FileEntry{"application/octet-stream", name, kSmallFileBytes});
    Json::Value f;
    f["name"] = std::string("DCIM/") + name;
    f["size"] = Json::Int64(kSmallFileBytes);
    manyOffer["files"].append(f);
  }
  seed["offers"].append(manyOffer);
  // One empty file offered, then empty entries for the rest of the stream.
  Json::Value zeroSeed;
  TaskInfo zeros;
  zeros.id = "zeros";
  zeros.fileCount = 1;
  zeros.totalSize = 0;
  zeros.files.append(FileEntry{"application/octet-stream", "z", 0});
  Json::Value zeroOffer;
  zeroOffer["taskId"] = "zeros";
  Json::Value zeroFile;
  zeroFile["name"] = "DCIM/z";
  zeroFile["text"] = "";
  zeroOffer["files"].append(zeroFile);
  zeroSeed["offers"].append(zeroOffer);
  zeroSeed["script"]["extraEntries"] = Json::Int64(zeroMiB * kMiB / kZeroEntryBytes);
  zeroSeed["script"]["extraName"] = "DCIM/z";

  std::string url, zeroUrl;
  const pid_t phone = StartPhone(seed, work, "files", url);
  const pid_t zeroPhone = StartPhone(zeroSeed, work, "zeros", zeroUrl);
  if (phone < 0 || url.empty() || zeroPhone < 0 || zeroUrl.empty()) {
    std::fprintf(stderr, "the phone stand-in did not start\n");
    StopPhone(phone);
    StopPhone(zeroPhone);
    return 1;
  }
  const QString address = QString::fromStdString(url.substr(std::strlen("https://")));
  const QString zeroAddress = QString::fromStdString(zeroUrl.substr(std::strlen("https://")));
  const std::string save = work + "/save";
  const std::string curlOut = work + "/curl.out";

  std::vector<double> oursBig, curlBig, oursMany, curlMany, zeroSeconds;
  long long bigPeak = 0, zeroPeak = 0;
  int zeroReceived = -1;
  bool complete = true;
  // A fresh folder for each download; the folders go at the end, so that no run creates its files
  // among the inodes the file system just freed.
  int folders = 0;
  auto fresh = [&] {
    const std::string folder = save + "-" + std::to_string(folders++);
    Clear(folder);
    return QString::fromStdString(folder);
  };
  for (int r = 0; r < runs; ++r) {
    const Download b = RunDownload(address, fresh(), big);
    complete = complete && b.received == 1;
    oursBig.push_back(b.seconds);
    bigPeak = std::max(bigPeak, b.peakAbove);
    curlBig.push_back(Curl(url + "/download?taskId=big&name=tessar", curlOut));
    std::filesystem::remove(curlOut);
    const Download m = RunDownload(address, fresh(), many);
    complete = complete && m.received == files;
    oursMany.push_back(m.seconds);
    curlMany.push_back(Curl(url + "/download?taskId=many&name=tessar", curlOut));
    std::filesystem::remove(curlOut);
    const Download z = RunDownload(zeroAddress, fresh(), zeros);
    zeroSeconds.push_back(z.seconds);
    zeroPeak = std::max(zeroPeak, z.peakAbove);
    zeroReceived = z.received;
  }
  StopPhone(phone);
  StopPhone(zeroPhone);

  // The real program against the phone in this process.
  std::vector<double> toReport;
  {
    // Reachability rounds answer as a reachable phone does; nothing is pinged.
    ::mkdir((work + "/bin").c_str(), 0755);
    std::ofstream(work + "/bin/ping") << "#!/bin/sh\necho '3 packets transmitted, 3 received, 0% packet loss'\nsleep 1\n";
    ::chmod((work + "/bin/ping").c_str(), 0755);
    ::setenv("PATH", (work + "/bin:" + std::getenv("PATH")).c_str(), 1);
    phonestandin::ShareFiles share(work + "/share-spool");
    phonestandin::ShareSession session(share.Server());
    standin::TlsFiles tls;
    pairpromptbench::Peers peers;
    if (!phonestandin::MakeSelfSignedCertificate(work, tls) || !share.Start(tls) || !peers.Start()) {
      std::fprintf(stderr, "the phone or the connection service stand-in did not start\n");
      return 1;
    }
    pairpromptbench::PointAt(work + "/machine.ini", peers.linkHost.Port(), peers.reportPort);
    for (int r = 0; r < runs; ++r)
      toReport.push_back(LastFileToReport(work, share, session, "program" + std::to_string(r), files));
    peers.Stop();
    share.Stop();
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);

  const double mb = static_cast<double>(bigBytes) / 1e6;
  const double ob = Median(oursBig), cb = Median(curlBig), om = Median(oursMany), cm = Median(curlMany);
  const double report = Median(toReport);
  if (!complete || ob < 0 || cb < 0 || om < 0 || cm < 0) {
    std::fprintf(stderr, "a run failed (ours big %.3f, curl big %.3f, ours many %.3f, curl many %.3f)\n", ob, cb, om,
                 cm);
    return 1;
  }
  std::printf("one file of %lld MiB, median of %d:\n", bigMiB, runs);
  std::printf("  download %8.1f MB/s   curl -k %8.1f MB/s   ratio %.2f (target >= %.1f)\n", mb / ob, mb / cb, cb / ob,
              kTargetRatio);
  std::printf("  peak memory above the start %6.1f MiB (target <= %lld)\n", static_cast<double>(bigPeak) / kMiB,
              kTargetPeakBytes / kMiB);
  std::printf("%d files of 10 KB, median of %d:\n", files, runs);
  std::printf("  download %8.0f files/s   curl -k (one file) %8.0f files/s   ratio %.2f (target >= %.1f)\n", files / om,
              files / cm, cm / om, kTargetRatio);
  if (report < 0)
    std::printf("  the program's share did not reach its report\n");
  else
    std::printf("  in the program: last file to the status report %.3f s (target <= %.0f s)\n", report,
                kTargetReportSeconds);
  std::printf("%lld MiB of zero-size entries after one offered file, median of %d:\n", zeroMiB, runs);
  std::printf("  ended after %.3f s with %d file(s) received   peak memory above the start %6.1f MiB (target <= %lld)\n",
              Median(zeroSeconds), zeroReceived, static_cast<double>(zeroPeak) / kMiB, kTargetPeakBytes / kMiB);
  return 0;
}
