// The download of a share offer from the phone's TLS file server (standin-phone --share, a child
// process) into a save folder, against `curl -k` fetching the same stream to one file in the same
// run: one file of 1 GiB (MB/s) and 10,000 files of 10 KB (files/s). Best of the runs each.
//   pairprompt_download_bench [--runs N] [--big-mib N] [--files N]
// Targets: the large file at 0.9 or more of curl's rate; the small files at 2,000 files/s or more.
// The download writes the program's log as it does in use (a line per file).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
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
#include "bench/support/Spawn.h"

namespace {

using benchsupport::RunWait;
using benchsupport::Spawn;

using Clock = std::chrono::steady_clock;
constexpr long long kMiB = 1 << 20;
constexpr long long kSmallFileBytes = 10 * 1024;
constexpr double kTargetRatio = 0.9;
constexpr double kTargetFilesPerSecond = 2000;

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

// One offer downloaded by a DownloadThread on its own thread; seconds, or -1 when not every file came.
double Download(const QString& address, const QString& folder, const TaskInfo& task) {
  QThread thread;
  auto download = std::make_unique<DownloadThread>(address, folder, nullptr);
  download->moveToThread(&thread);
  thread.start();
  QEventLoop loop;
  int received = -1;
  QObject::connect(download.get(), &DownloadThread::SigWorkFinished, &loop, [&](int success, int, QStringList) {
    received = success;
    loop.quit();
  });
  const auto start = Clock::now();
  QMetaObject::invokeMethod(download.get(), "WorkSlot", Qt::QueuedConnection, Q_ARG(TaskInfo, task));
  loop.exec();
  const double seconds = Seconds(start);
  thread.quit();
  thread.wait();
  download.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return received == task.fileCount ? seconds : -1;
}

double Curl(const std::string& url, const std::string& out) {
  const auto start = Clock::now();
  const int status = RunWait({"curl", "-k", "-s", "-f", "-o", out, url});
  const double seconds = Seconds(start);
  return status == 0 ? seconds : -1;
}

double Best(const std::vector<double>& times) {
  double best = -1;
  for (double t : times)
    if (t > 0 && (best < 0 || t < best)) best = t;
  return best;
}

void Clear(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  long long bigMiB = 1024;
  int files = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--big-mib")) bigMiB = std::max(1LL, std::atoll(argv[i + 1]));
    if (!std::strcmp(argv[i], "--files")) files = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string work = (std::filesystem::temp_directory_path() / "pairprompt-bench-XXXXXX").string();
  if (!::mkdtemp(&work[0])) return 1;
  // The program's own log, as it runs, in a home folder of the run.
  ::setenv("HOME", work.c_str(), 1);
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
  {
    std::ofstream out(work + "/seed.json");
    out << Json::FastWriter().write(seed);
  }

  const std::string addressFile = work + "/address.txt";
  const pid_t phone = Spawn({ProgramFolder() + "standin-phone", "--share", work + "/seed.json", "--address-file",
                             addressFile, "--quiet", "1"});
  std::string url;
  for (int i = 0; i < 3000 && url.empty(); ++i) {
    std::ifstream in(addressFile);
    std::getline(in, url);
    if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (phone < 0 || url.empty()) {
    std::fprintf(stderr, "the phone stand-in did not start\n");
    return 1;
  }
  const QString address = QString::fromStdString(url.substr(std::strlen("https://")));
  const std::string save = work + "/save";
  const std::string curlOut = work + "/curl.out";

  std::vector<double> oursBig, curlBig, oursMany, curlMany;
  for (int r = 0; r < runs; ++r) {
    Clear(save);
    oursBig.push_back(Download(address, QString::fromStdString(save), big));
    Clear(save);
    curlBig.push_back(Curl(url + "/download?taskId=big&name=tessar", curlOut));
    std::filesystem::remove(curlOut);
    oursMany.push_back(Download(address, QString::fromStdString(save), many));
    Clear(save);
    curlMany.push_back(Curl(url + "/download?taskId=many&name=tessar", curlOut));
    std::filesystem::remove(curlOut);
  }
  ::kill(phone, SIGTERM);
  ::waitpid(phone, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);

  const double mb = static_cast<double>(bigBytes) / 1e6;
  const double ob = Best(oursBig), cb = Best(curlBig), om = Best(oursMany), cm = Best(curlMany);
  if (ob < 0 || cb < 0 || om < 0 || cm < 0) {
    std::fprintf(stderr, "a run failed (ours big %.3f, curl big %.3f, ours many %.3f, curl many %.3f)\n", ob, cb, om,
                 cm);
    return 1;
  }
  std::printf("one file of %lld MiB, best of %d:\n", bigMiB, runs);
  std::printf("  download %8.1f MB/s   curl -k %8.1f MB/s   ratio %.2f (target >= %.1f)\n", mb / ob, mb / cb, cb / ob,
              kTargetRatio);
  std::printf("%d files of 10 KB, best of %d:\n", files, runs);
  std::printf("  download %8.0f files/s (target >= %.0f)   curl -k (one file) %8.0f files/s   ratio %.2f\n",
              files / om, kTargetFilesPerSecond, files / cm, cm / om);
  return 0;
}
