// The X window list keeps what windows' properties said between queries: every change the server
// made before a query must show in it, on a virtual display of the test's own with windows made
// here (no window manager: the root's mapped children are listed).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/screen/X11WindowList.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using OlmarScreen::WindowEntry;
using OlmarScreen::X11WindowList;

constexpr int kServerWaitMs = 30000;

// An Xvfb on a display number the server picks, so parallel tests never share one.
class VirtualDisplay {
 public:
  bool Start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string program = testsupport::FindProgram("Xvfb");
      ::execl(program.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
    while (m_pid > 0 && number.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{fds[0], POLLIN, 0};
      char buffer[32];
      ssize_t n = 0;
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || (n = ::read(fds[0], buffer, sizeof buffer)) <= 0)
        break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    m_name = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  ~VirtualDisplay() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& Name() const { return m_name; }

 private:
  pid_t m_pid = -1;
  std::string m_name;
};

class X11WindowListChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::FindProgram("Xvfb").empty()) {
      if (testsupport::UnderCI()) FAIL() << "Xvfb is missing";
      GTEST_SKIP() << "Xvfb is missing";
    }
    ASSERT_TRUE(display.Start()) << "Xvfb did not come up";
    ::setenv("DISPLAY", display.Name().c_str(), 1);
    c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    list = std::make_unique<X11WindowList>();
  }
  void TearDown() override {
    list.reset();
    if (c) xcb_disconnect(c);
  }

  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }
  // Everything asked so far has been done by the server.
  void Sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

  void SetClass(xcb_window_t w, const std::string& cls) {
    const std::string value = "instance" + std::string(1, '\0') + cls + std::string(1, '\0');
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, value.size(),
                        value.data());
  }
  void SetCardinal(xcb_window_t w, const char* name, uint32_t value) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(name), XCB_ATOM_CARDINAL, 32, 1, &value);
  }
  void SetAtom(xcb_window_t w, const char* name, const char* value) {
    const xcb_atom_t a = Atom(value);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(name), XCB_ATOM_ATOM, 32, 1, &a);
  }
  // A mapped window at (x, y) of class "Before" and pid 77; with id, under that id.
  xcb_window_t Make(int16_t x, int16_t y, xcb_window_t id = 0) {
    const xcb_window_t w = id ? id : xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, x, y, 60, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    SetClass(w, "Before");
    SetCardinal(w, "_NET_WM_PID", 77);
    xcb_map_window(c, w);
    Sync();
    return w;
  }
  // The listed window standing at (x, y); an entry with owner "(none)" when none does.
  WindowEntry At(int x, int y) {
    for (const auto& e : list->Windows())
      if (e.bounds.topLeft() == QPointF(x, y)) return e;
    WindowEntry none;
    none.owner = "(none)";
    return none;
  }

  VirtualDisplay display;
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  std::unique_ptr<X11WindowList> list;
};

TEST_F(X11WindowListChanges, EveryChangeBeforeAQueryShowsInIt) {
  struct Case {
    const char* what;
    std::function<xcb_window_t(xcb_window_t)> change;  // the window listed at the place afterwards
    QString owner;
    qint64 pid;
    int layer;
  };
  const Case cases[] = {
      {"class renamed", [&](xcb_window_t w) { return SetClass(w, "After"), w; }, "After", 77, 0},
      {"pid named anew", [&](xcb_window_t w) { return SetCardinal(w, "_NET_WM_PID", 4242), w; }, "Before", 4242, 0},
      {"pid removed",
       [&](xcb_window_t w) { return xcb_delete_property(c, w, Atom("_NET_WM_PID")), w; }, "Before", 0, 0},
      {"kept above",
       [&](xcb_window_t w) { return SetAtom(w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"), w; }, "Before", 77, 1},
      {"made a dock",
       [&](xcb_window_t w) { return SetAtom(w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK"), w; }, "Before",
       77, 1},
      {"made the desktop",
       [&](xcb_window_t w) { return SetAtom(w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"), w; },
       "Before", 77, -1},
      // A change of a property the list does not read changes nothing.
      {"title changed",
       [&](xcb_window_t w) {
         xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "title");
         return w;
       },
       "Before", 77, 0},
      // The same id on a new window, which the list never watched.
      {"id given to a new window",
       [&](xcb_window_t w) {
         xcb_destroy_window(c, w);
         const xcb_window_t again = Make(300, 300, w);
         SetClass(again, "Renewed");
         xcb_delete_property(c, again, Atom("_NET_WM_PID"));
         return again;
       },
       "Renewed", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const xcb_window_t w = Make(300, 300);
    // Read twice: the second answer comes from what was kept.
    for (int i = 0; i < 2; ++i) {
      const WindowEntry before = At(300, 300);
      EXPECT_EQ(before.owner, "Before");
      EXPECT_EQ(before.pid, 77);
      EXPECT_EQ(before.layer, 0);
    }
    const xcb_window_t now = k.change(w);
    Sync();
    const WindowEntry after = At(300, 300);
    EXPECT_EQ(after.owner, k.owner);
    EXPECT_EQ(after.pid, k.pid);
    EXPECT_EQ(after.layer, k.layer);
    xcb_destroy_window(c, now);
    Sync();
  }
}

TEST_F(X11WindowListChanges, WindowsGoneOrUnmappedLeaveTheList) {
  const xcb_window_t kept = Make(10, 10);
  const xcb_window_t hidden = Make(100, 10);
  const xcb_window_t gone = Make(200, 10);
  ASSERT_EQ(list->Windows().size(), 3);
  xcb_unmap_window(c, hidden);
  xcb_destroy_window(c, gone);
  Sync();
  // Asked many times over, the errors of the gone window never pile up or break the list.
  for (int i = 0; i < 50; ++i) {
    const auto windows = list->Windows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows[0].bounds.topLeft(), QPointF(10, 10));
  }
  xcb_map_window(c, hidden);
  Sync();
  EXPECT_EQ(At(100, 10).owner, "Before");
  xcb_destroy_window(c, kept);
  Sync();
  EXPECT_EQ(list->Windows().size(), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
