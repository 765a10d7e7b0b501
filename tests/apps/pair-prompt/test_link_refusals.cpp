// The program's own files under hostile ground: links in place of the log, the registry, its lock
// and the allow list; an allow list too large to read; a log that grows while running; the key
// files of the segment after the process.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/MainWindow.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using pairprompttest::ProgramLog;

std::string PromptFolder() { return apptest::AppSupport() + "/tessary/log/pairPrompt"; }
std::string AllowList() { return MainWindow::DataFolder().toStdString() + "/allow_devices"; }

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// What the process writes to its standard error while fn runs.
std::string StandardError(const std::function<void()>& fn) {
  const std::string file = testsupport::MakeTempDir("stderr") + "/err.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(to, 2);
  ::close(to);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return testsupport::ReadFile(file);
}

bool OnRequestPage(MainWindow& window) {
  return !window.findChild<QWidget*>("ConfWindow")->isHidden() && window.findChild<QWidget*>("GifWindow")->isHidden();
}

class PairPromptLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::ClearPairPromptFiles();
    testsupport::RunProgram({"mkdir", "-p", PromptFolder(), MainWindow::DataFolder().toStdString()});
    m_outside = testsupport::MakeTempDir("outside");
  }
  // A link at place to a file outside holding content (dangling: to a name that does not exist).
  std::string PlantLink(const std::string& place, bool dangling, const std::string& content) {
    const std::string target = m_outside + "/target-" + std::to_string(++m_count);
    if (!dangling) testsupport::WriteFile(target, content);
    std::remove(place.c_str());
    EXPECT_EQ(::symlink(target.c_str(), place.c_str()), 0) << place;
    return target;
  }
  std::string m_outside;
  int m_count = 0;
};

TEST_F(PairPromptLinks, RegistryLockAndAllowListAreNeverFollowed) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  const std::string self = std::to_string(QCoreApplication::applicationPid());
  struct Case {
    const char* name;
    std::string place;
    const char* refusal;
    // What the program does there; checks of its own outcome.
    std::function<void()> run;
  };
  const Case cases[] = {
      {"lock", PromptFolder() + "/process.lock", "process.lock is a link, not followed",
       [&] {
         // Without its lock the registry still works.
         PairPrompt::RegisterProcess();
         EXPECT_EQ(PairPrompt::RegisteredProcesses(), QStringList{QString::fromStdString(self)});
       }},
      {"registry", PromptFolder() + "/process.ini", "process.ini is a link, not followed",
       [&] {
         // Neither read nor written: an empty list.
         PairPrompt::RegisterProcess();
         EXPECT_TRUE(PairPrompt::RegisteredProcesses().isEmpty());
       }},
      {"allow list", AllowList(), "allow_devices is a link, not followed",
       [&] {
         // The target lists the device, yet the user is asked.
         MainWindow window(nullptr, "Ann", "id42");
         EXPECT_TRUE(OnRequestPage(window));
       }},
  };
  for (const bool dangling : {false, true}) {
    for (const Case& c : cases) {
      const std::string content = "[PORCESSID]\nprocessid=4711\nid42\n";
      const std::string target = PlantLink(c.place, dangling, content);
      {
        ProgramLog log;
        c.run();
      }
      const std::string what = std::string(c.name) + (dangling ? " (dangling)" : "");
      EXPECT_TRUE(IsLink(c.place)) << what;
      if (dangling) {
        EXPECT_FALSE(Exists(target)) << what;
      } else {
        EXPECT_EQ(testsupport::ReadFile(target), content) << what;
      }
      EXPECT_EQ(testsupport::Occurrences(apptest::PairPromptLog(), c.refusal), c.place == AllowList() ? 1 : 2)
          << what << "\n" << apptest::PairPromptLog();
      std::remove(c.place.c_str());
    }
  }
  // Recording the device on an allowed request does not go through a link either.
  const std::string target = PlantLink(AllowList(), true, "");
  {
    ProgramLog log;
    pairprompttest::EndCounter ends;
    MainWindow window(nullptr, "Ann", "id42");
    window.findChild<QCheckBox*>("checkBox")->setChecked(true);
    window.findChild<QPushButton*>("BtnAgreeConnect")->click();
    ends.WaitForEnd();
  }
  EXPECT_FALSE(Exists(target));
  EXPECT_EQ(testsupport::Occurrences(apptest::PairPromptLog(), "allow_devices is a link, not followed"), 2)
      << apptest::PairPromptLog();
}

