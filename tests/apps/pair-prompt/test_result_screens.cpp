// The result windows on the test's own virtual display, each shown by a child process (a copy of
// this binary): placed, clicked by xdotool, kept as a picture in <build>/artefacts/PairPrompt/.
// "查看" reaches a stub xdg-open on the child's PATH and a file manager stand-in on a private
// session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include <fstream>
#include <map>
#include <sstream>

#include <json/json.h>

#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/ResultWindow.h"
#include "apps/pair-prompt/ResultWindow1.h"
#include "apps/pair-prompt/ResultWindow2.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

// Returns false on malformed text and drops the reader's error, so callers print the text they
// tried to parse.
bool ParseJson(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  return Json::parseFromStream(builder, in, &value, &errors);
}

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Writes where the window's buttons lie (window coordinates), one "name x y" line each.
void WritePoints(QWidget& window, const std::string& path) {
  std::string text;
  for (auto* button : window.findChildren<QPushButton*>()) {
    // The centre is mapped to the window through whatever parents lie between, so nested buttons
    // come out right.
    const QPoint at = button->mapTo(&window, button->rect().center());
    text += button->objectName().toStdString() + " " + std::to_string(at.x()) + " " + std::to_string(at.y()) + "\n";
  }
  // The parent test polls this path and reads it as soon as it has content. Writing beside it and
  // renaming shows the parent either nothing or the whole text, never half a line.
  testsupport::WriteFile(path + ".tmp", text);
  std::rename((path + ".tmp").c_str(), path.c_str());
}

// Run as a child: shows the result window PAIRPROMPT_RESULT_KIND (0, 1, 2) with the title, text
// and files (a JSON array) of its environment, in the given home, until a button ends it.
TEST(PairPromptResultChild, DISABLED_Show) {
  // The DISABLED_ prefix keeps this out of normal runs; the parent starts it with the flag that
  // includes disabled tests. Started without its environment, it stops at the assertion.
  const char* home = std::getenv("PAIRPROMPT_CHILD_HOME");
  ASSERT_TRUE(home);
  ::setenv("HOME", home, 1);
  qInstallMessageHandler(CustomLogMessageHandler);
  const std::string kind = std::getenv("PAIRPROMPT_RESULT_KIND");
  const QString title = QString::fromUtf8(std::getenv("PAIRPROMPT_RESULT_TITLE"));
  const QString text = QString::fromUtf8(std::getenv("PAIRPROMPT_RESULT_TEXT"));
  Json::Value list;
  ASSERT_TRUE(ParseJson(std::getenv("PAIRPROMPT_RESULT_FILES"), list));
  QStringList files;
  for (const auto& f : list) files << QString::fromStdString(f.asString());
  const std::string points = std::getenv("PAIRPROMPT_RESULT_POINTS");
  // The three classes take different arguments in ShowWindow, so each is called through its own
  // pointer while this one owns the widget.
  std::unique_ptr<QWidget> window;
  if (kind == "0") {
    auto* w = new ResultWindow;
    window.reset(w);
    w->ShowWindow(title, text, files);
  } else if (kind == "1") {
    auto* w = new ResultWindow1;
    window.reset(w);
    w->ShowWindow(title, text);
  } else {
    auto* w = new ResultWindow2;
    window.reset(w);
    w->ShowWindow(title);
  }
  // The points are taken after ShowWindow, when the layout has given the buttons their places.
  WritePoints(*window, points);
  // Runs until the process is ended from within: the parents expect SIGTERM after a click, not a
  // normal return from here.
  QApplication::exec();
}

