/*
 * Turns raw inotify records into FileWatchEvent values for a set of folders. Watch registers a
 * folder and stores its descriptor in two maps, one for each direction of lookup; ReadEvents
 * drains the queue and uses the descriptor to rebuild full paths, dropping the entry when a folder
 * goes away. WaitEvents only sleeps, so the owner calls ReadEvents after it. Wake touches just the
 * eventfd, while the maps have no lock and belong to the one owner.
 */
#include "platform/InotifyFileWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// IN_ONLYDIR makes the kernel refuse a path that is not a folder.
constexpr std::uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::mutex g_factoryMutex;
FileWatchFactory g_factory;

FileWatchCause CauseOf(std::uint32_t mask) {
  if (mask & IN_CREATE) return FileWatchCause::kCreated;
  if (mask & IN_MODIFY) return FileWatchCause::kModified;
  if (mask & IN_MOVED_TO) return FileWatchCause::kMovedIn;
  if (mask & IN_DELETE) return FileWatchCause::kDeleted;
  if (mask & IN_MOVED_FROM) return FileWatchCause::kMovedOut;
  return FileWatchCause::kOther;
}

}  // namespace

InotifyFileWatch::InotifyFileWatch() {
  m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The constructor cannot return an error, so the errno is kept for Watch to report.
  if (m_fd < 0) m_openError = errno;
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

InotifyFileWatch::~InotifyFileWatch() {
  if (m_fd >= 0) ::close(m_fd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

bool InotifyFileWatch::WaitEvents(int timeoutMs) {
  if (m_fd < 0 || m_wakeFd < 0) return false;
  pollfd waits[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(waits, 2, timeoutMs < 0 ? -1 : timeoutMs);
    // A timeout, a wake and pending events all return true; ReadEvents tells whether there is
    // anything to handle.
    if (n >= 0) return true;
    if (errno != EINTR) return false;
  }
}

void InotifyFileWatch::Wake() {
  if (m_wakeFd < 0) return;
  // Never read back: every later wait ends at once too.
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
  (void)ignored;
}

std::string InotifyFileWatch::Trimmed(const std::string& folder) {
  std::string out = folder;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool InotifyFileWatch::Watch(const std::string& folder, int& errorNumber) {
  errorNumber = 0;
  if (m_fd < 0) {
    errorNumber = m_openError ? m_openError : EBADF;
    return false;
  }
  const std::string key = Trimmed(folder);
  if (key.empty()) {
    errorNumber = ENOENT;
    return false;
  }
  const int wd = ::inotify_add_watch(m_fd, key.c_str(), kWatchMask);
  if (wd < 0) {
    errorNumber = errno;
    return false;
  }
  // The same folder under another spelling gives the same descriptor: the last name is kept.
  auto old = m_folders.find(wd);
  if (old != m_folders.end()) m_watches.erase(old->second);
  m_folders[wd] = key;
  m_watches[key] = wd;
  return true;
}

void InotifyFileWatch::Unwatch(const std::string& folder) {
  auto it = m_watches.find(Trimmed(folder));
  if (it == m_watches.end()) return;
  // The kernel queues IN_IGNORED for the removed watch; with the map entry gone, ReadEvents skips
  // it and no kGone is reported.
  if (m_fd >= 0) ::inotify_rm_watch(m_fd, it->second);
  m_folders.erase(it->second);
  m_watches.erase(it);
}

bool InotifyFileWatch::ReadEvents(std::vector<FileWatchEvent>& events) {
  if (m_fd < 0) return false;
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The descriptor is non-blocking, so EAGAIN means the queue is empty: the normal end of the
      // loop.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // len includes the null padding after the name. With a 16-byte header and "a.txt" padded to
      // 16, the next record starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      // An overflow record carries wd -1, so it must be handled before the folder lookup would
      // discard it.
      if (e->mask & IN_Q_OVERFLOW) {
        events.push_back({FileWatchKind::kOverflow, std::string(), false, FileWatchCause::kOther});
        continue;
      }
      auto folder = m_folders.find(e->wd);
      if (folder == m_folders.end()) continue;  // a watch removed while its events waited
      if (e->mask & IN_IGNORED) {
        events.push_back({FileWatchKind::kGone, folder->second, true, FileWatchCause::kOther});
        // The name is read from the m_folders entry, so that entry has to go last.
        m_watches.erase(folder->second);
        m_folders.erase(folder);
        continue;
      }
      if (e->mask & IN_DELETE_SELF) continue;  // IN_IGNORED follows and ends the watch
      if (e->mask & IN_MOVE_SELF) {
        // A moved folder keeps its watch under a name that no longer holds: drop it.
        events.push_back({FileWatchKind::kGone, folder->second, true, FileWatchCause::kOther});
        ::inotify_rm_watch(m_fd, e->wd);
        // With the entries erased, the IN_IGNORED that the removal queues finds no folder, so
        // kGone is reported once.
        m_watches.erase(folder->second);
        m_folders.erase(folder);
        continue;
      }
      const std::string name = e->len ? std::string(e->name) : std::string();
      const std::string path = name.empty() ? folder->second : folder->second + "/" + name;
      const bool removed = (e->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
      events.push_back({removed ? FileWatchKind::kRemoved : FileWatchKind::kChanged, path, (e->mask & IN_ISDIR) != 0,
                        name.empty() ? FileWatchCause::kOther : CauseOf(e->mask)});
    }
  }
}

std::unique_ptr<IFileWatch> NewFileWatch() {
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    // The factory runs with the mutex held, so it must not call NewFileWatch or
    // SetFileWatchFactory itself.
    if (g_factory) return g_factory();
  }
  auto watch = std::make_unique<InotifyFileWatch>();
  if (!watch->IsOpen()) return nullptr;
  return watch;
}

void SetFileWatchFactory(FileWatchFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

}  // namespace platform
