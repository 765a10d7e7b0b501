#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "base/LogHeader.h"

namespace SyncService {

IWorker::IWorker() = default;

IWorker::~IWorker() {
  m_bServerWorker = nullptr;
  m_cloudDiskClient = nullptr;
}

bool IWorker::Init(DocWorker* docWorker) {
  m_docWorker = docWorker;
  InitCloudDiskClientModule();
  InitBServerWorker();
  return true;
}

bool IWorker::InitCloudDiskClientModule() {
  m_cloudDiskClient = new CloudDiskClientModule(DocAccountHelper::instance().m_accountHelper);
  // Not joined to the plug-in's stop-all event: only this worker stops its transfers.
  return m_cloudDiskClient->Init(false);
}

bool IWorker::InitBServerWorker() {
  m_bServerWorker = new DocBServerWorker();
  return m_bServerWorker->Init();
}

void IWorker::StartCurlTask() {
  // Called from log-out and cancel threads, which must not end on a worker not set up.
  if (!m_cloudDiskClient) {
    OLOG_WARN("start transfers: worker without a cloud-disk client");
    return;
  }
  m_cloudDiskClient->StopDownload(false);
}

void IWorker::StopCurlTask() {
  if (!m_cloudDiskClient) {
    OLOG_WARN("stop transfers: worker without a cloud-disk client");
    return;
  }
  m_cloudDiskClient->StopDownload(true);
}

}  // namespace SyncService
