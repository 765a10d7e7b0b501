#pragma once

namespace SyncService {

// Message ids of the document engine (DocWorker::RecvMsg), and the final action of one document
// in a pass (20-36). DocUtil::GetMsgIDDesc gives each its name.
enum NOTE_DOC_MSG : int {
  DOC_MSG_UNKNOWN = -1,  // no message
  // Upload actions.
  UPLOAD_NONE = 20,
  UPLOAD_ADD = 21,
  UPLOAD_MODIFY = 22,
  UPLOAD_LOGIC_DELETE = 23,
  UPLOAD_PHYSCIS_DELETE = 24,
  UPLOAD_CONFLICT = 25,
  // Download actions.
  DOWNLOAD_NONE = 30,
  DOWNLOAD_ADD = 31,
  DOWNLOAD_MODIFY = 32,
  DOWNLOAD_LOGIC_DELETE = 33,
  DOWNLOAD_PHYSCIS_DELETE = 34,
  DOWNLOAD_CONFLICT = 35,
  LOCAL_FILE_CONTENT_MODIFY = 36,
  // The user's single download.
  ACTIVE_DOWNLOAD = 100,
  ACTIVE_DOWNLOAD_CANCEL = 101,
  // Sync passes and account settings.
  DOC_POLL_SYNC = 200,
  DOC_FIRST_SYNC = 201,
  DOC_LOGOUT_SYNC = 202,
  DOC_MQTT_POLL_SYNC = 203,
  DOC_SET_OPENID = 204,
  DOC_SET_TOKEN = 205,
  // Engine commands.
  DOC_SYNC_SET_DIRTY_DATA = 300,
  DOC_SYNC_CLEAN_DIRTY_DATA = 301,
  DOC_SYNC_CLEAR_FINISH_DATA = 302,
  DOC_IS_EXIST_SYNC = 303,
  REMOVE_FILE = 304,
  REMOVE_PARENT_OTHER_FILE = 305,
  REMOVE_STORE_EMPTY_PATH = 306,
  USER_LOG_IN = 307,
  USER_LOG_OUT = 308,
  RESET_FAILED = 309,
  DOC_TAB_ACTIVE = 310,
};

}  // namespace SyncService
