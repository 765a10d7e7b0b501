#pragma once
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

// The once-per-process set-up of libcurl, shared by every transfer object of the process:
// libcurl's global state, one DNS cache and one cache of live connections for every handle, and
// OpenSSL's thread locks where the OpenSSL in use needs them. It runs when the module is loaded.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

  static bool IsInit() { return m_bIsInit; }
  // The share handle of the process-wide DNS and connection caches, or null.
  static CURLSH* ShareHandle() { return m_ShareHandle; }
  // libcurl's version text; empty while libcurl is not set up.
  static std::string Version();

 private:
  static void InitCurl();
  static void CurlLock(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
  static void CurlUnlock(CURL* handle, curl_lock_data data, void* user);
  // OpenSSL's locking callback, installed only for an OpenSSL that does not lock by itself.
  static void OpensslCryptoLockingCallback(int mode, int index, const char* file, int line);

  static bool m_bIsInit;
  static CURLSH* m_ShareHandle;
  static int m_nMutexCount;
  static std::unique_ptr<std::mutex[]> m_pOpensslLockList;
};
