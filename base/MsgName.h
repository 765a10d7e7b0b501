/*
 * Holds the texts that the sender and the receiver of a message must spell alike, grouped by the
 * part of the suite they concern. The groups overlap: OPEN_SYNC_BUTTON stands in four of them with
 * one and the same text, so a "cmd" value alone does not tell which group its sender used. A text
 * changed in one group no longer matches its twins in the others. The strings are built at run
 * time, in order of definition within a unit, so a global whose constructor reads one must be
 * defined after this include.
 */
#pragma once
// Message names carried in the "cmd" field between the plug-ins and the suite's window.
// Internal linkage: every translation unit holds its own copies, built before its logging globals.
#include <string>

// Messages that concern every sync module.
namespace CommonMsg {
// CallendarMsg, InfoMsg and MQTTMsg repeat this text. The four compare equal, so a handler that
// tests for one accepts the others too.
static const std::string USER_LOG_IN = "USER_LOG_IN";
// MQTTMsg has USER_LOG_OUT instead, which is a different text: comparing a message with one never
// matches the other.
static const std::string USER_LOG_OFF = "USER_LOG_OFF";
static const std::string OPEN_SYNC_BUTTON = "OPEN_SYNC_BUTTON";
static const std::string CLOSE_SYNC_BUTTON = "CLOSE_SYNC_BUTTON";
static const std::string USER_PATH_CHANGE = "USER_PATH_CHANGE";
static const std::string MODIFY_LOOP_TIME = "MODIFY_LOOP_TIME";
// Compare the whole text: CaldavMsg::THIRDPARTY_TOKEN_EXPIRE ends with these same words, so a
// substring search would take it for this message.
static const std::string TOKEN_EXPIRE = "TOKEN_EXPIRE";
// The calendar, album and info groups repeat this text; the longer FINISH_CLEAR_ texts in
// SyncCheckMsg are messages of their own.
static const std::string FINISH_CLEAR_LOCAL_DATA = "FINISH_CLEAR_LOCAL_DATA";
static const std::string CLOUD_SPACE_FULL = "CLOUD_SPACE_FULL";
static const std::string SYNC_FAIL_FROM_NETWORK = "SYNC_FAIL_FROM_NETWORK";
static const std::string START_SYNC = "START_SYNC";
static const std::string END_SYNC = "END_SYNC";
static const std::string USER_APPDATA_CHANGE = "USER_APPDATA_CHANGE";
static const std::string UPDATE_PORT_SUCC = "UPDATE_PORT_SUCC";
static const std::string UPDATE_PORT_FAILED = "UPDATE_PORT_FAILED";
}  // namespace CommonMsg

// Checks of local data around log-in, log-out and account changes.
namespace SyncCheckMsg {
static const std::string CHECK_LOCAL_DATA_COMMON = "CHECK_LOCAL_DATA_COMMON";
static const std::string IS_HAS_LOCAL_DIRTY_DATA_COMMON = "IS_HAS_LOCAL_DIRTY_DATA_COMMON";
static const std::string CHECK_LOCAL_DATA_SINGLE = "CHECK_LOCAL_DATA_SINGLE";
static const std::string IS_HAS_LOCAL_DIRTY_DATA_SINGLE = "IS_HAS_LOCAL_DIRTY_DATA_SINGLE";
static const std::string CLEAR_ALL_LOCAL_DATA_COMMON = "CLEAR_ALL_LOCAL_DATA_COMMON";
// COMON has a single M in the text as well as in the name, unlike CLEAR_ALL_LOCAL_DATA_COMMON
// above. The text is what travels, so respelling it here alone would stop it matching a peer that
// uses this form.
static const std::string FINISH_CLEAR_ALL_LOCAL_DATA_COMON = "FINISH_CLEAR_ALL_LOCAL_DATA_COMON";
static const std::string SAVE_DATA_AND_SYNC_COMMON = "SAVE_DATA_AND_SYNC_COMMON";
// MQTTMsg holds the same text, so either name matches the message.
static const std::string SYNC_LOCAL_DIRTY_DATA_COMMON = "SYNC_LOCAL_DIRTY_DATA_COMMON";
static const std::string FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON = "FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON";
static const std::string CONFIRM_LOGOUT = "CONFIRM_LOGOUT";
// Easily confused with FINISH_CLEAR_SYNCED_DATA_COMMON below, which lacks LOCAL and has a double
// M. They are two distinct messages.
static const std::string FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON = "FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON";
static const std::string CHECK_SYNCED_DATA_COMMON = "CHECK_SYNCED_DATA_COMMON";
static const std::string IS_HAS_SYNCED_DATA_COMMON = "IS_HAS_SYNCED_DATA_COMMON";
static const std::string CLEAR_SYNCED_LOCAL_DATA_COMMON = "CLEAR_SYNCED_LOCAL_DATA_COMMON";
static const std::string CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON = "CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON";
static const std::string FINISH_CLEAR_SYNCED_DATA_COMMON = "FINISH_CLEAR_SYNCED_DATA_COMMON";
// This is FINISH_CLEAR_ALL_LOCAL_DATA_COMON with "_LOGIN" added, so a test on the start of the
// text would catch both; only full equality separates them.
static const std::string FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN = "FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN";
// Unlike its two neighbours, this one has no form without "_LOGIN" in the group.
static const std::string FINISH_SAVE_DATA_AND_SYNC_COMMON_LOGIN = "FINISH_SAVE_DATA_AND_SYNC_COMMON_LOGIN";
static const std::string FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN = "FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN";
static const std::string CHECK_ALL_SYNC = "CHECK_ALL_SYNC";
static const std::string IS_HAS_ALL_SYNC_COMMON = "IS_HAS_ALL_SYNC_COMMON";
}  // namespace SyncCheckMsg

