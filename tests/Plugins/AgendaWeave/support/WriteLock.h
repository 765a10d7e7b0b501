#pragma once
// A sqlite3 child that takes a database's write lock and keeps it until the test releases it: a
// lock held until an event, not for a time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace calendartest {

class WriteLock {
 public:
  explicit WriteLock(const std::string& db) : out(testsupport::MakeTempDir("lock") + "/out.txt") {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = testsupport::FindProgram("sqlite3");
    // -bail: a lock not taken ends it before "locked" is printed.
    std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>("-batch"),
                               const_cast<char*>("-bail"), const_cast<char*>(db.c_str()), nullptr};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input = in[1];
    // Waits out a write of the device's own (its instance builder writes now and then).
    const std::string take = ".timeout 30000\nBEGIN IMMEDIATE;\nSELECT 'locked';\n";
    if (::write(input, take.data(), take.size()) != static_cast<ssize_t>(take.size())) Release();
  }
  ~WriteLock() { Release(); }
  bool Held() { return WaitUntil([&] { return testsupport::ReadFile(out).find("locked") != std::string::npos; }); }
  // Ends the input: sqlite3 rolls back and exits.
  void Release() {
    if (input >= 0) ::close(input);
    input = -1;
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  std::string out;
  pid_t pid = -1;
  int input = -1;
};

}  // namespace calendartest
