/*
 * Finds the user's home folder, from the environment first and then from the user database, behind
 * a replaceable service.
 */
#include "platform/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

std::atomic<IHomeFolder*> g_homeOverride{nullptr};

std::string WithoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string LinuxHomeFolder::FromUserDatabase() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buf(static_cast<std::size_t>(size));
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc;
  // ERANGE means the buffer was too small for the entry. It doubles, from 16384 say, until it
  // reaches 1048576 bytes; if that fails too, rc stays ERANGE and the result is empty.
  while ((rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::string();
  // pw_dir points into buf, so the text is copied before buf goes away.
  return WithoutFinalSlash(found->pw_dir);
}

std::string LinuxHomeFolder::HomeDir() const {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return WithoutFinalSlash(home);
  return FromUserDatabase();
}

IHomeFolder& HomeFolder() {
  static LinuxHomeFolder linuxHome;
  IHomeFolder* p = g_homeOverride.load();
  return p ? *p : linuxHome;
}

void SetHomeFolder(IHomeFolder* home) { g_homeOverride.store(home); }

}  // namespace platform
