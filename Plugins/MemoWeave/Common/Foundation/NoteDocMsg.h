#pragma once

namespace SyncService {

// Message ids of the document engine (DocWorker::RecvMsg).
enum NOTE_DOC_MSG : int {
  DOC_MSG_UNKNOWN = -1,
  ACTIVE_DOWNLOAD = 100,
  ACTIVE_DOWNLOAD_CANCEL = 101,
  DOC_POLL_SYNC = 200,
  DOC_LOGOUT_SYNC = 202,
  DOC_MQTT_POLL_SYNC = 203,
  DOC_SET_OPENID = 204,
  DOC_SET_TOKEN = 205,
  DOC_SYNC_SET_DIRTY_DATA = 300,
  DOC_SYNC_CLEAN_DIRTY_DATA = 301,
  DOC_SYNC_CLEAR_FINISH_DATA = 302,
  USER_LOG_IN = 307,
  USER_LOG_OUT = 308,
  RESET_FAILED = 309,
  DOC_TAB_ACTIVE = 310,
  // Earlier spellings of the four ids above, kept for existing callers.
  DOC_USER_LOG_IN = USER_LOG_IN,
  DOC_USER_LOG_OUT = USER_LOG_OUT,
  DOC_RESET_FAILED = RESET_FAILED,
  DOC_TAB_ACTIVE_MSG = DOC_TAB_ACTIVE,
};

}  // namespace SyncService
