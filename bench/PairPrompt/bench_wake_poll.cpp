// CPU of a PairPrompt process waiting in the background for its wake-up: a progress popup sent
// to the background (its poll looks at the segment every 100 ms), against the loop of 100 µs
// pauses with the segment's lock in every pass, each in a child process of its own, measured
// over the same window from /proc/<pid>/stat. Prints both as a share of one core and their ratio.
//   pairprompt_wake_poll_bench [--seconds N]   (default 10; target: at most 1 % of a core)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSharedMemory>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/ProgressWindow.h"
#include "apps/pair-prompt/SharedSegment.h"
#include "bench/support/Spawn.h"

namespace {

void WriteReady(const char* path) { std::ofstream(path) << "ready\n"; }

// The waiting popup: shown hidden, sent to the background, polled until killed.
int RunPopup(int argc, char** argv, const char* ready) {
  QApplication app(argc, argv);
  creatQShMem();
  ProgressWindow window("Ann", "127.0.0.1:9", QDir::tempPath(), "bench");
  window.ReceiveSlot();
  WriteReady(ready);
  return app.exec();
}

// The loop as first described: 100 µs pauses, the segment locked and read in every pass.
int RunReference(const char* ready) {
  QSharedMemory segment(PairPrompt::SegmentKey(QString::number(::getpid())));
  if (!segment.create(PairPrompt::kSegmentBytes)) return 1;
  PairPrompt::WriteSegmentText(segment, "start");
  const QByteArray own = QByteArray::number(::getpid());
  WriteReady(ready);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (PairPrompt::ReadSegmentText(segment) == own) break;
  }
  return 0;
}

// User and system time of the process in clock ticks.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the name start at 3 (state); utime is 14, stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// Starts this program as the given child, waits for it to be ready, measures it over the
// window and ends it; the share of one core in percent (negative when it failed).
double Measure(const std::string& self, const std::string& role, int seconds, const std::string& folder) {
  const std::string ready = folder + "/" + role + ".ready";
  std::filesystem::remove(ready);
  const pid_t pid = benchsupport::Spawn({self, "--child", role, ready});
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  double share = -1;
  if (std::filesystem::exists(ready)) {
    const long long before = CpuTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = CpuTicks(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (before >= 0 && after >= before)
      share = 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // A killed owner leaves its System V segment behind: the last detach removes it.
  QSharedMemory left(PairPrompt::SegmentKey(QString::number(pid)));
  if (left.attach()) left.detach();
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "popup") == 0) return RunPopup(argc, argv, argv[3]);
    return RunReference(argv[3]);
  }
  int seconds = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  // A home of its own (the popup's log), no display, and a notice program that only ends.
  const std::string folder = std::filesystem::temp_directory_path() / ("pairprompt-wake-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string ini = folder + "/machine.ini";
  std::ofstream(ini) << "[SOFTWARE\\Tessary\\PairPrompt]\nPopNoticePath=/bin/true\n[SOFTWARE\\Tessary\\Report]\nPort=9\n";
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  std::printf("CPU of a process waiting for its wake-up, over %d s (share of one core):\n", seconds);
  std::fflush(stdout);
  const double popup = Measure(self, "popup", seconds, folder);
  const double reference = Measure(self, "reference", seconds, folder);
  std::printf("  background popup, poll every %d ms: %7.3f %%   (target: at most 1 %%)\n", ProgressWindow::kWakePollMs,
              popup);
  std::printf("  loop of 100 us pauses:              %7.3f %%\n", reference);
  if (popup > 0) {
    std::printf("  the loop over the popup:            %7.1f x\n", reference / popup);
  } else if (popup == 0) {
    std::printf("  the popup used less than one clock tick (%ld ms) in the window\n", 1000 / ::sysconf(_SC_CLK_TCK));
  }
  std::printf("  %s\n", popup >= 0 && popup <= 1.0 ? "target met" : "TARGET MISSED");
  std::filesystem::remove_all(folder);
  return popup >= 0 && popup <= 1.0 ? 0 : 1;
}
