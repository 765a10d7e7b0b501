#pragma once
// A weavehost child signed in to the stand-in cloud, and one killed at a chosen request: the
// reruns after a kill compare its rows with an undisturbed run's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "outside/cloud/StandinCloud.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"

namespace weavehostrun {

struct Account {
  std::string openId;
  std::string token;
};

// Writes the user file into `work` and gives the command line of a child syncing notes into
// dbDir with the script `work + script`.
inline std::vector<std::string> SignedInArgs(const std::string& work, const Account& account, const std::string& host,
                                             const std::string& dbDir, const std::string& script) {
  testsupport::WriteFile(work + "/me.user", "openId=" + account.openId + "\ntoken=" + account.token +
                                                "\nisTourist=0\nnoteSyncOn=1\nloopTime=3600\nhost=" + host +
                                                "\ndatabaseDir=" + dbDir + "/\nstorageDir=" + dbDir + "/storage\n");
  return {testsupport::BinDir() + "weavehost", "--user", work + "/me.user", "--script", work + script,
          "libMemoWeave.dylib"};
}

// What the sqlite3 program prints for each query, each followed by "--".
inline std::string QueryRows(const std::string& db, std::initializer_list<const char*> sqls) {
  std::string out;
  for (const char* sql : sqls) {
    std::string part;
    EXPECT_EQ(testsupport::RunProgram(testsupport::SqliteArgs(db, sql), &part), 0) << sql;
    out += part + "--\n";
  }
  return out;
}

// Runs the child and kills it when `killNow` first holds for a request line the cloud logs.
// Success when the kill fired and the child died of it.
inline ::testing::AssertionResult RunKilledAt(standin::cloud::StandinCloud& cloud, const std::vector<std::string>& argv,
                                              const std::string& outPath, int timeoutMs,
                                              const std::function<bool(const std::string&)>& killNow) {
  testsupport::ChildToFile child;
  std::atomic<pid_t> victim{-1};
  std::atomic<bool> fired{false};
  cloud.SetRequestLog([&](const std::string& line) {
    if (killNow(line) && !fired.exchange(true)) {
      const pid_t pid = victim.load();
      if (pid > 0) kill(pid, SIGKILL);
    }
  });
  if (!child.Start(argv, outPath)) {
    cloud.SetRequestLog(nullptr);
    return ::testing::AssertionFailure() << "the child did not start";
  }
  victim = child.pid;
  const int status = child.Wait(timeoutMs);
  cloud.SetRequestLog(nullptr);
  if (!fired.load()) return ::testing::AssertionFailure() << "the kill never fired: " << testsupport::ReadFile(outPath);
  if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
    return ::testing::AssertionFailure() << "the child did not die of the kill: " << testsupport::ReadFile(outPath);
  return ::testing::AssertionSuccess();
}

}  // namespace weavehostrun
