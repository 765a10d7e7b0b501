#pragma once
#include <map>
#include <memory>
#include <string>

#include <Poco/Mutex.h>

namespace SyncService {

class AccountHelper;
class IDocWorker;
class User;

// The document engine's view of the signed-in account: the User row as stored and as the cloud
// reports it (each with its document USN), and the headers of every business-server request.
class DocAccountHelper {
 public:
  static DocAccountHelper& instance();
  virtual ~DocAccountHelper();

  // Fresh user records and the headers of the account as it stands now. True.
  bool Init(IDocWorker* docWorker, AccountHelper* accountHelper);
  void SetOpenID(const std::string& openId);
  void SetToken(const std::string& token);
  // At the end of a pass stage: adopts and stores the cloud's document USN while sync is on. Sync
  // switched off: every account's document USN is reset. No user signed in: the USN is reset and
  // the synced documents are removed, so a later sign-in fetches them again. A signed-in user
  // with sync on while the plug-in is not syncing: nothing changes. Only the store's answer can
  // make it false.
  bool UpdateUserUSN() const;
  // Every User row starts its next pass from USN 0.
  void ResetUSN() const;
  std::map<std::string, std::string> GetHttpHeader();

  std::shared_ptr<User> m_localUser;
  std::shared_ptr<User> m_cloudUser;
  IDocWorker* m_docWorker = nullptr;
  mutable Poco::Mutex m_mutex;
  std::map<std::string, std::string> m_headerMap;
  AccountHelper* m_accountHelper = nullptr;

 private:
  DocAccountHelper();
  DocAccountHelper(const DocAccountHelper&) = delete;
  DocAccountHelper& operator=(const DocAccountHelper&) = delete;
};

}  // namespace SyncService
