#pragma once

namespace SyncService {

// Codes of document failures that carry no server code; DocUtil::GetSyncFailMsgIDDesc names them.
enum DocSyncFailErrCode : int {
  DOC_DOWNLOAD_FILE_OCCUPIED = 2300,
  DOC_DOWNLOAD_FILE_MD5_FAILED = 2301,
  DOC_UPLOAD_FILE_NOT_EXIST = 2350,
  DOC_DB_ERROR = 2360,
};

}  // namespace SyncService
