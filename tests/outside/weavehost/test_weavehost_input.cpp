// The weavehost program reading its commands from standard input: the real program as a child
// process, fed through a pipe, its output checked line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"

extern char** environ;

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;

// Only a guard against a hung child; sanitizer builds need far less than this.
constexpr std::chrono::seconds kRunBound{120};
constexpr int kPollSliceMs = 50;
constexpr std::size_t kOutputBlock = 64 * 1024;
const std::string kPlugin = "libMemoWeave.dylib";
const std::string kReceivePrefix = "> " + kPlugin + " Receive ";

struct HostRun {
  bool finished = false;  // ended by itself within the bound
  int exitCode = -1;
  std::string out;
};

// Ignores SIGPIPE while alive, so a child that dies early fails the test instead of killing it.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &m_old);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &m_old, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction m_old {};
};

// Runs "weavehost libMemoWeave.dylib" with the input on standard input, written in pieces of at
// most `piece` bytes with `pause` between them, and closes it at the end. Writing and reading
// share one bounded poll loop, so neither side can block the other.
HostRun RunWithInput(const std::string& input, std::size_t piece, std::chrono::milliseconds pause) {
  HostRun run;
  IgnoreSigpipe sigpipe;
  int in[2];
  int out[2];
  if (::pipe(in) != 0) return run;
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string prog = testsupport::BinDir() + "weavehost";
  std::string module = kPlugin;
  char* argv[] = {&prog[0], &module[0], nullptr};
  // The child gets the default SIGPIPE back: an ignored signal would be inherited.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, prog.c_str(), &fa, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return run;
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);

  int writeFd = in[1];
  std::size_t written = 0;
  auto nextPieceAt = Clock::now();
  const auto deadline = Clock::now() + kRunBound;
  bool outOpen = true;
  std::vector<char> block(kOutputBlock);
  while (outOpen && Clock::now() < deadline) {
    if (writeFd >= 0 && written == input.size()) {
      ::close(writeFd);
      writeFd = -1;
    }
    const auto now = Clock::now();
    const bool writeNow = writeFd >= 0 && now >= nextPieceAt;
    auto wait = std::chrono::milliseconds(kPollSliceMs);
    if (writeFd >= 0 && !writeNow)
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(nextPieceAt - now));
    pollfd fds[2] = {{out[0], POLLIN, 0}, {writeNow ? writeFd : -1, POLLOUT, 0}};
    if (::poll(fds, 2, static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
    if (fds[1].revents & (POLLERR | POLLHUP)) {
      ::close(writeFd);
      writeFd = -1;
    } else if (fds[1].revents & POLLOUT) {
      const std::size_t count = std::min(piece, input.size() - written);
      const ssize_t n = ::write(writeFd, input.data() + written, count);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        nextPieceAt = Clock::now() + pause;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ::close(writeFd);
        writeFd = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(out[0], block.data(), block.size());
      if (n > 0)
        run.out.append(block.data(), static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        outOpen = false;
    }
  }
  if (writeFd >= 0) ::close(writeFd);
  ::close(out[0]);

  int status = 0;
  pid_t ended = 0;
  while (Clock::now() < deadline && (ended = ::waitpid(pid, &status, WNOHANG)) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
  if (ended != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return run;
  }
  run.finished = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The commands handed to the plug-in, in the order weavehost passed them on.
std::vector<std::string> Received(const std::vector<std::string>& lines) {
  std::vector<std::string> got;
  for (const auto& l : lines)
    if (l.rfind(kReceivePrefix, 0) == 0) got.push_back(l.substr(kReceivePrefix.size()));
  return got;
}

std::string Head(const std::string& text) {
  constexpr std::size_t kShown = 120;
  return text.size() <= kShown ? text : text.substr(0, kShown) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Compares without pasting megabytes into the failure message.
void ExpectSameCommands(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (got[i] == want[i]) continue;
    const auto diff = std::mismatch(got[i].begin(), got[i].end(), want[i].begin(), want[i].end());
    ADD_FAILURE() << "command " << i << " differs at byte " << (diff.first - got[i].begin())
                  << "\n got:  " << Head(got[i]) << "\n want: " << Head(want[i]);
  }
}

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// A JSON command of about `size` bytes whose payload numbers its own positions, so a block that
// is lost, repeated or swapped anywhere in it changes the text.
std::string LongJsonCommand(std::size_t size) {
  std::string json = "{\"cmd\":\"LONG_PAYLOAD\",\"data\":\"";
  json.reserve(size + 64);
  char cell[16];
  for (unsigned i = 0; json.size() < size; ++i) {
    std::snprintf(cell, sizeof cell, "%08u,", i);
    json += cell;
  }
  return json + "\"}";
}

TEST(WeavehostInput, AVeryLongLineAndTheCommandsAfterItArriveWholeAndInOrder) {
  constexpr std::size_t kLongLine = 20 * 1024 * 1024;
  const std::string longCommand = LongJsonCommand(kLongLine);
  const std::string input = "{\"cmd\":\"BEFORE\",\"n\":1}\n" + longCommand +
                            "\r\n"
                            "{\"cmd\":\"CHECK_ALL_SYNC\",\"taskId\":77}\n"
                            "wait IS_HAS_ALL_SYNC_COMMON\n"
                            "{\"cmd\":\"AFTER\",\"n\":2}\r\n"
                            "last line without a line end";
  const HostRun run = RunWithInput(input, input.size(), std::chrono::milliseconds(0));
  ASSERT_TRUE(run.finished) << "weavehost did not end within " << kRunBound.count() << " s\n" << Head(run.out);
  EXPECT_EQ(run.exitCode, 0) << Head(run.out);

  const std::vector<std::string> lines = SplitLines(run.out);
  ExpectSameCommands(Received(lines),
                     {"{\"cmd\":\"BEFORE\",\"n\":1}", longCommand, "{\"cmd\":\"CHECK_ALL_SYNC\",\"taskId\":77}",
                      "{\"cmd\":\"AFTER\",\"n\":2}", "last line without a line end"});
  // The wait runs between the commands around it, and the end of input stops the run cleanly.
  const std::size_t wait = IndexOf(lines, "wait IS_HAS_ALL_SYNC_COMMON: ok");
  ASSERT_LT(wait, lines.size()) << Head(run.out);
  EXPECT_LT(IndexOf(lines, kReceivePrefix + "{\"cmd\":\"CHECK_ALL_SYNC\",\"taskId\":77}"), wait);
  EXPECT_GT(IndexOf(lines, kReceivePrefix + "{\"cmd\":\"AFTER\",\"n\":2}"), wait);
  EXPECT_LT(IndexOf(lines, "weavehost: end of input, stopping"), IndexOf(lines, kPlugin + ": destroyed"));
  EXPECT_EQ(lines.back(), "weavehost: done");
}

// Short lines written a few bytes at a time reach the reader cut at every place, a "\r" apart
// from its "\n" included.
TEST(WeavehostInput, LinesCutAcrossSlowWritesArriveWhole) {
  const std::string input =
      "{\"cmd\":\"ONE\"}\r\n"
      "\n"
      "# a comment\n"
      "   {\"cmd\":\"TWO\",\"text\":\"a b\"}   \n"
      "\r\n"
      "@2 {\"cmd\":\"THREE\"}\n"
      "{\"cmd\":\"FOUR\"}";
  constexpr std::size_t kPiece = 2;  // both "\r\n" pairs fall across two pieces
  const HostRun run = RunWithInput(input, kPiece, std::chrono::milliseconds(2));
  ASSERT_TRUE(run.finished) << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.out;
  ExpectSameCommands(Received(SplitLines(run.out)), {"{\"cmd\":\"ONE\"}", "{\"cmd\":\"TWO\",\"text\":\"a b\"}",
                                                     "{\"cmd\":\"THREE\"}", "{\"cmd\":\"FOUR\"}"});
  EXPECT_NE(run.out.find("weavehost: end of input, stopping"), std::string::npos) << run.out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