// The calendar's linked accounts.
namespace CaldavMsg {
static const std::string ADD_ACCOUNT = "ADD_ACCOUNT";
static const std::string DELETE_ACCOUNT = "DELETE_ACCOUNT";
static const std::string UPDATE_ACCOUNT = "UPDATE_ACCOUNT";
// Also the beginning of SYNC_ACCOUNT_END, so a prefix test would confuse the two.
static const std::string SYNC_ACCOUNT = "SYNC_ACCOUNT";
static const std::string SYNC_ACCOUNT_END = "SYNC_ACCOUNT_END";
static const std::string SET_FREQUENCY = "SET_FREQUENCY";
static const std::string DATA_UPDATE = "DATA_UPDATE";
static const std::string THIRDPARTY_TOKEN_EXPIRE = "THIRDPARTY_TOKEN_EXPIRE";
}  // namespace CaldavMsg

// The calendar module.
namespace CallendarMsg {
// Keep the group name in front when using these: with using-directives for both this namespace and
// CommonMsg, a bare OPEN_SYNC_BUTTON is ambiguous and does not compile.
static const std::string OPEN_SYNC_BUTTON = "OPEN_SYNC_BUTTON";
static const std::string CLOSE_SYNC_BUTTON = "CLOSE_SYNC_BUTTON";
static const std::string USER_PATH_CHANGE = "USER_PATH_CHANGE";
static const std::string ENTER_CUR_PAGE = "ENTER_CUR_PAGE";
// The double L of CALLENDAR is part of the text here, in the two names below and in
// MQTTMsg::MQTT_NOTIFY_CALLENDAR.
static const std::string ADD_CALLENDAR = "ADD_CALLENDAR";
static const std::string DELETE_CALLENDAR = "DELETE_CALLENDAR";
static const std::string SAVE_CALLENDAR = "SAVE_CALLENDAR";
static const std::string MODIFY_LOOP_TIME = "MODIFY_LOOP_TIME";
static const std::string USER_LOG_IN = "USER_LOG_IN";
// InfoMsg has USER_LOG_IN_DONE, another text, so code that handles both groups has to test for
// each.
static const std::string LOG_IN_COMPLETE = "LOG_IN_COMPLETE";
static const std::string OPEN_SYNC_BUTTON_COMPLETE = "OPEN_SYNC_BUTTON_COMPLETE";
static const std::string USER_LOG_OFF = "USER_LOG_OFF";
static const std::string HAS_NEW_DATA = "HAS_NEW_DATA";
static const std::string HAS_UPLOAD_DATA = "HAS_UPLOAD_DATA";
static const std::string REMINDER_TIME_UP = "REMINDER_TIME_UP";
static const std::string START_SYNC = "START_SYNC";
// Shared with InfoMsg but absent from CommonMsg, which has only START_SYNC and END_SYNC of these
// three.
static const std::string IS_SYNCING = "IS_SYNCING";
static const std::string END_SYNC = "END_SYNC";
static const std::string TOKEN_EXPIRE = "TOKEN_EXPIRE";
static const std::string FINISH_CLEAR_LOCAL_DATA = "FINISH_CLEAR_LOCAL_DATA";
static const std::string GET_SYNC_STATE = "GET_SYNC_STATE";
}  // namespace CallendarMsg

