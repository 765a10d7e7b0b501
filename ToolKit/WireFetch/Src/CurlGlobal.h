#pragma once
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

// The once-per-process set-up of libcurl, shared by every transfer object of the process:
// libcurl's global state and OpenSSL's thread locks where the OpenSSL in use needs them. It runs
// when the module is loaded. Each thread has a DNS cache and a cache of live connections of its
// own: libcurl does not support one connection cache used by concurrent threads.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

  static bool IsInit() { return m_bIsInit; }
  // The share handle of the calling thread's DNS and connection caches, or null. Only handles
  // performed on that thread may use it.
  static CURLSH* ShareHandle();
  // libcurl's version text; empty while libcurl is not set up.
  static std::string Version();

 private:
  static void InitCurl();
  // OpenSSL's locking callback, installed only for an OpenSSL that does not lock by itself.
  static void OpensslCryptoLockingCallback(int mode, int index, const char* file, int line);

  static bool m_bIsInit;
  static int m_nMutexCount;
  static std::unique_ptr<std::mutex[]> m_pOpensslLockList;
};