// The parent side of these tests: it starts the child, finds its window from outside, clicks it
// and judges by the exit signal, the registry, the log and the opener's record.
class PairPromptResultScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SCREEN_TOOLS();
    apptest::ClearPairPromptFiles();
    m_dir = testsupport::MakeTempDir("result");
    // The opener stub records its arguments, each followed by a zero byte.
    m_stubDir = m_dir + "/bin";
    m_openerLog = m_dir + "/xdg-open.args";
    testsupport::RunProgram({"mkdir", "-p", m_stubDir});
    // The zero byte after each argument keeps paths with spaces or newlines apart. The move at the
    // end means a reader finds either no record or a complete one.
    testsupport::WriteFile(m_stubDir + "/xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + m_openerLog +
                                                         ".tmp\" && mv \"" + m_openerLog + ".tmp\" \"" + m_openerLog +
                                                         "\"\n");
    testsupport::RunProgram({"chmod", "755", m_stubDir + "/xdg-open"});
  }

  // Shows the window kind in a child; fills the window id and the buttons' points.
  void Show(apptest::ProgramChild& child, const std::string& kind, const std::string& title,
            const std::string& text, const std::vector<std::string>& files,
            std::map<std::string, std::string> env = {}) {
    // The files travel as JSON in one environment variable, so quotes and newlines in their names
    // arrive unchanged.
    Json::Value list(Json::arrayValue);
    for (const auto& f : files) list.append(f);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string points = m_dir + "/points." + kind;
    // A points file from an earlier child of the same kind would satisfy the wait below at once,
    // with coordinates that may be wrong.
    std::remove(points.c_str());
    env["PAIRPROMPT_CHILD_HOME"] = testsupport::HomeDir();
    env["PAIRPROMPT_RESULT_KIND"] = kind;
    env["PAIRPROMPT_RESULT_TITLE"] = title;
    env["PAIRPROMPT_RESULT_TEXT"] = text;
    env["PAIRPROMPT_RESULT_FILES"] = Json::writeString(writer, list);
    env["PAIRPROMPT_RESULT_POINTS"] = points;
    env["QT_QPA_PLATFORM"] = "xcb";
    // The stub's folder comes first, so it is found before a real xdg-open.
    env["PATH"] = m_stubDir + ":" + std::getenv("PATH");
    // Unless a test brings its own bus, the address names a socket that does not exist, so the
    // child cannot reach the session bus of whoever runs the tests.
    if (!env.count("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + m_dir + "/no-bus";
    ASSERT_TRUE(child.Start({testsupport::BinDir() + testsupport::SelfName(), "--gtest_also_run_disabled_tests",
                             "--gtest_filter=PairPromptResultChild.DISABLED_Show"},
                            env));
    m_window = apptest::WindowOfProcess(child.Pid());
    ASSERT_FALSE(m_window.empty()) << child.Output();
    // The window can be found before the child has written its points, so both are waited for.
    ASSERT_TRUE(apptest::WaitUntil([&] { return !testsupport::ReadFile(points).empty(); }));
    std::istringstream in(testsupport::ReadFile(points));
    std::string name;
    int x = 0, y = 0;
    m_points.clear();
    while (in >> name >> x >> y) m_points[name] = QPoint(x, y);
  }

  // The window sits in the bottom-right corner of the screen's available size, 10 pixels in.
  void ExpectPlaced() {
    const QSize available = QGuiApplication::screens().first()->availableSize();
    const apptest::Geometry at = apptest::WindowGeometry(m_window);
    // Only the horizontal position has the 10-pixel gap; the lower edge meets the end of the
    // available height. On 1024 by 768, a window of 388 by 380 would sit at x 626 and y 388.
    EXPECT_EQ(at.x, available.width() - at.width - 10);
    EXPECT_EQ(at.y, available.height() - at.height);
  }

  void Click(const std::string& button) {
    // Without this check, operator[] would add a missing button at 0, 0 and the click would land
    // in the window's corner.
    ASSERT_TRUE(m_points.count(button)) << button;
    // A synchronous move to where the pointer already is waits for a motion that never comes.
    apptest::Run({"xdotool", "mousemove", "--sync", "0", "0"});
    apptest::ClickAt(m_window, m_points[button].x(), m_points[button].y());
  }

  // Works from the parent because the child is given the test's own home, and so both use the same
  // registry file.
  bool Registered(pid_t pid) { return PairPrompt::RegisteredProcesses().contains(QString::number(pid)); }

  // The opener stub's arguments once it has run.
  std::vector<std::string> OpenerArgs() {
    std::string raw;
    // When the opener never runs, the wait ends without a record and the list comes back empty,
    // which fails the caller's comparison.
    apptest::WaitUntil([&] {
      raw = testsupport::ReadFile(m_openerLog);
      return !raw.empty();
    });
    std::vector<std::string> args;
    std::size_t from = 0;
    // Each zero byte closes one argument: "a", zero, "b", zero gives a and b.
    for (std::size_t zero; (zero = raw.find('\0', from)) != std::string::npos; from = zero + 1)
      args.push_back(raw.substr(from, zero - from));
    return args;
  }

  std::string m_dir, m_stubDir, m_openerLog, m_window;
  std::map<std::string, QPoint> m_points;
};

TEST_F(PairPromptResultScreens, EachWindowIsPlacedRegisteredAsItsPartSaysAndEndsOnKnow) {
  struct Case {
    std::string kind;
    bool registers;
  };
  for (const Case& c : {Case{"0", true}, Case{"1", true}, Case{"2", false}}) {
    SCOPED_TRACE(c.kind);
    // An earlier popup's entry: the storage-full notice leaves the registry byte for byte alone.
    {
      // The settings object must be destroyed before the file is read below, as that is when the
      // entry is sure to be on disk.
      QSettings settings(PairPrompt::RegistryFile(), QSettings::IniFormat);
      settings.setValue("PORCESSID/processid", QStringList{"", "777"});
    }
    const std::string before = testsupport::ReadFile(PairPrompt::RegistryFile().toStdString());
    apptest::ProgramChild child;
    Show(child, c.kind, "接收成功",
         "已接收Ann向您发送的3张图片,已存储至/home/ann/Downloads/接收的文件。", {"/tmp/a.jpg"});
    if (c.registers) {
      // Registration happens in the child at its own pace, so it is waited for; checking right
      // after the window appears could be too early.
      ASSERT_TRUE(apptest::WaitUntil([&] { return Registered(child.Pid()); }));
    }
    ExpectPlaced();
    EXPECT_EQ(apptest::WindowName(m_window), "Form");
    apptest::Screenshot("PairPrompt", TestName() + "_" + c.kind);
    Click("pb_know");
    ASSERT_TRUE(child.WaitExit());
    // A button ends the popup by SIGTERM, so the signal is checked and not an exit code. The
    // popup's own entry must be gone by then.
    EXPECT_TRUE(child.Signalled(SIGTERM)) << child.Status() << child.Output();
    EXPECT_FALSE(Registered(child.Pid()));
    if (!c.registers) {
      EXPECT_EQ(testsupport::ReadFile(PairPrompt::RegistryFile().toStdString()), before);
      EXPECT_TRUE(testsupport::Has(apptest::PairPromptLog(), "ResultWindow2::KnowSlot enter:"));
    }
    // Know opens nothing.
    EXPECT_EQ(testsupport::ReadFile(m_openerLog), "");
  }
}

TEST_F(PairPromptResultScreens, ViewOpensTheOneFileWithXdgOpen) {
  // The space and brackets show that the path reaches the opener as one argument, not through a
  // shell. The file is never created, as the stub only records its name.
  const std::string file = m_dir + "/in/photo (1).jpg";
  apptest::ProgramChild child;
  Show(child, "0", "接收成功", "已接收Ann向您发送的1张图片,已存储至" + m_dir + "/in。", {file});
  apptest::Screenshot("PairPrompt", TestName());
  Click("pb_view");
  ASSERT_TRUE(child.WaitExit());
  EXPECT_TRUE(child.Signalled(SIGTERM));
  EXPECT_EQ(OpenerArgs(), std::vector<std::string>{file});
  EXPECT_FALSE(Registered(child.Pid()));
}

// A private session bus; its address, empty when it did not start.
class PrivateBus {
 public:
  std::string Start() {
    // Its socket goes in the test's own folder, not the session configuration's /tmp.
    if (!m_daemon.Start({testsupport::FindProgram("dbus-daemon"), "--session", "--nofork", "--print-address=1",
                         "--address=unix:dir=" + testsupport::HomeDir()}))
      return std::string();
    std::string address;
    // The daemon prints its address on standard output. Only text up to a newline is taken, so an
    // address that is still being written is not used.
    apptest::WaitUntil([&] {
      const std::string out = m_daemon.Output();
      const auto end = out.find('\n');
      if (end == std::string::npos) return false;
      address = out.substr(0, end);
      return true;
    });
    return address;
  }

 private:
  apptest::ProgramChild m_daemon;
};

TEST_F(PairPromptResultScreens, ViewRevealsSeveralFilesThroughTheFileManagerOrOpensTheFolder) {
  REQUIRE_PROGRAM("dbus-daemon");
  const std::string python = testsupport::PythonWithModule("dbus");
  // The file manager's script needs both modules. Under CI a missing one fails the test, so the
  // coverage cannot vanish unnoticed; elsewhere the test is skipped.
  if (python.empty() || testsupport::RunProgram({python, "-c", "import gi.repository.GLib"}) != 0) {
    if (testsupport::UnderCI()) FAIL() << "python3-dbus and python3-gi are needed under CI";
    GTEST_SKIP() << "python3-dbus or python3-gi missing";
  }
  const std::string first = m_dir + "/in/a.jpg";
  // The second name holds a quote, a backslash followed by the letter n, and a real newline, so a
  // wrong escape or unescape on the way changes it. It also lies in another folder than the other
  // two.
  const std::vector<std::string> files = {first, m_dir + "/other/we\"ird\\na\nme.png", m_dir + "/in/notes"};
  for (const bool service : {true, false}) {
    SCOPED_TRACE(service);
    // Both rounds share one folder, so the opener's record and the log are cleared; otherwise the
    // first round's traces could decide the second.
    std::remove(m_openerLog.c_str());
    apptest::ClearPairPromptLog();
    // Declared before the file manager and the child, the bus is destroyed after them, so neither
    // loses it while its object still exists.
    PrivateBus bus;
    const std::string address = bus.Start();
    ASSERT_FALSE(address.empty());
    const std::string record = m_dir + "/showitems." + std::to_string(service);
    apptest::ProgramChild manager;
    if (service) {
      const std::string ready = m_dir + "/ready";
      std::remove(ready.c_str());
      ASSERT_TRUE(manager.Start({python,
                                 testsupport::BinDir() + "pairprompt_filemanager1_standin.py", record, ready},
                                {{"DBUS_SESSION_BUS_ADDRESS", address}}));
      // The click must not come before the file manager is on the bus, or the popup would take the
      // path meant for the round without it.
      ASSERT_TRUE(apptest::WaitUntil([&] { return !testsupport::ReadFile(ready).empty(); })) << manager.Output();
    }
    apptest::ProgramChild child;
    Show(child, "0", "接收完成,部分失败", "已接收Ann向您发送的3个文件,已存储至" + m_dir + "/in,1个文件接收失败。",
         files, {{"DBUS_SESSION_BUS_ADDRESS", address}});
    apptest::Screenshot("PairPrompt", TestName() + (service ? "_service" : "_none"));
    Click("pb_view");
    ASSERT_TRUE(child.WaitExit());
    EXPECT_TRUE(child.Signalled(SIGTERM));
    const std::string log = apptest::PairPromptLog();
    EXPECT_TRUE(testsupport::Has(log, "start SelectFiles")) << log;
    // The folder passed along is that of the first file, although the files lie in two.
    EXPECT_TRUE(testsupport::Has(log, "\"" + m_dir + "/in\" start SelectFiles")) << log;
    if (service) {
      // One call with the three files, each reaching the stand-in as the same path.
      Json::Value calls(Json::arrayValue);
      ASSERT_TRUE(apptest::WaitUntil([&] { return !testsupport::ReadFile(record).empty(); }));
      std::istringstream lines(testsupport::ReadFile(record));
      std::string line;
      // Each call is one line of JSON. The newline in the second name is escaped there, so it does
      // not break the line.
      while (std::getline(lines, line)) {
        Json::Value call;
        ASSERT_TRUE(ParseJson(line, call)) << line;
        calls.append(call);
      }
      ASSERT_EQ(calls.size(), 1u);
      ASSERT_EQ(calls[0]["paths"].size(), 3u);
      for (Json::ArrayIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[0]["paths"][i].asString(), files[i]);
        // A result of 0 from rfind with start 0 means the text begins with the prefix, here a file
        // URI without a host.
        EXPECT_EQ(calls[0]["uris"][i].asString().rfind("file:///", 0), 0u) << calls[0]["uris"][i].asString();
      }
      EXPECT_EQ(testsupport::ReadFile(m_openerLog), "");
    } else {
      // With no file manager on the bus, ShowItems fails and the first file's folder is opened
      // through xdg-open, as one argument and without the file names.
      EXPECT_EQ(OpenerArgs(), std::vector<std::string>{m_dir + "/in"});
      EXPECT_TRUE(testsupport::Has(log, "ShowItems failed:")) << log;
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
