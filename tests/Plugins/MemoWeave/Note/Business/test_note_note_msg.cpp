/*
 * Checks that each message name listed from NoteNoteMsg holds its own identifier as text and that
 * no two are equal, then that handlers stored under the constants are found by a text put together
 * at run time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace M = SyncService::NoteNoteMsg;

TEST(NoteNoteMsg, EveryNameIsItsOwnTextAndUnique) {
  const struct {
    // A reference, so the rows read the constants themselves rather than copies.
    const std::string& constant;
    const char* text;
  } table[] = {
      {M::START_SYNC_NORMAL, "START_SYNC_NORMAL"},
      {M::NOTE_DATA_CHANGE, "NOTE_DATA_CHANGE"},
      {M::END_SYNC_NORMAL, "END_SYNC_NORMAL"},
      {M::START_SYNC_RECYCLE, "START_SYNC_RECYCLE"},
      {M::SYNC_NOTE_FROM_RECYCLEBIN, "SYNC_NOTE_FROM_RECYCLEBIN"},
      {M::END_SYNC_RECYCLE, "END_SYNC_RECYCLE"},
      {M::RETRY_DOWNLOADING_RESOURCES, "RETRY_DOWNLOADING_RESOURCES"},
      {M::RESPOND_DOWNLOADING_RESOURCES, "RESPOND_DOWNLOADING_RESOURCES"},
      {M::RETRY_CANCEL_RESOURCES, "RETRY_CANCEL_RESOURCES"},
      {M::RESPOND_CANCEL_RESOURCES, "RESPOND_CANCEL_RESOURCES"},
      {M::RETRY_SYNC_NOTE, "RETRY_SYNC_NOTE"},
      {M::NOTE_SYNC_SINGLE, "NOTE_SYNC_SINGLE"},
      {M::UNLOCK_ALL_LOCKED_NOTES, "UNLOCK_ALL_LOCKED_NOTES"},
      {M::NOTE_STATUS_CHANGE, "NOTE_STATUS_CHANGE"},
  };
  std::set<std::string> seen;
  for (const auto& row : table) {
    EXPECT_EQ(row.constant, row.text);
    // The second member is false when the text was already in the set.
    EXPECT_TRUE(seen.insert(row.constant).second) << "duplicate " << row.text;
  }
}

// Window commands are registered under the constants and looked up by the text that arrives.
TEST(NoteNoteMsg, CommandRegisteredByConstantIsFoundByArrivingText) {
  std::map<std::string, std::function<int()>> handlers;
  handlers[M::NOTE_SYNC_SINGLE] = [] { return 1; };
  handlers[M::RETRY_SYNC_NOTE] = [] { return 2; };
  // Joined from two parts so that the key is a string of its own and the lookup has to match by
  // content.
  const std::string arriving = std::string("NOTE_SYNC_") + "SINGLE";
  ASSERT_EQ(handlers.count(arriving), 1u);
  EXPECT_EQ(handlers[arriving](), 1);
  // Asked with count, because operator[] would add an empty handler for a missing name.
  EXPECT_EQ(handlers.count("note_sync_single"), 0u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
