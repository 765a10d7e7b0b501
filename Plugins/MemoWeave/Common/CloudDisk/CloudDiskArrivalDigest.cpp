#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskArrivalDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>

namespace SyncService {

namespace {

const EVP_MD* Md5Method() {
  static const EVP_MD* const method = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return method;
}

std::string Hex(const unsigned char* bytes, unsigned int length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

void CloudDiskArrivalDigest::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

CloudDiskArrivalDigest::CloudDiskArrivalDigest(const std::string& path) : m_path(path) {
  const EVP_MD* method = Md5Method();
  if (method) m_md5.reset(EVP_MD_CTX_new());
  if (!m_md5 || EVP_DigestInit_ex(m_md5.get(), method, nullptr) != 1) m_spoiled = true;
}

CloudDiskArrivalDigest::~CloudDiskArrivalDigest() {
  if (m_fd >= 0) ::close(m_fd);
}

void CloudDiskArrivalDigest::Feed() noexcept {
  if (m_spoiled || m_finished) return;
  try {
    if (m_fd < 0) {
      m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (m_fd < 0) return;
    }
    // A cut file no longer matches what was taken in; a size past it has new bytes to read.
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || st.st_size < m_taken) {
      m_spoiled = true;
      return;
    }
    if (st.st_size == m_taken) return;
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
      if (EVP_DigestUpdate(m_md5.get(), m_block.data(), static_cast<std::size_t>(n)) != 1) {
        m_spoiled = true;
        return;
      }
      m_taken += n;
    }
  } catch (...) {
    m_spoiled = true;
  }
}

std::string CloudDiskArrivalDigest::Finish() noexcept {
  if (m_finished) return m_result;
  Feed();
  m_finished = true;
  if (m_spoiled || m_fd < 0) return m_result;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_md5.get(), bytes, &length) == 1) m_result = Hex(bytes, length);
  return m_result;
}

}  // namespace SyncService
