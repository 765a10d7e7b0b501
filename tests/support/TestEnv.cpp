/*
 * Gives tests temporary folders, paths of the running program, and outside programs run with their
 * input and output piped. SetHomeDir must come before MakeTempDir for folders to land under that
 * home; until then they go to /tmp. Jq and the MD5 helpers go through RunProgram, which blocks
 * until the child ends, and they turn a failed run into false or an empty text.
 */
#include "tests/support/TestEnv.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/IO/Directory.h"

namespace testsupport {

namespace {
// Built on first use: helpers that run before main (static set-up of other files) may ask for it.
std::string& Home() {
  static std::string home;
  return home;
}
}  // namespace

void SetHomeDir(const std::string& home) { Home() = home; }

const std::string& HomeDir() { return Home(); }

std::string MakeTempDir(const std::string& prefix) {
  const std::string& home = Home();
  std::string base = (home.empty() ? std::string("/tmp") : home) + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated buffer. The
  // returned path has no trailing slash.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return std::string(buf.data());
}

std::string BinDir() { return SystemTool::IO::Directory::GetExcutableDirectory(); }

void PlaceProgram(const std::string& from, const std::string& to) {
  // A hard link fails across file systems, for instance; the copy then takes over, and it throws
  // if the target already exists.
  if (::link(from.c_str(), to.c_str()) == 0) return;
  std::filesystem::copy_file(from, to);
}

std::string SelfName() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length comes from n.
  const std::string full(path, static_cast<size_t>(n));
  return full.substr(full.rfind('/') + 1);
}

bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  // Appended last, so a match in PATH wins; an ordinary user's PATH often lacks these two folders.
  p += ":/usr/sbin:/sbin";
  std::stringstream ss(p);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return std::string();
}

std::vector<std::string> SqliteArgs(const std::string& db, const std::string& sql) {
  std::vector<std::string> argv = {"sqlite3", "-batch", "-cmd", ".timeout 30000", db};
  // With no SQL argument sqlite3 reads its statements from standard input, which RunProgram can
  // supply.
  if (!sql.empty()) argv.push_back(sql);
  return argv;
}

// Returns the child's exit status, 127 when the program is not found, and -1 when argv is empty,
// the set-up fails or a signal ended the child. Standard error is not captured.
int RunProgram(const std::vector<std::string>& argv, std::string* out, const std::string& input) {
  if (argv.empty()) return -1;
  int outPipe[2];
  int inPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; a write end of its own input left
  // open there would keep it from ever seeing end of file. The copies made by dup2 on 0 and 1 stay
  // open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (::pipe2(inPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return -1;
  }
  // posix_spawn shares the address space until exec: a fork would copy the page tables of a
  // large sanitizer process for every program a test runs.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    return rc == ENOENT ? 127 : -1;
  }
  // A large input can be taken in pieces; a child that stops reading ends the writing.
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(inPipe[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(inPipe[1]);
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(outPipe[0], buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
  ::close(outPipe[0]);
  // The wait comes after the output is drained: a child that prints more than the pipe holds would
  // block and never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = data;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Jq(const std::string& json, const std::string& filter) {
  std::string out;
  // With -e, jq exits 0 only if its last output is neither false nor null, so a missing field also
  // gives false.
  return RunProgram({"jq", "-e", filter}, &out, json) == 0;
}

namespace {
constexpr std::size_t kMd5HexLength = 32;

std::string DigestOf(const std::vector<std::string>& argv, const std::string& input) {
  std::string out;
  // md5sum prints the digest first and the file name after it, so the leading 32 characters are
  // enough.
  if (RunProgram(argv, &out, input) != 0 || out.size() < kMd5HexLength) return std::string();
  return out.substr(0, kMd5HexLength);
}
}  // namespace

std::string Md5sum(const std::string& path) { return DigestOf({"md5sum", path}, ""); }

std::string Md5Of(const std::string& bytes) { return DigestOf({"md5sum"}, bytes); }

bool HasNoChildren() {
  int status = 0;
  // With WNOHANG a running child gives 0, and a finished one gives its pid and is reaped by this
  // call; both return false. Only ECHILD means that no child is left.
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened reads as an empty text, the same as an empty file.
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace testsupport
