/*
 * Pins the text of the message-name constants, which are strings compared by value. One table
 * lists each constant with its namespace and its name as written in the source, and two tests walk
 * it: one compares values with names, the other counts entries. The remaining tests check names
 * shared between namespaces, spellings that must stay as they are, and use of the constants before
 * main runs. A change to the header's names therefore has to be matched in the table and in the
 * expected counts.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/MsgName.h"

namespace {
namespace OLMAR_UNITY_ID {

// Built during this unit's static initialisation, after the header's own definitions.
const std::string g_builtAtStartup = CommonMsg::START_SYNC + "|" + AlbumMsg::SYNC_FAIL;

// Holds a pointer to the constant and not a copy, so the tests read the header's own object at the
// time they run. The two C strings are literals made by the macro and live as long as the program.
struct Entry {
  const std::string* value;
  const char* ns;
  const char* name;
};

// Takes the address and both spellings from one mention, so they cannot drift apart. MSG(AlbumMsg,
// SYNC_FAIL) becomes Entry{&AlbumMsg::SYNC_FAIL, "AlbumMsg", "SYNC_FAIL"}. A constant that the
// header lacks stops the build instead of failing a test.
#define MSG(ns, name) Entry{&ns::name, #ns, #name}

// Every constant of the header, listed by name: each must exist and (one exception aside) equal its name.
const std::vector<Entry>& AllNames() {
  // Built once, on the first call, and kept until the program ends. Entries are grouped by
  // namespace for reading only; no test depends on their order. A new constant is added here by
  // hand, and the numbers in CountsPerNamespace go up with it.
  static const std::vector<Entry> all = {
      // CommonMsg
      MSG(CommonMsg, USER_LOG_IN),
      MSG(CommonMsg, USER_LOG_OFF),
      MSG(CommonMsg, OPEN_SYNC_BUTTON),
      MSG(CommonMsg, CLOSE_SYNC_BUTTON),
      MSG(CommonMsg, USER_PATH_CHANGE),
      MSG(CommonMsg, MODIFY_LOOP_TIME),
      MSG(CommonMsg, TOKEN_EXPIRE),
      MSG(CommonMsg, FINISH_CLEAR_LOCAL_DATA),
      MSG(CommonMsg, CLOUD_SPACE_FULL),
      MSG(CommonMsg, SYNC_FAIL_FROM_NETWORK),
      MSG(CommonMsg, START_SYNC),
      MSG(CommonMsg, END_SYNC),
      MSG(CommonMsg, USER_APPDATA_CHANGE),
      MSG(CommonMsg, UPDATE_PORT_SUCC),
      MSG(CommonMsg, UPDATE_PORT_FAILED),
      // SyncCheckMsg
      MSG(SyncCheckMsg, CHECK_LOCAL_DATA_COMMON),
      MSG(SyncCheckMsg, IS_HAS_LOCAL_DIRTY_DATA_COMMON),
      MSG(SyncCheckMsg, CHECK_LOCAL_DATA_SINGLE),
      MSG(SyncCheckMsg, IS_HAS_LOCAL_DIRTY_DATA_SINGLE),
      MSG(SyncCheckMsg, CLEAR_ALL_LOCAL_DATA_COMMON),
      MSG(SyncCheckMsg, FINISH_CLEAR_ALL_LOCAL_DATA_COMON),
      MSG(SyncCheckMsg, SAVE_DATA_AND_SYNC_COMMON),
      MSG(SyncCheckMsg, SYNC_LOCAL_DIRTY_DATA_COMMON),
      MSG(SyncCheckMsg, FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON),
      MSG(SyncCheckMsg, CONFIRM_LOGOUT),
      MSG(SyncCheckMsg, FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON),
      MSG(SyncCheckMsg, CHECK_SYNCED_DATA_COMMON),
      MSG(SyncCheckMsg, IS_HAS_SYNCED_DATA_COMMON),
      MSG(SyncCheckMsg, CLEAR_SYNCED_LOCAL_DATA_COMMON),
      MSG(SyncCheckMsg, CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON),
      MSG(SyncCheckMsg, FINISH_CLEAR_SYNCED_DATA_COMMON),
      MSG(SyncCheckMsg, FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN),
      MSG(SyncCheckMsg, FINISH_SAVE_DATA_AND_SYNC_COMMON_LOGIN),
      MSG(SyncCheckMsg, FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN),
      MSG(SyncCheckMsg, CHECK_ALL_SYNC),
      MSG(SyncCheckMsg, IS_HAS_ALL_SYNC_COMMON),
      // CaldavMsg
      MSG(CaldavMsg, ADD_ACCOUNT),
      MSG(CaldavMsg, DELETE_ACCOUNT),
      MSG(CaldavMsg, UPDATE_ACCOUNT),
      MSG(CaldavMsg, SYNC_ACCOUNT),
      MSG(CaldavMsg, SYNC_ACCOUNT_END),
      MSG(CaldavMsg, SET_FREQUENCY),
      MSG(CaldavMsg, DATA_UPDATE),
      MSG(CaldavMsg, THIRDPARTY_TOKEN_EXPIRE),
      // CallendarMsg
      MSG(CallendarMsg, OPEN_SYNC_BUTTON),
      MSG(CallendarMsg, CLOSE_SYNC_BUTTON),
      MSG(CallendarMsg, USER_PATH_CHANGE),
      MSG(CallendarMsg, ENTER_CUR_PAGE),
      MSG(CallendarMsg, ADD_CALLENDAR),
      MSG(CallendarMsg, DELETE_CALLENDAR),
      MSG(CallendarMsg, SAVE_CALLENDAR),
      MSG(CallendarMsg, MODIFY_LOOP_TIME),
      MSG(CallendarMsg, USER_LOG_IN),
      MSG(CallendarMsg, LOG_IN_COMPLETE),
      MSG(CallendarMsg, OPEN_SYNC_BUTTON_COMPLETE),
      MSG(CallendarMsg, USER_LOG_OFF),
      MSG(CallendarMsg, HAS_NEW_DATA),
      MSG(CallendarMsg, HAS_UPLOAD_DATA),
      MSG(CallendarMsg, REMINDER_TIME_UP),
      MSG(CallendarMsg, START_SYNC),
      MSG(CallendarMsg, IS_SYNCING),
      MSG(CallendarMsg, END_SYNC),
      MSG(CallendarMsg, TOKEN_EXPIRE),
      MSG(CallendarMsg, FINISH_CLEAR_LOCAL_DATA),
      MSG(CallendarMsg, GET_SYNC_STATE),
      // AlbumMsg
      MSG(AlbumMsg, ENTER_CUR_PAGE),
      MSG(AlbumMsg, ADD_PIC),
      MSG(AlbumMsg, DELETE_PIC),
      MSG(AlbumMsg, RESUME_PIC),
      MSG(AlbumMsg, COPY_PIC),
      MSG(AlbumMsg, MOVE_PIC),
      MSG(AlbumMsg, UPDATE_PIC),
      MSG(AlbumMsg, ADD_ALBUM),
      MSG(AlbumMsg, DELETE_ALBUM),
      MSG(AlbumMsg, RENAME_ALBUM),
      MSG(AlbumMsg, ZOOM_PIC),
      MSG(AlbumMsg, SAVE_AS),
      MSG(AlbumMsg, PLAY_VIDEO_MUSIC),
      MSG(AlbumMsg, ORIGIN_DOWNLOAD_OP_FINISHED),
      MSG(AlbumMsg, HAS_NEW_DATA),
      MSG(AlbumMsg, HAS_DELETE_DATA),
      MSG(AlbumMsg, HAS_ALBUM_DATA),
      MSG(AlbumMsg, QUERY_SYNC_PROCESS),
      MSG(AlbumMsg, SYNC_PROCESS_NOTIFY),
      MSG(AlbumMsg, GET_SYNC_STATE),
      MSG(AlbumMsg, GET_ALBUM_SYNC_STATE),
      MSG(AlbumMsg, FINISH_CLEAR_LOCAL_DATA),
      MSG(AlbumMsg, DISK_SPACE_FULL),
      MSG(AlbumMsg, SYNC_FAIL),
      MSG(AlbumMsg, RETRY_SYNC_ALBUM),
      // InfoMsg
      MSG(InfoMsg, OPEN_SYNC_BUTTON),
      MSG(InfoMsg, CLOSE_SYNC_BUTTON),
      MSG(InfoMsg, USER_PATH_CHANGE),
      MSG(InfoMsg, ENTER_CUR_PAGE),
      MSG(InfoMsg, LEAVE_CUR_PAGE),
      MSG(InfoMsg, MODIFY_LOOP_TIME),
      MSG(InfoMsg, ADD_COLLECTION),
      MSG(InfoMsg, DEL_COLLECTION),
      MSG(InfoMsg, UPDATE_CONTINUED),
      MSG(InfoMsg, USER_LOG_IN),
      MSG(InfoMsg, USER_LOG_IN_DONE),
      MSG(InfoMsg, USER_LOG_OFF),
      MSG(InfoMsg, HAS_NEW_DATA),
      MSG(InfoMsg, START_SYNC),
      MSG(InfoMsg, IS_SYNCING),
      MSG(InfoMsg, END_SYNC),
      MSG(InfoMsg, TOKEN_EXPIRE),
      MSG(InfoMsg, FINISH_CLEAR_LOCAL_DATA),
      MSG(InfoMsg, GET_SYNC_STATE),
      // MQTTMsg
      MSG(MQTTMsg, OPEN_SYNC_BUTTON),
      MSG(MQTTMsg, CLOSE_SYNC_BUTTON),
      MSG(MQTTMsg, SYNC_LOCAL_DIRTY_DATA_COMMON),
      MSG(MQTTMsg, USER_LOG_IN),
      MSG(MQTTMsg, USER_LOG_OUT),
      MSG(MQTTMsg, MQTT_SUBSCRIBE_MSG_ARRIVED),
      MSG(MQTTMsg, MQTT_ALL_SERVER_CONNECT_FAILED),
      MSG(MQTTMsg, MQTT_CONNECT_SERVER_SUCCESS),
      MSG(MQTTMsg, MQTT_NOTIFY_ALBUM),
      MSG(MQTTMsg, MQTT_NOTIFY_CALLENDAR),
      MSG(MQTTMsg, MQTT_NOTIFY_NOTE),
      MSG(MQTTMsg, MQTT_NOTIFY_TODO),
      MSG(MQTTMsg, MQTT_NOTIFY_DOC),
      MSG(MQTTMsg, MQTT_NOTIFY_INFO),
      MSG(MQTTMsg, START_TPUSH_APP),
  };
  // Returning a reference is sound because the vector is static, and callers share the one table.
  return all;
}

TEST(MsgName, EveryValueEqualsItsNameExceptAlbumSyncFail) {
  for (const Entry& e : AllNames()) {
    // Copied into std::string so that the comparisons below look at the text; == on two C strings
    // would compare addresses.
    std::string ns = e.ns;
    std::string name = e.name;
    // Both parts are tested because the exception belongs to this one namespace.
    // CommonMsg::SYNC_FAIL_FROM_NETWORK, for one, follows the normal rule.
    if (ns == "AlbumMsg" && name == "SYNC_FAIL") {
      EXPECT_EQ(*e.value, "SYNC_FAILURE");
    } else {
      // The qualified name goes into the failure message since a bare name can be ambiguous:
      // START_SYNC stands in three namespaces.
      EXPECT_EQ(*e.value, name) << ns << "::" << name;
    }
  }
}

TEST(MsgName, CountsPerNamespace) {
  std::map<std::string, int> counts;
  // The set drops repeats while the map counts them. An entry pasted twice would raise its
  // namespace's count but leave the set's size alone, so the two checks together catch a duplicate
  // that hides a missing name.
  std::set<std::string> qualified;
  for (const Entry& e : AllNames()) {
    ++counts[e.ns];
    qualified.insert(std::string(e.ns) + "::" + e.name);
  }
  // The sum of the counts below: 15 + 21 + 8 + 21 + 25 + 19 + 15 = 124.
  EXPECT_EQ(qualified.size(), 124u);
  std::map<std::string, int> expected = {{"CommonMsg", 15}, {"SyncCheckMsg", 21}, {"CaldavMsg", 8},
                                         {"CallendarMsg", 21}, {"AlbumMsg", 25}, {"InfoMsg", 19},
                                         {"MQTTMsg", 15}};
  // Map equality compares keys as well as numbers, so a namespace that is missing or unexpected
  // fails here too.
  EXPECT_EQ(counts, expected);
}

TEST(MsgName, SharedNamesAndOddSpellings) {
  // Equal names give equal text in different namespaces, so the value alone does not tell which
  // namespace a message came from.
  EXPECT_EQ(CommonMsg::START_SYNC, CallendarMsg::START_SYNC);
  EXPECT_EQ(CommonMsg::START_SYNC, InfoMsg::START_SYNC);
  // The text follows the constant's spelling, COMON with one M here and COMMON with two in the
  // next check. Changing the spelling of the value alone would break the match with code that
  // compares the old text.
  EXPECT_EQ(SyncCheckMsg::FINISH_CLEAR_ALL_LOCAL_DATA_COMON, "FINISH_CLEAR_ALL_LOCAL_DATA_COMON");
  EXPECT_EQ(SyncCheckMsg::CLEAR_ALL_LOCAL_DATA_COMMON, "CLEAR_ALL_LOCAL_DATA_COMMON");
  EXPECT_EQ(CallendarMsg::ADD_CALLENDAR, "ADD_CALLENDAR");
  EXPECT_EQ(MQTTMsg::MQTT_NOTIFY_CALLENDAR, "MQTT_NOTIFY_CALLENDAR");
}

// The string was joined while this unit's globals were being initialised. Had either constant
// still been unconstructed at that point, its part of the text could not be relied on, so the
// comparison covers initialisation order as well as the two values.
TEST(MsgName, UsableDuringStaticInitialisation) { EXPECT_EQ(g_builtAtStartup, "START_SYNC|SYNC_FAILURE"); }

}  // namespace OLMAR_UNITY_ID
}  // namespace
