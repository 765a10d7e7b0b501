#pragma once
// MD5 digest of a file taken while another party appends to it. Each time the writer says bytes
// may have landed, the new bytes are read back while the page cache still holds them and hashed
// on the writer's own thread: a thread of its own lagged behind the body on a busy machine, and
// the transfer then waited for it at the end.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct evp_md_ctx_st;

namespace SyncService {

class CloudDiskArrivalDigest {
 public:
  explicit CloudDiskArrivalDigest(const std::string& path);
  ~CloudDiskArrivalDigest();
  CloudDiskArrivalDigest(const CloudDiskArrivalDigest&) = delete;
  CloudDiskArrivalDigest& operator=(const CloudDiskArrivalDigest&) = delete;

  // Called from the write path: takes in the bytes that reached the file since the last call.
  // Never throws.
  void Feed() noexcept;
  // The writer is done: takes in the rest; later calls give the same text. Lower-case hex; empty
  // when the file never appeared, could not be read, or was cut below what had been taken in (a
  // writer starting over leaves a digest that no longer describes the file).
  std::string Finish() noexcept;
  // Bytes taken in so far.
  std::int64_t Taken() const { return m_taken; }

 private:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  std::string m_path;
  int m_fd = -1;
  bool m_spoiled = false;
  bool m_finished = false;
  std::int64_t m_taken = 0;
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  // OpenSSL's MD5 through EVP, held by this digest alone: downloads run on several threads at
  // once, and nothing here may take down or set up OpenSSL's shared state.
  std::unique_ptr<evp_md_ctx_st, ContextFree> m_md5;
  std::vector<char> m_block;
  std::string m_result;
};

}  // namespace SyncService
