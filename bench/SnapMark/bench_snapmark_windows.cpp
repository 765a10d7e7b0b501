// The window list with 50 xmessage windows under openbox on a virtual display: p50/p99 per query
// against a bare xcb QueryTree round trip on the root, in the same run. Target: p99 <= 2 ms. The
// first query, before the list keeps any window's properties, is printed apart.
//   snapmark_windows_bench [--runs N]
// It starts an Xvfb of its own on a display number the server picks (-displayfd), so runs side by
// side never share or lose a display, and it never puts windows on the caller's desktop.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Spawn.h"
#include "platform/screen/ScreenService.h"

namespace {

using benchsupport::Spawn;

using Clock = std::chrono::steady_clock;
constexpr int kWindows = 50;
constexpr int kWarmUp = 20;
// Bounds of the waits for the server, the manager and the windows: generous for a loaded machine.
constexpr int kServerWaitMs = 30000;
constexpr int kManagerWaitMs = 30000;
constexpr int kWindowsWaitMs = 60000;
constexpr int kPollMs = 10;
const char* const kOwner = "Xmessage";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return true;
}

// Starts Xvfb on a free display; its pid and the display's name, pid -1 when it did not come up.
pid_t StartServer(std::string& display) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten",
                           "tcp", "-noreset"});
  ::close(fds[1]);
  std::string number;
  const auto end = Clock::now() + std::chrono::milliseconds(kServerWaitMs);
  // The server writes the number and a line feed once it accepts clients.
  while (pid > 0 && number.find('\n') == std::string::npos) {
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
    char buffer[32];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    return -1;
  }
  display = ":" + number.substr(0, number.find('\n'));
  return pid;
}

template <typename T>
std::unique_ptr<T, decltype(&std::free)> Take(T* reply) {
  return {reply, &std::free};
}

