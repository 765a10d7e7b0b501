/*
 * Routes one document to the handler method that its action names. Init creates the clients first
 * and then an upload and a download handler, each given this object; Process then only chooses
 * between them and returns the handler's answer. Init must run before Process, which uses both
 * handlers unchecked.
 */
#include "Plugins/MemoWeave/Doc/DocPool/DocClient.h"

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "Plugins/MemoWeave/Doc/DocPool/UploadDoc.h"
#include "base/LogHeader.h"

namespace SyncService {

DocClient::DocClient() = default;

DocClient::~DocClient() {
  // The handlers go before the base destructor releases the cloud-disk and business-server
  // clients.
  m_downloadDoc = nullptr;
  m_uploadDoc = nullptr;
}

bool DocClient::Init(DocWorker* docWorker) {
  IWorker::Init(docWorker);
  m_uploadDoc = new UploadDoc();
  m_uploadDoc->Init(this);
  m_downloadDoc = new DownloadDoc();
  m_downloadDoc->Init(this);
  return true;
}

bool DocClient::Process(std::shared_ptr<Document> document) {
  if (!document) return false;
  // The choice rests on localDataStatus as it stands on entry; dispatchAction, which the pool logs
  // and classifies by, is not consulted here.
  switch (document->localDataStatus) {
    case UPLOAD_NONE: return m_uploadDoc->DoNotingMsg(document);
    case UPLOAD_ADD: return m_uploadDoc->AddMsg(document);
    case UPLOAD_MODIFY: return m_uploadDoc->ModifyMsg(document);
    case UPLOAD_LOGIC_DELETE: return m_uploadDoc->LogicDeleteMsg(document);
    case UPLOAD_PHYSCIS_DELETE: return m_uploadDoc->PhysicalDeleteMsg(document);
    case LOCAL_FILE_CONTENT_MODIFY: return m_uploadDoc->LocalFileContentModifyMsg(document);
    case DOWNLOAD_NONE: return m_downloadDoc->DoNotingMsg(document);
    case DOWNLOAD_ADD: return m_downloadDoc->AddMsg(document);
    case DOWNLOAD_MODIFY: return m_downloadDoc->ModifyMsg(document);
    case DOWNLOAD_LOGIC_DELETE: return m_downloadDoc->LogicDeleteMsg(document);
    case DOWNLOAD_PHYSCIS_DELETE: return m_downloadDoc->PhysicalDeleteMsg(document);
    default:
      OLOG_WARN("can not find msgID :%d ,guid %s", document->localDataStatus, document->guid);
      return false;
  }
}

}  // namespace SyncService
