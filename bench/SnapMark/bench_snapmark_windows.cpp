// The window list with 50 xmessage windows under openbox on a virtual display: p50/p99 per query
// against a bare xcb QueryTree round trip on the root, in the same run. Target: p99 <= 2 ms.
//   snapmark_windows_bench [--runs N]   needs a display: without one it runs itself under xvfb-run
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Spawn.h"
#include "platform/screen/ScreenService.h"

namespace {

using benchsupport::Spawn;

using Clock = std::chrono::steady_clock;
constexpr int kWindows = 50;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int CountOwner(const QVector<OlmarScreen::WindowEntry>& list, const QString& owner) {
  return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const auto& w) { return w.owner == owner; }));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 500;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  if (!benchsupport::HaveDisplay(argc, argv, "1920x1080x24")) return 1;
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication app(argc, argv);
  auto service = OlmarScreen::MakeX11ScreenService();
  std::vector<pid_t> children;
  children.push_back(Spawn({"openbox"}));
  WaitFor([] { return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0; });
  for (int i = 0; i < kWindows; ++i) {
    const std::string geometry = "+" + std::to_string(20 + (i % 10) * 150) + "+" + std::to_string(20 + (i / 10) * 180);
    children.push_back(Spawn({"xmessage", "-geometry", geometry, "window " + std::to_string(i)}));
  }
  const bool ready = WaitFor([&] { return CountOwner(service->Windows(), "Xmessage") == kWindows; }, 60000);
  if (!ready) std::fprintf(stderr, "only %d of %d windows came\n", CountOwner(service->Windows(), "Xmessage"), kWindows);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::vector<double> list, bare;
  int listed = 0;
  for (int r = 0; r < runs + 20; ++r) {
    auto t0 = Clock::now();
    listed = service->Windows().size();
    const double l = Ms(Clock::now() - t0);
    t0 = Clock::now();
    std::free(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    const double b = Ms(Clock::now() - t0);
    if (r >= 20) {
      list.push_back(l);
      bare.push_back(b);
    }
  }
  xcb_disconnect(c);
  for (pid_t p : children)
    if (p > 0) ::kill(p, SIGTERM);
  for (pid_t p : children)
    if (p > 0) ::waitpid(p, nullptr, 0);

  const double p99 = Percentile(list, 0.99);
  std::printf("window list, %d windows listed under openbox, %d queries\n", listed, runs);
  std::printf("  window list      p50 %7.3f ms   p99 %7.3f ms\n", Percentile(list, 0.5), p99);
  std::printf("  bare QueryTree   p50 %7.3f ms   p99 %7.3f ms\n", Percentile(bare, 0.5), Percentile(bare, 0.99));
  std::printf("  ratio p50 %.1f  p99 %.1f; list p99 %s 2 ms\n", Percentile(list, 0.5) / Percentile(bare, 0.5),
              p99 / Percentile(bare, 0.99), p99 <= 2 ? "<=" : ">");
  return ready ? 0 : 1;
}
