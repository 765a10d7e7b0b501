#pragma once
// MD5 digest of a file taken while another party appends to it. The reading and hashing run on a
// thread of the digest's own, so they overlap the receiving instead of following each write on
// the receiving thread: hashed there, a large body comes in at about half of the plain transfer's
// rate. The writer only says when bytes may have landed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct evp_md_ctx_st;

namespace SyncService {

class CloudDiskArrivalDigest {
 public:
  // Starts the digest's thread; without one (none could be made) the digest is spoiled.
  explicit CloudDiskArrivalDigest(const std::string& path);
  // Ends the thread without waiting for the rest of the file: a download given up needs no digest.
  ~CloudDiskArrivalDigest();
  CloudDiskArrivalDigest(const CloudDiskArrivalDigest&) = delete;
  CloudDiskArrivalDigest& operator=(const CloudDiskArrivalDigest&) = delete;

  // Called from the write path: bytes may have reached the file since the last call. Never blocks
  // on the hashing and never throws.
  void Feed() noexcept;
  // The writer is done: the thread takes in the rest and ends; later calls give the same text.
  // Lower-case hex; empty when the file never appeared, could not be read, or was cut below what
  // had been taken in (a writer starting over leaves a digest that no longer describes the file).
  std::string Finish() noexcept;
  // Bytes taken in so far.
  std::int64_t Taken() const { return m_taken.load(); }

  // The name of the digest's thread (at most 15 bytes, as the system allows).
  static constexpr const char* kThreadName = "cd-digest";

 private:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  void Run() noexcept;
  // Takes in the bytes that reached the file since the last step; on the digest's thread only.
  void Step() noexcept;
  void StopThread() noexcept;

  std::string m_path;
  int m_fd = -1;
  bool m_spoiled = false;
  std::atomic<std::int64_t> m_taken{0};
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  // OpenSSL's MD5 through EVP, held by this digest alone: the digest runs beside every download
  // on the pool's threads, and nothing here may take down or set up OpenSSL's shared state.
  std::unique_ptr<evp_md_ctx_st, ContextFree> m_md5;
  std::vector<char> m_block;

  // Between the writer and the digest's thread.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_fed = false;
  bool m_writerDone = false;
  bool m_finished = false;
  // Read by the thread between blocks too, so a long catch-up ends early.
  std::atomic<bool> m_abandoned{false};
  std::string m_result;
  std::thread m_thread;
};

}  // namespace SyncService
