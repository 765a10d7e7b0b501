/*
 * Gives each message name its one definition, so code that sends or compares a name links to the
 * same string. The strings are constructed during static initialization, in an order against other
 * source files that the language leaves open. A global initializer elsewhere must therefore not
 * read them.
 */
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"

namespace SyncService {
namespace NoteNoteMsg {

const std::string START_SYNC_NORMAL = "START_SYNC_NORMAL";
const std::string NOTE_DATA_CHANGE = "NOTE_DATA_CHANGE";
const std::string END_SYNC_NORMAL = "END_SYNC_NORMAL";
const std::string START_SYNC_RECYCLE = "START_SYNC_RECYCLE";
const std::string SYNC_NOTE_FROM_RECYCLEBIN = "SYNC_NOTE_FROM_RECYCLEBIN";
const std::string END_SYNC_RECYCLE = "END_SYNC_RECYCLE";
const std::string RETRY_DOWNLOADING_RESOURCES = "RETRY_DOWNLOADING_RESOURCES";
const std::string RESPOND_DOWNLOADING_RESOURCES = "RESPOND_DOWNLOADING_RESOURCES";
const std::string RETRY_CANCEL_RESOURCES = "RETRY_CANCEL_RESOURCES";
const std::string RESPOND_CANCEL_RESOURCES = "RESPOND_CANCEL_RESOURCES";
const std::string RETRY_SYNC_NOTE = "RETRY_SYNC_NOTE";
const std::string NOTE_SYNC_SINGLE = "NOTE_SYNC_SINGLE";
const std::string UNLOCK_ALL_LOCKED_NOTES = "UNLOCK_ALL_LOCKED_NOTES";
const std::string NOTE_STATUS_CHANGE = "NOTE_STATUS_CHANGE";
const std::string NOTE_RELAY_SYNC = "NOTE_RELAY_SYNC";
const std::string NOTE_ACCOUNT_INFO_CHANGES = "NOTE_ACCOUNT_INFO_CHANGES";

}  // namespace NoteNoteMsg
}  // namespace SyncService
