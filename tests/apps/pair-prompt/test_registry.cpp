// The popup registry's operations on the file, in process (children: test_program.cpp).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

#include "apps/pair-prompt/PopupRegistry.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

// Writes through the same settings class as the registry, so lists are stored in its own notation.
// The settings object writes its changes when destroyed, so the file is complete once this
// returns.
void Store(const QStringList& list) {
  QSettings settings(PairPrompt::RegistryFile(), QSettings::IniFormat);
  settings.beginGroup("PORCESSID");
  settings.setValue("processid", list);
  settings.endGroup();
}

std::string RawFile() { return testsupport::ReadFile(PairPrompt::RegistryFile().toStdString()); }

TEST(PairPromptRegistry, OperationsOnTheStoredList) {
  const QString self = QString::number(QCoreApplication::applicationPid());
  // The three operations share one table, as each is judged only by the list it leaves.
  enum Op { End, Register, Unregister };
  struct Case {
    const char* name;
    QStringList before;  // empty: no file
    Op op;
    QStringList after;
  };
  // The end row mixes values that are no single process: to kill(), 0 means the caller's group and
  // -1 every process it may signal. 99999999999 does not fit a 32-bit process id. The list left is
  // one empty text, not an empty file.
  const Case cases[] = {
      {"register without a file", {}, Register, {self}},
      {"register after an end", {""}, Register, {"", self}},
      {"unregister removes the first own entry only", {self, self}, Unregister, {self}},
      {"unregister keeps other entries", {"4711", self, "junk"}, Unregister, {"4711", "junk"}},
      {"unregister without an own entry", {"4711"}, Unregister, {"4711"}},
      {"end empties the list of junk, negative, zero and own entries", {"", "-1", "0", "x9", self, "99999999999"},
       End, {""}},
  };
  for (const Case& c : cases) {
    // Each row starts without a file, so nothing carries over from the row before; an empty list
    // then leaves it missing.
    std::remove(PairPrompt::RegistryFile().toStdString().c_str());
    if (!c.before.isEmpty()) Store(c.before);
    switch (c.op) {
      case End: PairPrompt::EndEarlierPopups(); break;
      case Register: PairPrompt::RegisterProcess(); break;
      case Unregister: PairPrompt::UnregisterProcess(); break;
    }
    EXPECT_EQ(PairPrompt::RegisteredProcesses(), c.after) << c.name << "\n" << RawFile();
  }
  // The settings class's own notation: an empty text, then ", <id>" once registered.
  std::remove(PairPrompt::RegistryFile().toStdString().c_str());
  // The end must come first: it leaves the one empty entry that stands before the comma once the
  // id is added.
  PairPrompt::EndEarlierPopups();
  EXPECT_TRUE(testsupport::Has(RawFile(), "[PORCESSID]\nprocessid=\n")) << RawFile();
  PairPrompt::RegisterProcess();
  EXPECT_TRUE(testsupport::Has(RawFile(), "processid=, " + self.toStdString() + "\n")) << RawFile();
}

TEST(PairPromptRegistry, LockFilesOfAPopupEndedMidWriteDoNotHoldUpTheNext) {
  // What a popup ended in the middle of a write leaves: the settings class's lock file, empty
  // and fresh, and our own lock file.
  std::remove(PairPrompt::RegistryFile().toStdString().c_str());
  const std::string folder = apptest::AppSupport() + "/tessary/log/pairPrompt";
  testsupport::RunProgram({"mkdir", "-p", folder});
  testsupport::WriteFile(folder + "/process.ini.lock", "");
  testsupport::WriteFile(folder + "/process.lock", "");
  // Timing starts once the lock files are in place, so a wait for them to go stale would count
  // against the limit.
  QElapsedTimer clock;
  clock.start();
  PairPrompt::RegisterProcess();
  EXPECT_LT(clock.elapsed(), 5000);
  // Being quick is not enough: the entry must also have been written despite the leftover locks.
  EXPECT_EQ(PairPrompt::RegisteredProcesses(), QStringList{QString::number(QCoreApplication::applicationPid())});
}

TEST(PairPromptRegistry, EndOwnProcessRunsTheReplacedAction) {
  int ended = 0;
  PairPrompt::SetEndOwnProcessAction([&ended] { ++ended; });
  PairPrompt::EndOwnProcess();
  // The action holds a reference to the local counter, so it is taken out before the test returns.
  PairPrompt::SetEndOwnProcessAction(nullptr);
  EXPECT_EQ(ended, 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
