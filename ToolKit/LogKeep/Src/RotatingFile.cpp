#include "ToolKit/LogKeep/Src/RotatingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <boost/filesystem.hpp>

namespace SystemTool {
namespace IO {

namespace {

boost::system::error_code SystemError(int err) { return boost::system::error_code(err, boost::system::system_category()); }

}  // namespace

RotatingFile::RotatingFile(std::string path, std::uint64_t rotationSize, RotatedHandler onRotated, Clock clock)
    : m_path(std::move(path)),
      m_rotationSize(rotationSize),
      m_onRotated(std::move(onRotated)),
      m_clock(std::move(clock)),
      m_nextTimeRotation(NextTimePoint(Now())) {}

RotatingFile::~RotatingFile() { CloseFile(); }

std::string RotatingFile::RotatedPattern(const std::string& path) { return path + "_%Y_%m_%d_%H_%M_%S.log"; }

std::time_t RotatingFile::Now() const { return m_clock ? m_clock() : std::time(nullptr); }

std::time_t RotatingFile::NextTimePoint(std::time_t now) {
  std::tm tm{};
  ::localtime_r(&now, &tm);
  for (int day = 0; day < 3; ++day) {
    std::tm at = tm;
    at.tm_mday += day;
    at.tm_hour = 0;
    at.tm_min = 1;
    at.tm_sec = 0;
    at.tm_isdst = -1;
    std::time_t point = std::mktime(&at);
    if (point > now) return point;
  }
  return now + 24 * 60 * 60;
}

void RotatingFile::Write(const char* data, std::size_t size) {
  if (m_fd < 0) OpenFile();
  bool due = TimeRotationDue();
  if (m_written + size >= m_rotationSize) due = true;
  // An empty file is never rotated (a single line longer than the limit goes in whole).
  if (due && m_written > 0) {
    Rotate();
    OpenFile();
  }
  ssize_t n = ::write(m_fd, data, size);
  if (n == static_cast<ssize_t>(size)) {
    m_written += size;
    return;
  }
  int err = n < 0 ? errno : EIO;
  if (n > 0) {
    // A short write (disk full): finish the line so the next one starts on its own.
    ssize_t m = ::write(m_fd, data + n, size - static_cast<std::size_t>(n));
    if (m == static_cast<ssize_t>(size) - n) {
      m_written += size;
      return;
    }
  }
  CloseFile();
  throw boost::filesystem::filesystem_error("Failed to write to the log file", m_path, SystemError(err));
}

void RotatingFile::OpenFile() {
  boost::filesystem::path file(m_path);
  if (file.has_parent_path()) boost::filesystem::create_directories(file.parent_path());
  int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    throw boost::filesystem::filesystem_error("Failed to open file for writing", m_path, SystemError(err));
  }
  struct stat st;
  m_written = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  m_fd = fd;
}

void RotatingFile::CloseFile() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_written = 0;
}

bool RotatingFile::TimeRotationDue() {
  std::time_t now = Now();
  if (now < m_nextTimeRotation) return false;
  m_nextTimeRotation = NextTimePoint(now);
  return true;
}

// Rotated names carry the rotation's local time; a second already used (two rotations in one
// second) moves on to the next free one, so no rotated file is ever overwritten, the names keep
// the order of their contents and still match the pattern the cap is kept by.
std::string RotatingFile::RotatedName() {
  std::time_t first = Now();
  if (first <= m_lastRotation) first = m_lastRotation + 1;
  for (int step = 0;; ++step) {
    std::time_t t = first + step;
    m_lastRotation = t;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof(stamp), "_%Y_%m_%d_%H_%M_%S.log", &tm);
    std::string name = m_path + stamp;
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || step >= 1000000) return name;
  }
}

void RotatingFile::Rotate() {
  CloseFile();
  std::string target = RotatedName();
  if (::rename(m_path.c_str(), target.c_str()) != 0) {
    int err = errno;
    throw boost::filesystem::filesystem_error("Failed to rotate the log file", m_path, target, SystemError(err));
  }
  if (m_onRotated) m_onRotated(target);
}

}  // namespace IO
}  // namespace SystemTool
