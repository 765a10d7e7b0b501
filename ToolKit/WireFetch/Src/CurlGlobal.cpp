#include "ToolKit/WireFetch/Src/CurlGlobal.h"

#include <openssl/opensslv.h>

#include "ToolKit/WireFetch/Src/CurlLog.h"

#if OPENSSL_VERSION_NUMBER < 0x10100000L
#include <openssl/crypto.h>

#include "base/CommonTool.h"
#endif

namespace {

// One lock per kind of shared data: libcurl may take the DNS lock while it holds the connection
// lock (closing a cached connection releases its name entry), so one lock for all would deadlock.
std::mutex gShareMutex[CURL_LOCK_DATA_LAST];

std::mutex& ShareLock(curl_lock_data data) {
  const int index = static_cast<int>(data);
  return gShareMutex[index >= 0 && index < CURL_LOCK_DATA_LAST ? index : CURL_LOCK_DATA_SHARE];
}

}  // namespace

bool CurlGlobal::m_bIsInit = false;
CURLSH* CurlGlobal::m_ShareHandle = nullptr;
int CurlGlobal::m_nMutexCount = 0;
std::unique_ptr<std::mutex[]> CurlGlobal::m_pOpensslLockList;

// Set up once when the module loads.
static CurlGlobal g_GlobalCurl;

#if OPENSSL_VERSION_NUMBER < 0x10100000L
void CurlGlobal::OpensslCryptoLockingCallback(int mode, int index, const char*, int) {
  if (index >= m_nMutexCount) return;
  if (mode & CRYPTO_LOCK)
    m_pOpensslLockList[index].lock();
  else
    m_pOpensslLockList[index].unlock();
}

static unsigned long GetThreadId() {
  return static_cast<unsigned long>(SystemTool::CommonTool::GetCurThreadID());
}
#endif

CurlGlobal::CurlGlobal() { InitCurl(); }

CurlGlobal::~CurlGlobal() {
  // The module is being unloaded: every transfer object of it is gone, so the caches go too; this
  // closes the connections still kept alive.
  if (m_ShareHandle && curl_share_cleanup(m_ShareHandle) == CURLSHE_OK) m_ShareHandle = nullptr;
  if (!m_bIsInit) return;
#if OPENSSL_VERSION_NUMBER < 0x10100000L
  CRYPTO_set_locking_callback(nullptr);
  CRYPTO_set_id_callback(nullptr);
#endif
  m_bIsInit = false;
}

void CurlGlobal::InitCurl() {
  if (m_bIsInit) return;
  CURLcode res = curl_global_init(CURL_GLOBAL_ALL);
  m_ShareHandle = curl_share_init();
  if (m_ShareHandle) {
    curl_share_setopt(m_ShareHandle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    // Calls to a host already reached reuse a live connection instead of opening a new one.
    if (curl_share_setopt(m_ShareHandle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
      OLOG_AT(3, std::string(), false, "connection cache not shared: every call connects anew");
    curl_share_setopt(m_ShareHandle, CURLSHOPT_LOCKFUNC, &CurlGlobal::CurlLock);
    curl_share_setopt(m_ShareHandle, CURLSHOPT_UNLOCKFUNC, &CurlGlobal::CurlUnlock);
  }
#if OPENSSL_VERSION_NUMBER < 0x10100000L
  m_nMutexCount = CRYPTO_num_locks();
  m_pOpensslLockList = std::make_unique<std::mutex[]>(static_cast<std::size_t>(m_nMutexCount));
  CRYPTO_set_locking_callback(&CurlGlobal::OpensslCryptoLockingCallback);
  CRYPTO_set_id_callback(GetThreadId);
#endif
  // OpenSSL 1.1 and later lock by themselves: nothing to install.
  m_bIsInit = res != CURLE_FAILED_INIT;
}

void CurlGlobal::CurlLock(CURL*, curl_lock_data data, curl_lock_access, void*) { ShareLock(data).lock(); }
void CurlGlobal::CurlUnlock(CURL*, curl_lock_data data, void*) { ShareLock(data).unlock(); }

std::string CurlGlobal::Version() { return m_bIsInit ? std::string(curl_version()) : std::string(); }
