#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskArrivalDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <Poco/DigestEngine.h>

namespace SyncService {

CloudDiskArrivalDigest::CloudDiskArrivalDigest(const std::string& path) : m_path(path) {}

CloudDiskArrivalDigest::~CloudDiskArrivalDigest() {
  if (m_fd >= 0) ::close(m_fd);
}

void CloudDiskArrivalDigest::Step() noexcept {
  if (m_spoiled || m_finished) return;
  try {
    if (m_fd < 0) {
      m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (m_fd < 0) return;
    }
    // The block is taken only now: a transfer that never writes costs no buffer.
    if (m_block.empty()) m_block.resize(kBlockSize);
    for (;;) {
      const ssize_t n = ::pread(m_fd, m_block.data(), m_block.size(), static_cast<off_t>(m_taken));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        m_spoiled = true;
        return;
      }
      if (n == 0) break;
      m_md5.update(m_block.data(), static_cast<std::size_t>(n));
      m_taken += n;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || st.st_size < m_taken) m_spoiled = true;
  } catch (...) {
    m_spoiled = true;
  }
}

std::string CloudDiskArrivalDigest::Finish() noexcept {
  if (m_finished) return m_result;
  Step();
  m_finished = true;
  if (m_spoiled || m_fd < 0) return m_result;
  try {
    m_result = Poco::DigestEngine::digestToHex(m_md5.digest());
  } catch (...) {
    m_result.clear();
  }
  return m_result;
}

}  // namespace SyncService
