#include "ToolKit/WireFetch/Src/CurlGlobal.h"

#include <openssl/opensslv.h>
#include <pthread.h>

#include <set>

#include "ToolKit/WireFetch/Src/CurlLog.h"

#if OPENSSL_VERSION_NUMBER < 0x10100000L
#include <openssl/crypto.h>

#include "base/CommonTool.h"
#endif

namespace {

// Each thread's caches, used by that thread's handles alone, so they need no locks. A thread's
// share goes when the thread ends, the ones left when the module is unloaded; every handle lets
// go of its share by the end of the call that used it, so none still uses a share by then.
std::mutex gSharesMutex;
std::set<CURLSH*> gShares;
pthread_key_t gShareKey;
bool gShareKeyMade = false;

CURLSH* NewShare() {
  CURLSH* share = curl_share_init();
  if (!share) return nullptr;
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // Calls to a host already reached reuse a live connection instead of opening a new one.
  if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
    OLOG_AT(3, std::string(), false, "connection cache not shared: every call connects anew");
  return share;
}

// Closes the connections the share keeps alive.
void EndShare(void* share) {
  std::lock_guard<std::mutex> lock(gSharesMutex);
  if (gShares.erase(static_cast<CURLSH*>(share)) > 0) curl_share_cleanup(static_cast<CURLSH*>(share));
}

}  // namespace

bool CurlGlobal::m_bIsInit = false;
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
  // The module is being unloaded: no thread ends into it any more, and the caches of the threads
  // still running go now, which closes the connections they keep alive.
  if (gShareKeyMade) pthread_key_delete(gShareKey);
  gShareKeyMade = false;
  {
    std::lock_guard<std::mutex> lock(gSharesMutex);
    for (CURLSH* share : gShares) curl_share_cleanup(share);
    gShares.clear();
  }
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
  gShareKeyMade = pthread_key_create(&gShareKey, &EndShare) == 0;
#if OPENSSL_VERSION_NUMBER < 0x10100000L
  m_nMutexCount = CRYPTO_num_locks();
  m_pOpensslLockList = std::make_unique<std::mutex[]>(static_cast<std::size_t>(m_nMutexCount));
  CRYPTO_set_locking_callback(&CurlGlobal::OpensslCryptoLockingCallback);
  CRYPTO_set_id_callback(GetThreadId);
#endif
  // OpenSSL 1.1 and later lock by themselves: nothing to install.
  m_bIsInit = res != CURLE_FAILED_INIT;
}

CURLSH* CurlGlobal::ShareHandle() {
  if (!m_bIsInit || !gShareKeyMade) return nullptr;
  if (void* share = pthread_getspecific(gShareKey)) return static_cast<CURLSH*>(share);
  CURLSH* share = NewShare();
  if (!share) return nullptr;
  {
    std::lock_guard<std::mutex> lock(gSharesMutex);
    gShares.insert(share);
  }
  if (pthread_setspecific(gShareKey, share) != 0) {
    EndShare(share);
    return nullptr;
  }
  return share;
}

std::string CurlGlobal::Version() { return m_bIsInit ? std::string(curl_version()) : std::string(); }
