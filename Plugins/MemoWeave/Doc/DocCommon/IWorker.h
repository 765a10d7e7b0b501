#pragma once
#include <Poco/SharedPtr.h>

namespace SyncService {

class CloudDiskClientModule;
class DocBServerWorker;
class DocWorker;

// Base of every document worker that talks to the cloud. Each worker owns its own cloud-disk
// client and business-server client, so each thread has its own transfer module and stop flag.
class IWorker {
 public:
  IWorker();
  virtual ~IWorker();
  IWorker(const IWorker&) = delete;
  IWorker& operator=(const IWorker&) = delete;

  // Lets transfers of this worker run again.
  virtual void StartCurlTask();
  // Ends this worker's running transfer at its next progress report; holds until StartCurlTask.
  // Called from other threads.
  virtual void StopCurlTask();

  // Keeps the engine and makes both clients (again). True; a client that failed to load stays
  // and its transfers fail later.
  bool Init(DocWorker* docWorker);
  bool InitCloudDiskClientModule();
  bool InitBServerWorker();

  Poco::SharedPtr<CloudDiskClientModule> m_cloudDiskClient;
  Poco::SharedPtr<DocBServerWorker> m_bServerWorker;
  DocWorker* m_docWorker = nullptr;
};

}  // namespace SyncService