TEST_F(PairPromptLinks, ALogLinkIsNeitherWrittenNorEmptied) {
  // In process: the lines are lost, the target keeps its bytes, one line tells of it.
  const std::string log = PromptFolder() + "/log.txt";
  const std::string content = "the user's own file\n";
  const std::string target = PlantLink(log, false, content);
  const std::string dangling = m_outside + "/nothing";
  const std::string told = StandardError([&] {
    const QtMessageHandler previous = qInstallMessageHandler(CustomLogMessageHandler);
    for (int i = 0; i < 3; ++i) qDebug() << "a line" << i;
    std::remove(log.c_str());
    EXPECT_EQ(::symlink(dangling.c_str(), log.c_str()), 0);
    qDebug() << "one more line";
    qInstallMessageHandler(previous);
  });
  EXPECT_EQ(testsupport::ReadFile(target), content);
  EXPECT_FALSE(Exists(dangling));
  EXPECT_LE(testsupport::Occurrences(told, "log.txt is a link, not followed"), 1) << told;

  // The program at its start: a log link to a file larger than the limit is not emptied.
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  const std::string large(10485761, 'x');
  const std::string bigTarget = PlantLink(log, false, large);
  apptest::ProgramChild child;
  ASSERT_TRUE(child.Start({apptest::ProgramPath("PairPrompt"), "1"}));
  ASSERT_TRUE(child.WaitExit());
  EXPECT_TRUE(child.Exited(0)) << child.Output();
  EXPECT_TRUE(testsupport::ReadFile(bigTarget) == large) << testsupport::ReadFile(bigTarget).size();
  EXPECT_TRUE(IsLink(log));
  EXPECT_EQ(testsupport::Occurrences(child.Output(), "log.txt is a link, not followed"), 1) << child.Output();
}

TEST_F(PairPromptLinks, AnAllowListOverOneMebibyteIsNotReadAndNoEntryIsLogged) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  struct Case {
    const char* name;
    std::size_t size;
    bool allowed;
  };
  // The device is listed first, the rest is other devices' ids.
  const Case cases[] = {
      {"just 1 MiB is read", std::size_t(1) << 20, true},
      {"one byte more is not", (std::size_t(1) << 20) + 1, false},
  };
  for (const Case& c : cases) {
    std::string list = "id42\n";
    while (list.size() < c.size) list += "other-device-" + std::to_string(list.size()) + "\n";
    list.resize(c.size - 1);
    list += "\n";
    testsupport::WriteFile(AllowList(), list);
    pairprompttest::EndCounter ends;
    {
      ProgramLog log;
      MainWindow window(nullptr, "Ann", "id42");
      EXPECT_EQ(!OnRequestPage(window), c.allowed) << c.name;
      if (c.allowed) ends.WaitForEnd();
    }
    const std::string text = apptest::PairPromptLog();
    EXPECT_EQ(testsupport::Occurrences(text, "allow_devices larger than 1 MiB, not read"), c.allowed ? 0 : 1) << c.name;
    EXPECT_EQ(testsupport::ReadFile(AllowList()), list) << c.name;
  }
  // A list of many other devices is looked through without a line per entry.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "other-device-" + std::to_string(i) + "\n";
  testsupport::WriteFile(AllowList(), many);
  {
    ProgramLog log;
    MainWindow window(nullptr, "Ann", "id42");
    EXPECT_TRUE(OnRequestPage(window));
  }
  EXPECT_FALSE(testsupport::Has(apptest::PairPromptLog(), "other-device-"));
  EXPECT_LT(apptest::PairPromptLog().size(), 4096u);
}

TEST(PairPromptLogWhileRunning, StartsOverPastTenMebibytes) {
  const std::string path = PromptFolder() + "/log.txt";
  const QString line(1023, QChar('y'));
  std::size_t largest = 0;
  {
    ProgramLog log;
    qDebug().noquote() << "the first line";
    // 12 MiB of lines.
    for (int i = 0; i < 12 * 1024; ++i) {
      qDebug().noquote() << line;
      struct stat st {};
      if (i % 256 == 0 && ::stat(path.c_str(), &st) == 0) largest = std::max<std::size_t>(largest, st.st_size);
    }
    qDebug().noquote() << "the last line";
  }
  const std::string text = testsupport::ReadFile(path);
  EXPECT_LE(text.size(), 10485760u);
  EXPECT_LT(largest, 12u << 20);
  EXPECT_FALSE(testsupport::Has(text, "the first line"));
  EXPECT_TRUE(testsupport::Has(text, "the last line"));
}

TEST(PairPromptSegmentFiles, KeyFilesGoWithTheProcess) {
  // The test's temporary folder holds only what its own processes made.
  const QDir folder(QDir::tempPath());
  ASSERT_TRUE(testsupport::Has(QDir::tempPath().toStdString(), testsupport::HomeDir()));
  const auto keyFiles = [&] { return folder.entryList({"qipc_*pairPrompt*"}, QDir::Files | QDir::System); };
  const QStringList before = keyFiles();
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool signalled;
  };
  const Case cases[] = {
      // Returns from its entry.
      {"too few arguments", {"1"}, false},
      // A popup ends itself with the termination signal: a listed device's request is allowed.
      {"allowed at once", {"3", "Ann", "id42"}, true},
  };
  testsupport::RunProgram({"mkdir", "-p", MainWindow::DataFolder().toStdString()});
  testsupport::WriteFile(AllowList(), "id42\n");
  for (const Case& c : cases) {
    std::vector<std::string> argv{apptest::ProgramPath("PairPrompt")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    apptest::ProgramChild child;
    ASSERT_TRUE(child.Start(argv));
    ASSERT_TRUE(child.WaitExit()) << c.name;
    EXPECT_EQ(c.signalled, child.Signalled(SIGTERM)) << c.name << " " << child.Status();
    EXPECT_EQ(keyFiles(), before) << c.name << "\n" << child.Output();
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