// The album module.
namespace AlbumMsg {
// The same text as in the calendar and info groups. This group has no log-in or sync button names;
// those are found in CommonMsg.
static const std::string ENTER_CUR_PAGE = "ENTER_CUR_PAGE";
static const std::string ADD_PIC = "ADD_PIC";
static const std::string DELETE_PIC = "DELETE_PIC";
static const std::string RESUME_PIC = "RESUME_PIC";
static const std::string COPY_PIC = "COPY_PIC";
static const std::string MOVE_PIC = "MOVE_PIC";
static const std::string UPDATE_PIC = "UPDATE_PIC";
static const std::string ADD_ALBUM = "ADD_ALBUM";
static const std::string DELETE_ALBUM = "DELETE_ALBUM";
static const std::string RENAME_ALBUM = "RENAME_ALBUM";
static const std::string ZOOM_PIC = "ZOOM_PIC";
static const std::string SAVE_AS = "SAVE_AS";
static const std::string PLAY_VIDEO_MUSIC = "PLAY_VIDEO_MUSIC";
static const std::string ORIGIN_DOWNLOAD_OP_FINISHED = "ORIGIN_DOWNLOAD_OP_FINISHED";
static const std::string HAS_NEW_DATA = "HAS_NEW_DATA";
static const std::string HAS_DELETE_DATA = "HAS_DELETE_DATA";
static const std::string HAS_ALBUM_DATA = "HAS_ALBUM_DATA";
static const std::string QUERY_SYNC_PROCESS = "QUERY_SYNC_PROCESS";
static const std::string SYNC_PROCESS_NOTIFY = "SYNC_PROCESS_NOTIFY";
static const std::string GET_SYNC_STATE = "GET_SYNC_STATE";
// A separate request from GET_SYNC_STATE above, which the calendar and info groups also have; this
// one belongs to the album group alone.
static const std::string GET_ALBUM_SYNC_STATE = "GET_ALBUM_SYNC_STATE";
static const std::string FINISH_CLEAR_LOCAL_DATA = "FINISH_CLEAR_LOCAL_DATA";
static const std::string DISK_SPACE_FULL = "DISK_SPACE_FULL";
// The one constant here whose text differs from its name: the message reads "SYNC_FAILURE".
// Searching logs or a peer's code for "SYNC_FAIL" as a whole word will not find it.
static const std::string SYNC_FAIL = "SYNC_FAILURE";
static const std::string RETRY_SYNC_ALBUM = "RETRY_SYNC_ALBUM";
}  // namespace AlbumMsg

// The info module (module id 3).
namespace InfoMsg {
static const std::string OPEN_SYNC_BUTTON = "OPEN_SYNC_BUTTON";
static const std::string CLOSE_SYNC_BUTTON = "CLOSE_SYNC_BUTTON";
static const std::string USER_PATH_CHANGE = "USER_PATH_CHANGE";
static const std::string ENTER_CUR_PAGE = "ENTER_CUR_PAGE";
// Only this group has a leave message; the calendar and album groups have just ENTER_CUR_PAGE.
static const std::string LEAVE_CUR_PAGE = "LEAVE_CUR_PAGE";
static const std::string MODIFY_LOOP_TIME = "MODIFY_LOOP_TIME";
static const std::string ADD_COLLECTION = "ADD_COLLECTION";
static const std::string DEL_COLLECTION = "DEL_COLLECTION";
static const std::string UPDATE_CONTINUED = "UPDATE_CONTINUED";
static const std::string USER_LOG_IN = "USER_LOG_IN";
// Begins with the whole of USER_LOG_IN, so the two must be told apart by full equality.
static const std::string USER_LOG_IN_DONE = "USER_LOG_IN_DONE";
static const std::string USER_LOG_OFF = "USER_LOG_OFF";
static const std::string HAS_NEW_DATA = "HAS_NEW_DATA";
static const std::string START_SYNC = "START_SYNC";
static const std::string IS_SYNCING = "IS_SYNCING";
static const std::string END_SYNC = "END_SYNC";
static const std::string TOKEN_EXPIRE = "TOKEN_EXPIRE";
static const std::string FINISH_CLEAR_LOCAL_DATA = "FINISH_CLEAR_LOCAL_DATA";
static const std::string GET_SYNC_STATE = "GET_SYNC_STATE";
}  // namespace InfoMsg

// The push channel.
namespace MQTTMsg {
static const std::string OPEN_SYNC_BUTTON = "OPEN_SYNC_BUTTON";
static const std::string CLOSE_SYNC_BUTTON = "CLOSE_SYNC_BUTTON";
static const std::string SYNC_LOCAL_DIRTY_DATA_COMMON = "SYNC_LOCAL_DIRTY_DATA_COMMON";
static const std::string USER_LOG_IN = "USER_LOG_IN";
// This group says OUT where the common, calendar and info groups say OFF. Passing on a
// USER_LOG_OFF message unchanged would therefore not match this name.
static const std::string USER_LOG_OUT = "USER_LOG_OUT";
static const std::string MQTT_SUBSCRIBE_MSG_ARRIVED = "MQTT_SUBSCRIBE_MSG_ARRIVED";
static const std::string MQTT_ALL_SERVER_CONNECT_FAILED = "MQTT_ALL_SERVER_CONNECT_FAILED";
static const std::string MQTT_CONNECT_SERVER_SUCCESS = "MQTT_CONNECT_SERVER_SUCCESS";
// The six MQTT_NOTIFY_ texts differ only in their last word. Note, to-do and doc have no message
// group of their own in this header.
static const std::string MQTT_NOTIFY_ALBUM = "MQTT_NOTIFY_ALBUM";
static const std::string MQTT_NOTIFY_CALLENDAR = "MQTT_NOTIFY_CALLENDAR";
static const std::string MQTT_NOTIFY_NOTE = "MQTT_NOTIFY_NOTE";
static const std::string MQTT_NOTIFY_TODO = "MQTT_NOTIFY_TODO";
static const std::string MQTT_NOTIFY_DOC = "MQTT_NOTIFY_DOC";
static const std::string MQTT_NOTIFY_INFO = "MQTT_NOTIFY_INFO";
static const std::string START_TPUSH_APP = "START_TPUSH_APP";
}  // namespace MQTTMsg
