#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskArrivalDigest.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>

namespace SyncService {

namespace {

// Fetched once for the process and never given back: every digest of every thread shares it,
// and holding it keeps its provider loaded whatever other users of OpenSSL do.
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
  if (!m_md5 || EVP_DigestInit_ex(m_md5.get(), method, nullptr) != 1) {
    m_spoiled = true;
    return;
  }
  try {
    m_thread = std::thread(&CloudDiskArrivalDigest::Run, this);
    // Named so that a stack dump, or a test, tells it from the transfer's own threads.
    ::pthread_setname_np(m_thread.native_handle(), kThreadName);
  } catch (...) {
    // The caller reads the whole file once it has arrived instead.
    m_spoiled = true;
  }
}

CloudDiskArrivalDigest::~CloudDiskArrivalDigest() {
  StopThread();
  if (m_fd >= 0) ::close(m_fd);
}

void CloudDiskArrivalDigest::StopThread() noexcept {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_abandoned = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void CloudDiskArrivalDigest::Feed() noexcept {
  bool wasFed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    wasFed = m_fed;
    m_fed = true;
  }
  // A thread still busy with the last feed looks again before it sleeps.
  if (!wasFed) m_wake.notify_one();
}

void CloudDiskArrivalDigest::Run() noexcept {
  for (;;) {
    bool last = false;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_fed || m_writerDone || m_abandoned; });
      if (m_abandoned) return;
      last = m_writerDone;
      m_fed = false;
    }
    Step();
    if (last || m_spoiled) return;
  }
}

void CloudDiskArrivalDigest::Step() noexcept {
  if (m_spoiled) return;
  try {
    if (m_fd < 0) {
      m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (m_fd < 0) return;
    }
    std::int64_t taken = m_taken.load();
    // A cut file no longer matches what was taken in; no new bytes, nothing to read.
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || st.st_size < taken) {
      m_spoiled = true;
      return;
    }
    if (st.st_size == taken) return;
    // The block is taken only now: a transfer that never writes costs no buffer.
    if (m_block.empty()) m_block.resize(kBlockSize);
    while (!m_abandoned) {
      const ssize_t n = ::pread(m_fd, m_block.data(), m_block.size(), static_cast<off_t>(taken));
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
      taken += n;
      m_taken.store(taken);
    }
    if (::fstat(m_fd, &st) != 0 || st.st_size < taken) m_spoiled = true;
  } catch (...) {
    m_spoiled = true;
  }
}

std::string CloudDiskArrivalDigest::Finish() noexcept {
  if (m_finished) return m_result;
  m_finished = true;
  if (m_thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_writerDone = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }
  // The thread has ended: what it left is this thread's now.
  if (m_spoiled || m_fd < 0) return m_result;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_md5.get(), bytes, &length) == 1) m_result = Hex(bytes, length);
  return m_result;
}

}  // namespace SyncService
