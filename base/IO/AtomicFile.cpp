/*
 * Replaces a file's contents by writing a temporary file and renaming it over the target. The
 * steps run in a fixed order: resolve a link, create the temporary file, write, copy permissions,
 * sync, close, rename. A failure after creation goes through Discard, which keeps errno for the
 * caller.
 */
#include "base/IO/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace SystemTool {
namespace IO {
namespace {

// write may take fewer bytes than asked, so the loop advances by n until nothing is left; a call
// interrupted by a signal is repeated.
bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// A new file named after prefix, created exclusively with the mode a plain create would give it.
int CreateTemp(const std::string& prefix, std::string& temp) {
  // The process id separates processes and the atomic counter separates threads, so concurrent
  // writers of one target get different names.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = prefix + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name that already exists is worth another try; any other error is returned at once
    // with errno set.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Removes the temporary file without losing the errno of the step that failed.
void Discard(const std::string& temp) {
  int saved = errno;
  ::unlink(temp.c_str());
  errno = saved;
}

}  // namespace

ReplaceResult ReplaceFileAtomically(const std::string& path, const std::string& data) {
  return ReplaceFileAtomically(path, data, std::string());
}

ReplaceResult ReplaceFileAtomically(const std::string& path, const std::string& data, const std::string& tempFolder) {
  std::string target = path;
  struct stat st;
  // Renaming over the link itself would replace the link with a plain file, so the target becomes
  // the file it resolves to.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;
  }
  std::string prefix = target;
  if (!tempFolder.empty()) {
    std::size_t slash = target.find_last_of('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    prefix = tempFolder + (tempFolder.back() == '/' ? "" : "/") + name;
  }
  std::string temp;
  int fd = CreateTemp(prefix, temp);
  if (fd < 0) return ReplaceResult::OpenFailed;
  bool ok = WriteAll(fd, data);
  // The mode given to open is cut by the umask, so an existing target's permission bits are set
  // explicitly.
  if (ok && ::stat(target.c_str(), &st) == 0) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  ok = ok && ::fsync(fd) == 0;
  // close stands on the left of && so that the descriptor is released even when an earlier step
  // failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    Discard(temp);
    return ReplaceResult::WriteFailed;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    Discard(temp);
    return ReplaceResult::RenameFailed;
  }
  return ReplaceResult::Ok;
}

}  // namespace IO
}  // namespace SystemTool
