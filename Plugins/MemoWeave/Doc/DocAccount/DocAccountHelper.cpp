/*
 * Holds the process-wide account state of document sync: a local and a cloud user record plus the
 * request headers, all replaced together by Init and then adjusted by SetOpenID and SetToken.
 * GetHttpHeader hands out copies of the headers, with m_mutex guarding the map. UpdateUserUSN
 * compares the documentUSN of both records and writes the outcome to table User through
 * DocDBHelper. Init has to run first, as there are no user records before it.
 */
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"

#include "Plugins/MemoWeave/Common/Foundation/DocNoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Framework/IDocWorker.h"
#include "base/LogHeader.h"

namespace SyncService {

// A function-local static is built on the first call, and the language makes that construction
// happen once even with several threads.
DocAccountHelper& DocAccountHelper::instance() {
  static DocAccountHelper helper;
  return helper;
}

DocAccountHelper::DocAccountHelper() = default;
DocAccountHelper::~DocAccountHelper() = default;

// The new state is built completely before the lock is taken, so the account helper is never
// called under m_mutex and other threads see either the old or the new headers. A null
// accountHelper gives an empty id and token. Both pointers are only borrowed and must outlive
// their use here.
bool DocAccountHelper::Init(IDocWorker* docWorker, AccountHelper* accountHelper) {
  std::shared_ptr<User> local = ElementFactory::MakeUser(NoteControlInfo::UserVersion);
  std::shared_ptr<User> cloud = ElementFactory::MakeUser(NoteControlInfo::UserVersion);
  local->Init();
  cloud->Init();
  std::map<std::string, std::string> headers;
  headers[DOC_OPENID] = accountHelper ? accountHelper->GetOpenID() : std::string();
  headers[DOC_TOKEN] = accountHelper ? accountHelper->GetToken() : std::string();
  headers[DOC_USERID] = std::string();
  headers[DOC_SOURCE] = NoteControlInfo::clientSource;
  headers[DOC_VERSION] = NoteControlInfo::clientVersion;
  Poco::Mutex::ScopedLock lock(m_mutex);
  m_docWorker = docWorker;
  m_accountHelper = accountHelper;
  m_localUser = local;
  m_cloudUser = cloud;
  m_headerMap.swap(headers);
  return true;
}

// Before Init the records are null and only the header is set; Init later replaces that header
// too.
void DocAccountHelper::SetOpenID(const std::string& openId) {
  Poco::Mutex::ScopedLock lock(m_mutex);
  if (m_localUser) m_localUser->userId = openId;
  if (m_cloudUser) m_cloudUser->userId = openId;
  m_headerMap[DOC_OPENID] = openId;
}

void DocAccountHelper::SetToken(const std::string& token) {
  Poco::Mutex::ScopedLock lock(m_mutex);
  m_headerMap[DOC_TOKEN] = token;
}

bool DocAccountHelper::UpdateUserUSN() const {
  if (!m_localUser || !m_cloudUser) return false;
  const DocSyncController& controller = DocSyncController::instance();
  // With local 40 and cloud 55 and sync on, local becomes 55 and is stored below. If the cloud is
  // not ahead, the local value is stored as it is.
  if (m_cloudUser->documentUSN > m_localUser->documentUSN) {
    if (controller.IsLoginAndSwitchOpen()) {
      m_localUser->documentUSN = m_cloudUser->documentUSN;
    } else if (controller.IsLoginAndSwitchClose()) {
      OLOG_INFO("user login ,close sync switch during synchronization");
      ResetUSN();
      return true;
    } else if (controller.IsTourist()) {
      // Reset first: the documents removed now are fetched again by the next sign-in's pass.
      OLOG_INFO("user logout ,do usn nothing");
      ResetUSN();
      if (m_docWorker) m_docWorker->RecvMsg(DOC_SYNC_CLEAR_FINISH_DATA, std::string());
      return true;
    } else {
      // A signed-in user with sync on while the plug-in is not syncing: no sign-out to follow.
      OLOG_INFO("sync stopped during synchronization, usn not kept");
      return true;
    }
  }
  std::string statement;
  {
    // Only the statement is built under the lock; the database runs it after the release, so a
    // slow write does not hold up GetHttpHeader.
    Poco::Mutex::ScopedLock lock(m_mutex);
    statement = m_localUser->UpdateDocUSN();
  }
  return DocDBHelper::instance().ExecSql(statement);
}

// Without a where clause this reaches every account's row.
void DocAccountHelper::ResetUSN() const { DocDBHelper::instance().ExecSql("update User set documentUSN = 0 "); }

std::map<std::string, std::string> DocAccountHelper::GetHttpHeader() {
  Poco::Mutex::ScopedLock lock(m_mutex);
  return m_headerMap;
}

}  // namespace SyncService