// The bench's own look at the display, independent of the list it measures.
class Display {
 public:
  Display() : m_c(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_c)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    m_check = Atom("_NET_SUPPORTING_WM_CHECK");
    m_stacking = Atom("_NET_CLIENT_LIST_STACKING");
    m_extents = Atom("_NET_FRAME_EXTENTS");
    m_wake = Atom("_OLMAR_BENCH_WAKE");
  }
  ~Display() { xcb_disconnect(m_c); }
  bool Usable() const { return m_root != 0; }

  // Openbox under load now and then leaves requests it has already read unhandled until some
  // other event comes: a change of a property of our own on the root is one it ignores.
  void WakeManager() const {
    const uint8_t value = 1;
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, m_wake, XCB_ATOM_CARDINAL, 8, 1, &value);
    xcb_flush(m_c);
  }

  void BareRoundTrip() const { std::free(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr)); }

  // The manager is up once the root's check window names itself.
  bool ManagerReady() const {
    const xcb_window_t w = WindowProperty(m_root, m_check);
    return w != XCB_WINDOW_NONE && WindowProperty(w, m_check) == w;
  }

  // Clients of the given class in the manager's stacking list that are on screen, inside a frame
  // and told their frame extents: managed to the end.
  int ManagedOfClass(const char* cls) const {
    auto list = Take(xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, m_root, m_stacking, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (!list || list->format != 32) return 0;
    const auto* wins = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    const int n = xcb_get_property_value_length(list.get()) / 4;
    int count = 0;
    for (int i = 0; i < n; ++i) {
      auto name = Take(xcb_get_property_reply(
          m_c, xcb_get_property(m_c, 0, wins[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
      auto attributes = Take(xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, wins[i]), nullptr));
      auto tree = Take(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, wins[i]), nullptr));
      auto extents = Take(xcb_get_property_reply(
          m_c, xcb_get_property(m_c, 0, wins[i], m_extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
      if (!name || !attributes || !tree || !extents) continue;
      const int len = xcb_get_property_value_length(name.get());
      const char* v = static_cast<const char*>(xcb_get_property_value(name.get()));
      const std::string text(v, static_cast<std::size_t>(len));
      const std::size_t nul = text.find('\0');
      const bool ofClass = nul != std::string::npos && text.compare(nul + 1, std::strlen(cls), cls) == 0;
      if (ofClass && attributes->map_state == XCB_MAP_STATE_VIEWABLE && tree->parent != m_root &&
          xcb_get_property_value_length(extents.get()) == 16)
        ++count;
    }
    return count;
  }

 private:
  xcb_atom_t Atom(const char* name) const {
    auto r = Take(xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  xcb_window_t WindowProperty(xcb_window_t w, xcb_atom_t a) const {
    auto r = Take(xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, a, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
  }

  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
  xcb_atom_t m_check = XCB_ATOM_NONE, m_stacking = XCB_ATOM_NONE, m_extents = XCB_ATOM_NONE, m_wake = XCB_ATOM_NONE;
};

int CountOwner(const QVector<OlmarScreen::WindowEntry>& list) {
  return static_cast<int>(
      std::count_if(list.begin(), list.end(), [](const auto& w) { return w.owner == QLatin1String(kOwner); }));
}

void Stop(const std::vector<pid_t>& children) {
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (*it > 0) ::kill(*it, SIGTERM);
  for (pid_t p : children)
    if (p > 0) ::waitpid(p, nullptr, 0);
}

int Measure(int argc, char** argv, int runs, std::vector<pid_t>& children) {
  Display display;
  if (!display.Usable()) {
    std::fprintf(stderr, "cannot connect to the virtual display\n");
    return 1;
  }
  children.push_back(Spawn({"openbox"}));
  if (!WaitFor([&] { return display.ManagerReady(); }, kManagerWaitMs)) {
    std::fprintf(stderr, "openbox did not come up within %d ms\n", kManagerWaitMs);
    return 1;
  }
  for (int i = 0; i < kWindows; ++i) {
    const std::string geometry = "+" + std::to_string(20 + (i % 10) * 150) + "+" + std::to_string(20 + (i / 10) * 180);
    children.push_back(Spawn({"xmessage", "-geometry", geometry, "window " + std::to_string(i)}));
  }
  const bool managed = WaitFor(
      [&] {
        if (display.ManagedOfClass(kOwner) == kWindows) return true;
        display.WakeManager();
        return false;
      },
      kWindowsWaitMs);
  if (!managed) {
    std::fprintf(stderr, "only %d of %d windows were managed within %d ms\n", display.ManagedOfClass(kOwner), kWindows,
                 kWindowsWaitMs);
    return 1;
  }

  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication app(argc, argv);
  auto service = OlmarScreen::MakeX11ScreenService();
  std::vector<double> list, bare;
  int short_ = 0, fewest = kWindows;
  double first = 0;
  for (int r = 0; r < runs + kWarmUp; ++r) {
    auto t0 = Clock::now();
    const auto windows = service->Windows();
    const double l = Ms(Clock::now() - t0);
    if (r == 0) first = l;
    t0 = Clock::now();
    display.BareRoundTrip();
    const double b = Ms(Clock::now() - t0);
    // Every query counted lists every window, or the figures would flatter a broken list.
    const int listed = CountOwner(windows);
    if (listed != kWindows) ++short_, fewest = std::min(fewest, listed);
    if (r >= kWarmUp) {
      list.push_back(l);
      bare.push_back(b);
    }
  }

  const double p50 = Percentile(list, 0.5), p99 = Percentile(list, 0.99);
  const double b50 = Percentile(bare, 0.5), b99 = Percentile(bare, 0.99);
  std::printf("window list, %d %s windows managed by openbox, %d queries\n", kWindows, kOwner, runs);
  std::printf("  window list      p50 %7.3f ms   p99 %7.3f ms\n", p50, p99);
  std::printf("  first query, every property read: %.3f ms\n", first);
  std::printf("  bare QueryTree   p50 %7.3f ms   p99 %7.3f ms\n", b50, b99);
  std::printf("  ratio p50 %.1f  p99 %.1f; list p99 %s 2 ms\n", p50 / b50, p99 / b99, p99 <= 2 ? "<=" : ">");
  if (short_) {
    std::fprintf(stderr, "%d queries listed fewer than %d windows (fewest %d)\n", short_, kWindows, fewest);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 500;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  std::string display;
  const pid_t server = StartServer(display);
  if (server <= 0) {
    std::fprintf(stderr, "Xvfb did not start within %d ms\n", kServerWaitMs);
    return 1;
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  std::vector<pid_t> children;
  const int rc = Measure(argc, argv, runs, children);
  Stop(children);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return rc;
}
