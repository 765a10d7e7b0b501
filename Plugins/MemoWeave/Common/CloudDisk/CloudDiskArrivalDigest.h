#pragma once
// MD5 digest of a file taken while another party appends to it, in steps on the caller's thread.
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

  // Takes in the bytes that reached the file since the last step. A file not created yet is
  // waited for. Never throws: a failure only spoils the digest.
  void Step() noexcept;
  // Takes in the rest once the writer is done; later calls give the same text. Lower-case hex; empty when the file never
  // appeared, could not be read, or was cut below what had been taken in (a writer starting over
  // leaves a digest that no longer describes the file).
  std::string Finish() noexcept;
  // Bytes taken in so far.
  std::int64_t Taken() const { return m_taken; }

 private:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  std::string m_path;
  int m_fd = -1;
  bool m_spoiled = false;
  bool m_finished = false;
  std::string m_result;
  std::int64_t m_taken = 0;
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  // OpenSSL's MD5 through EVP, held by this digest alone: the digest runs beside every download
  // on the pool's threads, and nothing here may take down or set up OpenSSL's shared state.
  std::unique_ptr<evp_md_ctx_st, ContextFree> m_md5;
  std::vector<char> m_block;
};

}  // namespace SyncService
